// Output files of either kind behind one set of calls: the recording
// exports write through them, and so can anything else that renders into a
// file. Each kind has its one writer; this file only chooses between them
// and brings a block to the form the file takes.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "output/Output.h"
#include "output/Samples.h"

namespace {

// A 16-bit block on its way into a deeper WAV file is widened in pieces
// that fit on the stack: the live path takes no memory for it.
const uint32_t WidenPieceSamples = 1024;

bool Name_Is(const char* name, const char* expected) {
    for (; *name && *expected; ++name, ++expected)
        if (std::tolower((unsigned char)*name) != *expected) return false;
    return *name == '\0' && *expected == '\0';
}

uint32_t Wave_WriteWidened(WaveWriter* writer, const int16_t* samples, uint32_t count) {
    float widened[WidenPieceSamples];
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = count - done < WidenPieceSamples ? count - done : WidenPieceSamples;
        for (uint32_t i = 0; i < n; ++i) widened[i] = Sample_FromPcm16(samples[done + i]);
        uint32_t written = WaveWriter_WriteFloat(writer, widened, n);
        done += written;
        if (written < n) break;
    }
    return done;
}

}  // namespace

bool SampleFormat_FromBits(int32_t bits, bool isFloat, SampleFormat* format) {
    SampleFormat chosen;
    if (isFloat && bits == 32)
        chosen = SampleF32;
    else if (!isFloat && bits == 16)
        chosen = SampleS16;
    else if (!isFloat && bits == 24)
        chosen = SampleS24;
    else if (!isFloat && bits == 32)
        chosen = SampleS32;
    else
        return false;
    *format = chosen;
    return true;
}

bool SampleFormat_FromName(const char* name, SampleFormat* format) {
    static const struct {
        const char* name;
        SampleFormat format;
    } names[] = {{"s16", SampleS16}, {"s24", SampleS24}, {"s32", SampleS32}, {"f32", SampleF32}};
    if (!name) return false;
    for (const auto& entry : names) {
        if (!Name_Is(name, entry.name)) continue;
        *format = entry.format;
        return true;
    }
    return false;
}

OutputFileKind OutputFile_KindOfPath(const char* path) {
    size_t length = path ? std::strlen(path) : 0;
    return length >= 5 && Name_Is(path + length - 5, ".flac") ? OutputKindFlac : OutputKindWave;
}

OutputFile* OutputFile_Open(const char* path, OutputFileKind kind, int32_t sampleRate, uint16_t channels,
                            SampleFormat format, OutputFailure* failure) {
    OutputFile* file = (OutputFile*)std::calloc(1, sizeof(OutputFile));
    if (!file) return nullptr;
    file->Kind = kind;
    file->Format = format;
    if (kind == OutputKindFlac) {
        file->Flac = FlacWriter_Create(path, sampleRate, channels, format, failure);
    } else {
        file->Wave = WaveWriter_Create(path, sampleRate, channels, format);
        if (!file->Wave && failure) OutputFailure_Note(failure, Platform_FileLastError(), nullptr);
    }
    if (file->Flac || file->Wave) return file;
    std::free(file);
    return nullptr;
}

bool OutputFile_TakesFloat(const OutputFile* file) { return file && file->Format != SampleS16; }

uint32_t OutputFile_WriteFloat(OutputFile* file, const float* samples, uint32_t count) {
    if (!file) return 0;
    if (file->Flac) return FlacWriter_WriteFloat(file->Flac, samples, count);
    return WaveWriter_WriteFloat(file->Wave, samples, count);
}

uint32_t OutputFile_WritePcm16(OutputFile* file, const int16_t* samples, uint32_t count) {
    if (!file || !samples) return 0;
    if (file->Flac) return FlacWriter_WritePcm16(file->Flac, samples, count);
    if (file->Format == SampleS16) return WaveWriter_Write(file->Wave, samples, count * 2) / 2;
    return Wave_WriteWidened(file->Wave, samples, count);
}

const OutputFailure* OutputFile_Failure(const OutputFile* file) {
    return file->Flac ? FlacWriter_Failure(file->Flac) : &file->Wave->Failure;
}

bool OutputFile_Close(OutputFile* file, OutputFailure* failure) {
    if (!file) return true;
    bool whole = file->Flac ? FlacWriter_Close(file->Flac, failure) : WaveWriter_Close(file->Wave, failure);
    std::free(file);
    return whole;
}
