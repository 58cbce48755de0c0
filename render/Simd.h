// The mixer's and the render pass's inner loops, in one table per vector
// width, chosen once at run time from what the processor and the system
// support. Every kernel gives the bits the plain rule gives (Pcm.h): they
// differ only in how many samples one instruction handles.
//
// A kernel handles the leading part of its work that fills whole vectors
// (or whole chunks) and answers how many frames or samples that was; the
// caller finishes the rest with the plain rule. The plain table handles
// nothing, so the caller's rule does everything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum SimdLevel : int32_t {
    SimdPlain = 0,
    SimdSse2 = 1,
    SimdAvx2 = 2,
    SimdAvx512 = 3,
    SimdLevelCount = 4,
};

// One slot's part in a mix, as the sum kernels read it.
struct MixSource {
    const int16_t* samples;
    const std::atomic<float>* volume;
    int32_t weight;    // the volume as a whole multiple of the mix's unit (Whole_Find)
    int32_t exponent;  // Whole_Find's working value
};

struct SimdKernels {
    SimdLevel level;
    const char* name;
    // Converts the two channels of a stereo block to samples (clamp, x 32767,
    // half to even) and leaves both buffers at 0.0. Frames done.
    size_t (*ConvertOutStereo)(float* left, float* right, int16_t* output, size_t frames);
    // Whether every value's bits are 0 (+0.0 only). Handles all count values.
    bool (*IsPositiveZero)(const float* values, size_t count);
    // The sum of the float path: every source times its volume, rounded to
    // float after each addition, converted. sums is scratch of samples
    // floats. Samples done.
    size_t (*MixFloat)(const MixSource* sources, size_t count, float* sums, int16_t* block, size_t samples);
    // The sum in whole units of 2^(unitExponent - 15), each source's weight
    // set (Whole_Find), silent sources left out. Samples done.
    size_t (*MixWhole)(const MixSource* sources, size_t count, int16_t* block, size_t samples,
                       int32_t unitExponent);
};

// The kernels in use: the widest the machine has, or what ORVANE_SIMD
// ("plain", "sse2", "avx2", "avx512") asks for when the machine has it.
const SimdKernels* Simd_Active();
// The widest level this machine and build can run.
SimdLevel Simd_MachineLevel();
// The table of one level, or null when the machine or the build lacks it.
const SimdKernels* Simd_KernelsOf(SimdLevel level);
// Puts one level in use (tests, benchmarks); false, and nothing changed,
// when the machine lacks it. Not while a mix runs.
bool Simd_Select(SimdLevel level);
// The level a name stands for ("sse2" ...); SimdLevelCount when none.
SimdLevel Simd_LevelNamed(const char* name);

// The tables, one per file; each is null where the build cannot make it.
extern const SimdKernels* const SimdKernelsPlain;
extern const SimdKernels* const SimdKernelsSse2;
extern const SimdKernels* const SimdKernelsAvx2;
extern const SimdKernels* const SimdKernelsAvx512;
