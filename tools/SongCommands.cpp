// orvane render and orvane play: the command line of a song render. The
// song itself (reading the MIDI file, placing its events, loading and
// setting up the plug-ins, rendering, reading the result back) is the
// library's song pipeline (VstHost_RenderSong); this file turns the options
// into a job, draws the progress bar, and prints what came of it.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "song/Json.h"
#include "tools/Commands.h"
#include "tools/Session.h"
#include "tools/SongJobs.h"
#include "tools/ToolPlatform.h"

namespace {

// The song's rate: the one asked for while it renders, the one the outcome
// gives once it is done.
uint32_t FrameRate = 44100;

// Turns frames into minutes and seconds at the current FrameRate. At 44100 Hz, 2866500 frames are
// 65 seconds and give "1:05.0"; the width of four keeps the leading zero of the seconds.
std::string FormatTime(uint64_t frames) {
    double seconds = (double)frames / FrameRate;
    char text[32];
    int minutes = (int)(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return text;
}

double Seconds(uint64_t frames) { return (double)frames / FrameRate; }

// The rate, format, transport and master chain of the options.
void AddStudioMembers(JsonWriter* json, const SongOptions& options) {
    // An option left unset adds no member, so the job says nothing about it and the choice stays
    // with the library.
    if (options.rate > 0) JsonWriter_Add(json, "rate", Json_Number(options.rate));
    if (!options.format.empty()) JsonWriter_Add(json, "format", Json_Quote(options.format));
    if (options.fixedTime) JsonWriter_Add(json, "fixed_time", Json_Bool(true));
    if (!options.masterEffects.empty())
        JsonWriter_Add(json, "master_effects", SongJobs_EffectsJson(options.masterEffects));
}

// The options as a job of the library's song pipeline.
std::string JobOf(const SongOptions& options) {
    JsonWriter json = JsonWriter_Object();
    JsonWriter_Add(&json, "midi", Json_Quote(options.midiPath));
    if (!options.outPath.empty()) JsonWriter_Add(&json, "out", Json_Quote(options.outPath));
    // The plug-ins are gathered into an array of their own, in command line order, and finished
    // before the result goes into the job as one member. Array items have no name, hence the empty
    // string.
    JsonWriter plugins = JsonWriter_Array();
    for (const PluginOptions& plugin : options.plugins) JsonWriter_Add(&plugins, "", SongJobs_PluginJson(plugin));
    JsonWriter_Add(&json, "plugins", JsonWriter_Finish(&plugins));
    JsonWriter_Add(&json, "tail", Json_ExactNumber(options.tailSeconds));
    // Goes by the flag and not by the text, so a map given as empty still reaches the library.
    if (options.channelMapGiven) JsonWriter_Add(&json, "channel_map", Json_Quote(options.channelMap));
    if (!options.encoderPath.empty()) JsonWriter_Add(&json, "encoder", Json_Quote(options.encoderPath));
    // The bit rate is sent for MP3 output alone; for other kinds of output the option has no place
    // in the job.
    if (options.outKind == OutputMp3) JsonWriter_Add(&json, "bitrate", Json_Number(options.bitrate));
    if (options.threads > 0) JsonWriter_Add(&json, "threads", Json_Number(options.threads));
    if (options.period > 0) JsonWriter_Add(&json, "period", Json_Number(options.period));
    if (options.buffers > 0) JsonWriter_Add(&json, "buffers", Json_Number(options.buffers));
    if (!options.device.empty()) JsonWriter_Add(&json, "device", Json_Quote(options.device));
    AddStudioMembers(&json, options);
    return JsonWriter_Finish(&json);
}

// ---- progress bar ----

struct Progress {
    // When false, Progress_Draw and Progress_Finish write nothing, though OnProgress still runs
    // and can stop the song.
    bool enabled;
    // Tool_NowSeconds at the last draw. It starts at -1.0, so with a clock at zero or above the
    // first call draws at once.
    double lastDraw;
    const char* verb;
};

void Progress_Draw(Progress& progress, uint64_t done, uint64_t total) {
    if (!progress.enabled) return;
    double now = Tool_NowSeconds();
    // Draws at most about ten times a second, except that a call with done at or past total always
    // draws, so the bar can't stop short of its end.
    if (now - progress.lastDraw < 0.1 && done < total) return;
    progress.lastDraw = now;
    const int width = 30;
    // A total of zero counts as complete, which avoids dividing by zero. The cap below keeps the
    // bar and the percentage in range when done runs past total.
    double share = total ? (double)done / (double)total : 1.0;
    if (share > 1.0) share = 1.0;
    // The bar rounds while the percentage is cut off: at a share of 0.995, 29.85 + 0.5 fills all
    // 30 places but the text says 99%. So 100% appears only when the song is complete.
    int filled = (int)(share * width + 0.5);
    char bar[width + 1];
    for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
    bar[width] = 0;
    // The carriage return goes back to the start of the line and there is no newline, so each draw
    // covers the last one. Without a newline the output needs the flush to show at once.
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s of %s ", progress.verb, bar, (int)(share * 100.0),
                 FormatTime(done).c_str(), FormatTime(total).c_str());
    std::fflush(stderr);
}

void Progress_Finish(Progress& progress) {
    if (!progress.enabled) return;
    // Covers the bar with 79 blanks and returns to the first column, so whatever is printed next
    // starts on an empty line.
    std::fprintf(stderr, "\r%*s\r", 79, "");
    std::fflush(stderr);
}

// Draws the bar, and stops the song once Ctrl-C is pressed.
int32_t ORVANE_CALL OnProgress(void* context, int64_t done, int64_t total) {
    // The context is the Progress that RunSongCommand put into run.Context, a local there that
    // must live until SongJobs_Render returns.
    Progress_Draw(*static_cast<Progress*>(context), (uint64_t)done, (uint64_t)total);
    // A nonzero result asks the library to stop. This is why the callback is set even when no bar
    // is drawn.
    return Tool_Interrupted() ? 1 : 0;
}

// ---- the summary ----

double NumberOf(const JsonValue& result, const char* name, double otherwise = 0) {
    // A missing member and one of the wrong type are treated alike: both give the fallback, so
    // callers need no check of their own.
    const JsonValue* value = Json_Member(result, name);
    return value && value->type == JsonNumber ? value->number : otherwise;
}

std::string TextOf(const JsonValue& result, const char* name) {
    const JsonValue* value = Json_Member(result, name);
    return value && value->type == JsonString ? value->string : std::string();
}

std::string FormatDb(const JsonValue& result, const char* name) {
    const JsonValue* db = Json_Member(result, name);
    // JSON can't write minus infinity as a number, so a level that is absent or not a number is
    // shown as silence.
    if (!db || db->type != JsonNumber) return "-inf dBFS (silence)";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", db->number);
    return text;
}

// The device as it played: what was opened, its block, queue and latency.
void PrintDevice(FILE* human, const JsonValue& result) {
    std::string device = TextOf(result, "device");
    // A result that names no device prints no device line at all.
    if (device.empty()) return;
    std::string opened = TextOf(result, "device_opened");
    const JsonValue* plug = Json_Member(result, "through_plug");
    bool throughPlug = plug && plug->type == JsonBool && plug->boolean;
    // The name opened is shown only if it differs from the one asked for. "default" opened as
    // "hw:0" through plug gives "default (hw:0, through plug)"; with equal names it is "default
    // (through plug)" or just "default".
    std::fprintf(human, "  device   %s%s%s%s, period %d x %d, latency %.1f ms\n", device.c_str(),
                 opened.empty() || opened == device ? "" : " (", opened.empty() || opened == device ? "" : opened.c_str(),
                 opened.empty() || opened == device ? (throughPlug ? " (through plug)" : "")
                                                    : (throughPlug ? ", through plug)" : ")"),
                 (int)NumberOf(result, "period"), (int)NumberOf(result, "buffers"), NumberOf(result, "latency_ms"));
}

// Anything not listed, including the empty text of a missing member, is called 16-bit.
const char* DepthText(const std::string& format) {
    if (format == "s24") return "24-bit";
    if (format == "s32") return "32-bit";
    if (format == "f32") return "32-bit float";
    return "16-bit";
}

// The human summary goes to standard output, or to standard error when
// standard output carries the JSON object.
int FinishSong(const SongOptions& options, const char* command, const std::string& text, const JsonValue& result) {
    FILE* human = options.json ? stderr : stdout;
    bool render = std::strcmp(command, "render") == 0;
    // Must come before the first FormatTime or Seconds below, since both divide by FrameRate. A
    // result without a rate reads as 0 and keeps the rate set before the run.
    if (NumberOf(result, "rate") > 0) FrameRate = (uint32_t)NumberOf(result, "rate");
    const JsonValue* warnings = Json_Member(result, "warnings");
    if (warnings && warnings->type == JsonArray)
        for (const JsonValue& warning : warnings->items) {
            // Standard output is buffered, so it is flushed first to keep both streams in order
            // when they share a terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "orvane: warning: %s\n", warning.string.c_str());
        }
    std::string error = TextOf(result, "error");
    bool interrupted = TextOf(result, "status") == "interrupted";
    // JSON numbers arrive as doubles, which hold whole frame counts exactly up to 2^53. A missing
    // count becomes 0.
    uint64_t framesDone = (uint64_t)NumberOf(result, "frames_done");
    uint64_t totalFrames = (uint64_t)NumberOf(result, "total_frames");
    // An error replaces only the summary; plug-in failures, the JSON line and the exit status
    // below are still handled.
    if (!error.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvane: %s\n", error.c_str());
    } else if (render) {
        double wallSeconds = NumberOf(result, "wall_seconds");
        std::fprintf(human, "Wrote %s\n", options.outPath.c_str());
        if (interrupted)
            std::fprintf(human, "  stopped  at %s of %s: interrupted; the file holds what was rendered until then\n",
                         FormatTime(framesDone).c_str(), FormatTime(totalFrames).c_str());
        if (options.outKind == OutputWav) {
            // A WAV's length comes from the frames counted in the file, while the other formats
            // use the frames rendered.
            uint64_t frames = (uint64_t)NumberOf(result, "file_frames");
            std::fprintf(human, "  length   %s (%" PRIu64 " frames, %u Hz %s stereo)\n", FormatTime(frames).c_str(),
                         frames, FrameRate, DepthText(TextOf(result, "sample_format")));
            std::fprintf(human, "  peak     %s\n", FormatDb(result, "peak_dbfs").c_str());
            std::fprintf(human, "  rms      %s\n", FormatDb(result, "rms_dbfs").c_str());
        } else {
            double audioSeconds = Seconds(framesDone);
            double fileBytes = NumberOf(result, "file_bytes", -1);
            std::fprintf(human, "  length   %s (%" PRIu64 " frames, %u Hz stereo)\n",
                         FormatTime(framesDone).c_str(), framesDone, FrameRate);
            if (options.outKind == OutputFlac) {
                std::fprintf(human, "  size     %" PRId64 " bytes, lossless\n", (int64_t)fileBytes);
            } else {
                // Bytes times 8 over seconds over 1000: 2400000 bytes in 100 seconds are 192
                // kbit/s. A song of no length shows 0 instead of dividing by zero.
                std::fprintf(human, "  size     %" PRId64 " bytes, %.0f kbit/s on average (%d asked)\n",
                             (int64_t)fileBytes, audioSeconds > 0 ? fileBytes * 8.0 / audioSeconds / 1000.0 : 0.0,
                             options.bitrate);
                std::fprintf(human, "  levels   not measured for MP3 (render to .wav to see peak and rms)\n");
            }
        }
        // Seconds of audio over seconds spent: 180 seconds rendered in 4.5 are 40.0 times real
        // time.
        std::fprintf(human, "  rendered in %.2f s, %.1f times faster than real time\n", wallSeconds,
                     wallSeconds > 0 ? Seconds(framesDone) / wallSeconds : 0.0);
    } else {
        // Frames done may exceed the total, so the stopping time is held to the song's length.
        uint64_t played = std::min(framesDone, totalFrames);
        if (interrupted)
            std::fprintf(human, "Stopped at %s of %s\n", FormatTime(played).c_str(), FormatTime(totalFrames).c_str());
        else
            std::fprintf(human, "Played %s\n", FormatTime(totalFrames).c_str());
        PrintDevice(human, result);
        if (!options.outPath.empty()) std::fprintf(human, "Recorded to %s\n", options.outPath.c_str());
    }
    const JsonValue* failures = Json_Member(result, "plugin_failures");
    if (failures && failures->type == JsonArray && !failures->items.empty())
        std::fprintf(stderr, "orvane: %zu plug-in(s) failed and were switched off: the %s is missing their part "
                             "from then on (exit status 3)\n",
                     failures->items.size(), render ? "file" : "sound");
    if (options.json) {
        // Standard error is flushed before the JSON goes out as one line. It is the library's text
        // with the plug-in names put back, not a rebuilt object.
        std::fflush(stderr);
        std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
    // The library decides the exit status. A result without one counts as a failure, even if a
    // summary was printed.
    return (int)NumberOf(result, "exit", ExitFailure);
}

int RunSongCommand(const char* command, const std::vector<std::string>& args, bool offline) {
    SongOptions options;
    std::string error;
    // Options are parsed before help is looked at, and both return before the library is loaded,
    // so neither needs it to be present.
    if (!Options_ParseSong(args, offline, &options, &error)) return Command_UsageError(command, error);
    if (options.help) {
        std::fputs(Command_Help(command), stdout);
        return ExitOk;
    }
    // From here on Ctrl-C (and SIGTERM) stop cleanly, also while plug-ins load.
    Tool_CatchInterrupt();
    Session session;
    // Isolation calls into the loaded library, so it comes second, and it has to be set before the
    // job below loads any plug-in.
    if (!Session_OpenLibrary(&session, &error) || !Session_Isolate(&session, options.isolate, &error))
        return Command_Fail(ExitFailure, error);
    // What the options do not say of themselves (a channel map's plug-ins)
    // the library's job check does, as a wrong command line.
    std::string job = JobOf(options);
    // The check is optional in the library; without it the job goes unchecked to SongJobs_Render,
    // which then reports what is wrong.
    if (session.api.VstHost_CheckSongJob) {
        std::string wrong = SongJobs_Check(session.api, job);
        if (!wrong.empty()) return Command_UsageError(command, wrong);
    }
    // Gives the bar its times while the song runs. With no rate asked for it counts at 44100 until
    // FinishSong reads the real rate.
    if (options.rate > 0) FrameRate = (uint32_t)options.rate;
    // The bar needs a terminal, as its carriage returns would only clutter a log file.
    Progress progress = {!options.quiet && Tool_StderrIsTerminal(), -1.0, offline ? "Rendering" : "Playing"};
    OrvaneSongRun run;
    // Clears the fields not set below, so this has to come before Size and the rest are filled in.
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.Flags = offline ? 0 : ORVANE_SONG_LIVE;
    run.Context = &progress;
    run.Progress = OnProgress;
    std::string text;
    JsonValue result;
    // Returns only when the song has ended, failed or been stopped, with OnProgress called along
    // the way.
    bool rendered = SongJobs_Render(session.api, job, &run, &text, &result, &error);
    // Each pass works on the text left by the one before. The flag is true for the JSON text and
    // false for the plain error message.
    for (const PluginOptions& plugin : options.plugins) {
        text = SongJobs_NameAsGiven(text, plugin, true);
        error = SongJobs_NameAsGiven(error, plugin, false);
    }
    std::string ignored;
    // The names were changed in the text, so result is parsed again from it; otherwise the summary
    // would show the old ones. After a failed run the parse is skipped.
    if (!rendered || !Json_Parse(text, &result, &ignored)) {
        Progress_Finish(progress);
        return Command_Fail(ExitFailure, error);
    }
    // The bar is cleared on both paths before anything else is printed, or the message would land
    // on top of it.
    Progress_Finish(progress);
    return FinishSong(options, command, text, result);
}

}  // namespace

// FinishSong compares the command word with "render" to choose the file summary, so the word and
// the offline flag must agree.
int Command_Render(const std::vector<std::string>& args) { return RunSongCommand("render", args, true); }

// With offline false the run gets ORVANE_SONG_LIVE, the bar says "Playing" and the summary tells
// of the device.
int Command_Play(const std::vector<std::string>& args) { return RunSongCommand("play", args, false); }
