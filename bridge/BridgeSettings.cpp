// Which plug-ins are served from a bridge: the mode set through the export,
// else ORVANE_BRIDGE, else bridge= in orvane.conf beside the library, else
// auto. A mode is "auto", "all", "off", or file-name patterns (* and ?)
// separated by commas, colons or blanks; a pattern with a slash is matched
// against the whole path, any other against the file name.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bridge/Bridge.h"
#include "bridge/LibraryKind.h"
#include "host/Settings.h"
#include "platform/Platform.h"

namespace {

const size_t ModeCapacity = 1024;
const char ConfigFileName[] = "orvane.conf";
const char ConfigKey[] = "bridge";

struct BridgeSettingState {
    PlatformLock* lock;
    bool set;  // a mode came through the export
    char mode[ModeCapacity];
};

BridgeSettingState g_setting = {Platform_LockCreate(), false, {0}};

// The lock goes with the library, so a caller that unloads it leaves nothing.
struct SettingLockRelease {
    ~SettingLockRelease() { Platform_LockDestroy(g_setting.lock); }
};
SettingLockRelease g_settingLockRelease;

bool Glob_Match(const char* pattern, const char* patternEnd, const char* text) {
    while (pattern < patternEnd) {
        if (*pattern == '*') {
            for (const char* rest = text;; ++rest) {
                if (Glob_Match(pattern + 1, patternEnd, rest)) return true;
                if (!*rest) return false;
            }
        }
        if (!*text || (*pattern != '?' && *pattern != *text)) return false;
        ++pattern;
        ++text;
    }
    return !*text;
}

bool Separator_Is(char c) { return c == ',' || c == ':' || c == ' ' || c == '\t'; }

const char* FileName_Of(const char* path) {
    const char* name = path;
    for (const char* at = path; *at; ++at)
        if (*at == '/' || *at == '\\') name = at + 1;
    return name;
}

bool Word_Is(const char* mode, const char* word) { return std::strcmp(mode, word) == 0; }

bool Patterns_Match(const char* patterns, const char* path) {
    const char* at = patterns;
    while (*at) {
        while (Separator_Is(*at)) ++at;
        const char* end = at;
        bool hasSlash = false;
        while (*end && !Separator_Is(*end)) hasSlash |= *end++ == '/';
        if (end > at && Glob_Match(at, end, hasSlash ? path : FileName_Of(path))) return true;
        at = end;
    }
    return false;
}

// A mode is valid when it is a word or names at least one pattern.
bool Mode_IsValid(const char* mode) {
    for (const char* at = mode; *at; ++at)
        if (!Separator_Is(*at)) return true;
    return false;
}

void Text_CopyTrimmed(char* target, size_t capacity, const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    size_t length = (size_t)(end - begin) < capacity - 1 ? (size_t)(end - begin) : capacity - 1;
    std::memcpy(target, begin, length);
    target[length] = 0;
}

// bridge= from orvane.conf in the library's folder.
bool Config_ReadMode(char* mode, size_t capacity) {
    char path[4096];
    return Bridge_PathBesideLibrary(ConfigFileName, path, sizeof path) && BridgeConfig_Read(path, mode, capacity);
}

// Where the mode in effect came from, so that a reason can say where to
// change it.
enum ModeSource { ModeFromExport, ModeFromEnvironment, ModeFromConfig, ModeByDefault };

// The mode in effect, into mode.
ModeSource Mode_Current(char* mode, size_t capacity) {
    Platform_LockEnter(g_setting.lock);
    bool set = g_setting.set;
    if (set) std::strcpy(mode, g_setting.mode);
    Platform_LockLeave(g_setting.lock);
    if (set) return ModeFromExport;
    const char* environment = std::getenv("ORVANE_BRIDGE");
    if (environment && Mode_IsValid(environment)) {
        Text_CopyTrimmed(mode, capacity, environment, environment + std::strlen(environment));
        return ModeFromEnvironment;
    }
    if (Config_ReadMode(mode, capacity)) return ModeFromConfig;
    std::strcpy(mode, "auto");
    return ModeByDefault;
}

// The setting as its user wrote it: ORVANE_BRIDGE=off, bridge=off in the
// file, or the export's call.
void Mode_SourceText(ModeSource source, const char* mode, char* text, size_t size) {
    char config[4096];
    switch (source) {
    case ModeFromExport: std::snprintf(text, size, "VstHost_SetBridgeMode(\"%s\")", mode); break;
    case ModeFromEnvironment: std::snprintf(text, size, "ORVANE_BRIDGE=%s", mode); break;
    case ModeFromConfig:
        if (!Bridge_PathBesideLibrary(ConfigFileName, config, sizeof config)) std::strcpy(config, ConfigFileName);
        std::snprintf(text, size, "bridge=%s in %s", mode, config);
        break;
    default: std::snprintf(text, size, "%s", mode); break;
    }
}

// How to change the setting to auto where it was made.
const char* Mode_HowToAuto(ModeSource source) {
    switch (source) {
    case ModeFromExport: return "VstHost_SetBridgeMode(\"auto\")";
    case ModeFromEnvironment: return "ORVANE_BRIDGE=auto (or no ORVANE_BRIDGE)";
    default: return "bridge=auto there";
    }
}

}  // namespace

// Only the key bridge is read; a value of nothing but separators is none.
bool BridgeConfig_Read(const char* path, char* mode, size_t capacity) {
    return Config_ReadKey(path, ConfigKey, mode, capacity) && Mode_IsValid(mode);
}

bool Bridge_ShouldIsolate(const char* path) {
    if (!path || !Platform_ProcessSupported()) return false;
    char mode[ModeCapacity];
    Mode_Current(mode, sizeof mode);
    if (Word_Is(mode, "off")) return false;
    if (Word_Is(mode, "all")) return true;
    // Foreign binaries, when a bridge for their kind is there; without one
    // the load goes on in process and fails with what the file is.
    if (Word_Is(mode, "auto")) {
        LibraryBinary binary = LibraryKind_Binary(path);
        BridgeProgram program;
        return binary != LibraryBinaryOther && binary != LibraryKind_Own() && Bridge_ProgramFor(path, &program);
    }
    return Patterns_Match(mode, path);
}

int32_t Bridge_SetMode(const char* mode) {
    bool clear = !mode || !*mode;
    if (!clear && (std::strlen(mode) >= ModeCapacity || !Mode_IsValid(mode))) return 0;
    Platform_LockEnter(g_setting.lock);
    g_setting.set = !clear;
    if (!clear) Text_CopyTrimmed(g_setting.mode, sizeof g_setting.mode, mode, mode + std::strlen(mode));
    Platform_LockLeave(g_setting.lock);
    return 1;
}

namespace {

bool File_Exists(const char* path) {
    PlatformFile file = Platform_FileOpenExisting(path);
    if (file) Platform_FileClose(file);
    return file != nullptr;
}

// The bridge program for each kind of library.
const char* Executable_NameFor(LibraryBinary binary) {
    switch (binary) {
    case LibraryBinaryElf64: return "orvane-bridge";
    case LibraryBinaryPe32: return "orvane-bridge32.exe";
    case LibraryBinaryPe64: return "orvane-bridge64.exe";
    default: return nullptr;
    }
}

bool Binary_IsWindows(LibraryBinary binary) { return binary == LibraryBinaryPe32 || binary == LibraryBinaryPe64; }

// Why no program of that kind can be started here, into text.
void Binary_WhyNotRunnable(LibraryBinary binary, char* text, size_t size) {
    if (Binary_IsWindows(LibraryKind_Own())) {
        std::snprintf(text, size, "this 32-bit Windows runs no 64-bit programs, so no 64-bit bridge can serve it");
        return;
    }
    if (!Binary_IsWindows(binary)) {
        std::snprintf(text, size, "no bridge of its kind runs here");
        return;
    }
    char where[512];
    Platform_WineMissingText(where, sizeof where);
    std::snprintf(text, size,
                  "Windows plug-ins are served here through Wine, which was not found: %s. Install Wine, or "
                  "set ORVANE_WINE to the wine program",
                  where[0] ? where : "it could not be started");
}

// Where this build can start a program of that kind: its own kind; on
// Windows the other width (64-bit Windows runs both); on Linux Windows
// programs, through Wine.
bool Binary_CanRunHere(LibraryBinary binary, bool* underWine) {
    LibraryBinary own = LibraryKind_Own();
    *underWine = false;
    if (binary == own) return true;
    if (!Binary_IsWindows(binary)) return false;
    if (Binary_IsWindows(own)) return binary != LibraryBinaryPe64 || Platform_Runs64BitPrograms();
    char wine[4096];
    *underWine = Platform_WineFind(wine, sizeof wine);
    return *underWine;
}

}  // namespace

bool Bridge_PathBesideLibrary(const char* name, char* path, size_t size) {
    return Settings_PathBesideLibrary(name, path, size);
}

// In ORVANE_BRIDGE_FOLDER when that is set, else beside the library. A file
// of no kind a bridge serves goes to this build's own bridge, which fails
// the load with the loader's reason.
bool Bridge_ProgramFor(const char* pluginPath, BridgeProgram* program) {
    LibraryBinary binary = LibraryKind_Binary(pluginPath);
    if (binary == LibraryBinaryOther) binary = LibraryKind_Own();
    const char* name = Executable_NameFor(binary);
    if (!name || !Binary_CanRunHere(binary, &program->underWine)) return false;
    char* path = program->path;
    size_t size = sizeof program->path;
    const char* folder = std::getenv("ORVANE_BRIDGE_FOLDER");
    if (folder && *folder) {
        size_t length = std::strlen(folder);
        if (length + std::strlen(name) + 2 > size) return false;
        std::memcpy(path, folder, length);
        path[length] = '/';
        std::strcpy(path + length + 1, name);
    } else if (!Bridge_PathBesideLibrary(name, path, size)) {
        return false;
    }
    return File_Exists(path);
}

// Only files of a kind some bridge serves have a reason here: another
// machine's library has none that a setting could change.
bool Bridge_WhyNotServed(const char* path, char* text, size_t size) {
    if (!path || !text || size == 0) return false;
    LibraryBinary binary = LibraryKind_Binary(path);
    if (binary == LibraryBinaryOther || binary == LibraryKind_Own() || !Executable_NameFor(binary)) return false;
    if (!Platform_ProcessSupported()) {
        std::snprintf(text, size, "plug-ins cannot be served from a bridge process on this platform");
        return true;
    }
    char mode[ModeCapacity];
    ModeSource source = Mode_Current(mode, sizeof mode);
    char setting[ModeCapacity + 4200];
    Mode_SourceText(source, mode, setting, sizeof setting);
    if (Word_Is(mode, "off")) {
        std::snprintf(text, size, "bridging is off (%s); %s serves such plug-ins from a bridge process", setting,
                      Mode_HowToAuto(source));
        return true;
    }
    if (!Word_Is(mode, "auto") && !Word_Is(mode, "all") && !Patterns_Match(mode, path)) {
        std::snprintf(text, size, "the bridge setting (%s) names other files; add this one's name to it, or use %s",
                      setting, Mode_HowToAuto(source));
        return true;
    }
    bool underWine = false;
    if (!Binary_CanRunHere(binary, &underWine)) {
        Binary_WhyNotRunnable(binary, text, size);
        return true;
    }
    BridgeProgram program;
    program.path[0] = 0;
    if (!Bridge_ProgramFor(path, &program)) {
        if (program.path[0])
            std::snprintf(text, size, "its bridge program %s is not there", program.path);
        else
            std::snprintf(text, size, "the path of its bridge program is too long");
        return true;
    }
    return false;
}
