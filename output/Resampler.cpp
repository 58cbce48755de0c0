// The recording's rate conversion, through libsoxr: its high-quality
// setting, 16-bit or float in and out without dither, so a conversion gives
// the same bits every time.
#include "output/Resampler.h"

#include <soxr.h>

#include <new>

namespace {

const unsigned Channels = 2;
// The input is fed in pieces of at most this many frames, and the output
// buffer holds what one piece can give, so the converter's own buffers
// reach their size with the first block and never grow after.
const size_t PieceFrames = 1024;
// Headroom beyond the ratio: the filter gives out what it held back before.
const size_t OutputSlackFrames = 64;

}  // namespace

struct Resampler {
    soxr_t converter;
    unsigned char* output;
    size_t outputFrames;
    size_t frameBytes;
};

namespace {

void Output_Hand(const Resampler* resampler, size_t frames, ResamplerSink sink) {
    if (frames > 0) sink(resampler->output, frames);
}

}  // namespace

bool Resampler_IsNeeded(int32_t engineRate, int32_t fileRate) {
    return fileRate != engineRate && fileRate >= ResamplerRateLowest && fileRate <= ResamplerRateHighest;
}

Resampler* Resampler_Create(int32_t inputRate, int32_t outputRate, ResamplerSamples samples) {
    Resampler* resampler = new (std::nothrow) Resampler();
    if (!resampler) return nullptr;
    bool isFloat = samples == ResamplerFloat;
    resampler->frameBytes = Channels * (isFloat ? sizeof(float) : sizeof(int16_t));
    resampler->outputFrames = PieceFrames * (size_t)outputRate / (size_t)inputRate + OutputSlackFrames;
    resampler->output = new (std::nothrow) unsigned char[resampler->outputFrames * resampler->frameBytes];
    soxr_datatype_t type = isFloat ? SOXR_FLOAT32_I : SOXR_INT16_I;
    soxr_io_spec_t io = soxr_io_spec(type, type);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    if (resampler->output)
        resampler->converter =
            soxr_create((double)inputRate, (double)outputRate, Channels, &error, &io, &quality, nullptr);
    if (!resampler->converter) {
        Resampler_Destroy(resampler);
        return nullptr;
    }
    return resampler;
}

void Resampler_Destroy(Resampler* resampler) {
    if (!resampler) return;
    if (resampler->converter) soxr_delete(resampler->converter);
    delete[] resampler->output;
    delete resampler;
}

void Resampler_Convert(Resampler* resampler, const void* frames, size_t frameCount, ResamplerSink sink) {
    const unsigned char* bytes = (const unsigned char*)frames;
    size_t done = 0;
    while (done < frameCount) {
        size_t piece = frameCount - done < PieceFrames ? frameCount - done : PieceFrames;
        size_t taken = 0, given = 0;
        if (soxr_process(resampler->converter, bytes + done * resampler->frameBytes, piece, &taken, resampler->output,
                         resampler->outputFrames, &given) != nullptr)
            return;
        Output_Hand(resampler, given, sink);
        if (taken == 0 && given == 0) return;  // nothing moves: the converter has failed
        done += taken;
    }
}

void Resampler_Flush(Resampler* resampler, ResamplerSink sink) {
    for (;;) {
        size_t given = 0;
        if (soxr_process(resampler->converter, nullptr, 0, nullptr, resampler->output, resampler->outputFrames,
                         &given) != nullptr)
            break;
        Output_Hand(resampler, given, sink);
        if (given == 0) break;
    }
    soxr_clear(resampler->converter);
}
