// The rendering subsystem: per-plug-in MIDI queues, the render pass over one
// plug-in and the mixer that sums every plug-in into 16-bit stereo.
#pragma once

#include <cstddef>
#include <cstdint>

// Export bodies.
void MidiQueue_SetGate(uint32_t value);        // Eventint
void MidiQueue_SetLimit(int32_t limit);        // CreateMidiEvents
void MidiQueue_Send(int32_t index, uint8_t statusA, uint8_t statusB, uint8_t data1,
                    uint8_t data2, int32_t deltaFrames);  // SendFixData
// For a holder of EngineLock (a device's callback): queues one event for
// the plug-in at index, within the queue's capacity but without the gate and
// the caller's limit, which belong to SendFixData's callers. False when the
// index names no plug-in or its queue is full.
bool MidiQueue_SendHeld(int32_t index, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames);
// Interleaved 16-bit stereo into two float channels of the engine's scale.
void Pcm_ToFloatStereo(const int16_t* input, float* left, float* right, size_t frames);
void Mixer_Output(int16_t* block, int32_t byteCount);     // VstPlugin_MixerOutput
void Mixer_SetVolume(int32_t index, int32_t percent);
int32_t Mixer_GetVolume(int32_t index);
void Mixer_Reset(int32_t index);
// VstPlugin_MixerOutputFloat: MixPlugins_Float under EngineLock.
void Mixer_OutputFloat(float* stereo, int32_t frames);
// VstPlugin_SetPan (clamped to -100..100; 0 for no plug-in or an effect) and
// VstPlugin_GetPan (0 for no plug-in).
int32_t Mixer_SetPan(int32_t index, int32_t pan);
int32_t Mixer_GetPan(int32_t index);

// Runs one plug-in over one block: hands over its queued events, announces
// the block, and converts the input through float buffers (processed in
// place while the slot is Active) back into output, which may be the same
// block. Frames are byteCount / 4 (fewer when more than two channels would
// reach past the block). A fault in the plug-in's processing switches the
// slot off and leaves output untouched. The caller holds EngineLock and the
// index names a slot.
void RenderPlugin(int32_t index, const int16_t* input, int16_t* output, uint32_t byteCount,
                  int32_t sampleRate, int32_t channels);

// ---- Live timing ----
//
// While the player plays with stamped timing it installs its stamp: the
// live frame an event sent now with offset 0 is due at; false when events
// are not to be stamped now (the player silenced). A stamped event waits in
// its queue for the live block that holds its frame; each live mix is
// bracketed with the block's first frame. Outside a live block (offline,
// VstPlugin_MixerOutput) every queued event is handed over, a stamped one
// at the block's start. All of these under EngineLock.
// sentAt is when the event arrived (Platform_NowSeconds), before it waited
// for the lock: the stamp is the device's clock at that moment.
typedef bool (*LiveStampProc)(double sentAt, int64_t* dueFrame);
// A null stamp turns the events still waiting into events of the next pass.
void MidiQueue_SetLiveStamp(LiveStampProc stamp);
void MidiQueue_BeginLiveBlock(int64_t firstFrame);
void MidiQueue_EndLiveBlock();
// The live block a mix renders, for its passes; false outside one.
bool MidiQueue_LiveBlock(int64_t* firstFrame);
// Drops the events a pass handed over from the front of the queue, keeping
// the order of those still waiting.
struct PluginSlot;
void MidiQueue_Compact(PluginSlot* slot);
// Events that came after the block holding their frame was rendered, and
// were served at the start of the next: counted since the last reset.
void MidiQueue_CountLate(int32_t count);
int64_t MidiQueue_LateEvents();
void MidiQueue_ResetLateEvents();

// Renders every slot and mixes them into block (byteCount / 4 frames). A
// byte count of 0 to 3 still runs every render pass (events are handed
// over, the block size sent is 0) and writes nothing; a negative one does
// nothing. The caller holds EngineLock, or the host is uninitialised, when
// silence is written; silence also when the mixer's buffers cannot be
// grown. No heap allocation once they have grown.
void MixPlugins(int16_t* block, int32_t byteCount);

// Renders every slot and mixes them into frames of interleaved float
// stereo, +1.0 full scale, for outputs deeper than 16 bits: each
// instrument's float sound (never rounded to 16 bits) through its chain of
// effects, scaled by its volume and pan, summed in float, then the master
// chain; not clamped. The caller holds EngineLock; silence when the host is
// uninitialised. No heap allocation once the mixer's buffers have grown.
void MixPlugins_Float(float* stereo, int32_t frames);

// VstHost_SetRenderThreads: how many threads render the passes of a mix
// (RenderPool_SetThreads); the setting in effect.
int32_t Mixer_SetRenderThreads(int32_t threads);

// For a mix that must never wait (JACK's callback), set and cleared under
// EngineLock around it: a plug-in another thread is inside (a request of
// the caller's, its editor) is skipped for that block instead of waited
// for, and counted. Render threads beyond the mixing one are waited for.
void RenderPass_SetMayNotWait(bool mayNotWait);
int64_t RenderPass_SkippedBusy();

// Gives back the buffers the render pass and the mixer keep between mixes
// and ends the render pool's threads (VstHost_Free), so a library unloaded
// by its caller leaves nothing behind.
// The caller holds EngineLock or no mix can run.
void RenderPass_ReleaseBuffers();
void Mixer_ReleaseBuffers();
