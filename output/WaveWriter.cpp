// The WAV writer: a canonical 44-byte PCM header written at creation as the
// header of an empty file, raw blocks appended behind it, and both size
// fields patched from the file's real length at close. Every write is
// checked; the first failure is kept and ends the data where it struck.
#include <cstdlib>
#include <cstring>

#include "output/Output.h"
#include "platform/ByteOrder.h"

namespace {

const size_t WaveOffsetRiffSize = 4;
const size_t WaveOffsetBlockAlign = 32;
const size_t WaveOffsetDataSize = 40;
const char WaveLimitReason[] = "the WAV file has reached its size limit of 4 GiB";

void PutTag(uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

void WaveHeader_Encode(uint8_t* header, int32_t sampleRate, uint16_t channels) {
    uint16_t blockAlign = (uint16_t)((channels * 16) / 8);
    PutTag(header + 0, "RIFF");
    Put32LE(header + WaveOffsetRiffSize, WaveHeaderSize - 8);
    PutTag(header + 8, "WAVE");
    PutTag(header + 12, "fmt ");
    Put32LE(header + 16, 16);
    Put16LE(header + 20, 1);  // PCM
    Put16LE(header + 22, channels);
    Put32LE(header + 24, (uint32_t)sampleRate);
    Put32LE(header + 28, (uint32_t)blockAlign * (uint32_t)sampleRate);
    Put16LE(header + WaveOffsetBlockAlign, blockAlign);
    Put16LE(header + 34, 16);
    PutTag(header + 36, "data");
    Put32LE(header + WaveOffsetDataSize, 0);
}

bool WaveFile_PutSizeAt(PlatformFile file, int64_t offset, uint32_t value) {
    uint8_t bytes[4];
    Put32LE(bytes, value);
    return Platform_FileSeek(file, offset, PlatformSeekBegin) == offset && Platform_FileWrite(file, bytes, 4) == 4;
}

// Both sizes from the file's length, so they describe exactly what reached it.
bool WaveFile_PatchSizes(PlatformFile file) {
    int64_t length = Platform_FileSeek(file, 0, PlatformSeekEnd);
    if (length < (int64_t)WaveHeaderSize) return false;
    uint32_t riffSize = (uint32_t)length - 8;
    return WaveFile_PutSizeAt(file, WaveOffsetRiffSize, riffSize) &&
           WaveFile_PutSizeAt(file, WaveOffsetDataSize, riffSize - (WaveHeaderSize - 8));
}

// Of count bytes, the whole frames that still fit below the size limit.
uint32_t WaveWriter_Room(const WaveWriter* writer, uint32_t count) {
    uint64_t room = WaveMaxDataBytes - writer->BytesWritten;
    if (count <= room) return count;
    uint32_t frame = Get16LE(writer->Header + WaveOffsetBlockAlign);
    if (frame == 0) frame = 1;
    return (uint32_t)(room - room % frame);
}

}  // namespace

WaveWriter* WaveWriter_Create(const char* path, int32_t sampleRate, uint16_t channels) {
    WaveWriter* writer = (WaveWriter*)std::calloc(1, sizeof(WaveWriter));
    if (!writer) return nullptr;
    writer->FileHandle = Platform_FileCreate(path);
    if (!writer->FileHandle) {
        std::free(writer);
        return nullptr;
    }
    WaveHeader_Encode(writer->Header, sampleRate, channels);
    if (Platform_FileWrite(writer->FileHandle, writer->Header, WaveHeaderSize) != WaveHeaderSize) {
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

bool WaveWriter_Close(WaveWriter* writer, OutputFailure* failure) {
    if (!writer) return true;
    PlatformFile file = writer->FileHandle;
    if (!WaveFile_PatchSizes(file)) OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    Platform_FileSeek(file, 0, PlatformSeekBegin);
    if (!Platform_FileClose(file)) OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    bool whole = !writer->Failure.Happened;
    if (failure) *failure = writer->Failure;
    std::free(writer);
    return whole;
}
