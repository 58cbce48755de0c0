// orvane info and orvane preset.
#include <cstdio>
#include <cstring>

#include "tools/Commands.h"
#include "tools/Session.h"
#include "tools/ToolPlatform.h"

namespace {

void PrintPlugin(Session& session, int32_t index, const std::string& path) {
    OrvaneApi& api = session.api;
    char vendor[4096];
    std::memset(vendor, 0, sizeof vendor);
    api.VstPlugin_GetVendorString(index, vendor, 255);
    vendor[sizeof vendor - 1] = 0;
    std::printf("%s\n", path.c_str());
    std::printf("  name:     %s\n", Session_PluginName(&session, index, path).c_str());
    std::printf("  vendor:   %s\n", vendor[0] ? vendor : "(none given)");
    int32_t programs = api.VstPlugin_GetProgramCount(index);
    std::printf("  programs: %d\n", programs);
    for (int32_t program = 0; program < programs; program++) {
        char name[256];
        std::memset(name, 0, sizeof name);
        if (api.VstPlugin_GetProgramName(index, program, name, 255) != -1) continue;
        std::printf("    %3d  %s\n", program, name);
    }
    int32_t width = api.VstPlugin_GetEditorWidth(index);
    int32_t height = api.VstPlugin_GetEditorHeight(index);
    if (width > 0 && height > 0)
        std::printf("  editor:   %d x %d pixels\n", width, height);
    else
        std::printf("  editor:   none reported\n");
}

// What a program file says about itself, read with no help from the library.
struct ProgramFileInfo {
    bool valid = false;
    bool chunk = false;
    uint32_t pluginId = 0;
    uint32_t values = 0;  // parameters, or chunk bytes
    std::string name;
};

uint32_t Big32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

ProgramFileInfo ReadProgramFile(const char* path) {
    ProgramFileInfo info;
    FILE* file = std::fopen(path, "rb");
    if (!file) return info;
    unsigned char header[60];
    size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got < 56 || std::memcmp(header, "CcnK", 4) != 0) return info;
    info.chunk = std::memcmp(header + 8, "FPCh", 4) == 0;
    if (!info.chunk && std::memcmp(header + 8, "FxCk", 4) != 0) return info;
    if (info.chunk && got < 60) return info;
    info.valid = true;
    info.pluginId = Big32(header + 16);
    info.values = info.chunk ? Big32(header + 56) : Big32(header + 24);
    char name[29];
    std::memcpy(name, header + 28, 28);
    name[28] = 0;
    info.name = name;
    return info;
}

std::string FourCharacters(uint32_t id) {
    char text[5];
    for (int i = 0; i < 4; i++) {
        char c = (char)(id >> (24 - 8 * i));
        text[i] = (c >= 32 && c < 127) ? c : '?';
    }
    text[4] = 0;
    return text;
}

std::string DescribeProgramFile(const ProgramFileInfo& info) {
    char text[256];
    if (info.chunk)
        std::snprintf(text, sizeof text, "program '%s' as the plug-in's own data (%u bytes), plug-in id '%s'",
                      info.name.c_str(), info.values, FourCharacters(info.pluginId).c_str());
    else
        std::snprintf(text, sizeof text, "program '%s' as %u parameter values, plug-in id '%s'",
                      info.name.c_str(), info.values, FourCharacters(info.pluginId).c_str());
    return text;
}

// The library reports nothing about a save, so the file is tried first: the
// user hears about a folder that is not there before the plug-in is asked.
bool CanWrite(const std::string& path) {
    bool existed = Tool_FileExists(path.c_str());
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return false;
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
    return true;
}

int SavePreset(Session& session, const PresetOptions& options) {
    if (!CanWrite(options.file))
        return Command_Fail(ExitFailure, "cannot write program file '" + options.file + "'");
    session.api.VstPlugin_SavePreset(session.plugins[0], options.file.c_str());
    ProgramFileInfo info = ReadProgramFile(options.file.c_str());
    if (!info.valid)
        return Command_Fail(ExitFailure, "the program file '" + options.file + "' was not written whole");
    std::printf("Saved %s to %s\n", DescribeProgramFile(info).c_str(), options.file.c_str());
    return ExitOk;
}

int LoadPreset(Session& session, const PresetOptions& options) {
    const char* path = options.file.c_str();
    if (!Tool_FileExists(path))
        return Command_Fail(ExitFailure, "cannot load program file '" + options.file + "': there is no such file");
    ProgramFileInfo info = ReadProgramFile(path);
    int32_t result = session.api.VstPlugin_LoadPreset(session.plugins[0], path);
    if (result == 1)
        return Command_Fail(ExitFailure, "cannot load program file '" + options.file + "': it cannot be opened");
    if (result == 2)
        return Command_Fail(ExitFailure, "program file '" + options.file + "' belongs to another plug-in" +
                                             (info.valid ? " (id '" + FourCharacters(info.pluginId) + "')" : "") +
                                             ", not to '" + options.plugin.path + "'");
    if (!info.valid)
        std::printf("Handed %s to the plug-in; it is not a program file this command can read back\n", path);
    else
        std::printf("Handed %s to the plug-in: %s\n", path, DescribeProgramFile(info).c_str());
    return ExitOk;
}

}  // namespace

int Command_Info(const std::vector<std::string>& args) {
    InfoOptions options;
    std::string error;
    if (!Options_ParseInfo(args, &options, &error)) return Command_UsageError("info", error);
    if (options.help) {
        std::fputs(Command_Help("info"), stdout);
        return ExitOk;
    }
    Session session;
    if (!Session_Open(&session, &error)) {
        Session_Close(&session);
        return Command_Fail(ExitFailure, error);
    }
    int status = ExitOk;
    for (size_t i = 0; i < options.plugins.size(); i++) {
        if (i) std::printf("\n");
        PluginOptions plugin;
        plugin.path = options.plugins[i];
        if (!Session_LoadPlugin(&session, plugin, false, &error)) {
            std::fflush(stdout);
            Command_Fail(ExitFailure, error);
            status = ExitFailure;
            continue;
        }
        PrintPlugin(session, session.plugins.back(), plugin.path);
    }
    Session_Close(&session);
    return status;
}

int Command_Preset(const std::vector<std::string>& args) {
    PresetOptions options;
    std::string error;
    if (!Options_ParsePreset(args, &options, &error)) return Command_UsageError("preset", error);
    if (options.help) {
        std::fputs(Command_Help("preset"), stdout);
        return ExitOk;
    }
    Session session;
    int status;
    if (!Session_Open(&session, &error) || !Session_LoadPlugin(&session, options.plugin, false, &error))
        status = Command_Fail(ExitFailure, error);
    else if (options.action == "save")
        status = SavePreset(session, options);
    else
        status = LoadPreset(session, options);
    Session_Close(&session);
    return status;
}
