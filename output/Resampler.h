// Converts a recording from the rate the engine renders at to the rate its
// file was asked for, so the file plays at the pitch and length it was
// rendered at. Interleaved stereo in and out, 16-bit or float (a file deeper
// than 16 bits is converted before it is brought to its depth).
//
// Everything a conversion needs is allocated when it is created (with the
// output file): converting a block on the live path allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The rates a file may be asked for and converted to; a file asked for a
// rate outside them is written unconverted, its header as asked.
const int32_t ResamplerRateLowest = 8000;
const int32_t ResamplerRateHighest = 384000;

struct Resampler;

enum ResamplerSamples { ResamplerInt16, ResamplerFloat };

// Where converted audio goes: whole frames of the converter's samples.
typedef void (*ResamplerSink)(const void* frames, size_t frameCount);

// Whether a file asked for fileRate, of audio rendered at engineRate,
// needs converting.
bool Resampler_IsNeeded(int32_t engineRate, int32_t fileRate);
// Null when the converter cannot be had (no memory).
Resampler* Resampler_Create(int32_t inputRate, int32_t outputRate, ResamplerSamples samples);
void Resampler_Destroy(Resampler* resampler);
// Hands sink every converted frame of the block that is ready; the
// converter keeps what its filter still needs of the input.
void Resampler_Convert(Resampler* resampler, const void* frames, size_t frameCount, ResamplerSink sink);
// The tail the filter still holds, at the end of a recording; afterwards
// the converter starts afresh.
void Resampler_Flush(Resampler* resampler, ResamplerSink sink);
