// The WAV writer: a canonical 44-byte PCM header written at creation as the
// header of an empty file, raw blocks appended behind it, and both size
// fields patched from the file's real length at close.
#include <cstdlib>
#include <cstring>

#include "output/Output.h"

namespace {

void Put16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)(value & 0xFF);
    at[1] = (uint8_t)(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

void PutTag(uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

void WaveHeader_Encode(uint8_t* header, int32_t sampleRate, uint16_t channels) {
    uint16_t blockAlign = (uint16_t)((channels * 16) / 8);
    PutTag(header + 0, "RIFF");
    Put32(header + 4, WaveHeaderSize - 8);
    PutTag(header + 8, "WAVE");
    PutTag(header + 12, "fmt ");
    Put32(header + 16, 16);
    Put16(header + 20, 1);  // PCM
    Put16(header + 22, channels);
    Put32(header + 24, (uint32_t)sampleRate);
    Put32(header + 28, (uint32_t)blockAlign * (uint32_t)sampleRate);
    Put16(header + 32, blockAlign);
    Put16(header + 34, 16);
    PutTag(header + 36, "data");
    Put32(header + 40, 0);
}

void WaveFile_PutSizeAt(PlatformFile file, int64_t offset, uint32_t value) {
    uint8_t bytes[4];
    Put32(bytes, value);
    Platform_FileSeek(file, offset, PlatformSeekBegin);
    Platform_FileWrite(file, bytes, 4);
}

int64_t WaveFile_Length(PlatformFile file) {
    int64_t here = Platform_FileSeek(file, 0, PlatformSeekCurrent);
    int64_t length = Platform_FileSeek(file, 0, PlatformSeekEnd);
    Platform_FileSeek(file, here, PlatformSeekBegin);
    return length;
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
    Platform_FileWrite(writer->FileHandle, writer->Header, WaveHeaderSize);
    return writer;
}

uint32_t WaveWriter_Write(WaveWriter* writer, const void* bytes, uint32_t count) {
    if (!writer) return 0;
    if (writer->BytesWritten + count > WaveMaxDataBytes) return 0;
    uint32_t written = Platform_FileWrite(writer->FileHandle, bytes, count);
    writer->BytesWritten += written;
    return written;
}

void WaveWriter_Close(WaveWriter* writer) {
    if (!writer) return;
    PlatformFile file = writer->FileHandle;
    Platform_FileSeek(file, 4, PlatformSeekBegin);
    uint32_t riffSize = (uint32_t)WaveFile_Length(file) - 8;
    WaveFile_PutSizeAt(file, 4, riffSize);
    WaveFile_PutSizeAt(file, 40, riffSize - 36);
    Platform_FileSeek(file, 0, PlatformSeekBegin);
    Platform_FileClose(file);
    std::free(writer);
}
