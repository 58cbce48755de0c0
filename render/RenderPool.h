// The render passes of one mix, on the calling thread or spread over a
// pool of worker threads that the library keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Host.h"
#include "render/RenderPass.h"

const int32_t RenderThreadsMax = 64;

// One slot's pass in a mix: into a 16-bit block, or (with left set) the
// float mix's pass of an instrument and its chain's effects, in order, into
// left and right.
struct RenderJob {
    PluginSlot* slot;
    int16_t* output;
    bool outputUnused;
    RenderResult result;
    float* left;
    float* right;
    PluginSlot* const* effects;
    size_t effectCount;
};

// Runs every job's pass, each whole on one thread: on the calling thread
// while one render thread is set (or one job is given), else on the pool,
// returning when all are done. The caller holds EngineLock; starting or
// ending threads after a change of the setting happens here.
void RenderPool_Run(RenderJob* jobs, size_t count, uint32_t byteCount, int32_t sampleRate, int32_t channels);

// The setting: 1 to RenderThreadsMax render threads (larger values are
// taken as the largest); below 1 only answers the setting. Until it is set
// it is ORVANE_RENDER_THREADS from the environment, or 1.
int32_t RenderPool_SetThreads(int32_t threads);
// Worker threads running now (0 while rendering stays on the caller's thread).
int32_t RenderPool_Running();
// Ends the worker threads and gives back their buffers (VstHost_Free). The
// caller holds EngineLock or no mix can run. The library's unload does the
// same by itself, so a caller that unloads it without VstHost_Free leaves
// no thread behind.
void RenderPool_Stop();
