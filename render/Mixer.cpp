// The mixer: renders every plug-in over one block into a block of its own,
// then sums them per sample with each plug-in's volume into the caller's
// 16-bit stereo block. Also the volume and reset exports.
//
// The render blocks live in one pool kept between mixes and grown when a
// mix needs more (a larger block, more plug-ins); each slot renders into
// its own part of it for the length of one mix. A mix in steady state thus
// allocates nothing; when growing fails the mix writes silence. The pool is
// only touched with EngineLock held.
//
// What adds nothing is left out of the sum, which gives the same bits: a
// slot that is off (its block is the silence it was given), one heard at
// volume 0 (its sound is not even converted), and one whose plug-in left
// every sample +0.0. The rest are summed by the kernels of Simd.h, which
// follow the rule bit for bit on two paths: in 32-bit integers when every
// volume is a small whole multiple of one power of two (unity gain above
// all), where the rule's float sums are provably exact, and in float and
// double otherwise. Samples after the kernels' last whole chunk take the
// rule itself.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/Host.h"
#include "host/Transport.h"
#include "render/Pcm.h"
#include "render/PoolArray.h"
#include "render/Render.h"
#include "render/RenderPass.h"
#include "render/RenderPool.h"
#include "render/Simd.h"

namespace {

const int32_t MixChannels = 2;

struct MixerPool {
    PoolArray<int16_t> samples;  // every slot's render block, one after the other
    PoolArray<float> sums;       // the mixed block before conversion
    PoolArray<MixSource> sources;
    PoolArray<RenderJob> jobs;
    // The float mix: each instrument's planar left and right, then the
    // master's; the effects of every chain, chain after chain, the master's
    // last.
    PoolArray<float> channels;
    PoolArray<PluginSlot*> chains;
};

MixerPool g_mixer = {};

// A block of samplesPerSlot samples for each of slots slots.
bool Pool_Reserve(size_t slots, size_t samplesPerSlot) {
    if (samplesPerSlot != 0 && slots > SIZE_MAX / sizeof(int16_t) / samplesPerSlot) return false;
    return PoolArray_Reserve(g_mixer.samples, slots * samplesPerSlot) &&
           PoolArray_Reserve(g_mixer.sums, samplesPerSlot) && PoolArray_Reserve(g_mixer.sources, slots, 16) &&
           PoolArray_Reserve(g_mixer.jobs, slots, 16);
}

void Block_WriteSilence(int16_t* block, size_t frames) {
    if (frames > 0) std::memset(block, 0, frames * 4);
}

bool Volume_IsZero(const PluginSlot* slot) { return slot->Volume.load(std::memory_order_relaxed) == 0.0f; }

// Every slot renders over silence into its own block; all are rendered
// before any is mixed. Empty entries of the list take no part. The
// sources are the blocks that hold sound; their count.
// The passes of one mix: the bridged plug-ins' renders begun first, so the
// bridges work while the pool renders the rest.
void Jobs_Render(RenderJob* jobs, size_t jobCount, uint32_t byteCount, int32_t sampleRate) {
    for (size_t k = 0; k < jobCount; ++k)
        RenderPass_StartBridged(RenderContext_Shared(), jobs[k].slot, byteCount, sampleRate, MixChannels);
    RenderPool_Run(jobs, jobCount, byteCount, sampleRate, MixChannels);
    for (size_t k = 0; k < jobCount; ++k) RenderPass_EndBridged(jobs[k].slot);
}

size_t Mix_RenderAll(size_t slotCount, int32_t byteCount, size_t samplesPerSlot) {
    const int32_t sampleRate = Host_SampleRate();
    RenderJob* jobs = g_mixer.jobs.items;
    size_t jobCount = 0;
    for (size_t i = 0; i < slotCount; ++i) {
        PluginSlot* slot = Host_FindSlot((int32_t)i);
        if (!slot) continue;
        jobs[jobCount] = RenderJob{slot,    g_mixer.samples.items + jobCount * samplesPerSlot,
                                   Volume_IsZero(slot), RenderFailed, nullptr, nullptr, nullptr, 0};
        ++jobCount;
    }
    Jobs_Render(jobs, jobCount, (uint32_t)byteCount, sampleRate);
    size_t sources = 0;
    for (size_t k = 0; k < jobCount; ++k) {
        if (jobs[k].result != RenderWritten) continue;
        g_mixer.sources.items[sources].samples = jobs[k].output;
        g_mixer.sources.items[sources].volume = &jobs[k].slot->Volume;
        ++sources;
    }
    return sources;
}

// Each term is a 16-bit sample times the volume times 1/32768, exact in
// double; the sum is rounded to float after every addition, in list order.
float Mix_SampleSum(const MixSource* sources, size_t count, size_t position) {
    float sum = 0.0f;
    for (size_t s = 0; s < count; ++s) {
        double volume = (double)sources[s].volume->load(std::memory_order_relaxed);
        sum = (float)((double)sum + (double)sources[s].samples[position] * PcmInputScale * volume);
    }
    return sum;
}

// The rule itself, for the samples after the kernels' last whole chunk.
void Mix_Tail(const MixSource* sources, size_t count, int16_t* block, size_t from, size_t samples) {
    for (size_t p = from; p < samples; ++p) block[p] = Pcm_FromUnit(Mix_SampleSum(sources, count, p));
}

// Whole-number mixing. When every volume is a whole multiple k of one
// power of two 2^E (unity gain, 50, 200, -100 percent...) and the sum of the
// |k| is at most 512, each term s * volume / 32768 is k * s units of
// 2^(E - 15) and every partial sum stays below 2^24 units: the float sums
// of the rule are then exact, and summing k * s in 32-bit integers gives the
// same bits whatever the order. E is 0 when all volumes are whole numbers;
// then the conversion of the sum C is integer work too: C * 32767 / 32768
// is C less a fraction that passes one half exactly when |C| > 16384 (16384
// itself gives the tie 16383.5, which rounds to the even 16384).
//
// The volumes are read once per mix on this path, so a volume set during a
// mix takes effect with the next.
const int32_t WholeWeightLimit = 512;      // 32767 * 512 < 2^24
const int32_t WholeLowestExponent = -100;  // keeps the unit and every sum a normal float

// A nonzero finite volume as odd * 2^exponent; false when odd would exceed
// the weight limit (or for infinities and not-a-number).
bool Volume_SplitOdd(float volume, int32_t* odd, int32_t* exponent) {
    uint32_t bits;
    std::memcpy(&bits, &volume, sizeof bits);
    uint32_t biased = (bits >> 23) & 0xFFu;
    if (biased == 0xFFu) return false;
    uint32_t mantissa = bits & 0x7FFFFFu;
    int32_t power = biased == 0 ? -149 : (int32_t)biased - 150;
    if (biased != 0) mantissa |= 0x800000u;
    while ((mantissa & 1u) == 0) {
        mantissa >>= 1;
        ++power;
    }
    if (mantissa > (uint32_t)WholeWeightLimit) return false;
    *odd = (bits >> 31) ? -(int32_t)mantissa : (int32_t)mantissa;
    *exponent = power;
    return true;
}

// Fills each source's weight and gives the unit's exponent E; false when
// the volumes do not allow exact whole-number mixing.
bool Whole_Find(MixSource* sources, size_t count, int32_t* unitExponent) {
    int32_t lowest = 0;
    for (size_t s = 0; s < count; ++s) {
        float volume = sources[s].volume->load(std::memory_order_relaxed);
        int32_t odd = 0, exponent = 0;
        if (volume != 0.0f && !Volume_SplitOdd(volume, &odd, &exponent)) return false;
        sources[s].weight = odd;
        sources[s].exponent = exponent;
        if (odd != 0 && exponent < lowest) lowest = exponent;
    }
    if (lowest < WholeLowestExponent) return false;
    int32_t total = 0;
    for (size_t s = 0; s < count; ++s) {
        if (sources[s].weight == 0) continue;
        int32_t shift = sources[s].exponent - lowest;
        if (shift > 9) return false;
        int32_t weight = sources[s].weight * (1 << shift);
        total += weight < 0 ? -weight : weight;
        if (total > WholeWeightLimit) return false;
        sources[s].weight = weight;
    }
    *unitExponent = lowest;
    return true;
}

// Leaves out the sources of weight 0, which add nothing; the count left.
size_t Whole_DropSilent(MixSource* sources, size_t count) {
    size_t kept = 0;
    for (size_t s = 0; s < count; ++s)
        if (sources[s].weight != 0) sources[kept++] = sources[s];
    return kept;
}

void Mix_Sum(MixSource* sources, size_t count, int16_t* block, size_t samples) {
    const SimdKernels* kernels = Simd_Active();
    int32_t unitExponent = 0;
    size_t done = 0;
    if (Whole_Find(sources, count, &unitExponent)) {
        count = Whole_DropSilent(sources, count);
        if (count == 0) return Block_WriteSilence(block, samples / 2);
        done = kernels->MixWhole(sources, count, block, samples, unitExponent);
    } else {
        done = kernels->MixFloat(sources, count, g_mixer.sums.items, block, samples);
    }
    Mix_Tail(sources, count, block, done, samples);
}

// ---- The float mix ----
//
// Every instrument's float sound, through its chain, scaled by its volume
// and pan and summed in float in list order; then the master chain over the
// sum. The 16-bit mix is this mix converted whenever effects, a pan or an
// instrument with one output take part; otherwise it is the mix of the
// passes' 16-bit blocks above, bit for bit what it has always been.

struct FloatMix {
    float* left;  // the master's channels
    float* right;
    bool ready;  // false when the buffers could not be had: silence
};

bool Slot_IsEffect(const PluginSlot* slot) { return slot->Role == SlotEffect; }

// Whether the 16-bit mix of the passes' blocks is the mix to give: nothing
// in the list asks for more than it does.
bool Mix_IsPlain(size_t slotCount) {
    for (size_t i = 0; i < slotCount; ++i) {
        PluginSlot* slot = Host_FindSlot((int32_t)i);
        if (!slot) continue;
        if (Slot_IsEffect(slot) || slot->Pan.load(std::memory_order_relaxed) != 0 || slot->Effect->numOutputs == 1)
            return false;
    }
    return true;
}

bool FloatPool_Reserve(size_t slotCount, size_t stride) {
    size_t channels = slotCount + 1;  // the master's too
    if (stride != 0 && channels > SIZE_MAX / sizeof(float) / 2 / stride) return false;
    return PoolArray_Reserve(g_mixer.channels, channels * 2 * stride, 4096) &&
           PoolArray_Reserve(g_mixer.chains, slotCount, 16) && PoolArray_Reserve(g_mixer.jobs, slotCount, 16);
}

// The effects whose chain is owner's (null: the master's), in list order,
// appended at chains[count]; the new count. An instrument's come after it.
size_t Chain_Collect(const PluginSlot* owner, size_t from, size_t slotCount, size_t count) {
    for (size_t i = from; i < slotCount; ++i) {
        PluginSlot* slot = Host_FindSlot((int32_t)i);
        if (slot && Slot_IsEffect(slot) && slot->ChainOwner == owner) g_mixer.chains.items[count++] = slot;
    }
    return count;
}

// Constant power, unity at the centre: the two gains' squares sum to 2 at
// every position, so a centred source keeps its level in each channel and
// a source panned hard to one side is 3 dB louder there. The ends and the
// centre are exact.
void Pan_Gains(int32_t pan, double* left, double* right) {
    if (pan == 0) {
        *left = *right = 1.0;
        return;
    }
    const double quarterTurn = 1.5707963267948966;
    double angle = (double)(pan + 100) / 200.0 * quarterTurn;
    *left = pan == 100 ? 0.0 : 1.4142135623730951 * std::cos(angle);
    *right = pan == -100 ? 0.0 : 1.4142135623730951 * std::sin(angle);
}

void Mix_AddScaled(float* sum, const float* channel, float gain, size_t frames) {
    if (gain == 0.0f) return;
    for (size_t f = 0; f < frames; ++f) sum[f] += gain * channel[f];
}

void Mix_AddSource(const RenderJob& job, FloatMix& mix, size_t frames) {
    double volume = (double)job.slot->Volume.load(std::memory_order_relaxed);
    double left = 0.0, right = 0.0;
    Pan_Gains(job.slot->Pan.load(std::memory_order_relaxed), &left, &right);
    Mix_AddScaled(mix.left, job.left, (float)(volume * left), frames);
    Mix_AddScaled(mix.right, job.right, (float)(volume * right), frames);
}

// Renders every chain (instruments on the render pool, each with its
// effects on one thread), sums them and runs the master chain. The caller
// holds EngineLock.
FloatMix Mix_Float(size_t frames) {
    FloatMix mix = {nullptr, nullptr, false};
    size_t slotCount = (size_t)Host_SlotCount();
    size_t stride = Channel_Stride(frames);
    if (!FloatPool_Reserve(slotCount, stride)) return mix;
    float* channels = g_mixer.channels.items;
    RenderJob* jobs = g_mixer.jobs.items;
    size_t jobCount = 0, chained = 0;
    for (size_t i = 0; i < slotCount; ++i) {
        PluginSlot* slot = Host_FindSlot((int32_t)i);
        if (!slot || Slot_IsEffect(slot)) continue;
        size_t first = chained;
        chained = Chain_Collect(slot, i + 1, slotCount, chained);
        float* left = channels + 2 * jobCount * stride;
        jobs[jobCount] = RenderJob{slot,  nullptr, Volume_IsZero(slot),    RenderFailed,
                                   left,  left + stride, g_mixer.chains.items + first, chained - first};
        ++jobCount;
    }
    size_t masterFirst = chained;
    chained = Chain_Collect(nullptr, 0, slotCount, chained);
    const int32_t sampleRate = Host_SampleRate();
    uint32_t byteCount = (uint32_t)(frames * 4);
    Jobs_Render(jobs, jobCount, byteCount, sampleRate);
    mix.left = channels + 2 * slotCount * stride;
    mix.right = mix.left + stride;
    std::memset(mix.left, 0, frames * sizeof(float));
    std::memset(mix.right, 0, frames * sizeof(float));
    for (size_t k = 0; k < jobCount; ++k)
        if (jobs[k].result == RenderWritten && !jobs[k].outputUnused) Mix_AddSource(jobs[k], mix, frames);
    RenderPass_Effects(RenderContext_Shared(), g_mixer.chains.items + masterFirst, chained - masterFirst, mix.left,
                       mix.right, frames, sampleRate);
    mix.ready = true;
    return mix;
}

// The float mix converted by the rule of every 16-bit sample.
void Mix_FloatTo16(const FloatMix& mix, int16_t* block, size_t frames) {
    size_t f = Simd_Active()->ConvertOutStereo(mix.left, mix.right, block, frames);
    for (; f < frames; ++f) {
        block[2 * f] = Pcm_FromUnit(mix.left[f]);
        block[2 * f + 1] = Pcm_FromUnit(mix.right[f]);
    }
}

int32_t Volume_ToPercent(float volume) {
    double percent = (double)volume / 0.01;
    if (!(percent > -2147483648.0)) return percent != percent ? 0 : INT32_MIN;
    if (percent >= 2147483648.0) return INT32_MAX;
    return (int32_t)percent;  // truncated toward zero, not rounded
}

void Mix_Block(int16_t* block, int32_t byteCount, size_t frames) {
    size_t slotCount = (size_t)Host_SlotCount();
    if (slotCount == 0) return Block_WriteSilence(block, frames);
    if (!Mix_IsPlain(slotCount)) {
        FloatMix mix = Mix_Float(frames);
        if (!mix.ready) return Block_WriteSilence(block, frames);
        return Mix_FloatTo16(mix, block, frames);
    }
    size_t samplesPerSlot = frames * 2;  // what a pass writes of the block
    if (!Pool_Reserve(slotCount, samplesPerSlot)) return Block_WriteSilence(block, frames);
    size_t sources = Mix_RenderAll(slotCount, byteCount, samplesPerSlot);
    if (frames > 0) Mix_Sum(g_mixer.sources.items, sources, block, frames * 2);
}

}  // namespace

void Mixer_ReleaseBuffers() {
    RenderPool_Stop();
    PoolArray_Release(g_mixer.samples);
    PoolArray_Release(g_mixer.sums);
    PoolArray_Release(g_mixer.sources);
    PoolArray_Release(g_mixer.jobs);
    PoolArray_Release(g_mixer.channels);
    PoolArray_Release(g_mixer.chains);
}

// Every plug-in of the block reads the time information written for it
// before the first pass; the transport counts the block's frames once it
// is mixed, whether or not a plug-in is there to hear them.
void MixPlugins(int16_t* block, int32_t byteCount) {
    if (byteCount < 0 || (!block && byteCount >= 4)) return;
    size_t frames = (size_t)byteCount / 4;
    Transport_BeginBlock();
    Mix_Block(block, byteCount, frames);
    Transport_EndBlock(frames);
}

// The transport counts the block as for the 16-bit mix.
void MixPlugins_Float(float* stereo, int32_t frames) {
    if (!stereo || frames <= 0) return MixPlugins(nullptr, 0);
    if (frames > INT32_MAX / 4) frames = INT32_MAX / 4;
    size_t count = (size_t)frames;
    Transport_BeginBlock();
    FloatMix mix = Mix_Float(count);
    if (!mix.ready) std::memset(stereo, 0, count * 2 * sizeof(float));
    for (size_t f = 0; f < count && mix.ready; ++f) {
        stereo[2 * f] = mix.left[f];
        stereo[2 * f + 1] = mix.right[f];
    }
    Transport_EndBlock(count);
}

void Mixer_Output(int16_t* block, int32_t byteCount) {
    if (!EngineLock_EnterIfReady()) {
        if (block && byteCount >= 4) Block_WriteSilence(block, (size_t)byteCount / 4);
        return;
    }
    MixPlugins(block, byteCount);
    EngineLock_Leave();
}

void Mixer_OutputFloat(float* stereo, int32_t frames) {
    if (!EngineLock_EnterIfReady()) {
        if (stereo && frames > 0) std::memset(stereo, 0, (size_t)frames * 2 * sizeof(float));
        return;
    }
    MixPlugins_Float(stereo, frames);
    EngineLock_Leave();
}

int32_t Mixer_SetPan(int32_t index, int32_t pan) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (!slot || Slot_IsEffect(slot)) return 0;
    slot->Pan.store(pan < -100 ? -100 : (pan > 100 ? 100 : pan), std::memory_order_relaxed);
    return 1;
}

int32_t Mixer_GetPan(int32_t index) {
    SlotHold hold(index);
    return hold.slot ? hold.slot->Pan.load(std::memory_order_relaxed) : 0;
}

int32_t Mixer_SetRenderThreads(int32_t threads) { return RenderPool_SetThreads(threads); }

void Mixer_SetVolume(int32_t index, int32_t percent) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (slot) slot->Volume.store((float)((double)percent * 0.01), std::memory_order_relaxed);
}

int32_t Mixer_GetVolume(int32_t index) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    return slot ? Volume_ToPercent(slot->Volume.load(std::memory_order_relaxed)) : 0;
}

// Under EngineLock, so the two calls never meet a render pass of the
// plug-in on another thread, and in the plug-in's call lock, so they come
// one after the other with no other request between them.
void Mixer_Reset(int32_t index) {
    if (!EngineLock_EnterIfReady()) return;
    PluginSlot* slot = Host_FindSlot(index);
    if (slot) {
        Platform_LockEnter(slot->CallLock);
        CallDispatcher(slot->Effect, effMainsChanged, 0, 0, nullptr, 0.0);
        CallDispatcher(slot->Effect, effMainsChanged, 0, 1, nullptr, 0.0);
        Platform_LockLeave(slot->CallLock);
    }
    EngineLock_Leave();
}
