// The per-plug-in MIDI queues: the caller queues events between render
// passes, the next pass of that plug-in hands them over (RenderPass.cpp).
#include <atomic>

#include "host/Host.h"
#include "include/OrvaneTypes.h"
#include "render/Render.h"

namespace {

// The gate and the limit are written without the lock and read whole by
// SendFixData. The live stamp and block change under EngineLock; a mix's
// worker threads read the block the mix set.
struct MidiQueueState {
    std::atomic<uint32_t> EventGate;
    std::atomic<int32_t> MaxMidiEvents;
    std::atomic<LiveStampProc> LiveStamp;
    std::atomic<bool> LiveBlockSet;
    std::atomic<int64_t> LiveBlockFirst;
    std::atomic<int64_t> LateEvents;
};

MidiQueueState g_midiQueue = {{0}, {0}, {nullptr}, {false}, {0}, {0}};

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

// The frame a stamped event is due at: the player's stamp for now, then its
// offset from the moment it was sent. EventDueNow when it is not stamped.
int64_t MidiEvent_Due(int32_t deltaFrames, double sentAt) {
    LiveStampProc stamp = g_midiQueue.LiveStamp.load(std::memory_order_relaxed);
    int64_t now = 0;
    if (!stamp || !stamp(sentAt, &now)) return EventDueNow;
    return now + (deltaFrames > 0 ? deltaFrames : 0);
}

// Queues one event due at due, after the ones handed over are let go,
// while fewer than limit wait. False when the queue is full.
bool Queue_Put(PluginSlot* slot, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames, int32_t limit,
               int64_t due) {
    MidiQueue_Compact(slot);
    int32_t pending = slot->PendingEvents;
    if (pending < 0 || pending >= limit) return false;
    if (pending >= MaxQueuedMidiEvents) return false;  // the limit never exceeds this; the array must not
    MidiEvent_Fill(&slot->MidiEvents[pending], status, data1, data2, deltaFrames);
    // The record may hold the stamp of an event handed over before.
    slot->EventDue[pending] = due;
    slot->PendingEvents = pending + 1;
    return true;
}

void MidiQueue_Append(PluginSlot* slot, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames,
                      double sentAt) {
    Queue_Put(slot, status, data1, data2, deltaFrames, g_midiQueue.MaxMidiEvents.load(std::memory_order_relaxed),
              MidiEvent_Due(deltaFrames, sentAt));
}

// Held events become events of the next pass, at its start.
void MidiQueue_Unstamp(PluginSlot* slot) {
    MidiQueue_Compact(slot);
    for (int32_t k = 0; k < slot->PendingEvents && k < MaxQueuedMidiEvents; ++k) {
        if (slot->EventDue[k] == EventDueNow) continue;
        slot->EventDue[k] = EventDueNow;
        slot->MidiEvents[k].deltaFrames = 0;
    }
}

}  // namespace

void MidiQueue_Compact(PluginSlot* slot) {
    if (slot->HandedEvents <= 0) return;
    int32_t kept = 0;
    int32_t pending = slot->PendingEvents < MaxQueuedMidiEvents ? slot->PendingEvents : MaxQueuedMidiEvents;
    for (int32_t k = 0; k < pending; ++k) {
        if (slot->EventDue[k] == EventHandedOver) continue;
        if (kept != k) {
            slot->MidiEvents[kept] = slot->MidiEvents[k];
            slot->EventDue[kept] = slot->EventDue[k];
        }
        kept++;
    }
    slot->PendingEvents = kept;
    slot->HandedEvents = 0;
}

void MidiQueue_SetLiveStamp(LiveStampProc stamp) {
    g_midiQueue.LiveStamp.store(stamp, std::memory_order_relaxed);
    if (stamp) return;
    int32_t count = Host_SlotCount();
    for (int32_t i = 0; i < count; ++i)
        if (PluginSlot* slot = Host_FindSlot(i)) MidiQueue_Unstamp(slot);
}

void MidiQueue_BeginLiveBlock(int64_t firstFrame) {
    g_midiQueue.LiveBlockFirst.store(firstFrame, std::memory_order_relaxed);
    g_midiQueue.LiveBlockSet.store(true, std::memory_order_release);
}

void MidiQueue_EndLiveBlock() { g_midiQueue.LiveBlockSet.store(false, std::memory_order_release); }

bool MidiQueue_LiveBlock(int64_t* firstFrame) {
    if (!g_midiQueue.LiveBlockSet.load(std::memory_order_acquire)) return false;
    *firstFrame = g_midiQueue.LiveBlockFirst.load(std::memory_order_relaxed);
    return true;
}

void MidiQueue_CountLate(int32_t count) {
    if (count > 0) g_midiQueue.LateEvents.fetch_add(count, std::memory_order_relaxed);
}

int64_t MidiQueue_LateEvents() { return g_midiQueue.LateEvents.load(std::memory_order_relaxed); }

void MidiQueue_ResetLateEvents() { g_midiQueue.LateEvents.store(0, std::memory_order_relaxed); }

void MidiQueue_SetGate(uint32_t value) { g_midiQueue.EventGate.store(value, std::memory_order_relaxed); }

void MidiQueue_SetLimit(int32_t limit) {
    if (limit > MaxQueuedMidiEvents) limit = MaxQueuedMidiEvents;
    g_midiQueue.MaxMidiEvents.store(limit, std::memory_order_relaxed);
}

void MidiQueue_Send(int32_t index, uint8_t statusA, uint8_t statusB, uint8_t data1, uint8_t data2,
                    int32_t deltaFrames) {
    if (g_midiQueue.EventGate.load(std::memory_order_relaxed) != (uint32_t)ORVANE_EVENT_GATE) return;
    // Taken before the lock, which a live render may hold for a while.
    double sentAt = g_midiQueue.LiveStamp.load(std::memory_order_relaxed) ? Platform_NowSeconds() : 0.0;
    if (!EngineLock_EnterIfReady()) return;
    PluginSlot* slot = Host_FindSlot(index);
    if (slot) MidiQueue_Append(slot, (uint8_t)(statusA + statusB), data1, data2, deltaFrames, sentAt);
    EngineLock_Leave();
}

bool MidiQueue_SendHeld(int32_t index, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
    PluginSlot* slot = Host_FindSlot(index);
    return slot && Queue_Put(slot, status, data1, data2, deltaFrames, MaxQueuedMidiEvents, EventDueNow);
}
