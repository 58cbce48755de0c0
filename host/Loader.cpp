// Bringing a plug-in library into the host and taking it out again.
//
// The plug-in's own start-up and teardown (its entry function, effOpen, the
// program-name scan, effClose, releasing the library) run without
// EngineLock, so a load or unload never stalls the player or a mix; only
// entering and leaving the list takes the lock.
#include <cstdio>
#include <cstring>
#include <new>

#include "host/Bridge.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "host/LibraryKind.h"
#include "host/Slots.h"

namespace {

const uint32_t UnloadWaitMilliseconds = 15;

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

void SetUpForHost(AEffect* effect) {
    CallDispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0);
    CallDispatcher(effect, effSetSampleRate, 0, 0, nullptr, HostSampleRate);
    CallDispatcher(effect, effSetBlockSize, 0, HostBlockSize, nullptr, 0.0);
    CallDispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0);
}

// The last steps of every close: effClose, the bridge (if the plug-in has
// one) and the library. Whether it is bridged is asked before effClose: a
// plug-in's own effect is gone once it has closed.
void Plugin_CloseAndRelease(PluginSlot* slot) {
    bool bridged = Bridge_IsProxy(slot->Effect);
    CallDispatcher(slot->Effect, effClose, 0, 0, nullptr, 0.0);
    KnownEffects_Remove(slot->Effect);
    if (bridged) Bridge_Close(slot->Effect);
    Platform_LibraryFree(slot->Library);
    delete slot;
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
    if (!File_CanBeRead(path)) return LastError_Set("no such file");
    const char* kind = LibraryKind_Describe(path, description, sizeof description);
    if (kind) {
        std::snprintf(text, sizeof text, "not a plug-in library this build can load: it is %s", kind);
        return LastError_Set(text);
    }
    char reason[512];
    Platform_LibraryLoadErrorText(reason, sizeof reason);
    std::snprintf(text, sizeof text, "not a plug-in library: the system could not load it%s%s",
                  reason[0] ? ": " : "", reason);
    LastError_Set(text);
}

// The plug-in's library and instance in this process. False, with the
// reason set and nothing left loaded, when there is none.
bool Slot_StartInProcess(PluginSlot* slot, const char* path) {
    slot->Library = Platform_LibraryLoad(path);
    if (!slot->Library) {
        ReportUnloadable(path);
        return false;
    }
    VstPluginEntry entry = Plugin_FindEntry(slot->Library);
    const char* failure = PluginNoEntryText;
    slot->Effect = entry ? Plugin_CallEntry(entry, &failure) : nullptr;
    if (slot->Effect) return true;
    LastError_Set(failure);
    Platform_LibraryFree(slot->Library);
    return false;
}

// Loads the library and runs the plug-in up to being set up for the host,
// all without the lock. Null, with the reason set, on failure.
PluginSlot* OpenSlot(const char* path) {
    PluginSlot* slot = new (std::nothrow) PluginSlot();
    if (!slot) {
        LastError_Set("out of memory");
        return nullptr;
    }
    // A bridged plug-in is served from a process of its own, and the rest of
    // the load runs against its proxy.
    bool started = Bridge_ShouldIsolate(path) ? (slot->Effect = Bridge_Open(path)) != nullptr
                                              : Slot_StartInProcess(slot, path);
    if (!started) {
        delete slot;
        return nullptr;
    }
    KnownEffects_Add(slot->Effect);
    slot->Active = 0;
    CallDispatcher(slot->Effect, effOpen, 0, 0, nullptr, 0.0);
    slot->EditorOpen = 0;
    if (!ReadProgramNames(slot)) {
        LastError_Set("out of memory");
        Plugin_CloseAndRelease(slot);  // effOpen has run: closed again
        return nullptr;
    }
    SetUpForHost(slot->Effect);
    // A bridge ended meanwhile leaves a proxy that answers nothing.
    if (const char* failure = Bridge_Failure(slot->Effect)) {
        LastError_Format("%s during its start-up", failure);
        Plugin_CloseAndRelease(slot);
        return nullptr;
    }
    slot->CurrentProgram = 0;
    slot->PendingEvents = 0;
    // Heard at unity gain once switched on, even before a volume is set.
    slot->Volume = 1.0f;
    return slot;
}

// The slot enters the list; -1 when the host went away meanwhile or the
// list could not grow.
int32_t EnterList(PluginSlot* slot) {
    if (!EngineLock_EnterIfReady()) return -1;
    int32_t index = SlotList_Append(slot);
    // Plug-ins read the shared block on threads of their own without a lock,
    // so it is written only when one of them has changed it.
    if (index >= 0 && HostTimeInfo.tempo != 120.0) HostTimeInfo.tempo = 120.0;
    EngineLock_Leave();
    return index;
}

}  // namespace

const char* const PluginNoEntryText = "no entry point (neither \"main\" nor \"VSTPluginMain\")";

VstPluginEntry Plugin_FindEntry(PlatformLibrary library) {
    void* entry = Platform_LibrarySymbol(library, "main");
    if (!entry) entry = Platform_LibrarySymbol(library, "VSTPluginMain");
    return (VstPluginEntry)entry;
}

AEffect* Plugin_CallEntry(VstPluginEntry entry, const char** failure) {
    AEffect* effect = nullptr;
    if (!Guarded_Call([&] { effect = entry(HostCallback); })) {
        *failure = "the plug-in's entry function faulted";
        return nullptr;
    }
    if (!effect) *failure = "the plug-in's entry function returned no instance";
    return effect;
}

void Slot_Close(PluginSlot* slot, uint32_t waitMilliseconds) {
    slot->Active = 0;
    Platform_Sleep(waitMilliseconds);
    slot->ProgramNames.clear();
    slot->ProgramNames.shrink_to_fit();
    if (slot->EditorOpen) CallDispatcher(slot->Effect, effEditClose, 0, 0, nullptr, 0.0);
    Plugin_CloseAndRelease(slot);
}

int32_t Loader_LoadPlugin(const char* path) {
    LastError_Clear();
    if (!g_host.Ready.load(std::memory_order_acquire)) {
        LastError_Set("the host is not initialised");
        return -1;
    }
    Platform_FpApplyDefault();
    PluginSlot* slot = OpenSlot(path);
    if (!slot) return -1;
    int32_t index = EnterList(slot);
    if (index < 0) {
        LastError_Set(g_host.Ready.load() ? "out of memory" : "the host was freed during the load");
        Plugin_CloseAndRelease(slot);  // effOpen has run: closed again
    }
    return index;
}

int32_t Loader_FreePlugin(int32_t index) {
    if (!EngineLock_EnterIfReady()) return 0;
    PluginSlot* slot = SlotList_Remove(index);
    EngineLock_Leave();
    if (!slot) return 0;
    Slot_Close(slot, UnloadWaitMilliseconds);
    return -1;
}
