// The mixer: renders every plug-in over one block into a block of its own,
// then sums them per sample with each plug-in's volume into the caller's
// 16-bit stereo block. Also the volume and reset exports.
//
// The render blocks live in one pool kept between mixes and grown when a
// mix needs more (a larger block, more plug-ins); each slot's RenderBuffer
// points into it for the length of one mix. A mix in steady state thus
// allocates nothing; when growing fails the mix writes silence. The pool is
// only touched with EngineLock held.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "host/Host.h"
#include "render/Pcm.h"
#include "render/Render.h"

namespace {

const int32_t MixSampleRate = 44100;
const int32_t MixChannels = 2;

// One slot's part in the current mix.
struct MixSource {
    const int16_t* samples;
    const std::atomic<float>* volume;
};

struct MixerPool {
    int16_t* samples;
    size_t sampleCapacity;
    MixSource* sources;
    size_t sourceCapacity;
};

MixerPool g_mixer = {nullptr, 0, nullptr, 0};

bool Pool_GrowSamples(size_t count) {
    if (count <= g_mixer.sampleCapacity && g_mixer.samples) return true;
    int16_t* samples = new (std::nothrow) int16_t[count];
    if (!samples) return false;
    delete[] g_mixer.samples;
    g_mixer.samples = samples;
    g_mixer.sampleCapacity = count;
    return true;
}

bool Pool_GrowSources(size_t count) {
    if (count <= g_mixer.sourceCapacity && g_mixer.sources) return true;
    size_t capacity = count < 16 ? 16 : count;
    MixSource* sources = new (std::nothrow) MixSource[capacity];
    if (!sources) return false;
    delete[] g_mixer.sources;
    g_mixer.sources = sources;
    g_mixer.sourceCapacity = capacity;
    return true;
}

// A block of samplesPerSlot samples for each of slots slots.
bool Pool_Reserve(size_t slots, size_t samplesPerSlot) {
    if (samplesPerSlot != 0 && slots > SIZE_MAX / sizeof(int16_t) / samplesPerSlot) return false;
    return Pool_GrowSamples(slots * samplesPerSlot) && Pool_GrowSources(slots);
}

void Block_WriteSilence(int16_t* block, size_t frames) { std::memset(block, 0, frames * 4); }

// Every slot renders over silence into its own block; all are rendered
// before any is mixed. Empty entries of the list take no part.
size_t Mix_RenderAll(const std::vector<PluginSlot*>& list, int32_t byteCount, size_t samplesPerSlot) {
    size_t sources = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        PluginSlot* slot = list[i];
        if (!slot) continue;
        int16_t* block = g_mixer.samples + sources * samplesPerSlot;
        std::memset(block, 0, samplesPerSlot * sizeof(int16_t));
        slot->RenderBuffer = block;
        RenderPlugin((int32_t)i, block, block, (uint32_t)byteCount, MixSampleRate, MixChannels);
        g_mixer.sources[sources].samples = block;
        g_mixer.sources[sources].volume = &slot->Volume;
        ++sources;
    }
    return sources;
}

// Each term is exact in double: a 16-bit sample times a float volume times
// a power of two. The sum is rounded to float after every addition, in
// list order, and each volume is read afresh for every sample.
int16_t Mix_Sample(const MixSource* sources, size_t count, size_t position) {
    float sum = 0.0f;
    for (size_t s = 0; s < count; ++s) {
        double volume = (double)sources[s].volume->load(std::memory_order_relaxed);
        sum = (float)((double)sum + (double)sources[s].samples[position] * PcmInputScale * volume);
    }
    return Pcm_FromUnit(sum);
}

void Mix_Sum(const MixSource* sources, size_t count, int16_t* block, size_t samples) {
    size_t p = 0;
    for (; p < samples; ++p) block[p] = Mix_Sample(sources, count, p);
}

void Mix_ReleaseBuffers(const std::vector<PluginSlot*>& list) {
    for (PluginSlot* slot : list)
        if (slot) slot->RenderBuffer = nullptr;
}

int32_t Volume_ToPercent(float volume) {
    double percent = (double)volume / 0.01;
    if (!(percent > -2147483648.0)) return percent != percent ? 0 : INT32_MIN;
    if (percent >= 2147483648.0) return INT32_MAX;
    return (int32_t)percent;  // truncated toward zero, not rounded
}

}  // namespace

void MixPlugins(int16_t* block, int32_t byteCount) {
    if (!block || byteCount < 4) return;
    size_t frames = (size_t)byteCount / 4;
    std::vector<PluginSlot*>* list = g_host.PluginList;
    if (!list || list->empty()) return Block_WriteSilence(block, frames);
    size_t samplesPerSlot = (size_t)byteCount / sizeof(int16_t);
    if (!Pool_Reserve(list->size(), samplesPerSlot)) return Block_WriteSilence(block, frames);
    size_t sources = Mix_RenderAll(*list, byteCount, samplesPerSlot);
    Mix_Sum(g_mixer.sources, sources, block, frames * 2);
    Mix_ReleaseBuffers(*list);
}

void Mixer_Output(int16_t* block, int32_t byteCount) {
    if (!EngineLock_EnterIfReady()) {
        if (block && byteCount >= 4) Block_WriteSilence(block, (size_t)byteCount / 4);
        return;
    }
    MixPlugins(block, byteCount);
    EngineLock_Leave();
}

void Mixer_SetVolume(int32_t index, int32_t percent) {
    PluginSlot* slot = Host_FindSlot(index);
    if (slot) slot->Volume.store((float)((double)percent * 0.01), std::memory_order_relaxed);
}

int32_t Mixer_GetVolume(int32_t index) {
    PluginSlot* slot = Host_FindSlot(index);
    return slot ? Volume_ToPercent(slot->Volume.load(std::memory_order_relaxed)) : 0;
}

void Mixer_Reset(int32_t index) {
    PluginSlot* slot = Host_FindSlot(index);
    if (!slot) return;
    CallDispatcher(slot->Effect, effMainsChanged, 0, 0, nullptr, 0.0);
    CallDispatcher(slot->Effect, effMainsChanged, 0, 1, nullptr, 0.0);
}
