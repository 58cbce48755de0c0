// Sample conversions of the output files, on the mixer's rule: clamp to
// [-1, +1] (not-a-number counts as -1), scale by the depth's largest value
// (2^(bits-1) - 1, as 32767 for 16 bits) and round to nearest, halfway
// cases to even, as if the product were exact. Float files take the mix
// as it is, unclamped.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/Pcm.h"

const double Pcm24FullScale = 8388607.0;
const long double Pcm32FullScale = 2147483647.0L;

// A float times 2^23 - 1 is exact in double (24 + 23 bits).
inline int32_t Sample_ToPcm24(float value) {
    return (int32_t)std::nearbyint(Pcm_ClampUnit((double)value) * Pcm24FullScale);
}

// A float times 2^31 - 1 needs 55 bits: exact in the x87 long double that
// both our compilers give, where double would round before the rounding.
inline int32_t Sample_ToPcm32(float value) {
    return (int32_t)std::nearbyint((long double)Pcm_ClampUnit((double)value) * Pcm32FullScale);
}

// The 16-bit block widened, as MixPlugins_Float widens it: exact.
inline float Sample_FromPcm16(int16_t value) { return (float)((double)value * PcmInputScale); }
