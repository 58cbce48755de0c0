// The command's side of the library's song pipeline: running a job and
// reading its outcome, checking jobs, reading a jobs file.
#pragma once

#include <string>
#include <vector>

#include "song/Json.h"
#include "tools/OrvaneApi.h"
#include "tools/Options.h"

// One plug-in of the command line as a job's plug-in: path (a bare name
// found beside the executable is given with its folder), program, preset,
// parameters, volume.
std::string SongJobs_PluginJson(const PluginOptions& plugin);
// A list of effects (a plug-in's, or the master chain's) as a job has it.
std::string SongJobs_EffectsJson(const std::vector<PluginOptions>& effects);
// The library names a plug-in by the path it was given; the command's
// messages name it as the user did. Either text (quoted: JSON text).
std::string SongJobs_NameAsGiven(std::string text, const PluginOptions& plugin, bool quoted);

// Renders a job; the outcome as the library wrote it (*text) and read
// (*result). False, with the reason, when the library has no song pipeline
// or gave no outcome.
bool SongJobs_Render(const OrvaneApi& api, const std::string& job, const OrvaneSongRun* run, std::string* text,
                     JsonValue* result, std::string* error);

struct JobLine {
    int line;  // in the file, from 1
    std::string text;
};
// False with the reason when the file cannot be read.
bool SongJobs_Read(const OrvaneApi& api, const std::string& path, std::vector<JobLine>* jobs, std::string* error);
// Empty when the job is one; otherwise why not.
std::string SongJobs_Check(const OrvaneApi& api, const std::string& job);
