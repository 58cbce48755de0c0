// See Session.h.
#include "tools/Session.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tools/ProgramFile.h"
#include "tools/ToolPlatform.h"

namespace {

std::string FileName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBareName(const std::string& path) {
    return !path.empty() && path.find_first_of("/\\:") == std::string::npos;
}

// A library of another system, machine or width, and what this build takes
// instead: "a 64-bit Windows DLL (x86-64), and this orvane loads 32-bit
// Windows DLLs (x86)".
std::string ForeignLibrary(Session* session, const std::string& description) {
    std::string own;
    OrvaneApi_DescribeFile(session->api, nullptr, &own);
    return description + ", and this orvane loads " + own;
}

const char NoBridgeMarker[] = "; no bridge serves it: ";

std::string LoadFailure(Session* session, const std::string& given, const std::string& path) {
    std::string text = "cannot load plug-in '" + given + "': ";
    std::string kind;
    int32_t fit = OrvaneApi_DescribeFile(session->api, path.c_str(), &kind);
    // A VST 3 bundle is a folder the library describes by its module, and a
    // VST 3 path may name a class after '#'.
    bool folder = Tool_IsDirectory(path.c_str());
    if (folder && fit == ORVANE_FILE_UNREADABLE) return text + "it is a folder, not a plug-in file";
    if (!folder && fit == ORVANE_FILE_UNREADABLE && !Tool_FileExists(path.c_str())) {
        if (IsBareName(given))
            return text + "there is no such file beside orvane (" + Tool_ExecutableFolder() +
                   ") nor in the current folder";
        return text + "there is no such file";
    }
    if (fit == ORVANE_FILE_NOT_LIBRARY) return text + "it is " + kind;
    if (fit == ORVANE_FILE_FOREIGN_LIBRARY) {
        // The library's reason ends with why no bridge serves such a file,
        // when something a user can change stands in the way.
        std::string reason = OrvaneApi_LastError(session->api);
        size_t why = reason.find(NoBridgeMarker);
        return text + "it is " + ForeignLibrary(session, kind) + (why == std::string::npos ? "" : reason.substr(why));
    }
    std::string reason = OrvaneApi_LastError(session->api);
    if (!reason.empty()) return text + reason;
    return text + "the library could not load it and cannot tell why: it has no VST 2 entry point, its "
                  "entry function failed, or it made no instance";
}

bool SelectProgram(Session* session, int32_t index, const PluginOptions& plugin, std::string* error) {
    if (plugin.program < 0) return true;
    int32_t count = session->api.VstPlugin_GetProgramCount(index);
    if (count <= 0) {
        *error = "plug-in '" + plugin.path + "' has no programs; there is no program " +
                 std::to_string(plugin.program) + " (see orvane info)";
        return false;
    }
    if (plugin.program >= count) {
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
    ProgramFileInfo info = ProgramFile_Read(session->api, path);
    if (!info.valid) {
        *error = "'" + plugin.preset + "' is not a program file (a VST 2 .fxp file holding one program)";
        return false;
    }
    int32_t result = session->api.VstPlugin_LoadPreset(index, path);
    if (result == 1) {
        *error = "cannot load program file '" + plugin.preset + "': it cannot be opened";
        return false;
    }
    if (result == 2) {
        *error = "program file '" + plugin.preset + "' belongs to another plug-in (id '" +
                 ProgramFile_IdText(info.pluginId) + "'), not to '" + plugin.path + "'";
        return false;
    }
    return true;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// A parameter by index, or by name: exactly as the plug-in spells it first,
// then in any case. -1 with a sentence when there is none.
int32_t FindParameter(Session* session, int32_t index, const PluginOptions& plugin, const std::string& name,
                      std::string* error) {
    int32_t count = Session_ParameterCount(session, index);
    char* end = nullptr;
    long number = std::strtol(name.c_str(), &end, 10);
    bool numeric = !name.empty() && *end == 0;
    if (numeric && number >= 0 && number < count) return (int32_t)number;
    std::vector<std::string> names;
    for (int32_t param = 0; param < count; param++) names.push_back(Session_Parameter(session, index, param).name);
    for (int32_t param = 0; param < count; param++)
        if (names[param] == name) return param;
    for (int32_t param = 0; param < count; param++)
        if (SameName(names[param], name)) return param;
    std::string known;
    for (int32_t param = 0; param < count && param < 12; param++) known += (param ? ", " : "") + names[param];
    if (count > 12) known += ", ...";
    if (count <= 0)
        *error = "plug-in '" + plugin.path + "' has no parameters; there is no parameter '" + name + "'";
    else
        *error = "plug-in '" + plugin.path + "' has no parameter '" + name + "': its parameters are 0 to " +
                 std::to_string(count - 1) + " (" + known + "; see orvane info --params)";
    return -1;
}

bool SetParameters(Session* session, int32_t index, const PluginOptions& plugin, std::string* error) {
    if (plugin.params.empty()) return true;
    if (!OrvaneApi_HasParameters(session->api)) {
        *error = "this Orvane library has no parameter functions: --param needs a newer one";
        return false;
    }
    for (const ParamSetting& setting : plugin.params) {
        int32_t param = FindParameter(session, index, plugin, setting.name, error);
        if (param < 0) return false;
        if (session->api.VstPlugin_SetParameter(index, param, (float)setting.value) != 1) {
            std::string reason = OrvaneApi_LastError(session->api);
            *error = "plug-in '" + plugin.path + "' did not take parameter '" + setting.name + "'" +
                     (reason.empty() ? std::string() : ": " + reason);
            return false;
        }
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

bool Session_SetThreads(Session* session, int threads, std::string* error) {
    if (threads <= 0) return true;
    if (!session->api.VstHost_SetRenderThreads) {
        if (threads == 1) return true;
        *error = "this Orvane library renders on one thread only: --threads needs a newer one";
        return false;
    }
    int32_t result = session->api.VstHost_SetRenderThreads(threads);
    if (result != threads) {
        std::string reason = OrvaneApi_LastError(session->api);
        *error = "the Orvane library could not start " + std::to_string(threads) + " render threads" +
                 (reason.empty() ? std::string() : ": " + reason);
        return false;
    }
    return true;
}

bool Session_Isolate(Session* session, bool isolate, std::string* error) {
    if (!isolate) return true;
    if (!session->api.VstHost_SetBridgeMode || session->api.VstHost_SetBridgeMode("all") != 1) {
        *error = "--isolate: this Orvane library cannot run plug-ins in a process of their own";
        return false;
    }
    return true;
}

std::string Session_PluginPath(const std::string& path) {
    if (!IsBareName(path)) return path;
    std::string beside = Tool_JoinPath(Tool_ExecutableFolder(), path);
    if (Tool_FileExists(beside.c_str())) return beside;
    return Tool_LibraryPath(path);
}

bool Session_LoadPlugin(Session* session, const PluginOptions& plugin, bool activate, std::string* error) {
    std::string path = Session_PluginPath(plugin.path);
    int32_t index = session->api.VstHost_LoadPlugin(path.c_str());
    if (index < 0) {
        *error = LoadFailure(session, plugin.path, path);
        return false;
    }
    session->plugins.push_back(index);
    if (!SelectProgram(session, index, plugin, error) || !LoadPreset(session, index, plugin, error) ||
        !SetParameters(session, index, plugin, error))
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
    std::string kind;
    if (!Tool_FileExists(path.c_str()))
        *error = "cannot load encoder library '" + path + "': there is no such file";
    else if (OrvaneApi_DescribeFile(session->api, path.c_str(), &kind) == ORVANE_FILE_FOREIGN_LIBRARY)
        *error = "cannot load encoder library '" + path + "': it is " + ForeignLibrary(session, kind);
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

int32_t Session_ParameterCount(Session* session, int32_t index) {
    if (!OrvaneApi_HasParameters(session->api)) return 0;
    int32_t count = session->api.VstPlugin_GetParameterCount(index);
    return count > 0 ? count : 0;
}

ParameterText Session_Parameter(Session* session, int32_t index, int32_t param) {
    ParameterText text;
    char buffer[256];
    OrvaneApi& api = session->api;
    auto read = [&](decltype(api.VstPlugin_GetParameterName) get) {
        std::memset(buffer, 0, sizeof buffer);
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
