// See SongJobs.h.
#include "tools/SongJobs.h"

#include <cstdio>

#include "tools/ToolPlatform.h"

namespace {

// Demands all four entry points together, even though each caller uses only some of them, so a
// library that has just part of the pipeline is refused with one message before any pointer is
// called.
bool HasPipeline(const OrvaneApi& api, std::string* error) {
    if (api.VstHost_RenderSong && api.VstHost_GetSongResult && api.VstHost_CheckSongJob && api.VstHost_ReadSongJobs)
        return true;
    *error = "this Orvane library has no song pipeline (VstHost_RenderSong): orvane needs a newer one";
    return false;
}

// SongJobs_Read passes its jobs vector as context. The text is copied into a std::string here, so
// the library's pointer need only be valid during the call.
void ORVANE_CALL CollectLine(void* context, int32_t line, const char* text) {
    static_cast<std::vector<JobLine>*>(context)->push_back({line, text});
}

// A plug-in named by a bare file name is looked for beside the executable
// first; the library looks for it in the current folder.
std::string PluginPath(const std::string& path) {
    // A slash, backslash or colon means the user already chose a place, so "C:synth.dll" and
    // "fx/synth.so" both pass through unchanged.
    if (path.empty() || path.find_first_of("/\\:") != std::string::npos) return path;
    std::string beside = Tool_JoinPath(Tool_ExecutableFolder(), path);
    return Tool_FileExists(beside.c_str()) ? beside : path;
}

// A plug-in's pan and its effects, each effect as a plug-in of its own.
void AddChainMembers(JsonWriter* item, const PluginOptions& plugin) {
    // A centred pan and an empty effect list are left out of the job. SongJobs_EffectsJson calls
    // SongJobs_PluginJson again for each effect, and the empty list is what ends that recursion.
    if (plugin.pan != 0) JsonWriter_Add(item, "pan", Json_Number(plugin.pan));
    if (plugin.effects.empty()) return;
    JsonWriter_Add(item, "effects", SongJobs_EffectsJson(plugin.effects));
}

}  // namespace

std::string SongJobs_EffectsJson(const std::vector<PluginOptions>& effects) {
    JsonWriter list = JsonWriter_Array();
    for (const PluginOptions& effect : effects) JsonWriter_Add(&list, "", SongJobs_PluginJson(effect));
    return JsonWriter_Finish(&list);
}

std::string SongJobs_PluginJson(const PluginOptions& plugin) {
    JsonWriter item = JsonWriter_Object();
    JsonWriter_Add(&item, "path", Json_Quote(PluginPath(plugin.path)));
    // A negative program means none was chosen. The params object and the volume, by contrast, are
    // written even when nothing was set.
    if (plugin.program >= 0) JsonWriter_Add(&item, "program", Json_Number(plugin.program));
    if (!plugin.preset.empty()) JsonWriter_Add(&item, "preset", Json_Quote(plugin.preset));
    JsonWriter params = JsonWriter_Object();
    for (const ParamSetting& setting : plugin.params) JsonWriter_Add(&params, setting.name.c_str(), Json_ExactNumber(setting.value));
    JsonWriter_Add(&item, "params", JsonWriter_Finish(&params));
    JsonWriter_Add(&item, "volume", Json_Number(plugin.volume));
    if (!plugin.automation.empty()) JsonWriter_Add(&item, "automation", Automation_Json(plugin.automation));
    AddChainMembers(&item, plugin);
    return JsonWriter_Finish(&item);
}

// Asks PluginPath again instead of remembering its answer, so the names match the job's only while
// the file beside the executable stays as it was. Only the plug-in's own path is replaced, not
// those of its effects.
std::string SongJobs_NameAsGiven(std::string text, const PluginOptions& plugin, bool quoted) {
    std::string loaded = PluginPath(plugin.path), given = plugin.path;
    if (loaded == given) return text;
    if (quoted) {
        // JSON text holds the path escaped, with each backslash doubled, so both names are escaped
        // alike and their outer quotes cut off before the search.
        loaded = Json_Quote(loaded).substr(1, Json_Quote(loaded).size() - 2);
        given = Json_Quote(given).substr(1, Json_Quote(given).size() - 2);
    }
    // The search resumes after the inserted name: "/opt/synth.so: bad" becomes "synth.so: bad" and
    // goes on from position 8.
    for (size_t at = text.find(loaded); at != std::string::npos; at = text.find(loaded, at + given.size()))
        text.replace(at, loaded.size(), given);
    return text;
}

bool SongJobs_Render(const OrvaneApi& api, const std::string& job, const OrvaneSongRun* run, std::string* text,
                     JsonValue* result, std::string* error) {
    if (!HasPipeline(api, error)) return false;
    api.VstHost_RenderSong(job.c_str(), run);
    // Taken straight after the render, before further calls into the library can replace it.
    std::string reason = OrvaneApi_LastError(api);
    // The first call only asks for the length. The buffer then gets one byte more for the
    // terminator, which the resize below drops again.
    int32_t length = api.VstHost_GetSongResult(nullptr, 0);
    text->assign((size_t)(length > 0 ? length : 0) + 1, '\0');
    api.VstHost_GetSongResult(&(*text)[0], (int32_t)text->size());
    text->resize((size_t)(length > 0 ? length : 0));
    std::string ignored;
    // Any JSON object counts as an outcome, even one that reports a failed render; the caller must
    // look inside *result.
    if (text->empty() || !Json_Parse(*text, result, &ignored) || result->type != JsonObject) {
        *error = reason.empty() ? "the Orvane library gave no outcome for the song" : reason;
        return false;
    }
    return true;
}

bool SongJobs_Read(const OrvaneApi& api, const std::string& path, std::vector<JobLine>* jobs, std::string* error) {
    if (!HasPipeline(api, error)) return false;
    // A count of zero is still success. Lines are appended to *jobs, which is not emptied first.
    if (api.VstHost_ReadSongJobs(path.c_str(), CollectLine, jobs) >= 0) return true;
    *error = OrvaneApi_LastError(api);
    return false;
}

// Does not go through HasPipeline, so the caller must already know that the library has the
// pipeline.
std::string SongJobs_Check(const OrvaneApi& api, const std::string& job) {
    if (api.VstHost_CheckSongJob(job.c_str()) == 1) return "";
    std::string reason = OrvaneApi_LastError(api);
    return reason.empty() ? "not a job" : reason;
}
