// What writing a recording costs in each output format: a minute of a
// stereo sine at 44100 Hz handed to the output file in the player's
// 2048-frame blocks, as float (and, for the 16-bit files, as the mixer's
// 16-bit block). Prints the time per block, what one second of audio costs
// beside lasting one second, and the file's size. A plain program, so it
// runs natively and under Wine alike. Run from the build folder (the files
// go to scratch/ and are removed).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "output/Output.h"
#include "render/Pcm.h"

namespace {

const uint32_t BlockFrames = 2048;
const uint32_t Seconds = 60;
const uint32_t Blocks = Seconds * 44100 / BlockFrames;

struct Format {
    const char* name;
    OutputFileKind kind;
    SampleFormat format;
    bool from16;  // fed the 16-bit block, as a 16-bit recording is
};

const Format Formats[] = {
    {"s16 (16-bit block)", OutputKindWave, SampleS16, true}, {"s16 (float)", OutputKindWave, SampleS16, false},
    {"s24", OutputKindWave, SampleS24, false},                {"s32", OutputKindWave, SampleS32, false},
    {"f32", OutputKindWave, SampleF32, false},                {"flac16 (16-bit block)", OutputKindFlac, SampleS16, true},
    {"flac24", OutputKindFlac, SampleS24, false},
};

}  // namespace

int main() {
    std::vector<float> floats(BlockFrames * 2 * 16);
    std::vector<int16_t> pcm(floats.size());
    for (size_t i = 0; i < floats.size() / 2; ++i) {
        float value = (float)(0.7 * std::sin(2.0 * 3.14159265358979 * 441.0 * (double)i / 44100.0));
        floats[2 * i] = value;
        floats[2 * i + 1] = -0.5f * value;
    }
    for (size_t i = 0; i < floats.size(); ++i) pcm[i] = Pcm_FromUnit(floats[i]);
    std::printf("%u blocks of %u frames (%u s of stereo audio at 44100 Hz) per format\n", Blocks, BlockFrames,
                Seconds);
    std::printf("%-24s %12s %14s %12s\n", "format", "us/block", "ms per s", "file MB");
    for (const Format& f : Formats) {
        std::string path = std::string("scratch/bench_formats") + (f.kind == OutputKindFlac ? ".flac" : ".wav");
        OutputFile* file = OutputFile_Open(path.c_str(), f.kind, 44100, 2, f.format);
        if (!file) {
            std::printf("%-24s cannot be opened\n", f.name);
            continue;
        }
        auto start = std::chrono::steady_clock::now();
        for (uint32_t b = 0; b < Blocks; ++b) {
            size_t at = (b % 16) * BlockFrames * 2;
            if (f.from16)
                OutputFile_WritePcm16(file, pcm.data() + at, BlockFrames * 2);
            else
                OutputFile_WriteFloat(file, floats.data() + at, BlockFrames * 2);
        }
        bool whole = OutputFile_Close(file);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        FILE* written = std::fopen(path.c_str(), "rb");
        long size = 0;
        if (written) {
            std::fseek(written, 0, SEEK_END);
            size = std::ftell(written);
            std::fclose(written);
        }
        std::remove(path.c_str());
        std::printf("%-24s %12.1f %14.2f %12.2f%s\n", f.name, seconds * 1e6 / Blocks, seconds * 1e3 / Seconds,
                    (double)size / 1e6, whole ? "" : "  (not whole)");
    }
    return 0;
}
