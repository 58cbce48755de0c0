// Wave-out on Windows: the system's own functions. A device handle of ours
// wraps the system's, so that the system can call back through a stdcall
// trampoline into the platform's plain callback.
#include "platform/Platform.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <new>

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
static_assert(PlatformWaveDoneMessage == WOM_DONE && PlatformWaveOpenMessage == WOM_OPEN &&
                  PlatformWaveCloseMessage == WOM_CLOSE && PlatformWaveDoneMessage == MM_WOM_DONE,
              "wave-out messages");
static_assert(PlatformWaveMapped == WAVE_MAPPED && PlatformWaveCallbackFunction == CALLBACK_FUNCTION &&
                  PlatformWaveHeaderDone == WHDR_DONE && PlatformWaveHeaderPrepared == WHDR_PREPARED,
              "wave-out flags");

namespace {

struct Device {
    HWAVEOUT handle;
    PlatformWaveCallback callback;
    uintptr_t instance;
};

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
    bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    if (!handle && !query) return MMSYSERR_INVALPARAM;
    if (handle) *handle = nullptr;
    Device* device = new (std::nothrow) Device{nullptr, callback, instance};
    if (!device) return MMSYSERR_NOMEM;
    bool function = (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION;
    MMRESULT result = waveOutOpen(query ? nullptr : &device->handle, deviceId, (const WAVEFORMATEX*)format,
                                  function ? (DWORD_PTR)Device_SystemCallback : 0,
                                  function ? (DWORD_PTR)device : 0, flags);
    if (result != MMSYSERR_NOERROR || query) {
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
    return waveOutUnprepareHeader(SystemHandle(device), (WAVEHDR*)header, headerSize);
}

uint32_t Platform_WaveOutReset(PlatformWaveOut device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    return waveOutReset(SystemHandle(device));
}

// The close notice arrives inside waveOutClose, so the wrapper goes after it.
uint32_t Platform_WaveOutClose(PlatformWaveOut device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    MMRESULT result = waveOutClose(SystemHandle(device));
    if (result == MMSYSERR_NOERROR) delete (Device*)device;
    return result;
}

uint32_t Platform_WaveOutGetErrorText(uint32_t code, char* text, uint32_t size) {
    return waveOutGetErrorTextA(code, text, size);
}
