// See Session.h.
#include "tools/Session.h"

#include <cstring>

#include "tools/ToolPlatform.h"

namespace {

std::string FileName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LoadFailure(const std::string& path) {
    std::string text = "cannot load plug-in '" + path + "': ";
    if (Tool_IsDirectory(path.c_str())) return text + "it is a folder, not a plug-in file";
    if (!Tool_FileExists(path.c_str())) return text + "there is no such file";
    return text + "the library could not load it and cannot tell why: it is not a VST 2 plug-in "
                  "this system can load, it has no VST 2 entry point, or it made no instance";
}

bool SelectProgram(Session* session, int32_t index, const PluginOptions& plugin, std::string* error) {
    if (plugin.program < 0) return true;
    int32_t count = session->api.VstPlugin_GetProgramCount(index);
    if (count > 0 && plugin.program >= count) {
        *error = "plug-in '" + plugin.path + "' has programs 0 to " + std::to_string(count - 1) +
                 "; there is no program " + std::to_string(plugin.program) + " (see orvane info)";
        return false;
    }
    session->api.VstPlugin_SetProgram(index, plugin.program);
    return true;
}

bool LoadPreset(Session* session, int32_t index, const PluginOptions& plugin, std::string* error) {
    if (plugin.preset.empty()) return true;
    const char* path = plugin.preset.c_str();
    if (!Tool_FileExists(path)) {
        *error = "cannot load program file '" + plugin.preset + "': there is no such file";
        return false;
    }
    int32_t result = session->api.VstPlugin_LoadPreset(index, path);
    if (result == 1) {
        *error = "cannot load program file '" + plugin.preset + "': it cannot be opened";
        return false;
    }
    if (result == 2) {
        *error = "program file '" + plugin.preset + "' belongs to another plug-in, not to '" +
                 plugin.path + "'";
        return false;
    }
    return true;
}

}  // namespace

bool Session_Open(Session* session, std::string* error) {
    if (!OrvaneApi_Load(Tool_ExecutableFolder(), &session->api, error)) return false;
    session->apiLoaded = true;
    if (session->api.VstHost_Init() != -1) {
        *error = "the Orvane library could not set up its host";
        return false;
    }
    session->hostReady = true;
    session->api.Eventint(ORVANE_EVENT_GATE);
    session->api.CreateMidiEvents(2048);
    return true;
}

bool Session_LoadPlugin(Session* session, const PluginOptions& plugin, bool activate, std::string* error) {
    int32_t index = session->api.VstHost_LoadPlugin(Tool_LibraryPath(plugin.path).c_str());
    if (index < 0) {
        *error = LoadFailure(plugin.path);
        return false;
    }
    session->plugins.push_back(index);
    if (!SelectProgram(session, index, plugin, error) || !LoadPreset(session, index, plugin, error))
        return false;
    session->api.VstPlugin_SetVolume(index, plugin.volume);
    if (activate) session->api.VstPlugin_SetActive(index, 1);
    return true;
}

bool Session_LoadEncoder(Session* session, const std::string& path, std::string* error) {
    int32_t result = session->api.VstHost_LoadLameDll(Tool_LibraryPath(path).c_str());
    if (result == 1 || result == 3) {
        session->encoderLoaded = true;
        return true;
    }
    if (!Tool_FileExists(path.c_str()))
        *error = "cannot load encoder library '" + path + "': there is no such file";
    else
        *error = "cannot load encoder library '" + path + "': it does not load on this system or "
                 "lacks one of the BladeEnc entry points (beInitStream, beEncodeChunk, "
                 "beDeinitStream, beCloseStream, beVersion)";
    return false;
}

void Session_Close(Session* session) {
    if (session->hostReady) session->api.VstHost_Free();
    if (session->encoderLoaded) session->api.VstHost_UnLoadLameDll();
    // The library stays mapped until the process ends: blocks it keeps for
    // reuse would otherwise be lost with its memory, and the leak checker
    // could no longer tell whose they were.
    session->apiLoaded = false;
    session->hostReady = session->encoderLoaded = session->apiLoaded = false;
    session->plugins.clear();
}

std::string Session_PluginName(Session* session, int32_t index, const std::string& path) {
    // The plug-in is given no length: the buffer is far larger than the
    // interface's own limits so that a careless one cannot run past it.
    char name[4096];
    std::memset(name, 0, sizeof name);
    session->api.VstPlugin_GetEffectName(index, name, 255);
    name[sizeof name - 1] = 0;
    return name[0] ? std::string(name) : FileName(path);
}
