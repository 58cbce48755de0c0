// orvane render and orvane play: a MIDI song through one or more plug-ins.
//
// Offline, the song is cut into blocks of 2048 frames (8192 bytes), the size
// the library's player uses too. Before each block the events that fall in
// it are queued with their offset from the block's start, so every event
// sounds at its exact frame. Live, each event is queued when its time comes
// on the clock and sounds at the start of the next block the player renders.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/Commands.h"
#include "tools/MidiFile.h"
#include "tools/Session.h"
#include "tools/ToolPlatform.h"
#include "tools/WaveStats.h"

namespace {

const uint32_t FrameRate = 44100;
const uint32_t BlockFrames = 2048;
const int32_t QueueLimit = 2048;
// Six hours: well inside what a WAV file's 32-bit sizes can describe.
const uint64_t LongestSongFrames = (uint64_t)FrameRate * 3600 * 6;

struct SongPlan {
    std::vector<MidiTimedEvent> events;
    uint64_t songFrames = 0;   // where the song ends
    uint64_t totalFrames = 0;  // with the tail
    uint32_t unroutedEvents = 0;
};

std::string FormatTime(uint64_t frames) {
    double seconds = (double)frames / FrameRate;
    char text[32];
    int minutes = (int)(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return text;
}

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
    for (const MidiTimedEvent& event : plan->events)
        if (options.routes[event.status & 0x0F].empty()) plan->unroutedEvents++;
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

// ---- setting up ----

bool CanCreateFileIn(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return true;
    std::string folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    return Tool_IsDirectory(folder.c_str());
}

bool OpenOutput(Session& session, const SongOptions& options, std::string* error) {
    if (options.outKind == OutputMp3 && !Session_LoadEncoder(&session, options.encoderPath, error))
        return false;
    OrvaneOutputFormat format = {(int32_t)FrameRate, 2, (uint16_t)options.bitrate};
    int32_t mode = options.outKind == OutputMp3 ? 1 : 0;
    if (session.api.VstHost_CreateOutFile(options.outPath.c_str(), mode, &format) == 1) return true;
    session.api.VstHost_CloseOutFile();  // a failed MP3 open leaves the mode set
    *error = "cannot create output file '" + options.outPath + "'" +
             (CanCreateFileIn(options.outPath) ? std::string(": it cannot be written")
                                               : std::string(": its folder does not exist"));
    return false;
}

bool StartSession(Session& session, const SongOptions& options, std::string* error) {
    if (!Session_Open(&session, error)) return false;
    for (const PluginOptions& plugin : options.plugins)
        if (!Session_LoadPlugin(&session, plugin, true, error)) return false;
    return true;
}

void WarnUnrouted(const SongOptions& options, const SongPlan& plan) {
    if (plan.unroutedEvents)
        std::fprintf(stderr, "orvane: %u MIDI events are on channels that --channel-map sends nowhere\n",
                     plan.unroutedEvents);
    for (int plugin = 0; plugin < (int)options.plugins.size(); plugin++) {
        bool hears = false;
        for (const std::vector<int>& route : options.routes)
            hears = hears || std::find(route.begin(), route.end(), plugin) != route.end();
        if (!hears)
            std::fprintf(stderr, "orvane: plug-in %d (%s) hears no channel: --channel-map sends it nothing\n",
                         plugin + 1, options.plugins[plugin].path.c_str());
    }
}

// ---- the summary ----

long FileSize(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return -1;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fclose(file);
    return size;
}

std::string FormatDb(double db) {
    if (std::isinf(db)) return "-inf dBFS (silence)";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", db);
    return text;
}

int PrintRenderSummary(const SongOptions& options, const SongPlan& plan, double seconds) {
    double audioSeconds = (double)plan.totalFrames / FrameRate;
    std::printf("Wrote %s\n", options.outPath.c_str());
    if (options.outKind == OutputWav) {
        WaveStats stats;
        std::string error;
        if (!WaveStats_Read(options.outPath.c_str(), &stats, &error))
            return Command_Fail(ExitFailure, "cannot read back '" + options.outPath + "': " + error);
        std::printf("  length   %s (%" PRIu64 " frames, 44100 Hz 16-bit stereo)\n",
                    FormatTime(stats.frames).c_str(), stats.frames);
        std::printf("  peak     %s\n", FormatDb(WaveStats_PeakDb(stats)).c_str());
        std::printf("  rms      %s\n", FormatDb(WaveStats_RmsDb(stats)).c_str());
        if (stats.frames != plan.totalFrames)
            return Command_Fail(ExitFailure, "the file holds " + std::to_string(stats.frames) +
                                                 " frames, not the " + std::to_string(plan.totalFrames) + " rendered");
    } else {
        long size = FileSize(options.outPath.c_str());
        if (size <= 0)
            return Command_Fail(ExitFailure, "the encoder library wrote no MP3 data to '" + options.outPath +
                                                 "' (it may not take 44100 Hz stereo at " +
                                                 std::to_string(options.bitrate) + " kbit/s)");
        std::printf("  length   %s (%" PRIu64 " frames, 44100 Hz stereo)\n", FormatTime(plan.totalFrames).c_str(),
                    plan.totalFrames);
        std::printf("  size     %ld bytes, %.0f kbit/s on average (%d asked)\n", size,
                    audioSeconds > 0 ? size * 8.0 / audioSeconds / 1000.0 : 0.0, options.bitrate);
        std::printf("  levels   not measured for MP3 (render to .wav to see peak and rms)\n");
    }
    std::printf("  rendered in %.2f s, %.1f times faster than real time\n", seconds,
                seconds > 0 ? audioSeconds / seconds : 0.0);
    return ExitOk;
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

int RenderSong(Session& session, const SongOptions& options, const SongPlan& plan) {
    OrvaneApi& api = session.api;
    Progress progress = Progress_Start(options, "Rendering");
    double started = Tool_NowSeconds();
    api.VstHost_StartWriteOutFile(1);
    size_t next = 0;
    uint32_t lateEvents = 0;
    for (uint64_t start = 0; start < plan.totalFrames;) {
        uint32_t frames = (uint32_t)std::min<uint64_t>(BlockFrames, plan.totalFrames - start);
        frames = QueueBlock(session, options, plan, &next, start, frames, &lateEvents);
        api.VstHost_DoWriteOutFile((int32_t)frames * 4);
        start += frames;
        Progress_Draw(progress, start, plan.totalFrames);
    }
    api.VstHost_StopWriteOutFile(0);
    api.VstHost_CloseOutFile();
    double seconds = Tool_NowSeconds() - started;
    Progress_Finish(progress);
    if (lateEvents)
        std::fprintf(stderr, "orvane: %u events came beyond the 2048 a plug-in takes on one frame and "
                             "sound a frame or more late\n", lateEvents);
    return PrintRenderSummary(options, plan, seconds);
}

// ---- play ----

int PlaySong(Session& session, const SongOptions& options, const SongPlan& plan) {
    OrvaneApi& api = session.api;
    bool recording = !options.outPath.empty();
    if (recording) api.VstHost_StartWriteOutFile(0);
    Progress progress = Progress_Start(options, "Playing");
    api.VstHost_InitSound((int32_t)FrameRate, 2, 16, 0);
    api.VstHost_SoundPlay();
    double started = Tool_NowSeconds();
    size_t next = 0;
    uint64_t now = 0;
    while (now < plan.totalFrames && !Tool_Interrupted()) {
        now = (uint64_t)((Tool_NowSeconds() - started) * FrameRate);
        for (; next < plan.events.size() && plan.events[next].frame <= now; next++)
            SendEvent(session, options, plan.events[next], 0);
        Progress_Draw(progress, std::min(now, plan.totalFrames), plan.totalFrames);
        // The player renders a block every 46 ms; a 5 ms look is fine enough.
        Tool_Sleep(0.005);
    }
    bool interrupted = Tool_Interrupted();
    SendAllOff(session);
    // Two buffers are queued ahead of the listener: let the last notes and
    // the silencing reach the device before it is closed.
    Tool_Sleep(0.2);
    api.VstHost_SoundStop();
    if (recording) {
        api.VstHost_StopWriteOutFile(0);
        api.VstHost_CloseOutFile();
    }
    Progress_Finish(progress);
    uint64_t played = std::min(now, plan.totalFrames);
    if (interrupted)
        std::printf("Stopped at %s of %s\n", FormatTime(played).c_str(), FormatTime(plan.totalFrames).c_str());
    else
        std::printf("Played %s\n", FormatTime(plan.totalFrames).c_str());
    if (recording) std::printf("Recorded to %s\n", options.outPath.c_str());
    return ExitOk;
}

int RunSongCommand(const char* command, const std::vector<std::string>& args, bool offline) {
    SongOptions options;
    std::string error;
    if (!Options_ParseSong(args, offline, &options, &error)) return Command_UsageError(command, error);
    if (options.help) {
        std::fputs(Command_Help(command), stdout);
        return ExitOk;
    }
    // From here on Ctrl-C stops playback cleanly, also while plug-ins load.
    if (!offline) Tool_CatchInterrupt();
    SongPlan plan;
    if (!SongPlan_Make(options, &plan, &error)) return Command_Fail(ExitFailure, error);
    WarnUnrouted(options, plan);
    Session session;
    int status;
    if (!StartSession(session, options, &error) ||
        (!options.outPath.empty() && !OpenOutput(session, options, &error)))
        status = Command_Fail(ExitFailure, error);
    else if (offline)
        status = RenderSong(session, options, plan);
    else
        status = PlaySong(session, options, plan);
    Session_Close(&session);
    return status;
}

}  // namespace

int Command_Render(const std::vector<std::string>& args) { return RunSongCommand("render", args, true); }

int Command_Play(const std::vector<std::string>& args) { return RunSongCommand("play", args, false); }
