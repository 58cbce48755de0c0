// Recording and playback: the WAV writer, the MP3 encoder bridge, recording
// control and the real-time player.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/OrvaneTypes.h"
#include "output/BladeEnc.h"
#include "platform/Platform.h"

// ---- Write failures ----

// The first thing an output file could not take, kept so a caller can be
// told why; later failures of the same file add nothing.
struct OutputFailure {
    bool Happened;
    uint32_t SystemError;  // the platform's file error code; 0 when Reason says it
    const char* Reason;    // our own words, for a limit the system knows nothing of
};

void OutputFailure_Note(OutputFailure* failure, uint32_t systemError, const char* reason);
// The reason in words ("No space left on device"); empty when nothing failed.
void OutputFailure_Describe(const OutputFailure* failure, char* text, uint32_t size);

// ---- WAV writer ----

struct WaveWriter {
    PlatformFile FileHandle;
    uint8_t Header[44];     // as written at creation
    uint64_t BytesWritten;  // appended since creation, header not counted
    // Once a write has failed every later block is refused: it would follow
    // bytes that never arrived, and the file ends where the fault struck.
    OutputFailure Failure;
};

const uint32_t WaveHeaderSize = 44;
// The RIFF size (file length - 8) is a 32-bit field: the data may grow to
// this many bytes and no further.
const uint64_t WaveMaxDataBytes = 0xFFFFFFFFull - (WaveHeaderSize - 8);

// None when the file cannot be created or its header cannot be written
// (then nothing is left open); Platform_FileLastError says why.
WaveWriter* WaveWriter_Create(const char* path, int32_t sampleRate, uint16_t channels);
// The bytes that reached the file. Of a block that would take the data past
// WaveMaxDataBytes only the whole frames that fit are written, and the
// writer takes nothing after it, so the header stays true.
uint32_t WaveWriter_Write(WaveWriter* writer, const void* bytes, uint32_t count);
// Patches both sizes from the file's length, closes it and releases the
// writer. True when every byte handed in and the patch reached the file;
// *failure (when given) receives the first failure. None: true.
bool WaveWriter_Close(WaveWriter* writer, OutputFailure* failure = nullptr);

// ---- MP3 encoder bridge ----

// One encoder library, one output file and at most one stream at a time.
// Streaming is set exactly while Stream and both buffers belong to an open
// stream, and a stream is open only while the library and the file are.
struct Mp3EncoderState {
    BeInitStreamProc InitStream;
    BeEncodeChunkProc EncodeChunk;
    BeDeinitStreamProc DeinitStream;
    BeCloseStreamProc CloseStream;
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
    // Of the open file. After a failed write nothing more is encoded or
    // written: MP3 frames behind a torn one would not play as a whole.
    OutputFailure Failure;
};

extern Mp3EncoderState g_mp3;

// VstHost_LoadLameDll: 1 loaded; 0 not loadable or an entry point missing;
// 3 one is loaded already.
int32_t Mp3Encoder_LoadLibrary(const char* path);
// VstHost_UnLoadLameDll: 1 released (an open stream is ended first); 0 none.
int32_t Mp3Encoder_UnloadLibrary();
// 1 opened; 2 cannot be created; 0 a file is open already.
int32_t Mp3Encoder_OpenFile(const char* path);
// 1 closed (an open stream is ended first, its flush written); 0 none was
// open. *failure (when given) receives the file's first write failure.
int32_t Mp3Encoder_CloseFile(OutputFailure* failure = nullptr);
void Mp3Encoder_Configure(int32_t sampleRate, uint16_t channels, uint32_t bitrate);
// The chunk size in bytes when a stream is open, else 0. A stream still open
// is ended first.
int32_t Mp3Encoder_StartStream();
// The stream operations below run under EngineLock.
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
    // Why the last output file is not whole, or could not be created;
    // cleared when a new file is created.
    OutputFailure Failure;
};

extern RecordingState g_recording;

int32_t Recording_CreateOutFile(const char* path, int32_t mode, const OrvaneOutputFormat* format);
int32_t Recording_Start(int32_t silenceLive);
int32_t Recording_Stop(int32_t silenceLive);
// Renders one block; writes its whole frames (none for 0 to 3 bytes).
void Recording_DoWrite(int32_t byteCount);
// 1 closed, all written; 2 closed, but part of the recording (a block, the
// encoder's output, the header) did not reach the file; 0 nothing to close.
int32_t Recording_CloseOutFile();
// Back to no output, not recording, not silenced: a file left open is
// finished and closed. Takes no lock: call it while no render can run.
void Recording_Reset();
// Why the open (or else the last) output file is not whole, in the system's
// words, e.g. "No space left on device"; false, and text empty, when
// nothing failed. Takes EngineLock while the host is initialised.
bool Recording_DescribeFailure(char* text, uint32_t size);
// The live path, under EngineLock: whether the player is silenced, and the
// write of one live-rendered block while recording is on.
bool Recording_IsLiveSilenced();
// Whether a live-rendered block would be written now (recording on, and a
// file or stream to take it), for a device that hands the writing on.
bool Recording_IsLiveRecording();
void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount);

// ---- Real-time player ----

void Player_InitSound(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                      int32_t startNow);
void Player_SetPlaying(bool playing);
// Renders one block (recording it while recording is on) and answers the
// bytes to play: its whole frames. 0 to 3 bytes still run every render pass.
int32_t PlaybackRender(void* block, int32_t byteCount);
