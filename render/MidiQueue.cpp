// The per-plug-in MIDI queues: the caller queues events between render
// passes, the next pass of that plug-in hands them over (RenderPass.cpp).
#include <atomic>

#include "host/Host.h"
#include "include/OrvaneTypes.h"
#include "render/Render.h"

namespace {

// Both are written without the lock and read whole by SendFixData.
struct MidiQueueState {
    std::atomic<uint32_t> EventGate;
    std::atomic<int32_t> MaxMidiEvents;
};

MidiQueueState g_midiQueue = {{0}, {0}};

void MidiEvent_Fill(VstMidiEvent* event, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
    event->type = kVstMidiType;
    event->byteSize = 24;  // what plug-ins have always been told, not sizeof
    event->deltaFrames = deltaFrames;
    event->flags = 0;
    event->noteLength = 0;
    event->noteOffset = 0;
    event->midiData[0] = (char)status;
    event->midiData[1] = (char)data1;
    event->midiData[2] = (char)data2;
    event->midiData[3] = 0;
    event->detune = 0;
    event->noteOffVelocity = 0;
    event->reserved1 = 0;
    event->reserved2 = 0;
}

void MidiQueue_Append(PluginSlot* slot, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
    int32_t pending = slot->PendingEvents;
    if (pending < 0 || pending >= g_midiQueue.MaxMidiEvents.load(std::memory_order_relaxed)) return;
    if (pending >= MaxQueuedMidiEvents) return;  // the limit never exceeds this; the array must not
    MidiEvent_Fill(&slot->MidiEvents[pending], status, data1, data2, deltaFrames);
    slot->PendingEvents = pending + 1;
}

}  // namespace

void MidiQueue_SetGate(uint32_t value) { g_midiQueue.EventGate.store(value, std::memory_order_relaxed); }

void MidiQueue_SetLimit(int32_t limit) {
    if (limit > MaxQueuedMidiEvents) limit = MaxQueuedMidiEvents;
    g_midiQueue.MaxMidiEvents.store(limit, std::memory_order_relaxed);
}

void MidiQueue_Send(int32_t index, uint8_t statusA, uint8_t statusB, uint8_t data1, uint8_t data2,
                    int32_t deltaFrames) {
    if (g_midiQueue.EventGate.load(std::memory_order_relaxed) != (uint32_t)ORVANE_EVENT_GATE) return;
    if (!EngineLock_EnterIfReady()) return;
    PluginSlot* slot = Host_FindSlot(index);
    if (slot) MidiQueue_Append(slot, (uint8_t)(statusA + statusB), data1, data2, deltaFrames);
    EngineLock_Leave();
}

bool MidiQueue_SendHeld(int32_t index, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
    PluginSlot* slot = Host_FindSlot(index);
    if (!slot || slot->PendingEvents < 0 || slot->PendingEvents >= MaxQueuedMidiEvents) return false;
    MidiEvent_Fill(&slot->MidiEvents[slot->PendingEvents], status, data1, data2, deltaFrames);
    slot->PendingEvents++;
    return true;
}
