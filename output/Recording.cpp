// Recording control: which output file is open, whether live rendering is
// written to it, whether the live player is silenced, and offline rendering
// straight into the file.
#include <cstdlib>
#include <cstring>

#include "host/Host.h"
#include "output/Output.h"
#include "render/Render.h"

RecordingState g_recording = {OutputModeNone, 0, 0, nullptr, nullptr, 0};

namespace {

// silenceLive: 1 silences the live player, 0 lets it play, anything else
// leaves it as it is.
void Recording_ApplySilence(int32_t silenceLive) {
    if (silenceLive == 1) g_recording.LiveSilenced = 1;
    if (silenceLive == 0) g_recording.LiveSilenced = 0;
}

// Both render paths write a block the same way.
void Recording_WriteBlock(const int16_t* block, int32_t byteCount) {
    if (g_recording.OutputMode == OutputModeMp3) {
        Mp3Encoder_EncodeBlock(block, byteCount);
    } else if (g_recording.OutputMode == OutputModeWave && g_recording.Writer) {
        WaveWriter_Write(g_recording.Writer, block, (uint32_t)byteCount);
    }
}

// The offline block, grown when a larger one is asked for; null when the
// memory is not there.
int16_t* Recording_OfflineBlock(size_t byteCount) {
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

int32_t Recording_OpenWave(const char* path, const OrvaneOutputFormat* format) {
    if (g_recording.Writer) return 0;
    g_recording.Writer = WaveWriter_Create(path, format->SampleRate, format->Channels);
    return g_recording.Writer ? 1 : 0;
}

int32_t Recording_OpenMp3(const char* path, const OrvaneOutputFormat* format) {
    if (Mp3Encoder_OpenFile(path) != 1) return 0;
    Mp3Encoder_Configure(format->SampleRate, format->Channels, (uint32_t)format->Bitrate);
    return 1;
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

void Recording_DoWrite(int32_t byteCount) {
    if (byteCount <= 0 || !EngineLock_EnterIfReady()) return;
    int16_t* block = Recording_OfflineBlock((size_t)byteCount);
    if (block) {
        MixPlugins(block, byteCount);
        // The mixer renders whole frames only; what is left of the block is
        // written as silence, never as stale bytes.
        size_t rendered = byteCount >= 4 ? (size_t)byteCount & ~(size_t)3 : 0;
        std::memset((uint8_t*)block + rendered, 0, (size_t)byteCount - rendered);
        Recording_WriteBlock(block, byteCount);
    }
    EngineLock_Leave();
}

int32_t Recording_CloseOutFile() {
    bool locked = EngineLock_EnterIfReady();
    int32_t result = 0;
    if (g_recording.OutputMode == OutputModeMp3) {
        Mp3Encoder_CloseFile();
        g_recording.OutputMode = OutputModeNone;
        result = 1;
    } else if (g_recording.OutputMode == OutputModeWave && g_recording.Writer) {
        WaveWriter_Close(g_recording.Writer);
        g_recording.Writer = nullptr;
        g_recording.OutputMode = OutputModeNone;
        result = 1;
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
}

bool Recording_IsLiveSilenced() { return g_recording.LiveSilenced != 0; }

void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount) {
    if (g_recording.RecordingOn && block && byteCount > 0) Recording_WriteBlock(block, byteCount);
}
