// See Song.h. One song renders at a time in a process, as the engine has one
// host; its outcome stays readable until the next one ends.
#include "song/Song.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "host/LastError.h"
#include "song/SongFiles.h"
#include "song/SongJob.h"
#include "song/SongRender.h"
#include "song/SongSession.h"

namespace {

// running is the lock of Song_Render. result is replaced only by the call that holds it.
struct SongState {
    std::atomic<bool> running{false};
    std::string result;
};

SongState g_song;

// Returns the full length, not the number copied, so a caller can see that its buffer was too
// small or ask with a null buffer first. "hello" into 4 bytes stores "hel" and a zero, and returns
// 5.
int32_t CopyText(const std::string& text, char* buffer, int32_t len) {
    if (buffer && len > 0) {
        size_t copied = text.size() < (size_t)len - 1 ? text.size() : (size_t)len - 1;
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return (int32_t)text.size();
}

// The caller's record, read only as far as the caller's Size says it goes.
bool Request_From(const OrvaneSongRun* run, SongRequest* request, std::string* error) {
    if (!run) return true;
    // Size has to reach the end of OutPath, the last field needed here; a larger record is
    // accepted. The comparison is signed, so a negative Size fails too.
    if (run->Size < (int32_t)offsetof(OrvaneSongRun, OutPath) + (int32_t)sizeof run->OutPath) {
        *error = "the OrvaneSongRun record is shorter than this library's (set Size to its size)";
        return false;
    }
    request->live = (run->Flags & ORVANE_SONG_LIVE) != 0;
    request->context = run->Context;
    request->progress = run->Progress;
    request->audio = run->Audio;
    // The count matters only with a data pointer. It is checked before the cast to size_t, which
    // would turn a negative number into a huge one.
    if (run->MidiData && run->MidiBytes < 0) {
        *error = "MidiBytes is negative";
        return false;
    }
    request->midiData = run->MidiData;
    request->midiBytes = run->MidiData ? (size_t)run->MidiBytes : 0;
    if (run->OutPath) request->outPath = run->OutPath;
    return true;
}

int32_t Fail(const std::string& error, const std::string& result) {
    // Song_Render passes an empty result here, so the outcome of an earlier song is not mistaken
    // for this one's.
    g_song.result = result;
    LastError_Set(error.c_str());
    return ORVANE_SONG_FAILED;
}

}  // namespace

int32_t Song_Render(const SongEngine& engine, const char* text, const OrvaneSongRun* run) {
    bool idle = false;
    // Testing and setting the flag in one atomic step lets just one of two simultaneous calls
    // through. The refused call returns without touching the flag or the result, which belong to
    // the running song.
    if (!g_song.running.compare_exchange_strong(idle, true)) {
        LastError_Set("a song is rendering already: one song at a time in a process");
        return ORVANE_SONG_FAILED;
    }
    SongJob job;
    SongRequest request;
    std::string error, result;
    int32_t answer;
    if (!text) {
        answer = Fail("no job given", "");
    } else if (!SongJob_Parse(text, &job, &error) || !Request_From(run, &request, &error)) {
        answer = Fail(error, "");
    } else {
        answer = SongRender_Run(engine, job, request, &result, &error);
        // Stored whatever the answer, so a failed render can leave an outcome to read as well.
        g_song.result = result;
        if (answer == ORVANE_SONG_FAILED) LastError_Set(error.c_str());
    }
    g_song.running.store(false);
    return answer;
}

int32_t Song_CopyResult(char* buffer, int32_t len) { return CopyText(g_song.result, buffer, len); }

int32_t Song_CheckJob(const char* text) {
    SongJob job;
    std::string error;
    if (!text) error = "no job given";
    else if (SongJob_Parse(text, &job, &error)) return 1;
    LastError_Set(error.c_str());
    return 0;
}

int32_t Song_LoadPlugins(const SongEngine& engine, const char* text) {
    SongJob job;
    std::string error;
    if (!text)
        error = "no job given";
    else if (SongJob_Parse(text, &job, &error) && !job.hasPlugins)
        error = "the job names no plug-ins (\"plugins\")";
    else if (error.empty() && !engine.HostReady())
        error = "the host is not set up: call VstHost_Init first";
    // The chain above passes a parse failure through: its second test is then false, and the
    // sentence from SongJob_Parse keeps the host check from replacing it.
    if (!error.empty()) {
        LastError_Set(error.c_str());
        return -1;
    }
    // The caller's host: what loads stays loaded, also when a later plug-in
    // of the job fails.
    SongSession session;
    session.engine = &engine;
    // Plug-ins load in the job's order and the first failure ends the call with -1, so the count
    // returned below is given only when the whole list loaded.
    for (const SongPlugin& plugin : job.plugins) {
        if (SongSession_LoadPlugin(&session, plugin, false, &error)) continue;
        LastError_Set(error.c_str());
        return -1;
    }
    return (int32_t)session.plugins.size();
}

int32_t Song_ReadJobs(const char* path, OrvaneSongJobLine line, void* context) {
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!path || !in) {
        std::string name = path ? path : "";
        std::string error = "cannot read jobs file '" + name + "': " +
                            (path && SongFiles_Exists(name) ? "it cannot be opened" : "there is no such file");
        LastError_Set(error.c_str());
        return -1;
    }
    std::string text;
    int32_t number = 0, jobs = 0;
    while (std::getline(in, text)) {
        // Counts blank and comment lines too, so the number handed to the callback matches the
        // file as an editor shows it. jobs counts only the lines passed on.
        number++;
        // The file is opened in binary mode, so the carriage return of a Windows line ending is
        // still there.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') continue;
        jobs++;
        // The text is valid only during the call, as the next line read overwrites it. Without a
        // callback the jobs are just counted.
        if (line) line(context, number, text.c_str());
    }
    return jobs;
}
