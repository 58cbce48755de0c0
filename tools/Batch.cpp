// orvane batch: many renders, each in a fresh process of this same command.
//
// A job is checked against the library's job schema and run as a child
// process (`orvane batch-job`, which hands it to the library's song
// pipeline), so nothing a plug-in or the library keeps can carry over
// from one job to the next, a job that hangs can be ended without touching
// the others, and a job's file is by construction what `orvane render`
// writes for it, the one pipeline rendering both. The child renders into a partial file beside the output
// and the file is renamed into place only when the render is complete, so
// an output that exists is a finished one (which is what --resume trusts).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "song/Json.h"
#include "song/WaveStats.h"
#include "tools/Options.h"
#include "tools/Session.h"
#include "tools/SongJobs.h"
#include "tools/ToolPlatform.h"

namespace {

struct Job {
    int line = 0;             // in the jobs file, from 1
    std::string out;
    std::string partial;      // where the child writes until it is done
    std::string error;        // set: the line is not a job
};

struct JobResult {
    int line;
    std::string out;
    std::string status;
    double seconds = 0;
    std::string peak = "null", rms = "null";  // JSON text
    std::string error;
    int exitCode = -1;
};

JobResult JobResult_For(const Job& job, const char* status) {
    JobResult result;
    result.line = job.line;
    result.out = job.out;
    result.status = status;
    return result;
}

struct Running {
    size_t job;
    ToolProcess process;
    double started;
    std::string outputPath, errorPath;
};

// The folder an output names, without its last separator; empty for a bare
// file name (the current folder) and for a file in the root.
std::string FolderOf(const std::string& out) {
    size_t slash = out.find_last_of("/\\");
    return slash == std::string::npos ? "" : out.substr(0, slash);
}

// The partial file of an output: hidden beside it, with the same ending so
// the render takes the same format.
std::string PartialPath(const std::string& out) {
    size_t slash = out.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    std::string ending = dot == std::string::npos ? "" : name.substr(dot);
    return folder + "." + name + ".partial" + ending;
}

// A line of the jobs file as a batch job: what the library's job schema
// takes, with the output a batch needs.
Job ParseJob(const OrvaneApi& api, const JobLine& line) {
    Job job;
    job.line = line.line;
    JsonValue value;
    std::string error;
    if (!Json_Parse(line.text, &value, &error)) {
        job.error = "not JSON: " + error;
        return job;
    }
    if (value.type != JsonObject) {
        job.error = "a job is a JSON object";
        return job;
    }
    const JsonValue* midi = Json_Member(value, "midi");
    const JsonValue* out = Json_Member(value, "out");
    const JsonValue* plugins = Json_Member(value, "plugins");
    if (!midi || midi->type != JsonString || !out || out->type != JsonString || !plugins ||
        plugins->type != JsonArray || plugins->items.empty()) {
        job.error = "a job needs \"midi\" and \"out\" file names and a non-empty \"plugins\" list";
        return job;
    }
    job.error = SongJobs_Check(api, line.text);
    job.out = out->string;
    job.partial = PartialPath(job.out);
    return job;
}

// Whether an output already holds a whole render: a WAV file whose header
// agrees with its length, or an MP3 file with data. A render that did not
// finish never got the name, so this is only a check against other writers.
bool OutputComplete(const std::string& path) {
    if (!Tool_FileExists(path.c_str())) return false;
    if (Options_OutputKindOf(path) == OutputWav) {
        WaveStats stats;
        std::string error;
        return WaveStats_Read(path.c_str(), &stats, &error) && stats.headerMatches && stats.frames > 0;
    }
    return Tool_FileSize(path.c_str()) > 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last thing the child said on standard error ("orvane: ..."), without
// the pointer to the help that follows a wrong command line.
std::string LastMessage(const std::string& text) {
    std::string said;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 8, "orvane: ") == 0) said = line.substr(8);
        start = end + 1;
    }
    return said;
}

// The partial file's name means nothing to the user: messages name the output.
std::string NameOutput(std::string text, const Job& job) {
    for (size_t at = text.find(job.partial); at != std::string::npos; at = text.find(job.partial, at + job.out.size()))
        text.replace(at, job.partial.size(), job.out);
    return text;
}

JobResult FinishJob(const Job& job, Running& running, int exitCode, double now) {
    JobResult result = JobResult_For(job, "failed");
    result.seconds = now - running.started;
    result.exitCode = exitCode;
    std::string output = ReadText(running.outputPath);
    std::string errors = ReadText(running.errorPath);
    Tool_RemoveFile(running.outputPath.c_str());
    Tool_RemoveFile(running.errorPath.c_str());
    JsonValue summary;
    std::string ignored;
    size_t lineStart = output.find_last_of('\n', output.find_last_not_of("\r\n"));
    std::string last = output.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    bool haveSummary = Json_Parse(last, &summary, &ignored) && summary.type == JsonObject;
    if (haveSummary) {
        const JsonValue* status = Json_Member(summary, "status");
        const JsonValue* peak = Json_Member(summary, "peak");
        const JsonValue* rms = Json_Member(summary, "rms");
        const JsonValue* error = Json_Member(summary, "error");
        if (status && status->type == JsonString) result.status = status->string;
        if (peak && peak->type == JsonNumber) result.peak = Json_Number(peak->number);
        if (rms && rms->type == JsonNumber) result.rms = Json_Number(rms->number);
        if (error && error->type == JsonString) result.error = NameOutput(error->string, job);
        const JsonValue* failures = Json_Member(summary, "plugin_failures");
        if (result.error.empty() && failures && failures->type == JsonArray && !failures->items.empty()) {
            const JsonValue* name = Json_Member(failures->items[0], "name");
            const JsonValue* at = Json_Member(failures->items[0], "at_seconds");
            result.error = "plug-in '" + (name && name->type == JsonString ? name->string : "?") + "' failed at " +
                           (at && at->type == JsonNumber ? Json_Number(at->number) : "?") + " s and was switched off";
        }
    }
    if (!haveSummary || (exitCode != 0 && exitCode != ExitPluginFailed)) {
        if (!haveSummary || result.status == "ok") result.status = exitCode == ExitInterrupted ? "interrupted" : "failed";
        if (result.error.empty()) {
            std::string message = NameOutput(LastMessage(errors), job);
            result.error = message.empty() ? "the render process ended with status " + std::to_string(exitCode)
                                           : message;
        }
    }
    bool keep = (exitCode == ExitOk || exitCode == ExitPluginFailed) &&
                (result.status == "ok" || result.status == "plugin_failed");
    if (keep && !Tool_RenameFile(job.partial.c_str(), job.out.c_str())) {
        result.status = "failed";
        result.error = "the render finished but '" + job.out + "' could not take its place";
        keep = false;
    }
    if (!keep) Tool_RemoveFile(job.partial.c_str());
    return result;
}

std::string ResultJson(const JobResult& result) {
    JsonWriter json = JsonWriter_Object();
    JsonWriter_Add(&json, "job", Json_Number(result.line));
    JsonWriter_Add(&json, "out", result.out.empty() ? "null" : Json_Quote(result.out));
    JsonWriter_Add(&json, "status", Json_Quote(result.status));
    JsonWriter_Add(&json, "seconds", Json_Number(std::round(result.seconds * 1000.0) / 1000.0));
    JsonWriter_Add(&json, "peak", result.peak);
    JsonWriter_Add(&json, "rms", result.rms);
    JsonWriter_Add(&json, "error", result.error.empty() ? "null" : Json_Quote(result.error));
    return JsonWriter_Finish(&json);
}

struct BatchProgress {
    bool enabled = false;
    bool terminal = false;
    size_t total = 0;
    size_t done = 0;
    size_t failed = 0;
    double started = 0;
    double lastDraw = 0;
};

void Progress_Show(BatchProgress& progress, const JobResult* result) {
    if (!progress.enabled) return;
    double now = Tool_NowSeconds();
    double elapsed = now - progress.started;
    if (progress.terminal) {
        if (!result && now - progress.lastDraw < 0.2) return;
        progress.lastDraw = now;
        const int width = 30;
        int filled = progress.total ? (int)(width * progress.done / progress.total) : width;
        char bar[width + 1];
        for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
        bar[width] = 0;
        std::fprintf(stderr, "\rBatch [%s] %zu/%zu jobs, %zu failed, %.0f s ", bar, progress.done, progress.total,
                     progress.failed, elapsed);
    } else if (result) {
        std::fprintf(stderr, "orvane batch: %zu/%zu done, job %d %s (%.1f s)\n", progress.done, progress.total,
                     result->line, result->status.c_str(), result->seconds);
    }
    std::fflush(stderr);
}

void Emit(BatchProgress& progress, const JobResult& result, int* worst) {
    std::printf("%s\n", ResultJson(result).c_str());
    std::fflush(stdout);
    progress.done++;
    bool bad = result.status != "ok" && result.status != "skipped" && result.status != "plugin_failed";
    if (bad) progress.failed++;
    if (bad && *worst != ExitInterrupted) *worst = ExitFailure;
    if (result.status == "plugin_failed" && *worst == ExitOk) *worst = ExitPluginFailed;
    Progress_Show(progress, &result);
}

}  // namespace

int Command_Batch(const std::vector<std::string>& args) {
    BatchOptions options;
    std::string error;
    if (!Options_ParseBatch(args, &options, &error)) return Command_UsageError("batch", error);
    if (options.help) {
        std::fputs(Command_Help("batch"), stdout);
        return ExitOk;
    }
    Session session;
    std::vector<JobLine> lines;
    if (!Session_OpenLibrary(&session, &error) || !SongJobs_Read(session.api, options.jobsPath, &lines, &error))
        return Command_Fail(ExitFailure, error);
    std::vector<Job> jobs;
    for (const JobLine& line : lines) jobs.push_back(ParseJob(session.api, line));
    Tool_CatchInterrupt();
    int workers = options.workers > 0 ? options.workers : Tool_CoreCount();
    std::string program = Tool_ExecutablePath();
    std::string scratch = Tool_JoinPath(Tool_TempFolder(), "orvane-batch-" + std::to_string(Tool_ProcessId()));
    BatchProgress progress;
    progress.enabled = !options.quiet;
    progress.terminal = Tool_StderrIsTerminal();
    progress.total = jobs.size();
    progress.started = Tool_NowSeconds();
    int worst = ExitOk;
    std::vector<Running> running;
    size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        bool interrupted = Tool_Interrupted();
        while (!interrupted && next < jobs.size() && (int)running.size() < workers) {
            size_t index = next++;
            const Job& job = jobs[index];
            JobResult result = JobResult_For(job, "skipped");
            if (!job.error.empty()) {
                result.status = "failed";
                result.error = "line " + std::to_string(job.line) + " of " + options.jobsPath + ": " + job.error;
                Emit(progress, result, &worst);
                continue;
            }
            if (options.resume && OutputComplete(job.out)) {
                Emit(progress, result, &worst);
                continue;
            }
            // A jobs file names its outputs' folders the way a user would
            // write them, and no user wants to make them all first.
            std::string folder = FolderOf(job.out);
            std::string refused = folder.empty() ? "" : Tool_MakeFolders(folder);
            if (!refused.empty()) {
                result.status = "failed";
                result.error = "cannot make the folder '" + folder + "' for '" + job.out + "': " + refused;
                Emit(progress, result, &worst);
                continue;
            }
            Running child = {index, {}, Tool_NowSeconds(), scratch + "-" + std::to_string(job.line) + ".out",
                             scratch + "-" + std::to_string(job.line) + ".err"};
            std::vector<std::string> childArgs = {"batch-job", options.jobsPath, std::to_string(job.line), job.partial};
            if (!Tool_ProcessStart(program, childArgs, child.outputPath, child.errorPath, &child.process)) {
                result.status = "failed";
                result.error = "could not start " + program;
                Emit(progress, result, &worst);
                continue;
            }
            running.push_back(child);
        }
        double now = Tool_NowSeconds();
        for (size_t i = 0; i < running.size();) {
            Running& child = running[i];
            const Job& job = jobs[child.job];
            int exitCode = 0;
            bool ended = Tool_ProcessPoll(&child.process, &exitCode);
            bool late = !ended && options.timeoutSeconds > 0 && now - child.started > options.timeoutSeconds;
            if (!ended && (late || interrupted)) {
                Tool_ProcessKill(&child.process);
                JobResult result = FinishJob(job, child, -1, now);
                result.status = late ? "timeout" : "interrupted";
                result.error = late ? "still running after " + Json_Number(options.timeoutSeconds) +
                                          " s: the render process was ended and its partial file removed"
                                    : "interrupted: the render process was ended and its partial file removed";
                Emit(progress, result, &worst);
            } else if (ended) {
                Emit(progress, FinishJob(job, child, exitCode, now), &worst);
            } else {
                i++;
                continue;
            }
            running.erase(running.begin() + (long)i);
        }
        if (interrupted) {
            worst = ExitInterrupted;
            break;
        }
        // A finished job's worker waits at most this long for its next job.
        if (!running.empty()) Tool_Sleep(0.001);
        Progress_Show(progress, nullptr);
    }
    if (progress.enabled && progress.terminal) std::fprintf(stderr, "\n");
    if (!options.quiet)
        std::fprintf(stderr, "orvane batch: %zu of %zu jobs done, %zu failed, in %.1f s\n", progress.done,
                     jobs.size(), progress.failed, Tool_NowSeconds() - progress.started);
    return worst;
}

namespace {

int32_t ORVANE_CALL StopOnInterrupt(void*, int64_t, int64_t) { return Tool_Interrupted() ? 1 : 0; }

}  // namespace

// One job of a jobs file, by its line, rendered into the partial file the
// parent names; the outcome goes to standard output as `orvane render
// --json` prints it, the exit status is render's.
int Command_BatchJob(const std::vector<std::string>& args) {
    if (args.size() != 3) return Command_UsageError("batch", "batch-job takes JOBS LINE PARTIAL");
    std::string error;
    Session session;
    std::vector<JobLine> lines;
    if (!Session_OpenLibrary(&session, &error) || !SongJobs_Read(session.api, args[0], &lines, &error))
        return Command_Fail(ExitFailure, error);
    int line = std::atoi(args[1].c_str());
    auto job = std::find_if(lines.begin(), lines.end(), [&](const JobLine& l) { return l.line == line; });
    if (job == lines.end()) return Command_Fail(ExitFailure, "the jobs file has no job on line " + args[1]);
    Tool_CatchInterrupt();
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.Progress = StopOnInterrupt;
    run.OutPath = args[2].c_str();
    std::string text;
    JsonValue result;
    if (!SongJobs_Render(session.api, job->text, &run, &text, &result, &error)) return Command_Fail(ExitFailure, error);
    const JsonValue* said = Json_Member(result, "error");
    if (said && said->type == JsonString) std::fprintf(stderr, "orvane: %s\n", said->string.c_str());
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    const JsonValue* exit = Json_Member(result, "exit");
    return exit && exit->type == JsonNumber ? (int)exit->number : ExitFailure;
}
