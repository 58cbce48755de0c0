// Host-wide state, the plug-in slots, the guarded dispatcher call and the
// host callback: what every other subsystem reads or changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guarded.h"
#include "platform/Platform.h"
#include "platform/ThreadSafety.h"
#include "vst/Vst2.h"

const float HostSampleRate = 44100.0f;
const int32_t HostBlockSize = 2048;
const float HostTempo = 120.0f;
const int32_t HostVstVersion = 2300;
const float PcmToFloatScale = 1.0f / 32768.0f;
const float FloatToPcmScale = 32767.0f;

const int MaxQueuedMidiEvents = VstEventsCapacity;

// Program names are kept to 255 characters, but a plug-in asked for any
// text (a name, a label, a parameter's display) writes into a buffer of
// this size, in process and in a bridge alike: one that writes past the
// size it was promised must not run over the host's heap, and a bridge
// can never send back more than this.
const size_t ProgramNameLimit = 255;
const size_t PluginTextBufferSize = 4096;

struct PluginSlot {
    PlatformLibrary Library;
    AEffect* Effect;
    // The caller's threads set and read these without the lock.
    std::atomic<int32_t> CurrentProgram;
    std::atomic<uint8_t> Active;  // switched without the lock, read once per pass
    std::atomic<uint8_t> EditorOpen;
    std::vector<std::string> ProgramNames;
    std::atomic<float> Volume;  // written whole without the lock; a mix reads it at least once
    // The MIDI queue: written by SendFixData and emptied by the render pass,
    // both under EngineLock.
    VstEventBlock EventBlock;
    VstMidiEvent MidiEvents[MaxQueuedMidiEvents + 1];
    int32_t PendingEvents;
};

// EngineLock lives as long as the library: a thread that reads it while the
// host is being set up or torn down must never find it half made or gone.
// Ready says whether the host is initialised; it changes only under the lock.
struct HostState {
    PlatformLock* const EngineLock;
    std::atomic<bool> Ready;
};

extern HostState g_host;
extern VstTimeInfo HostTimeInfo;

// Export bodies. Host_Init and Host_Free cover the host core only; the
// export table composes them with the other subsystems' set-up and
// teardown. Host_Init runs under EngineLock, so that set-up is one step
// for anyone who takes it.
int32_t Host_Init() ORVANE_REQUIRES(g_host.EngineLock);
// Takes every slot out of the list under the lock, then closes them last
// first without it.
void Host_Free() ORVANE_EXCLUDES(g_host.EngineLock);
int32_t Host_GetPluginCount();
int32_t Loader_LoadPlugin(const char* path) ORVANE_EXCLUDES(g_host.EngineLock);
int32_t Loader_FreePlugin(int32_t index) ORVANE_EXCLUDES(g_host.EngineLock);

// The index rule: the slot, or null when the index names no plug-in. Safe
// without the lock: the list's storage is never freed while the host is
// up, so a reader beside a load or unload of another plug-in reads a valid
// entry.
PluginSlot* Host_FindSlot(int32_t index);
// The number of entries in the list; 0 while the host is uninitialised.
int32_t Host_SlotCount();

// Enters EngineLock when the host is initialised; false (and no lock held)
// when it is not, so callers answer their failure result.
bool EngineLock_EnterIfReady() ORVANE_TRY_ACQUIRE(true, g_host.EngineLock);
// Enters EngineLock whether or not the host is initialised.
void EngineLock_Enter() ORVANE_ACQUIRE(g_host.EngineLock);
void EngineLock_Leave() ORVANE_RELEASE(g_host.EngineLock);

// A plug-in library's entry function: "main", else "VSTPluginMain"; null
// when it has neither (PluginNoEntryText says so).
VstPluginEntry Plugin_FindEntry(PlatformLibrary library);
extern const char* const PluginNoEntryText;
// Runs the entry function inside the fault guard, so a fault there is
// absorbed like any other. The instance, or null with *failure set to why.
AEffect* Plugin_CallEntry(VstPluginEntry entry, const char** failure);

// Every request to a plug-in goes through here. 0 without an effect or when
// the plug-in faulted.
VstIntPtr CallDispatcher(AEffect* effect, uint8_t opcode, int32_t index, VstIntPtr value,
                         void* ptr, double opt);

// The other doors: a plug-in's parameters, called directly but inside the
// fault guard. False when the plug-in has no such routine or faulted (the
// value is then 0.0).
bool CallGetParameter(AEffect* effect, int32_t index, float* value);
bool CallSetParameter(AEffect* effect, int32_t index, float value);
// The plug-in's parameter count; one that declares a negative count has none.
inline int32_t Plugin_ParameterCount(const AEffect* effect) { return effect->numParams > 0 ? effect->numParams : 0; }

VstIntPtr VST_CALL HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                void* ptr, float opt);

// The plug-ins the host callback may call back into: every effect from the
// moment its entry function returned it until its effClose has returned.
// Any other pointer a plug-in passes is never read through.
void KnownEffects_Add(AEffect* effect);
void KnownEffects_Remove(AEffect* effect);
bool KnownEffects_Contains(AEffect* effect);
