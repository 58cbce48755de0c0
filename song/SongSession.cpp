// See SongSession.h.
#include "song/SongSession.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "song/SongFiles.h"

namespace {

std::string FileName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBareName(const std::string& path) {
    return !path.empty() && path.find_first_of("/\\:") == std::string::npos;
}

// A path as the loader must see it to take it as a file: a bare name gets
// "./" in front, or the system would search its library folders for it.
std::string LibraryPath(const std::string& path) { return IsBareName(path) ? "./" + path : path; }

// What the library reads a file as, with its words ("a 64-bit Windows DLL
// (x86-64)"); with a null path, what this build loads.
int32_t DescribeFile(SongSession* session, const char* path, std::string* text) {
    char words[512];
    std::memset(words, 0, sizeof words);
    int32_t fit = session->engine->VstHost_DescribeFile(path, words, (int32_t)sizeof words);
    words[sizeof words - 1] = 0;
    *text = words;
    return fit;
}

// A library of another system, machine or width, and what this build takes
// instead: "a 64-bit Windows DLL (x86-64), and this orvane loads 32-bit
// Windows DLLs (x86)".
std::string ForeignLibrary(SongSession* session, const std::string& description) {
    std::string own;
    DescribeFile(session, nullptr, &own);
    return description + ", and this orvane loads " + own;
}

const char NoBridgeMarker[] = "; no bridge serves it: ";

std::string LoadFailure(SongSession* session, const std::string& given, const std::string& path,
                        const std::string& what = "cannot load plug-in") {
    std::string text = what + " '" + given + "': ";
    std::string kind;
    int32_t fit = DescribeFile(session, path.c_str(), &kind);
    // A VST 3 bundle is a folder the library describes by its module, and a
    // VST 3 path may name a class after '#'.
    bool folder = SongFiles_IsFolder(path);
    if (folder && fit == ORVANE_FILE_UNREADABLE) return text + "it is a folder, not a plug-in file";
    if (!folder && fit == ORVANE_FILE_UNREADABLE && !SongFiles_Exists(path)) return text + "there is no such file";
    if (fit == ORVANE_FILE_NOT_LIBRARY) return text + "it is " + kind;
    if (fit == ORVANE_FILE_FOREIGN_LIBRARY) {
        // The library's reason ends with why no bridge serves such a file,
        // when something a user can change stands in the way.
        std::string reason = SongSession_LastError(session);
        size_t why = reason.find(NoBridgeMarker);
        return text + "it is " + ForeignLibrary(session, kind) + (why == std::string::npos ? "" : reason.substr(why));
    }
    std::string reason = SongSession_LastError(session);
    if (!reason.empty()) return text + reason;
    return text + "the library could not load it and cannot tell why: it has no VST 2 entry point, its "
                  "entry function failed, or it made no instance";
}

bool SelectProgram(SongSession* session, int32_t index, const SongPlugin& plugin, std::string* error) {
    if (plugin.program < 0) return true;
    int32_t count = session->engine->VstPlugin_GetProgramCount(index);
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
    session->engine->VstPlugin_SetProgram(index, plugin.program);
    return true;
}

std::string IdText(uint32_t id) {
    char text[5];
    for (int i = 0; i < 4; i++) {
        char c = (char)(id >> (24 - 8 * i));
        text[i] = (c >= 32 && c < 127) ? c : '?';
    }
    text[4] = 0;
    return text;
}

bool LoadPreset(SongSession* session, int32_t index, const SongPlugin& plugin, std::string* error) {
    if (plugin.preset.empty()) return true;
    const char* path = plugin.preset.c_str();
    if (!SongFiles_Exists(plugin.preset)) {
        *error = "cannot load program file '" + plugin.preset + "': there is no such file";
        return false;
    }
    // A file without a program file's marks would still be handed over, but
    // a text file given in the wrong place is no program of another plug-in.
    OrvanePresetFileInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = (int32_t)sizeof info;
    if (session->engine->VstHost_ReadPresetFile(path, &info) != 1 || !info.Marked) {
        *error = "'" + plugin.preset + "' is not a program file (a VST 2 .fxp file holding one program)";
        return false;
    }
    int32_t result = session->engine->VstPlugin_LoadPreset(index, path);
    if (result == 1) {
        *error = "cannot load program file '" + plugin.preset + "': it cannot be opened";
        return false;
    }
    if (result == 2) {
        *error = "program file '" + plugin.preset + "' belongs to another plug-in (id '" +
                 IdText((uint32_t)info.UniqueId) + "'), not to '" + plugin.path + "'";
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

std::string ParameterName(SongSession* session, int32_t index, int32_t param) {
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    if (session->engine->VstPlugin_GetParameterName(index, param, buffer, 255) != 1) buffer[0] = 0;
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

// A parameter by index, or by name: exactly as the plug-in spells it first,
// then in any case. -1 with a sentence naming the plug-in as who when there
// is none.
int32_t FindParameterOf(SongSession* session, int32_t index, const std::string& who, const std::string& name,
                        std::string* error) {
    int32_t count = session->engine->VstPlugin_GetParameterCount(index);
    if (count < 0) count = 0;
    char* end = nullptr;
    long number = std::strtol(name.c_str(), &end, 10);
    bool numeric = !name.empty() && *end == 0;
    if (numeric && number >= 0 && number < count) return (int32_t)number;
    std::vector<std::string> names;
    for (int32_t param = 0; param < count; param++) names.push_back(ParameterName(session, index, param));
    for (int32_t param = 0; param < count; param++)
        if (names[param] == name) return param;
    for (int32_t param = 0; param < count; param++)
        if (SameName(names[param], name)) return param;
    std::string known;
    for (int32_t param = 0; param < count && param < 12; param++) known += (param ? ", " : "") + names[param];
    if (count > 12) known += ", ...";
    if (count <= 0)
        *error = who + " has no parameters; there is no parameter '" + name + "'";
    else
        *error = who + " has no parameter '" + name + "': its parameters are 0 to " + std::to_string(count - 1) +
                 " (" + known + "; see orvane info --params)";
    return -1;
}

int32_t FindParameter(SongSession* session, int32_t index, const SongPlugin& plugin, const std::string& name,
                      std::string* error) {
    return FindParameterOf(session, index, "plug-in '" + plugin.path + "'", name, error);
}

bool SetParameters(SongSession* session, int32_t index, const SongPlugin& plugin, std::string* error) {
    for (const SongParam& setting : plugin.params) {
        int32_t param = FindParameter(session, index, plugin, setting.name, error);
        if (param < 0) return false;
        if (session->engine->VstPlugin_SetParameter(index, param, (float)setting.value) != 1) {
            std::string reason = SongSession_LastError(session);
            *error = "plug-in '" + plugin.path + "' did not take parameter '" + setting.name + "'" +
                     (reason.empty() ? std::string() : ": " + reason);
            return false;
        }
    }
    return true;
}

// A plug-in's or an effect's program, preset, parameters and volume (an
// effect's wet level), in that order.
bool Configure(SongSession* session, int32_t index, const SongPlugin& plugin, std::string* error) {
    if (!SelectProgram(session, index, plugin, error) || !LoadPreset(session, index, plugin, error) ||
        !SetParameters(session, index, plugin, error))
        return false;
    session->engine->VstPlugin_SetVolume(index, plugin.volume);
    return true;
}

// An effect after an instrument (instrument >= 0) or on the master chain.
bool AddEffect(SongSession* session, int32_t instrument, const SongPlugin& effect, const std::string& after,
               std::string* error) {
    std::string path = LibraryPath(effect.path);
    int32_t index = instrument >= 0 ? session->engine->VstPlugin_AddEffect(instrument, path.c_str())
                                    : session->engine->VstHost_AddMasterEffect(path.c_str());
    if (index < 0) {
        *error = LoadFailure(session, effect.path, path, "cannot add effect");
        if (instrument >= 0) {
            size_t colon = error->find("': ");
            error->insert(colon + 1, " after plug-in '" + after + "'");
        }
        return false;
    }
    session->effects.push_back(index);
    session->effectNames.push_back("effect '" + effect.path + "' " +
                                   (instrument >= 0 ? "after plug-in " + std::to_string(session->plugins.size())
                                                    : std::string("on the whole mix")));
    return Configure(session, index, effect, error);
}

// The effects after an instrument, in order, and its place in the mix. A
// centred plug-in is left as loaded: its mix stays the one it always was.
bool LoadChain(SongSession* session, int32_t index, const SongPlugin& plugin, std::string* error) {
    for (const SongPlugin& effect : plugin.effects)
        if (!AddEffect(session, index, effect, plugin.path, error)) return false;
    if (plugin.pan != 0) session->engine->VstPlugin_SetPan(index, plugin.pan);
    return true;
}

}  // namespace

bool SongSession_SetRate(SongSession* session, const SongEngine* engine, const SongJob& job, uint32_t* frameRate,
                         std::string* error) {
    session->engine = engine;
    int32_t now = engine->SampleRate ? engine->SampleRate() : 44100;
    if (job.rate > 0 && job.rate != now) {
        if (!job.hasPlugins) {
            *error = "a job without \"plugins\" renders at the caller's engine rate (" + std::to_string(now) +
                     "), not at its \"rate\" " + std::to_string(job.rate) +
                     ": set the rate with VstHost_SetSampleRate before loading the plug-ins";
            return false;
        }
        int32_t choice = engine->RateChoice ? engine->RateChoice() : 0;
        if (engine->VstHost_SetSampleRate(job.rate) != 1) {
            *error = "the Orvane library cannot change its rate to " + std::to_string(job.rate) +
                     " while it plays or records";
            return false;
        }
        session->rateSet = true;
        session->rateChoice = choice;
        now = engine->SampleRate ? engine->SampleRate() : job.rate;
    }
    *frameRate = (uint32_t)now;
    return true;
}

// Also a job that names no format: its file is then 16-bit, as the outcome
// says, whatever the caller's own recordings take.
void SongSession_SetFormat(SongSession* session, const SongJob& job) {
    if (session->engine->FormatChoice) {
        session->formatChoice = session->engine->FormatChoice();
        session->formatSet = session->engine->RestoreFormat != nullptr;
    }
    int32_t bits = 16, isFloat = 0;
    SongSampleFormat_Bits(job.format, &bits, &isFloat);
    session->engine->VstHost_SetOutputSampleFormat(bits, isFloat);
}

bool SongSession_LoadMasterEffects(SongSession* session, const SongJob& job, std::string* error) {
    for (const SongPlugin& effect : job.masterEffects)
        if (!AddEffect(session, -1, effect, "", error)) return false;
    return true;
}

bool SongSession_CheckHost(const SongEngine& engine, const SongJob& job, std::string* error) {
    bool ready = engine.HostReady();
    if (job.hasPlugins && ready) {
        *error = "a job with \"plugins\" renders on a fresh host of its own, and the caller's host is set up: "
                 "free it first (VstHost_Free), or leave \"plugins\" out to render through its plug-ins";
        return false;
    }
    if (!job.hasPlugins && (!ready || engine.VstHost_GetPluginCount() <= 0)) {
        *error = "a job without \"plugins\" renders through the caller's plug-ins, and no plug-in is loaded: "
                 "set up the host and load one (VstHost_Init, VstHost_LoadPlugin), or name them in \"plugins\"";
        return false;
    }
    return true;
}

bool SongSession_Open(SongSession* session, const SongEngine* engine, std::string* error) {
    session->engine = engine;
    if (engine->VstHost_Init() != -1) {
        *error = "the Orvane library could not set up its host";
        return false;
    }
    session->ownsHost = true;
    engine->Eventint(ORVANE_EVENT_GATE);
    engine->CreateMidiEvents(2048);
    return true;
}

void SongSession_Borrow(SongSession* session, const SongEngine* engine) {
    session->engine = engine;
    int32_t count = engine->VstHost_GetPluginCount();
    for (int32_t index = 0; index < count; index++) {
        // The caller's effects hear their instruments, not the song.
        if (engine->VstPlugin_GetChain && engine->VstPlugin_GetChain(index) != -1) continue;
        session->plugins.push_back(index);
        session->paths.push_back("plug-in " + std::to_string(session->plugins.size()));
    }
}

bool SongSession_SetThreads(SongSession* session, int threads, std::string* error) {
    if (threads <= 0) return true;
    int32_t result = session->engine->VstHost_SetRenderThreads(threads);
    if (result != threads) {
        std::string reason = SongSession_LastError(session);
        *error = "the Orvane library could not start " + std::to_string(threads) + " render threads" +
                 (reason.empty() ? std::string() : ": " + reason);
        return false;
    }
    return true;
}

bool SongSession_LoadPlugin(SongSession* session, const SongPlugin& plugin, bool activate, std::string* error) {
    std::string path = LibraryPath(plugin.path);
    int32_t index = session->engine->VstHost_LoadPlugin(path.c_str());
    if (index < 0) {
        *error = LoadFailure(session, plugin.path, path);
        return false;
    }
    session->plugins.push_back(index);
    session->paths.push_back(plugin.path);
    if (!Configure(session, index, plugin, error)) return false;
    if (activate) session->engine->VstPlugin_SetActive(index, 1);
    return LoadChain(session, index, plugin, error);
}

bool SongSession_LoadEncoder(SongSession* session, const std::string& path, std::string* error) {
    int32_t result = session->engine->VstHost_LoadLameDll(LibraryPath(path).c_str());
    if (result == 1 || result == 3) {
        // 3: the caller had it loaded already, and keeps it.
        session->encoderLoaded = result == 1;
        return true;
    }
    std::string kind;
    if (!SongFiles_Exists(path))
        *error = "cannot load encoder library '" + path + "': there is no such file";
    else if (DescribeFile(session, path.c_str(), &kind) == ORVANE_FILE_FOREIGN_LIBRARY)
        *error = "cannot load encoder library '" + path + "': it is " + ForeignLibrary(session, kind);
    else
        *error = "cannot load encoder library '" + path + "': it does not load on this system or "
                 "lacks one of the BladeEnc entry points (beInitStream, beEncodeChunk, "
                 "beDeinitStream, beCloseStream, beVersion)";
    return false;
}

void SongSession_Close(SongSession* session) {
    if (!session->engine) return;
    if (session->ownsHost) session->engine->VstHost_Free();
    if (session->encoderLoaded) session->engine->VstHost_UnLoadLameDll();
    session->ownsHost = session->encoderLoaded = false;
    // The rate and format go back to what the caller had chosen.
    if (session->rateSet) session->engine->VstHost_SetSampleRate(session->rateChoice);
    if (session->formatSet) session->engine->RestoreFormat(session->formatChoice);
    session->rateSet = session->formatSet = false;
    // The paths stay: the outcome names the plug-ins after they are gone.
    session->plugins.clear();
    session->effects.clear();
}

std::string SongSession_PluginName(SongSession* session, size_t plugin) {
    // The plug-in is given no length: the buffer is far larger than the
    // interface's own limits so that a careless one cannot run past it.
    char name[4096];
    std::memset(name, 0, sizeof name);
    session->engine->VstPlugin_GetEffectName(session->plugins[plugin], name, 255);
    name[sizeof name - 1] = 0;
    return name[0] ? std::string(name) : FileName(session->paths[plugin]);
}

int32_t SongSession_FindParameter(SongSession* session, size_t plugin, const std::string& name, std::string* error) {
    // The caller's plug-ins have no path of the job's to go by.
    std::string who = session->ownsHost ? "plug-in '" + session->paths[plugin] + "'"
                                        : "plug-in " + std::to_string(plugin + 1);
    return FindParameterOf(session, session->plugins[plugin], who, name, error);
}

int32_t SongSession_FindEffectParameter(SongSession* session, size_t effect, const std::string& name,
                                        std::string* error) {
    return FindParameterOf(session, session->effects[effect], session->effectNames[effect], name, error);
}

std::string SongSession_LastError(SongSession* session) {
    char text[1024];
    std::memset(text, 0, sizeof text);
    if (session->engine->VstHost_GetLastError(text, (int32_t)sizeof text) <= 0) return "";
    text[sizeof text - 1] = 0;
    return text;
}
