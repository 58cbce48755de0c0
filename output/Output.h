// Recording and playback: the WAV writer, the MP3 encoder bridge, recording
// control and the real-time player.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/OrvaneTypes.h"
#include "output/BladeEnc.h"
#include "output/PlayerDevice.h"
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

// ---- Sample formats ----

// How deep the samples of a WAV or FLAC file are. S16 is the mixer's own
// 16-bit block as it has always been written; the others take the float
// mix (MixPlugins_Float).
enum SampleFormat : uint8_t { SampleS16, SampleS24, SampleS32, SampleF32 };

// VstHost_SetOutputSampleFormat's pair: 16, 24 or 32 bits of PCM, or 32
// bits of float; false for anything else.
bool SampleFormat_FromBits(int32_t bits, bool isFloat, SampleFormat* format);
// "s16", "s24", "s32" or "f32" (ORVANE_SAMPLE_FORMAT); false for anything else.
bool SampleFormat_FromName(const char* name, SampleFormat* format);

// ---- WAV writer ----

// The header of the deepest layout: WAVE_FORMAT_EXTENSIBLE with a fact chunk.
const uint32_t WaveHeaderMaxSize = 80;
// Floats converted per write to the file: the writer's own buffer, so a
// float block never needs memory of its own.
const uint32_t WaveConvertSamples = 4096;

struct WaveWriter {
    PlatformFile FileHandle;
    uint8_t Header[WaveHeaderMaxSize];  // as written at creation
    uint32_t HeaderSize;
    SampleFormat Format;
    uint64_t BytesWritten;  // appended since creation, header not counted
    // Once a write has failed every later block is refused: it would follow
    // bytes that never arrived, and the file ends where the fault struck.
    OutputFailure Failure;
    uint8_t Converted[WaveConvertSamples * 4];
};

// The size of the 16-bit header, the one today's readers all know.
const uint32_t WaveHeaderSize = 44;
// The RIFF size (file length - 8) is a 32-bit field: the data may grow to
// this many bytes and no further (behind the 16-bit header; a deeper
// header leaves a little less).
const uint64_t WaveMaxDataBytes = 0xFFFFFFFFull - (WaveHeaderSize - 8);

// None when the file cannot be created or its header cannot be written
// (then nothing is left open); Platform_FileLastError says why. The 16-bit
// file has the canonical 44-byte PCM header for any channel count.
// Deeper PCM files and files of more than two channels are
// WAVE_FORMAT_EXTENSIBLE; float files of one or two channels
// WAVE_FORMAT_IEEE_FLOAT with a fact chunk.
WaveWriter* WaveWriter_Create(const char* path, int32_t sampleRate, uint16_t channels,
                              SampleFormat format = SampleS16);
// The bytes that reached the file. Of a block that would take the data past
// the size limit only the whole frames that fit are written, and the
// writer takes nothing after it, so the header stays true.
uint32_t WaveWriter_Write(WaveWriter* writer, const void* bytes, uint32_t count);
// Converts count float samples (+1.0 full scale) to the writer's format
// and writes them; the samples that reached the file.
uint32_t WaveWriter_WriteFloat(WaveWriter* writer, const float* samples, uint32_t count);
// Patches both sizes (and a float file's frame count) from the file's
// length, closes it and releases the writer. True when every byte handed
// in and the patch reached the file; *failure (when given) receives the
// first failure. None: true.
bool WaveWriter_Close(WaveWriter* writer, OutputFailure* failure = nullptr);

// ---- FLAC writer ----

struct FlacWriter;

// 16- or 24-bit FLAC of 1 to 8 channels (S16 gives 16 bits, any deeper
// format 24). None when the file cannot be created or the encoder refuses
// the format; *failure says why.
FlacWriter* FlacWriter_Create(const char* path, int32_t sampleRate, uint16_t channels, SampleFormat format,
                              OutputFailure* failure);
// Samples interleaved over the file's channels; a ragged last frame waits
// for the next block. The samples taken (all of them, or none once a write
// has failed).
uint32_t FlacWriter_WritePcm16(FlacWriter* writer, const int16_t* samples, uint32_t count);
uint32_t FlacWriter_WriteFloat(FlacWriter* writer, const float* samples, uint32_t count);
// Ends the stream (the header gets its length and checksum), closes the
// file and releases the writer; true when all of it reached the file.
bool FlacWriter_Close(FlacWriter* writer, OutputFailure* failure = nullptr);
const OutputFailure* FlacWriter_Failure(const FlacWriter* writer);

// ---- Output files ----

// One recording file of either kind, for the recording exports and for
// whoever renders songs to files: blocks go in as float (or, for 16-bit
// files, as the mixer's 16-bit block), interleaved over the file's channels.
enum OutputFileKind : uint8_t { OutputKindWave, OutputKindFlac };

struct OutputFile {
    OutputFileKind Kind;
    SampleFormat Format;
    WaveWriter* Wave;
    FlacWriter* Flac;
};

// The kind a path asks for: FLAC for a name ending in ".flac" (any case).
OutputFileKind OutputFile_KindOfPath(const char* path);
// None when the file cannot be made; *failure (when given) says why.
OutputFile* OutputFile_Open(const char* path, OutputFileKind kind, int32_t sampleRate, uint16_t channels,
                            SampleFormat format, OutputFailure* failure = nullptr);
// True when the file holds more than 16-bit samples: it is fed the float
// mix. A 16-bit file takes the 16-bit block and is the same bits as ever.
bool OutputFile_TakesFloat(const OutputFile* file);
// The samples that reached the file (or the encoder). A 16-bit block into
// a deeper file is widened; a float block into a 16-bit one takes the
// mixer's conversion.
uint32_t OutputFile_WriteFloat(OutputFile* file, const float* samples, uint32_t count);
uint32_t OutputFile_WritePcm16(OutputFile* file, const int16_t* samples, uint32_t count);
// The first failure of the open file (none yet: Happened false).
const OutputFailure* OutputFile_Failure(const OutputFile* file);
// Finishes and closes the file and releases it; true when all was written.
// None: true.
bool OutputFile_Close(OutputFile* file, OutputFailure* failure = nullptr);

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
const int32_t OutputModeFlac = 2;

struct RecordingState {
    int32_t OutputMode;    // any value the caller stored; only 0 to 2 select output
    uint8_t RecordingOn;   // under EngineLock
    uint8_t LiveSilenced;  // under EngineLock
    OutputFile* Writer;    // the WAV or FLAC file
    // VstHost_DoWriteOutFile's block, kept between calls and grown when needed.
    void* OfflineBlock;
    size_t OfflineBlockBytes;
    // The live path's float mix while a deeper file records, grown when needed.
    float* LiveFloat;
    size_t LiveFloatSamples;
    // Why the last output file is not whole, or could not be created;
    // cleared when a new file is created.
    OutputFailure Failure;
};

extern RecordingState g_recording;

int32_t Recording_CreateOutFile(const char* path, int32_t mode, const OrvaneOutputFormat* format);
// VstHost_SetOutputSampleFormat: the depth of the WAV and FLAC files created
// from now on; until set, ORVANE_SAMPLE_FORMAT (sample_format = in
// orvane.conf), else s16. 1 taken; 0 no such format (nothing changes).
int32_t Recording_SetSampleFormat(int32_t bits, int32_t isFloat);
// Forgets the export's choice: the setting decides again.
void Recording_UseSampleFormatSetting();
// The export's choice as a number (-1 while the setting decides), and that
// choice given back: how a song with a format of its own leaves it.
int32_t Recording_SampleFormatChoice();
void Recording_RestoreSampleFormatChoice(int32_t choice);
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
// Whether a WAV or MP3 file is open (its rate, and its conversion from the
// engine rate, were fixed when it was created).
bool Recording_HasOpenFile();
// Whether a live-rendered block would be written now (recording on, and a
// file or stream to take it), for a device that hands the writing on.
bool Recording_IsLiveRecording();
void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount);
// Mixes the live block to play and, while recording, writes it: a deeper
// file takes the float mix the block is made from, so its samples never
// pass through 16 bits.
void Recording_MixLiveBlock(int16_t* block, int32_t byteCount);

// ---- Real-time player ----

void Player_InitSound(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                      int32_t startNow);
void Player_SetPlaying(bool playing);
// Whether playback is on (the device's rate was fixed when it opened); the
// caller's side, like the calls above.
bool Player_IsPlaying();
// Renders one block (recording it while recording is on) and answers the
// bytes to play: its whole frames. 0 to 3 bytes still run every render pass.
int32_t PlaybackRender(void* block, int32_t byteCount);

// ---- Live timing, period and device ----

const int32_t LiveTimingNext = 0;     // an event sounds at its offset from the start of the next block
const int32_t LiveTimingStamped = 1;  // stamped with the device's clock when it arrives
const int32_t LivePeriodLeast = 32;
const int32_t LivePeriodMost = 8192;
const int32_t LivePeriodDefault = 2048;
const int32_t LiveBuffersLeast = 2;
const int32_t LiveBuffersMost = 16;
const int32_t LiveBuffersDefault = 2;

struct LiveConfig {
    int32_t Timing;
    int32_t PeriodFrames;
    int32_t Buffers;
    PlayerDeviceChoice Device;
};

// The extension exports' bodies: 1 taken, 0 out of range (LastError says
// why). Each takes effect at the next start of the player. -1, or a null
// or empty device name, hands the choice back to the setting.
int32_t Live_SetTiming(int32_t timing);
int32_t Live_SetPeriod(int32_t frames);
int32_t Live_SetBuffers(int32_t buffers);
int32_t Live_SetDevice(const char* name);
// What the next start plays with.
LiveConfig Live_Resolve();

// VstHost_GetOutputLatency: frames from an event's stamp to the device's
// output; before a start, what the settings give.
int32_t Player_GetOutputLatency();
// VstHost_GetLiveInfo.
int32_t Player_GetLiveInfo(OrvaneLiveInfo* info);
