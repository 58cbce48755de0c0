// See Session.h.
#include "tools/Session.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tools/SongJobs.h"
#include "tools/ToolPlatform.h"

namespace {

// Splits at the last slash or backslash, so "a/b\c.dll" gives "c.dll". A path with no separator
// comes back whole.
std::string FileName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Session_OpenLibrary(Session* session, std::string* error) {
    if (!OrvaneApi_Load(Tool_ExecutableFolder(), &session->api, error)) return false;
    session->apiLoaded = true;
    return true;
}

bool Session_Open(Session* session, std::string* error) {
    if (!Session_OpenLibrary(session, error)) return false;
    // Success is -1 for this call, unlike the 1 that the calls below return, so the test can't be
    // changed to match theirs.
    if (session->api.VstHost_Init() != -1) {
        *error = "the Orvane library could not set up its host";
        return false;
    }
    // Set only once the host exists: Session_Close frees the host by this flag, so a failed or
    // library-only open leaves nothing to free.
    session->hostReady = true;
    session->api.Eventint(ORVANE_EVENT_GATE);
    session->api.CreateMidiEvents(2048);
    return true;
}

bool Session_Isolate(Session* session, bool isolate, std::string* error) {
    if (!isolate) return true;
    // The pointer is tested first because a library may lack this function; calling through null
    // would crash.
    if (!session->api.VstHost_SetBridgeMode || session->api.VstHost_SetBridgeMode("all") != 1) {
        *error = "--isolate: this Orvane library cannot run plug-ins in a process of their own";
        return false;
    }
    return true;
}

bool Session_LoadPlugin(Session* session, const PluginOptions& plugin, bool activate, std::string* error) {
    if (!session->api.VstHost_LoadSongPlugins) {
        *error = "this Orvane library has no song pipeline (VstHost_LoadSongPlugins): orvane needs a newer one";
        return false;
    }
    // The library loads and sets the plug-in up as a song render does.
    std::string job = "{\"plugins\": [" + SongJobs_PluginJson(plugin) + "]}";
    if (session->api.VstHost_LoadSongPlugins(job.c_str()) != 1) {
        *error = SongJobs_NameAsGiven(OrvaneApi_LastError(session->api), plugin, false);
        return false;
    }
    // The plug-in just loaded is taken to be the last in the library's list: with two there
    // before, the count is now 3 and its index 2.
    int32_t index = session->api.VstHost_GetPluginCount() - 1;
    session->plugins.push_back(index);
    if (activate) session->api.VstPlugin_SetActive(index, 1);
    return true;
}

bool Session_SetThreads(Session* session, int threads, std::string* error) {
    if (threads <= 0) return true;
    // Only the exact number asked for counts as success; asking for 4 and getting 3 is an error.
    if (!session->api.VstHost_SetRenderThreads || session->api.VstHost_SetRenderThreads(threads) != threads) {
        // With no such function nothing was called, so there is no last error to fetch and the
        // message ends without a reason.
        std::string reason = session->api.VstHost_SetRenderThreads ? OrvaneApi_LastError(session->api) : "";
        *error = "the Orvane library could not start " + std::to_string(threads) + " render threads" +
                 (reason.empty() ? std::string() : ": " + reason);
        return false;
    }
    return true;
}

bool Session_LoadEncoder(Session* session, const std::string& path, std::string* error) {
    int32_t result = session->api.VstHost_LoadLameDll(Tool_LibraryPath(path).c_str());
    // Both 1 and 3 count as loaded. Any other result is a failure, and only then is the file
    // looked for, to choose the wording of the error.
    if (result == 1 || result == 3) {
        session->encoderLoaded = true;
        return true;
    }
    *error = "cannot load encoder library '" + path + "': " +
             (Tool_FileExists(path.c_str()) ? "it does not load here or lacks one of the BladeEnc entry points"
                                            : "there is no such file");
    return false;
}

void Session_Close(Session* session) {
    // The encoder goes before the host. Each flag is cleared after use, so a second call unloads
    // and frees nothing.
    if (session->encoderLoaded) session->api.VstHost_UnLoadLameDll();
    session->encoderLoaded = false;
    if (session->hostReady) session->api.VstHost_Free();
    // The library stays mapped until the process ends: blocks it keeps for
    // reuse would otherwise be lost with its memory, and the leak checker
    // could no longer tell whose they were.
    session->hostReady = session->apiLoaded = false;
    session->plugins.clear();
}

std::string Session_PluginName(Session* session, int32_t index, const std::string& path) {
    // The plug-in is given no length: the buffer is far larger than the
    // interface's own limits so that a careless one cannot run past it.
    char name[4096];
    // The call's result isn't looked at: a first byte still zero afterwards is what marks a
    // missing name and brings in the file name.
    std::memset(name, 0, sizeof name);
    session->api.VstPlugin_GetEffectName(index, name, 255);
    name[sizeof name - 1] = 0;
    return name[0] ? std::string(name) : FileName(path);
}

int32_t Session_ParameterCount(Session* session, int32_t index) {
    if (!OrvaneApi_HasParameters(session->api)) return 0;
    int32_t count = session->api.VstPlugin_GetParameterCount(index);
    // A negative count becomes 0, so callers can loop from 0 up to the result.
    return count > 0 ? count : 0;
}

// The function pointers and the parameter number are not tested here, so ask
// Session_ParameterCount first and stay below its result.
ParameterText Session_Parameter(Session* session, int32_t index, int32_t param) {
    ParameterText text;
    char buffer[256];
    OrvaneApi& api = session->api;
    auto read = [&](decltype(api.VstPlugin_GetParameterName) get) {
        std::memset(buffer, 0, sizeof buffer);
        // Drops whatever a failed call left in the buffer, so the text comes back empty.
        if (get(index, param, buffer, 255) != 1) buffer[0] = 0;
        buffer[sizeof buffer - 1] = 0;
        return std::string(buffer);
    };
    text.name = read(api.VstPlugin_GetParameterName);
    text.label = read(api.VstPlugin_GetParameterLabel);
    text.display = read(api.VstPlugin_GetParameterDisplay);
    text.value = api.VstPlugin_GetParameter(index, param);
    return text;
}
