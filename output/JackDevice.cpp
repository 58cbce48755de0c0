// The JACK device. JACK calls us once per period on its own thread, which
// must never wait: the callback only tries the engine lock, and a period in
// which a load or another call holds it is played as silence and counted.
// Inside the lock it queues the period's MIDI from midi_in to the plug-ins
// at their frame offsets, mixes, and converts the 16-bit mix to JACK's
// floats, so what is played and what is recorded are the same samples.
//
// Recording: the callback copies each played block into a ring and a writer
// thread of ours takes it from there to the file, so the callback does no
// file I/O. The ring has one producer (the callback) and one consumer at a
// time: the writer, or a recording change that drains it first, both under
// DrainLock.
#include "output/JackDevice.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/Host.h"
#include "host/LastError.h"
#include "host/Settings.h"
#include "host/Transport.h"
#include "output/Output.h"
#include "platform/Platform.h"
#include "platform/PlatformJack.h"
#include "render/Render.h"

namespace {

const char* const JackDefaultClientName = "orvane";
const size_t JackNameCapacity = 64;
// Enough for a second and a half at 44100 Hz, so a writer held up by a slow
// disk for that long loses nothing.
const size_t RingSamples = 1u << 17;
const size_t WriterChunkSamples = 1u << 14;
const uint32_t WriterPollMilliseconds = 5;
const int MidiChannels = 16;
const uint64_t EveryPlugin = ~0ull;

// Samples of interleaved 16-bit stereo, one producer and one consumer.
struct SampleRing {
    int16_t* Samples;
    std::atomic<size_t> Head;  // written by the producer
    std::atomic<size_t> Tail;  // written by the consumer
};

bool Ring_Push(SampleRing* ring, const int16_t* samples, size_t count) {
    size_t head = ring->Head.load(std::memory_order_relaxed);
    size_t tail = ring->Tail.load(std::memory_order_acquire);
    if (RingSamples - (head - tail) < count) return false;
    for (size_t i = 0; i < count; ++i) ring->Samples[(head + i) & (RingSamples - 1)] = samples[i];
    ring->Head.store(head + count, std::memory_order_release);
    return true;
}

size_t Ring_Pop(SampleRing* ring, int16_t* samples, size_t most) {
    size_t tail = ring->Tail.load(std::memory_order_relaxed);
    size_t head = ring->Head.load(std::memory_order_acquire);
    size_t count = head - tail;
    if (count > most) count = most;
    for (size_t i = 0; i < count; ++i) samples[i] = ring->Samples[(tail + i) & (RingSamples - 1)];
    ring->Tail.store(tail + count, std::memory_order_release);
    return count;
}

struct JackDeviceState {
    // The caller's side.
    PlatformJackClient* Client;
    PlatformJackPort* Left;
    PlatformJackPort* Right;
    PlatformJackPort* MidiIn;
    PlatformThread Writer;
    int16_t* WriterChunk;
    char ConfiguredName[JackNameCapacity];
    int32_t ConfiguredConnect;  // -1: the setting
    std::atomic<bool> Running;
    std::atomic<bool> WriterStop;
    // The callback's own.
    int16_t Block[HostBlockSize * 2];
    bool WasRecording;  // at the last period that held the engine
    SampleRing Ring;
    std::atomic<uint64_t> Routes[MidiChannels];
    // Read by anyone.
    std::atomic<uint32_t> SampleRate;
    std::atomic<uint32_t> Period;
    std::atomic<int64_t> Callbacks;
    std::atomic<int64_t> Underruns;
    std::atomic<int64_t> MidiEvents;
    std::atomic<int64_t> MidiDropped;
    std::atomic<int64_t> RecordingDropped;
    std::atomic<int64_t> LongestCallbackMicros;
    // The live clock: the frames JACK has taken from us since the start,
    // so stamps, live blocks and the recording count the same frames. At
    // the start of the last period that held the engine, the frames before
    // it and JACK's own frame time (both written under EngineLock).
    std::atomic<int64_t> FramesTaken;
    std::atomic<bool> Stamped;
    std::atomic<bool> ClockOpen;  // the client's clock may be read: from the start until the stop begins
    std::atomic<bool> CycleKnown;
    std::atomic<int64_t> CycleStart;
    std::atomic<uint32_t> CycleJackFrame;
    // What the client last said, kept past its close for a report.
    std::atomic<uint32_t> LastLatency;
    std::atomic<int32_t> LastPriority;
    std::atomic<int64_t> LastXruns;
    char ClientName[JackNameCapacity];
};

JackDeviceState g_jackDevice{};
PlatformLock* const g_drainLock = Platform_LockCreate();
// Held by a look at the status and by the stop while it closes the client,
// so a look from one thread never reads a client a stop on another is
// closing (a start publishes its client with Running, after it is whole).
// Neither holds the engine lock inside it; the callback never takes it.
PlatformLock* const g_clientLock = Platform_LockCreate();

// The locks go with the library, as the host's own do; no callback or
// writer runs by then (playback is stopped before a caller lets it go).
struct DrainLockRelease {
    ~DrainLockRelease() {
        Platform_LockDestroy(g_drainLock);
        Platform_LockDestroy(g_clientLock);
    }
};
DrainLockRelease g_drainLockRelease;

struct ClientHold {
    ClientHold() { Platform_LockEnter(g_clientLock); }
    ~ClientHold() { Platform_LockLeave(g_clientLock); }
};

struct RoutesInit {
    RoutesInit() {
        for (auto& route : g_jackDevice.Routes) route.store(EveryPlugin);
        g_jackDevice.ConfiguredConnect = -1;
        g_jackDevice.LastPriority.store(-1);
    }
};
RoutesInit g_routesInit;

// ---- The callback ----

void Jack_QueueMessage(const uint8_t* data, uint32_t size, int32_t deltaFrames) {
    uint8_t status = data[0];
    // Channel messages only: system messages have no channel to route by.
    if (status < 0x80 || status >= 0xF0 || size < 2) return;
    uint8_t data1 = data[1] & 0x7F;
    uint8_t data2 = size >= 3 ? (data[2] & 0x7F) : 0;
    uint64_t route = g_jackDevice.Routes[status & 0x0F].load(std::memory_order_relaxed);
    int32_t slots = Host_SlotCount();
    bool queued = false, dropped = false;
    for (int32_t index = 0; index < slots; ++index) {
        if (route != EveryPlugin && (index >= 64 || !(route & (1ull << index)))) continue;
        if (!Host_FindSlot(index)) continue;
        if (MidiQueue_SendHeld(index, status, data1, data2, deltaFrames))
            queued = true;
        else
            dropped = true;
    }
    if (queued) g_jackDevice.MidiEvents.fetch_add(1, std::memory_order_relaxed);
    if (dropped || !queued) g_jackDevice.MidiDropped.fetch_add(1, std::memory_order_relaxed);
}

// The events of [first, first + frames) of the period, at their offsets
// into that chunk. JACK hands them over in time order.
void Jack_QueueMidi(void* midi, uint32_t* next, uint32_t count, uint32_t first, uint32_t frames) {
    PlatformJackMidiEvent event;
    while (*next < count && PlatformJack_MidiEventGet(midi, *next, &event) && event.Frame < first + frames) {
        uint32_t frame = event.Frame < first ? 0 : event.Frame - first;
        if (event.Size > 0) Jack_QueueMessage(event.Data, event.Size, (int32_t)frame);
        ++*next;
    }
}

void Jack_Record(const int16_t* block, uint32_t frames) {
    if (!Ring_Push(&g_jackDevice.Ring, block, (size_t)frames * 2))
        g_jackDevice.RecordingDropped.fetch_add(frames, std::memory_order_relaxed);
}

// A period the engine could not be had for: silence, which the recording
// gets too, so the file stays what was heard.
void Jack_PlaySilence(uint32_t frames, float* left, float* right) {
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
    if (!g_jackDevice.WasRecording) return;
    std::memset(g_jackDevice.Block, 0, sizeof g_jackDevice.Block);
    for (uint32_t done = 0; done < frames;) {
        uint32_t chunk = frames - done < (uint32_t)HostBlockSize ? frames - done : (uint32_t)HostBlockSize;
        Jack_Record(g_jackDevice.Block, chunk);
        done += chunk;
    }
}

// Under EngineLock.
void Jack_NoteCycleStart() {
    JackDeviceState& device = g_jackDevice;
    device.CycleStart.store(device.FramesTaken.load(std::memory_order_relaxed), std::memory_order_relaxed);
    device.CycleJackFrame.store(PlatformJack_PeriodStartFrame(device.Client), std::memory_order_relaxed);
    device.CycleKnown.store(true, std::memory_order_relaxed);
}

// Under EngineLock: the live clock now, once a period has been rendered:
// the period's first frame and how far JACK's own frame time has moved
// since, within the period (a server that lost time skipped frames we
// never rendered).
bool Jack_FrameNow(int64_t* now) {
    JackDeviceState& device = g_jackDevice;
    if (!device.ClockOpen.load(std::memory_order_relaxed) || !device.CycleKnown.load(std::memory_order_relaxed))
        return false;
    int32_t moved = (int32_t)(PlatformJack_FrameNow(device.Client) - device.CycleJackFrame.load(std::memory_order_relaxed));
    int32_t period = (int32_t)device.Period.load(std::memory_order_relaxed);
    *now = device.CycleStart.load(std::memory_order_relaxed) + (moved < 0 ? 0 : moved > period ? period : moved);
    return true;
}

// The stamp of an event sent while JACK plays (under EngineLock, which
// SendFixData holds): JACK's own frame clock now, less what it ran while
// the event waited for the lock, plus one period: the next period rendered
// holds that frame, so it sounds a fixed latency after it was sent.
bool Jack_Stamp(double sentAt, int64_t* due) {
    JackDeviceState& device = g_jackDevice;
    if (Recording_IsLiveSilenced()) return false;
    int64_t now;
    if (!Jack_FrameNow(&now)) return false;
    double elapsed = Platform_NowSeconds() - sentAt;
    int64_t waited = sentAt > 0 && elapsed > 0 ? (int64_t)(elapsed * device.SampleRate.load()) : 0;
    *due = now - waited + (int64_t)device.Period.load();
    return true;
}

// Calls that hold the engine for a moment (a caller's SendFixData, a look
// at the live clock) are waited out for a small share of the period, so a
// caller that sends while JACK plays costs no silence; a load or a long
// call is not: its period plays as silence.
const double EngineWaitShare = 0.125;
const double EngineWaitLongest = 0.0002;

bool Jack_EnterEngine(uint32_t frames) ORVANE_TRY_ACQUIRE(true, g_host.EngineLock);

bool Jack_EnterEngine(uint32_t frames) ORVANE_NO_THREAD_ANALYSIS {
    if (EngineLock_TryEnterIfReady()) return true;
    // No host to wait for: VstHost_Free leaves JACK playing silence.
    if (!g_host.Ready.load(std::memory_order_relaxed)) return false;
    uint32_t rate = g_jackDevice.SampleRate.load(std::memory_order_relaxed);
    double budget = rate ? EngineWaitShare * frames / rate : 0.0;
    double until = Platform_NowSeconds() + (budget < EngineWaitLongest ? budget : EngineWaitLongest);
    while (Platform_NowSeconds() < until)
        if (EngineLock_TryEnterIfReady()) return true;
    return false;
}

void Jack_Render(uint32_t frames) {
    JackDeviceState& device = g_jackDevice;
    device.Callbacks.fetch_add(1, std::memory_order_relaxed);
    float* left = PlatformJack_AudioBuffer(device.Left, frames);
    float* right = PlatformJack_AudioBuffer(device.Right, frames);
    void* midi = PlatformJack_MidiBuffer(device.MidiIn, frames);
    if (!left || !right) return;
    if (!Jack_EnterEngine(frames)) {
        device.Underruns.fetch_add(1, std::memory_order_relaxed);
        Jack_PlaySilence(frames, left, right);
        return;
    }
    Platform_FpApplyDefault();
    bool stamped = device.Stamped.load(std::memory_order_relaxed);
    Jack_NoteCycleStart();
    if (Recording_IsLiveSilenced()) {
        EngineLock_Leave();
        device.WasRecording = false;
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        return;
    }
    bool recording = Recording_IsLiveRecording();
    device.WasRecording = recording;
    RenderPass_SetMayNotWait(true);
    uint32_t eventCount = midi ? PlatformJack_MidiEventCount(midi) : 0;
    uint32_t nextEvent = 0;
    // A period longer than the plug-ins' block is rendered in blocks.
    for (uint32_t done = 0; done < frames;) {
        uint32_t chunk = frames - done < (uint32_t)HostBlockSize ? frames - done : (uint32_t)HostBlockSize;
        if (eventCount) Jack_QueueMidi(midi, &nextEvent, eventCount, done, chunk);
        // Stamped events wait for the block that holds their frame.
        if (stamped) MidiQueue_BeginLiveBlock(device.CycleStart.load(std::memory_order_relaxed) + done);
        MixPlugins(device.Block, (int32_t)(chunk * 4));
        if (stamped) MidiQueue_EndLiveBlock();
        Pcm_ToFloatStereo(device.Block, left + done, right + done, chunk);
        if (recording) Jack_Record(device.Block, chunk);
        done += chunk;
    }
    RenderPass_SetMayNotWait(false);
    EngineLock_Leave();
}

// The longest callback is the proof that none waits: a load holding the
// engine for a second leaves it at a period's work.
void Jack_Process(uint32_t frames, void*) {
    double started = Platform_NowSeconds();
    Jack_Render(frames);
    g_jackDevice.FramesTaken.fetch_add(frames, std::memory_order_relaxed);
    int64_t micros = (int64_t)((Platform_NowSeconds() - started) * 1e6);
    if (micros > g_jackDevice.LongestCallbackMicros.load(std::memory_order_relaxed))
        g_jackDevice.LongestCallbackMicros.store(micros, std::memory_order_relaxed);
}

// ---- The recording's writer ----

// Under DrainLock.
void Jack_DrainRing() ORVANE_NO_THREAD_ANALYSIS {
    if (!g_jackDevice.Ring.Samples || !g_jackDevice.WriterChunk) return;
    size_t count;
    while ((count = Ring_Pop(&g_jackDevice.Ring, g_jackDevice.WriterChunk, WriterChunkSamples)) > 0)
        Recording_WriteLiveBlock(g_jackDevice.WriterChunk, (int32_t)(count * 2));
}

void Jack_WriterMain(void*) {
    while (!g_jackDevice.WriterStop.load()) {
        Platform_LockEnter(g_drainLock);
        Jack_DrainRing();
        Platform_LockLeave(g_drainLock);
        Platform_Sleep(WriterPollMilliseconds);
    }
}

// ---- Setting up ----

void Jack_ReadClientName(char* name, size_t size) {
    if (g_jackDevice.ConfiguredName[0]) {
        std::snprintf(name, size, "%s", g_jackDevice.ConfiguredName);
        return;
    }
    if (Setting_Read("ORVANE_JACK_NAME", "jack_name", name, size) == SettingAbsent || !name[0])
        std::snprintf(name, size, "%s", JackDefaultClientName);
}

bool Setting_IsNo(const char* value) {
    return !std::strcmp(value, "0") || !std::strcmp(value, "no") || !std::strcmp(value, "off") ||
           !std::strcmp(value, "false");
}

bool Jack_ShouldConnect() {
    if (g_jackDevice.ConfiguredConnect >= 0) return g_jackDevice.ConfiguredConnect != 0;
    char value[16] = "";
    if (Setting_Read("ORVANE_JACK_CONNECT", "jack_connect", value, sizeof value) == SettingAbsent) return true;
    return !Setting_IsNo(value);
}

void Jack_ConnectPlayback() {
    const size_t nameSize = 256;
    char names[2][256];
    int found = PlatformJack_PhysicalPlayback(g_jackDevice.Client, &names[0][0], nameSize, 2);
    if (found >= 1) PlatformJack_Connect(g_jackDevice.Client, g_jackDevice.Left, names[0]);
    if (found >= 2) PlatformJack_Connect(g_jackDevice.Client, g_jackDevice.Right, names[1]);
    // A server with one playback port hears both sides there.
    if (found == 1) PlatformJack_Connect(g_jackDevice.Client, g_jackDevice.Right, names[0]);
}

// The plug-ins render at JACK's rate: the engine takes it, unless an open
// file was made for the engine's rate (its conversion is fixed) or JACK's
// is one the engine cannot run at.
bool Jack_Fail(const char* why);

bool Jack_AdoptRate(uint32_t rate) {
    if ((int32_t)rate == Host_SampleRate()) return true;
    char why[256];
    if (Recording_HasOpenFile()) {
        std::snprintf(why, sizeof why, "the JACK server runs at %u Hz and the engine at %d Hz with an output file "
                      "open for that rate: close it, or run the server at %d Hz", rate, Host_SampleRate(),
                      Host_SampleRate());
        return Jack_Fail(why);
    }
    if (Clock_SetSampleRate((int32_t)rate) == 1) return true;
    std::snprintf(why, sizeof why, "the JACK server runs at %u Hz, outside the engine's %d to %d Hz", rate,
                  EngineSampleRateLowest, EngineSampleRateHighest);
    return Jack_Fail(why);
}

void Jack_ReleaseBuffers() {
    delete[] g_jackDevice.Ring.Samples;
    g_jackDevice.Ring.Samples = nullptr;
    delete[] g_jackDevice.WriterChunk;
    g_jackDevice.WriterChunk = nullptr;
}

// Under EngineLock, so no event is stamped and no period rendered meanwhile.
// With open, the clock may be read from now on; without, no more.
void Jack_PublishStamp(bool open, bool stamped) {
    EngineLock_Enter();
    g_jackDevice.ClockOpen.store(open);
    g_jackDevice.Stamped.store(stamped);
    if (stamped) MidiQueue_ResetLateEvents();
    MidiQueue_SetLiveStamp(stamped ? Jack_Stamp : nullptr);
    EngineLock_Leave();
}

bool Jack_Fail(const char* why) {
    LastError_Format("The JACK device cannot open: %s", why);
    PlatformJack_Close(g_jackDevice.Client);
    g_jackDevice.Client = nullptr;
    Jack_ReleaseBuffers();
    return false;
}

}  // namespace

void JackDevice_LibrarySetting(char* path, size_t size) {
    Setting_Read("ORVANE_JACK_LIBRARY", "jack_library", path, size);
}

void JackDevice_Configure(const char* clientName, int32_t connect) {
    std::snprintf(g_jackDevice.ConfiguredName, sizeof g_jackDevice.ConfiguredName, "%s", clientName ? clientName : "");
    g_jackDevice.ConfiguredConnect = connect < 0 ? -1 : (connect != 0);
}

bool JackDevice_Start() {
    JackDeviceState& device = g_jackDevice;
    if (device.Running.load()) return true;
    // A caller that unloads the library while JACK plays must not leave
    // JACK calling into code that is gone: the unload closes the client.
    static bool unloadHooked = false;
    if (!unloadHooked) Platform_AtUnload(JackDevice_Stop);
    unloadHooked = true;
    char name[JackNameCapacity];
    Jack_ReadClientName(name, sizeof name);
    device.Ring.Samples = new (std::nothrow) int16_t[RingSamples];
    device.WriterChunk = new (std::nothrow) int16_t[WriterChunkSamples];
    device.Ring.Head.store(0);
    device.Ring.Tail.store(0);
    device.WasRecording = false;
    device.CycleKnown.store(false);
    device.FramesTaken.store(0);
    if (!device.Ring.Samples || !device.WriterChunk) return Jack_Fail("no memory for the recording's ring");
    char error[512] = "";
    char library[512] = "";
    JackDevice_LibrarySetting(library, sizeof library);
    device.Client = PlatformJack_Open(library, name, Jack_Process, nullptr, error, sizeof error);
    if (!device.Client) return Jack_Fail(error);
    device.Left = PlatformJack_RegisterPort(device.Client, "out_left", PlatformJackAudio, true);
    device.Right = PlatformJack_RegisterPort(device.Client, "out_right", PlatformJackAudio, true);
    device.MidiIn = PlatformJack_RegisterPort(device.Client, "midi_in", PlatformJackMidi, false);
    if (!device.Left || !device.Right || !device.MidiIn) return Jack_Fail("JACK refused to register its ports");
    device.SampleRate.store(PlatformJack_SampleRate(device.Client));
    if (!Jack_AdoptRate(device.SampleRate.load())) return false;
    device.Period.store(PlatformJack_BufferSize(device.Client));
    std::snprintf(device.ClientName, sizeof device.ClientName, "%s", PlatformJack_ClientName(device.Client));
    device.WriterStop.store(false);
    uint32_t threadId = 0;
    device.Writer = Platform_ThreadStart(Jack_WriterMain, nullptr, &threadId);
    if (!device.Writer) return Jack_Fail("the recording's writer thread cannot start");
    if (!PlatformJack_Activate(device.Client)) {
        device.WriterStop.store(true);
        Platform_ThreadWait(device.Writer, 5000);
        Platform_ThreadClose(device.Writer);
        device.Writer = nullptr;
        return Jack_Fail("the JACK server refused to activate the client");
    }
    if (Jack_ShouldConnect()) Jack_ConnectPlayback();
    Jack_PublishStamp(true, Live_Resolve().Timing == LiveTimingStamped);
    device.Running.store(true);
    return true;
}

void JackDevice_Stop() {
    JackDeviceState& device = g_jackDevice;
    if (!device.Running.load()) return;
    // No stamp reads the client's clock from here on; events still waiting
    // for their frame go with the next pass.
    Jack_PublishStamp(false, false);
    {
        ClientHold hold;
        device.LastLatency.store(PlatformJack_PortLatency(device.Client, device.Left));
        device.LastPriority.store(PlatformJack_ProcessPriority(device.Client));
        device.LastXruns.store(PlatformJack_XrunCount(device.Client));
        // After the close the callback has run for the last time.
        PlatformJack_Close(device.Client);
        device.Client = nullptr;
    }
    device.WriterStop.store(true);
    Platform_ThreadWait(device.Writer, 5000);
    Platform_ThreadClose(device.Writer);
    device.Writer = nullptr;
    // What the writer had not reached yet still belongs in the file.
    EngineLock_Enter();
    Platform_LockEnter(g_drainLock);
    Jack_DrainRing();
    Platform_LockLeave(g_drainLock);
    EngineLock_Leave();
    device.Running.store(false);
    Jack_ReleaseBuffers();
}

bool JackDevice_IsRunning() { return g_jackDevice.Running.load(); }

JackDeviceStatus JackDevice_Status() {
    ClientHold hold;
    JackDeviceState& device = g_jackDevice;
    JackDeviceStatus status{};
    status.Running = device.Running.load();
    PlatformJackClient* client = status.Running ? device.Client : nullptr;
    status.ServerGone = client && PlatformJack_ServerGone(client);
    status.SampleRate = device.SampleRate.load();
    status.Period = device.Period.load();
    status.LatencyFrames = client ? PlatformJack_PortLatency(client, device.Left) : device.LastLatency.load();
    status.Priority = client ? PlatformJack_ProcessPriority(client) : device.LastPriority.load();
    status.Callbacks = device.Callbacks.load();
    status.Underruns = device.Underruns.load();
    status.Xruns = client ? PlatformJack_XrunCount(client) : device.LastXruns.load();
    status.MidiEvents = device.MidiEvents.load();
    status.MidiDropped = device.MidiDropped.load();
    status.RecordingDropped = device.RecordingDropped.load();
    status.LongestCallbackMicros = device.LongestCallbackMicros.load();
    status.PluginsSkipped = RenderPass_SkippedBusy();
    std::snprintf(status.ClientName, sizeof status.ClientName, "%s", device.ClientName);
    return status;
}

void JackDevice_SetChannelMap(const uint64_t* masks) {
    for (int channel = 0; channel < MidiChannels; ++channel)
        g_jackDevice.Routes[channel].store(masks ? masks[channel] : EveryPlugin);
}

void JackDevice_LockRecording() ORVANE_NO_THREAD_ANALYSIS {
    EngineLock_Enter();
    Platform_LockEnter(g_drainLock);
    Jack_DrainRing();
}

void JackDevice_UnlockRecording() ORVANE_NO_THREAD_ANALYSIS {
    Platform_LockLeave(g_drainLock);
    EngineLock_Leave();
}

// ---- The choice of device ----

// One choice for every device: what the live settings resolve to at the start.
bool OutputDevice_IsJack() { return Live_Resolve().Device.Kind == PlayerDeviceJack; }

void JackDevice_FillLiveInfo(OrvaneLiveInfo* info) {
    JackDeviceState& device = g_jackDevice;
    if (!device.Running.load()) return;
    JackDeviceStatus status = JackDevice_Status();
    info->Playing = 1;
    info->Timing = device.Stamped.load() ? LiveTimingStamped : LiveTimingNext;
    // No queue of ours: the mix of a period is rendered in the callback
    // that plays it.
    info->PeriodFrames = (int32_t)status.Period;
    info->Buffers = 1;
    info->SampleRate = (int32_t)status.SampleRate;
    info->LatencyFrames = (int32_t)(status.Period + status.LatencyFrames);
    info->RealTime = status.Priority > 0 ? ORVANE_REALTIME_FIFO : ORVANE_REALTIME_NONE;
    info->Underruns = status.Underruns + status.Xruns;
    info->DevicePeriodFrames = (int32_t)status.Period;
    info->DeviceBufferFrames = 0;
    info->ThroughPlug = 0;
    std::snprintf(info->Device, sizeof info->Device, "jack");
    std::snprintf(info->Opened, sizeof info->Opened, "%s", status.ClientName);
    EngineLock_Enter();
    int64_t now = 0;
    if (Jack_FrameNow(&now)) {
        // What reaches the speakers now was rendered JACK's latency ago.
        info->FramesConsumed = now - (int64_t)status.LatencyFrames;
        info->StampFrame = now + (int64_t)status.Period;
    }
    EngineLock_Leave();
}

int32_t JackDevice_OutputLatency() {
    JackDeviceStatus status = JackDevice_Status();
    return (int32_t)(status.Period + status.LatencyFrames);
}
