// Recording control: which output file is open, whether live rendering is
// written to it, whether the live player is silenced, and offline rendering
// straight into the file.
#include <cstdlib>

#include "host/Host.h"
#include "output/Output.h"
#include "render/Render.h"

RecordingState g_recording = {OutputModeNone, 0, 0, nullptr, nullptr, 0, {}};

namespace {

// silenceLive: 1 silences the live player, 0 lets it play, anything else
// leaves it as it is.
void Recording_ApplySilence(int32_t silenceLive) {
    if (silenceLive == 1) g_recording.LiveSilenced = 1;
    if (silenceLive == 0) g_recording.LiveSilenced = 0;
}

// Both render paths write a block the same way: its whole frames only, so a
// ragged block never shifts the channels of the frames behind it.
void Recording_WriteBlock(const int16_t* block, int32_t byteCount) {
    byteCount &= ~3;
    if (byteCount <= 0) return;
    if (g_recording.OutputMode == OutputModeMp3) {
        Mp3Encoder_EncodeBlock(block, byteCount);
    } else if (g_recording.OutputMode == OutputModeWave && g_recording.Writer) {
        WaveWriter_Write(g_recording.Writer, block, (uint32_t)byteCount);
    }
}

// The offline block, grown when a larger one is asked for; null when the
// memory is not there. Never smaller than a frame, so even a mix of no
// whole frame has a block to run over.
int16_t* Recording_OfflineBlock(size_t byteCount) {
    if (byteCount < 4) byteCount = 4;
    if (byteCount <= g_recording.OfflineBlockBytes) return g_recording.OfflineBlock;
    void* grown = std::realloc(g_recording.OfflineBlock, (byteCount + 1) & ~(size_t)1);
    if (!grown) return nullptr;
    g_recording.OfflineBlock = (int16_t*)grown;
    g_recording.OfflineBlockBytes = byteCount;
    return g_recording.OfflineBlock;
}

void Recording_ReleaseOfflineBlock() {
    std::free(g_recording.OfflineBlock);
    g_recording.OfflineBlock = nullptr;
    g_recording.OfflineBlockBytes = 0;
}

// A file that cannot be created keeps the system's reason.
void Recording_NoteCreateFailure() {
    g_recording.Failure = OutputFailure{};
    OutputFailure_Note(&g_recording.Failure, Platform_FileLastError(), nullptr);
}

int32_t Recording_OpenWave(const char* path, const OrvaneOutputFormat* format) {
    if (g_recording.Writer) return 0;
    g_recording.Failure = OutputFailure{};
    g_recording.Writer = WaveWriter_Create(path, format->SampleRate, format->Channels);
    if (!g_recording.Writer) Recording_NoteCreateFailure();
    return g_recording.Writer ? 1 : 0;
}

int32_t Recording_OpenMp3(const char* path, const OrvaneOutputFormat* format) {
    int32_t opened = Mp3Encoder_OpenFile(path);
    if (opened == 2) Recording_NoteCreateFailure();
    if (opened != 1) return 0;
    g_recording.Failure = OutputFailure{};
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
    if (format && mode == OutputModeWave) result = Recording_OpenWave(path, format);
    if (locked) EngineLock_Leave();
    return result;
}

int32_t Recording_Start(int32_t silenceLive) {
    if (!EngineLock_EnterIfReady()) return 0;
    Recording_ApplySilence(silenceLive);
    int32_t result = 0;
    if (!g_recording.RecordingOn) {
        if (g_recording.OutputMode == OutputModeMp3) Mp3Encoder_StartStream();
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
        if (g_recording.OutputMode == OutputModeMp3) Mp3Encoder_StopStream();
        result = 1;
    }
    Recording_ApplySilence(silenceLive);
    EngineLock_Leave();
    return result;
}

// Even a block of no whole frame is mixed: the passes hand over the queued
// events, and only what is a whole frame reaches the file.
void Recording_DoWrite(int32_t byteCount) {
    if (byteCount < 0 || !EngineLock_EnterIfReady()) return;
    int16_t* block = Recording_OfflineBlock((size_t)byteCount);
    if (block) {
        MixPlugins(block, byteCount);
        Recording_WriteBlock(block, byteCount);
    }
    EngineLock_Leave();
}

int32_t Recording_CloseOutFile() {
    bool locked = EngineLock_EnterIfReady();
    int32_t result = 0;
    if (g_recording.OutputMode == OutputModeMp3) {
        OutputFailure failure;
        Mp3Encoder_CloseFile(&failure);
        g_recording.OutputMode = OutputModeNone;
        result = Recording_Closed(failure);
    } else if (g_recording.OutputMode == OutputModeWave && g_recording.Writer) {
        OutputFailure failure;
        WaveWriter_Close(g_recording.Writer, &failure);
        g_recording.Writer = nullptr;
        g_recording.OutputMode = OutputModeNone;
        result = Recording_Closed(failure);
    }
    if (result) Recording_ReleaseOfflineBlock();
    if (locked) EngineLock_Leave();
    return result;
}

// A file left open by an earlier session is finished, not abandoned: the WAV
// header is patched and an MP3 stream flushed, and no handle stays behind.
void Recording_Reset() {
    WaveWriter_Close(g_recording.Writer);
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
    if (g_recording.OutputMode == OutputModeWave && g_recording.Writer) failure = &g_recording.Writer->Failure;
    if (g_recording.OutputMode == OutputModeMp3 && g_mp3.OutputFile) failure = &g_mp3.Failure;
    OutputFailure_Describe(failure, text, size);
    bool failed = failure->Happened;
    if (locked) EngineLock_Leave();
    return failed;
}

bool Recording_IsLiveSilenced() { return g_recording.LiveSilenced != 0; }

bool Recording_IsLiveRecording() {
    if (!g_recording.RecordingOn) return false;
    return g_recording.OutputMode == OutputModeMp3 || (g_recording.OutputMode == OutputModeWave && g_recording.Writer);
}

void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount) {
    if (g_recording.RecordingOn && block) Recording_WriteBlock(block, byteCount);
}
