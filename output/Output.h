// Recording and playback: the WAV writer, the MP3 encoder bridge, recording
// control and the real-time player.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/Orvane.h"
#include "output/BladeEnc.h"
#include "platform/Platform.h"

// ---- WAV writer ----

struct WaveWriter {
    PlatformFile FileHandle;
    uint8_t Header[44];     // as written at creation
    uint64_t BytesWritten;  // appended since creation, header not counted
};

const uint32_t WaveHeaderSize = 44;
// The RIFF size (file length - 8) is a 32-bit field: the data may grow to
// this many bytes and no further.
const uint64_t WaveMaxDataBytes = 0xFFFFFFFFull - (WaveHeaderSize - 8);

// None when the file cannot be created.
WaveWriter* WaveWriter_Create(const char* path, int32_t sampleRate, uint16_t channels);
// The bytes the system reports as written. A block that would take the data
// past WaveMaxDataBytes is refused whole (0), so the header stays true.
uint32_t WaveWriter_Write(WaveWriter* writer, const void* bytes, uint32_t count);
void WaveWriter_Close(WaveWriter* writer);

// ---- MP3 encoder bridge ----

// One encoder library, one output file and at most one stream at a time.
// Streaming is set exactly while Stream and both buffers belong to an open
// stream, and a stream is open only while the library and the file are.
struct Mp3EncoderState {
    BeInitStreamProc InitStream;
    BeEncodeChunkProc EncodeChunk;
    BeDeinitStreamProc DeinitStream;
    BeCloseStreamProc CloseStream;
    BeVersionProc Version;
    PlatformLibrary EncoderLibrary;
    PlatformFile OutputFile;
    BE_CONFIG Config;
    uint32_t SamplesPerChunk;   // 16-bit samples of all channels one chunk holds at most
    uint32_t OutputBufferSize;  // bytes
    uint32_t EncodedBytes;
    HBE_STREAM Stream;
    int16_t* InputBuffer;   // SamplesPerChunk samples
    uint8_t* OutputBuffer;  // OutputBufferSize bytes
    uint8_t Streaming;
};

extern Mp3EncoderState g_mp3;

// VstHost_LoadLameDll: 1 loaded; 0 not loadable or an entry point missing;
// 3 one is loaded already.
int32_t Mp3Encoder_LoadLibrary(const char* path);
// VstHost_UnLoadLameDll: 1 released (an open stream is ended first); 0 none.
int32_t Mp3Encoder_UnloadLibrary();
// 1 opened; 2 cannot be created; 0 a file is open already.
int32_t Mp3Encoder_OpenFile(const char* path);
// 1 closed (an open stream is ended first); 0 none was open.
int32_t Mp3Encoder_CloseFile();
void Mp3Encoder_Configure(int32_t sampleRate, uint16_t channels, uint32_t bitrate);
// The chunk size in bytes when a stream is open, else 0. A stream still open
// is ended first.
int32_t Mp3Encoder_StartStream();
// The stream operations below run under EngineLock.
void Mp3Encoder_EncodeChunk(uint32_t byteCount);  // the chunk is in InputBuffer
void Mp3Encoder_EncodeBlock(const void* block, int32_t byteCount);
// Writes the final flush and closes the stream; nothing without one.
void Mp3Encoder_StopStream();

// ---- Recording control ----

const int32_t OutputModeNone = -1;
const int32_t OutputModeWave = 0;
const int32_t OutputModeMp3 = 1;

struct RecordingState {
    int32_t OutputMode;    // any value the caller stored; only 0 and 1 select output
    uint8_t RecordingOn;   // under EngineLock
    uint8_t LiveSilenced;  // under EngineLock
    WaveWriter* Writer;
    // VstHost_DoWriteOutFile's block, kept between calls and grown when needed.
    int16_t* OfflineBlock;
    size_t OfflineBlockBytes;
};

extern RecordingState g_recording;

int32_t Recording_CreateOutFile(const char* path, int32_t mode, const OrvaneOutputFormat* format);
int32_t Recording_Start(int32_t silenceLive);
int32_t Recording_Stop(int32_t silenceLive);
void Recording_DoWrite(int32_t byteCount);
int32_t Recording_CloseOutFile();
// Back to no output, not recording, not silenced (VstHost_Init).
void Recording_Reset();
// The live path, under EngineLock: whether the player is silenced, and the
// write of one live-rendered block while recording is on.
bool Recording_IsLiveSilenced();
void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount);

// ---- Real-time player ----

void Player_InitSound(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                      int32_t startNow);
void Player_SetPlaying(bool playing);
int32_t PlaybackRender(void* block, int32_t byteCount);
