// orvane info and orvane preset.
#include <cstdio>
#include <cstring>

#include "tools/Commands.h"
#include "song/Json.h"
#include "tools/ProgramFile.h"
#include "tools/Session.h"
#include "tools/ToolPlatform.h"

namespace {

// What info shows of one plug-in, read once for both the text and --json.
struct PluginFacts {
    // Reports what plug-ins say about themselves, saves and loads their program files, and prints
    // the versions of the tool and the library. Command_Info and Command_Preset parse their
    // options, open a Session, load plug-ins into it and close it at the end. For info, ReadFacts
    // gathers everything into one PluginFacts, which PrintFacts or FactsJson then shows without
    // asking the plug-in again. For preset, the work goes to SavePreset or LoadPreset, which use
    // the session's first plug-in.
    std::string path, name, vendor;
    // The position is the program number, so a program without a name keeps an empty entry.
    std::vector<std::string> programs;
    int32_t editorWidth = 0, editorHeight = 0;
    // False when the library has no VstPlugin_GetInfo or the call did not answer 1; info is then
    // all zeros and must not be shown as fact.
    bool haveInfo = false;
    OrvanePluginInfo info = {};
    std::vector<ParameterText> params;
};

std::string ReadVendor(Session& session, int32_t index) {
    char vendor[4096];
    // The buffer is cleared first, so a vendor the library does not write reads as empty, and the
    // last byte is set to zero so that the string ends inside the buffer.
    std::memset(vendor, 0, sizeof vendor);
    session.api.VstPlugin_GetVendorString(index, vendor, 255);
    vendor[sizeof vendor - 1] = 0;
    return vendor;
}

PluginFacts ReadFacts(Session& session, int32_t index, const std::string& path, bool params) {
    OrvaneApi& api = session.api;
    PluginFacts facts;
    facts.path = path;
    facts.name = Session_PluginName(&session, index, path);
    facts.vendor = ReadVendor(session, index);
    int32_t programs = api.VstPlugin_GetProgramCount(index);
    for (int32_t program = 0; program < programs; program++) {
        char name[256];
        std::memset(name, 0, sizeof name);
        // Here -1 is the answer for success; with any other the name is emptied, and the entry is
        // still added to keep the numbering.
        if (api.VstPlugin_GetProgramName(index, program, name, 255) != -1) name[0] = 0;
        facts.programs.push_back(name);
    }
    facts.editorWidth = api.VstPlugin_GetEditorWidth(index);
    facts.editorHeight = api.VstPlugin_GetEditorHeight(index);
    if (api.VstPlugin_GetInfo) {
        // The structure's own size is filled in before the call, so that the library can tell
        // which layout the caller was built with.
        facts.info.Size = (int32_t)sizeof facts.info;
        facts.haveInfo = api.VstPlugin_GetInfo(index, &facts.info) == 1;
    }
    // Read on request only; Command_Info has by then refused --params for a library without the
    // parameter functions.
    if (params)
        for (int32_t param = 0; param < Session_ParameterCount(&session, index); param++)
            facts.params.push_back(Session_Parameter(&session, index, param));
    return facts;
}

bool HasEditor(const PluginFacts& facts) { return facts.editorWidth > 0 && facts.editorHeight > 0; }

void PrintFacts(const PluginFacts& facts, bool params) {
    std::printf("%s\n", facts.path.c_str());
    std::printf("  name:     %s\n", facts.name.c_str());
    std::printf("  vendor:   %s\n", facts.vendor.empty() ? "(none given)" : facts.vendor.c_str());
    if (facts.haveInfo) {
        std::printf("  kind:     %s, id '%s', version %d\n",
                    (facts.info.Flags & ORVANE_PLUGIN_INSTRUMENT) ? "instrument" : "effect",
                    ProgramFile_IdText((uint32_t)facts.info.UniqueId).c_str(), facts.info.Version);
        std::printf("  audio:    %d in, %d out\n", facts.info.Inputs, facts.info.Outputs);
    }
    std::printf("  programs: %d\n", (int)facts.programs.size());
    // Unnamed programs are counted in the line above but not listed. With 16 programs and names at
    // 0 and 3, the count says 16 and two lines follow, numbered 0 and 3.
    for (size_t program = 0; program < facts.programs.size(); program++)
        if (!facts.programs[program].empty()) std::printf("    %3d  %s\n", (int)program, facts.programs[program].c_str());
    if (HasEditor(facts))
        std::printf("  editor:   %d x %d pixels\n", facts.editorWidth, facts.editorHeight);
    else
        std::printf("  editor:   none reported\n");
    if (!params) return;
    std::printf("  parameters: %d\n", (int)facts.params.size());
    for (size_t param = 0; param < facts.params.size(); param++) {
        const ParameterText& text = facts.params[param];
        // The unit brings its own space, so a parameter without one leaves no trailing blank.
        std::printf("    %3d  %-16s %.6f  %s%s%s\n", (int)param, text.name.c_str(), text.value, text.display.c_str(),
                    text.label.empty() ? "" : " ", text.label.c_str());
    }
}

std::string FactsJson(const PluginFacts& facts, bool params) {
    JsonWriter json = JsonWriter_Object();
    JsonWriter_Add(&json, "path", Json_Quote(facts.path));
    JsonWriter_Add(&json, "name", Json_Quote(facts.name));
    JsonWriter_Add(&json, "vendor", Json_Quote(facts.vendor));
    JsonWriter programs = JsonWriter_Array();
    // Empty names stay in, unlike in the text form, so a reader can use the array index as the
    // program number.
    for (const std::string& program : facts.programs) JsonWriter_Add(&programs, "", Json_Quote(program));
    JsonWriter_Add(&json, "programs", JsonWriter_Finish(&programs));
    if (HasEditor(facts)) {
        JsonWriter editor = JsonWriter_Object();
        JsonWriter_Add(&editor, "width", Json_Number(facts.editorWidth));
        JsonWriter_Add(&editor, "height", Json_Number(facts.editorHeight));
        JsonWriter_Add(&json, "editor", JsonWriter_Finish(&editor));
    } else {
        JsonWriter_Add(&json, "editor", "null");
    }
    const OrvanePluginInfo& info = facts.info;
    // Without plug-in info these keys are still written, as null, so the object keeps its shape
    // and unknown is not mistaken for zero.
    JsonWriter_Add(&json, "inputs", facts.haveInfo ? Json_Number(info.Inputs) : "null");
    JsonWriter_Add(&json, "outputs", facts.haveInfo ? Json_Number(info.Outputs) : "null");
    JsonWriter_Add(&json, "unique_id", facts.haveInfo ? Json_Quote(ProgramFile_IdText((uint32_t)info.UniqueId)) : "null");
    JsonWriter_Add(&json, "version", facts.haveInfo ? Json_Number(info.Version) : "null");
    JsonWriter_Add(&json, "instrument", facts.haveInfo ? Json_Bool(info.Flags & ORVANE_PLUGIN_INSTRUMENT) : "null");
    JsonWriter_Add(&json, "chunks", facts.haveInfo ? Json_Bool(info.Flags & ORVANE_PLUGIN_CHUNKS) : "null");
    JsonWriter_Add(&json, "category", facts.haveInfo ? Json_Number(info.Category) : "null");
    JsonWriter_Add(&json, "parameter_count", facts.haveInfo ? Json_Number(info.Parameters) : "null");
    // The parameters key appears only with --params; parameter_count above comes from the plug-in
    // info and does not depend on it.
    if (params) {
        JsonWriter list = JsonWriter_Array();
        for (size_t param = 0; param < facts.params.size(); param++) {
            const ParameterText& text = facts.params[param];
            JsonWriter item = JsonWriter_Object();
            JsonWriter_Add(&item, "index", Json_Number((double)param));
            JsonWriter_Add(&item, "name", Json_Quote(text.name));
            JsonWriter_Add(&item, "label", Json_Quote(text.label));
            JsonWriter_Add(&item, "value", Json_Number(text.value));
            JsonWriter_Add(&item, "display", Json_Quote(text.display));
            JsonWriter_Add(&list, "", JsonWriter_Finish(&item));
        }
        JsonWriter_Add(&json, "parameters", JsonWriter_Finish(&list));
    }
    return JsonWriter_Finish(&json);
}

// The library reports nothing about a save, so the file is tried first: the
// user hears about a folder that is not there before the plug-in is asked.
bool CanWrite(const std::string& path) {
    // Noted before the open, because opening for append creates a missing file. Append mode also
    // leaves the contents of an existing file alone, and just a file made by this trial is
    // removed.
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
    // The file is read back, and "Saved" is printed only if it parses as a program file.
    ProgramFileInfo info = ProgramFile_Read(session.api, options.file.c_str());
    if (!info.valid)
        return Command_Fail(ExitFailure, "the program file '" + options.file + "' was not written whole");
    std::printf("Saved %s to %s\n", ProgramFile_Describe(info).c_str(), options.file.c_str());
    return ExitOk;
}

int LoadPreset(Session& session, const PresetOptions& options) {
    const char* path = options.file.c_str();
    if (!Tool_FileExists(path))
        return Command_Fail(ExitFailure, "cannot load program file '" + options.file + "': there is no such file");
    // Checked before the plug-in is handed anything, so a wrong file gets its own message. The id
    // read here also serves the message for a file of another plug-in.
    ProgramFileInfo info = ProgramFile_Read(session.api, path);
    if (!info.valid)
        return Command_Fail(ExitFailure, "'" + options.file + "' is not a program file (a VST 2 .fxp file holding one "
                                         "program)");
    int32_t result = session.api.VstPlugin_LoadPreset(session.plugins[0], path);
    if (result == 1)
        return Command_Fail(ExitFailure, "cannot load program file '" + options.file + "': it cannot be opened");
    if (result == 2)
        return Command_Fail(ExitFailure, "program file '" + options.file + "' belongs to another plug-in" +
                                             " (id '" + ProgramFile_IdText(info.pluginId) + "')" +
                                             ", not to '" + options.plugin.path + "'");
    // Results other than 1 and 2 end here. The wording says the program was handed over, not that
    // the plug-in took it.
    std::printf("Handed %s to the plug-in: %s\n", path, ProgramFile_Describe(info).c_str());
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
    // Session_Close is called after a failed open too, as on every way out from here on.
    if (!Session_Open(&session, &error)) {
        Session_Close(&session);
        return Command_Fail(ExitFailure, error);
    }
    // Asked once, before any plug-in is loaded, since the answer depends on the library and not on
    // the plug-in.
    if (options.params && !OrvaneApi_HasParameters(session.api)) {
        Session_Close(&session);
        return Command_Fail(ExitFailure, "this Orvane library has no parameter functions: --params needs a newer one");
    }
    int status = ExitOk;
    JsonWriter list = JsonWriter_Array();
    for (size_t i = 0; i < options.plugins.size(); i++) {
        if (i && !options.json) std::printf("\n");
        PluginOptions plugin;
        plugin.path = options.plugins[i];
        if (!Session_LoadPlugin(&session, plugin, false, &error)) {
            // Standard output is buffered, so it is flushed first; otherwise the error could
            // appear ahead of plug-ins already printed when both streams go to one place.
            std::fflush(stdout);
            Command_Fail(ExitFailure, error);
            status = ExitFailure;
            // A failed plug-in gets an entry with path and error in place of its facts, so the
            // JSON list has one entry for each argument, in order.
            JsonWriter failed = JsonWriter_Object();
            JsonWriter_Add(&failed, "path", Json_Quote(plugin.path));
            JsonWriter_Add(&failed, "error", Json_Quote(error));
            JsonWriter_Add(&list, "", JsonWriter_Finish(&failed));
            continue;
        }
        // The plug-in just loaded is the last in the session; i would not do as an index, since it
        // also counts arguments that failed.
        PluginFacts facts = ReadFacts(session, session.plugins.back(), plugin.path, options.params);
        if (options.json)
            JsonWriter_Add(&list, "", FactsJson(facts, options.params));
        else
            PrintFacts(facts, options.params);
    }
    // Written once after the loop, so that standard output holds a single JSON object.
    if (options.json) {
        JsonWriter json = JsonWriter_Object();
        JsonWriter_Add(&json, "plugins", JsonWriter_Finish(&list));
        std::printf("%s\n", JsonWriter_Finish(&json).c_str());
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
    // The load is tried only if the open succeeded, and either failure leaves its reason in error.
    // All three outcomes set status and meet at the one Session_Close.
    if (!Session_Open(&session, &error) || !Session_LoadPlugin(&session, options.plugin, false, &error))
        status = Command_Fail(ExitFailure, error);
    else if (options.action == "save")
        status = SavePreset(session, options);
    else
        status = LoadPreset(session, options);
    Session_Close(&session);
    return status;
}

int Command_Version() {
    // The version is packed as major above bit 16, then 8 bits each for minor and patch: 0x010203
    // prints as 1.2.3. It is printed before the library is loaded, so it appears even when that
    // fails.
    unsigned own = ORVANE_VERSION;
    std::printf("orvane %u.%u.%u\n", own >> 16, (own >> 8) & 0xFF, own & 0xFF);
    OrvaneApi api;
    std::string error;
    if (!OrvaneApi_Load(Tool_ExecutableFolder(), &api, &error)) return Command_Fail(ExitFailure, error);
    std::string path = Tool_JoinPath(Tool_ExecutableFolder(), OrvaneApi_LibraryName());
    // A library without this function still gets a line, with its path, so the user sees which
    // file was loaded.
    if (api.VstHost_GetVersion) {
        unsigned version = (unsigned)api.VstHost_GetVersion();
        std::printf("Orvane library %u.%u.%u (%s)\n", version >> 16, (version >> 8) & 0xFF, version & 0xFF,
                    path.c_str());
    } else {
        std::printf("Orvane library of the 39 exports, without a version (%s)\n", path.c_str());
    }
    return ExitOk;
}
