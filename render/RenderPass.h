// The render pass as the mixer and its worker threads drive it: one
// plug-in over one block, in a context of channel buffers that belongs to
// one thread at a time.
#pragma once

#include <cstdint>

#include "host/Host.h"

struct RenderContext;

enum RenderResult : int32_t {
    RenderFailed = 0,   // a fault, or no memory: the slot is switched off, output untouched
    RenderSilent = 1,   // the block is silence and was not written: it adds nothing to a mix
    RenderWritten = 2,  // the block holds the plug-in's sound
};

// The context of every render on a thread of the caller's (the exports,
// the player): the module's own, guarded by EngineLock.
RenderContext* RenderContext_Shared();
// A context of its own for a worker thread; null when it cannot be had.
RenderContext* RenderContext_Create();
void RenderContext_Destroy(RenderContext* context);
// Grows a context's buffers to hold that many channels of a pass over a
// block of byteCount bytes, so a thread that has not yet rendered the
// largest slot of a mix does not grow them in a later one. What cannot be
// had now is tried again by the pass.
void RenderContext_Reserve(RenderContext* context, size_t buffers, uint32_t byteCount, int32_t channels);
// The frames a pass over a block of byteCount bytes gives each channel.
size_t RenderPass_Frames(uint32_t byteCount, int32_t channels);
// The floats from one channel buffer's start to the next's, for frames.
size_t Channel_Stride(size_t frames);
// The channel buffers a pass of the slot uses (its inputs, outputs and the
// block's channels, whichever are most).
size_t RenderPass_BufferCount(const PluginSlot* slot, int32_t channels);
// Gives back a context's buffers; it grows them again when next used.
void RenderContext_ReleaseBuffers(RenderContext* context);

// The mixer's pass over a block of silence into output. With outputUnused
// (the slot is heard at volume 0) the plug-in runs as ever but its sound is
// not converted. The caller holds EngineLock, or has been handed the slot
// by a mix that holds it, and owns the context for the pass.
RenderResult RenderPass_OverSilence(RenderContext* context, PluginSlot* slot, int16_t* output,
                                    uint32_t byteCount, int32_t sampleRate, int32_t channels,
                                    bool outputUnused);

// The float mix's part of one instrument, wholly on the calling thread:
// its pass over silence into the planar channels left and right (frames
// each), then its chain's effects in order over them. An instrument that is
// off or failed gives silence, which its effects still process. The same
// locking as RenderPass_OverSilence.
RenderResult RenderPass_Chain(RenderContext* context, PluginSlot* instrument, PluginSlot* const* effects,
                              size_t effectCount, float* left, float* right, size_t frames, int32_t sampleRate);
// Effects in order over left and right (the master chain): each hears what
// the one before gave, and gives its output at its wet level (its volume;
// the rest of its input stays). One switched off or failed passes its input on.
void RenderPass_Effects(RenderContext* context, PluginSlot* const* effects, size_t count, float* left, float* right,
                        size_t frames, int32_t sampleRate);

// The zone after each context's channel storage that no one may write: in
// sanitizer builds poisoned, so the library's own overrun is reported where
// it happens; in debug builds also filled with a pattern that every pass
// checks after the plug-in ran, so one that wrote past its frames is seen.
// Before a mix's passes over silence: a bridged plug-in that is on has its
// render begun in its bridge (its events, block size and start with it), so
// every bridge of the mix renders at the same time; its pass then only
// finishes it. After them, RenderPass_EndBridged drops what no pass finished.
void RenderPass_StartBridged(RenderContext* context, PluginSlot* slot, uint32_t byteCount, int32_t sampleRate,
                             int32_t channels);
void RenderPass_EndBridged(PluginSlot* slot);

bool RenderPass_GuardChecked();
// Passes after which the pattern was found changed (restored each time).
uint32_t RenderPass_GuardBreaches();
