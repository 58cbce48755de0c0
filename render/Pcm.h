// Sample conversions shared by the render pass and the mixer.
//
// Float to 16 bits: clamp to [-1, +1] (not-a-number counts as -1), scale by
// 32767 and round to nearest, halfway cases to even, as if the product were
// exact. Then the only halfway values are +-16383.5 (from +-0.5): a product
// rounded to nearest float first would turn values just off a half into
// ties and round some of them the wrong way.
//
// The scalar form works in double, where the product is exact. The vector
// form stays in float: with the product rounded toward zero, a value whose
// fraction reaches one half truly lies at or beyond the half, so rounding
// half away from zero gives the exact result, and the one true tie that
// rounds away from zero, +-16383.5, rounds to the even +-16384 as well. It
// runs between Pcm_EnterTowardZero and Pcm_Leave, which set and restore the
// SSE rounding mode; nothing in between may depend on rounding to nearest.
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
const uint32_t PcmRoundingBits = 0x6000;     // the SSE control register's rounding field
const uint32_t PcmRoundTowardZero = 0x6000;

inline uint32_t Pcm_EnterTowardZero() {
    uint32_t saved = _mm_getcsr();
    _mm_setcsr((saved & ~PcmRoundingBits) | PcmRoundTowardZero);
    return saved;
}

inline void Pcm_Leave(uint32_t saved) { _mm_setcsr(saved); }

// Four floats to four 32-bit values whose saturation to 16 bits, clipped
// at -32767 (Pcm_Finish), is the sample. minps answers its second operand
// when either is not a number, so a NaN stays NaN, converts to the integer
// "indefinite" value (the lowest int32) and ends at -32767, as do values
// far below the range; values above it are clamped to 1 here.
inline __m128i Pcm_FromUnitTowardZero(__m128 value) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(FloatToPcmScale);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 away = _mm_or_ps(_mm_and_ps(value, sign), half);  // the product's sign is the value's
    __m128 product = _mm_mul_ps(_mm_min_ps(one, value), scale);
    return _mm_cvttps_epi32(_mm_add_ps(product, away));
}

// Eight 32-bit values to eight samples.
inline __m128i Pcm_Finish(__m128i first, __m128i second) {
    return _mm_max_epi16(_mm_packs_epi32(first, second), _mm_set1_epi16(-32767));
}

// Eight 16-bit samples widened to 32 bits: samples 0-3 and 4-7.
inline __m128i Pcm_WidenLow(__m128i samples) { return _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16); }
inline __m128i Pcm_WidenHigh(__m128i samples) { return _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16); }
#endif

#if defined(__SSE2__)
// Up to four floats (count below 4: a tail) to samples at output, stride
// apart; toward-zero rounding must be in force.
inline void Pcm_FromUnitFew(const float* values, size_t count, int16_t* output, size_t stride) {
    float padded[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < count; ++i) padded[i] = values[i];
    int16_t samples[8];
    _mm_storeu_si128((__m128i*)samples, Pcm_Finish(Pcm_FromUnitTowardZero(_mm_loadu_ps(padded)), _mm_setzero_si128()));
    for (size_t i = 0; i < count; ++i) output[i * stride] = samples[i];
}
#endif
