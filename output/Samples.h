// Sample conversions of the output files, on the mixer's rule: clamp to
// [-1, +1] (not-a-number counts as -1), scale by the depth's largest value
// (2^(bits-1) - 1, as 32767 for 16 bits) and round to nearest, halfway
// cases to even, as if the product were exact. Float files take the mix
// as it is, unclamped.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/Pcm.h"

// A float times 2^23 - 1 or 2^31 - 1, rounded: formed whole in 64-bit
// integers from the float's own mantissa and exponent, so it is exact at
// 32 bits too, where a double product would round before the rounding, and
// it needs no rounding call (slow in the Windows C runtime).
inline int32_t Sample_ToPcmScaled(float value, uint32_t fullScale) {
    float unit = (float)Pcm_ClampUnit((double)value);  // exact: the bounds are floats
    uint32_t bits;
    std::memcpy(&bits, &unit, sizeof bits);
    uint32_t biased = (bits >> 23) & 0xFFu;
    uint64_t mantissa = bits & 0x7FFFFFu;
    if (biased != 0) mantissa |= 0x800000u;
    int32_t shift = biased == 0 ? 149 : 150 - (int32_t)biased;  // unit = mantissa / 2^shift, shift >= 23
    if (shift > 56) return 0;  // below 2^-32: the product stays under one half
    uint64_t product = mantissa * fullScale;
    uint64_t whole = product >> shift;
    uint64_t rest = product & ((1ull << shift) - 1);
    uint64_t half = 1ull << (shift - 1);
    if (rest > half || (rest == half && (whole & 1u))) ++whole;
    return (bits >> 31) ? -(int32_t)whole : (int32_t)whole;
}

inline int32_t Sample_ToPcm24(float value) { return Sample_ToPcmScaled(value, 8388607u); }
inline int32_t Sample_ToPcm32(float value) { return Sample_ToPcmScaled(value, 2147483647u); }

// The 16-bit block widened, as MixPlugins_Float widens it: exact.
inline float Sample_FromPcm16(int16_t value) { return (float)((double)value * PcmInputScale); }
