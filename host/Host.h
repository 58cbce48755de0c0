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

// The engine rate until one is chosen; the rate in effect is Host_SampleRate()
// (host/Transport.h).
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

enum SlotRole : uint8_t { SlotInstrument = 0, SlotEffect = 1 };

struct PluginSlot {
    PlatformLibrary Library;
    AEffect* Effect;
    // One thread at a time in the plug-in: every dispatcher request and
    // every render pass of it holds this (recursive, so the plug-in's own
    // requests back through the host callback may call it again).
    PlatformLock* CallLock;
    // The exports that take no engine lock, in the slot now: an unload
    // takes the slot out of the list, then waits for them to leave.
    std::atomic<int32_t> Users;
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
    // What the slot is in the mix, fixed before it enters the list: an
    // instrument is a source; an effect is not mixed on its own but runs in
    // the chain of ChainOwner (an instrument's) or, with no owner, in the
    // master chain. A chain's order is the list's order.
    SlotRole Role;
    PluginSlot* ChainOwner;
    std::atomic<int32_t> Pan;  // -100 left to 100 right; instruments only
    // Live timing: per queued event the live frame it is due at
    // (EventDueNow for one sent with an offset into the next block), and how
    // many of the queue a pass handed over while others wait for a later
    // block. Those go at the next send or pass, after the plug-in has
    // processed the block they were handed for.
    int64_t EventDue[MaxQueuedMidiEvents + 1];
    int32_t HandedEvents;
};

const int64_t EventDueNow = INT64_MIN;
const int64_t EventHandedOver = INT64_MIN + 1;

// EngineLock lives as long as the library: a thread that reads it while the
// host is being set up or torn down must never find it half made or gone.
// Ready says whether the host is initialised; it changes only under the lock.
struct HostState {
    PlatformLock* const EngineLock;
    std::atomic<bool> Ready;
};

extern HostState g_host;
extern VstTimeInfo HostTimeInfo;

// Export bodies. Host_Init and Loader_FreeAll (loader/Loader.h, for
// VstHost_Free) cover the host core only; the export table composes them with the other
// subsystems' set-up and teardown. Host_Init runs under EngineLock, so that
// set-up is one step for anyone who takes it.
int32_t Host_Init() ORVANE_REQUIRES(g_host.EngineLock);
int32_t Host_GetPluginCount();

// The index rule for a holder of EngineLock: the slot, or null when the
// index names no plug-in. The list changes only under EngineLock, so the
// slot stays for as long as the lock is held.
PluginSlot* Host_FindSlot(int32_t index);
// The number of entries in the list; 0 while the host is uninitialised.
int32_t Host_SlotCount();
// VstPlugin_GetChain: an effect's instrument's index or ORVANE_MASTER_CHAIN
// (-2); -1 for an instrument or no plug-in.
int32_t Host_ChainOf(int32_t index);

// The index rule for the exports that take no engine lock: the slot, held
// for the caller until Slot_Release (an unload waits for it), or null when
// the index names no plug-in. Taking it waits only for another lookup or a
// change of the list, never for a mix.
PluginSlot* Slot_Acquire(int32_t index);
void Slot_Release(PluginSlot* slot);

// A slot held for the length of a scope: SlotHold for the slot's record,
// SlotCall also for the plug-in itself (CallLock), so no render pass or
// other request of it runs meanwhile.
struct SlotHold {
    explicit SlotHold(int32_t index) : slot(Slot_Acquire(index)) {}
    ~SlotHold() { Slot_Release(slot); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    PluginSlot* const slot;
};

struct SlotCall {
    explicit SlotCall(int32_t index) : hold(index), slot(hold.slot) {
        if (slot) Platform_LockEnter(slot->CallLock);
    }
    ~SlotCall() {
        if (slot) Platform_LockLeave(slot->CallLock);
    }
    SlotCall(const SlotCall&) = delete;
    SlotCall& operator=(const SlotCall&) = delete;
    SlotHold hold;
    PluginSlot* const slot;
};

// Switches off the slot that holds effect, if any is in the list (a bridge
// that failed); safe beside loads and unloads.
void Host_SwitchOffEffect(const AEffect* effect);
// Whether a slot in the list holds effect (one still being loaded is not
// in it yet); safe beside loads and unloads.
bool Host_HoldsEffect(const AEffect* effect);

// Enters EngineLock when the host is initialised; false (and no lock held)
// when it is not, so callers answer their failure result.
bool EngineLock_EnterIfReady() ORVANE_TRY_ACQUIRE(true, g_host.EngineLock);
// The same without waiting: false (and no lock held) when another thread
// holds the lock or the host is not initialised. For a real-time caller
// that must never wait, such as JACK's process callback.
bool EngineLock_TryEnterIfReady() ORVANE_TRY_ACQUIRE(true, g_host.EngineLock);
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
// The formats a plug-in path may name, chosen the one way the loader and
// the bridge program both use: a VST 3 path (or a library with no VST 2
// entry but a VST 3 factory) gets the VST 3 adapter, a .clap file (or a
// library with no VST 2 entry but the CLAP one) the CLAP adapter, anything
// else is a VST 2 library. The file to load for a path (the module inside a
// VST 3 bundle, the file of "file#id", into buffer; else the path itself),
// and the instance by the library's format (null, with *failure set, when
// there is none).
const char* Plugin_LibraryPath(const char* path, char* buffer, size_t size);
AEffect* Plugin_Instantiate(PlatformLibrary library, const char* path, const char** failure);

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
// callLock is the slot's (null in the bridge program, whose one thread
// serves its plug-in).
void KnownEffects_Add(AEffect* effect, PlatformLock* callLock);
void KnownEffects_Remove(AEffect* effect);
bool KnownEffects_Contains(AEffect* effect);
// Sends opcode back to a known effect, in its call lock when that is free
// or this thread's already; not at all when another thread is inside the
// plug-in (its start-up and close hold the lock too), or the effect is not
// known.
void KnownEffects_CallBack(AEffect* effect, uint8_t opcode);
