// Recording control: which output file is open, whether live rendering is
// written to it, whether the live player is silenced, and offline rendering
// straight into the file.
#include <atomic>
#include <cstdlib>

#include "host/Host.h"
#include "host/LastError.h"
#include "host/Settings.h"
#include "host/Transport.h"
#include "output/Output.h"
#include "output/Resampler.h"
#include "output/Samples.h"
#include "render/Render.h"

RecordingState g_recording = {OutputModeNone, 0, 0, nullptr, nullptr, 0, nullptr, 0, {}};

namespace {

// The open file's conversion from the engine rate to the rate it was asked
// for; null when the two are the same.
Resampler* g_conversion = nullptr;

// What VstHost_SetOutputSampleFormat chose, or -1 while the setting decides.
std::atomic<int32_t> g_sampleFormatChosen{-1};

// The depth of a file created now: the export's choice, else the setting,
// else 16 bits as ever.
SampleFormat Recording_SampleFormat() {
    int32_t chosen = g_sampleFormatChosen.load(std::memory_order_relaxed);
    if (chosen >= 0) return (SampleFormat)chosen;
    char name[16];
    SampleFormat format = SampleS16;
    if (Setting_Read("ORVANE_SAMPLE_FORMAT", "sample_format", name, sizeof name) != SettingAbsent)
        SampleFormat_FromName(name, &format);
    return format;
}

bool Recording_ModeWritesFile(int32_t mode) { return mode == OutputModeWave || mode == OutputModeFlac; }

// silenceLive: 1 silences the live player, 0 lets it play, anything else
// leaves it as it is.
void Recording_ApplySilence(int32_t silenceLive) {
    if (silenceLive == 1) g_recording.LiveSilenced = 1;
    if (silenceLive == 0) g_recording.LiveSilenced = 0;
}

// Both render paths write a block the same way: its whole frames only, so a
// ragged block never shifts the channels of the frames behind it.
void Recording_WriteFile(const void* frames, size_t frameCount) {
    const int16_t* block = (const int16_t*)frames;
    if (g_recording.OutputMode == OutputModeMp3) {
        Mp3Encoder_EncodeBlock(block, (int32_t)(frameCount * 4));
    } else if (Recording_ModeWritesFile(g_recording.OutputMode) && g_recording.Writer) {
        OutputFile_WritePcm16(g_recording.Writer, block, (uint32_t)frameCount * 2);
    }
}

// The float path's write: only a WAV or FLAC file takes float.
void Recording_WriteFloatFile(const void* frames, size_t frameCount) {
    if (frameCount > 0 && Recording_ModeWritesFile(g_recording.OutputMode) && g_recording.Writer)
        OutputFile_WriteFloat(g_recording.Writer, (const float*)frames, (uint32_t)frameCount * 2);
}

void Recording_WriteBlock(const int16_t* block, int32_t byteCount) {
    byteCount &= ~3;
    if (byteCount <= 0) return;
    if (g_conversion) return Resampler_Convert(g_conversion, block, (size_t)byteCount / 4, Recording_WriteFile);
    Recording_WriteFile(block, (size_t)byteCount / 4);
}

// Whether the open file is fed the float mix (a file deeper than 16 bits).
bool Recording_WantsFloat() {
    return Recording_ModeWritesFile(g_recording.OutputMode) && OutputFile_TakesFloat(g_recording.Writer);
}

void Recording_WriteFloatBlock(const float* stereo, int32_t frames) {
    if (frames <= 0) return;
    if (g_conversion) return Resampler_Convert(g_conversion, stereo, (size_t)frames, Recording_WriteFloatFile);
    Recording_WriteFloatFile(stereo, (size_t)frames);
}

ResamplerSink Conversion_Sink() { return Recording_WantsFloat() ? Recording_WriteFloatFile : Recording_WriteFile; }

// What the converter still holds goes into the file before it ends (a WAV
// or FLAC file's close, an MP3 stream's stop).
void Conversion_Flush() {
    if (g_conversion) Resampler_Flush(g_conversion, Conversion_Sink());
}

void Conversion_End() {
    Resampler_Destroy(g_conversion);
    g_conversion = nullptr;
}

// A file asked for another rate than the engine renders at gets its audio
// converted, in the samples its file takes; false when the converter cannot
// be had.
bool Conversion_Begin(int32_t fileRate) {
    Conversion_End();
    int32_t engineRate = Host_SampleRate();
    if (!Resampler_IsNeeded(engineRate, fileRate)) return true;
    g_conversion = Resampler_Create(engineRate, fileRate, Recording_WantsFloat() ? ResamplerFloat : ResamplerInt16);
    if (!g_conversion) LastError_Set("no memory for the sample-rate converter");
    return g_conversion != nullptr;
}


// The offline block, grown when a larger one is asked for; null when the
// memory is not there. Never smaller than a frame, so even a mix of no
// whole frame has a block to run over. Room for floats: a deeper file's
// mix takes twice the bytes of the 16-bit block.
void* Recording_OfflineBlock(size_t byteCount) {
    if (byteCount < 8) byteCount = 8;
    if (byteCount <= g_recording.OfflineBlockBytes) return g_recording.OfflineBlock;
    void* grown = std::realloc(g_recording.OfflineBlock, (byteCount + 3) & ~(size_t)3);
    if (!grown) return nullptr;
    g_recording.OfflineBlock = grown;
    g_recording.OfflineBlockBytes = byteCount;
    return g_recording.OfflineBlock;
}

// The live path's float block: grown once for the player's block size, then
// reused, so steady playback takes no memory. Null when it cannot grow.
float* Recording_LiveFloat(size_t samples) {
    if (samples <= g_recording.LiveFloatSamples) return g_recording.LiveFloat;
    void* grown = std::realloc(g_recording.LiveFloat, samples * sizeof(float));
    if (!grown) return nullptr;
    g_recording.LiveFloat = (float*)grown;
    g_recording.LiveFloatSamples = samples;
    return g_recording.LiveFloat;
}

void Recording_ReleaseOfflineBlock() {
    std::free(g_recording.OfflineBlock);
    g_recording.OfflineBlock = nullptr;
    g_recording.OfflineBlockBytes = 0;
    std::free(g_recording.LiveFloat);
    g_recording.LiveFloat = nullptr;
    g_recording.LiveFloatSamples = 0;
}

// A file that cannot be created keeps the system's reason.
void Recording_NoteCreateFailure() {
    g_recording.Failure = OutputFailure{};
    OutputFailure_Note(&g_recording.Failure, Platform_FileLastError(), nullptr);
}

// A WAV file, or FLAC for mode 2 or a path ending in ".flac".
int32_t Recording_OpenFile(const char* path, int32_t mode, const OrvaneOutputFormat* format) {
    if (g_recording.Writer) return 0;
    g_recording.Failure = OutputFailure{};
    OutputFileKind kind = mode == OutputModeFlac ? OutputKindFlac : OutputFile_KindOfPath(path);
    g_recording.Writer = OutputFile_Open(path, kind, format->SampleRate, format->Channels, Recording_SampleFormat(),
                                         &g_recording.Failure);
    if (g_recording.Writer && !Conversion_Begin(format->SampleRate)) {
        OutputFile_Close(g_recording.Writer);
        g_recording.Writer = nullptr;
    }
    return g_recording.Writer ? 1 : 0;
}

int32_t Recording_OpenMp3(const char* path, const OrvaneOutputFormat* format) {
    int32_t opened = Mp3Encoder_OpenFile(path);
    if (opened == 2) Recording_NoteCreateFailure();
    if (opened != 1) return 0;
    g_recording.Failure = OutputFailure{};
    if (!Conversion_Begin(format->SampleRate)) {
        Mp3Encoder_CloseFile();
        return 0;
    }
    Mp3Encoder_Configure(format->SampleRate, format->Channels, (uint32_t)format->Bitrate);
    return 1;
}

// What a close leaves behind: 1 all written, 2 not.
int32_t Recording_Closed(const OutputFailure& failure) {
    g_recording.Failure = failure;
    return failure.Happened ? 2 : 1;
}

}  // namespace

// Takes EngineLock while the host is initialised, so no render writes into a
// file that is being replaced.
int32_t Recording_CreateOutFile(const char* path, int32_t mode, const OrvaneOutputFormat* format) {
    bool locked = EngineLock_EnterIfReady();
    g_recording.OutputMode = mode;
    // Leaving MP3 mode would strand an open stream: no stop would reach it.
    if (mode != OutputModeMp3) Mp3Encoder_StopStream();
    int32_t result = 0;
    if (format && mode == OutputModeMp3) result = Recording_OpenMp3(path, format);
    if (format && Recording_ModeWritesFile(mode)) result = Recording_OpenFile(path, mode, format);
    if (locked) EngineLock_Leave();
    return result;
}

int32_t Recording_Start(int32_t silenceLive) {
    if (!EngineLock_EnterIfReady()) return 0;
    Recording_ApplySilence(silenceLive);
    int32_t result = 0;
    if (!g_recording.RecordingOn) {
        if (g_recording.OutputMode == OutputModeMp3) Mp3Encoder_StartStream();
        // The player's largest block, so live recording into a deeper file
        // takes no memory on the player's thread whatever its period.
        if (Recording_WantsFloat()) Recording_LiveFloat((size_t)LivePeriodMost * 2);
        g_recording.RecordingOn = 1;
        result = 1;
    }
    EngineLock_Leave();
    return result;
}

int32_t Recording_Stop(int32_t silenceLive) {
    if (!EngineLock_EnterIfReady()) return 0;
    int32_t result = 0;
    if (g_recording.RecordingOn) {
        g_recording.RecordingOn = 0;
        if (g_recording.OutputMode == OutputModeMp3 && g_mp3.Streaming) Conversion_Flush();
        if (g_recording.OutputMode == OutputModeMp3) Mp3Encoder_StopStream();
        result = 1;
    }
    Recording_ApplySilence(silenceLive);
    EngineLock_Leave();
    return result;
}

int32_t Recording_SetSampleFormat(int32_t bits, int32_t isFloat) {
    SampleFormat format;
    if (!SampleFormat_FromBits(bits, (uint8_t)isFloat != 0, &format)) return 0;
    g_sampleFormatChosen.store((int32_t)format, std::memory_order_relaxed);
    return 1;
}

void Recording_UseSampleFormatSetting() { g_sampleFormatChosen.store(-1, std::memory_order_relaxed); }

int32_t Recording_SampleFormatChoice() { return g_sampleFormatChosen.load(std::memory_order_relaxed); }

void Recording_RestoreSampleFormatChoice(int32_t choice) {
    if (choice >= (int32_t)SampleS16 && choice <= (int32_t)SampleF32)
        g_sampleFormatChosen.store(choice, std::memory_order_relaxed);
    else
        Recording_UseSampleFormatSetting();
}

// Even a block of no whole frame is mixed: the passes hand over the queued
// events, and only what is a whole frame reaches the file. A deeper file
// takes the float mix, which never passes through 16 bits.
void Recording_DoWrite(int32_t byteCount) {
    if (byteCount < 0 || !EngineLock_EnterIfReady()) return;
    bool wantsFloat = Recording_WantsFloat();
    void* block = Recording_OfflineBlock(wantsFloat ? (size_t)byteCount * 2 : (size_t)byteCount);
    if (block && wantsFloat) {
        int32_t frames = byteCount / 4;
        MixPlugins_Float((float*)block, frames);
        Recording_WriteFloatBlock((const float*)block, frames);
    } else if (block) {
        MixPlugins((int16_t*)block, byteCount);
        Recording_WriteBlock((const int16_t*)block, byteCount);
    }
    EngineLock_Leave();
}

int32_t Recording_CloseOutFile() {
    bool locked = EngineLock_EnterIfReady();
    int32_t result = 0;
    if (g_recording.OutputMode == OutputModeMp3) {
        OutputFailure failure;
        if (g_mp3.Streaming) Conversion_Flush();
        Mp3Encoder_CloseFile(&failure);
        g_recording.OutputMode = OutputModeNone;
        result = Recording_Closed(failure);
    } else if (Recording_ModeWritesFile(g_recording.OutputMode) && g_recording.Writer) {
        OutputFailure failure;
        Conversion_Flush();
        OutputFile_Close(g_recording.Writer, &failure);
        g_recording.Writer = nullptr;
        g_recording.OutputMode = OutputModeNone;
        result = Recording_Closed(failure);
    }
    if (result) {
        Recording_ReleaseOfflineBlock();
        Conversion_End();
    }
    if (locked) EngineLock_Leave();
    return result;
}

// A file left open by an earlier session is finished, not abandoned: the WAV
// header is patched and an MP3 stream flushed, and no handle stays behind.
void Recording_Reset() {
    if (g_recording.Writer || g_mp3.Streaming) Conversion_Flush();
    Conversion_End();
    OutputFile_Close(g_recording.Writer);
    Mp3Encoder_CloseFile();
    Recording_ReleaseOfflineBlock();
    g_recording.OutputMode = OutputModeNone;
    g_recording.RecordingOn = 0;
    g_recording.LiveSilenced = 0;
    g_recording.Writer = nullptr;
    g_recording.Failure = OutputFailure{};
}

bool Recording_DescribeFailure(char* text, uint32_t size) {
    bool locked = EngineLock_EnterIfReady();
    const OutputFailure* failure = &g_recording.Failure;
    if (Recording_ModeWritesFile(g_recording.OutputMode) && g_recording.Writer)
        failure = OutputFile_Failure(g_recording.Writer);
    if (g_recording.OutputMode == OutputModeMp3 && g_mp3.OutputFile) failure = &g_mp3.Failure;
    OutputFailure_Describe(failure, text, size);
    bool failed = failure->Happened;
    if (locked) EngineLock_Leave();
    return failed;
}

bool Recording_HasOpenFile() { return g_recording.Writer != nullptr || g_mp3.OutputFile != nullptr; }

bool Recording_IsLiveSilenced() { return g_recording.LiveSilenced != 0; }

bool Recording_IsLiveRecording() {
    if (!g_recording.RecordingOn) return false;
    return g_recording.OutputMode == OutputModeMp3 ||
           (Recording_ModeWritesFile(g_recording.OutputMode) && g_recording.Writer);
}

void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount) {
    if (g_recording.RecordingOn && block) Recording_WriteBlock(block, byteCount);
}

// One mix serves both: the block played is the float mix brought to 16 bits
// by the mixer's own rule. Should the float block not grow, the recording
// takes the 16-bit block widened rather than lose it.
void Recording_MixLiveBlock(int16_t* block, int32_t byteCount) {
    float* stereo = g_recording.RecordingOn && Recording_WantsFloat() && byteCount >= 0
                        ? Recording_LiveFloat((size_t)(byteCount / 4) * 2)
                        : nullptr;
    if (!stereo) {
        MixPlugins(block, byteCount);
        return Recording_WriteLiveBlock(block, byteCount & ~3);
    }
    int32_t frames = byteCount / 4;
    MixPlugins_Float(stereo, frames);
    for (int32_t i = 0; i < frames * 2; ++i) block[i] = Pcm_FromUnit(stereo[i]);
    Recording_WriteFloatBlock(stereo, frames);
}
