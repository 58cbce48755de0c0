// The engine as the song pipeline drives it: the library's own exports,
// handed in by the boundary (Orvane.cpp), which composes host set-up and
// teardown across the subsystems. The song layer so does what any
// application does, in the same order and under the same rules, and a test
// can hand it an engine of its own.
#pragma once

#include "include/Orvane.h"

#define SONG_ENGINE_CALLS(X)                                                                  \
    X(VstHost_Init) X(VstHost_Free) X(VstHost_GetPluginCount) X(VstHost_LoadPlugin)           \
    X(Eventint) X(CreateMidiEvents) X(SendFixData) X(VstPlugin_MixerOutput)                   \
    X(VstPlugin_SetVolume) X(VstHost_LoadLameDll) X(VstHost_UnLoadLameDll)                    \
    X(VstHost_CreateOutFile) X(VstHost_StartWriteOutFile) X(VstHost_StopWriteOutFile)         \
    X(VstHost_DoWriteOutFile) X(VstHost_CloseOutFile) X(VstHost_InitSound)                    \
    X(VstHost_SoundPlay) X(VstHost_SoundStop) X(VstPlugin_GetEffectName)                      \
    X(VstPlugin_GetProgramCount) X(VstPlugin_SetProgram) X(VstPlugin_SetActive)               \
    X(VstPlugin_GetActive) X(VstPlugin_LoadPreset) X(VstPlugin_GetParameterCount)             \
    X(VstPlugin_GetParameterName) X(VstPlugin_SetParameter) X(VstPlugin_GetInfo)              \
    X(VstHost_GetLastError) X(VstHost_SetRenderThreads) X(VstHost_ReadPresetFile)             \
    X(VstHost_DescribeFile) SONG_ENGINE_STUDIO_CALLS(X)

// Rate, sample format, effects, pan and the float mix.
#define SONG_ENGINE_STUDIO_CALLS(X)                                                           \
    X(VstHost_SetSampleRate) X(VstHost_SetOutputSampleFormat) X(VstPlugin_AddEffect)          \
    X(VstHost_AddMasterEffect) X(VstPlugin_SetPan) X(VstPlugin_GetChain)                      \
    X(VstPlugin_MixerOutputFloat)

struct SongEngine {
#define SONG_ENGINE_MEMBER(name) decltype(&::name) name;
    SONG_ENGINE_CALLS(SONG_ENGINE_MEMBER)
#undef SONG_ENGINE_MEMBER
    // Whether the caller's host is set up (VstHost_Init in force).
    bool (*HostReady)();
    // The engine's rate now, and the choices a job of its own rate or format
    // sets aside and gives back (as VstHost_SetSampleRate and
    // VstHost_SetOutputSampleFormat were left). Null: an engine at 44100
    // whose choices a job leaves alone.
    int32_t (*SampleRate)() = nullptr;
    int32_t (*RateChoice)() = nullptr;
    int32_t (*FormatChoice)() = nullptr;
    void (*RestoreFormat)(int32_t choice) = nullptr;
};
