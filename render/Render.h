// The rendering subsystem: per-plug-in MIDI queues, the render pass over one
// plug-in and the mixer that sums every plug-in into 16-bit stereo.
#pragma once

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
void Mixer_Output(int16_t* block, int32_t byteCount);     // VstPlugin_MixerOutput
void Mixer_SetVolume(int32_t index, int32_t percent);
int32_t Mixer_GetVolume(int32_t index);
void Mixer_Reset(int32_t index);

// Runs one plug-in over one block: hands over its queued events, announces
// the block, and converts the input through float buffers (processed in
// place while the slot is Active) back into output, which may be the same
// block. Frames are byteCount / 4 (fewer when more than two channels would
// reach past the block). A fault in the plug-in's processing switches the
// slot off and leaves output untouched. The caller holds EngineLock and the
// index names a slot.
void RenderPlugin(int32_t index, const int16_t* input, int16_t* output, uint32_t byteCount,
                  int32_t sampleRate, int32_t channels);

// Renders every slot and mixes them into block (byteCount / 4 frames). A
// byte count of 0 to 3 still runs every render pass (events are handed
// over, the block size sent is 0) and writes nothing; a negative one does
// nothing. The caller holds EngineLock, or the host is uninitialised, when
// silence is written; silence also when the mixer's buffers cannot be
// grown. No heap allocation once they have grown.
void MixPlugins(int16_t* block, int32_t byteCount);

// Renders every slot and mixes them into frames of interleaved float
// stereo, +1.0 full scale, for outputs deeper than 16 bits. The caller
// holds EngineLock; silence when the host is uninitialised. No heap
// allocation once the mixer's buffers have grown.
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
