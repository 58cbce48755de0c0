// The host-wide state: the plug-in list, the engine lock and the shared time
// information; setting it up, tearing it down and the plug-in index rule.
#include "host/Host.h"

#include <algorithm>
#include <new>

#include "host/Slots.h"
#include "host/Transport.h"
#include "platform/Platform.h"

HostState g_host = {Platform_LockCreate(), {false}};
VstTimeInfo HostTimeInfo = {};

namespace {

// The plug-in list. Writers (load, unload, teardown) change it under
// EngineLock and ListLock together, so a holder of either sees it whole:
// a mix reads it under EngineLock, and the exports that take no engine lock
// look a slot up under the short ListLock and count themselves in as its
// users, so an unload never closes a plug-in they are still in. An entry is
// atomic all the same, and storage that has been outgrown is kept until
// teardown: growth doubles, so what is kept is never more than what is used.
typedef std::atomic<PluginSlot*> SlotEntry;

struct SlotList {
    std::atomic<SlotEntry*> entries;
    std::atomic<int32_t> count;
    int32_t capacity;
    std::vector<SlotEntry*> outgrown;
};

SlotList g_list = {{nullptr}, {0}, 0, {}};
PlatformLock* const g_listLock = Platform_LockCreate();

const uint32_t UserPollMilliseconds = 1;

bool SlotList_Grow() ORVANE_REQUIRES(g_host.EngineLock) {
    int32_t capacity = g_list.capacity < 8 ? 8 : g_list.capacity * 2;
    SlotEntry* grown = new (std::nothrow) SlotEntry[(size_t)capacity];
    if (!grown) return false;
    SlotEntry* old = g_list.entries.load(std::memory_order_relaxed);
    int32_t count = g_list.count.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < capacity; ++i)
        grown[i].store(i < count ? old[i].load(std::memory_order_relaxed) : nullptr, std::memory_order_relaxed);
    try {
        if (old) g_list.outgrown.push_back(old);
    } catch (const std::bad_alloc&) {
        delete[] grown;
        return false;
    }
    g_list.entries.store(grown, std::memory_order_release);
    g_list.capacity = capacity;
    return true;
}

// The plug-ins the callback may call back into, with a lock of their own:
// the callback runs on any thread, with or without EngineLock.
struct KnownEffect {
    AEffect* effect;
    PlatformLock* callLock;
};

struct KnownEffectSet {
    PlatformLock* lock;
    std::vector<KnownEffect> effects;
};

KnownEffectSet g_known = {Platform_LockCreate(), {}};

// The locks go when the library is unloaded (or the process ends), so a
// caller that unloads it leaves nothing behind. Nothing may run inside the
// library by then: playback is stopped before a caller lets it go.
struct LockRelease {
    ~LockRelease() {
        Platform_LockDestroy(g_known.lock);
        Platform_LockDestroy(g_listLock);
        Platform_LockDestroy(g_host.EngineLock);
    }
};

LockRelease g_lockRelease;

}  // namespace

int32_t SlotList_Append(PluginSlot* slot) {
    Platform_LockEnter(g_listLock);
    int32_t count = g_list.count.load(std::memory_order_relaxed);
    int32_t index = -1;
    if (count < g_list.capacity || SlotList_Grow()) {
        g_list.entries.load(std::memory_order_relaxed)[count].store(slot, std::memory_order_release);
        g_list.count.store(count + 1, std::memory_order_release);
        index = count;
    }
    Platform_LockLeave(g_listLock);
    return index;
}

PluginSlot* SlotList_Remove(int32_t index) {
    Platform_LockEnter(g_listLock);
    int32_t count = g_list.count.load(std::memory_order_relaxed);
    PluginSlot* slot = nullptr;
    if (index >= 0 && index < count) {
        SlotEntry* entries = g_list.entries.load(std::memory_order_relaxed);
        slot = entries[index].load(std::memory_order_relaxed);
        for (int32_t i = index; i + 1 < count; ++i)
            entries[i].store(entries[i + 1].load(std::memory_order_relaxed), std::memory_order_release);
        entries[count - 1].store(nullptr, std::memory_order_release);
        g_list.count.store(count - 1, std::memory_order_release);
    }
    Platform_LockLeave(g_listLock);
    return slot;
}

PluginSlot* SlotList_RemoveLast() {
    return SlotList_Remove(g_list.count.load(std::memory_order_relaxed) - 1);
}

void SlotList_FreeStorage() {
    Platform_LockEnter(g_listLock);
    for (SlotEntry* old : g_list.outgrown) delete[] old;
    g_list.outgrown.clear();
    g_list.outgrown.shrink_to_fit();
    delete[] g_list.entries.load(std::memory_order_relaxed);
    g_list.entries.store(nullptr, std::memory_order_release);
    g_list.count.store(0, std::memory_order_release);
    g_list.capacity = 0;
    Platform_LockLeave(g_listLock);
}

void Slot_AwaitNoUsers(PluginSlot* slot) {
    while (slot->Users.load(std::memory_order_acquire) > 0) Platform_Sleep(UserPollMilliseconds);
}

PluginSlot* Slot_Acquire(int32_t index) {
    Platform_LockEnter(g_listLock);
    PluginSlot* slot = Host_FindSlot(index);
    if (slot) slot->Users.fetch_add(1, std::memory_order_acq_rel);
    Platform_LockLeave(g_listLock);
    return slot;
}

void Slot_Release(PluginSlot* slot) {
    if (slot) slot->Users.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

// The slot in the list that holds effect; the caller holds ListLock.
PluginSlot* Slot_HoldingEffect(const AEffect* effect) {
    int32_t count = Host_SlotCount();
    for (int32_t index = 0; index < count; ++index) {
        PluginSlot* slot = Host_FindSlot(index);
        if (slot && slot->Effect == effect) return slot;
    }
    return nullptr;
}

}  // namespace

void Host_SwitchOffEffect(const AEffect* effect) {
    Platform_LockEnter(g_listLock);
    if (PluginSlot* slot = Slot_HoldingEffect(effect)) slot->Active.store(0, std::memory_order_relaxed);
    Platform_LockLeave(g_listLock);
}

bool Host_HoldsEffect(const AEffect* effect) {
    Platform_LockEnter(g_listLock);
    bool held = Slot_HoldingEffect(effect) != nullptr;
    Platform_LockLeave(g_listLock);
    return held;
}

int32_t Host_Init() {
    // A second call while ready keeps every loaded plug-in: rebuilding the
    // state would orphan their slots and libraries.
    if (!g_host.Ready.load(std::memory_order_relaxed)) {
        Clock_Start();
        g_host.Ready.store(true, std::memory_order_release);
    }
    return -1;
}

void Host_MarkUninitialised() { g_host.Ready.store(false, std::memory_order_release); }

int32_t Host_GetPluginCount() { return Host_SlotCount(); }

int32_t Host_SlotCount() {
    if (!g_host.Ready.load(std::memory_order_acquire)) return 0;
    return g_list.count.load(std::memory_order_acquire);
}

PluginSlot* Host_FindSlot(int32_t index) {
    if (!g_host.Ready.load(std::memory_order_acquire)) return nullptr;
    int32_t count = g_list.count.load(std::memory_order_acquire);
    if (index < 0 || index >= count) return nullptr;
    SlotEntry* entries = g_list.entries.load(std::memory_order_acquire);
    return entries ? entries[index].load(std::memory_order_acquire) : nullptr;
}

bool EngineLock_EnterIfReady() ORVANE_NO_THREAD_ANALYSIS {
    Platform_LockEnter(g_host.EngineLock);
    if (g_host.Ready.load(std::memory_order_relaxed)) return true;
    Platform_LockLeave(g_host.EngineLock);
    return false;
}

void EngineLock_Enter() { Platform_LockEnter(g_host.EngineLock); }

void EngineLock_Leave() { Platform_LockLeave(g_host.EngineLock); }

namespace {

std::vector<KnownEffect>::iterator Known_Find(AEffect* effect) {
    return std::find_if(g_known.effects.begin(), g_known.effects.end(),
                        [effect](const KnownEffect& known) { return known.effect == effect; });
}

}  // namespace

void KnownEffects_Add(AEffect* effect, PlatformLock* callLock) {
    Platform_LockEnter(g_known.lock);
    try {
        g_known.effects.push_back(KnownEffect{effect, callLock});
    } catch (const std::bad_alloc&) {
        // Unknown to the callback: its requests are answered, never sent back.
    }
    Platform_LockLeave(g_known.lock);
}

void KnownEffects_Remove(AEffect* effect) {
    Platform_LockEnter(g_known.lock);
    std::vector<KnownEffect>::iterator found = Known_Find(effect);
    if (found != g_known.effects.end()) g_known.effects.erase(found);
    if (g_known.effects.empty()) g_known.effects.shrink_to_fit();  // nothing left behind once all are gone
    Platform_LockLeave(g_known.lock);
}

bool KnownEffects_Contains(AEffect* effect) {
    if (!effect) return false;
    Platform_LockEnter(g_known.lock);
    bool known = Known_Find(effect) != g_known.effects.end();
    Platform_LockLeave(g_known.lock);
    return known;
}

// The call lock is tried while the effect is still known: it is removed
// only by its closer, inside that same lock, so once held here neither the
// effect nor the lock goes before it is left.
void KnownEffects_CallBack(AEffect* effect, uint8_t opcode) ORVANE_NO_THREAD_ANALYSIS {
    if (!effect) return;
    Platform_LockEnter(g_known.lock);
    std::vector<KnownEffect>::iterator found = Known_Find(effect);
    bool known = found != g_known.effects.end();
    PlatformLock* callLock = known ? found->callLock : nullptr;
    bool entered = callLock && Platform_LockTryEnter(callLock);
    Platform_LockLeave(g_known.lock);
    if (!known || (callLock && !entered)) return;
    CallDispatcher(effect, opcode, 0, 0, nullptr, 0.0);
    if (entered) Platform_LockLeave(callLock);
}
