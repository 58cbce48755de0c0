// WASAPI output: an event-driven render stream on an endpoint, fed from the
// blocks the player writes. The system's COM library is loaded at run time,
// as the multimedia class scheduler is, so the library imports nothing new
// and still loads where neither is.
//
// The pump thread owns the ring: each time the endpoint signals (or a block
// arrives) it copies what fits from the queued blocks, converting to the
// endpoint's format, and hands a block back once all of it is in the ring.
// The queue and the stream calls are under one lock, held for one fill.
#include "platform/PlatformWasapi.h"

#include <windows.h>
#include <mmreg.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// ---- The COM library, found at run time ----

typedef HRESULT(WINAPI* CoInitializeExProc)(void*, DWORD);
// The signatures are spelled out here because the functions are reached through GetProcAddress,
// which hands back an untyped address. WINAPI must stay on each: on 32-bit Windows a call made
// with another convention corrupts the stack.
typedef void(WINAPI* CoUninitializeProc)();
typedef HRESULT(WINAPI* CoCreateInstanceProc)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
typedef void(WINAPI* CoTaskMemFreeProc)(void*);
typedef HRESULT(WINAPI* PropVariantClearProc)(PROPVARIANT*);

// The COM calls made at run time, filled by Com_Library. Callers get a pointer to this table only
// when all five entries were found, so none of them tests an entry before calling it.
struct ComLibrary {
    CoInitializeExProc InitializeEx;
    CoUninitializeProc Uninitialize;
    CoCreateInstanceProc CreateInstance;
    CoTaskMemFreeProc TaskMemFree;
    PropVariantClearProc PropVariantClear;
};

// Loaded once and kept: the system's COM library is never unloaded while
// anything in the process may still hold one of its objects.
const ComLibrary* Com_Library() {
    static ComLibrary library;
    // Both outcomes are remembered, so a system without the library is not searched again at each
    // open or listing.
    static LONG state = 0;  // 0 not tried, 1 loaded, 2 missing
    if (state == 0) {
        HMODULE ole = LoadLibraryA("ole32.dll");
        // The entries are gathered in a local table that starts as nulls. With no module, or with
        // one function absent, the test below finds a null and the whole library counts as
        // missing.
        ComLibrary found = {};
        if (ole) {
            found.InitializeEx = (CoInitializeExProc)(void*)GetProcAddress(ole, "CoInitializeEx");
            found.Uninitialize = (CoUninitializeProc)(void*)GetProcAddress(ole, "CoUninitialize");
            found.CreateInstance = (CoCreateInstanceProc)(void*)GetProcAddress(ole, "CoCreateInstance");
            found.TaskMemFree = (CoTaskMemFreeProc)(void*)GetProcAddress(ole, "CoTaskMemFree");
            found.PropVariantClear = (PropVariantClearProc)(void*)GetProcAddress(ole, "PropVariantClear");
        }
        bool complete = found.InitializeEx && found.Uninitialize && found.CreateInstance && found.TaskMemFree &&
                        found.PropVariantClear;
        library = found;
        // The state changes only after the table has been copied, so a state of 1 goes with a
        // filled table. Keep this order.
        InterlockedExchange(&state, complete ? 1 : 2);
    }
    return state == 1 ? &library : nullptr;
}

// COM on the calling thread for as long as the scope lasts; a thread that
// has it already in another model keeps that, which serves as well.
struct ComScope {
    const ComLibrary* com;
    // True only when this scope's own InitializeEx succeeded. COM counts successes per thread,
    // including the one that reports COM was already there, and each needs one Uninitialize. A
    // refusal because of another model adds nothing and must not be paired.
    bool mine;
    explicit ComScope(const ComLibrary* library) : com(library), mine(false) {
        if (com) mine = SUCCEEDED(com->InitializeEx(nullptr, COINIT_MULTITHREADED));
    }
    ~ComScope() {
        if (mine) com->Uninitialize();
    }
    // A copy would run the destructor twice and take away one COM reference too many from the
    // thread.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

// Drops one reference and clears the pointer, so a second call does nothing. Device_Destroy relies
// on this for a device whose opening stopped halfway, where some of the pointers are still null.
template <typename T>
void Com_Release(T** object) {
    if (*object) (*object)->Release();
    *object = nullptr;
}

// The endpoint's friendly name ({a45c254e-df1c-4efd-8020-67d146a850e0}, 14).
const PROPERTYKEY FriendlyNameKey = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}},
                                     14};
const GUID SubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID SubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The size of the frame buffer in Frame_Convert. Format_Describe leaves the kind unknown for a
// format with more channels than this, so raising it takes no change there, but a count checked
// elsewhere must not exceed it.
const uint32_t ChannelsMost = 8;
const LONGLONG HundredsOfNanosPerSecond = 10000000;
// The longest the pump sleeps. A wait that runs out leads to a fill just as an event does, so the
// queue is looked at about five times a second even when nothing signals.
const DWORD PumpWaitMilliseconds = 200;

// ---- Why the last open on this thread failed ----

thread_local uint32_t t_failedCode = 0;
// Text that Platform_WasapiErrorText works into its message. Both values belong to the thread, so
// the text has to be asked for on the thread whose open failed; on another one the message comes
// without the detail.
thread_local char t_failedDetail[160] = "";

// Records the failure and returns the code, so a caller can fail in one return statement. The
// detail must not point into t_failedDetail itself, since snprintf may not read from the buffer it
// writes.
uint32_t Open_Fail(uint32_t code, const char* detail) {
    t_failedCode = code;
    std::snprintf(t_failedDetail, sizeof t_failedDetail, "%s", detail ? detail : "");
    return code;
}

// ---- Names ----

void Wide_ToUtf8(const wchar_t* wide, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    if (!wide) return;
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, (int)size, nullptr, nullptr);
    // When the text does not fit, the conversion returns 0 and may have filled the buffer without
    // a terminator. Ending it at the last byte keeps the part that fitted as a usable string.
    if (written <= 0) text[size - 1] = '\0';
}

// Only A to Z change. The bytes of a longer UTF-8 character all lie outside that range, so
// lowering never breaks one, but accented letters are still compared with their case.
void Ascii_Lower(char* text) {
    for (char* c = text; *c; ++c)
        if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
}

// Leaves the name empty when the property store cannot be opened or the value is not a wide
// string, so callers can use the result without a check.
void Endpoint_Name(const ComLibrary* com, IMMDevice* endpoint, char* name, size_t size) {
    name[0] = '\0';
    IPropertyStore* store = nullptr;
    if (FAILED(endpoint->OpenPropertyStore(STGM_READ, &store))) return;
    PROPVARIANT value;
    // The value is initialised before the read so that clearing it below is valid even when
    // GetValue fails.
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(FriendlyNameKey, &value)) && value.vt == VT_LPWSTR)
        Wide_ToUtf8(value.pwszVal, name, size);
    com->PropVariantClear(&value);
    store->Release();
}

// The id string is allocated by the endpoint and belongs to the caller, hence the TaskMemFree once
// it is converted. On failure the id is left empty.
void Endpoint_Id(const ComLibrary* com, IMMDevice* endpoint, char* id, size_t size) {
    id[0] = '\0';
    wchar_t* wide = nullptr;
    if (FAILED(endpoint->GetId(&wide))) return;
    Wide_ToUtf8(wide, id, size);
    com->TaskMemFree(wide);
}

// How well an endpoint answers to what was asked: 3 its id, 2 its name, 1
// a part of its name, 0 not at all.
int Endpoint_Match(const ComLibrary* com, IMMDevice* endpoint, const char* asked) {
    // The text asked for must not be empty, because strstr finds an empty string in any name and
    // each endpoint would score 1. Endpoint_Find deals with that case before it gets here.
    char id[256], name[256], lowerAsked[256];
    Endpoint_Id(com, endpoint, id, sizeof id);
    // The id is compared exactly, before any lowering; only names are matched without regard to
    // case. For example, "speakers" scores 1 against "Speakers (USB Audio)", and the full name in
    // any ASCII case scores 2.
    if (std::strcmp(id, asked) == 0) return 3;
    Endpoint_Name(com, endpoint, name, sizeof name);
    std::snprintf(lowerAsked, sizeof lowerAsked, "%s", asked);
    Ascii_Lower(name);
    Ascii_Lower(lowerAsked);
    if (std::strcmp(name, lowerAsked) == 0) return 2;
    return std::strstr(name, lowerAsked) ? 1 : 0;
}

// The endpoint asked for, the default output when none is named.
HRESULT Endpoint_Find(const ComLibrary* com, IMMDeviceEnumerator* enumerator, const char* asked,
                      IMMDevice** found) {
    *found = nullptr;
    // Null and empty both mean the default output. With no output at all this call can itself
    // answer E_NOTFOUND, which is why Device_OpenStream also looks at whether a name was given
    // before it blames the name.
    if (!asked || !*asked) return enumerator->GetDefaultAudioEndpoint(eRender, eConsole, found);
    IMMDeviceCollection* endpoints = nullptr;
    HRESULT result = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &endpoints);
    if (FAILED(result)) return result;
    // The count starts at 0, so if GetCount fails the loop is skipped and the search ends as not
    // found.
    UINT count = 0;
    endpoints->GetCount(&count);
    int best = 0;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* endpoint = nullptr;
        if (FAILED(endpoints->Item(i, &endpoint))) continue;
        int match = Endpoint_Match(com, endpoint, asked);
        // Only a better score replaces the one held, so among equals the first listed wins. With
        // scores 1, 1, 2 the first endpoint is taken, the second released, and the third replaces
        // the first. One reference is held at a time, and it passes to the caller.
        if (match > best) {
            Com_Release(found);
            *found = endpoint;
            best = match;
        } else {
            endpoint->Release();
        }
    }
    endpoints->Release();
    return *found ? S_OK : E_NOTFOUND;
}

// ---- Formats ----

enum SampleKind { SampleInt16, SampleInt24, SampleInt32, SampleFloat32, SampleUnknown };

// What the converter needs to know of a format. FrameBytes covers one sample for each channel, so
// FrameBytes divided by Channels is the step from one sample to the next.
struct SampleFormat {
    SampleKind Kind;
    uint32_t Channels;
    uint32_t FrameBytes;
};

// Reduces a wave format to a kind this code can convert. The kind stays SampleUnknown unless tag,
// bit width and channel count all fit, and callers go by the kind to accept or refuse the format.
SampleFormat Format_Describe(const WAVEFORMATEX* format) {
    SampleFormat described = {SampleUnknown, format->nChannels, format->nBlockAlign};
    WORD tag = format->wFormatTag;
    bool isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    bool isPcm = tag == WAVE_FORMAT_PCM;
    // The 22 bytes are what the extensible structure adds to the 18 of the plain one. A smaller
    // cbSize means the subformat is not there to be read, and the kind then stays unknown.
    if (tag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
        const WAVEFORMATEXTENSIBLE* extensible = (const WAVEFORMATEXTENSIBLE*)format;
        isFloat = IsEqualGUID(extensible->SubFormat, SubtypeFloat);
        isPcm = IsEqualGUID(extensible->SubFormat, SubtypePcm);
    }
    // Returning before a kind is set keeps a zero channel count out of the divisions in
    // Frame_Convert and a count above ChannelsMost out of its buffer.
    if (described.Channels == 0 || described.Channels > ChannelsMost) return described;
    uint32_t container = format->wBitsPerSample;
    if (isFloat && container == 32) described.Kind = SampleFloat32;
    if (isPcm && container == 16) described.Kind = SampleInt16;
    if (isPcm && container == 24) described.Kind = SampleInt24;
    if (isPcm && container == 32) described.Kind = SampleInt32;
    return described;
}

// Brings a sample to a float in which full scale is 1.0. The samples are copied out with memcpy
// because a 24-bit layout, or a block at an odd address, gives no alignment to count on.
float Sample_Read(const unsigned char* at, SampleKind kind) {
    switch (kind) {
    case SampleInt16: {
        int16_t value;
        std::memcpy(&value, at, 2);
        return value / 32768.0f;
    }
    case SampleInt24: {
        // The three bytes go into the top of a 32-bit word so that the sample's sign bit becomes
        // the word's sign bit. Bytes 00 00 80 make 0x80000000, which divides to -1.0, with no
        // separate sign extension.
        int32_t value = (int32_t)((uint32_t)at[0] << 8 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 24);
        return (float)(value / 2147483648.0);
    }
    case SampleInt32: {
        int32_t value;
        std::memcpy(&value, at, 4);
        return (float)(value / 2147483648.0);
    }
    case SampleFloat32: {
        float value;
        std::memcpy(&value, at, 4);
        return value;
    }
    default:
        return 0.0f;
    }
}

// The counterpart of Sample_Read. Float goes out as it is, even beyond full scale; integer kinds
// are clamped first, because a scaled value outside the integer's range could not be converted.
void Sample_Write(unsigned char* at, SampleKind kind, float value) {
    if (kind == SampleFloat32) {
        std::memcpy(at, &value, 4);
        return;
    }
    double clamped = value < -1.0f ? -1.0 : value > 1.0f ? 1.0 : (double)value;
    if (kind == SampleInt16) {
        double scaled = clamped * 32767.0;
        // The cast cuts towards zero, so half a step is added away from zero to round to the
        // nearest. A value of 0.5 scales to 16383.5 and becomes 16384; -1.0 scales to -32767 and
        // stays there.
        int16_t sample = (int16_t)(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        std::memcpy(at, &sample, 2);
        return;
    }
    // The scaling is done in double because a float cannot hold 2147483647: it would round up to
    // 2147483648, one more than the integer takes. With double, 1.0 plus the half step still cuts
    // back to 2147483647.
    double scaled = clamped * 2147483647.0;
    int32_t sample = (int32_t)(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (kind == SampleInt32) {
        std::memcpy(at, &sample, 4);
        return;
    }
    // A 24-bit sample is the upper three bytes of the 32-bit one, lowest first. A value of 0.5
    // gives 0x40000000 and is stored as 00 00 40.
    at[0] = (unsigned char)(sample >> 8);
    at[1] = (unsigned char)(sample >> 16);
    at[2] = (unsigned char)(sample >> 24);
}

// One frame from our channels to the endpoint's: mono goes to both sides,
// a stereo pair to the first two speakers (the rest silent), and more to
// fewer keep the first ones (to mono, the average of the pair).
void Frame_Convert(const unsigned char* from, const SampleFormat& source, unsigned char* to,
                   const SampleFormat& target) {
    // The whole input frame is read before anything is written, since one output sample may need
    // two input channels.
    float in[ChannelsMost];
    uint32_t inBytes = source.FrameBytes / source.Channels;
    for (uint32_t c = 0; c < source.Channels; ++c) in[c] = Sample_Read(from + c * inBytes, source.Kind);
    uint32_t outBytes = target.FrameBytes / target.Channels;
    // Traced through: stereo 0.5 and 0.25 to mono gives 0.375; mono 0.5 to four channels gives
    // 0.5, 0.5, 0, 0; six channels to two keep channels 0 and 1 and drop the rest unmixed. The
    // mono target is tested first, as otherwise the last branch would keep only the left channel.
    for (uint32_t c = 0; c < target.Channels; ++c) {
        float value;
        if (target.Channels == 1 && source.Channels >= 2)
            value = 0.5f * (in[0] + in[1]);
        else if (source.Channels == 1)
            value = c < 2 ? in[0] : 0.0f;
        else
            value = c < source.Channels ? in[c] : 0.0f;
        Sample_Write(to + c * outBytes, target.Kind, value);
    }
}

// A format of kind at rate and channels, in the extensible shape every
// endpoint understands.
WAVEFORMATEXTENSIBLE Format_Make(SampleKind kind, uint32_t rate, uint32_t channels) {
    WAVEFORMATEXTENSIBLE format;
    // Everything not set below has to be zero, as the endpoint reads the structure whole.
    std::memset(&format, 0, sizeof format);
    uint32_t bits = kind == SampleInt16 ? 16 : kind == SampleInt24 ? 24 : 32;
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = (WORD)channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = (WORD)bits;
    // One frame in bytes, from which the byte rate follows. Two channels of 16 bits make 4, and at
    // 48000 Hz that is 192000 bytes a second. Format_Describe takes its FrameBytes from this
    // field.
    format.Format.nBlockAlign = (WORD)(channels * bits / 8);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof format - sizeof format.Format;
    format.Samples.wValidBitsPerSample = (WORD)bits;
    // Mono and stereo name their speakers; with more channels the mask is 0, which leaves the
    // channels without assigned positions.
    format.dwChannelMask = channels == 1 ? SPEAKER_FRONT_CENTER : channels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT : 0;
    format.SubFormat = kind == SampleFloat32 ? SubtypeFloat : SubtypePcm;
    return format;
}

// Rounds to the nearest frame, as cutting would lose one on durations that were themselves
// rounded. At 44100 Hz, 448 frames last 101587 units of 100 ns; that is 447.9987 frames on the way
// back, and becomes 448 again.
uint32_t Frames_FromDuration(REFERENCE_TIME duration, uint32_t rate) {
    return (uint32_t)((duration * (LONGLONG)rate + HundredsOfNanosPerSecond / 2) / HundredsOfNanosPerSecond);
}

// The rate must not be 0; Platform_WasapiOpen refuses such a format before any duration is worked
// out. The product is formed in 64 bits because 512 frames times ten million already exceeds 32.
REFERENCE_TIME Duration_FromFrames(uint32_t frames, uint32_t rate) {
    return (REFERENCE_TIME)(((LONGLONG)frames * HundredsOfNanosPerSecond + rate / 2) / rate);
}

// ---- The device ----

const int QueueMost = 64;

// One open stream, and what a PlatformWasapi handle points to. It is created zeroed, so
// Device_Destroy can tell what was acquired. The fields above Lock are set before the pump starts
// and are not changed while it runs, so they are read without the lock.
struct Device {
    const ComLibrary* Com;
    bool ComMine;  // the opening thread's COM is ours to end at the close
    IMMDevice* Endpoint;
    IAudioClient* Client;
    IAudioRenderClient* Render;
    IAudioClock* Clock;
    HANDLE AudioEvent;  // the endpoint asks for more
    HANDLE WakeEvent;   // a block came
    HANDLE StopEvent;
    HANDLE Pump;
    PlatformWaveCallback Done;
    uintptr_t Instance;
    SampleFormat Source;
    SampleFormat Target;
    uint32_t Rate;
    uint32_t RingFrames;
    uint32_t PeriodFrames;
    uint32_t StreamLatencyFrames;
    UINT64 ClockFrequency;
    bool Exclusive;
    char Name[96];

    CRITICAL_SECTION Lock;  // everything below, and every call on the stream
    // A circular list of the player's own blocks, oldest at QueueHead. Only pointers are kept, so
    // a block and its data must stay in place until the block is handed back.
    PlatformWaveHeader* Queue[QueueMost];
    int QueueHead;
    int QueueCount;
    uint32_t HeadOffset;  // bytes of the oldest block already in the ring
    // True once Client->Start has succeeded, until a reset. While it is false the clock is not
    // asked and gaps are not counted.
    bool Started;
    bool Dry;  // the ring ran out with nothing queued
    uint64_t FramesWritten;
    uint64_t SilenceFrames;  // what the endpoint was given in a gap (exclusive mode only)
    uint32_t Underruns;
    unsigned char* Staging;  // exclusive mode: one period, in the endpoint's format
    // Frames waiting at the front of Staging, from 0 to RingFrames. Their blocks may already have
    // been handed back, so a reset has to drop them here as well as empty the queue.
    uint32_t StagedFrames;
};

// Sets the flag before the callback, so the player sees the block as finished from inside it. Both
// callers hold Lock, on the pump thread or on the thread that resets. The same thread may enter
// Lock again, so the callback can write another block, but it must not wait for a different thread
// that needs Lock, nor close the device.
void Device_HandBack(Device* device, PlatformWaveHeader* block) {
    block->flags |= PlatformWaveHeaderDone;
    if (device->Done) device->Done((PlatformWasapi)device, PlatformWaveDoneMessage, device->Instance, (uintptr_t)block, 0);
}

// Frames the queued blocks still hold for the ring.
uint64_t Queue_FramesLeft(const Device* device) {
    uint64_t bytes = 0;
    for (int i = 0; i < device->QueueCount; ++i)
        bytes += device->Queue[(device->QueueHead + i) % QueueMost]->bufferLength;
    // HeadOffset counts within the oldest block and is 0 whenever the queue is empty, so this
    // cannot go below zero. Two blocks of 4096 bytes with 1024 already taken leave 7168, or 1792
    // frames of 4 bytes.
    bytes -= device->HeadOffset;
    return bytes / device->Source.FrameBytes;
}

// Copies frames from the queue into the ring at out, handing back each block
// it finishes.
void Queue_CopyInto(Device* device, unsigned char* out, uint32_t frames) {
    // A request may end inside a block or run over several. With blocks of 1024 frames and 480
    // asked each time, the first two calls take 480 each from the first block; the third takes its
    // last 64, hands it back and takes 416 from the second.
    while (frames > 0 && device->QueueCount > 0) {
        PlatformWaveHeader* block = device->Queue[device->QueueHead];
        uint32_t left = (block->bufferLength - device->HeadOffset) / device->Source.FrameBytes;
        uint32_t take = left < frames ? left : frames;
        const unsigned char* from = (const unsigned char*)block->data + device->HeadOffset;
        for (uint32_t f = 0; f < take; ++f) {
            Frame_Convert(from, device->Source, out, device->Target);
            from += device->Source.FrameBytes;
            out += device->Target.FrameBytes;
        }
        frames -= take;
        device->HeadOffset += take * device->Source.FrameBytes;
        if (block->bufferLength - device->HeadOffset < device->Source.FrameBytes) {
            // The block leaves the queue and the offset is cleared before the hand-back, because
            // the callback may write a new block and must find the queue in order.
            device->QueueHead = (device->QueueHead + 1) % QueueMost;
            device->QueueCount--;
            device->HeadOffset = 0;
            Device_HandBack(device, block);
        }
    }
}

// A gap (the ring ran dry, or a period made up with silence) is counted
// once, when sound follows it: the end of play is none.
void Device_Wrote(Device* device, uint32_t ours, uint32_t silence) {
    device->FramesWritten += ours;
    device->SilenceFrames += silence;
    // The gap is judged by what Dry said before this write, and only then does this write's own
    // silence set it again. A period of 300 frames of sound and 180 of silence marks a gap; the
    // next sound counts it as one underrun, and if none follows it is never counted.
    if (ours > 0 && device->Dry) device->Underruns++;
    if (ours > 0) device->Dry = false;
    if (silence > 0 && device->Started) device->Dry = true;
    // The stream starts only once frames are in the ring, so play begins with sound. If Start
    // fails, Started stays false and the next fill that writes something tries again.
    if (!device->Started && device->FramesWritten > 0 && SUCCEEDED(device->Client->Start())) device->Started = true;
}

// Under Lock, in shared mode: whatever room the ring has, straight from the
// queued blocks.
void Device_FillShared(Device* device) {
    UINT32 padding = 0;
    if (FAILED(device->Client->GetCurrentPadding(&padding))) return;
    // The padding is what the endpoint has still to play. With a ring of 1056 frames and 480
    // unplayed there is room for 576.
    uint32_t room = padding < device->RingFrames ? device->RingFrames - padding : 0;
    uint64_t queued = Queue_FramesLeft(device);
    // The ring has played out and there is nothing to put in. This only marks the gap;
    // Device_Wrote decides whether it becomes an underrun.
    if (device->Started && padding == 0 && queued == 0) device->Dry = true;
    uint32_t frames = queued < room ? (uint32_t)queued : room;
    if (frames == 0) return;
    BYTE* data = nullptr;
    // The buffer is obtained before the queue is touched, so when it is refused no block is used
    // up and the same frames are tried at the next wake.
    if (FAILED(device->Render->GetBuffer(frames, &data))) return;
    Queue_CopyInto(device, data, frames);
    device->Render->ReleaseBuffer(frames, 0);
    Device_Wrote(device, frames, 0);
}

// Under Lock, in exclusive mode: the endpoint takes whole periods only, and
// a period may be longer than all the blocks the player keeps queued, so
// the blocks are gathered (converted) into a period of our own first and
// handed back from there. A period still short when the endpoint asks is
// made up with silence, which the clock then leaves out.
void Device_FillExclusive(Device* device) {
    uint32_t frameBytes = device->Target.FrameBytes;
    uint64_t queued = Queue_FramesLeft(device);
    // Staging holds RingFrames frames, so no more than the free part is gathered. With a period of
    // 480, a first block of 256 fits whole; of a second one 224 frames go in, and its last 32 wait
    // in the queue.
    uint32_t free = device->RingFrames - device->StagedFrames;
    uint32_t gather = queued < free ? (uint32_t)queued : free;
    Queue_CopyInto(device, device->Staging + (size_t)device->StagedFrames * frameBytes, gather);
    device->StagedFrames += gather;
    UINT32 padding = 0;
    if (FAILED(device->Client->GetCurrentPadding(&padding))) return;
    uint32_t room = padding < device->RingFrames ? device->RingFrames - padding : 0;
    if (device->Started && padding == 0 && device->StagedFrames == 0) device->Dry = true;
    // Before the start the first period has to be full, so the stream does not open with made-up
    // silence. In the example above the first block alone starts nothing and the second completes
    // the period.
    if (room == 0 || (!device->Started && device->StagedFrames < room)) return;
    if (device->StagedFrames == 0) return;  // nothing to follow the gap yet: the endpoint plays silence
    BYTE* data = nullptr;
    if (FAILED(device->Render->GetBuffer(room, &data))) return;
    uint32_t ours = device->StagedFrames < room ? device->StagedFrames : room;
    std::memcpy(data, device->Staging, (size_t)ours * frameBytes);
    // Zero bytes are silence in each of the integer and float kinds an exclusive stream is opened
    // with, so the rest of the period needs no conversion.
    std::memset(data + (size_t)ours * frameBytes, 0, (size_t)(room - ours) * frameBytes);
    device->Render->ReleaseBuffer(room, 0);
    device->StagedFrames -= ours;
    // What was not sent moves to the front, where the next gathering appends to it. The two ranges
    // can overlap, so memcpy would not do.
    std::memmove(device->Staging, device->Staging + (size_t)ours * frameBytes, (size_t)device->StagedFrames * frameBytes);
    Device_Wrote(device, ours, room - ours);
}

// The pump thread's body, from the end of the open until the close. It fills the ring after each
// wake, whichever event or timeout caused it, since a fill works out for itself what there is to
// do.
DWORD WINAPI Device_PumpMain(void* argument) {
    Device* device = (Device*)argument;
    ComScope com(device->Com);
    PlatformRealTimeGrant realTime = Platform_ThreadEnterRealTime();
    // When several events are set, the wait reports the one with the lowest index. The stop event
    // comes first so that an endpoint that keeps signalling cannot hold off the close.
    HANDLE waits[3] = {device->StopEvent, device->AudioEvent, device->WakeEvent};
    for (;;) {
        DWORD woken = WaitForMultipleObjects(3, waits, FALSE, PumpWaitMilliseconds);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
        EnterCriticalSection(&device->Lock);
        if (device->Exclusive)
            Device_FillExclusive(device);
        else
            Device_FillShared(device);
        LeaveCriticalSection(&device->Lock);
    }
    Platform_ThreadLeaveRealTime(realTime);
    return 0;
}

// Releases whatever the device holds, also after an open that failed partway. No pump may be
// running. The interfaces go before COM is ended on the thread, and the services obtained from the
// client go before the client.
void Device_Destroy(Device* device) {
    Com_Release(&device->Clock);
    Com_Release(&device->Render);
    Com_Release(&device->Client);
    Com_Release(&device->Endpoint);
    if (device->AudioEvent) CloseHandle(device->AudioEvent);
    if (device->WakeEvent) CloseHandle(device->WakeEvent);
    if (device->StopEvent) CloseHandle(device->StopEvent);
    DeleteCriticalSection(&device->Lock);
    if (device->ComMine) device->Com->Uninitialize();
    delete[] device->Staging;
    delete device;
}

// ---- Opening ----

// The format the stream is opened at in shared mode: the endpoint's own mix
// when it runs at our rate, else ours if it takes it as it is, else ours
// through the system's own rate conversion (flags gets that asked).
uint32_t Shared_ChooseFormat(Device* device, const PlatformWaveFormat* ours, WAVEFORMATEXTENSIBLE* chosen,
                             DWORD* flags) {
    WAVEFORMATEX* mix = nullptr;
    HRESULT result = device->Client->GetMixFormat(&mix);
    if (FAILED(result)) return Open_Fail((uint32_t)result, "");
    uint32_t mixRate = mix->nSamplesPerSec;
    SampleFormat mixSamples = Format_Describe(mix);
    // With equal rates only the sample kind and channel count can differ, and Frame_Convert
    // handles both. A mix it cannot write falls through to the formats below.
    if (mixRate == ours->samplesPerSec && mixSamples.Kind != SampleUnknown) {
        size_t bytes = sizeof(WAVEFORMATEX) + mix->cbSize;
        std::memset(chosen, 0, sizeof *chosen);
        // The mix may be a plain or an extensible structure, or a longer one. The copy is cut to
        // what chosen can hold, and a shorter one leaves zeros behind it.
        std::memcpy(chosen, mix, bytes < sizeof *chosen ? bytes : sizeof *chosen);
        device->Com->TaskMemFree(mix);
        return 0;
    }
    uint32_t mixChannels = mix->nChannels;
    // The mix belongs to this function and is freed here, so the rate and channel count were
    // copied out first.
    device->Com->TaskMemFree(mix);
    // Written ahead of time, before anything has failed. If the open with rate conversion is
    // refused later, Device_OpenStream picks this text up; otherwise it goes unused, as the
    // failure code does not point to it.
    std::snprintf(t_failedDetail, sizeof t_failedDetail, "runs at %u Hz, not %u Hz", (unsigned)mixRate,
                  (unsigned)ours->samplesPerSec);
    *chosen = Format_Make(device->Source.Kind, ours->samplesPerSec, device->Source.Channels);
    WAVEFORMATEX* closest = nullptr;
    result = device->Client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &chosen->Format, &closest);
    if (closest) device->Com->TaskMemFree(closest);
    // Only S_OK means the format is taken as it is. S_FALSE is a success code too, but says that
    // only something close to it would be, so SUCCEEDED would be the wrong test.
    if (result == S_OK) return 0;
    // Asked of the system from Windows 7 on; the open says whether it was granted.
    *chosen = Format_Make(SampleFloat32, ours->samplesPerSec, mixChannels);
    *flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    return 0;
}

// In exclusive mode the endpoint takes only what it offers itself: our own
// samples, else float, else 16, 24 or 32-bit integers, at our rate.
uint32_t Exclusive_ChooseFormat(Device* device, const PlatformWaveFormat* ours, WAVEFORMATEXTENSIBLE* chosen) {
    // The first one supported wins, so our own kind comes first and needs no sample conversion.
    // Each kind is tried with our channels and then with two, which lets a mono source open on an
    // endpoint that takes only stereo. Asking twice for the same kind or count does no harm.
    const SampleKind kinds[] = {device->Source.Kind, SampleFloat32, SampleInt16, SampleInt24, SampleInt32};
    for (SampleKind kind : kinds) {
        const uint32_t channelCounts[] = {device->Source.Channels, 2u};
        for (uint32_t channels : channelCounts) {
            *chosen = Format_Make(kind, ours->samplesPerSec, channels);
            if (device->Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &chosen->Format, nullptr) == S_OK)
                return 0;
        }
    }
    // The detail begins with a space because the message sets it straight after the words
    // "exclusive use".
    char detail[96];
    std::snprintf(detail, sizeof detail, " at %u Hz in any format we can convert to", (unsigned)ours->samplesPerSec);
    return Open_Fail(PlatformWasapiExclusiveRefused, detail);
}

// Gives the device a fresh, uninitialised client and drops the one it had. Used for the first
// open, and again when an exclusive open must be repeated, as a client whose Initialize was
// refused for alignment is not to be used for a second try.
HRESULT Client_Activate(Device* device) {
    Com_Release(&device->Client);
    return device->Endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, (void**)&device->Client);
}

// The stream at the period asked, or the nearest the endpoint allows.
HRESULT Client_Initialize(Device* device, const PlatformWasapiRequest* request, const WAVEFORMATEXTENSIBLE* format,
                          DWORD flags) {
    REFERENCE_TIME defaultPeriod = 0, shortestPeriod = 0;
    device->Client->GetDevicePeriod(&defaultPeriod, &shortestPeriod);
    // A request of 0 frames means 512. At 48000 Hz that is 106667 units of 100 ns, or about 10.7
    // ms.
    REFERENCE_TIME asked = Duration_FromFrames(request->periodFrames ? request->periodFrames : 512, device->Rate);
    if (!device->Exclusive) {
        // The ring holds one of our blocks; the system widens it to what its
        // own engine needs.
        device->PeriodFrames = Frames_FromDuration(defaultPeriod, device->Rate);
        // The period argument has to be 0 in shared mode, where the system's engine sets the pace.
        // PeriodFrames therefore reports the endpoint's default period and not the size asked for.
        return device->Client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, asked, 0, &format->Format, nullptr);
    }
    REFERENCE_TIME period = asked > shortestPeriod ? asked : shortestPeriod;
    // An event-driven exclusive stream needs its buffer duration and its period to be equal, so
    // the same value is passed for both. It is never shorter than the shortest period the endpoint
    // reports.
    HRESULT result = device->Client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, period, period,
                                                &format->Format, nullptr);
    if (result == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
        // The endpoint told the ring it can take: opened again at that.
        UINT32 frames = 0;
        device->Client->GetBufferSize(&frames);
        // The aligned size comes back in frames and has to be turned into a duration again. If the
        // endpoint answers 448 frames at 44100 Hz, the second try asks for 101587 units; rounding
        // to the nearest unit keeps it at that size.
        period = Duration_FromFrames(frames, device->Rate);
        result = Client_Activate(device);
        if (SUCCEEDED(result))
            result = device->Client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, period, period, &format->Format,
                                                nullptr);
    }
    device->PeriodFrames = Frames_FromDuration(period, device->Rate);
    return result;
}

// Takes the device from an endpoint name to an initialised stream that has not started. Returns 0
// or a recorded failure. On failure it leaves what it acquired in the device, and
// Platform_WasapiOpen destroys that.
uint32_t Device_OpenStream(Device* device, const PlatformWasapiRequest* request, const PlatformWaveFormat* ours) {
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT result = device->Com->CreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                                 __uuidof(IMMDeviceEnumerator), (void**)&enumerator);
    if (FAILED(result)) return Open_Fail((uint32_t)result, "");
    result = Endpoint_Find(device->Com, enumerator, request->endpoint, &device->Endpoint);
    enumerator->Release();
    if (result == E_NOTFOUND && request->endpoint && *request->endpoint)
        return Open_Fail(PlatformWasapiNoEndpoint, request->endpoint);
    if (FAILED(result)) return Open_Fail((uint32_t)result, "");
    Endpoint_Name(device->Com, device->Endpoint, device->Name, sizeof device->Name);
    result = Client_Activate(device);
    if (FAILED(result)) return Open_Fail((uint32_t)result, "");

    WAVEFORMATEXTENSIBLE format;
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    uint32_t chosen = device->Exclusive ? Exclusive_ChooseFormat(device, ours, &format)
                                        : Shared_ChooseFormat(device, ours, &format, &flags);
    if (chosen != 0) return chosen;
    // Target is taken from the format really chosen, and from here on decides how each frame is
    // converted and how large it is in the ring.
    device->Target = Format_Describe(&format.Format);
    result = Client_Initialize(device, request, &format, flags);
    if (FAILED(result) && (flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM)) {
        // The text is copied out first because Open_Fail prints into t_failedDetail, and source
        // and destination would otherwise be the same buffer.
        char detail[sizeof t_failedDetail];
        std::snprintf(detail, sizeof detail, "%s", t_failedDetail);
        return Open_Fail(PlatformWasapiRateRefused, detail);
    }
    if (FAILED(result)) {
        if (device->Exclusive) {
            char detail[64];
            std::snprintf(detail, sizeof detail, " (its open answered 0x%08X)", (unsigned)result);
            return Open_Fail(PlatformWasapiExclusiveRefused, detail);
        }
        return Open_Fail((uint32_t)result, "");
    }
    UINT32 ring = 0;
    REFERENCE_TIME latency = 0;
    // The order matters: these calls need an initialised client, and the event has to be set
    // before the stream is started. The chain stops at the first failure, so result holds that
    // call's code.
    if (FAILED(result = device->Client->GetBufferSize(&ring)) ||
        FAILED(result = device->Client->SetEventHandle(device->AudioEvent)) ||
        FAILED(result = device->Client->GetService(__uuidof(IAudioRenderClient), (void**)&device->Render)) ||
        FAILED(result = device->Client->GetService(__uuidof(IAudioClock), (void**)&device->Clock)) ||
        FAILED(result = device->Clock->GetFrequency(&device->ClockFrequency)))
        return Open_Fail((uint32_t)result, "");
    // The latency is only reported in the status, so a failure here leaves it at 0 and does not
    // fail the open.
    device->Client->GetStreamLatency(&latency);
    device->RingFrames = ring;
    device->StreamLatencyFrames = Frames_FromDuration(latency, device->Rate);
    if (device->Exclusive) {
        device->PeriodFrames = ring;  // the endpoint's buffer is the period, double-buffered on its side
        // One full period in the endpoint's format, the most Device_FillExclusive ever gathers.
        // Device_Destroy frees it.
        device->Staging = new (std::nothrow) unsigned char[(size_t)ring * device->Target.FrameBytes];
        if (!device->Staging) return Open_Fail((uint32_t)E_OUTOFMEMORY, "");
    }
    // Platform_WasapiStatus divides by the frequency, so a stream with none is refused here.
    if (device->ClockFrequency == 0) return Open_Fail((uint32_t)E_UNEXPECTED, "");
    return 0;
}

}  // namespace

uint32_t Platform_WasapiOpen(PlatformWasapi* handle, const PlatformWasapiRequest* request,
                             const PlatformWaveFormat* format, PlatformWaveCallback done, uintptr_t instance) {
    // Clears the last failure, so an old detail cannot turn up in the message for a new code.
    t_failedCode = 0;
    if (!handle || !request || !format) return (uint32_t)E_INVALIDARG;
    *handle = nullptr;
    const ComLibrary* com = Com_Library();
    if (!com) return Open_Fail(PlatformWasapiMissing, "");
    Device* device = new (std::nothrow) Device();
    if (!device) return (uint32_t)E_OUTOFMEMORY;
    // The lock is made first because Device_Destroy deletes it, and each failure from here on goes
    // through there.
    InitializeCriticalSection(&device->Lock);
    device->Com = com;
    device->ComMine = SUCCEEDED(com->InitializeEx(nullptr, COINIT_MULTITHREADED));
    device->Done = done;
    device->Instance = instance;
    device->Rate = format->samplesPerSec;
    device->Exclusive = request->exclusive;
    device->Source = Format_Describe((const WAVEFORMATEX*)format);
    // The player's samples may only be 16-bit integers or 32-bit floats; the other integer kinds
    // exist for the endpoint's side. An unknown kind, such as one from more than eight channels,
    // is refused here too.
    bool ourKind = device->Source.Kind == SampleInt16 || device->Source.Kind == SampleFloat32;
    if (!ourKind || device->Rate == 0) {
        Device_Destroy(device);
        return Open_Fail(PlatformWasapiFormatRefused, "");
    }
    // The audio and wake events reset themselves when a wait takes them. Signals that arrive
    // during a fill merge into one, which loses nothing because the next fill looks at the whole
    // queue. The stop event is manual and stays set.
    device->AudioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    device->WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    device->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    uint32_t result = device->AudioEvent && device->WakeEvent && device->StopEvent
                          ? Device_OpenStream(device, request, format)
                          : Open_Fail((uint32_t)HRESULT_FROM_WIN32(GetLastError()), "");
    if (result == 0) {
        // The pump comes last, when all it reads is in place. If it cannot be created, no other
        // thread knows the device, so it can be destroyed at once.
        device->Pump = CreateThread(nullptr, 0, Device_PumpMain, device, 0, nullptr);
        if (!device->Pump) result = Open_Fail((uint32_t)HRESULT_FROM_WIN32(GetLastError()), "");
    }
    if (result != 0) {
        Device_Destroy(device);
        return result;
    }
    *handle = (PlatformWasapi)device;
    return 0;
}

// Queues a block and returns without waiting for it to play. On success the block belongs to the
// queue until it is flagged done and handed back; on an error it was not queued and no callback
// will come for it.
uint32_t Platform_WasapiWrite(PlatformWasapi handle, PlatformWaveHeader* block) {
    Device* device = (Device*)handle;
    if (!device || !block) return (uint32_t)E_INVALIDARG;
    EnterCriticalSection(&device->Lock);
    bool room = device->QueueCount < QueueMost;
    if (room) {
        // Cleared under the lock, before the pump can reach the block. Done later, it could wipe
        // out the flag of a block already finished.
        block->flags &= ~PlatformWaveHeaderDone;
        // The slot after the newest block, wrapping at the end. With the head at 62 and 3 blocks
        // queued it is 65 modulo 64, which is slot 1.
        device->Queue[(device->QueueHead + device->QueueCount) % QueueMost] = block;
        device->QueueCount++;
    }
    LeaveCriticalSection(&device->Lock);
    if (!room) return (uint32_t)E_OUTOFMEMORY;
    // Signalled after the lock is released, so the pump does not wake only to wait for it.
    SetEvent(device->WakeEvent);
    return 0;
}

// Stops the sound, drops what has not been played and hands back the queued blocks before it
// returns. The device stays open, and the next block written starts it again. Its own state is
// cleared and the blocks come back even when the endpoint's Reset fails; that code is then
// returned.
uint32_t Platform_WasapiReset(PlatformWasapi handle) {
    Device* device = (Device*)handle;
    if (!device) return (uint32_t)E_INVALIDARG;
    EnterCriticalSection(&device->Lock);
    // The endpoint refuses a Reset while the stream runs, so the stop has to come first. Stopping
    // a stream that never started is harmless.
    device->Client->Stop();
    HRESULT result = device->Client->Reset();
    device->Started = false;
    device->Dry = false;
    // Resetting the client takes its clock back to 0. The two counts that Platform_WasapiStatus
    // sets against the clock must start over with it, while Underruns keeps its total.
    device->FramesWritten = 0;
    device->SilenceFrames = 0;
    device->StagedFrames = 0;
    device->HeadOffset = 0;
    while (device->QueueCount > 0) {
        PlatformWaveHeader* block = device->Queue[device->QueueHead];
        device->QueueHead = (device->QueueHead + 1) % QueueMost;
        // The block is out of the queue before its callback runs. A callback that writes again
        // from here has the new block handed back by this same loop.
        device->QueueCount--;
        Device_HandBack(device, block);
    }
    LeaveCriticalSection(&device->Lock);
    return SUCCEEDED(result) ? 0 : (uint32_t)result;
}

// Ends the pump, then releases the device; the handle is invalid afterwards. It must not be called
// from the callback, where the pump would wait for itself. COM is counted by thread, so the thread
// that opened should also close. Blocks still queued are not handed back here; a reset beforehand
// returns them.
uint32_t Platform_WasapiClose(PlatformWasapi handle) {
    Device* device = (Device*)handle;
    if (!device) return (uint32_t)E_INVALIDARG;
    SetEvent(device->StopEvent);
    WaitForSingleObject(device->Pump, INFINITE);
    CloseHandle(device->Pump);
    // The pump has ended by now, so the stream can be touched without the lock.
    device->Client->Stop();
    Device_Destroy(device);
    return 0;
}

// The endpoint's objects are free-threaded: the clock answers on a thread
// that has not joined COM as well.
bool Platform_WasapiStatus(PlatformWasapi handle, PlatformWasapiStatus* status) {
    Device* device = (Device*)handle;
    if (!device || !status) return false;
    std::memset(status, 0, sizeof *status);
    UINT64 position = 0, counter = 0;
    EnterCriticalSection(&device->Lock);
    // Before the start, and when the clock gives no answer, the frames played are reported as 0.
    bool known = device->Started && SUCCEEDED(device->Clock->GetPosition(&position, &counter));
    uint64_t frames = 0;
    if (known) {
        UINT64 frequency = device->ClockFrequency;
        // Whole seconds and the remainder are scaled apart, because position times rate could
        // overflow 64 bits on a long stream. With position 960000, frequency 384000 and rate
        // 48000, that is 2 times 48000 plus 192000 times 48000 / 384000, or 96000 + 24000 = 120000
        // frames.
        frames = position / frequency * device->Rate + position % frequency * device->Rate / frequency;
        // The clock also runs through silence put in to fill a period, which is no part of the
        // player's sound. The result stops at 0 and, below, at what was really written, so it
        // never runs ahead of the blocks.
        frames = frames > device->SilenceFrames ? frames - device->SilenceFrames : 0;
        if (frames > device->FramesWritten) frames = device->FramesWritten;
    }
    status->framesPlayed = frames;
    status->underruns = device->Underruns;
    LeaveCriticalSection(&device->Lock);
    // Exclusive mode gathers a period of its own before the endpoint's.
    uint32_t rings = device->Exclusive ? 2 : 1;
    // The most a frame may wait: a full ring, in exclusive mode a full staging period before it,
    // and the stream's own latency. An exclusive ring of 480 frames counts as 960 plus that
    // latency.
    status->latencyFrames = rings * device->RingFrames + device->StreamLatencyFrames;
    status->periodFrames = device->PeriodFrames;
    status->bufferFrames = device->RingFrames;
    status->exclusive = device->Exclusive;
    // Tells of differences in sample kind or channel count only. A rate conversion made by the
    // system does not show here.
    status->converted = device->Target.Kind != device->Source.Kind || device->Target.Channels != device->Source.Channels;
    std::snprintf(status->name, sizeof status->name, "%s%s", device->Name, device->Exclusive ? " (exclusive)" : "");
    return true;
}

// Always leaves a terminated text when there is a buffer, cut to its size. Known codes get a
// sentence of their own, and any other gets the system's message.
void Platform_WasapiErrorText(uint32_t code, char* text, uint32_t size) {
    if (!text || size == 0) return;
    // The detail is used only when the code is the last one recorded on this thread; for an older
    // code or another thread's it stays empty, and the sentences below still read whole without
    // it.
    const char* detail = code == t_failedCode ? t_failedDetail : "";
    switch (code) {
    case PlatformWasapiMissing:
        std::snprintf(text, size, "WASAPI is not available on this system.");
        return;
    case PlatformWasapiNoEndpoint:
        std::snprintf(text, size, "No active WASAPI output endpoint has the id or a name with \"%s\".", detail);
        return;
    case PlatformWasapiRateRefused:
        std::snprintf(text, size, "The WASAPI endpoint's shared mix %s, and the system does not convert to it.",
                      *detail ? detail : "runs at another rate");
        return;
    case PlatformWasapiExclusiveRefused:
        std::snprintf(text, size, "The WASAPI endpoint refuses exclusive use%s.", detail);
        return;
    case PlatformWasapiFormatRefused:
        std::snprintf(text, size, "WASAPI output takes 16-bit or 32-bit float samples only.");
        return;
    case (uint32_t)AUDCLNT_E_DEVICE_IN_USE:
        std::snprintf(text, size, "The WASAPI endpoint is in exclusive use by another program.");
        return;
    case (uint32_t)AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED:
        std::snprintf(text, size, "The WASAPI endpoint does not allow exclusive use (see its advanced properties).");
        return;
    case (uint32_t)AUDCLNT_E_DEVICE_INVALIDATED:
        std::snprintf(text, size, "The WASAPI endpoint has gone (unplugged or disabled).");
        return;
    case (uint32_t)AUDCLNT_E_UNSUPPORTED_FORMAT:
        std::snprintf(text, size, "The WASAPI endpoint does not take this sample format.");
        return;
    default:
        break;
    }
    // Starts empty, so a code the system has no text for is shown by its number alone. System
    // messages end in a line break, which is turned into blanks below to keep the result on one
    // line.
    char system[128] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, system,
                   sizeof system, nullptr);
    for (char* c = system; *c; ++c)
        if (*c == '\r' || *c == '\n') *c = ' ';
    std::snprintf(text, size, "WASAPI failed (0x%08X)%s%s", (unsigned)code, *system ? ": " : "", system);
}

// Calls visit once for each active output whose entry can be read, on the calling thread. Lists
// nothing when COM or the enumerator cannot be had.
void Platform_ListWasapiOutputs(PlatformDeviceVisit visit, void* context) {
    const ComLibrary* com = Com_Library();
    if (!com) return;
    ComScope scope(com);
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(com->CreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   (void**)&enumerator)))
        return;
    IMMDeviceCollection* endpoints = nullptr;
    // Stays 0 when the enumeration fails, so the loop is skipped and the null collection is not
    // used; Com_Release accepts it at the end.
    UINT count = 0;
    if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &endpoints))) endpoints->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* endpoint = nullptr;
        if (FAILED(endpoints->Item(i, &endpoint))) continue;
        char name[256], id[256], choice[300], description[400], mixText[64] = "";
        Endpoint_Name(com, endpoint, name, sizeof name);
        Endpoint_Id(com, endpoint, id, sizeof id);
        IAudioClient* client = nullptr;
        WAVEFORMATEX* mix = nullptr;
        // The client is made only to ask for the mix format and is never initialised. An endpoint
        // that refuses either call is still listed, without the mix part.
        if (SUCCEEDED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, (void**)&client)) &&
            SUCCEEDED(client->GetMixFormat(&mix))) {
            SampleFormat samples = Format_Describe(mix);
            const char* kind = samples.Kind == SampleFloat32 ? "float" : samples.Kind == SampleInt16 ? "16-bit"
                               : samples.Kind == SampleInt24 ? "24-bit" : samples.Kind == SampleInt32 ? "32-bit" : "other";
            std::snprintf(mixText, sizeof mixText, ", mix %u Hz %s %u channels", (unsigned)mix->nSamplesPerSec, kind,
                          (unsigned)mix->nChannels);
            com->TaskMemFree(mix);
        }
        Com_Release(&client);
        // The choice carries the name and the description the id; Endpoint_Match accepts either
        // one as the endpoint asked for, without the prefix.
        std::snprintf(choice, sizeof choice, "wasapi:%s", name);
        std::snprintf(description, sizeof description, "WASAPI endpoint%s (id %s)", mixText, id);
        // The strings live in this turn of the loop, so the visitor has to copy what it wants to
        // keep.
        visit(choice, description, context);
        endpoint->Release();
    }
    Com_Release(&endpoints);
    enumerator->Release();
}
