// The file is walked chunk by chunk rather than assumed to have the 44-byte
// canonical header, so that it also measures files written by other tools.
#include "song/WaveStats.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters. Each
// byte is widened to unsigned first: a top byte of 0x80 shifted by 24 as an int would run into the
// sign bit.
uint32_t Little32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint16_t Little16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Sets the sentence and returns false, so that a caller can leave with one return statement.
bool Fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

const int32_t PinnedMagnitude = 32766;

// Zero is taken out first, because its logarithm is no finite level. A level of 0.5 gives about
// -6.02 dB.
double ToDb(double level) { return level > 0 ? 20.0 * std::log10(level) : -INFINITY; }

// How the samples of a file are stored.
enum WaveEncoding { WavePcm, WaveFloat };

const uint16_t FormatPcm = 1, FormatFloat = 3, FormatExtensible = 0xFFFE;

// The format chunk's encoding and depth; false for anything but 16-, 24- or
// 32-bit PCM and 32-bit float (plain, or in WAVE_FORMAT_EXTENSIBLE).
bool ReadEncoding(const uint8_t* format, uint32_t size, WaveEncoding* encoding, uint16_t* bytes) {
    uint16_t tag = Little16(format);
    uint16_t bits = Little16(format + 14);
    // An extensible chunk keeps the real tag in the first two bytes of its sub-format, at offsets
    // 24 and 25, so at least 26 bytes must have been read. A shorter one keeps the extensible tag
    // and is refused below.
    if (tag == FormatExtensible && size >= 26) tag = Little16(format + 24);
    if (tag == FormatPcm && (bits == 16 || bits == 24 || bits == 32)) {
        *encoding = WavePcm;
    } else if (tag == FormatFloat && bits == 32) {
        *encoding = WaveFloat;
    } else {
        return false;
    }
    *bytes = (uint16_t)(bits / 8);
    return true;
}

// One stored sample, +1.0 full scale.
float UnitSample(const uint8_t* p, WaveEncoding encoding, uint16_t bytes) {
    if (encoding == WaveFloat) {
        // The bits go through Little32 and are copied into the float, which keeps the file's byte
        // order apart from the machine's and avoids reading the float through a pointer of another
        // type.
        uint32_t bits = Little32(p);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    if (bytes == 3) {
        // The three bytes fill the top of a 32-bit word and the signed shift brings them down with
        // the sign extended: FF FF FF becomes 0xFFFFFF00, then -1.
        int32_t value = (int32_t)(((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 24)) >> 8;
        return (float)(value / 8388608.0);
    }
    // What is left here is 32-bit PCM, as 16-bit data never takes this path. The division by 2^31
    // puts the lowest value at exactly -1.0.
    return (float)((int32_t)Little32(p) / 2147483648.0);
}

// The data of a deeper file, to its end.
void AddDeepData(WaveStats* stats, FILE* file, WaveEncoding encoding, uint16_t bytes) {
    // A whole number of samples, so that a full read never splits one between two rounds.
    std::vector<uint8_t> data((size_t)65536 * bytes);
    std::vector<float> samples(65536);
    size_t got;
    while ((got = std::fread(data.data(), 1, data.size(), file)) >= bytes) {
        size_t count = got / bytes;
        for (size_t i = 0; i < count; i++) samples[i] = UnitSample(&data[i * bytes], encoding, bytes);
        WaveStats_AddUnit(stats, samples.data(), count);
        // A remainder means the file ends inside a sample. The whole samples before it are counted
        // and the odd bytes dropped.
        if (got % bytes) break;
    }
}

}  // namespace

bool WaveStats_IsPinned(int32_t sample) { return sample >= PinnedMagnitude || sample <= -PinnedMagnitude; }

bool WaveStats_Read(const char* path, WaveStats* stats, std::string* error) {
    *stats = WaveStats();
    FileCloser closer = {std::fopen(path, "rb")};
    FILE* file = closer.file;
    if (!file) return Fail(error, "it cannot be opened");
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4))
        return Fail(error, "it is not a WAV file");
    bool haveFormat = false;
    WaveEncoding encoding = WavePcm;
    for (;;) {
        uint8_t header[8];
        if (std::fread(header, 1, 8, file) != 8) return Fail(error, "it has no data chunk");
        uint32_t size = Little32(header + 4);
        if (!std::memcmp(header, "fmt ", 4)) {
            uint8_t format[40] = {};
            // At most 40 bytes are kept, enough for the extensible form. ReadEncoding is given
            // this count rather than the chunk's own size, so it looks only at bytes that were
            // read.
            uint32_t read = size < sizeof format ? size : (uint32_t)sizeof format;
            if (size < 16 || std::fread(format, 1, read, file) != read) return Fail(error, "its format chunk is short");
            if (!ReadEncoding(format, read, &encoding, &stats->sampleBytes))
                return Fail(error, "it is not 16-, 24- or 32-bit PCM or 32-bit float");
            stats->channels = Little16(format + 2);
            stats->sampleRate = Little32(format + 4);
            // A format with no channels does not count as one, so the data chunk after it is
            // refused.
            haveFormat = stats->channels > 0;
            // Skips what was not read, plus the padding byte that follows a chunk of odd size. A
            // chunk of 50 bytes has 40 read and 10 skipped.
            if (std::fseek(file, (long)(size - read + (size & 1)), SEEK_CUR)) return Fail(error, "it is cut short");
        } else if (!std::memcmp(header, "data", 4)) {
            if (!haveFormat) return Fail(error, "its data comes before its format");
            stats->headerDataBytes = size;
            break;
        } else if (std::fseek(file, (long)(size + (size & 1)), SEEK_CUR)) {
            return Fail(error, "it is cut short");
        }
    }
    // The data runs to the end of the file: the header's size field is not
    // trusted, so that a file whose writer never finished still measures.
    long dataStart = std::ftell(file);
    uint32_t riffSize = Little32(riff + 4);
    std::vector<int16_t> samples(65536);
    size_t got;
    if (stats->sampleBytes != 2 || encoding != WavePcm) AddDeepData(stats, file, encoding, stats->sampleBytes);
    // For deeper files the size test fails before the read is tried, as AddDeepData has already
    // gone through the data.
    while (stats->sampleBytes == 2 && (got = std::fread(samples.data(), sizeof(int16_t), samples.size(), file)) > 0) {
        for (size_t i = 0; i < got; i++) {
            uint8_t bytes[2];
            // The file's samples are little-endian. Decoding each in place changes nothing on a
            // little-endian machine and swaps the bytes on a big-endian one.
            std::memcpy(bytes, &samples[i], 2);
            samples[i] = (int16_t)Little16(bytes);
        }
        WaveStats_Add(stats, samples.data(), got);
    }
    WaveStats_Finish(stats);
    // Needs the dataBytes that Finish works out. The RIFF size leaves out its own first 8 bytes:
    // with the data starting at 44 and 1000 bytes of it, the header must say 1000 for the data and
    // 44 - 8 + 1000 = 1036 for the whole.
    stats->headerMatches = stats->headerDataBytes == stats->dataBytes &&
                           (uint64_t)riffSize == (uint64_t)dataStart - 8 + stats->dataBytes;
    return true;
}

void WaveStats_Add(WaveStats* stats, const int16_t* samples, size_t count) {
    uint16_t channels = stats->channels ? stats->channels : 1;
    for (size_t i = 0; i < count; i++) {
        int32_t sample = samples[i];
        // Worked in 32 bits, since -32768 has no positive counterpart in 16.
        int32_t magnitude = sample < 0 ? -sample : sample;
        if (magnitude > stats->peak) stats->peak = magnitude;
        // The count goes up for each pinned sample, but the frame is noted for the first alone.
        // Samples are interleaved, so the position is divided by the channels: 1000 seen before
        // this block and i = 5 in stereo give 1005 / 2, frame 502.
        if (WaveStats_IsPinned(sample) && stats->clipped++ == 0)
            stats->firstClipFrame = (stats->samplesSeen + i) / channels;
        stats->sumSquares += (double)sample * sample;
    }
    // Moved on only after the loop, because the clip position above adds i to the total before
    // this block.
    stats->samplesSeen += count;
}

void WaveStats_AddUnit(WaveStats* stats, const float* samples, size_t count) {
    uint16_t channels = stats->channels ? stats->channels : 1;
    for (size_t i = 0; i < count; i++) {
        // Not-a-number is a fault's output and reads as the floor, as the
        // mixer's clamp takes it.
        double scaled = samples[i] == samples[i] ? (double)samples[i] * 32768.0 : -32768.0;
        // Clamped before it is rounded, so that an infinity or a huge value never reaches the
        // integer conversion. Exactly +1.0 stays at 32768, one above the 16-bit maximum, and
        // counts as pinned.
        scaled = scaled > 32768.0 ? 32768.0 : scaled < -32768.0 ? -32768.0 : scaled;
        int32_t sample = (int32_t)std::lround(scaled);
        int32_t magnitude = sample < 0 ? -sample : sample;
        if (magnitude > stats->peak) stats->peak = magnitude;
        if (WaveStats_IsPinned(sample) && stats->clipped++ == 0)
            stats->firstClipFrame = (stats->samplesSeen + i) / channels;
        // The sum takes the clamped value before rounding, so the rms of a very quiet deep mix
        // does not collapse to zero, although its peak may.
        stats->sumSquares += scaled * scaled;
    }
    stats->samplesSeen += count;
}

// Derives the results from the running totals without changing those, so it can be called again
// after more samples. With no samples the rms is 0 rather than a division by zero.
void WaveStats_Finish(WaveStats* stats) {
    uint16_t channels = stats->channels ? stats->channels : 1;
    stats->frames = stats->samplesSeen / channels;
    stats->dataBytes = stats->samplesSeen * stats->sampleBytes;
    stats->rms = stats->samplesSeen ? std::sqrt(stats->sumSquares / (double)stats->samplesSeen) / 32768.0 : 0.0;
}

// The peak is on the 16-bit scale and is divided here, so 16384 reads as about -6.02 dB. The rms
// was already brought to full scale 1.0 by WaveStats_Finish, which must run first.
double WaveStats_PeakDb(const WaveStats& stats) { return ToDb(stats.peak / 32768.0); }
double WaveStats_RmsDb(const WaveStats& stats) { return ToDb(stats.rms); }
