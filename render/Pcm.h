// Sample conversions shared by the render pass and the mixer: the rule in
// scalar form, which every vector kernel (Simd.h) reproduces bit for bit.
//
// Float to 16 bits: clamp to [-1, +1] (not-a-number counts as -1), scale by
// 32767 and round to nearest, halfway cases to even, as if the product were
// exact. Then the only halfway values are +-16383.5 (from +-0.5): a product
// rounded to nearest float first would turn values just off a half into
// ties and round some of them the wrong way. In double the product is
// exact. Rounding to nearest must be in force (the library's default).
#pragma once

#include <cmath>
#include <cstdint>

#include "host/Host.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const double PcmFullScale = (double)FloatToPcmScale;  // 32767
const double PcmInputScale = (double)PcmToFloatScale;  // 1/32768, a power of two

inline double Pcm_ClampUnit(double value) {
    if (!(value >= -1.0)) return -1.0;  // below the range, or not a number
    if (value > 1.0) return 1.0;
    return value;
}

inline int16_t Pcm_FromUnit(double value) { return (int16_t)std::nearbyint(Pcm_ClampUnit(value) * PcmFullScale); }

#if defined(__SSE2__)
// Eight 16-bit samples widened to 32 bits: samples 0-3 and 4-7.
inline __m128i Pcm_WidenLow(__m128i samples) { return _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16); }
inline __m128i Pcm_WidenHigh(__m128i samples) { return _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16); }
#endif
