// orvane render and orvane play: a MIDI song through one or more plug-ins.
//
// Offline, the song is cut into blocks of 2048 frames (8192 bytes), the size
// the library's player uses too. Before each block the events that fall in
// it are queued with their offset from the block's start, so every event
// sounds at its exact frame. Live, each event is queued when its time comes
// on the clock and sounds at the start of the next block the player renders.
//
// Neither trusts that all went well: after every block the plug-ins are
// asked whether they are still on (the library switches off one that
// faults), the file is read back and measured, and a recording that could
// not be written whole is said to be so, with the system's reason.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/Commands.h"
#include "tools/Json.h"
#include "tools/MidiFile.h"
#include "tools/Session.h"
#include "tools/ToolPlatform.h"
#include "tools/WaveStats.h"

namespace {

const uint32_t FrameRate = 44100;
const uint32_t BlockFrames = 2048;
const int32_t QueueLimit = 2048;
const uint64_t WaveHeaderBytes = 44;
// Six hours: well inside what a WAV file's 32-bit sizes can describe.
const uint64_t LongestSongFrames = (uint64_t)FrameRate * 3600 * 6;
// How long play waits for the first rendered block to reach the recording
// before it takes the sound device as not working. A working device takes
// two blocks at once; MP3 output shows once the encoder has a frame.
const double DeviceWaitSeconds = 1.0;

struct SongPlan {
    std::vector<MidiTimedEvent> events;
    uint64_t songFrames = 0;   // where the song ends
    uint64_t totalFrames = 0;  // with the tail
    uint32_t unroutedEvents = 0;
    bool channelsUsed[16] = {};
    uint32_t noteOns = 0;
};

std::string FormatTime(uint64_t frames) {
    double seconds = (double)frames / FrameRate;
    char text[32];
    int minutes = (int)(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return text;
}

double Seconds(uint64_t frames) { return (double)frames / FrameRate; }

bool SongPlan_Make(const SongOptions& options, SongPlan* plan, std::string* error) {
    MidiSong song;
    std::string reason;
    if (!MidiFile_Read(options.midiPath.c_str(), &song, &reason)) {
        if (!Tool_FileExists(options.midiPath.c_str()))
            *error = "cannot read MIDI file '" + options.midiPath + "': there is no such file";
        else
            *error = "'" + options.midiPath + "' is not a MIDI file orvane can play: " + reason;
        return false;
    }
    MidiSong_Schedule(song, FrameRate, &plan->events, &plan->songFrames);
    plan->totalFrames = plan->songFrames + (uint64_t)std::llround(options.tailSeconds * FrameRate);
    if (plan->songFrames > LongestSongFrames) {
        *error = "'" + options.midiPath + "' lasts " + FormatTime(plan->songFrames) +
                 ", longer than the six hours orvane renders";
        return false;
    }
    for (const MidiTimedEvent& event : plan->events) {
        if (options.routes[event.status & 0x0F].empty()) plan->unroutedEvents++;
        plan->channelsUsed[event.status & 0x0F] = true;
        if ((event.status & 0xF0) == 0x90 && event.data2 > 0) plan->noteOns++;
    }
    return true;
}

void SendEvent(Session& session, const SongOptions& options, const MidiTimedEvent& event, int32_t delta) {
    for (int plugin : options.routes[event.status & 0x0F])
        session.api.SendFixData(session.plugins[plugin], event.status, 0, event.data1, event.data2, delta);
}

// Silences every plug-in on every channel: sustain off, all sound off, all
// notes off.
void SendAllOff(Session& session) {
    for (int32_t index : session.plugins)
        for (uint8_t channel = 0; channel < 16; channel++) {
            session.api.SendFixData(index, 0xB0, channel, 64, 0, 0);
            session.api.SendFixData(index, 0xB0, channel, 120, 0, 0);
            session.api.SendFixData(index, 0xB0, channel, 123, 0, 0);
        }
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// ---- what happened, for the summary and --json ----

struct PluginFailure {
    int plugin;  // from 0, in command-line order
    std::string name;
    uint64_t frame;  // song time of the block in which it went off
};

struct SongOutcome {
    const char* command;
    bool interrupted = false;
    uint64_t framesDone = 0;
    std::vector<PluginFailure> failures;
    std::vector<std::string> warnings;
    std::string error;        // set: the command failed (exit 1)
    bool haveStats = false;
    WaveStats stats;
    int64_t fileBytes = -1;
    double wallSeconds = 0;
    bool fileKept = true;
    // play: what the player told at the end; Size 0 when the library cannot say.
    OrvaneLiveInfo live = {};
};

// Says a thing on standard error now and keeps it for --json.
void Warn(SongOutcome* outcome, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvane: warning: %s\n", text.c_str());
    outcome->warnings.push_back(text);
}

// ---- progress bar ----

struct Progress {
    bool enabled;
    double lastDraw;
    const char* verb;
};

Progress Progress_Start(const SongOptions& options, const char* verb) {
    Progress progress = {!options.quiet && Tool_StderrIsTerminal(), -1.0, verb};
    return progress;
}

void Progress_Draw(Progress& progress, uint64_t done, uint64_t total) {
    if (!progress.enabled) return;
    double now = Tool_NowSeconds();
    if (now - progress.lastDraw < 0.1 && done < total) return;
    progress.lastDraw = now;
    const int width = 30;
    double share = total ? (double)done / (double)total : 1.0;
    if (share > 1.0) share = 1.0;
    int filled = (int)(share * width + 0.5);
    char bar[width + 1];
    for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
    bar[width] = 0;
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s of %s ", progress.verb, bar, (int)(share * 100.0),
                 FormatTime(done).c_str(), FormatTime(total).c_str());
    std::fflush(stderr);
}

void Progress_Finish(Progress& progress) {
    if (!progress.enabled) return;
    std::fprintf(stderr, "\r%*s\r", 79, "");
    std::fflush(stderr);
}

// ---- plug-ins that fail on their own ----

// Which plug-ins are still on; the library switches off one that faults
// while it renders.
struct Watch {
    std::vector<bool> on;
};

Watch Watch_Start(Session& session) {
    Watch watch;
    for (int32_t index : session.plugins) watch.on.push_back(session.api.VstPlugin_GetActive(index) == 1);
    return watch;
}

void Watch_Check(Watch& watch, Session& session, const SongOptions& options, uint64_t frame, SongOutcome* outcome) {
    for (size_t i = 0; i < session.plugins.size(); i++) {
        if (!watch.on[i] || session.api.VstPlugin_GetActive(session.plugins[i]) == 1) continue;
        watch.on[i] = false;
        PluginFailure failure = {(int)i, Session_PluginName(&session, session.plugins[i], options.plugins[i].path),
                                 frame};
        outcome->failures.push_back(failure);
        Warn(outcome, "plug-in " + std::to_string(i + 1) + " (" + failure.name + ") failed at " + FormatTime(frame) +
                          " of the song and was switched off; the others go on without it");
    }
}

// ---- setting up ----

std::string CreateFailure(const SongOptions& options) {
    const std::string& path = options.outPath;
    std::string text = "cannot create output file '" + path + "': ";
    if (!Tool_IsDirectory(FolderOf(path).c_str())) return text + "its folder does not exist";
    if (Tool_IsDirectory(path.c_str())) return text + "it is a folder";
    std::string reason = Tool_OpenForWriteProbe(path);
    if (reason.empty()) reason = Tool_WriteProbe(FolderOf(path));
    return text + (reason.empty() ? std::string("it cannot be written") : reason);
}

bool OpenOutput(Session& session, const SongOptions& options, const std::string& path, OutputKind kind,
                std::string* error) {
    if (kind == OutputMp3 && !Session_LoadEncoder(&session, options.encoderPath, error)) return false;
    OrvaneOutputFormat format = {(int32_t)FrameRate, 2, (uint16_t)options.bitrate};
    int32_t mode = kind == OutputMp3 ? 1 : 0;
    if (session.api.VstHost_CreateOutFile(path.c_str(), mode, &format) == 1) return true;
    session.api.VstHost_CloseOutFile();  // a failed MP3 open leaves the mode set
    *error = CreateFailure(options);
    return false;
}

bool StartSession(Session& session, const SongOptions& options, std::string* error) {
    if (!Session_Open(&session, error) || !Session_SetThreads(&session, options.threads, error) ||
        !Session_Isolate(&session, options.isolate, error))
        return false;
    for (const PluginOptions& plugin : options.plugins)
        if (!Session_LoadPlugin(&session, plugin, true, error)) return false;
    return true;
}

void WarnUnrouted(const SongOptions& options, const SongPlan& plan, SongOutcome* outcome) {
    if (plan.unroutedEvents)
        Warn(outcome, std::to_string(plan.unroutedEvents) + " MIDI events are on channels that --channel-map sends nowhere");
    for (int plugin = 0; plugin < (int)options.plugins.size(); plugin++) {
        bool hears = false;
        for (const std::vector<int>& route : options.routes)
            hears = hears || std::find(route.begin(), route.end(), plugin) != route.end();
        if (!hears)
            Warn(outcome, "plug-in " + std::to_string(plugin + 1) + " (" + options.plugins[plugin].path +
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

bool IsEffect(Session& session, int32_t index) {
    if (!session.api.VstPlugin_GetInfo) return false;
    OrvanePluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = (int32_t)sizeof info;
    return session.api.VstPlugin_GetInfo(index, &info) == 1 && !(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
}

// Why a whole render may have come out silent, as far as can be told.
std::string SilenceReason(Session& session, const SongOptions& options, const SongPlan& plan) {
    if (plan.events.empty()) return "the song has no events at all";
    bool heard[16] = {};
    bool anyHeard = false;
    for (int c = 0; c < 16; c++) anyHeard = anyHeard || (heard[c] = plan.channelsUsed[c] && !options.routes[c].empty());
    if (!anyHeard)
        return "the song uses channel(s) " + ChannelList(plan.channelsUsed) + ", and --channel-map " +
               options.channelMap + " sends none of them to a plug-in";
    if (plan.noteOns == 0) return "the song has no notes";
    std::string effects;
    for (size_t i = 0; i < session.plugins.size(); i++)
        if (IsEffect(session, session.plugins[i]))
            effects += (effects.empty() ? "" : "; ") + std::string("plug-in ") + std::to_string(i + 1) + " (" +
                       Session_PluginName(&session, session.plugins[i], options.plugins[i].path) +
                       ") is an effect, not an instrument: it makes no sound from notes";
    if (!effects.empty()) return effects;
    bool allSilent = true;
    for (const PluginOptions& plugin : options.plugins) allSilent = allSilent && plugin.volume == 0;
    if (allSilent) return "every plug-in is at --volume 0";
    return "the plug-ins made no sound from the song's notes (channel(s) " + ChannelList(heard) +
           "); see their --program and --param";
}

// Clipping is a fact of what was written, interrupted or not; silence is
// not, when the song was stopped before its first note.
void WarnWrongOutput(Session& session, const SongOptions& options, const SongPlan& plan, SongOutcome* outcome) {
    if (!outcome->haveStats || outcome->stats.frames == 0) return;
    const WaveStats& stats = outcome->stats;
    if (stats.peak == 0 && !outcome->interrupted)
        Warn(outcome, "the output is silent: " + SilenceReason(session, options, plan));
    if (stats.clipped)
        Warn(outcome, std::to_string(stats.clipped) + " samples are at full scale (clipped), the first at " +
                          FormatTime(stats.firstClipFrame) + ": lower the plug-ins' --volume");
}

// ---- the recording, read back ----

// What a write failure left: the system's reason, and what became of the file.
std::string WriteFailure(const SongOptions& options, OutputKind kind, const std::string& path, SongOutcome* outcome) {
    std::string reason = Tool_WriteProbe(FolderOf(path));
    if (reason.empty())
        reason = "the system refused part of the writes (it takes them again now: the disk may have had room again)";
    std::string text = "could not write all of '" + options.outPath + "': " + reason;
    if (kind == OutputWav) {
        WaveStats stats;
        std::string error;
        if (WaveStats_Read(path.c_str(), &stats, &error) && stats.headerMatches && stats.channels == 2) {
            outcome->haveStats = true;
            outcome->stats = stats;
            return text + ". The file is a valid WAV file of the first " + FormatTime(stats.frames) +
                   " (what could be written); the rest is missing";
        }
        bool headerLost = Tool_FileSize(path.c_str()) < (int64_t)WaveHeaderBytes;
        Tool_RemoveFile(path.c_str());
        outcome->fileKept = false;
        return text + (headerLost ? ". The file was removed: not even its header could be written"
                                  : ". The file was removed: what was written could not be made a valid WAV file");
    }
    int64_t size = Tool_FileSize(path.c_str());
    if (size <= 0) {
        Tool_RemoveFile(path.c_str());
        outcome->fileKept = false;
        return text + ". The file was removed: no MP3 data could be written";
    }
    return text + ". The file keeps the " + std::to_string(size) + " bytes that were written (about " +
           FormatTime((uint64_t)((double)size * 8.0 / (options.bitrate * 1000.0) * FrameRate)) +
           " of sound, cut short; players read it up to there)";
}

// Reads back what the recording holds after it was closed with closeResult.
// False with outcome->error set when it could not be written whole.
bool CheckRecording(const SongOptions& options, OutputKind kind, const std::string& path, int32_t closeResult,
                    uint64_t framesRendered, SongOutcome* outcome) {
    outcome->fileBytes = Tool_FileSize(path.c_str());
    bool short_ = closeResult == 2;
    if (kind == OutputWav) {
        std::string error;
        if (!WaveStats_Read(path.c_str(), &outcome->stats, &error)) {
            if (closeResult != 2 && outcome->fileBytes >= (int64_t)WaveHeaderBytes) {
                outcome->error = "cannot read back '" + options.outPath + "': " + error;
                return false;
            }
            short_ = true;
        } else {
            outcome->haveStats = true;
            short_ = short_ || outcome->stats.frames < framesRendered || !outcome->stats.headerMatches;
        }
    } else {
        // An encoder at a constant rate writes about rate x time; a file well
        // short of it, while the folder refuses writes, lost its end.
        double expected = (double)options.bitrate * 1000.0 / 8.0 * Seconds(framesRendered);
        short_ = short_ || outcome->fileBytes <= 0 ||
                 ((double)outcome->fileBytes < 0.9 * expected && !Tool_WriteProbe(FolderOf(path)).empty());
    }
    if (short_) {
        outcome->haveStats = false;
        outcome->error = WriteFailure(options, kind, path, outcome);
        return false;
    }
    if (kind == OutputWav && outcome->stats.frames != framesRendered) {
        outcome->error = "the file holds " + std::to_string(outcome->stats.frames) + " frames, not the " +
                         std::to_string(framesRendered) + " rendered";
        return false;
    }
    return true;
}

std::string FormatDb(double db) {
    if (std::isinf(db)) return "-inf dBFS (silence)";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", db);
    return text;
}

// ---- the summary ----

int ExitCodeOf(const SongOutcome& outcome) {
    if (!outcome.error.empty()) return ExitFailure;
    if (outcome.interrupted && std::strcmp(outcome.command, "render") == 0) return ExitInterrupted;
    if (!outcome.failures.empty()) return ExitPluginFailed;
    return ExitOk;
}

const char* StatusOf(const SongOutcome& outcome) {
    if (!outcome.error.empty()) return "failed";
    if (outcome.interrupted) return "interrupted";
    if (!outcome.failures.empty()) return "plugin_failed";
    return "ok";
}

std::string OutcomeJson(const SongOptions& options, const SongPlan& plan, const SongOutcome& outcome) {
    JsonWriter json = JsonWriter_Object();
    JsonWriter_Add(&json, "command", Json_Quote(outcome.command));
    JsonWriter_Add(&json, "status", Json_Quote(StatusOf(outcome)));
    JsonWriter_Add(&json, "exit", Json_Number(ExitCodeOf(outcome)));
    JsonWriter_Add(&json, "error", outcome.error.empty() ? "null" : Json_Quote(outcome.error));
    JsonWriter_Add(&json, "midi", Json_Quote(options.midiPath));
    JsonWriter_Add(&json, "out", options.outPath.empty() ? "null" : Json_Quote(options.outPath));
    JsonWriter_Add(&json, "format", Json_Quote(options.outKind == OutputMp3 ? "mp3" : options.outKind == OutputWav ? "wav" : "none"));
    JsonWriter_Add(&json, "file_kept", Json_Bool(!options.outPath.empty() && outcome.fileKept && outcome.fileBytes >= 0));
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
    if (std::strcmp(outcome.command, "play") == 0) {
        const OrvaneLiveInfo& live = outcome.live;
        bool known = live.Size > 0;
        const char* realTime[] = {"none", "SCHED_FIFO", "Pro Audio"};
        JsonWriter_Add(&json, "device", known ? Json_Quote(live.Device) : "null");
        JsonWriter_Add(&json, "device_opened", known ? Json_Quote(live.Opened) : "null");
        JsonWriter_Add(&json, "through_plug", known ? Json_Bool(live.ThroughPlug != 0) : "null");
        JsonWriter_Add(&json, "period", known ? Json_Number(live.PeriodFrames) : "null");
        JsonWriter_Add(&json, "buffers", known ? Json_Number(live.Buffers) : "null");
        JsonWriter_Add(&json, "latency_ms",
                       known && live.SampleRate > 0 ? Json_Number(1000.0 * live.LatencyFrames / live.SampleRate) : "null");
        JsonWriter_Add(&json, "late_events", known ? Json_Number((double)live.LateEvents) : "null");
        JsonWriter_Add(&json, "underruns", known ? Json_Number((double)live.Underruns) : "null");
        JsonWriter_Add(&json, "realtime",
                       known && live.RealTime >= 0 && live.RealTime <= 2 ? Json_Quote(realTime[live.RealTime]) : "null");
    }
    JsonWriter failures = JsonWriter_Array();
    for (const PluginFailure& failure : outcome.failures) {
        JsonWriter item = JsonWriter_Object();
        JsonWriter_Add(&item, "plugin", Json_Number(failure.plugin + 1));
        JsonWriter_Add(&item, "path", Json_Quote(options.plugins[failure.plugin].path));
        JsonWriter_Add(&item, "name", Json_Quote(failure.name));
        JsonWriter_Add(&item, "at_seconds", Json_Number(Seconds(failure.frame)));
        JsonWriter_Add(&failures, "", JsonWriter_Finish(&item));
    }
    JsonWriter_Add(&json, "plugin_failures", JsonWriter_Finish(&failures));
    JsonWriter warnings = JsonWriter_Array();
    for (const std::string& warning : outcome.warnings) JsonWriter_Add(&warnings, "", Json_Quote(warning));
    JsonWriter_Add(&json, "warnings", JsonWriter_Finish(&warnings));
    return JsonWriter_Finish(&json);
}

// The human summary goes to standard output, or to standard error when
// standard output carries the JSON object.
int FinishSong(const SongOptions& options, const SongPlan& plan, const SongOutcome& outcome) {
    FILE* human = options.json ? stderr : stdout;
    bool render = std::strcmp(outcome.command, "render") == 0;
    if (!outcome.error.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvane: %s\n", outcome.error.c_str());
    } else if (render) {
        std::fprintf(human, "Wrote %s\n", options.outPath.c_str());
        if (outcome.interrupted)
            std::fprintf(human, "  stopped  at %s of %s: interrupted; the file holds what was rendered until then\n",
                         FormatTime(outcome.framesDone).c_str(), FormatTime(plan.totalFrames).c_str());
        if (options.outKind == OutputWav) {
            std::fprintf(human, "  length   %s (%" PRIu64 " frames, 44100 Hz 16-bit stereo)\n",
                         FormatTime(outcome.stats.frames).c_str(), outcome.stats.frames);
            std::fprintf(human, "  peak     %s\n", FormatDb(WaveStats_PeakDb(outcome.stats)).c_str());
            std::fprintf(human, "  rms      %s\n", FormatDb(WaveStats_RmsDb(outcome.stats)).c_str());
        } else {
            double audioSeconds = Seconds(outcome.framesDone);
            std::fprintf(human, "  length   %s (%" PRIu64 " frames, 44100 Hz stereo)\n",
                         FormatTime(outcome.framesDone).c_str(), outcome.framesDone);
            std::fprintf(human, "  size     %" PRId64 " bytes, %.0f kbit/s on average (%d asked)\n", outcome.fileBytes,
                         audioSeconds > 0 ? (double)outcome.fileBytes * 8.0 / audioSeconds / 1000.0 : 0.0,
                         options.bitrate);
            std::fprintf(human, "  levels   not measured for MP3 (render to .wav to see peak and rms)\n");
        }
        std::fprintf(human, "  rendered in %.2f s, %.1f times faster than real time\n", outcome.wallSeconds,
                     outcome.wallSeconds > 0 ? Seconds(outcome.framesDone) / outcome.wallSeconds : 0.0);
    } else {
        uint64_t played = std::min(outcome.framesDone, plan.totalFrames);
        if (outcome.interrupted)
            std::fprintf(human, "Stopped at %s of %s\n", FormatTime(played).c_str(), FormatTime(plan.totalFrames).c_str());
        else
            std::fprintf(human, "Played %s\n", FormatTime(plan.totalFrames).c_str());
        if (!options.outPath.empty()) std::fprintf(human, "Recorded to %s\n", options.outPath.c_str());
    }
    if (!outcome.failures.empty())
        std::fprintf(stderr, "orvane: %zu plug-in(s) failed and were switched off: the %s is missing their part "
                             "from then on (exit status 3)\n",
                     outcome.failures.size(), render ? "file" : "sound");
    if (options.json) {
        std::fflush(stderr);
        std::printf("%s\n", OutcomeJson(options, plan, outcome).c_str());
    }
    std::fflush(stdout);
    return ExitCodeOf(outcome);
}

// ---- render ----

// Whether one more event for these plug-ins would overflow a queue.
bool QueueFull(const std::vector<int>& route, const std::vector<int32_t>& queued) {
    for (int plugin : route)
        if (queued[plugin] >= QueueLimit) return true;
    return false;
}

// Queues the events of one block and answers how many frames the block
// may have: fewer than asked when a plug-in's queue would overflow, so that
// the rest wait for a block that starts at their own frame. Only events
// piled up on one frame beyond what a queue holds sound late: the block is
// then one frame long, and they follow a frame later.
uint32_t QueueBlock(Session& session, const SongOptions& options, const SongPlan& plan, size_t* next,
                    uint64_t start, uint32_t frames, uint32_t* lateEvents) {
    std::vector<int32_t> queued(options.plugins.size(), 0);
    uint64_t end = start + frames;
    for (size_t i = *next; i < plan.events.size() && plan.events[i].frame < end; i++) {
        const std::vector<int>& route = options.routes[plan.events[i].status & 0x0F];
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
        const std::vector<int>& route = options.routes[event.status & 0x0F];
        if (QueueFull(route, queued)) break;
        for (int plugin : route) queued[plugin]++;
        if (event.frame < start) (*lateEvents)++;
        SendEvent(session, options, event, event.frame > start ? (int32_t)(event.frame - start) : 0);
    }
    *next = i;
    return (uint32_t)(end - start);
}

void RenderSong(Session& session, const SongOptions& options, const SongPlan& plan, SongOutcome* outcome) {
    OrvaneApi& api = session.api;
    Progress progress = Progress_Start(options, "Rendering");
    Watch watch = Watch_Start(session);
    double started = Tool_NowSeconds();
    api.VstHost_StartWriteOutFile(1);
    size_t next = 0;
    uint32_t lateEvents = 0;
    uint64_t start = 0;
    while (start < plan.totalFrames) {
        if (Tool_Interrupted()) {
            outcome->interrupted = true;
            break;
        }
        uint32_t frames = (uint32_t)std::min<uint64_t>(BlockFrames, plan.totalFrames - start);
        frames = QueueBlock(session, options, plan, &next, start, frames, &lateEvents);
        api.VstHost_DoWriteOutFile((int32_t)frames * 4);
        Watch_Check(watch, session, options, start, outcome);
        start += frames;
        Progress_Draw(progress, start, plan.totalFrames);
    }
    outcome->framesDone = start;
    api.VstHost_StopWriteOutFile(0);
    int32_t closed = api.VstHost_CloseOutFile();
    outcome->wallSeconds = Tool_NowSeconds() - started;
    Progress_Finish(progress);
    if (lateEvents)
        Warn(outcome, std::to_string(lateEvents) + " events came beyond the 2048 a plug-in takes on one frame and "
                                                   "sound a frame or more late");
    if (CheckRecording(options, options.outKind, options.outPath, closed, outcome->framesDone, outcome))
        WarnWrongOutput(session, options, plan, outcome);
}

// ---- play ----

// Whether the player renders: the recording grows by a block as soon as the
// device has taken one. A device that does not open takes none.
bool WaitForFirstBlock(const std::string& recording, OutputKind kind) {
    int64_t empty = kind == OutputWav ? (int64_t)WaveHeaderBytes : 0;
    double until = Tool_NowSeconds() + DeviceWaitSeconds;
    for (;;) {
        if (Tool_FileSize(recording.c_str()) > empty) return true;
        if (Tool_NowSeconds() > until || Tool_Interrupted()) return false;
        Tool_Sleep(0.005);
    }
}

// The player as the command line asks, with stamped timing: each event is
// sent ahead with its offset from its own frame, so the song keeps the
// timing of its offline render whatever the device and period. A library
// without the live exports plays as ever, events at the next block.
bool ConfigurePlayer(Session& session, const SongOptions& options, std::string* error) {
    OrvaneApi& api = session.api;
    bool asked = options.period > 0 || options.buffers > 0 || !options.device.empty();
    if (!api.VstHost_SetLiveTiming || !api.VstHost_GetLiveInfo || !api.VstHost_SetPeriod ||
        !api.VstHost_SetBuffers || !api.VstHost_SetDevice) {
        if (asked) *error = "this Orvane library plays blocks of 2048 frames on wave-out only: --period, --buffers "
                            "and --device need a newer one";
        return !asked;
    }
    api.VstHost_SetLiveTiming(1);
    bool taken = (options.period <= 0 || api.VstHost_SetPeriod(options.period) == 1) &&
                 (options.buffers <= 0 || api.VstHost_SetBuffers(options.buffers) == 1) &&
                 (options.device.empty() || api.VstHost_SetDevice(options.device.c_str()) == 1);
    if (!taken) *error = "the Orvane library did not take the sound device's settings: " + OrvaneApi_LastError(api);
    return taken;
}

// The live frame an event sent now with offset 0 is due at.
int64_t LiveStampFrame(OrvaneApi& api, OrvaneLiveInfo* info) {
    info->Size = (int32_t)sizeof *info;
    api.VstHost_GetLiveInfo(info);
    return info->StampFrame;
}

// How far ahead of its frame an event is sent: more than the loop's look
// at the clock, well under what a plug-in's queue holds of a dense song.
const int64_t SendAheadFrames = (int64_t)(0.05 * FrameRate);

// Sends the song with stamped timing; the song's frame 0 is the live frame
// origin. Answers the song frames played.
uint64_t PlayStamped(Session& session, const SongOptions& options, const SongPlan& plan, Watch& watch,
                     Progress& progress, SongOutcome* outcome) {
    OrvaneApi& api = session.api;
    OrvaneLiveInfo info;
    int64_t origin = LiveStampFrame(api, &info) + SendAheadFrames;
    size_t next = 0;
    uint64_t now = 0;
    while (now < plan.totalFrames && !Tool_Interrupted()) {
        int64_t stamp = LiveStampFrame(api, &info);
        now = stamp > origin ? (uint64_t)(stamp - origin) : 0;
        for (; next < plan.events.size() && plan.events[next].frame <= now + (uint64_t)SendAheadFrames; next++) {
            // Read again for each event: the offset counts from the moment it is sent.
            int64_t due = origin + (int64_t)plan.events[next].frame - LiveStampFrame(api, &info);
            SendEvent(session, options, plan.events[next], (int32_t)(due > 0 ? due : 0));
        }
        Watch_Check(watch, session, options, std::min(now, plan.totalFrames), outcome);
        Progress_Draw(progress, std::min(now, plan.totalFrames), plan.totalFrames);
        Tool_Sleep(0.005);
    }
    return now;
}

// Sends each event as its time comes, at the start of the next block.
uint64_t PlayAtNextBlock(Session& session, const SongOptions& options, const SongPlan& plan, Watch& watch,
                         Progress& progress, SongOutcome* outcome) {
    double started = Tool_NowSeconds();
    size_t next = 0;
    uint64_t now = 0;
    while (now < plan.totalFrames && !Tool_Interrupted()) {
        now = (uint64_t)((Tool_NowSeconds() - started) * FrameRate);
        for (; next < plan.events.size() && plan.events[next].frame <= now; next++)
            SendEvent(session, options, plan.events[next], 0);
        Watch_Check(watch, session, options, std::min(now, plan.totalFrames), outcome);
        Progress_Draw(progress, std::min(now, plan.totalFrames), plan.totalFrames);
        // The player renders a block every 46 ms; a 5 ms look is fine enough.
        Tool_Sleep(0.005);
    }
    return now;
}

void PlaySong(Session& session, const SongOptions& options, const SongPlan& plan, const std::string& recording,
              OutputKind kind, SongOutcome* outcome) {
    OrvaneApi& api = session.api;
    std::string error;
    if (!ConfigurePlayer(session, options, &error)) {
        api.VstHost_CloseOutFile();
        Tool_RemoveFile(recording.c_str());
        outcome->fileKept = false;
        outcome->error = error;
        return;
    }
    bool stamped = api.VstHost_GetLiveInfo != nullptr;
    api.VstHost_StartWriteOutFile(0);
    Progress progress = Progress_Start(options, "Playing");
    Watch watch = Watch_Start(session);
    api.VstHost_InitSound((int32_t)FrameRate, 2, 16, 0);
    api.VstHost_SoundPlay();
    if (!WaitForFirstBlock(recording, kind)) {
        std::string reason = OrvaneApi_LastError(api);
        api.VstHost_SoundStop();
        api.VstHost_StopWriteOutFile(0);
        api.VstHost_CloseOutFile();
        Tool_RemoveFile(recording.c_str());
        outcome->fileKept = false;
        outcome->interrupted = Tool_Interrupted();
        outcome->error = "the sound device did not play: nothing was rendered for it within " +
                         std::to_string((int)DeviceWaitSeconds) + " s of the start" +
                         std::string(Tool_Interrupted() ? " (interrupted)"
                                     : !reason.empty() ? " (" + reason + ")"
                                                       : " (it could not be opened; the library has said why, on "
                                                         "standard error or in a message box)") +
                         (options.outPath.empty() ? std::string()
                                                  : "; '" + options.outPath + "' was removed, as it holds nothing");
        return;
    }
    double started = Tool_NowSeconds();
    uint64_t now = stamped ? PlayStamped(session, options, plan, watch, progress, outcome)
                           : PlayAtNextBlock(session, options, plan, watch, progress, outcome);
    outcome->interrupted = Tool_Interrupted();
    outcome->framesDone = std::min(now, plan.totalFrames);
    SendAllOff(session);
    // The queue ahead of the listener (and, stamped, the events sent ahead):
    // let the last notes and the silencing reach the device before it is closed.
    double drain = 0.2;
    if (stamped) {
        OrvaneLiveInfo info;
        LiveStampFrame(api, &info);
        drain += (double)(info.LatencyFrames + SendAheadFrames) / FrameRate;
    }
    Tool_Sleep(drain);
    api.VstHost_SoundStop();
    if (stamped) LiveStampFrame(api, &outcome->live);
    api.VstHost_StopWriteOutFile(0);
    int32_t closed = api.VstHost_CloseOutFile();
    outcome->wallSeconds = Tool_NowSeconds() - started;
    Progress_Finish(progress);
    if (outcome->live.LateEvents > 0)
        Warn(outcome, std::to_string(outcome->live.LateEvents) +
                          " events reached the player after their block was rendered and sounded late");
    WaveStats stats;
    bool measured = kind == OutputWav && WaveStats_Read(recording.c_str(), &stats, &error);
    if (options.outPath.empty()) {
        Tool_RemoveFile(recording.c_str());
        outcome->haveStats = measured;
        outcome->stats = stats;
    } else {
        // The player records whole blocks from its start to the stop: no
        // count to hold the file to, only that it was written whole.
        if (!CheckRecording(options, kind, recording, closed, measured ? stats.frames : 0, outcome)) return;
    }
    WarnWrongOutput(session, options, plan, outcome);
}

int RunSongCommand(const char* command, const std::vector<std::string>& args, bool offline) {
    SongOptions options;
    std::string error;
    if (!Options_ParseSong(args, offline, &options, &error)) return Command_UsageError(command, error);
    if (options.help) {
        std::fputs(Command_Help(command), stdout);
        return ExitOk;
    }
    SongOutcome outcome;
    outcome.command = command;
    // From here on Ctrl-C (and SIGTERM) stop cleanly, also while plug-ins load.
    Tool_CatchInterrupt();
    SongPlan plan;
    if (!SongPlan_Make(options, &plan, &error)) {
        outcome.error = error;
        outcome.fileBytes = -1;
        return FinishSong(options, plan, outcome);
    }
    WarnUnrouted(options, plan, &outcome);
    // Play always records, to a file of its own when not asked to, since
    // the growing recording is how it sees that the device plays.
    std::string recording = options.outPath;
    OutputKind kind = options.outKind;
    if (!offline && recording.empty()) {
        recording = Tool_JoinPath(Tool_TempFolder(), "orvane-play-" + std::to_string(Tool_ProcessId()) + ".wav");
        kind = OutputWav;
    }
    Session session;
    if (!StartSession(session, options, &error) || !OpenOutput(session, options, recording, kind, &error)) {
        outcome.error = error;
        outcome.fileKept = false;
    } else if (offline) {
        RenderSong(session, options, plan, &outcome);
    } else {
        PlaySong(session, options, plan, recording, kind, &outcome);
    }
    Session_Close(&session);
    return FinishSong(options, plan, outcome);
}

}  // namespace

int Command_Render(const std::vector<std::string>& args) { return RunSongCommand("render", args, true); }

int Command_Play(const std::vector<std::string>& args) { return RunSongCommand("play", args, false); }
