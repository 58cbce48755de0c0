// Host-wide state, the plug-in slots, the guarded dispatcher call and the
// host callback: what every other subsystem reads or changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "vst/Vst2.h"

const float HostSampleRate = 44100.0f;
const int32_t HostBlockSize = 2048;
const float HostTempo = 120.0f;
const int32_t HostVstVersion = 2300;
const float PcmToFloatScale = 1.0f / 32768.0f;
const float FloatToPcmScale = 32767.0f;

const int MaxQueuedMidiEvents = VstEventsCapacity;

struct PluginSlot {
    PlatformLibrary Library;
    AEffect* Effect;
    VstPluginEntry EntryPoint;
    // The caller's threads set and read these without the lock.
    std::atomic<int32_t> CurrentProgram;
    std::atomic<uint8_t> Active;  // switched without the lock, read once per pass
    std::atomic<uint8_t> EditorOpen;
    std::vector<std::string> ProgramNames;
    std::atomic<float> Volume;  // written whole without the lock; a mix reads it at least once
    VstEventBlock EventBlock;
    VstMidiEvent MidiEvents[MaxQueuedMidiEvents + 1];
    int32_t PendingEvents;
};

struct HostState {
    PlatformLock* EngineLock;
    std::vector<PluginSlot*>* PluginList;  // null while the host is uninitialised
};

extern HostState g_host;
extern VstTimeInfo HostTimeInfo;

// Export bodies.
int32_t Host_Init();
void Host_Free();
int32_t Host_GetPluginCount();
int32_t Loader_LoadPlugin(const char* path);
int32_t Loader_FreePlugin(int32_t index);

// The index rule: the slot, or null when the index names no plug-in.
PluginSlot* Host_FindSlot(int32_t index);
// The number of entries in the list; 0 while the host is uninitialised.
int32_t Host_SlotCount();

// Enters EngineLock when the host is initialised; false (and no lock held)
// when it is not, so callers answer their failure result.
bool EngineLock_EnterIfReady();
void EngineLock_Leave();

// Every request to a plug-in goes through here. 0 without an effect or when
// the plug-in faulted.
VstIntPtr CallDispatcher(AEffect* effect, uint8_t opcode, int32_t index, VstIntPtr value,
                         void* ptr, double opt);

VstIntPtr VST_CALL HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                void* ptr, float opt);
VstIntPtr HostVendorSpecific(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                             void* ptr, float opt);
