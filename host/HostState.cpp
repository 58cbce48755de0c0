// The host-wide state: the plug-in list, the engine lock and the shared time
// information; setting it up, tearing it down and the plug-in index rule.
#include "host/Host.h"

#include <new>

#include "host/Slots.h"
#include "output/Output.h"
#include "render/Render.h"

HostState g_host = {nullptr, nullptr};
VstTimeInfo HostTimeInfo = {};

namespace {

void HostTimeInfo_Reset() {
    HostTimeInfo.samplePos = 0.0;
    HostTimeInfo.sampleRate = 44100.0;
    HostTimeInfo.ppqPos = 0.0;
    HostTimeInfo.tempo = 120.0;
    HostTimeInfo.timeSigNumerator = 4;
    HostTimeInfo.timeSigDenominator = 4;
    HostTimeInfo.smpteFrameRate = kVstSmpte25fps;
    // Only the low half of the flags belongs to the host's set-up.
    const int32_t hostFlags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
                              kVstBarsValid | kVstTimeSigValid | kVstSmpteValid | kVstClockValid;
    HostTimeInfo.flags = (int32_t)(((uint32_t)HostTimeInfo.flags & 0xFFFF0000u) | ((uint32_t)hostFlags & 0xFFFFu));
}

}  // namespace

int32_t Host_Init() {
    // A second call while ready keeps every loaded plug-in: rebuilding the
    // state would orphan their slots and libraries.
    if (g_host.PluginList) return -1;
    PlatformLock* lock = Platform_LockCreate();
    if (!lock) return 0;
    HostTimeInfo_Reset();
    Recording_Reset();
    std::vector<PluginSlot*>* list = new (std::nothrow) std::vector<PluginSlot*>();
    if (!list) {
        Platform_LockDestroy(lock);
        return 0;
    }
    g_host.EngineLock = lock;
    g_host.PluginList = list;
    return -1;
}

void Host_Free() {
    if (!g_host.PluginList) return;
    PlatformLock* lock = g_host.EngineLock;
    Platform_LockEnter(lock);
    std::vector<PluginSlot*>* list = g_host.PluginList;
    for (size_t i = list->size(); i-- > 0;) {
        PluginSlot* slot = (*list)[i];
        if (slot) Slot_Close(slot, 5);
        list->erase(list->begin() + (long)i);
    }
    delete list;
    Mixer_ReleaseBuffers();
    RenderPass_ReleaseBuffers();
    g_host.PluginList = nullptr;
    g_host.EngineLock = nullptr;
    Platform_LockLeave(lock);
    Platform_LockDestroy(lock);
}

int32_t Host_GetPluginCount() { return Host_SlotCount(); }

int32_t Host_SlotCount() {
    std::vector<PluginSlot*>* list = g_host.PluginList;
    return list ? (int32_t)list->size() : 0;
}

PluginSlot* Host_FindSlot(int32_t index) {
    std::vector<PluginSlot*>* list = g_host.PluginList;
    if (!list || index < 0 || (size_t)index >= list->size()) return nullptr;
    return (*list)[(size_t)index];
}

bool EngineLock_EnterIfReady() {
    PlatformLock* lock = g_host.EngineLock;
    if (!lock) return false;
    Platform_LockEnter(lock);
    return true;
}

void EngineLock_Leave() {
    if (g_host.EngineLock) Platform_LockLeave(g_host.EngineLock);
}
