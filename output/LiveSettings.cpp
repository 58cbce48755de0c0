// How the player plays live: its timing (offsets from the next block, or
// stamped), its period and queue depth, and its device. What an extension
// export set wins; until then the setting made without code (environment,
// else orvane.conf) counts, else the drop-in default. Read at each start.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/LastError.h"
#include "host/Settings.h"
#include "output/Output.h"
#include "platform/Platform.h"

namespace {

const int32_t Unset = -1;
const size_t SettingSize = 128;

struct LiveSettingsState {
    std::atomic<int32_t> Timing;
    std::atomic<int32_t> Period;
    std::atomic<int32_t> Buffers;
    // The device an export chose, under DeviceLock_Get(); DeviceSet says one was.
    bool DeviceSet;
    PlayerDeviceChoice Device;
};

LiveSettingsState g_live = {{Unset}, {Unset}, {Unset}, false, {}};

// Made once, at the first export that chooses a device or start that
// reads one; given back with the library's other records at its unload, so
// a caller that loads it again and again leaves none behind.
struct DeviceLock {
    PlatformLock* lock = Platform_LockCreate();
    ~DeviceLock() { Platform_LockDestroy(lock); }
};

PlatformLock* DeviceLock_Get() {
    static DeviceLock device;
    return device.lock;
}

bool Number_Read(const char* text, int32_t* number) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    *number = (int32_t)value;
    return true;
}

// A number made without code; fallback when it is absent or not one in range.
int32_t Setting_Number(const char* environmentName, const char* key, int32_t low, int32_t high, int32_t fallback) {
    char text[SettingSize];
    int32_t value = 0;
    if (Setting_Read(environmentName, key, text, sizeof text) == SettingAbsent) return fallback;
    if (!Number_Read(text, &value) || value < low || value > high) return fallback;
    return value;
}

int32_t Setting_Timing() {
    char text[SettingSize];
    if (Setting_Read("ORVANE_LIVE_TIMING", "live_timing", text, sizeof text) == SettingAbsent) return LiveTimingNext;
    return std::strcmp(text, "stamped") == 0 || std::strcmp(text, "1") == 0 ? LiveTimingStamped : LiveTimingNext;
}

// An export's choice, stored when it lies in least..most; Unset gives the
// setting back to the environment and orvane.conf.
bool Setting_Store(std::atomic<int32_t>& setting, int32_t value, int32_t least, int32_t most) {
    if (value != Unset && (value < least || value > most)) return false;
    setting.store(value);
    return true;
}

}  // namespace

int32_t Live_SetTiming(int32_t timing) {
    if (Setting_Store(g_live.Timing, timing, LiveTimingNext, LiveTimingStamped)) return 1;
    LastError_Format("live timing %d is neither 0 (offsets from the next block) nor 1 (stamped)", timing);
    return 0;
}

int32_t Live_SetPeriod(int32_t frames) {
    if (Setting_Store(g_live.Period, frames, LivePeriodLeast, LivePeriodMost)) return 1;
    LastError_Format("a period of %d frames is outside %d to %d", frames, LivePeriodLeast, LivePeriodMost);
    return 0;
}

int32_t Live_SetBuffers(int32_t buffers) {
    if (Setting_Store(g_live.Buffers, buffers, LiveBuffersLeast, LiveBuffersMost)) return 1;
    LastError_Format("%d buffers is outside %d to %d", buffers, LiveBuffersLeast, LiveBuffersMost);
    return 0;
}

int32_t Live_SetDevice(const char* name) {
    PlayerDeviceChoice choice;
    bool handBack = !name || !*name;
    if (!handBack && !PlayerDevice_Parse(name, &choice)) {
        LastError_Format("'%s' names no sound device: jack, alsa, alsa:PCM, waveout, waveout:N, wasapi or "
                         "wasapi:NAME", name);
        return 0;
    }
    PlatformLock* lock = DeviceLock_Get();
    Platform_LockEnter(lock);
    g_live.DeviceSet = !handBack;
    if (!handBack) g_live.Device = choice;
    Platform_LockLeave(lock);
    return 1;
}

LiveConfig Live_Resolve() {
    LiveConfig config;
    int32_t timing = g_live.Timing.load();
    config.Timing = timing != Unset ? timing : Setting_Timing();
    int32_t period = g_live.Period.load();
    config.PeriodFrames =
        period != Unset ? period
                        : Setting_Number("ORVANE_PERIOD", "period", LivePeriodLeast, LivePeriodMost, LivePeriodDefault);
    int32_t buffers = g_live.Buffers.load();
    config.Buffers = buffers != Unset ? buffers
                                      : Setting_Number("ORVANE_BUFFERS", "buffers", LiveBuffersLeast, LiveBuffersMost,
                                                       LiveBuffersDefault);
    PlatformLock* lock = DeviceLock_Get();
    Platform_LockEnter(lock);
    bool set = g_live.DeviceSet;
    config.Device = g_live.Device;
    Platform_LockLeave(lock);
    if (!set) {
        char text[SettingSize];
        // A setting that names no device leaves the default, as any other unknown value does.
        if (Setting_Read("ORVANE_DEVICE", "device", text, sizeof text) == SettingAbsent ||
            !PlayerDevice_Parse(text, &config.Device))
            PlayerDevice_Parse(nullptr, &config.Device);
    }
    return config;
}
