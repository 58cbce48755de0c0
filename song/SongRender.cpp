// The song render, offline and live.
//
// Offline, the song is cut into blocks of 2048 frames (8192 bytes), the size
// the library's player uses too, and shorter where a tempo or time
// signature changes inside one, so that every part has one song position,
// and where a parameter's automation needs a new value (SongRamps.h).
// Before each block the events that fall in it are queued with their offset
// from the block's start, so every event sounds at its exact frame. Live,
// the player (or JACK) plays with stamped timing: each event is sent a
// little ahead of its time with its offset from its own frame on the
// device's clock, so the song keeps the onsets of its offline render
// whatever the device, period and queue.
//
// Neither trusts that all went well: after every block the plug-ins are
// asked whether they are still on (the library switches off one that
// faults), the file is read back and measured, and a recording that could
// not be written whole is said to be so, with the system's reason.
#include "song/SongRender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "song/Json.h"
#include "song/MidiFile.h"
#include "song/SongFiles.h"
#include "song/SongRamps.h"
#include "song/SongSession.h"
#include "song/SongTime.h"
#include "song/WaveStats.h"

namespace {

// The engine's rate for the song being rendered (one at a time in a
// process): the song's frames, the output file's format and the live device
// all follow it. Set before the song is planned.
uint32_t FrameRate = 44100;
const uint32_t BlockFrames = 2048;
const int32_t QueueLimit = 2048;
const uint64_t WaveHeaderBytes = 44;
const uint64_t LongestSongSeconds = 3600 * 6;
// What a WAV file's 32-bit sizes can describe, with room for its header.
const uint64_t LongestWaveDataBytes = 0xFFFFFFFFull - 4096;
// How long a live song waits for the first rendered block to reach the
// recording before it takes the sound device as not working. A working
// device takes two blocks at once; MP3 output shows once the encoder has a
// frame.
const double DeviceWaitSeconds = 1.0;

struct SongPlan {
    std::vector<MidiTimedEvent> events;
    SongTimeMap time;
    uint64_t songFrames = 0;   // where the song ends
    uint64_t totalFrames = 0;  // with the tail
    std::vector<int> routes[16];
    uint32_t unroutedEvents = 0;
    bool channelsUsed[16] = {};
    uint32_t noteOns = 0;
    SongRamps ramps;  // the automation, once the plug-ins are known
};

std::string FormatTime(uint64_t frames) {
    double seconds = (double)frames / FrameRate;
    char text[32];
    int minutes = (int)(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return text;
}

double Seconds(uint64_t frames) { return (double)frames / FrameRate; }

bool ReadSong(const SongJob& job, const SongRequest& request, MidiSong* song, std::string* error) {
    std::string reason;
    if (request.midiData) {
        if (MidiFile_Parse(request.midiData, request.midiBytes, song, &reason)) return true;
        *error = "the bytes are not a MIDI file orvane can play: " + reason;
        return false;
    }
    if (job.midi.empty()) {
        *error = "no song given: a job names its MIDI file in \"midi\"";
        return false;
    }
    if (MidiFile_Read(job.midi.c_str(), song, &reason)) return true;
    if (!SongFiles_Exists(job.midi))
        *error = "cannot read MIDI file '" + job.midi + "': there is no such file";
    else
        *error = "'" + job.midi + "' is not a MIDI file orvane can play: " + reason;
    return false;
}

bool SongPlan_Make(const SongJob& job, const SongRequest& request, SongPlan* plan, std::string* error) {
    MidiSong song;
    if (!ReadSong(job, request, &song, error)) return false;
    MidiSong_Schedule(song, FrameRate, &plan->events, &plan->songFrames);
    SongTimeMap_Make(song, FrameRate, &plan->time);
    plan->totalFrames = plan->songFrames + (uint64_t)std::llround(job.tailSeconds * FrameRate);
    if (plan->songFrames > LongestSongSeconds * FrameRate) {
        *error = "'" + (request.midiData ? std::string("the song") : job.midi) + "' lasts " +
                 FormatTime(plan->songFrames) + ", longer than the six hours orvane renders";
        return false;
    }
    return true;
}

// Six hours of 16-bit stereo at 44.1 kHz fit a WAV file; at a higher rate
// or depth a long song may not.
bool SongPlan_FitsFile(const SongPlan& plan, SongOutputKind kind, const SongJob& job, std::string* error) {
    if (kind != SongOutputWav) return true;
    uint64_t frameBytes = 2 * (job.format == SongFormatS16 ? 2 : job.format == SongFormatS24 ? 3 : 4);
    if (plan.totalFrames * frameBytes <= LongestWaveDataBytes) return true;
    *error = "the song and its tail last " + FormatTime(plan.totalFrames) + ", longer than a WAV file holds at " +
             std::to_string(FrameRate) + " frames a second in " + SongSampleFormat_Name(job.format) +
             " (4 GB): choose a lower --rate or --format, or FLAC";
    return false;
}

// Once the plug-ins are known: who hears which channel, and what of the
// song goes nowhere.
bool SongPlan_Route(const SongJob& job, size_t pluginCount, SongPlan* plan, std::string* error) {
    if (!SongChannelMap_Parse(job.channelMap, (int)pluginCount, plan->routes, error)) return false;
    for (const MidiTimedEvent& event : plan->events) {
        if (plan->routes[event.status & 0x0F].empty()) plan->unroutedEvents++;
        plan->channelsUsed[event.status & 0x0F] = true;
        if ((event.status & 0xF0) == 0x90 && event.data2 > 0) plan->noteOns++;
    }
    return true;
}

// ---- what happened, for the result ----

struct PluginFailure {
    int plugin;  // from 0, in the job's order
    std::string name;
    uint64_t frame;  // song time of the block in which it went off
};

struct SongOutcome {
    const char* command = "render";
    bool interrupted = false;
    uint64_t framesDone = 0;
    std::vector<PluginFailure> failures;
    std::vector<std::string> warnings;
    std::string error;        // set: the render failed
    bool haveStats = false;
    WaveStats stats;
    int64_t fileBytes = -1;
    double wallSeconds = 0;
    bool fileKept = true;
    // Live: what the device told at the end of the song; Size 0 before.
    OrvaneLiveInfo live = {};
};

void Warn(SongOutcome* outcome, const std::string& text) { outcome->warnings.push_back(text); }

// What the caller is told as the song goes, and asked whether to go on.
struct SongCall {
    const SongRequest* request;
    bool stopped = false;
};

// False once the caller asked to stop.
bool SongCall_Progress(SongCall& call, uint64_t done, uint64_t total) {
    if (call.stopped) return false;
    if (call.request->progress && call.request->progress(call.request->context, (int64_t)done, (int64_t)total))
        call.stopped = true;
    return !call.stopped;
}

// ---- plug-ins that fail on their own ----

// Which plug-ins are still on; the library switches off one that faults
// while it renders.
struct Watch {
    std::vector<bool> on;
    std::vector<bool> effectsOn;
};

Watch Watch_Start(SongSession& session) {
    Watch watch;
    for (int32_t index : session.plugins) watch.on.push_back(session.engine->VstPlugin_GetActive(index) == 1);
    for (int32_t index : session.effects) watch.effectsOn.push_back(session.engine->VstPlugin_GetActive(index) == 1);
    return watch;
}

// An effect that faults is switched off and passes its input on: the song
// goes on dry there, which the result must say.
void Watch_CheckEffects(Watch& watch, SongSession& session, uint64_t frame, SongOutcome* outcome) {
    for (size_t i = 0; i < session.effects.size(); i++) {
        if (!watch.effectsOn[i] || session.engine->VstPlugin_GetActive(session.effects[i]) == 1) continue;
        watch.effectsOn[i] = false;
        Warn(outcome, session.effectNames[i] + " failed at " + FormatTime(frame) +
                          " of the song and was switched off; what it took in goes on unchanged");
    }
}

void Watch_Check(Watch& watch, SongSession& session, uint64_t frame, SongOutcome* outcome) {
    for (size_t i = 0; i < session.plugins.size(); i++) {
        if (!watch.on[i] || session.engine->VstPlugin_GetActive(session.plugins[i]) == 1) continue;
        watch.on[i] = false;
        PluginFailure failure = {(int)i, SongSession_PluginName(&session, i), frame};
        outcome->failures.push_back(failure);
        Warn(outcome, "plug-in " + std::to_string(i + 1) + " (" + failure.name + ") failed at " + FormatTime(frame) +
                          " of the song and was switched off; the others go on without it");
    }
}

// ---- setting up ----

std::string CreateFailure(const std::string& path) {
    std::string text = "cannot create output file '" + path + "': ";
    std::string folder = SongFiles_FolderOf(path);
    if (!SongFiles_IsFolder(folder)) return text + "its folder does not exist";
    if (SongFiles_IsFolder(path)) return text + "it is a folder";
    std::string reason = SongFiles_OpenForWriteProbe(path);
    if (reason.empty()) reason = SongFiles_WriteProbe(folder);
    return text + (reason.empty() ? std::string("it cannot be written") : reason);
}

bool OpenOutput(SongSession& session, const SongJob& job, const std::string& path, SongOutputKind kind,
                std::string* error) {
    if (kind == SongOutputMp3 && !SongSession_LoadEncoder(&session, job.encoder, error)) return false;
    OrvaneOutputFormat format = {(int32_t)FrameRate, 2, (uint16_t)job.bitrate};
    int32_t mode = kind == SongOutputMp3 ? 1 : 0;
    if (kind != SongOutputMp3) SongSession_SetFormat(&session, job);
    if (session.engine->VstHost_CreateOutFile(path.c_str(), mode, &format) == 1) return true;
    session.engine->VstHost_CloseOutFile();  // a failed MP3 open leaves the mode set
    *error = CreateFailure(path);
    return false;
}

// A song played live is not the same twice whatever its plug-ins do, so
// only an offline render takes fresh loads (and their bridge processes).
bool StartSession(SongSession& session, const SongEngine& engine, const SongJob& job, bool live,
                  std::string* error) {
    if (!job.hasPlugins) {
        SongSession_Borrow(&session, &engine);
        return true;
    }
    if (!SongSession_Open(&session, &engine, error) || !SongSession_SetThreads(&session, job.threads, error))
        return false;
    // Off again when the session frees its host.
    if (job.fresh && !live) engine.VstHost_SetFreshLoads(1);
    for (const SongPlugin& plugin : job.plugins)
        if (!SongSession_LoadPlugin(&session, plugin, true, error)) return false;
    return SongSession_LoadMasterEffects(&session, job, error);
}

void WarnUnrouted(SongSession& session, const SongPlan& plan, SongOutcome* outcome) {
    if (plan.unroutedEvents)
        Warn(outcome, std::to_string(plan.unroutedEvents) + " MIDI events are on channels that --channel-map sends nowhere");
    for (size_t plugin = 0; plugin < session.plugins.size(); plugin++) {
        bool hears = false;
        for (const std::vector<int>& route : plan.routes)
            hears = hears || std::find(route.begin(), route.end(), (int)plugin) != route.end();
        if (!hears)
            Warn(outcome, "plug-in " + std::to_string(plugin + 1) + " (" + session.paths[plugin] +
                              ") hears no channel: --channel-map sends it nothing");
    }
}

// ---- output that is plainly wrong ----

std::string ChannelList(const bool* channels) {
    std::string text;
    for (int c = 0; c < 16; c++)
        if (channels[c]) text += (text.empty() ? "" : ", ") + std::to_string(c + 1);
    return text;
}

bool IsEffect(SongSession& session, int32_t index) {
    OrvanePluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = (int32_t)sizeof info;
    return session.engine->VstPlugin_GetInfo(index, &info) == 1 && !(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
}

// Why a whole render may have come out silent, as far as can be told.
std::string SilenceReason(SongSession& session, const SongJob& job, const SongPlan& plan) {
    if (plan.events.empty()) return "the song has no events at all";
    bool heard[16] = {};
    bool anyHeard = false;
    for (int c = 0; c < 16; c++) anyHeard = anyHeard || (heard[c] = plan.channelsUsed[c] && !plan.routes[c].empty());
    if (!anyHeard)
        return "the song uses channel(s) " + ChannelList(plan.channelsUsed) + ", and --channel-map " +
               job.channelMap + " sends none of them to a plug-in";
    if (plan.noteOns == 0) return "the song has no notes";
    std::string effects;
    for (size_t i = 0; i < session.plugins.size(); i++)
        if (IsEffect(session, session.plugins[i]))
            effects += (effects.empty() ? "" : "; ") + std::string("plug-in ") + std::to_string(i + 1) + " (" +
                       SongSession_PluginName(&session, i) +
                       ") is an effect, not an instrument: it makes no sound from notes";
    if (!effects.empty()) return effects;
    bool allSilent = job.hasPlugins;
    for (const SongPlugin& plugin : job.plugins) allSilent = allSilent && plugin.volume == 0;
    if (allSilent) return "every plug-in is at --volume 0";
    return "the plug-ins made no sound from the song's notes (channel(s) " + ChannelList(heard) +
           "); see their --program and --param";
}

// Clipping is a fact of what was written, interrupted or not; silence is
// not, when the song was stopped before its first note.
void WarnWrongOutput(SongSession& session, const SongJob& job, const SongPlan& plan, SongOutcome* outcome) {
    if (!outcome->haveStats || outcome->stats.frames == 0) return;
    const WaveStats& stats = outcome->stats;
    if (stats.peak == 0 && !outcome->interrupted)
        Warn(outcome, "the output is silent: " + SilenceReason(session, job, plan));
    if (stats.clipped)
        Warn(outcome, std::to_string(stats.clipped) + " samples are at full scale (clipped), the first at " +
                          FormatTime(stats.firstClipFrame) + ": lower the plug-ins' --volume");
}

// ---- the recording, read back ----

// What a write failure left: the system's reason, and what became of the file.
std::string WriteFailure(const SongJob& job, const std::string& out, SongOutputKind kind, const std::string& path,
                         SongOutcome* outcome) {
    std::string reason = SongFiles_WriteProbe(SongFiles_FolderOf(path));
    if (reason.empty())
        reason = "the system refused part of the writes (it takes them again now: the disk may have had room again)";
    std::string text = "could not write all of '" + out + "': " + reason;
    if (kind == SongOutputWav) {
        WaveStats stats;
        std::string error;
        if (WaveStats_Read(path.c_str(), &stats, &error) && stats.headerMatches && stats.channels == 2) {
            outcome->haveStats = true;
            outcome->stats = stats;
            return text + ". The file is a valid WAV file of the first " + FormatTime(stats.frames) +
                   " (what could be written); the rest is missing";
        }
        bool headerLost = SongFiles_Size(path) < (int64_t)WaveHeaderBytes;
        SongFiles_Remove(path);
        outcome->fileKept = false;
        return text + (headerLost ? ". The file was removed: not even its header could be written"
                                  : ". The file was removed: what was written could not be made a valid WAV file");
    }
    int64_t size = SongFiles_Size(path);
    if (size <= 0) {
        SongFiles_Remove(path);
        outcome->fileKept = false;
        return text + (kind == SongOutputFlac ? ". The file was removed: no FLAC data could be written"
                                              : ". The file was removed: no MP3 data could be written");
    }
    if (kind == SongOutputFlac)
        return text + ". The file keeps the " + std::to_string(size) + " bytes that were written, cut short";
    return text + ". The file keeps the " + std::to_string(size) + " bytes that were written (about " +
           FormatTime((uint64_t)((double)size * 8.0 / (job.bitrate * 1000.0) * FrameRate)) +
           " of sound, cut short; players read it up to there)";
}

// Reads back what the recording holds after it was closed with closeResult.
// False with outcome->error set when it could not be written whole.
bool CheckRecording(const SongJob& job, const std::string& out, SongOutputKind kind, const std::string& path,
                    int32_t closeResult, uint64_t framesRendered, SongOutcome* outcome) {
    outcome->fileBytes = SongFiles_Size(path);
    bool short_ = closeResult == 2;
    if (kind == SongOutputWav) {
        std::string error;
        if (!WaveStats_Read(path.c_str(), &outcome->stats, &error)) {
            if (closeResult != 2 && outcome->fileBytes >= (int64_t)WaveHeaderBytes) {
                outcome->error = "cannot read back '" + out + "': " + error;
                return false;
            }
            short_ = true;
        } else {
            outcome->haveStats = true;
            short_ = short_ || outcome->stats.frames < framesRendered || !outcome->stats.headerMatches;
        }
    } else if (kind == SongOutputFlac) {
        // A lossless file has no size to expect: the writer's word and a
        // file at all are what there is to go on.
        short_ = short_ || outcome->fileBytes <= 0;
    } else {
        // An encoder at a constant rate writes about rate x time; a file well
        // short of it, while the folder refuses writes, lost its end.
        double expected = (double)job.bitrate * 1000.0 / 8.0 * Seconds(framesRendered);
        short_ = short_ || outcome->fileBytes <= 0 ||
                 ((double)outcome->fileBytes < 0.9 * expected && !SongFiles_WriteProbe(SongFiles_FolderOf(path)).empty());
    }
    if (short_) {
        outcome->haveStats = false;
        outcome->error = WriteFailure(job, out, kind, path, outcome);
        return false;
    }
    if (kind == SongOutputWav && outcome->stats.frames != framesRendered) {
        outcome->error = "the file holds " + std::to_string(outcome->stats.frames) + " frames, not the " +
                         std::to_string(framesRendered) + " rendered";
        return false;
    }
    return true;
}

// ---- the result ----

// As the orvane command's exit status: 0, 1 failed, 3 a plug-in failed,
// 130 an offline render stopped.
int ExitCodeOf(const SongOutcome& outcome) {
    if (!outcome.error.empty()) return 1;
    if (outcome.interrupted && std::strcmp(outcome.command, "render") == 0) return 130;
    if (!outcome.failures.empty()) return 3;
    return 0;
}

const char* StatusOf(const SongOutcome& outcome) {
    if (!outcome.error.empty()) return "failed";
    if (outcome.interrupted) return "interrupted";
    if (!outcome.failures.empty()) return "plugin_failed";
    return "ok";
}

int32_t AnswerOf(const SongOutcome& outcome) {
    if (!outcome.error.empty()) return ORVANE_SONG_FAILED;
    if (outcome.interrupted) return ORVANE_SONG_STOPPED;
    if (!outcome.failures.empty()) return ORVANE_SONG_PLUGIN_FAILED;
    return ORVANE_SONG_OK;
}

// What the device granted and how it went, for a live song.
void LiveJson(JsonWriter* json, const OrvaneLiveInfo& live) {
    bool known = live.Size > 0;
    const char* realTime[] = {"none", "SCHED_FIFO", "Pro Audio"};
    JsonWriter_Add(json, "device", known ? Json_Quote(live.Device) : "null");
    JsonWriter_Add(json, "device_opened", known && live.Opened[0] ? Json_Quote(live.Opened) : "null");
    JsonWriter_Add(json, "through_plug", known ? Json_Bool(live.ThroughPlug != 0) : "null");
    JsonWriter_Add(json, "sample_rate", known && live.SampleRate > 0 ? Json_Number(live.SampleRate) : "null");
    JsonWriter_Add(json, "period", known ? Json_Number(live.PeriodFrames) : "null");
    JsonWriter_Add(json, "buffers", known ? Json_Number(live.Buffers) : "null");
    JsonWriter_Add(json, "latency_frames", known ? Json_Number(live.LatencyFrames) : "null");
    JsonWriter_Add(json, "latency_ms",
                   known && live.SampleRate > 0 ? Json_Number(1000.0 * live.LatencyFrames / live.SampleRate) : "null");
    JsonWriter_Add(json, "late_events", known ? Json_Number((double)live.LateEvents) : "null");
    JsonWriter_Add(json, "underruns", known ? Json_Number((double)live.Underruns) : "null");
    JsonWriter_Add(json, "realtime",
                   known && live.RealTime >= 0 && live.RealTime <= 2 ? Json_Quote(realTime[live.RealTime]) : "null");
}

// The rate and sample format the song was rendered in, and the transport
// its plug-ins saw.
void AddStudioOutcome(JsonWriter* json, const SongJob& job) {
    JsonWriter_Add(json, "rate", Json_Number(FrameRate));
    JsonWriter_Add(json, "sample_format", Json_Quote(SongSampleFormat_Name(job.format)));
    JsonWriter_Add(json, "transport", Json_Quote(job.fixedTime ? "fixed" : "song"));
}

std::string OutcomeJson(const SongJob& job, const std::string& out, const SongSession& session, const SongPlan& plan,
                        const SongOutcome& outcome) {
    JsonWriter json = JsonWriter_Object();
    JsonWriter_Add(&json, "command", Json_Quote(outcome.command));
    JsonWriter_Add(&json, "status", Json_Quote(StatusOf(outcome)));
    JsonWriter_Add(&json, "exit", Json_Number(ExitCodeOf(outcome)));
    JsonWriter_Add(&json, "error", outcome.error.empty() ? "null" : Json_Quote(outcome.error));
    JsonWriter_Add(&json, "midi", job.midi.empty() ? "null" : Json_Quote(job.midi));
    JsonWriter_Add(&json, "out", out.empty() ? "null" : Json_Quote(out));
    SongOutputKind kind = out.empty() ? SongOutputNone : SongJob_OutputKindOf(out);
    JsonWriter_Add(&json, "format", Json_Quote(kind == SongOutputMp3    ? "mp3"
                                               : kind == SongOutputWav  ? "wav"
                                               : kind == SongOutputFlac ? "flac"
                                                                        : "none"));
    AddStudioOutcome(&json, job);
    JsonWriter_Add(&json, "file_kept", Json_Bool(!out.empty() && outcome.fileKept && outcome.fileBytes >= 0));
    JsonWriter_Add(&json, "song_seconds", Json_Number(Seconds(plan.songFrames)));
    JsonWriter_Add(&json, "total_frames", Json_Number((double)plan.totalFrames));
    JsonWriter_Add(&json, "frames_done", Json_Number((double)outcome.framesDone));
    JsonWriter_Add(&json, "seconds_done", Json_Number(Seconds(outcome.framesDone)));
    JsonWriter_Add(&json, "file_bytes", outcome.fileBytes >= 0 ? Json_Number((double)outcome.fileBytes) : "null");
    bool stats = outcome.haveStats;
    JsonWriter_Add(&json, "file_frames", stats ? Json_Number((double)outcome.stats.frames) : "null");
    JsonWriter_Add(&json, "peak", stats ? Json_Number(outcome.stats.peak / 32768.0) : "null");
    JsonWriter_Add(&json, "peak_dbfs", stats ? Json_Number(WaveStats_PeakDb(outcome.stats)) : "null");
    JsonWriter_Add(&json, "rms", stats ? Json_Number(outcome.stats.rms) : "null");
    JsonWriter_Add(&json, "rms_dbfs", stats ? Json_Number(WaveStats_RmsDb(outcome.stats)) : "null");
    JsonWriter_Add(&json, "clipped_samples", stats ? Json_Number((double)outcome.stats.clipped) : "null");
    JsonWriter_Add(&json, "first_clip_seconds",
                   stats && outcome.stats.clipped ? Json_Number(Seconds(outcome.stats.firstClipFrame)) : "null");
    JsonWriter_Add(&json, "silent", stats ? Json_Bool(outcome.stats.peak == 0) : "null");
    JsonWriter_Add(&json, "wall_seconds", Json_Number(outcome.wallSeconds));
    JsonWriter_Add(&json, "speed", outcome.wallSeconds > 0 && std::strcmp(outcome.command, "render") == 0
                                       ? Json_Number(Seconds(outcome.framesDone) / outcome.wallSeconds)
                                       : "null");
    if (std::strcmp(outcome.command, "play") == 0) LiveJson(&json, outcome.live);
    JsonWriter failures = JsonWriter_Array();
    for (const PluginFailure& failure : outcome.failures) {
        JsonWriter item = JsonWriter_Object();
        JsonWriter_Add(&item, "plugin", Json_Number(failure.plugin + 1));
        JsonWriter_Add(&item, "path", Json_Quote(session.paths.size() > (size_t)failure.plugin
                                                      ? session.paths[failure.plugin] : std::string()));
        JsonWriter_Add(&item, "name", Json_Quote(failure.name));
        JsonWriter_Add(&item, "at_seconds", Json_Number(Seconds(failure.frame)));
        JsonWriter_Add(&item, "at_frame", Json_Number((double)failure.frame));
        JsonWriter_Add(&failures, "", JsonWriter_Finish(&item));
    }
    JsonWriter_Add(&json, "plugin_failures", JsonWriter_Finish(&failures));
    JsonWriter warnings = JsonWriter_Array();
    for (const std::string& warning : outcome.warnings) JsonWriter_Add(&warnings, "", Json_Quote(warning));
    JsonWriter_Add(&json, "warnings", JsonWriter_Finish(&warnings));
    return JsonWriter_Finish(&json);
}

// ---- offline ----

// Whether one more event for these plug-ins would overflow a queue.
bool QueueFull(const std::vector<int>& route, const std::vector<int32_t>& queued) {
    for (int plugin : route)
        if (queued[plugin] >= QueueLimit) return true;
    return false;
}

void SendEvent(SongSession& session, const SongPlan& plan, const MidiTimedEvent& event, int32_t delta) {
    for (int plugin : plan.routes[event.status & 0x0F])
        session.engine->SendFixData(session.plugins[plugin], event.status, 0, event.data1, event.data2, delta);
}

// Queues the events of one block and answers how many frames the block
// may have: fewer than asked when a plug-in's queue would overflow, so that
// the rest wait for a block that starts at their own frame. Only events
// piled up on one frame beyond what a queue holds sound late: the block is
// then one frame long, and they follow a frame later.
uint32_t QueueBlock(SongSession& session, const SongPlan& plan, std::vector<int32_t>& queued, size_t* next,
                    uint64_t start, uint32_t frames, uint32_t* lateEvents) {
    std::fill(queued.begin(), queued.end(), 0);
    uint64_t end = start + frames;
    for (size_t i = *next; i < plan.events.size() && plan.events[i].frame < end; i++) {
        const std::vector<int>& route = plan.routes[plan.events[i].status & 0x0F];
        if (QueueFull(route, queued)) {
            end = plan.events[i].frame > start ? plan.events[i].frame : start + 1;
            break;
        }
        for (int plugin : route) queued[plugin]++;
    }
    std::fill(queued.begin(), queued.end(), 0);
    size_t i = *next;
    for (; i < plan.events.size() && plan.events[i].frame < end; i++) {
        const MidiTimedEvent& event = plan.events[i];
        const std::vector<int>& route = plan.routes[event.status & 0x0F];
        if (QueueFull(route, queued)) break;
        for (int plugin : route) queued[plugin]++;
        if (event.frame < start) (*lateEvents)++;
        SendEvent(session, plan, event, event.frame > start ? (int32_t)(event.frame - start) : 0);
    }
    *next = i;
    return (uint32_t)(end - start);
}

// The block's frames: at most a block, to the song's end, never past a
// change of tempo or time signature, and no longer than the automation
// lets a value stand.
uint32_t BlockLength(const SongPlan& plan, uint64_t start) {
    uint64_t end = std::min<uint64_t>(start + BlockFrames, plan.totalFrames);
    end = std::min(end, SongTime_NextChange(plan.time, start));
    return SongRamps_PartLength(plan.ramps, start, (uint32_t)(end - start));
}

// Where a block goes: into the recording, or mixed here and handed to the
// caller as float.
struct BlockSink {
    const SongRequest* request;
    bool toFile;
    std::vector<int16_t> pcm;
    std::vector<float> samples;
    WaveStats levels;
    bool deep = false;  // the caller gets the float mix, not the 16-bit one
};

// A format deeper than 16 bits hands the caller the mix as the plug-ins
// made it, never rounded to 16 bits.
void BlockSink_WriteDeep(BlockSink& sink, SongSession& session, uint64_t start, uint32_t frames) {
    session.engine->VstPlugin_MixerOutputFloat(sink.samples.data(), (int32_t)frames);
    WaveStats_AddUnit(&sink.levels, sink.samples.data(), (size_t)frames * 2);
    if (sink.request->audio)
        sink.request->audio(sink.request->context, sink.samples.data(), (int32_t)frames, (int64_t)start);
}

void BlockSink_Write(BlockSink& sink, SongSession& session, uint64_t start, uint32_t frames) {
    if (sink.toFile) {
        session.engine->VstHost_DoWriteOutFile((int32_t)frames * 4);
        return;
    }
    if (sink.deep) return BlockSink_WriteDeep(sink, session, start, frames);
    session.engine->VstPlugin_MixerOutput(sink.pcm.data(), (int32_t)frames * 4);
    WaveStats_Add(&sink.levels, sink.pcm.data(), (size_t)frames * 2);
    if (!sink.request->audio) return;
    for (size_t i = 0; i < (size_t)frames * 2; i++) sink.samples[i] = sink.pcm[i] / 32768.0f;
    sink.request->audio(sink.request->context, sink.samples.data(), (int32_t)frames, (int64_t)start);
}

void RenderSong(SongSession& session, const SongJob& job, const SongPlan& plan, const std::string& out,
                SongOutputKind kind, SongCall& call, SongOutcome* outcome) {
    const SongEngine& engine = *session.engine;
    BlockSink sink = {call.request, !out.empty(), std::vector<int16_t>(BlockFrames * 2),
                      std::vector<float>(BlockFrames * 2), WaveStats()};
    sink.levels.channels = 2;
    sink.deep = job.format != SongFormatS16;
    std::vector<int32_t> queued(session.plugins.size(), 0);
    Watch watch = Watch_Start(session);
    double started = Platform_NowSeconds();
    if (job.fixedTime) SongTime_PublishFixed();
    if (sink.toFile) engine.VstHost_StartWriteOutFile(1);
    size_t next = 0;
    uint32_t lateEvents = 0;
    uint64_t start = 0;
    while (start < plan.totalFrames) {
        if (!SongCall_Progress(call, start, plan.totalFrames)) {
            outcome->interrupted = true;
            break;
        }
        SongRamps_Set(plan.ramps, &session, start);
        uint32_t frames = BlockLength(plan, start);
        frames = QueueBlock(session, plan, queued, &next, start, frames, &lateEvents);
        if (!job.fixedTime) SongTime_Publish(SongTime_ForBlock(plan.time, start));
        BlockSink_Write(sink, session, start, frames);
        Watch_Check(watch, session, start, outcome);
        Watch_CheckEffects(watch, session, start, outcome);
        start += frames;
    }
    outcome->framesDone = start;
    SongTime_End();
    if (!outcome->interrupted) SongCall_Progress(call, start, plan.totalFrames);
    if (lateEvents)
        Warn(outcome, std::to_string(lateEvents) + " events came beyond the 2048 a plug-in takes on one frame and "
                                                   "sound a frame or more late");
    if (!sink.toFile) {
        outcome->wallSeconds = Platform_NowSeconds() - started;
        WaveStats_Finish(&sink.levels);
        outcome->haveStats = true;
        outcome->stats = sink.levels;
        WarnWrongOutput(session, job, plan, outcome);
        return;
    }
    engine.VstHost_StopWriteOutFile(0);
    int32_t closed = engine.VstHost_CloseOutFile();
    outcome->wallSeconds = Platform_NowSeconds() - started;
    if (CheckRecording(job, job.out.empty() ? out : job.out, kind, out, closed, outcome->framesDone, outcome))
        WarnWrongOutput(session, job, plan, outcome);
}

// ---- live ----

// Silences every plug-in on every channel: sustain off, all sound off, all
// notes off.
void SendAllOff(SongSession& session) {
    for (int32_t index : session.plugins)
        for (uint8_t channel = 0; channel < 16; channel++) {
            session.engine->SendFixData(index, 0xB0, channel, 64, 0, 0);
            session.engine->SendFixData(index, 0xB0, channel, 120, 0, 0);
            session.engine->SendFixData(index, 0xB0, channel, 123, 0, 0);
        }
}

// Whether the player renders: the recording grows by a block as soon as the
// device has taken one. A device that does not open takes none.
bool WaitForFirstBlock(const std::string& recording, SongOutputKind kind, uint64_t total, SongCall& call) {
    int64_t empty = kind == SongOutputWav ? (int64_t)WaveHeaderBytes : 0;
    double until = Platform_NowSeconds() + DeviceWaitSeconds;
    for (;;) {
        if (SongFiles_Size(recording) > empty) return true;
        if (Platform_NowSeconds() > until || !SongCall_Progress(call, 0, total)) return false;
        Platform_Sleep(5);
    }
}

// The player as the job asks, with stamped timing; what the job does not
// say stays as the library is set.
bool ConfigurePlayer(SongSession& session, const SongJob& job, std::string* error) {
    const SongEngine& engine = *session.engine;
    engine.VstHost_SetLiveTiming(1);
    bool taken = (job.period <= 0 || engine.VstHost_SetPeriod(job.period) == 1) &&
                 (job.buffers <= 0 || engine.VstHost_SetBuffers(job.buffers) == 1) &&
                 (job.device.empty() || engine.VstHost_SetDevice(job.device.c_str()) == 1);
    if (!taken) *error = "the sound device's settings were not taken: " + SongSession_LastError(&session);
    return taken;
}

// After the song the choices go back to the library's settings (the
// environment, orvane.conf), for whatever the caller plays next.
void RestorePlayer(SongSession& session, const SongJob& job) {
    const SongEngine& engine = *session.engine;
    engine.VstHost_SetLiveTiming(-1);
    if (job.period > 0) engine.VstHost_SetPeriod(-1);
    if (job.buffers > 0) engine.VstHost_SetBuffers(-1);
    if (!job.device.empty()) engine.VstHost_SetDevice(nullptr);
}

OrvaneLiveInfo LiveInfo(SongSession& session) {
    OrvaneLiveInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = (int32_t)sizeof info;
    if (session.engine->VstHost_GetLiveInfo(&info) != 1) info.Size = 0;
    return info;
}

// The live frame an event sent now with offset 0 is due at.
int64_t StampFrame(SongSession& session) { return LiveInfo(session).StampFrame; }

// How far ahead of its frame an event is sent: more than the loop's look at
// the clock and a busy system's pause, well under what a plug-in's queue
// holds of a dense song.
const double SendAheadSeconds = 0.05;
int64_t SendAheadFrames() { return (int64_t)(SendAheadSeconds * FrameRate); }
const uint32_t LoopMilliseconds = 5;

// Sends the song stamped: its frame 0 is a live frame a little ahead, and
// each event goes with its offset from its own frame, read against the
// clock again for each, as the offset counts from the moment it is sent.
// Answers the song frames played.
uint64_t PlayStamped(SongSession& session, const SongPlan& plan, SongCall& call, Watch& watch,
                     SongOutcome* outcome) {
    int64_t origin = StampFrame(session) + SendAheadFrames();
    size_t next = 0;
    uint64_t now = 0;
    while (now < plan.totalFrames && SongCall_Progress(call, std::min(now, plan.totalFrames), plan.totalFrames)) {
        int64_t stamp = StampFrame(session);
        now = stamp > origin ? (uint64_t)(stamp - origin) : 0;
        for (; next < plan.events.size() && plan.events[next].frame <= now + (uint64_t)SendAheadFrames(); next++) {
            int64_t due = origin + (int64_t)plan.events[next].frame - StampFrame(session);
            SendEvent(session, plan, plan.events[next], (int32_t)(due > 0 ? due : 0));
        }
        // The automation follows the device's clock as closely as the look
        // below: each value reaches the plug-in at the player's next block.
        SongRamps_Set(plan.ramps, &session, std::min(now, plan.totalFrames));
        Watch_Check(watch, session, std::min(now, plan.totalFrames), outcome);
        Watch_CheckEffects(watch, session, std::min(now, plan.totalFrames), outcome);
        Platform_Sleep(LoopMilliseconds);
    }
    return now;
}

// The warnings only a live song has: events the device's clock overtook,
// and a period the device would not play.
void WarnLive(const SongJob& job, SongOutcome* outcome) {
    const OrvaneLiveInfo& live = outcome->live;
    if (live.LateEvents > 0)
        Warn(outcome, std::to_string(live.LateEvents) +
                          " events reached the device after their block was rendered and sounded late");
    if (job.period > 0 && live.Size > 0 && live.PeriodFrames != job.period)
        Warn(outcome, "the device played at a period of " + std::to_string(live.PeriodFrames) + " frames, not the " +
                          std::to_string(job.period) + " asked (JACK plays at its server's period)");
}

void PlaySong(SongSession& session, const SongJob& job, const SongPlan& plan, const std::string& recording,
              SongOutputKind kind, SongCall& call, SongOutcome* outcome) {
    const SongEngine& engine = *session.engine;
    if (!ConfigurePlayer(session, job, &outcome->error)) {
        RestorePlayer(session, job);
        engine.VstHost_CloseOutFile();
        SongFiles_Remove(recording);
        outcome->fileKept = false;
        return;
    }
    SongRamps_Set(plan.ramps, &session, 0);
    engine.VstHost_StartWriteOutFile(0);
    Watch watch = Watch_Start(session);
    if (job.fixedTime) SongTime_PublishFixed();
    engine.VstHost_InitSound((int32_t)FrameRate, 2, 16, 0);
    engine.VstHost_SoundPlay();
    if (!WaitForFirstBlock(recording, kind, plan.totalFrames, call)) {
        std::string reason = SongSession_LastError(&session);
        engine.VstHost_SoundStop();
        RestorePlayer(session, job);
        engine.VstHost_StopWriteOutFile(0);
        engine.VstHost_CloseOutFile();
        SongFiles_Remove(recording);
        outcome->fileKept = false;
        outcome->interrupted = call.stopped;
        outcome->error = "the sound device did not play: nothing was rendered for it within " +
                         std::to_string((int)DeviceWaitSeconds) + " s of the start" +
                         std::string(call.stopped        ? " (interrupted)"
                                     : !reason.empty() ? " (" + reason + ")"
                                                       : " (it could not be opened; the library has said why, on "
                                                         "standard error or in a message box)") +
                         (job.out.empty() ? std::string() : "; '" + job.out + "' was removed, as it holds nothing");
        return;
    }
    double started = Platform_NowSeconds();
    // The player renders the blocks, on its own thread and clock; the song
    // position of live blocks is the player's to hand on.
    uint64_t now = PlayStamped(session, plan, call, watch, outcome);
    outcome->interrupted = call.stopped;
    outcome->framesDone = std::min(now, plan.totalFrames);
    if (job.fixedTime) SongTime_End();
    SendAllOff(session);
    // The queue ahead of the listener and the events sent ahead: let the
    // last notes and the silencing reach the device before it is closed.
    OrvaneLiveInfo live = LiveInfo(session);
    double rate = live.SampleRate > 0 ? live.SampleRate : FrameRate;
    Platform_Sleep((uint32_t)(200 + 1000.0 * (live.LatencyFrames + SendAheadFrames()) / rate));
    outcome->live = LiveInfo(session);
    engine.VstHost_SoundStop();
    RestorePlayer(session, job);
    engine.VstHost_StopWriteOutFile(0);
    int32_t closed = engine.VstHost_CloseOutFile();
    outcome->wallSeconds = Platform_NowSeconds() - started;
    WarnLive(job, outcome);
    WaveStats stats;
    std::string error;
    bool measured = kind == SongOutputWav && WaveStats_Read(recording.c_str(), &stats, &error);
    if (job.out.empty()) {
        SongFiles_Remove(recording);
        outcome->haveStats = measured;
        outcome->stats = stats;
    } else {
        // The player records whole blocks from its start to the stop: no
        // count to hold the file to, only that it was written whole.
        if (!CheckRecording(job, job.out, kind, recording, closed, measured ? stats.frames : 0, outcome)) return;
    }
    WarnWrongOutput(session, job, plan, outcome);
}

// A live song records to a file of its own when not asked to, since the
// growing recording is how it sees that the device plays.
std::string ScratchRecording() {
    static int counter = 0;
    return SongFiles_TempFolder() + "/orvane-play-" +
           std::to_string((unsigned long long)(Platform_NowSeconds() * 1e6)) + "-" + std::to_string(++counter) + ".wav";
}

}  // namespace

int32_t SongRender_Run(const SongEngine& engine, const SongJob& job, const SongRequest& request,
                       std::string* result, std::string* error) {
    SongOutcome outcome;
    outcome.command = request.live ? "play" : "render";
    SongCall call = {&request};
    SongSession session;
    SongPlan plan;
    std::string out = request.outPath.empty() ? job.out : request.outPath;
    SongOutputKind kind = out.empty() ? SongOutputNone : SongJob_OutputKindOf(out);
    FrameRate = 44100;
    if (!SongSession_CheckHost(engine, job, &outcome.error) ||
        !SongSession_SetRate(&session, &engine, job, &FrameRate, &outcome.error)) {
        outcome.fileKept = false;
    } else if (!request.live && (job.period > 0 || job.buffers > 0 || !job.device.empty())) {
        outcome.error = "a job's period, buffers and device are for playing it live: a render has no sound device";
        outcome.fileKept = false;
    } else if (!SongPlan_Make(job, request, &plan, &outcome.error) ||
               !SongPlan_FitsFile(plan, kind, job, &outcome.error)) {
        outcome.fileBytes = -1;
    } else if (!StartSession(session, engine, job, request.live, &outcome.error) ||
               !SongPlan_Route(job, session.plugins.size(), &plan, &outcome.error) ||
               !SongRamps_Make(&session, job, plan.time.frameRate, &plan.ramps, &outcome.error)) {
        outcome.fileKept = false;
    } else {
        WarnUnrouted(session, plan, &outcome);
        std::string recording = out;
        if (request.live && recording.empty()) {
            recording = ScratchRecording();
            kind = SongOutputWav;
        }
        if (!recording.empty() && !OpenOutput(session, job, recording, kind, &outcome.error)) {
            outcome.fileKept = false;
        } else if (request.live) {
            PlaySong(session, job, plan, recording, kind, call, &outcome);
        } else {
            RenderSong(session, job, plan, recording, kind, call, &outcome);
        }
    }
    // A live song that failed before it played may have set the fixed record.
    if (job.fixedTime) SongTime_End();
    SongSession_Close(&session);
    *result = OutcomeJson(job, out, session, plan, outcome);
    *error = outcome.error;
    return AnswerOf(outcome);
}
