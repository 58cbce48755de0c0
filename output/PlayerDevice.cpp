// Device names, and the devices the player is built with: wave-out (ALSA
// natively, any PCM by name) and, for the kinds another build adds, a
// stand-in whose open says that it is not there.
#include "output/PlayerDevice.h"

#if defined(_WIN32)
#include "platform/PlatformWasapi.h"
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by device kind in both directions: PlayerDevice_Parse turns a matching index into the
// kind, and PlayerDevice_Describe looks the name up by kind. The order must therefore follow the
// kinds' numeric values.
const char* const KindNames[PlayerDeviceKinds] = {"waveout", "alsa", "jack", "wasapi"};

#if defined(_WIN32)
// With this false, the "alsa" kind resolves to MissingOps on Windows unless a table is registered
// for it.
const bool AlsaBuiltIn = false;
#else
const bool AlsaBuiltIn = true;
#endif

// One slot per kind, null at start because of static storage. Null means that PlayerDevice_Ops
// falls back to the built-in choice.
std::atomic<const PlayerDeviceOps*> g_registered[PlayerDeviceKinds];

// ---- Wave-out ----

const uint32_t WaveFlags = PlatformWaveCallbackFunction | PlatformWaveMapped;

// Serves two kinds through one request: a wave-out choice is opened by number with no PCM name, an
// ALSA choice by name with the device number held at 0. *device is written whatever the result, so
// the caller must go by the returned code, where 0 is success.
uint32_t WaveOut_Open(void** device, const PlayerDeviceChoice* choice, const PlatformWaveFormat* format,
                      uint32_t periodFrames, uint32_t buffers, PlatformWaveCallback done, uintptr_t instance) {
    PlatformWaveRequest request;
    request.deviceId = choice->Kind == PlayerDeviceWaveOut ? choice->Number : 0;
    request.pcmName = choice->Kind == PlayerDeviceAlsa ? choice->Name : nullptr;
    request.periodFrames = periodFrames;
    request.buffers = buffers;
    PlatformWaveOut handle = nullptr;
    uint32_t result = Platform_WaveOutOpenRequest(&handle, &request, format, done, instance, WaveFlags);
    *device = handle;
    return result;
}

uint32_t WaveOut_Prepare(void* device, PlatformWaveHeader* block) {
    return Platform_WaveOutPrepareHeader(device, block, sizeof *block);
}

uint32_t WaveOut_Write(void* device, PlatformWaveHeader* block) {
    return Platform_WaveOutWrite(device, block, sizeof *block);
}

uint32_t WaveOut_Unprepare(void* device, PlatformWaveHeader* block) {
    return Platform_WaveOutUnprepareHeader(device, block, sizeof *block);
}

uint32_t WaveOut_Reset(void* device) { return Platform_WaveOutReset(device); }

uint32_t WaveOut_Close(void* device) { return Platform_WaveOutClose(device); }

// Wave-out's clock is where playback has got to: nothing lies beyond it.
bool WaveOut_Status(void* device, PlayerDeviceStatus* status) {
    PlatformWaveStatus wave;
    // On failure the caller's status is left untouched.
    if (!Platform_WaveOutStatus(device, &wave)) return false;
    status->FramesConsumed = wave.framesPlayed;
    status->LatencyFrames = 0;
    status->Underruns = wave.underruns;
    status->PeriodFrames = wave.periodFrames;
    status->BufferFrames = wave.bufferFrames;
    status->ThroughPlug = wave.throughPlug;
    std::snprintf(status->Name, sizeof status->Name, "%s", wave.name);
    return true;
}

void WaveOut_ErrorText(uint32_t code, char* text, uint32_t size) { Platform_WaveOutGetErrorText(code, text, size); }

// Filled by position. Prepare, write and unprepare share one signature, as do reset and close, so
// a swapped pair would still compile.
const PlayerDeviceOps WaveOutOps = {WaveOut_Open,  WaveOut_Prepare, WaveOut_Write,  WaveOut_Unprepare,
                                    WaveOut_Reset, WaveOut_Close,   WaveOut_Status, WaveOut_ErrorText};

#if defined(_WIN32)

// ---- WASAPI ----

const char WasapiExclusiveWord[] = "exclusive";

// "exclusive" alone is the default endpoint to ourselves; "exclusive:NAME"
// that endpoint. Any other name is an endpoint, shared.
PlatformWasapiRequest Wasapi_Request(const PlayerDeviceChoice* choice, uint32_t periodFrames, uint32_t buffers) {
    // The endpoint points into choice->Name rather than at a copy, so the choice must outlive the
    // request.
    PlatformWasapiRequest request = {choice->Name, false, periodFrames, buffers};
    size_t word = sizeof WasapiExclusiveWord - 1;
    // The character after the word decides: "exclusive" and "exclusive:Speakers" match, while
    // "exclusiveA" stays the name of a shared endpoint.
    if (std::strncmp(choice->Name, WasapiExclusiveWord, word) == 0 &&
        (choice->Name[word] == '\0' || choice->Name[word] == ':')) {
        request.exclusive = true;
        // For "exclusive:Speakers", word is 9, so the endpoint starts at index 10, "Speakers".
        // With nothing after the colon the result is the same empty endpoint as for the bare word.
        request.endpoint = choice->Name[word] == ':' ? choice->Name + word + 1 : "";
    }
    return request;
}

uint32_t Wasapi_Open(void** device, const PlayerDeviceChoice* choice, const PlatformWaveFormat* format,
                     uint32_t periodFrames, uint32_t buffers, PlatformWaveCallback done, uintptr_t instance) {
    PlatformWasapiRequest request = Wasapi_Request(choice, periodFrames, buffers);
    PlatformWasapi handle = nullptr;
    uint32_t result = Platform_WasapiOpen(&handle, &request, format, done, instance);
    *device = handle;
    return result;
}

// The stream copies from the block where it lies: preparing is only the mark.
uint32_t Wasapi_Prepare(void*, PlatformWaveHeader* block) {
    block->flags |= PlatformWaveHeaderPrepared;
    return 0;
}

uint32_t Wasapi_Write(void* device, PlatformWaveHeader* block) { return Platform_WasapiWrite(device, block); }

uint32_t Wasapi_Unprepare(void*, PlatformWaveHeader* block) {
    // Clears the prepared bit alone; the other flags in the header keep their values.
    block->flags &= ~PlatformWaveHeaderPrepared;
    return 0;
}

uint32_t Wasapi_Reset(void* device) { return Platform_WasapiReset(device); }

uint32_t Wasapi_Close(void* device) { return Platform_WasapiClose(device); }

bool Wasapi_Status(void* device, PlayerDeviceStatus* status) {
    PlatformWasapiStatus wasapi;
    if (!Platform_WasapiStatus(device, &wasapi)) return false;
    status->FramesConsumed = wasapi.framesPlayed;
    status->LatencyFrames = wasapi.latencyFrames;
    status->Underruns = wasapi.underruns;
    status->PeriodFrames = wasapi.periodFrames;
    status->BufferFrames = wasapi.bufferFrames;
    status->ThroughPlug = false;
    std::snprintf(status->Name, sizeof status->Name, "%s", wasapi.name);
    return true;
}

void Wasapi_ErrorText(uint32_t code, char* text, uint32_t size) { Platform_WasapiErrorText(code, text, size); }

const PlayerDeviceOps WasapiOps = {Wasapi_Open,  Wasapi_Prepare, Wasapi_Write,  Wasapi_Unprepare,
                                   Wasapi_Reset, Wasapi_Close,   Wasapi_Status, Wasapi_ErrorText};

#endif

// ---- A kind this build has not got ----

uint32_t Missing_Open(void** device, const PlayerDeviceChoice*, const PlatformWaveFormat*, uint32_t, uint32_t,
                      PlatformWaveCallback, uintptr_t) {
    *device = nullptr;
    return PlayerDeviceUnavailable;
}

// Stands in for prepare, write and unprepare alike, as Missing_Device does for reset and close.
// Every slot of the table is filled, so callers need no null checks.
uint32_t Missing_Block(void*, PlatformWaveHeader*) { return PlayerDeviceUnavailable; }
uint32_t Missing_Device(void*) { return PlayerDeviceUnavailable; }
bool Missing_Status(void*, PlayerDeviceStatus*) { return false; }

// The code is ignored: whatever the error, the text is the same, cut to fit the buffer.
void Missing_ErrorText(uint32_t, char* text, uint32_t size) {
    if (!text || size == 0) return;
    std::snprintf(text, size, "This sound device kind is not part of this build of the library.");
}

const PlayerDeviceOps MissingOps = {Missing_Open,   Missing_Block,  Missing_Block,  Missing_Block,
                                    Missing_Device, Missing_Device, Missing_Status, Missing_ErrorText};

// Accepts decimal digits only, from 0 to 65535, and leaves *number alone when it refuses.
bool Number_Parse(const char* text, uint32_t* number) {
    if (!*text) return false;
    // Checked before the conversion because strtoul itself would accept leading spaces, a sign, or
    // digits followed by other text.
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    unsigned long value = std::strtoul(text, nullptr, 10);
    // Also catches overflow: strtoul returns ULONG_MAX for a number too large for it, which lies
    // above this limit.
    if (value > 0xFFFFu) return false;
    *number = (uint32_t)value;
    return true;
}

}  // namespace

// Reads "kind" or "kind:rest". The result is built in a local and copied out only on success, so a
// refused text leaves *choice as it was. Null or empty text is valid and means wave-out device 0.
bool PlayerDevice_Parse(const char* text, PlayerDeviceChoice* choice) {
    PlayerDeviceChoice parsed;
    std::memset(&parsed, 0, sizeof parsed);
    parsed.Kind = PlayerDeviceWaveOut;
    if (!text || !*text) {
        *choice = parsed;
        return true;
    }
    // Only the first colon separates, so the rest may hold more of them: "alsa:hw:1,0" gives the
    // kind "alsa" and the name "hw:1,0".
    const char* colon = std::strchr(text, ':');
    size_t kindLength = colon ? (size_t)(colon - text) : std::strlen(text);
    int kind = -1;
    // Comparing lengths first makes the match exact: "wave" and "waveout2" are both refused. Case
    // counts too.
    for (int k = 0; k < PlayerDeviceKinds; ++k)
        if (std::strlen(KindNames[k]) == kindLength && std::strncmp(text, KindNames[k], kindLength) == 0) kind = k;
    if (kind < 0) return false;
    parsed.Kind = (PlayerDeviceKind)kind;
    if (colon) {
        const char* rest = colon + 1;
        // Jack takes no argument, so even "jack:" with nothing after it is refused.
        if (parsed.Kind == PlayerDeviceJack) return false;
        if (parsed.Kind == PlayerDeviceWaveOut) {
            if (!Number_Parse(rest, &parsed.Number)) return false;
        } else {
            // A colon promises a name, so an empty one is refused. A name that would not fit with
            // its terminator is refused too, rather than cut short into the name of some other
            // device.
            if (!*rest || std::strlen(rest) >= sizeof parsed.Name) return false;
            std::snprintf(parsed.Name, sizeof parsed.Name, "%s", rest);
        }
    }
    *choice = parsed;
    return true;
}

// Writes the form PlayerDevice_Parse reads. Number 0 is left out, so "waveout:0" comes back as
// "waveout", which parses to the same choice. The kind indexes KindNames directly and must be in
// range.
void PlayerDevice_Describe(const PlayerDeviceChoice* choice, char* text, size_t size) {
    const char* kind = KindNames[choice->Kind];
    if (choice->Kind == PlayerDeviceWaveOut && choice->Number != 0)
        std::snprintf(text, size, "%s:%u", kind, (unsigned)choice->Number);
    else if (choice->Name[0])
        std::snprintf(text, size, "%s:%s", kind, choice->Name);
    else
        std::snprintf(text, size, "%s", kind);
}

// Never returns null: an out-of-range kind, or one with neither a registered nor a built-in table,
// gets MissingOps, whose open reports the device as unavailable.
const PlayerDeviceOps* PlayerDevice_Ops(PlayerDeviceKind kind) {
    if (kind < 0 || kind >= PlayerDeviceKinds) return &MissingOps;
    // A registered table wins even over a built-in one. The slot is loaded once, so the pointer
    // tested is the one returned even if another thread registers meanwhile.
    if (const PlayerDeviceOps* ops = g_registered[kind].load()) return ops;
    if (kind == PlayerDeviceWaveOut || (kind == PlayerDeviceAlsa && AlsaBuiltIn)) return &WaveOutOps;
#if defined(_WIN32)
    if (kind == PlayerDeviceWasapi) return &WasapiOps;
#endif
    return &MissingOps;
}

// Keeps the pointer, not a copy, so the table must stay alive while it can be looked up or used.
// Passing null restores the built-in choice; an out-of-range kind is ignored.
void PlayerDevice_Register(PlayerDeviceKind kind, const PlayerDeviceOps* ops) {
    if (kind >= 0 && kind < PlayerDeviceKinds) g_registered[kind].store(ops);
}
