// See SongJobs.h.
#include "tools/SongJobs.h"

namespace {

bool HasPipeline(const OrvaneApi& api, std::string* error) {
    if (api.VstHost_RenderSong && api.VstHost_GetSongResult && api.VstHost_CheckSongJob && api.VstHost_ReadSongJobs)
        return true;
    *error = "this Orvane library has no song pipeline (VstHost_RenderSong): orvane needs a newer one";
    return false;
}

void ORVANE_CALL CollectLine(void* context, int32_t line, const char* text) {
    static_cast<std::vector<JobLine>*>(context)->push_back({line, text});
}

}  // namespace

bool SongJobs_Render(const OrvaneApi& api, const std::string& job, const OrvaneSongRun* run, std::string* text,
                     JsonValue* result, std::string* error) {
    if (!HasPipeline(api, error)) return false;
    api.VstHost_RenderSong(job.c_str(), run);
    std::string reason = OrvaneApi_LastError(api);
    int32_t length = api.VstHost_GetSongResult(nullptr, 0);
    text->assign((size_t)(length > 0 ? length : 0) + 1, '\0');
    api.VstHost_GetSongResult(&(*text)[0], (int32_t)text->size());
    text->resize((size_t)(length > 0 ? length : 0));
    std::string ignored;
    if (text->empty() || !Json_Parse(*text, result, &ignored) || result->type != JsonObject) {
        *error = reason.empty() ? "the Orvane library gave no outcome for the song" : reason;
        return false;
    }
    return true;
}

bool SongJobs_Read(const OrvaneApi& api, const std::string& path, std::vector<JobLine>* jobs, std::string* error) {
    if (!HasPipeline(api, error)) return false;
    if (api.VstHost_ReadSongJobs(path.c_str(), CollectLine, jobs) >= 0) return true;
    *error = OrvaneApi_LastError(api);
    return false;
}

std::string SongJobs_Check(const OrvaneApi& api, const std::string& job) {
    if (api.VstHost_CheckSongJob(job.c_str()) == 1) return "";
    std::string reason = OrvaneApi_LastError(api);
    return reason.empty() ? "not a job" : reason;
}
