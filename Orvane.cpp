// The library's boundary: the 39 exports and the extensions, each a thin entry into its
// subsystem. Nothing here decides anything.
#include "include/Orvane.h"

#include <cstdio>
#include <cstring>

#include "bridge/Bridge.h"
#include "bridge/LibraryKind.h"
#include "control/Control.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "host/Transport.h"
#include "loader/FilePlugins.h"
#include "loader/Loader.h"
#include "output/DeviceList.h"
#include "output/JackDevice.h"
#include "output/Output.h"
#include "render/Render.h"
#include "song/Song.h"

namespace {

// Set-up and teardown span the subsystems, so they are composed here rather
// than in the host core, which knows nothing of recording or rendering.

int32_t Engine_Init() {
    // This test comes before EngineLock_Enter because there is nothing to enter without a lock.
    // The caller gets 0, and neither the recording state nor the host has been touched.
    if (!g_host.EngineLock) return 0;
    EngineLock_Enter();
    // What a previous host left open is finished, not abandoned; a second
    // call while ready changes nothing.
    if (!g_host.Ready.load()) Recording_Reset();
    // Runs under the same hold of the lock as the reset above, so another thread taking the lock
    // never sees one done without the other. The result is handed on unchanged; the benchmarks
    // take -1 as success.
    int32_t result = Host_Init();
    EngineLock_Leave();
    return result;
}

// Teardown in two steps: Loader_FreeAll is called before this function takes the lock, and the
// kept buffers are released afterwards under it.
void Engine_Free() {
    Loader_FreeAll();
    // A library unloaded by its caller leaves nothing behind: the buffers
    // kept between mixes go too, under the lock so no mix is using them.
    EngineLock_Enter();
    // Ready is read again under the lock because another thread may have called Engine_Init since
    // Loader_FreeAll returned. If the host is ready at this point, its mixes may need the buffers,
    // so they are kept.
    if (!g_host.Ready.load()) {
        Mixer_ReleaseBuffers();
        RenderPass_ReleaseBuffers();
    }
    EngineLock_Leave();
}

// A recording that could not be written says why to whoever asks next on
// this thread: the system's own words (no space left on device, ...).
void Engine_NoteRecordingFailure() {
    char reason[256];
    // With no failure to describe, the function leaves here and the thread's last error stays as
    // it was.
    if (!Recording_DescribeFailure(reason, sizeof reason)) return;
    // Large enough for the longest message: the fixed words take 38 bytes and reason at most 255,
    // which with the terminator makes 294 of the 320.
    char text[320];
    std::snprintf(text, sizeof text, "the output file could not be written: %s", reason);
    LastError_Set(text);
}

// The device and an open file took the engine rate when they began; a
// new rate now would play or record them at the wrong speed.
int32_t Engine_SetSampleRate(int32_t rate) {
    // All three are asked because each can be busy without the others: JACK playback runs with the
    // player not started, and a file can be open with neither playing. The refusal is 0 and leaves
    // the rate as it is.
    if (Player_IsPlaying() || JackDevice_IsRunning() || Recording_HasOpenFile()) return 0;
    return Clock_SetSampleRate(rate);
}

// Wraps the atomic read in a plain function, so that the song table can hold a pointer to it.
bool Engine_HostReady() { return g_host.Ready.load(); }

// The song pipeline drives the engine through the exports themselves, as
// an application would.
const SongEngine& Engine_ForSong() {
    // A local static is built once, on the first call, and the language makes other threads wait
    // until it is complete. Later calls return a reference to the same table.
    static const SongEngine engine = [] {
        SongEngine table;
// SONG_ENGINE_CALLS applies this to each name in its list, so a SongEngine field must be spelled
// exactly like the export it points to. The leading :: selects the global function.
#define ENGINE_SONG_CALL(name) table.name = &::name;
        SONG_ENGINE_CALLS(ENGINE_SONG_CALL)
#undef ENGINE_SONG_CALL
        table.HostReady = Engine_HostReady;
        // The fields set by hand are named differently from the functions behind them, so the
        // macro, which uses one name for both sides, cannot fill them.
        table.SampleRate = Host_SampleRate;
        table.RateChoice = Clock_RateChoice;
        table.FormatChoice = Recording_SampleFormatChoice;
        table.RestoreFormat = Recording_RestoreSampleFormatChoice;
        return table;
    }();
    return engine;
}

// The record grows at its end: a caller's shorter one gets what fits.
int32_t Engine_FillJackStatus(OrvaneJackStatus* status) {
    // Size is input here: the caller sets it to the bytes its record holds, at least 8. The cast
    // keeps the comparison signed; against an unsigned sizeof, a Size of -1 would count as huge
    // and pass.
    if (!status || status->Size < (int32_t)sizeof(int32_t) * 2) return 0;
    // One call supplies all the fields below, so they come from a single status record rather than
    // from separate queries.
    JackDeviceStatus device = JackDevice_Status();
    // Zeroed first, so whatever is not assigned below reaches the caller as zero and not as stack
    // contents.
    OrvaneJackStatus full{};
    full.Size = (int32_t)sizeof full;
    full.Running = device.Running ? 1 : 0;
    full.ServerGone = device.ServerGone ? 1 : 0;
    full.SampleRate = (int32_t)device.SampleRate;
    full.Period = (int32_t)device.Period;
    full.LatencyFrames = (int32_t)device.LatencyFrames;
    full.Priority = device.Priority;
    full.Callbacks = device.Callbacks;
    full.Underruns = device.Underruns;
    full.Xruns = device.Xruns;
    full.MidiEvents = device.MidiEvents;
    full.MidiDropped = device.MidiDropped;
    full.RecordingDropped = device.RecordingDropped;
    full.LongestCallbackMicros = device.LongestCallbackMicros;
    full.PluginsSkipped = device.PluginsSkipped;
    // snprintf cuts a name that is too long and still terminates it, so the caller can read the
    // field as a string.
    std::snprintf(full.ClientName, sizeof full.ClientName, "%s", device.ClientName);
    // The smaller size wins. A caller offering 8 bytes gets the first 8 only; one offering more
    // than this library knows gets the whole record, and its further bytes are left untouched.
    int32_t size = status->Size < full.Size ? status->Size : full.Size;
    std::memcpy(status, &full, (size_t)size);
    // The copy has just overwritten the caller's Size with the full size, so it is set again to
    // the bytes really filled. For a caller that offered 8, it reads 8 once more.
    status->Size = size;
    return 1;
}

}  // namespace

extern "C" {

// ---- Host set-up and loading ----
ORVANE_API int32_t ORVANE_CALL VstHost_Init(void) { return Engine_Init(); }
ORVANE_API void ORVANE_CALL VstHost_Free(void) { Engine_Free(); }
ORVANE_API int32_t ORVANE_CALL VstHost_GetPluginCount(void) { return Host_GetPluginCount(); }
ORVANE_API int32_t ORVANE_CALL VstHost_LoadPlugin(const char* path) { return Loader_LoadPlugin(path); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_Free(int32_t index) { return Loader_FreePlugin(index); }

// ---- MIDI ----
ORVANE_API void ORVANE_CALL Eventint(uint32_t value) { MidiQueue_SetGate(value); }
// Creates nothing at this point: it hands the queue its limit. The benchmarks set it together with
// the Eventint gate before their first SendFixData, and set both to 0 or leave them when done.
ORVANE_API void ORVANE_CALL CreateMidiEvents(int32_t limit) { MidiQueue_SetLimit(limit); }
// Both status bytes are passed on in order. The benchmarks put the status in statusA and 0 in
// statusB: (0, 0x90, 0, 60, 110, 0) sends a note-on for key 60 at velocity 110 to plug-in 0.
ORVANE_API void ORVANE_CALL SendFixData(int32_t index, uint8_t statusA, uint8_t statusB,
                                        uint8_t data1, uint8_t data2, int32_t deltaFrames) {
    MidiQueue_Send(index, statusA, statusB, data1, data2, deltaFrames);
}
// Does nothing: the queue, its gate and its limit stay as they are. The export exists so that a
// program which calls it still finds the name.
ORVANE_API void ORVANE_CALL FreeMidiEvents(void) {}

// ---- Mixing ----
ORVANE_API void ORVANE_CALL VstPlugin_MixerOutput(int16_t* block, int32_t byteCount) {
    // The length is in bytes, not frames. A stereo 16-bit frame takes 4 bytes, so 2048 frames are
    // passed as 8192.
    Mixer_Output(block, byteCount);
}
ORVANE_API void ORVANE_CALL VstPlugin_SetVolume(int32_t index, int32_t percent) {
    Mixer_SetVolume(index, percent);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetVolume(int32_t index) { return Mixer_GetVolume(index); }
ORVANE_API void ORVANE_CALL VstPlugin_Reset(int32_t index) { Mixer_Reset(index); }

// ---- Encoder library ----
ORVANE_API int32_t ORVANE_CALL VstHost_LoadLameDll(const char* path) {
    return Mp3Encoder_LoadLibrary(path);
}
ORVANE_API int32_t ORVANE_CALL VstHost_UnLoadLameDll(void) { return Mp3Encoder_UnloadLibrary(); }

// ---- Recording ----
ORVANE_API int32_t ORVANE_CALL VstHost_CreateOutFile(const char* path, int32_t mode,
                                                     const OrvaneOutputFormat* format) {
    // The guard lives until the function returns, so noting the failure below also happens within
    // it, before another recording call can pass the same guard's scope on this thread.
    JackRecordingGuard guard;
    int32_t result = Recording_CreateOutFile(path, mode, format);
    if (result == 0) Engine_NoteRecordingFailure();
    return result;
}
ORVANE_API int32_t ORVANE_CALL VstHost_StartWriteOutFile(int32_t silenceLive) {
    // The return expression is evaluated before the guard is destroyed, so the whole of
    // Recording_Start runs within its scope. The stop and write entries below rely on the same
    // order.
    JackRecordingGuard guard;
    return Recording_Start(silenceLive);
}
ORVANE_API int32_t ORVANE_CALL VstHost_StopWriteOutFile(int32_t silenceLive) {
    JackRecordingGuard guard;
    return Recording_Stop(silenceLive);
}
ORVANE_API void ORVANE_CALL VstHost_DoWriteOutFile(int32_t byteCount) {
    JackRecordingGuard guard;
    Recording_DoWrite(byteCount);
}
ORVANE_API int32_t ORVANE_CALL VstHost_CloseOutFile(void) {
    JackRecordingGuard guard;
    int32_t result = Recording_CloseOutFile();
    // Closing marks a failed write with 2, where creating the file uses 0, so the two tests must
    // not be made alike. The code itself still goes back to the caller.
    if (result == 2) Engine_NoteRecordingFailure();
    return result;
}

// ---- Playback ----
ORVANE_API void ORVANE_CALL VstHost_InitSound(int32_t sampleRate, int32_t channels,
                                              int32_t bitsPerSample, int32_t startNow) {
    // Asked once and kept, so both decisions below rest on the same answer.
    bool jack = OutputDevice_IsJack();
    // With JACK chosen, the player takes the format but is told not to start; otherwise two
    // outputs would be started for one request.
    Player_InitSound(sampleRate, channels, bitsPerSample, jack ? 0 : startNow);
    // Only the low byte counts as the flag: 1 and -1 start the device, while 256 has a low byte of
    // 0 and does not.
    if (jack && (uint8_t)startNow != 0) JackDevice_Start();
}
ORVANE_API void ORVANE_CALL VstHost_SoundPlay(void) {
    if (OutputDevice_IsJack())
        JackDevice_Start();
    else
        Player_SetPlaying(true);
}
ORVANE_API void ORVANE_CALL VstHost_SoundStop(void) {
    // Both outputs are stopped without asking which is chosen, since the choice may differ from
    // the one in force when playback began.
    JackDevice_Stop();
    Player_SetPlaying(false);
}
ORVANE_API void ORVANE_CALL VstHost_SoundFree(void) {
    JackDevice_Stop();
    Player_SetPlaying(false);
}

// ---- Information, programs and activation ----
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetVendorString(int32_t index, char* buffer, int32_t len) {
    return PluginInfo_GetVendorString(index, buffer, len);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetEffectName(int32_t index, char* buffer, int32_t len) {
    return PluginInfo_GetEffectName(index, buffer, len);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetProgramCount(int32_t index) {
    return PluginInfo_GetProgramCount(index);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetProgramName(int32_t index, int32_t program,
                                                        char* buffer, int32_t count) {
    return PluginInfo_GetProgramName(index, program, buffer, count);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetProgram(int32_t index, int32_t program) {
    return PluginInfo_SetProgram(index, program);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetCurrentProgramIndex(int32_t index) {
    return PluginInfo_GetCurrentProgram(index);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetActive(int32_t index, int32_t active) {
    return PluginInfo_SetActive(index, active);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetActive(int32_t index) { return PluginInfo_GetActive(index); }

// ---- Editor ----
ORVANE_API int32_t ORVANE_CALL VstPlugin_OpenEditor(int32_t index, void* window) {
    return Editor_Open(index, window);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_CloseEditor(int32_t index) { return Editor_Close(index); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_EditIdle(int32_t index) { return Editor_Idle(index); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetEditorHeight(int32_t index) { return Editor_GetHeight(index); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetEditorWidth(int32_t index) { return Editor_GetWidth(index); }

// ---- Presets ----
ORVANE_API int32_t ORVANE_CALL VstPlugin_LoadPreset(int32_t index, const char* path) {
    return Preset_Load(index, path);
}
ORVANE_API void ORVANE_CALL VstPlugin_SavePreset(int32_t index, const char* path) {
    Preset_Save(index, path);
}

// ---- Extensions ----
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterCount(int32_t index) {
    return Parameters_GetCount(index);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterName(int32_t index, int32_t param, char* buffer,
                                                          int32_t len) {
    return Parameters_GetName(index, param, buffer, len);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterLabel(int32_t index, int32_t param, char* buffer,
                                                           int32_t len) {
    return Parameters_GetLabel(index, param, buffer, len);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterDisplay(int32_t index, int32_t param, char* buffer,
                                                             int32_t len) {
    return Parameters_GetDisplay(index, param, buffer, len);
}
// The value itself is the result, so there is no separate code to tell a failed lookup from a real
// value.
ORVANE_API float ORVANE_CALL VstPlugin_GetParameter(int32_t index, int32_t param) {
    return Parameters_Get(index, param);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetParameter(int32_t index, int32_t param, float value) {
    return Parameters_Set(index, param, value);
}
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetInfo(int32_t index, OrvanePluginInfo* info) {
    return PluginInfo_Get(index, info);
}
// Call this on the thread whose call failed, and before making another call that may replace the
// text, as Plugins_Load in the bridge benchmark does.
ORVANE_API int32_t ORVANE_CALL VstHost_GetLastError(char* buffer, int32_t len) {
    return LastError_Copy(buffer, len);
}
ORVANE_API int32_t ORVANE_CALL VstHost_GetVersion(void) { return ORVANE_VERSION; }
ORVANE_API int32_t ORVANE_CALL VstHost_SetRenderThreads(int32_t n) { return Mixer_SetRenderThreads(n); }
// Set this before loading, as the bridge benchmark does: "off" for in process, "all" for bridged,
// "auto" to let the other width go to its bridge. It passes null when finished.
ORVANE_API int32_t ORVANE_CALL VstHost_SetBridgeMode(const char* mode) { return Bridge_SetMode(mode); }
// Goes through Engine_SetSampleRate rather than straight to the clock, so that the refusal during
// playback or recording applies.
ORVANE_API int32_t ORVANE_CALL VstHost_SetSampleRate(int32_t rate) { return Engine_SetSampleRate(rate); }
ORVANE_API int32_t ORVANE_CALL VstHost_SetTransport(int32_t mode) { return Transport_SetMode(mode); }
ORVANE_API int32_t ORVANE_CALL VstHost_SetTempo(double bpm, int32_t numerator, int32_t denominator) {
    return Transport_SetTempo(bpm, numerator, denominator);
}
ORVANE_API int32_t ORVANE_CALL VstHost_SetOutputSampleFormat(int32_t bits, int32_t isFloat) {
    return Recording_SetSampleFormat(bits, isFloat);
}
ORVANE_API int32_t ORVANE_CALL VstHost_ReadPresetFile(const char* path, OrvanePresetFileInfo* info) {
    return Preset_ReadFile(path, info);
}
ORVANE_API int32_t ORVANE_CALL VstHost_DescribeFile(const char* path, char* buffer, int32_t len) {
    return LibraryKind_DescribeFile(path, buffer, len);
}
ORVANE_API int32_t ORVANE_CALL VstHost_ListFilePlugins(const char* path, char* buffer, int32_t len) {
    return FilePlugins_List(path, buffer, len);
}

// ---- Effects, pan and the float mix ----
ORVANE_API int32_t ORVANE_CALL VstPlugin_AddEffect(int32_t index, const char* path) {
    return Loader_AddEffect(index, path);
}
ORVANE_API int32_t ORVANE_CALL VstHost_AddMasterEffect(const char* path) { return Loader_AddMasterEffect(path); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetChain(int32_t index) { return Host_ChainOf(index); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetPan(int32_t index, int32_t pan) { return Mixer_SetPan(index, pan); }
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetPan(int32_t index) { return Mixer_GetPan(index); }
ORVANE_API void ORVANE_CALL VstPlugin_MixerOutputFloat(float* block, int32_t frames) {
    // Counts frames, unlike the 16-bit entry: a 2048-frame block is passed as 2048 here and as
    // 8192 there.
    Mixer_OutputFloat(block, frames);
}

// ---- Songs ----
ORVANE_API int32_t ORVANE_CALL VstHost_RenderSong(const char* job, const OrvaneSongRun* run) {
    return Song_Render(Engine_ForSong(), job, run);
}
ORVANE_API int32_t ORVANE_CALL VstHost_GetSongResult(char* buffer, int32_t len) {
    return Song_CopyResult(buffer, len);
}
// Receives the job alone, without the table of engine calls that rendering and loading are given.
ORVANE_API int32_t ORVANE_CALL VstHost_CheckSongJob(const char* job) { return Song_CheckJob(job); }
ORVANE_API int32_t ORVANE_CALL VstHost_LoadSongPlugins(const char* job) {
    return Song_LoadPlugins(Engine_ForSong(), job);
}
ORVANE_API int32_t ORVANE_CALL VstHost_ReadSongJobs(const char* path, OrvaneSongJobLine line, void* context) {
    return Song_ReadJobs(path, line, context);
}
// A device takes its timing when it starts, so set this first. The latency benchmark uses 0 for
// the start of the next block and 1 for stamped, and passes -1 afterwards.
ORVANE_API int32_t ORVANE_CALL VstHost_SetLiveTiming(int32_t timing) { return Live_SetTiming(timing); }
// The latency benchmark sets period, buffers and device before VstHost_InitSound, and afterwards
// passes -1, -1 and a null name.
ORVANE_API int32_t ORVANE_CALL VstHost_SetPeriod(int32_t frames) { return Live_SetPeriod(frames); }
ORVANE_API int32_t ORVANE_CALL VstHost_SetBuffers(int32_t buffers) { return Live_SetBuffers(buffers); }
ORVANE_API int32_t ORVANE_CALL VstHost_SetDevice(const char* name) { return Live_SetDevice(name); }
ORVANE_API int32_t ORVANE_CALL VstHost_GetOutputLatency(void) { return Player_GetOutputLatency(); }
// The benchmark fills in the record's Size before the call and reads the fields when the result is
// 1.
ORVANE_API int32_t ORVANE_CALL VstHost_GetLiveInfo(OrvaneLiveInfo* info) { return Player_GetLiveInfo(info); }
// ---- Playback device and JACK ----
ORVANE_API int32_t ORVANE_CALL VstHost_SetJackClient(const char* name, int32_t connect) {
    // A null name skips the length test, since strlen must not be given null, and goes on to
    // JackDevice_Configure. The limit is the status record's own field, counted in bytes with the
    // terminator: 63 fit, 64 are refused. The 63 in the message is written by hand and must follow
    // that field's size.
    if (name && std::strlen(name) >= sizeof(OrvaneJackStatus{}.ClientName)) {
        LastError_Set("a JACK client name is at most 63 bytes");
        return 0;
    }
    // This only configures; starting the device is a separate call, which the latency benchmark
    // makes afterwards.
    JackDevice_Configure(name, connect);
    return 1;
}
ORVANE_API int32_t ORVANE_CALL VstHost_SetMidiInMap(const uint64_t* masks) {
    JackDevice_SetChannelMap(masks);
    return 1;
}
ORVANE_API int32_t ORVANE_CALL VstHost_GetJackStatus(OrvaneJackStatus* status) {
    return Engine_FillJackStatus(status);
}
ORVANE_API int32_t ORVANE_CALL VstHost_ListDevices(char* buffer, int32_t len) { return DeviceList_Copy(buffer, len); }

}  // extern "C"
