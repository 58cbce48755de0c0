// Sample conversions shared by the render pass and the mixer.
//
// Float to 16 bits: clamp to [-1, +1] (not-a-number counts as -1), scale by
// 32767 and round to nearest, halfway cases to even. The scaling is done in
// double, where it is exact, so rounding sees the true product: the only
// halfway values a float can reach are then +-16383.5 (from +-0.5). A float
// product would round first and turn values just above a half into ties.
//
// The vector forms use SSE2 and round through the SSE control register,
// which holds round-to-nearest under the library's floating-point default.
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

inline int16_t Pcm_FromUnit(double value) {
    double scaled = Pcm_ClampUnit(value) * PcmFullScale;
#if defined(__SSE2__)
    return (int16_t)_mm_cvtsd_si32(_mm_set_sd(scaled));
#else
    return (int16_t)std::nearbyint(scaled);
#endif
}

#if defined(__SSE2__)
// Two values to two 32-bit samples in the low half of the result. maxpd
// answers its second operand when either is not a number, so a NaN lands
// on -1 exactly as in the scalar form.
inline __m128i Pcm_FromUnitPd(__m128d value) {
    value = _mm_max_pd(value, _mm_set1_pd(-1.0));
    value = _mm_min_pd(value, _mm_set1_pd(1.0));
    return _mm_cvtpd_epi32(_mm_mul_pd(value, _mm_set1_pd(PcmFullScale)));
}

// Four floats to four 32-bit samples.
inline __m128i Pcm_FromUnitPs(__m128 value) {
    __m128i low = Pcm_FromUnitPd(_mm_cvtps_pd(value));
    __m128i high = Pcm_FromUnitPd(_mm_cvtps_pd(_mm_movehl_ps(value, value)));
    return _mm_unpacklo_epi64(low, high);
}

// Eight 16-bit samples widened to 32 bits: samples 0-3 and 4-7.
inline __m128i Pcm_WidenLow(__m128i samples) { return _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16); }
inline __m128i Pcm_WidenHigh(__m128i samples) { return _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16); }
#endif
