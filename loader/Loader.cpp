// Bringing a plug-in library into the host and taking it out again.
//
// The plug-in's own start-up and teardown (its entry function, effOpen, the
// program-name scan, effClose, releasing the library) run without
// EngineLock, so a load or unload never stalls the player or a mix; only
// entering and leaving the list takes the lock. They run behind the
// library's gate, so the instances of one library start and close one at
// a time, and a slot is closed only once the exports still in it have
// left.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/LibraryKind.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "host/Slots.h"
#include "host/Transport.h"
#include "loader/FreshStart.h"
#include "loader/LibraryGates.h"
#include "loader/Loader.h"

void Plugin_SetUpForHost(AEffect* effect, int32_t blockFrames) {
    CallDispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0);
    CallDispatcher(effect, effSetSampleRate, 0, 0, nullptr, (float)Host_SampleRate());
    CallDispatcher(effect, effSetBlockSize, 0, blockFrames, nullptr, 0.0);
    CallDispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0);
}

namespace {

// False only when memory for a name ran out.
bool ReadProgramNames(PluginSlot* slot) {
    AEffect* effect = slot->Effect;
    int32_t count = effect->numPrograms;
    char* buffer = new (std::nothrow) char[PluginTextBufferSize];
    if (!buffer && count > 0) return false;
    bool complete = true;
    for (int32_t program = 0; program < count && complete; ++program) {
        CallDispatcher(effect, effSetProgram, 0, program, nullptr, 0.0);
        // Cleared each time, so a plug-in that answers 0 without writing a
        // name yields an empty name rather than the previous one.
        std::memset(buffer, 0, PluginTextBufferSize);
        if (CallDispatcher(effect, effGetProgramName, 0, 0, buffer, 0.0) != 0) continue;
        try {
            slot->ProgramNames.emplace_back(buffer, strnlen(buffer, ProgramNameLimit));
        } catch (const std::bad_alloc&) {
            complete = false;
        }
    }
    delete[] buffer;
    return complete;
}

PluginSlot* Slot_Create() {
    PluginSlot* slot = new (std::nothrow) PluginSlot();
    if (!slot) return nullptr;
    slot->CallLock = Platform_LockCreate();
    if (slot->CallLock) return slot;
    delete slot;
    return nullptr;
}

// Whatever the slot still holds of its library, then the slot itself.
void Slot_Destroy(PluginSlot* slot) {
    if (slot->Library) Platform_LibraryFree(slot->Library);
    Platform_LockDestroy(slot->CallLock);
    delete slot;
}

// The gate of the slot's library, when it runs in this process (a bridge
// serves one plug-in alone).
LibraryGate* Gate_EnterFor(const PluginSlot* slot) {
    return slot->Library ? LibraryGate_Enter(slot->Library) : nullptr;
}

// effClose and the bridge (if the plug-in has one), behind the library's
// gate and in the plug-in's call lock, which the caller holds until the
// callback knows the effect no more: a plug-in's own thread asking for idle
// time meanwhile is not called back into a closed plug-in. Whether it is
// bridged is asked before effClose: a plug-in's own effect is gone once it
// has closed.
void Plugin_Close(PluginSlot* slot) {
    bool bridged = Bridge_IsProxy(slot->Effect);
    CallDispatcher(slot->Effect, effClose, 0, 0, nullptr, 0.0);
    KnownEffects_Remove(slot->Effect);
    if (bridged) Bridge_Close(slot->Effect);
}

bool File_CanBeRead(const char* path) {
    PlatformFile file = path ? Platform_FileOpenExisting(path) : nullptr;
    if (file) Platform_FileClose(file);
    return file != nullptr;
}

// The library could not be loaded: say why, as far as the file and the
// system tell.
void ReportUnloadable(const char* path) {
    char description[160];
    char text[768];
    char module[4096];
    if (!File_CanBeRead(Plugin_LibraryPath(path, module, sizeof module))) return LastError_Set("no such file");
    const char* kind = LibraryKind_Describe(path, description, sizeof description);
    if (kind) {
        // What stands between the file and a bridge comes after a semicolon,
        // which no description holds, so a caller can tell the two apart.
        char why[400];
        bool served = !Bridge_WhyNotServed(path, why, sizeof why);
        std::snprintf(text, sizeof text, "not a plug-in library this build can load: it is %s%s%s", kind,
                      served ? "" : "; no bridge serves it: ", served ? "" : why);
        return LastError_Set(text);
    }
    char reason[512];
    Platform_LibraryLoadErrorText(reason, sizeof reason);
    std::snprintf(text, sizeof text, "not a plug-in library: the system could not load it%s%s",
                  reason[0] ? ": " : "", reason);
    LastError_Set(text);
}

// The plug-in's instance from its library in this process, the library's
// gate held; false, with the reason set, when there is none (the library
// stays for the caller to release).
bool Slot_StartInProcess(PluginSlot* slot, const char* path) {
    const char* failure = PluginNoEntryText;
    slot->Effect = Plugin_Instantiate(slot->Library, path, &failure);
    if (slot->Effect) return true;
    LastError_Set(failure);
    return false;
}

// From the instance to a plug-in set up for the host; false (the plug-in
// closed again) when memory for its names ran out or its bridge ended.
bool Slot_OpenAndSetUp(PluginSlot* slot) {
    KnownEffects_Add(slot->Effect, slot->CallLock);
    slot->Active = 0;
    CallDispatcher(slot->Effect, effOpen, 0, 0, nullptr, 0.0);
    slot->EditorOpen = 0;
    if (!ReadProgramNames(slot)) {
        LastError_Set("out of memory");
        Plugin_Close(slot);  // effOpen has run: closed again
        return false;
    }
    Plugin_SetUpForHost(slot->Effect, HostBlockSize);
    // A bridge ended meanwhile leaves a proxy that answers nothing.
    if (const char* failure = Bridge_Failure(slot->Effect)) {
        LastError_Format("%s during its start-up", failure);
        Plugin_Close(slot);
        return false;
    }
    slot->CurrentProgram = 0;
    slot->PendingEvents = 0;
    slot->HandedEvents = 0;
    // Heard at unity gain once switched on, even before a volume is set.
    slot->Volume = 1.0f;
    slot->Pan = 0;
    return true;
}

// In the plug-in's call lock, as every later request: its own threads
// asking for idle time meanwhile are not called back.
bool Slot_SetUp(PluginSlot* slot) {
    Platform_LockEnter(slot->CallLock);
    bool ready = Slot_OpenAndSetUp(slot);
    Platform_LockLeave(slot->CallLock);
    return ready;
}

// A bridged plug-in is served from a process of its own, and the rest of
// the load runs against its proxy. So is one a fresh load cannot start
// afresh in this process (FreshStart.h).
bool Slot_Start(PluginSlot* slot, const char* path) {
    if (Bridge_ShouldIsolate(path) || FreshStart_NeedsOwnProcess(path)) {
        slot->Effect = Bridge_Open(path);
        return slot->Effect && Slot_SetUp(slot);
    }
    char module[4096];
    slot->Library = Platform_LibraryLoad(Plugin_LibraryPath(path, module, sizeof module));
    if (!slot->Library) {
        ReportUnloadable(path);
        return false;
    }
    LibraryGate* gate = LibraryGate_Enter(slot->Library);
    bool started = Slot_StartInProcess(slot, path) && Slot_SetUp(slot);
    LibraryGate_Leave(gate);
    return started;
}

// Loads the library and runs the plug-in up to being set up for the host,
// all without the lock. Null, with the reason set, on failure.
PluginSlot* OpenSlot(const char* path) {
    PluginSlot* slot = Slot_Create();
    if (!slot) {
        LastError_Set("out of memory");
        return nullptr;
    }
    if (Slot_Start(slot, path)) return slot;
    Slot_Destroy(slot);
    return nullptr;
}

// A slot that was set up but never entered the list.
void Slot_Abandon(PluginSlot* slot) {
    LibraryGate* gate = Gate_EnterFor(slot);
    Platform_LockEnter(slot->CallLock);
    Plugin_Close(slot);
    Platform_LockLeave(slot->CallLock);
    LibraryGate_Leave(gate);
    Slot_Destroy(slot);
}

// Whether a slot is in the list; the caller holds EngineLock.
bool Slot_IsListed(const PluginSlot* slot) {
    int32_t count = Host_SlotCount();
    for (int32_t index = 0; index < count; ++index)
        if (Host_FindSlot(index) == slot) return true;
    return false;
}

const int32_t EnterNoOwner = -2;

// The slot enters the list; -1 when the host went away meanwhile or the
// list could not grow, EnterNoOwner when the instrument whose chain an
// effect was to join has left it meanwhile.
int32_t EnterList(PluginSlot* slot) {
    if (!EngineLock_EnterIfReady()) return -1;
    if (slot->ChainOwner && !Slot_IsListed(slot->ChainOwner)) {
        EngineLock_Leave();
        return EnterNoOwner;
    }
    int32_t index = SlotList_Append(slot);
    if (index >= 0) Transport_RestoreFixed();
    EngineLock_Leave();
    return index;
}

// Closes a slot that is out of the list already, so no render can reach
// it; the caller holds no lock, so the plug-in's own teardown stalls nobody.
void Slot_Close(PluginSlot* slot) {
    slot->Active = 0;
    Slot_AwaitNoUsers(slot);
    slot->ProgramNames.clear();
    slot->ProgramNames.shrink_to_fit();
    LibraryGate* gate = Gate_EnterFor(slot);
    Platform_LockEnter(slot->CallLock);
    if (slot->EditorOpen) CallDispatcher(slot->Effect, effEditClose, 0, 0, nullptr, 0.0);
    Plugin_Close(slot);
    Platform_LockLeave(slot->CallLock);
    LibraryGate_Leave(gate);
    Slot_Destroy(slot);
}

}  // namespace

void Loader_ReportUnloadable(const char* path) { ReportUnloadable(path); }

namespace {

// An effect must have something to process: a plug-in without audio inputs
// would only add its own sound where the instrument's was.
bool Slot_TakesAudio(const PluginSlot* slot) { return slot->Effect->numInputs > 0; }

// Effects are switched on from the start: the caller added one to hear it,
// and one switched off passes its input on unchanged.
void Slot_MakeEffect(PluginSlot* slot, PluginSlot* owner) {
    slot->Role = SlotEffect;
    slot->ChainOwner = owner;
    slot->Active.store(1, std::memory_order_relaxed);
}

// A load for the list: an instrument, or (effect) an effect of owner's
// chain (of the master chain when owner is null).
int32_t Load_IntoList(const char* path, bool effect, PluginSlot* owner) {
    LastError_Clear();
    if (!g_host.Ready.load(std::memory_order_acquire)) {
        LastError_Set("the host is not initialised");
        return -1;
    }
    Platform_FpApplyDefault();
    PluginSlot* slot = OpenSlot(path);
    if (!slot) return -1;
    if (effect) {
        if (!Slot_TakesAudio(slot)) {
            LastError_Set("not an effect: the plug-in takes no audio input");
            Slot_Abandon(slot);
            return -1;
        }
        Slot_MakeEffect(slot, owner);
    }
    int32_t index = EnterList(slot);
    if (index < 0) {
        LastError_Set(index == EnterNoOwner   ? "the instrument was freed during the load"
                      : g_host.Ready.load() ? "out of memory"
                                            : "the host was freed during the load");
        Slot_Abandon(slot);  // effOpen has run: closed again
        return -1;
    }
    return index;
}

// An instrument's effects leave the list with it; the caller holds
// EngineLock and has taken the instrument out, and taken has room for every
// slot. Its effects came after it, so they are found from its old index on.
void Chain_TakeOut(const PluginSlot* owner, int32_t from, std::vector<PluginSlot*>& taken)
    ORVANE_REQUIRES(g_host.EngineLock) {
    for (int32_t index = Host_SlotCount() - 1; index >= from; --index) {
        PluginSlot* slot = Host_FindSlot(index);
        if (slot && slot->Role == SlotEffect && slot->ChainOwner == owner) taken.push_back(SlotList_Remove(index));
    }
}

// Room to note every slot, made before any leaves the list: an effect must
// never stay in it without its instrument.
bool Chain_Reserve(std::vector<PluginSlot*>& taken) {
    try {
        taken.reserve((size_t)Host_SlotCount());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

int32_t Loader_LoadPlugin(const char* path) { return Load_IntoList(path, false, nullptr); }

int32_t Loader_AddEffect(int32_t index, const char* path) {
    // Held for the load, so the instrument is not closed (nor its place
    // taken by another) before the effect has joined its chain.
    SlotHold owner(index);
    if (!owner.slot) {
        LastError_Set(g_host.Ready.load() ? "no plug-in at that index" : "the host is not initialised");
        return -1;
    }
    if (owner.slot->Role != SlotInstrument) {
        LastError_Set("an effect has no chain of its own: add to its instrument's");
        return -1;
    }
    return Load_IntoList(path, true, owner.slot);
}

int32_t Loader_AddMasterEffect(const char* path) { return Load_IntoList(path, true, nullptr); }

int32_t Loader_FreePlugin(int32_t index) {
    if (!EngineLock_EnterIfReady()) return 0;
    std::vector<PluginSlot*> chain;
    if (!Chain_Reserve(chain)) {
        EngineLock_Leave();
        LastError_Set("out of memory");
        return 0;
    }
    PluginSlot* slot = SlotList_Remove(index);
    if (slot && slot->Role == SlotInstrument) Chain_TakeOut(slot, index, chain);
    EngineLock_Leave();
    if (!slot) return 0;
    // Its effects first, last first, as VstHost_Free closes them.
    for (PluginSlot* effect : chain) Slot_Close(effect);
    Slot_Close(slot);
    return -1;
}

void Loader_FreeAll() {
    FreshStart_Reset();
    EngineLock_Enter();
    if (!g_host.Ready.load(std::memory_order_relaxed)) {
        EngineLock_Leave();
        return;
    }
    Host_MarkUninitialised();
    // Last first, each taken out under the lock and closed without it:
    // plug-ins may take their time to close.
    while (PluginSlot* slot = SlotList_RemoveLast()) {
        EngineLock_Leave();
        Slot_Close(slot);
        EngineLock_Enter();
    }
    // The storage goes only now: nobody can be reading it any more.
    SlotList_FreeStorage();
    EngineLock_Leave();
}
