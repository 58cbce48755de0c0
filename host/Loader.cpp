// Bringing a plug-in library into the host and taking it out again.
#include <cstring>
#include <new>

#include "host/Host.h"
#include "host/Slots.h"

namespace {

const uint32_t UnloadWaitMilliseconds = 15;
// Names are kept to 255 characters, but plug-ins are given room well beyond
// that: one that writes past the size it was promised must not run over the
// host's heap.
const size_t ProgramNameLimit = 255;
const size_t ProgramNameBufferSize = 1024;

struct EntryCall {
    VstPluginEntry entry;
    AEffect* effect;
};

void RunEntry(void* context) {
    EntryCall* call = (EntryCall*)context;
    call->effect = call->entry(HostCallback);
}

VstPluginEntry FindEntry(PlatformLibrary library) {
    void* entry = Platform_LibrarySymbol(library, "main");
    if (!entry) entry = Platform_LibrarySymbol(library, "VSTPluginMain");
    return (VstPluginEntry)entry;
}

// A fault inside the entry function is absorbed like any other: the load
// fails with nothing left behind.
AEffect* CallEntry(VstPluginEntry entry) {
    EntryCall call = {entry, nullptr};
    if (!Platform_CallGuarded(RunEntry, &call)) return nullptr;
    return call.effect;
}

// False only when memory for a name ran out.
bool ReadProgramNames(PluginSlot* slot) {
    AEffect* effect = slot->Effect;
    int32_t count = effect->numPrograms;
    char* buffer = new (std::nothrow) char[ProgramNameBufferSize];
    if (!buffer && count > 0) return false;
    bool complete = true;
    for (int32_t program = 0; program < count && complete; ++program) {
        CallDispatcher(effect, effSetProgram, 0, program, nullptr, 0.0);
        // Cleared each time, so a plug-in that answers 0 without writing a
        // name yields an empty name rather than the previous one.
        std::memset(buffer, 0, ProgramNameBufferSize);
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

bool AppendSlot(PluginSlot* slot) {
    try {
        g_host.PluginList->push_back(slot);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Steps up to and including effOpen have run; the plug-in is closed again.
void AbandonOpenedSlot(PluginSlot* slot) {
    CallDispatcher(slot->Effect, effClose, 0, 0, nullptr, 0.0);
    Platform_LibraryFree(slot->Library);
    delete slot;
}

int32_t LoadLocked(const char* path) {
    if (!g_host.PluginList) return -1;
    Platform_FpApplyDefault();
    PluginSlot* slot = new (std::nothrow) PluginSlot();
    if (!slot) return -1;
    slot->Library = Platform_LibraryLoad(path);
    slot->EntryPoint = nullptr;
    slot->Effect = nullptr;
    if (!slot->Library) {
        delete slot;
        return -1;
    }
    slot->EntryPoint = FindEntry(slot->Library);
    if (!slot->EntryPoint) {
        Platform_LibraryFree(slot->Library);
        delete slot;
        return -1;
    }
    slot->Effect = CallEntry(slot->EntryPoint);
    if (!slot->Effect) {
        Platform_LibraryFree(slot->Library);
        delete slot;
        return -1;
    }
    slot->Active = 0;
    CallDispatcher(slot->Effect, effOpen, 0, 0, nullptr, 0.0);
    slot->EditorOpen = 0;
    if (!ReadProgramNames(slot)) {
        AbandonOpenedSlot(slot);
        return -1;
    }
    SetUpForHost(slot->Effect);
    slot->CurrentProgram = 0;
    slot->PendingEvents = 0;
    // Heard at unity gain once switched on, even before a volume is set.
    slot->Volume = 1.0f;
    if (!AppendSlot(slot)) {
        AbandonOpenedSlot(slot);
        return -1;
    }
    // Plug-ins read the shared block on threads of their own without a lock,
    // so it is written only when one of them has changed it.
    if (HostTimeInfo.tempo != 120.0) HostTimeInfo.tempo = 120.0;
    return (int32_t)g_host.PluginList->size() - 1;
}

}  // namespace

void Slot_Close(PluginSlot* slot, uint32_t waitMilliseconds) {
    slot->Active = 0;
    Platform_Sleep(waitMilliseconds);
    slot->ProgramNames.clear();
    slot->ProgramNames.shrink_to_fit();
    if (slot->EditorOpen) CallDispatcher(slot->Effect, effEditClose, 0, 0, nullptr, 0.0);
    CallDispatcher(slot->Effect, effClose, 0, 0, nullptr, 0.0);
    Platform_LibraryFree(slot->Library);
    delete slot;
}

int32_t Loader_LoadPlugin(const char* path) {
    if (!EngineLock_EnterIfReady()) return -1;
    int32_t index = LoadLocked(path);
    EngineLock_Leave();
    return index;
}

int32_t Loader_FreePlugin(int32_t index) {
    if (!EngineLock_EnterIfReady()) return 0;
    PluginSlot* slot = Host_FindSlot(index);
    if (!slot) {
        EngineLock_Leave();
        return 0;
    }
    Slot_Close(slot, UnloadWaitMilliseconds);
    g_host.PluginList->erase(g_host.PluginList->begin() + index);
    EngineLock_Leave();
    return -1;
}
