// Wave-out on Windows: the system's own functions. A device handle of ours
// wraps the system's, so that the system can call back through a stdcall
// trampoline into the platform's plain callback.
#include "platform/Platform.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <new>

// Opens, feeds, resets, polls and closes wave-out devices through the system's multimedia calls.
// Opening allocates a Device holding the system's handle, the caller's callback and the position
// state; its address is both the handle callers get and the instance the trampoline receives.
// Headers and formats go to the system by pointer cast, without a copy, so these asserts stop the
// build if a size or a checked offset drifts. Reset and status share the position state under
// clockLock. A Device lives from a successful open to a successful close.
static_assert(sizeof(PlatformWaveHeader) == sizeof(WAVEHDR), "the system's wave header");
static_assert(offsetof(PlatformWaveHeader, data) == offsetof(WAVEHDR, lpData), "lpData");
static_assert(offsetof(PlatformWaveHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength), "dwBufferLength");
static_assert(offsetof(PlatformWaveHeader, user) == offsetof(WAVEHDR, dwUser), "dwUser");
static_assert(offsetof(PlatformWaveHeader, flags) == offsetof(WAVEHDR, dwFlags), "dwFlags");
static_assert(offsetof(PlatformWaveHeader, next) == offsetof(WAVEHDR, lpNext), "lpNext");
static_assert(offsetof(PlatformWaveHeader, reserved) == offsetof(WAVEHDR, reserved), "reserved");
static_assert(sizeof(PlatformWaveFormat) == sizeof(WAVEFORMATEX), "the system's wave format");
static_assert(offsetof(PlatformWaveFormat, samplesPerSec) == offsetof(WAVEFORMATEX, nSamplesPerSec), "rate");
static_assert(offsetof(PlatformWaveFormat, blockAlign) == offsetof(WAVEFORMATEX, nBlockAlign), "align");
static_assert(offsetof(PlatformWaveFormat, cbSize) == offsetof(WAVEFORMATEX, cbSize), "cbSize");
// Message numbers reach the platform's callback untranslated, so both sides must use the same
// values.
static_assert(PlatformWaveDoneMessage == WOM_DONE && PlatformWaveOpenMessage == WOM_OPEN &&
                  PlatformWaveCloseMessage == WOM_CLOSE && PlatformWaveDoneMessage == MM_WOM_DONE,
              "wave-out messages");
static_assert(PlatformWaveMapped == WAVE_MAPPED && PlatformWaveCallbackFunction == CALLBACK_FUNCTION &&
                  PlatformWaveHeaderDone == WHDR_DONE && PlatformWaveHeaderPrepared == WHDR_PREPARED,
              "wave-out flags");

namespace {

// Filled by position in Platform_WaveOutOpen, so a member added or moved here has to be matched
// there.
struct Device {
    HWAVEOUT handle;
    PlatformWaveCallback callback;
    uintptr_t instance;
    uint32_t deviceId;
    // The system's sample position is 32 bits: it is widened here, and only
    // ever moves on (a reset starts it again at 0).
    CRITICAL_SECTION clockLock;
    // The multiple of 2^32 to add to clockLast.
    uint64_t clockHigh;
    uint32_t clockLast;
};

// Gives the caller our handle and its own instance in place of the system's. For a done message,
// param1 is the address of the very header the caller wrote.
void CALLBACK Device_SystemCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2) {
    Device* device = (Device*)instance;
    if (device && device->callback)
        device->callback((PlatformWaveOut)device, message, device->instance, (uintptr_t)param1, (uintptr_t)param2);
}

HWAVEOUT SystemHandle(PlatformWaveOut device) { return device ? ((Device*)device)->handle : nullptr; }

}  // namespace

uint32_t Platform_WaveOutOpen(PlatformWaveOut* handle, uint32_t deviceId, const PlatformWaveFormat* format,
                              PlatformWaveCallback callback, uintptr_t instance, uint32_t flags) {
    // A query asks whether the format would be accepted, so it may come without a place for a
    // handle.
    bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    if (!handle && !query) return MMSYSERR_INVALPARAM;
    if (handle) *handle = nullptr;
    Device* device = new (std::nothrow) Device{nullptr, callback, instance, deviceId, {}, 0, 0};
    if (!device) return MMSYSERR_NOMEM;
    // Ready before waveOutOpen, since the open notice can already hand this device to the
    // callback.
    InitializeCriticalSection(&device->clockLock);
    bool function = (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION;
    // The mapper's own number stays the mapper; any other is the device.
    if (deviceId != 0 && deviceId != WAVE_MAPPER) flags &= ~(uint32_t)WAVE_MAPPED;
    MMRESULT result = waveOutOpen(query ? nullptr : &device->handle, deviceId, (const WAVEFORMATEX*)format,
                                  function ? (DWORD_PTR)Device_SystemCallback : 0,
                                  function ? (DWORD_PTR)device : 0, flags);
    // A query opens nothing, so its wrapper goes even on success, and the caller's handle stays
    // null.
    if (result != MMSYSERR_NOERROR || query) {
        DeleteCriticalSection(&device->clockLock);
        delete device;
        return result;
    }
    *handle = (PlatformWaveOut)device;
    return MMSYSERR_NOERROR;
}

uint32_t Platform_WaveOutPrepareHeader(PlatformWaveOut device, PlatformWaveHeader* header, uint32_t headerSize) {
    if (!device) return MMSYSERR_INVALHANDLE;
    return waveOutPrepareHeader(SystemHandle(device), (WAVEHDR*)header, headerSize);
}

uint32_t Platform_WaveOutWrite(PlatformWaveOut device, PlatformWaveHeader* header, uint32_t headerSize) {
    if (!device) return MMSYSERR_INVALHANDLE;
    return waveOutWrite(SystemHandle(device), (WAVEHDR*)header, headerSize);
}

uint32_t Platform_WaveOutUnprepareHeader(PlatformWaveOut device, PlatformWaveHeader* header, uint32_t headerSize) {
    if (!device) return MMSYSERR_INVALHANDLE;
    // A header still in the queue is refused by the system and has to stay allocated.
    return waveOutUnprepareHeader(SystemHandle(device), (WAVEHDR*)header, headerSize);
}

uint32_t Platform_WaveOutReset(PlatformWaveOut device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    MMRESULT result = waveOutReset(SystemHandle(device));
    Device* own = (Device*)device;
    // Taken after waveOutReset, so the lock is not held while the system returns queued buffers.
    // Without the clearing, the small new position would look like a step back and the old one
    // would go on being reported.
    EnterCriticalSection(&own->clockLock);
    own->clockHigh = 0;
    own->clockLast = 0;
    LeaveCriticalSection(&own->clockLock);
    return result;
}

// The close notice arrives inside waveOutClose, so the wrapper goes after it.
uint32_t Platform_WaveOutClose(PlatformWaveOut device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    MMRESULT result = waveOutClose(SystemHandle(device));
    // A failed close, for instance with buffers still queued, keeps the wrapper whole for another
    // try.
    if (result == MMSYSERR_NOERROR) {
        DeleteCriticalSection(&((Device*)device)->clockLock);
        delete (Device*)device;
    }
    return result;
}

uint32_t Platform_WaveOutGetErrorText(uint32_t code, char* text, uint32_t size) {
    return waveOutGetErrorTextA(code, text, size);
}

uint32_t Platform_WaveOutOpenRequest(PlatformWaveOut* handle, const PlatformWaveRequest* request,
                                     const PlatformWaveFormat* format, PlatformWaveCallback callback,
                                     uintptr_t instance, uint32_t flags) {
    if (!request) return MMSYSERR_INVALPARAM;
    // The system's wave-out keeps its own mixing period: the block size is the player's alone.
    return Platform_WaveOutOpen(handle, request->deviceId, format, callback, instance, flags);
}

bool Platform_WaveOutStatus(PlatformWaveOut device, PlatformWaveStatus* status) {
    if (!device || !status) return false;
    Device* own = (Device*)device;
    ZeroMemory(status, sizeof *status);
    MMTIME time;
    ZeroMemory(&time, sizeof time);
    // A device may answer in another unit and says so in wType, hence the second check below.
    time.wType = TIME_SAMPLES;
    EnterCriticalSection(&own->clockLock);
    if (waveOutGetPosition(own->handle, &time, sizeof time) == MMSYSERR_NOERROR && time.wType == TIME_SAMPLES) {
        uint32_t now = time.u.sample;
        // A drop of more than half the range is a wrap: from 0xFFFFFF00 to 0x100 it is 0xFFFFFE00,
        // so 2^32 is added. From 1000 to 990 it is 10, and nothing is added.
        if (now < own->clockLast && own->clockLast - now > 0x80000000u) own->clockHigh += 0x100000000ull;
        // Must follow the wrap test, which needs the old clockLast. After a small step back the
        // old value stays.
        if (now >= own->clockLast || own->clockLast - now > 0x80000000u) own->clockLast = now;
    }
    // If the query failed, this is the last accepted position, and the call still returns true.
    status->framesPlayed = own->clockHigh + own->clockLast;
    LeaveCriticalSection(&own->clockLock);
    if (own->deviceId == 0 || own->deviceId == WAVE_MAPPER)
        lstrcpynA(status->name, "wave mapper", sizeof status->name);
    else
        wsprintfA(status->name, "wave-out device %u", (unsigned)own->deviceId);
    return true;
}
