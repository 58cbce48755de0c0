// The WAV writer: a header written at creation as the header of an empty
// file, raw blocks appended behind it, and the size fields patched from the
// file's real length at close. Every write is checked; the first failure is
// kept and ends the data where it struck.
//
// Which header a file gets follows what players and readers expect: the
// canonical 44-byte PCM header for 16 bits (at any channel count, as this
// writer has always made it), WAVE_FORMAT_EXTENSIBLE where the plain header
// is ambiguous (PCM deeper than 16 bits, more than two channels), and for
// float of one or two channels the plain IEEE float tag, which older
// readers know where they know no extensible header. Every format but PCM
// carries a fact chunk with its frame count.
#include <cstdlib>
#include <cstring>

#include "output/Output.h"
#include "output/Samples.h"
#include "platform/ByteOrder.h"

namespace {

const size_t WaveOffsetRiffSize = 4;
const size_t WaveOffsetBlockAlign = 32;
const uint16_t WaveTagPcm = 1;
const uint16_t WaveTagFloat = 3;
const uint16_t WaveTagExtensible = 0xFFFE;
const char WaveLimitReason[] = "the WAV file has reached its size limit of 4 GiB";

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT differ in their first two bytes
// only, the format tag; these are the fourteen behind it.
const uint8_t WaveSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WaveLayout {
    uint16_t tag;         // the fmt chunk's format tag
    uint16_t subTag;      // of the extensible header's sub-format; 0 without one
    uint16_t bits;        // per sample
    uint32_t fmtSize;     // the fmt chunk's body: 16, 18 or 40
    uint32_t factOffset;  // of the fact chunk's frame count; 0 without one
    uint32_t dataSizeOffset;
    uint32_t headerSize;
};

uint16_t SampleFormat_Bits(SampleFormat format) { return format == SampleS16 ? 16 : format == SampleS24 ? 24 : 32; }

WaveLayout WaveLayout_Of(SampleFormat format, uint16_t channels) {
    WaveLayout layout = {};
    layout.bits = SampleFormat_Bits(format);
    bool isFloat = format == SampleF32;
    bool extensible = format != SampleS16 && (channels > 2 || !isFloat);
    uint16_t plainTag = isFloat ? WaveTagFloat : WaveTagPcm;
    layout.tag = extensible ? WaveTagExtensible : plainTag;
    layout.subTag = extensible ? plainTag : 0;
    layout.fmtSize = extensible ? 40 : isFloat ? 18 : 16;
    uint32_t afterFmt = 20 + layout.fmtSize;
    if (isFloat) {
        layout.factOffset = afterFmt + 8;
        afterFmt += 12;
    }
    layout.dataSizeOffset = afterFmt + 4;
    layout.headerSize = afterFmt + 8;
    return layout;
}

// Mono is front centre and stereo front left and right; other counts name
// no speakers, since what the file holds is the stereo mix described.
uint32_t Wave_ChannelMask(uint16_t channels) { return channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u; }

void PutTag(uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

uint32_t WaveHeader_Encode(uint8_t* header, int32_t sampleRate, uint16_t channels, SampleFormat format) {
    WaveLayout layout = WaveLayout_Of(format, channels);
    uint16_t blockAlign = (uint16_t)((channels * layout.bits) / 8);
    std::memset(header, 0, WaveHeaderMaxSize);
    PutTag(header + 0, "RIFF");
    Put32LE(header + WaveOffsetRiffSize, layout.headerSize - 8);
    PutTag(header + 8, "WAVE");
    PutTag(header + 12, "fmt ");
    Put32LE(header + 16, layout.fmtSize);
    Put16LE(header + 20, layout.tag);
    Put16LE(header + 22, channels);
    Put32LE(header + 24, (uint32_t)sampleRate);
    Put32LE(header + 28, (uint32_t)blockAlign * (uint32_t)sampleRate);
    Put16LE(header + WaveOffsetBlockAlign, blockAlign);
    Put16LE(header + 34, layout.bits);
    if (layout.fmtSize >= 18) Put16LE(header + 36, (uint16_t)(layout.fmtSize - 18));
    if (layout.subTag) {
        Put16LE(header + 38, layout.bits);  // valid bits: all of them
        Put32LE(header + 40, Wave_ChannelMask(channels));
        Put16LE(header + 44, layout.subTag);
        std::memcpy(header + 46, WaveSubFormatTail, sizeof WaveSubFormatTail);
    }
    if (layout.factOffset) {
        PutTag(header + layout.factOffset - 8, "fact");
        Put32LE(header + layout.factOffset - 4, 4);
    }
    PutTag(header + layout.dataSizeOffset - 4, "data");
    return layout.headerSize;
}

uint32_t WaveWriter_FrameBytes(const WaveWriter* writer) {
    uint32_t frame = Get16LE(writer->Header + WaveOffsetBlockAlign);
    return frame == 0 ? 1 : frame;
}

// The RIFF size is 32-bit; data of an odd length is followed by a pad
// byte, which must fit too.
uint64_t WaveWriter_MaxDataBytes(const WaveWriter* writer) {
    uint64_t limit = 0xFFFFFFFFull - (writer->HeaderSize - 8);
    return (WaveWriter_FrameBytes(writer) & 1) ? limit - 1 : limit;
}

bool WaveFile_PutSizeAt(PlatformFile file, int64_t offset, uint32_t value) {
    uint8_t bytes[4];
    Put32LE(bytes, value);
    return Platform_FileSeek(file, offset, PlatformSeekBegin) == offset && Platform_FileWrite(file, bytes, 4) == 4;
}

// Every size from the file's length, so they describe exactly what reached
// it. Data of odd length gets its pad byte first; a 16-bit file is patched
// as it always was (only a torn write leaves it odd).
bool WaveFile_PatchSizes(const WaveWriter* writer) {
    PlatformFile file = writer->FileHandle;
    WaveLayout layout = WaveLayout_Of(writer->Format, Get16LE(writer->Header + 22));
    int64_t length = Platform_FileSeek(file, 0, PlatformSeekEnd);
    if (length < (int64_t)writer->HeaderSize) return false;
    uint32_t dataBytes = (uint32_t)(length - writer->HeaderSize);
    if ((dataBytes & 1) && writer->Format != SampleS16) {
        const uint8_t pad = 0;
        if (Platform_FileWrite(file, &pad, 1) != 1) return false;
        ++length;
    }
    bool patched = WaveFile_PutSizeAt(file, WaveOffsetRiffSize, (uint32_t)length - 8) &&
                   WaveFile_PutSizeAt(file, layout.dataSizeOffset, dataBytes);
    if (patched && layout.factOffset)
        patched = WaveFile_PutSizeAt(file, layout.factOffset, dataBytes / WaveWriter_FrameBytes(writer));
    return patched;
}

// Of count bytes, the whole frames that still fit below the size limit.
uint32_t WaveWriter_Room(const WaveWriter* writer, uint32_t count) {
    uint64_t room = WaveWriter_MaxDataBytes(writer) - writer->BytesWritten;
    if (count <= room) return count;
    uint32_t frame = WaveWriter_FrameBytes(writer);
    return (uint32_t)(room - room % frame);
}

// count samples in the writer's format into its conversion buffer; the
// bytes they take.
uint32_t WaveWriter_Convert(WaveWriter* writer, const float* samples, uint32_t count) {
    uint8_t* out = writer->Converted;
    switch (writer->Format) {
    case SampleS16:
        for (uint32_t i = 0; i < count; ++i, out += 2) Put16LE(out, (uint16_t)Pcm_FromUnit(samples[i]));
        break;
    case SampleS24:
        for (uint32_t i = 0; i < count; ++i, out += 3) {
            uint32_t value = (uint32_t)Sample_ToPcm24(samples[i]);
            out[0] = (uint8_t)value;
            out[1] = (uint8_t)(value >> 8);
            out[2] = (uint8_t)(value >> 16);
        }
        break;
    case SampleS32:
        for (uint32_t i = 0; i < count; ++i, out += 4) Put32LE(out, (uint32_t)Sample_ToPcm32(samples[i]));
        break;
    case SampleF32:
        for (uint32_t i = 0; i < count; ++i, out += 4) {
            uint32_t bits;
            std::memcpy(&bits, &samples[i], 4);
            Put32LE(out, bits);
        }
        break;
    }
    return (uint32_t)(out - writer->Converted);
}

}  // namespace

WaveWriter* WaveWriter_Create(const char* path, int32_t sampleRate, uint16_t channels, SampleFormat format) {
    WaveWriter* writer = (WaveWriter*)std::calloc(1, sizeof(WaveWriter));
    if (!writer) return nullptr;
    writer->FileHandle = Platform_FileCreate(path);
    if (!writer->FileHandle) {
        std::free(writer);
        return nullptr;
    }
    writer->Format = format;
    writer->HeaderSize = WaveHeader_Encode(writer->Header, sampleRate, channels, format);
    if (Platform_FileWrite(writer->FileHandle, writer->Header, writer->HeaderSize) != writer->HeaderSize) {
        // Keeps the write's error for the caller: a clean close leaves it.
        Platform_FileClose(writer->FileHandle);
        std::free(writer);
        return nullptr;
    }
    return writer;
}

uint32_t WaveWriter_Write(WaveWriter* writer, const void* bytes, uint32_t count) {
    if (!writer || writer->Failure.Happened) return 0;
    uint32_t fits = WaveWriter_Room(writer, count);
    uint32_t written = fits ? Platform_FileWrite(writer->FileHandle, bytes, fits) : 0;
    writer->BytesWritten += written;
    if (written < fits)
        OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    else if (fits < count)
        OutputFailure_Note(&writer->Failure, 0, WaveLimitReason);
    return written;
}

// In pieces of whole frames, so the size limit still cuts between frames.
uint32_t WaveWriter_WriteFloat(WaveWriter* writer, const float* samples, uint32_t count) {
    if (!writer || !samples) return 0;
    uint32_t sampleBytes = SampleFormat_Bits(writer->Format) / 8;
    uint32_t frameSamples = WaveWriter_FrameBytes(writer) / sampleBytes;
    if (frameSamples == 0 || frameSamples > WaveConvertSamples) frameSamples = 1;
    uint32_t piece = WaveConvertSamples - WaveConvertSamples % frameSamples;
    uint32_t done = 0;
    while (done < count && !writer->Failure.Happened) {
        uint32_t n = count - done < piece ? count - done : piece;
        uint32_t bytes = WaveWriter_Convert(writer, samples + done, n);
        done += WaveWriter_Write(writer, writer->Converted, bytes) / sampleBytes;
    }
    return done;
}

bool WaveWriter_Close(WaveWriter* writer, OutputFailure* failure) {
    if (!writer) return true;
    PlatformFile file = writer->FileHandle;
    if (!WaveFile_PatchSizes(writer)) OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    Platform_FileSeek(file, 0, PlatformSeekBegin);
    if (!Platform_FileClose(file)) OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    bool whole = !writer->Failure.Happened;
    if (failure) *failure = writer->Failure;
    std::free(writer);
    return whole;
}
