// The library as an application meets it: Orvane.dll or libOrvane.so loaded
// at run time from beside the executable, each export looked up by name.
#pragma once

#include <string>

#include "include/Orvane.h"

#define ORVANE_API_EXPORTS(X)                                                              \
    X(VstHost_Init) X(VstHost_Free) X(VstHost_GetPluginCount) X(VstHost_LoadPlugin)        \
    X(VstPlugin_Free) X(Eventint) X(CreateMidiEvents) X(SendFixData) X(FreeMidiEvents)     \
    X(VstPlugin_MixerOutput) X(VstPlugin_SetVolume) X(VstPlugin_GetVolume)                 \
    X(VstPlugin_Reset) X(VstHost_LoadLameDll) X(VstHost_UnLoadLameDll)                     \
    X(VstHost_CreateOutFile) X(VstHost_StartWriteOutFile) X(VstHost_StopWriteOutFile)      \
    X(VstHost_DoWriteOutFile) X(VstHost_CloseOutFile) X(VstHost_InitSound)                 \
    X(VstHost_SoundPlay) X(VstHost_SoundStop) X(VstHost_SoundFree)                         \
    X(VstPlugin_GetVendorString) X(VstPlugin_GetEffectName) X(VstPlugin_GetProgramCount)   \
    X(VstPlugin_GetProgramName) X(VstPlugin_SetProgram) X(VstPlugin_GetCurrentProgramIndex) \
    X(VstPlugin_SetActive) X(VstPlugin_GetActive) X(VstPlugin_OpenEditor)                  \
    X(VstPlugin_CloseEditor) X(VstPlugin_EditIdle) X(VstPlugin_GetEditorHeight)            \
    X(VstPlugin_GetEditorWidth) X(VstPlugin_LoadPreset) X(VstPlugin_SavePreset)

// Exports beyond the 39: a library without one still works, and the
// command says what it cannot do without it.
#define ORVANE_API_EXTENSIONS(X)                                                              \
    X(VstPlugin_GetParameterCount) X(VstPlugin_GetParameterName) X(VstPlugin_GetParameterLabel) \
    X(VstPlugin_GetParameterDisplay) X(VstPlugin_GetParameter) X(VstPlugin_SetParameter)      \
    X(VstPlugin_GetInfo) X(VstHost_GetLastError) X(VstHost_GetVersion) X(VstHost_SetRenderThreads) \
    X(VstHost_SetBridgeMode) X(VstHost_ReadPresetFile) X(VstHost_DescribeFile)     \
    X(VstHost_ListFilePlugins)                                                                  \
    X(VstHost_RenderSong) X(VstHost_GetSongResult) X(VstHost_CheckSongJob) X(VstHost_ReadSongJobs) \
    X(VstHost_LoadSongPlugins)                                                                  \
    X(VstHost_SetLiveTiming) X(VstHost_SetPeriod) X(VstHost_SetBuffers) X(VstHost_SetDevice)  \
    X(VstHost_GetOutputLatency) X(VstHost_GetLiveInfo)  \
    X(VstHost_SetJackClient) X(VstHost_SetMidiInMap) X(VstHost_GetJackStatus) X(VstHost_ListDevices)

// One member per export, typed from its declaration (calling convention
// included), named as the export is. Extensions that are missing are null.
struct OrvaneApi {
    void* library;
#define ORVANE_API_MEMBER(name) decltype(&::name) name;
    ORVANE_API_EXPORTS(ORVANE_API_MEMBER)
    ORVANE_API_EXTENSIONS(ORVANE_API_MEMBER)
#undef ORVANE_API_MEMBER
};

// The file name of the library on this system.
const char* OrvaneApi_LibraryName();
// Loads the library from a folder and looks up all 39 exports and whichever
// extensions it has. False with the reason in *error when the library does
// not load or lacks one of the 39.
bool OrvaneApi_Load(const std::string& folder, OrvaneApi* api, std::string* error);
void OrvaneApi_Unload(OrvaneApi* api);

// Whether the library can name and set parameters.
bool OrvaneApi_HasParameters(const OrvaneApi& api);
// The library's text for the last failure on this thread; empty when it
// has none or cannot say.
std::string OrvaneApi_LastError(const OrvaneApi& api);
// What the library reads a file as: an ORVANE_FILE_* answer, with its words
// ("a 64-bit Windows DLL (x86-64)") in *text. With a null path, what this
// build loads. ORVANE_FILE_UNREADABLE when the library cannot say.
int32_t OrvaneApi_DescribeFile(const OrvaneApi& api, const char* path, std::string* text);
