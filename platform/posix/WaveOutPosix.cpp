// A wave-out device of our own with the system's shape: open with a format
// and a completion callback, prepare, write, unprepare, reset, close, error
// text. Each open device has a thread that feeds the queued headers to ALSA
// in order and hands each one back through the callback once it has played.
//
// Played means played: a header comes back when the device's position has
// passed its last frame. ALSA's delay gives that position on a real card; a
// sink that swallows data at once (the null PCM, a card that has run dry)
// reports no delay, and then a clock at the format's rate stands in, so the
// client is paced in real time either way.
#include "platform/Platform.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <new>

#ifdef ORVANE_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {

// The system's result codes.
const uint32_t WaveNoError = 0;
const uint32_t WaveErrorUnspecified = 1;
const uint32_t WaveErrorBadDeviceId = 2;
const uint32_t WaveErrorAllocated = 4;
const uint32_t WaveErrorInvalidHandle = 5;
const uint32_t WaveErrorNoDriver = 6;
const uint32_t WaveErrorNoMemory = 7;
const uint32_t WaveErrorBadErrorNumber = 9;
const uint32_t WaveErrorInvalidFlag = 10;
const uint32_t WaveErrorInvalidParam = 11;
const uint32_t WaveErrorBadFormat = 32;
const uint32_t WaveErrorStillPlaying = 33;
const uint32_t WaveErrorUnprepared = 34;

const uint32_t WaveFormatQuery = 0x0001;
const uint32_t WaveCallbackMask = 0x00070000;
const uint32_t WaveCallbackNull = 0x00000000;
const uint32_t WaveMapper = 0xFFFFFFFFu;
const uint32_t WaveHeaderInQueue = 0x00000010;
const uint16_t WaveFormatPcm = 1;

// ALSA's ring when the player asks for no period of its own: short enough
// that a header comes back soon after it played, long enough to ride out a
// late refill.
const unsigned AlsaBufferMicroseconds = 100000;
const unsigned AlsaPeriodMicroseconds = 25000;
// With a period asked for, the ring holds this many of the player's blocks
// (at least two ALSA periods).
const uint32_t AlsaLeastRingBlocks = 2;
// The sink's period then: the player's block, or this when that is longer,
// so the device thread looks at the clock often enough for the frame clock
// it tells to stay fresh between its looks.
const uint32_t AlsaMostPeriodFrames = 256;

// The longest the device thread sleeps between looks at the clock.
const long IdlePollNanoseconds = 5000000L;

struct ErrorText {
    uint32_t code;
    const char* text;
};

const ErrorText ErrorTexts[] = {
    {WaveNoError, "The operation completed successfully."},
    {WaveErrorUnspecified, "An unspecified error occurred in the sound device."},
    {WaveErrorBadDeviceId, "There is no sound device with that number."},
    {3, "The sound driver is not enabled."},
    {WaveErrorAllocated, "The sound device is already in use."},
    {WaveErrorInvalidHandle, "The sound device handle is not valid."},
    {WaveErrorNoDriver, "No sound driver is available."},
    {WaveErrorNoMemory, "Not enough memory for the sound device."},
    {8, "The sound device does not support this operation."},
    {WaveErrorBadErrorNumber, "That error number is not defined."},
    {WaveErrorInvalidFlag, "A flag passed to the sound device is not valid."},
    {WaveErrorInvalidParam, "A parameter passed to the sound device is not valid."},
    {WaveErrorBadFormat, "The sound device does not support this audio format."},
    {WaveErrorStillPlaying, "The sound device is still playing queued audio; reset it first."},
    {WaveErrorUnprepared, "The audio buffer has not been prepared."},
};

// ---- The sink: ALSA, or nothing without it ----

const size_t SinkNameSize = 96;

#ifdef ORVANE_HAVE_ALSA

struct Sink {
    snd_pcm_t* pcm;
    uint32_t periodFrames;
    uint32_t bufferFrames;
    bool throughPlug;
    uint32_t underruns;  // the device thread's own; published through the device's clock
    char name[SinkNameSize];
};

bool Sink_SampleFormat(uint16_t bitsPerSample, snd_pcm_format_t* format) {
    switch (bitsPerSample) {
    case 8: *format = SND_PCM_FORMAT_U8; return true;
    case 16: *format = SND_PCM_FORMAT_S16_LE; return true;
    case 24: *format = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: *format = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
    }
}

// The shape of the data itself: what plug can convert, and the PCM alone
// may refuse. The rate must be granted exactly, as nothing here resamples.
bool Sink_SetShape(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, snd_pcm_format_t sampleFormat,
                   const PlatformWaveFormat* format) {
    unsigned rate = format->samplesPerSec;
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    return snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, hw, format->channels) >= 0 &&
           snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0 && rate == format->samplesPerSec;
}

// The nearest period and ring the PCM offers to what was asked; a PCM that
// takes neither (some plug-ins fix them) keeps its own.
void Sink_SetTiming(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const PlatformWaveRequest* request, uint32_t rate) {
    if (request->periodFrames > 0) {
        snd_pcm_uframes_t period =
            request->periodFrames < AlsaMostPeriodFrames ? request->periodFrames : AlsaMostPeriodFrames;
        uint32_t blocks = request->buffers > AlsaLeastRingBlocks ? request->buffers : AlsaLeastRingBlocks;
        snd_pcm_uframes_t ring = (snd_pcm_uframes_t)request->periodFrames * blocks;
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring);
        return;
    }
    unsigned periodTime = AlsaPeriodMicroseconds;
    snd_pcm_uframes_t ring = (snd_pcm_uframes_t)((uint64_t)rate * AlsaBufferMicroseconds / 1000000);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring);
}

uint32_t Sink_Configure(Sink* sink, snd_pcm_t* pcm, const PlatformWaveFormat* format,
                        const PlatformWaveRequest* request) {
    snd_pcm_format_t sampleFormat;
    if (!Sink_SampleFormat(format->bitsPerSample, &sampleFormat)) return WaveErrorBadFormat;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (!Sink_SetShape(pcm, hw, sampleFormat, format)) return WaveErrorBadFormat;
    Sink_SetTiming(pcm, hw, request, format->samplesPerSec);
    if (snd_pcm_hw_params(pcm, hw) < 0) {
        // Some timing the PCM listed and then refused: let it choose its own.
        if (!Sink_SetShape(pcm, hw, sampleFormat, format) || snd_pcm_hw_params(pcm, hw) < 0)
            return WaveErrorBadFormat;
    }
    snd_pcm_uframes_t period = 0, ring = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &ring);
    sink->periodFrames = period > 0 ? (uint32_t)period : 1024;
    sink->bufferFrames = (uint32_t)ring;

    // Start with the first frame: a short header must play, not wait for a
    // threshold it never reaches.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw, period) < 0 || snd_pcm_sw_params(pcm, sw) < 0)
        return WaveErrorBadFormat;
    return WaveNoError;
}

uint32_t Sink_OpenResult(int opened) {
    if (opened == -EBUSY) return WaveErrorAllocated;
    return opened < 0 ? WaveErrorNoDriver : WaveNoError;
}

// The PCM through a plug of our own making, defined beside the system's
// configuration, so it converts for any PCM name, even where the
// configuration in use defines no plug: shorthand of its own.
int Sink_OpenThroughPlug(snd_pcm_t** pcm, const char* name) {
    if (std::strchr(name, '"') || std::strchr(name, '\\')) return -EINVAL;
    char text[SinkNameSize + 64];
    std::snprintf(text, sizeof text, "pcm.orvane_plug { type plug slave.pcm \"%s\" }\n", name);
    snd_config_t* top = nullptr;
    snd_input_t* input = nullptr;
    int result = snd_config_update();
    if (result >= 0) result = snd_config_copy(&top, snd_config);
    if (result >= 0) result = snd_input_buffer_open(&input, text, (ssize_t)std::strlen(text));
    if (result >= 0) result = snd_config_load(top, input);
    if (input) snd_input_close(input);
    if (result >= 0) result = snd_pcm_open_lconf(pcm, "orvane_plug", SND_PCM_STREAM_PLAYBACK, 0, top);
    if (top) snd_config_delete(top);
    return result;
}

uint32_t Sink_Open(Sink* sink, const PlatformWaveFormat* format, const PlatformWaveRequest* request) {
    const char* name = request->pcmName && request->pcmName[0] ? request->pcmName : "default";
    if (std::strlen(name) >= SinkNameSize) return WaveErrorBadDeviceId;
    std::snprintf(sink->name, sizeof sink->name, "%s", name);
    snd_pcm_t* pcm = nullptr;
    uint32_t result = Sink_OpenResult(snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0));
    if (result != WaveNoError) return result;
    result = Sink_Configure(sink, pcm, format, request);
    if (result == WaveErrorBadFormat) {
        // What the PCM does not take itself, plug converts: a desktop's
        // default is often a sound server's PCM that takes float samples
        // only, or at the server's rate.
        snd_pcm_close(pcm);
        pcm = nullptr;
        result = Sink_OpenResult(Sink_OpenThroughPlug(&pcm, name));
        if (result == WaveNoError) result = Sink_Configure(sink, pcm, format, request);
        sink->throughPlug = result == WaveNoError;
    }
    if (result != WaveNoError) {
        if (pcm) snd_pcm_close(pcm);
        return result;
    }
    sink->pcm = pcm;
    return WaveNoError;
}

void Sink_Close(Sink* sink) {
    if (sink->pcm) snd_pcm_close(sink->pcm);
    sink->pcm = nullptr;
}

// Frames accepted; 0 after an underrun the sink has recovered from (so
// everything written before has played); -1 when the sink is lost and the
// data is to be dropped.
long Sink_Write(Sink* sink, const char* data, uint32_t frames) {
    snd_pcm_sframes_t put = snd_pcm_writei(sink->pcm, data, frames);
    if (put >= 0) return (long)put;
    if (put == -EPIPE) sink->underruns++;
    if (snd_pcm_recover(sink->pcm, (int)put, 1) == 0) return 0;
    return -1;
}

// Frames written but not yet heard, as far as the sink knows; 0 when it
// cannot tell.
uint64_t Sink_Delay(Sink* sink) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_state(sink->pcm) != SND_PCM_STATE_RUNNING) return 0;
    if (snd_pcm_delay(sink->pcm, &delay) < 0 || delay < 0) return 0;
    return (uint64_t)delay;
}

void Sink_Drop(Sink* sink) {
    snd_pcm_drop(sink->pcm);
    snd_pcm_prepare(sink->pcm);
}

#else

struct Sink {
    void* pcm;
    uint32_t periodFrames;
    uint32_t bufferFrames;
    bool throughPlug;
    uint32_t underruns;
    char name[SinkNameSize];
};

uint32_t Sink_Open(Sink*, const PlatformWaveFormat*, const PlatformWaveRequest*) { return WaveErrorNoDriver; }
void Sink_Close(Sink*) {}
long Sink_Write(Sink*, const char*, uint32_t frames) { return (long)frames; }
uint64_t Sink_Delay(Sink*) { return 0; }
void Sink_Drop(Sink*) {}

#endif

// ---- The device ----

struct Device {
    Sink sink;
    PlatformWaveCallback callback;
    uintptr_t instance;
    uint32_t frameBytes;
    uint32_t rate;
    pthread_t thread;

    // Guarded by mutex: the queue of written headers (linked through next,
    // oldest first), the first of them not yet wholly fed to the sink, and
    // the requests to the device thread.
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    pthread_cond_t resetDone;
    PlatformWaveHeader* queueHead;
    PlatformWaveHeader* queueTail;
    PlatformWaveHeader* feed;
    uint32_t feedOffset;
    bool resetRequested;
    uint32_t resetsCompleted;
    bool quit;

    // The device thread's own: frames fed to the sink, and the clock that
    // stands in when the sink cannot say what it has played.
    uint64_t written;
    uint64_t clockFrames;
    double clockStart;

    // The clock as other threads see it, guarded by clockMutex: where the
    // device thread last found playback (the sink's word for it), when, and
    // what had been written then. Between two looks it runs on at the
    // format's rate, never past what was written, never backwards.
    pthread_mutex_t clockMutex;
    uint64_t anchorFrames;
    double anchorTime;
    uint64_t anchorWritten;
    uint64_t lastAnswered;
    uint32_t anchorUnderruns;
};

// Open devices, so that a stale or foreign handle is answered with an error
// instead of being followed.
const int MaxOpenDevices = 32;
pthread_mutex_t g_registryMutex = PTHREAD_MUTEX_INITIALIZER;
Device* g_openDevices[MaxOpenDevices];

bool Registry_Add(Device* device) {
    pthread_mutex_lock(&g_registryMutex);
    bool added = false;
    for (Device*& entry : g_openDevices)
        if (!entry) {
            entry = device;
            added = true;
            break;
        }
    pthread_mutex_unlock(&g_registryMutex);
    return added;
}

void Registry_Remove(Device* device) {
    pthread_mutex_lock(&g_registryMutex);
    for (Device*& entry : g_openDevices)
        if (entry == device) entry = nullptr;
    pthread_mutex_unlock(&g_registryMutex);
}

Device* Registry_Find(PlatformWaveOut handle) {
    if (!handle) return nullptr;
    Device* found = nullptr;
    pthread_mutex_lock(&g_registryMutex);
    for (Device* entry : g_openDevices)
        if (entry == (Device*)handle) found = entry;
    pthread_mutex_unlock(&g_registryMutex);
    return found;
}

double NowSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

// Frames whose end lies at or before position, in the wrapping arithmetic
// of the header's driver field.
bool HasPlayed(const PlatformWaveHeader* header, uint64_t position) {
    return (intptr_t)((uintptr_t)position - header->reserved) >= 0;
}

// A sink tells where it has got to in steps (a sound server's cycle), and
// each look finds it somewhere after a step: the clock others see follows
// the line at the format's rate through the look furthest ahead, so it runs
// smoothly rather than in steps. A look that falls far behind the line (the
// sink stalled, or runs slower) moves the line back to it.
const double ClockStallSeconds = 0.002;

void Device_PublishClock(Device* device, uint64_t played, double now) {
    pthread_mutex_lock(&device->clockMutex);
    double predicted = (double)device->anchorFrames + (now - device->anchorTime) * device->rate;
    if ((double)played >= predicted || predicted - (double)played > ClockStallSeconds * device->rate ||
        played < device->anchorFrames) {
        device->anchorFrames = played;
        device->anchorTime = now;
    }
    device->anchorWritten = device->written;
    device->anchorUnderruns = device->sink.underruns;
    pthread_mutex_unlock(&device->clockMutex);
}

// Where playback has got to. The sink's own delay wins when it has one, and
// re-anchors the clock, so a card that runs slower than the clock is never
// overtaken by it.
uint64_t Device_PlayedPosition(Device* device) {
    double now = NowSeconds();
    uint64_t delay = Sink_Delay(&device->sink);
    uint64_t played;
    if (delay > 0) {
        played = delay < device->written ? device->written - delay : 0;
        device->clockFrames = played;
        device->clockStart = now;
    } else {
        double elapsed = now - device->clockStart;
        uint64_t clock = device->clockFrames + (uint64_t)(elapsed > 0 ? elapsed * device->rate : 0);
        played = clock < device->written ? clock : device->written;
    }
    Device_PublishClock(device, played, now);
    return played;
}

// Any thread: the clock between the device thread's looks.
uint64_t Device_ReadClock(Device* device, uint32_t* underruns) {
    pthread_mutex_lock(&device->clockMutex);
    double elapsed = NowSeconds() - device->anchorTime;
    uint64_t clock = device->anchorFrames + (uint64_t)(elapsed > 0 ? elapsed * device->rate : 0);
    if (clock > device->anchorWritten) clock = device->anchorWritten;
    if (clock < device->lastAnswered) clock = device->lastAnswered;
    device->lastAnswered = clock;
    *underruns = device->anchorUnderruns;
    pthread_mutex_unlock(&device->clockMutex);
    return clock;
}

// After an underrun: the sink has played everything it was given.
void Device_MarkAllPlayed(Device* device) {
    device->clockFrames = device->written;
    device->clockStart = NowSeconds();
}

// The clock starts afresh whenever the sink had run dry: silence between
// headers is not owed to anyone.
void Device_RestartClockIfIdle(Device* device) {
    if (Device_PlayedPosition(device) < device->written) return;
    Device_MarkAllPlayed(device);
}

void Device_Deliver(Device* device, PlatformWaveHeader* header) {
    header->next = nullptr;
    header->flags = (header->flags & ~WaveHeaderInQueue) | PlatformWaveHeaderDone;
    if (device->callback)
        device->callback((PlatformWaveOut)device, PlatformWaveDoneMessage, device->instance, (uintptr_t)header, 0);
}

// Calls the callback for a detached chain of headers, without the mutex:
// a client may touch the device from inside it (through a message it posts).
void Device_DeliverChain(Device* device, PlatformWaveHeader* chain) {
    while (chain) {
        PlatformWaveHeader* next = chain->next;
        Device_Deliver(device, chain);
        chain = next;
    }
}

// Mutex held. Detaches the wholly fed headers that have played.
PlatformWaveHeader* Device_TakePlayedLocked(Device* device) {
    uint64_t position = Device_PlayedPosition(device);
    PlatformWaveHeader* chain = nullptr;
    PlatformWaveHeader** tail = &chain;
    while (device->queueHead && device->queueHead != device->feed && HasPlayed(device->queueHead, position)) {
        PlatformWaveHeader* header = device->queueHead;
        device->queueHead = header->next;
        if (!device->queueHead) device->queueTail = nullptr;
        header->next = nullptr;
        *tail = header;
        tail = &header->next;
    }
    return chain;
}

// Mutex held. Gives back everything queued at once.
PlatformWaveHeader* Device_TakeAllLocked(Device* device) {
    PlatformWaveHeader* chain = device->queueHead;
    device->queueHead = device->queueTail = nullptr;
    device->feed = nullptr;
    device->feedOffset = 0;
    return chain;
}

// Mutex held. Marks the feed header wholly fed and moves on to the next.
void Device_FinishFeedLocked(Device* device) {
    device->feed->reserved = (uintptr_t)device->written;
    device->feed = device->feed->next;
    device->feedOffset = 0;
}

// Mutex held on entry and exit; released while the sink takes one period.
void Device_FeedOnePeriod(Device* device) {
    PlatformWaveHeader* header = device->feed;
    uint32_t remaining = header->bufferLength - device->feedOffset;
    uint32_t frames = remaining / device->frameBytes;
    if (frames == 0 || !header->data) {
        // Trailing bytes of less than one frame are not played.
        Device_FinishFeedLocked(device);
        return;
    }
    if (frames > device->sink.periodFrames) frames = device->sink.periodFrames;
    const char* data = header->data + device->feedOffset;
    pthread_mutex_unlock(&device->mutex);
    long put = Sink_Write(&device->sink, data, frames);
    if (put == 0) Device_MarkAllPlayed(device);
    if (put < 0) put = (long)frames;  // a lost sink still lets the queue drain
    device->written += (uint64_t)put;
    pthread_mutex_lock(&device->mutex);
    // Only this thread takes headers off the queue, so header is still the feed.
    device->feedOffset += (uint32_t)put * device->frameBytes;
    if (header->bufferLength - device->feedOffset < device->frameBytes) Device_FinishFeedLocked(device);
}

// Mutex held. Sleeps until the oldest fed header should have played, or
// something changes.
void Device_WaitLocked(Device* device) {
    if (!device->queueHead) {
        pthread_cond_wait(&device->wake, &device->mutex);
        return;
    }
    uint64_t position = Device_PlayedPosition(device);
    uint64_t end = (uint64_t)device->queueHead->reserved;
    long nanoseconds = IdlePollNanoseconds;
    if (end > position) {
        double seconds = (double)(end - position) / device->rate;
        if (seconds * 1e9 < (double)nanoseconds) nanoseconds = (long)(seconds * 1e9) + 100000L;
    } else {
        nanoseconds = 100000L;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += nanoseconds;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&device->wake, &device->mutex, &deadline);
}

void Device_HandleReset(Device* device) {
    PlatformWaveHeader* chain = Device_TakeAllLocked(device);
    device->resetRequested = false;
    pthread_mutex_unlock(&device->mutex);
    Sink_Drop(&device->sink);
    device->written = 0;
    device->clockFrames = 0;
    device->clockStart = NowSeconds();
    pthread_mutex_lock(&device->clockMutex);
    device->lastAnswered = 0;
    device->anchorFrames = 0;
    device->anchorTime = device->clockStart;
    pthread_mutex_unlock(&device->clockMutex);
    Device_DeliverChain(device, chain);
    pthread_mutex_lock(&device->mutex);
    device->resetsCompleted++;
    pthread_cond_broadcast(&device->resetDone);
}

void* Device_ThreadMain(void* argument) {
    Device* device = (Device*)argument;
    // This thread's timing is the device's: it runs as the player does.
    PlatformRealTimeGrant granted = Platform_ThreadEnterRealTime();
    pthread_mutex_lock(&device->mutex);
    while (!device->quit) {
        if (device->resetRequested) {
            Device_HandleReset(device);
            continue;
        }
        PlatformWaveHeader* played = Device_TakePlayedLocked(device);
        if (played) {
            pthread_mutex_unlock(&device->mutex);
            Device_DeliverChain(device, played);
            pthread_mutex_lock(&device->mutex);
            continue;
        }
        if (device->feed) {
            if (device->feedOffset == 0 && device->feed == device->queueHead) Device_RestartClockIfIdle(device);
            Device_FeedOnePeriod(device);
            continue;
        }
        Device_WaitLocked(device);
    }
    pthread_mutex_unlock(&device->mutex);
    Platform_ThreadLeaveRealTime(granted);
    return nullptr;
}

uint32_t Format_Check(const PlatformWaveFormat* format) {
    if (format->formatTag != WaveFormatPcm || format->channels == 0 || format->samplesPerSec == 0)
        return WaveErrorBadFormat;
    if (format->bitsPerSample == 0 || format->bitsPerSample % 8 != 0 || format->bitsPerSample > 32)
        return WaveErrorBadFormat;
    if (format->blockAlign != format->channels * (format->bitsPerSample / 8)) return WaveErrorBadFormat;
    return WaveNoError;
}

void Device_Destroy(Device* device) {
    pthread_mutex_destroy(&device->mutex);
    pthread_cond_destroy(&device->wake);
    pthread_cond_destroy(&device->resetDone);
    pthread_mutex_destroy(&device->clockMutex);
    delete device;
}

uint32_t Device_Create(const PlatformWaveFormat* format, const PlatformWaveRequest* request,
                       PlatformWaveCallback callback, uintptr_t instance, Device** created) {
    Device* device = new (std::nothrow) Device();
    if (!device) return WaveErrorNoMemory;
    uint32_t result = Sink_Open(&device->sink, format, request);
    if (result != WaveNoError) {
        delete device;
        return result;
    }
    device->callback = callback;
    device->instance = instance;
    device->frameBytes = format->blockAlign;
    device->rate = format->samplesPerSec;
    device->clockStart = NowSeconds();
    device->anchorTime = device->clockStart;
    pthread_mutex_init(&device->clockMutex, nullptr);
    pthread_mutex_init(&device->mutex, nullptr);
    pthread_cond_init(&device->wake, nullptr);
    pthread_cond_init(&device->resetDone, nullptr);
    if (pthread_create(&device->thread, nullptr, Device_ThreadMain, device) != 0) {
        Sink_Close(&device->sink);
        Device_Destroy(device);
        return WaveErrorNoMemory;
    }
    *created = device;
    return WaveNoError;
}

void Device_Stop(Device* device) {
    pthread_mutex_lock(&device->mutex);
    device->quit = true;
    pthread_cond_signal(&device->wake);
    pthread_mutex_unlock(&device->mutex);
    pthread_join(device->thread, nullptr);
    Sink_Close(&device->sink);
}

}  // namespace

uint32_t Platform_WaveOutOpen(PlatformWaveOut* handle, uint32_t deviceId, const PlatformWaveFormat* format,
                              PlatformWaveCallback callback, uintptr_t instance, uint32_t flags) {
    PlatformWaveRequest request = {deviceId, nullptr, 0, 0};
    return Platform_WaveOutOpenRequest(handle, &request, format, callback, instance, flags);
}

uint32_t Platform_WaveOutOpenRequest(PlatformWaveOut* handle, const PlatformWaveRequest* request,
                                     const PlatformWaveFormat* format, PlatformWaveCallback callback,
                                     uintptr_t instance, uint32_t flags) {
    if (!request) return WaveErrorInvalidParam;
    uint32_t deviceId = request->deviceId;
    bool query = (flags & WaveFormatQuery) != 0;
    if (!format || (!handle && !query)) return WaveErrorInvalidParam;
    if (handle) *handle = nullptr;
    uint32_t callbackKind = flags & WaveCallbackMask;
    if (callbackKind != WaveCallbackNull && callbackKind != PlatformWaveCallbackFunction) return WaveErrorInvalidFlag;
    if (callbackKind == WaveCallbackNull) callback = nullptr;
    if (deviceId != 0 && deviceId != WaveMapper) return WaveErrorBadDeviceId;
    uint32_t result = Format_Check(format);
    if (result != WaveNoError) return result;

    Device* device = nullptr;
    result = Device_Create(format, request, callback, instance, &device);
    if (result != WaveNoError) return result;
    if (query || !Registry_Add(device)) {
        Device_Stop(device);
        Device_Destroy(device);
        return query ? WaveNoError : WaveErrorAllocated;
    }
    *handle = (PlatformWaveOut)device;
    if (device->callback) device->callback(*handle, PlatformWaveOpenMessage, device->instance, 0, 0);
    return WaveNoError;
}

uint32_t Platform_WaveOutPrepareHeader(PlatformWaveOut handle, PlatformWaveHeader* header, uint32_t headerSize) {
    Device* device = Registry_Find(handle);
    if (!device) return WaveErrorInvalidHandle;
    if (!header || headerSize < sizeof(PlatformWaveHeader)) return WaveErrorInvalidParam;
    pthread_mutex_lock(&device->mutex);
    if (!(header->flags & WaveHeaderInQueue)) header->flags |= PlatformWaveHeaderPrepared;
    pthread_mutex_unlock(&device->mutex);
    return WaveNoError;
}

uint32_t Platform_WaveOutWrite(PlatformWaveOut handle, PlatformWaveHeader* header, uint32_t headerSize) {
    Device* device = Registry_Find(handle);
    if (!device) return WaveErrorInvalidHandle;
    if (!header || headerSize < sizeof(PlatformWaveHeader)) return WaveErrorInvalidParam;
    pthread_mutex_lock(&device->mutex);
    uint32_t result = WaveNoError;
    if (!(header->flags & PlatformWaveHeaderPrepared)) {
        result = WaveErrorUnprepared;
    } else if (header->flags & WaveHeaderInQueue) {
        result = WaveErrorStillPlaying;
    } else {
        header->flags = (header->flags & ~PlatformWaveHeaderDone) | WaveHeaderInQueue;
        header->next = nullptr;
        header->reserved = 0;
        if (device->queueTail)
            device->queueTail->next = header;
        else
            device->queueHead = header;
        device->queueTail = header;
        if (!device->feed) {
            device->feed = header;
            device->feedOffset = 0;
        }
        pthread_cond_signal(&device->wake);
    }
    pthread_mutex_unlock(&device->mutex);
    return result;
}

uint32_t Platform_WaveOutUnprepareHeader(PlatformWaveOut handle, PlatformWaveHeader* header, uint32_t headerSize) {
    Device* device = Registry_Find(handle);
    if (!device) return WaveErrorInvalidHandle;
    if (!header || headerSize < sizeof(PlatformWaveHeader)) return WaveErrorInvalidParam;
    pthread_mutex_lock(&device->mutex);
    uint32_t result = WaveNoError;
    if (header->flags & WaveHeaderInQueue)
        result = WaveErrorStillPlaying;
    else
        header->flags &= ~PlatformWaveHeaderPrepared;
    pthread_mutex_unlock(&device->mutex);
    return result;
}

// Returns once every queued header has come back through the callback.
// Never to be called from inside the callback.
uint32_t Platform_WaveOutReset(PlatformWaveOut handle) {
    Device* device = Registry_Find(handle);
    if (!device) return WaveErrorInvalidHandle;
    pthread_mutex_lock(&device->mutex);
    uint32_t target = device->resetsCompleted + 1;
    device->resetRequested = true;
    pthread_cond_signal(&device->wake);
    while ((int32_t)(device->resetsCompleted - target) < 0) pthread_cond_wait(&device->resetDone, &device->mutex);
    pthread_mutex_unlock(&device->mutex);
    return WaveNoError;
}

uint32_t Platform_WaveOutClose(PlatformWaveOut handle) {
    Device* device = Registry_Find(handle);
    if (!device) return WaveErrorInvalidHandle;
    pthread_mutex_lock(&device->mutex);
    bool busy = device->queueHead != nullptr;
    pthread_mutex_unlock(&device->mutex);
    if (busy) return WaveErrorStillPlaying;
    Registry_Remove(device);
    Device_Stop(device);
    if (device->callback) device->callback(handle, PlatformWaveCloseMessage, device->instance, 0, 0);
    Device_Destroy(device);
    return WaveNoError;
}

uint32_t Platform_WaveOutGetErrorText(uint32_t code, char* text, uint32_t size) {
    if (!text || size == 0) return WaveErrorInvalidParam;
    text[0] = '\0';
    for (const ErrorText& entry : ErrorTexts)
        if (entry.code == code) {
            std::strncpy(text, entry.text, size - 1);
            text[size - 1] = '\0';
            return WaveNoError;
        }
    return WaveErrorBadErrorNumber;
}

bool Platform_WaveOutStatus(PlatformWaveOut handle, PlatformWaveStatus* status) {
    Device* device = Registry_Find(handle);
    if (!device || !status) return false;
    std::memset(status, 0, sizeof *status);
    status->framesPlayed = Device_ReadClock(device, &status->underruns);
    status->periodFrames = device->sink.periodFrames;
    status->bufferFrames = device->sink.bufferFrames;
    status->throughPlug = device->sink.throughPlug;
    std::snprintf(status->name, sizeof status->name, "%s", device->sink.name);
    return true;
}
