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
// The sums follow the rule bit for bit on two paths: in 32-bit integers
// when every volume is a small whole multiple of one power of two (unity
// gain above all), where the rule's float sums are provably exact, and in
// float and double otherwise.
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
    int32_t weight;    // the volume as a whole multiple of the mix's unit (Whole_Find)
    int32_t exponent;  // Whole_Find's working value
};

struct MixerPool {
    int16_t* samples;  // every slot's render block, one after the other
    size_t sampleCapacity;
    float* sums;       // the mixed block before conversion
    size_t sumCapacity;
    MixSource* sources;
    size_t sourceCapacity;
};

MixerPool g_mixer = {nullptr, 0, nullptr, 0, nullptr, 0};

bool Pool_GrowSamples(size_t count) {
    if (count <= g_mixer.sampleCapacity && g_mixer.samples) return true;
    int16_t* samples = new (std::nothrow) int16_t[count];
    if (!samples) return false;
    delete[] g_mixer.samples;
    g_mixer.samples = samples;
    g_mixer.sampleCapacity = count;
    return true;
}

bool Pool_GrowSums(size_t count) {
    if (count <= g_mixer.sumCapacity && g_mixer.sums) return true;
    float* sums = new (std::nothrow) float[count];
    if (!sums) return false;
    delete[] g_mixer.sums;
    g_mixer.sums = sums;
    g_mixer.sumCapacity = count;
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
    return Pool_GrowSamples(slots * samplesPerSlot) && Pool_GrowSums(samplesPerSlot) && Pool_GrowSources(slots);
}

void Block_WriteSilence(int16_t* block, size_t frames) { std::memset(block, 0, frames * 4); }

// Every slot renders over silence into its own block; all are rendered
// before any is mixed. A block is zeroed only when the pass did not write
// it (a fault): the pass over silence writes every sample otherwise. Empty
// entries of the list take no part.
size_t Mix_RenderAll(size_t slotCount, int32_t byteCount, size_t samplesPerSlot) {
    size_t sources = 0;
    for (size_t i = 0; i < slotCount; ++i) {
        PluginSlot* slot = Host_FindSlot((int32_t)i);
        if (!slot) continue;
        int16_t* block = g_mixer.samples + sources * samplesPerSlot;
        if (!RenderPlugin_OverSilence((int32_t)i, block, (uint32_t)byteCount, MixSampleRate, MixChannels))
            std::memset(block, 0, samplesPerSlot * sizeof(int16_t));
        g_mixer.sources[sources].samples = block;
        g_mixer.sources[sources].volume = &slot->Volume;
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

#if defined(__SSE2__)
// Samples are summed in chunks, all slots over one chunk before the next,
// with the sums in registers. Each volume is read once per slot and chunk
// (16 frames; 8 on the 32-bit build), so a volume set during a mix takes
// effect from the next chunk on.
#if defined(__x86_64__)
const size_t MixUnits = 4;  // 32 samples: sixteen registers hold the sums and the work
#else
const size_t MixUnits = 2;  // 16 samples: the 32-bit build has eight
#endif
const size_t MixChunk = 8 * MixUnits;

// A volume of at most nine significant bits (and no tiny exponent) times a
// 16-bit sample times 1/32768 is exact in float, and a float sum of two
// floats rounds as the double sum rounded to float does: such volumes, 100
// and 50 percent among them, take the float path.
bool Volume_IsShort(float volume) {
    uint32_t bits;
    std::memcpy(&bits, &volume, sizeof bits);
    uint32_t exponent = (bits >> 23) & 0xFFu;
    if ((bits & 0x7FFFFFFFu) == 0) return true;
    return (bits & 0x7FFFu) == 0 && exponent >= 32 && exponent < 255;
}

// The samples arrive as 16-bit values in the upper half of each 32-bit
// lane (times 65536, exactly); the scales take that factor back out.
inline __m128i Mix_WidenLow(__m128i samples) { return _mm_unpacklo_epi16(_mm_setzero_si128(), samples); }
inline __m128i Mix_WidenHigh(__m128i samples) { return _mm_unpackhi_epi16(_mm_setzero_si128(), samples); }
const float MixWidenedScale = PcmToFloatScale / 65536.0f;  // 2^-31

inline __m128 Mix_AddShort4(__m128 sum, __m128i samples, __m128 scale) {
    return _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(samples), scale));
}

inline __m128 Mix_AddWide4(__m128 sum, __m128i samples, __m128d scale) {
    __m128d low = _mm_add_pd(_mm_cvtps_pd(sum), _mm_mul_pd(_mm_cvtepi32_pd(samples), scale));
    __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)),
                              _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(samples, _MM_SHUFFLE(3, 2, 3, 2))), scale));
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

struct MixSums {
    __m128 sums[2 * MixUnits];
};

inline void Mix_AddSource(MixSums& chunk, const int16_t* samples, float volume) {
    if (Volume_IsShort(volume)) {
        const __m128 scale = _mm_set1_ps(volume * MixWidenedScale);
#pragma GCC unroll 4
        for (size_t u = 0; u < MixUnits; ++u) {
            __m128i eight = _mm_loadu_si128((const __m128i*)(samples + 8 * u));
            chunk.sums[2 * u] = Mix_AddShort4(chunk.sums[2 * u], Mix_WidenLow(eight), scale);
            chunk.sums[2 * u + 1] = Mix_AddShort4(chunk.sums[2 * u + 1], Mix_WidenHigh(eight), scale);
        }
    } else {
        const __m128d scale = _mm_set1_pd((double)volume * (double)MixWidenedScale);
#pragma GCC unroll 4
        for (size_t u = 0; u < MixUnits; ++u) {
            __m128i eight = _mm_loadu_si128((const __m128i*)(samples + 8 * u));
            chunk.sums[2 * u] = Mix_AddWide4(chunk.sums[2 * u], Mix_WidenLow(eight), scale);
            chunk.sums[2 * u + 1] = Mix_AddWide4(chunk.sums[2 * u + 1], Mix_WidenHigh(eight), scale);
        }
    }
}

void Mix_SumChunk(const MixSource* sources, size_t count, size_t position, float* sums) {
    MixSums chunk;
#pragma GCC unroll 8
    for (size_t k = 0; k < 2 * MixUnits; ++k) chunk.sums[k] = _mm_setzero_ps();
    for (size_t s = 0; s < count; ++s)
        Mix_AddSource(chunk, sources[s].samples + position, sources[s].volume->load(std::memory_order_relaxed));
#pragma GCC unroll 8
    for (size_t k = 0; k < 2 * MixUnits; ++k) _mm_storeu_ps(sums + position + 4 * k, chunk.sums[k]);
}

// The sums, rounded to nearest as they were formed, to samples; the
// conversion rounds toward zero, so it runs as a pass of its own.
void Mix_Convert(const float* sums, int16_t* block, size_t samples) {
    uint32_t saved = Pcm_EnterTowardZero();
    size_t p = 0;
    for (; p + 8 <= samples; p += 8) {
        __m128i first = Pcm_FromUnitTowardZero(_mm_loadu_ps(sums + p));
        __m128i second = Pcm_FromUnitTowardZero(_mm_loadu_ps(sums + p + 4));
        _mm_storeu_si128((__m128i*)(block + p), Pcm_Finish(first, second));
    }
    for (; p < samples; p += 4) Pcm_FromUnitFew(sums + p, samples - p < 4 ? samples - p : 4, block + p, 1);
    Pcm_Leave(saved);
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
const int32_t WholeWeightLimit = 512;  // 32767 * 512 < 2^24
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

const size_t WholeUnits = MixUnits;
const size_t WholeChunk = 8 * WholeUnits;

struct WholeSums {
    __m128i sums[2 * WholeUnits];
};

// Two sources at once: their samples interleaved, each pair times the two
// weights and added in one step (pmaddwd; products and pair sums stay far
// inside 32 bits). A lone source is paired with silence.
inline __attribute__((always_inline)) void Whole_AddEight(WholeSums& chunk, size_t u, __m128i a, __m128i b, __m128i weights) {
    chunk.sums[2 * u] = _mm_add_epi32(chunk.sums[2 * u], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
    chunk.sums[2 * u + 1] = _mm_add_epi32(chunk.sums[2 * u + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
}

inline __attribute__((always_inline)) void Whole_AddPair(WholeSums& chunk, const int16_t* first, const int16_t* second, __m128i weights) {
#pragma GCC unroll 4
    for (size_t u = 0; u < WholeUnits; ++u)
        Whole_AddEight(chunk, u, _mm_loadu_si128((const __m128i*)(first + 8 * u)),
                       _mm_loadu_si128((const __m128i*)(second + 8 * u)), weights);
}

inline __attribute__((always_inline)) void Whole_AddOne(WholeSums& chunk, const int16_t* samples, __m128i weights) {
#pragma GCC unroll 4
    for (size_t u = 0; u < WholeUnits; ++u)
        Whole_AddEight(chunk, u, _mm_loadu_si128((const __m128i*)(samples + 8 * u)), _mm_setzero_si128(), weights);
}

inline __m128i Whole_PairWeights(int32_t first, int32_t second) {
    return _mm_set1_epi32((int32_t)(((uint32_t)second << 16) | ((uint32_t)first & 0xFFFFu)));
}

inline __attribute__((always_inline)) void Whole_SumChunk(const MixSource* sources, size_t count, size_t position, WholeSums& chunk) {
#pragma GCC unroll 8
    for (size_t k = 0; k < 2 * WholeUnits; ++k) chunk.sums[k] = _mm_setzero_si128();
    size_t s = 0;
    for (; s + 2 <= count; s += 2)
        Whole_AddPair(chunk, sources[s].samples + position, sources[s + 1].samples + position,
                      Whole_PairWeights(sources[s].weight, sources[s + 1].weight));
    if (s < count) Whole_AddOne(chunk, sources[s].samples + position, Whole_PairWeights(sources[s].weight, 0));
}

// Sums in units of 2^-15 (E = 0) to samples, in integers: less one step
// above 16384 in size, then clamped by the saturating pack.
inline __m128i Whole_FromUnits(__m128i sums) {
    __m128i above = _mm_cmpgt_epi32(sums, _mm_set1_epi32(16384));
    __m128i below = _mm_cmplt_epi32(sums, _mm_set1_epi32(-16384));
    return _mm_sub_epi32(_mm_add_epi32(sums, above), below);
}

void Whole_MixUnity(const MixSource* sources, size_t count, int16_t* block, size_t samples) {
    for (size_t p = 0; p + WholeChunk <= samples; p += WholeChunk) {
        WholeSums chunk;
        Whole_SumChunk(sources, count, p, chunk);
#pragma GCC unroll 4
        for (size_t u = 0; u < WholeUnits; ++u)
            _mm_storeu_si128((__m128i*)(block + p + 8 * u),
                             Pcm_Finish(Whole_FromUnits(chunk.sums[2 * u]), Whole_FromUnits(chunk.sums[2 * u + 1])));
    }
}

// Any other unit: the sums, exact as floats, scaled by the unit (a power of
// two) and converted as the render pass does, toward zero.
void Whole_MixScaled(const MixSource* sources, size_t count, int16_t* block, size_t samples, float unit) {
    const __m128 scale = _mm_set1_ps(unit);
    uint32_t saved = Pcm_EnterTowardZero();
    for (size_t p = 0; p + WholeChunk <= samples; p += WholeChunk) {
        WholeSums chunk;
        Whole_SumChunk(sources, count, p, chunk);
#pragma GCC unroll 4
        for (size_t u = 0; u < WholeUnits; ++u) {
            __m128i first = Pcm_FromUnitTowardZero(_mm_mul_ps(_mm_cvtepi32_ps(chunk.sums[2 * u]), scale));
            __m128i second = Pcm_FromUnitTowardZero(_mm_mul_ps(_mm_cvtepi32_ps(chunk.sums[2 * u + 1]), scale));
            _mm_storeu_si128((__m128i*)(block + p + 8 * u), Pcm_Finish(first, second));
        }
    }
    Pcm_Leave(saved);
}

// The rule itself for the samples after the last whole chunk.
void Mix_Tail(const MixSource* sources, size_t count, int16_t* block, size_t from, size_t samples) {
    for (size_t p = from; p < samples; ++p) block[p] = Pcm_FromUnit(Mix_SampleSum(sources, count, p));
}

// One source at weight +-1 and E = 0 (one plug-in at unity gain, the others
// muted): the sum is the sample itself (negated), so the whole mix stays in
// 16-bit lanes, eight samples at a time.
void Whole_MixOneAtUnity(const int16_t* samples, int32_t weight, int16_t* block, size_t count) {
    const __m128i above = _mm_set1_epi16(16384), below = _mm_set1_epi16(-16384);
    const __m128i flip = _mm_set1_epi16(weight < 0 ? -1 : 0);
    for (size_t p = 0; p + 8 <= count; p += 8) {
        __m128i sums = _mm_loadu_si128((const __m128i*)(samples + p));
        sums = _mm_sub_epi16(_mm_xor_si128(sums, flip), flip);  // never -32768, so never overflows
        __m128i mixed = _mm_sub_epi16(_mm_add_epi16(sums, _mm_cmpgt_epi16(sums, above)), _mm_cmplt_epi16(sums, below));
        _mm_storeu_si128((__m128i*)(block + p), mixed);
    }
}

// Leaves out the sources of weight 0, which add nothing; the count left.
size_t Whole_DropSilent(MixSource* sources, size_t count) {
    size_t kept = 0;
    for (size_t s = 0; s < count; ++s)
        if (sources[s].weight != 0) sources[kept++] = sources[s];
    return kept;
}

void Mix_Sum(MixSource* sources, size_t count, int16_t* block, size_t samples) {
    int32_t unitExponent = 0;
    if (Whole_Find(sources, count, &unitExponent)) {
        count = Whole_DropSilent(sources, count);
        if (count == 1 && unitExponent == 0 && (sources[0].weight == 1 || sources[0].weight == -1)) {
            Whole_MixOneAtUnity(sources[0].samples, sources[0].weight, block, samples);
            return Mix_Tail(sources, count, block, samples - samples % 8, samples);
        }
        if (unitExponent == 0)
            Whole_MixUnity(sources, count, block, samples);
        else
            Whole_MixScaled(sources, count, block, samples, std::ldexp(1.0f, unitExponent - 15));
        return Mix_Tail(sources, count, block, samples - samples % WholeChunk, samples);
    }
    float* sums = g_mixer.sums;
    size_t p = 0;
    for (; p + MixChunk <= samples; p += MixChunk) Mix_SumChunk(sources, count, p, sums);
    for (; p < samples; ++p) sums[p] = Mix_SampleSum(sources, count, p);
    Mix_Convert(sums, block, samples);
}
#else
void Mix_Sum(MixSource* sources, size_t count, int16_t* block, size_t samples) {
    for (size_t p = 0; p < samples; ++p) block[p] = Pcm_FromUnit(Mix_SampleSum(sources, count, p));
}
#endif

int32_t Volume_ToPercent(float volume) {
    double percent = (double)volume / 0.01;
    if (!(percent > -2147483648.0)) return percent != percent ? 0 : INT32_MIN;
    if (percent >= 2147483648.0) return INT32_MAX;
    return (int32_t)percent;  // truncated toward zero, not rounded
}

}  // namespace

void Mixer_ReleaseBuffers() {
    delete[] g_mixer.samples;
    delete[] g_mixer.sums;
    delete[] g_mixer.sources;
    g_mixer = MixerPool{nullptr, 0, nullptr, 0, nullptr, 0};
}

void MixPlugins(int16_t* block, int32_t byteCount) {
    if (!block || byteCount < 4) return;
    size_t frames = (size_t)byteCount / 4;
    size_t slotCount = (size_t)Host_SlotCount();
    if (slotCount == 0) return Block_WriteSilence(block, frames);
    size_t samplesPerSlot = frames * 2;  // what a pass writes of the block
    if (!Pool_Reserve(slotCount, samplesPerSlot)) return Block_WriteSilence(block, frames);
    size_t sources = Mix_RenderAll(slotCount, byteCount, samplesPerSlot);
    Mix_Sum(g_mixer.sources, sources, block, frames * 2);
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
