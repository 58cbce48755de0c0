// The bridge to an outside encoder library with the BladeEnc interface: loads
// it, owns the MP3 output file, fills the configuration block and runs one
// stream at a time. The file holds nothing but what the encoder hands back;
// every write of it is checked, and the first that fails ends the file there.
#include <cstdlib>
#include <cstring>

#include "host/Host.h"
#include "output/Output.h"

Mp3EncoderState g_mp3 = {};

namespace {

// Chunks larger than this would not fit the byte count StartStream answers.
const uint32_t MaxSamplesPerChunk = 0x3FFFFFFF;

bool Mp3Encoder_CanStream() { return g_mp3.OutputFile && g_mp3.EncoderLibrary; }

void Mp3Encoder_ForgetEntryPoints() {
    g_mp3.InitStream = nullptr;
    g_mp3.EncodeChunk = nullptr;
    g_mp3.DeinitStream = nullptr;
    g_mp3.CloseStream = nullptr;
}

void Mp3Encoder_ReleaseBuffers() {
    std::free(g_mp3.InputBuffer);
    std::free(g_mp3.OutputBuffer);
    g_mp3.InputBuffer = nullptr;
    g_mp3.OutputBuffer = nullptr;
    g_mp3.Streaming = 0;
}

void Mp3Encoder_CloseStream() {
    g_mp3.CloseStream(g_mp3.Stream);
    Mp3Encoder_ReleaseBuffers();
}

// An encoder that claims more than its buffer holds gets the buffer written.
void Mp3Encoder_WriteOutput(uint32_t encodedBytes) {
    if (g_mp3.Failure.Happened) return;
    uint32_t count = encodedBytes < g_mp3.OutputBufferSize ? encodedBytes : g_mp3.OutputBufferSize;
    if (Platform_FileWrite(g_mp3.OutputFile, g_mp3.OutputBuffer, count) != count)
        OutputFailure_Note(&g_mp3.Failure, Platform_FileLastError(), nullptr);
}

// The chunk's bytes are already in InputBuffer.
void Mp3Encoder_EncodeChunk(uint32_t byteCount) {
    BE_ERR result = g_mp3.EncodeChunk(g_mp3.Stream, byteCount / 2, g_mp3.InputBuffer, g_mp3.OutputBuffer,
                                      &g_mp3.EncodedBytes);
    if (result == BE_ERR_SUCCESS)
        Mp3Encoder_WriteOutput(g_mp3.EncodedBytes);
    else
        Mp3Encoder_CloseStream();  // without a flush: the stream is broken
}

}  // namespace

int32_t Mp3Encoder_LoadLibrary(const char* path) {
    if (g_mp3.EncoderLibrary) return 3;
    PlatformLibrary library = Platform_LibraryLoad(path);
    if (!library) return 0;
    g_mp3.InitStream = (BeInitStreamProc)Platform_LibrarySymbol(library, BE_NAME_INIT_STREAM);
    g_mp3.EncodeChunk = (BeEncodeChunkProc)Platform_LibrarySymbol(library, BE_NAME_ENCODE_CHUNK);
    g_mp3.DeinitStream = (BeDeinitStreamProc)Platform_LibrarySymbol(library, BE_NAME_DEINIT_STREAM);
    g_mp3.CloseStream = (BeCloseStreamProc)Platform_LibrarySymbol(library, BE_NAME_CLOSE_STREAM);
    // beVersion is never called, but a library without it is no encoder of
    // this interface.
    bool hasVersion = Platform_LibrarySymbol(library, BE_NAME_VERSION) != nullptr;
    if (!g_mp3.InitStream || !g_mp3.EncodeChunk || !g_mp3.DeinitStream || !g_mp3.CloseStream || !hasVersion) {
        Platform_LibraryFree(library);
        Mp3Encoder_ForgetEntryPoints();
        return 0;
    }
    g_mp3.EncoderLibrary = library;
    return 1;
}

int32_t Mp3Encoder_UnloadLibrary() {
    if (!g_mp3.EncoderLibrary) return 0;
    // A stream left open would call into a released library at its stop, and
    // a render may be feeding it right now.
    bool locked = EngineLock_EnterIfReady();
    Mp3Encoder_StopStream();
    Platform_LibraryFree(g_mp3.EncoderLibrary);
    g_mp3.EncoderLibrary = nullptr;
    Mp3Encoder_ForgetEntryPoints();
    if (locked) EngineLock_Leave();
    return 1;
}

int32_t Mp3Encoder_OpenFile(const char* path) {
    if (g_mp3.OutputFile) return 0;
    PlatformFile file = Platform_FileCreate(path);
    if (!file) return 2;
    g_mp3.OutputFile = file;
    g_mp3.Failure = OutputFailure{};
    return 1;
}

int32_t Mp3Encoder_CloseFile(OutputFailure* failure) {
    if (failure) *failure = OutputFailure{};
    if (!g_mp3.OutputFile) return 0;
    Mp3Encoder_StopStream();  // its final bytes belong in this file
    if (!Platform_FileClose(g_mp3.OutputFile)) OutputFailure_Note(&g_mp3.Failure, Platform_FileLastError(), nullptr);
    g_mp3.OutputFile = nullptr;
    if (failure) *failure = g_mp3.Failure;
    g_mp3.Failure = OutputFailure{};
    return 1;
}

void Mp3Encoder_Configure(int32_t sampleRate, uint16_t channels, uint32_t bitrate) {
    std::memset(&g_mp3.Config, 0, sizeof g_mp3.Config);
    BE_CONFIG_LHV1& lame = g_mp3.Config.format.LHV1;
    g_mp3.Config.dwConfig = BE_CONFIG_LAME;
    lame.dwStructVersion = 1;
    lame.dwStructSize = BeConfigSize;
    lame.dwSampleRate = (uint32_t)sampleRate;
    lame.dwReSampleRate = 44100;
    lame.nMode = channels == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_STEREO;
    lame.dwBitrate = bitrate;
    lame.dwMaxBitrate = bitrate;
    lame.nPreset = BE_PRESET_HIGH_QUALITY;
    lame.dwMpegVersion = BE_MPEG1;
    lame.bCopyright = -1;
    lame.bOriginal = -1;
}

int32_t Mp3Encoder_StartStream() {
    if (!Mp3Encoder_CanStream()) return 0;
    Mp3Encoder_StopStream();  // never a second stream beside an open one
    // Encoders built for 64-bit Windows write 4 or 8 bytes of handle: the
    // rest must not be left over from an earlier stream.
    g_mp3.Stream = 0;
    if (g_mp3.InitStream(&g_mp3.Config, &g_mp3.SamplesPerChunk, &g_mp3.OutputBufferSize, &g_mp3.Stream) !=
        BE_ERR_SUCCESS) {
        g_mp3.Streaming = 0;
        return 0;
    }
    // A chunk of 0 samples would never finish cutting a block, and a buffer
    // of 0 bytes takes no output: both count as a failed start.
    uint32_t samples = g_mp3.SamplesPerChunk;
    if (samples == 0 || samples > MaxSamplesPerChunk || g_mp3.OutputBufferSize == 0) {
        Mp3Encoder_CloseStream();
        return 0;
    }
    g_mp3.InputBuffer = (int16_t*)std::malloc((size_t)samples * 2);
    g_mp3.OutputBuffer = (uint8_t*)std::malloc(g_mp3.OutputBufferSize);
    if (!g_mp3.InputBuffer || !g_mp3.OutputBuffer) {
        Mp3Encoder_CloseStream();
        return 0;
    }
    g_mp3.Streaming = 1;
    return (int32_t)(samples * 2);
}

void Mp3Encoder_EncodeBlock(const void* block, int32_t byteCount) {
    if (!Mp3Encoder_CanStream() || !g_mp3.Streaming || byteCount < 0 || g_mp3.Failure.Happened) return;
    const uint8_t* bytes = (const uint8_t*)block;
    const uint32_t chunkBytes = g_mp3.SamplesPerChunk * 2;
    uint32_t left = (uint32_t)byteCount;
    do {
        uint32_t piece = left < chunkBytes ? left : chunkBytes;
        if (piece) std::memcpy(g_mp3.InputBuffer, bytes, piece);
        Mp3Encoder_EncodeChunk(piece);
        bytes += piece;
        left -= piece;
    } while (left > 0 && g_mp3.Streaming && !g_mp3.Failure.Happened);
}

void Mp3Encoder_StopStream() {
    if (!Mp3Encoder_CanStream() || !g_mp3.Streaming) return;
    if (g_mp3.DeinitStream(g_mp3.Stream, g_mp3.OutputBuffer, &g_mp3.EncodedBytes) == BE_ERR_SUCCESS &&
        g_mp3.EncodedBytes != 0)
        Mp3Encoder_WriteOutput(g_mp3.EncodedBytes);
    Mp3Encoder_CloseStream();
}
