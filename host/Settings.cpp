/*
 * Looks a setting up in the environment first and then in a "key = value" file in the folder of
 * the library's own module. Values are trimmed of blanks and cut to the caller's buffer. The file
 * is opened and parsed again on each lookup, so nothing is cached or shared between calls.
 */
#include "host/Settings.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Platform.h"

namespace {

const size_t ConfigReadLimit = 16384;
const char ConfigFileName[] = "orvane.conf";

bool Blank_Is(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void Text_CopyTrimmed(char* target, size_t capacity, const char* begin, const char* end) {
    while (begin < end && Blank_Is(*begin)) ++begin;
    while (end > begin && Blank_Is(end[-1])) --end;
    // Capacity must be at least 1, or the subtraction wraps; the callers turn 0 away first. Ten
    // characters into a capacity of 4 leave three and the zero.
    size_t length = (size_t)(end - begin) < capacity - 1 ? (size_t)(end - begin) : capacity - 1;
    std::memcpy(target, begin, length);
    target[length] = 0;
}

// name after the folder of path, into path; false when it does not fit or
// path names no folder.
bool Path_ReplaceFileName(char* path, size_t size, const char* name) {
    char* slash = std::strrchr(path, '/');
    char* backslash = std::strrchr(path, '\\');
    if (backslash > slash) slash = backslash;
    size_t nameSize = std::strlen(name) + 1;
    // nameSize counts the terminating zero, so a name that exactly fills the buffer still fits.
    if (!slash || (size_t)(slash + 1 - path) + nameSize > size) return false;
    std::memcpy(slash + 1, name, nameSize);
    return true;
}

// The value of key on one line, if the line sets it.
bool Line_ReadKey(const char* line, const char* end, const char* key, char* value, size_t capacity) {
    while (line < end && Blank_Is(*line)) ++line;
    size_t keyLength = std::strlen(key);
    if ((size_t)(end - line) <= keyLength || std::strncmp(line, key, keyLength) != 0) return false;
    const char* equals = line + keyLength;
    while (equals < end && Blank_Is(*equals)) ++equals;
    // Rejects longer names that merely begin with the key: for "rate", the line "rate2 = 5" passes
    // the prefix test but has '2' here.
    if (equals >= end || *equals != '=') return false;
    // Goes through a local buffer so that an empty value leaves what an earlier line stored in
    // value untouched.
    char found[1024];
    Text_CopyTrimmed(found, sizeof found, equals + 1, end);
    if (!*found) return false;
    Text_CopyTrimmed(value, capacity, found, found + std::strlen(found));
    return true;
}

}  // namespace

bool Config_ReadKey(const char* path, const char* key, char* value, size_t capacity) {
    if (!path || !key || !*key || !value || capacity == 0) return false;
    PlatformFile file = Platform_FileOpenExisting(path);
    if (!file) return false;
    char* text = new (std::nothrow) char[ConfigReadLimit + 1];
    // Only the first ConfigReadLimit bytes count; a setting beyond them is not seen.
    uint32_t length = text ? Platform_FileRead(file, text, ConfigReadLimit) : 0;
    Platform_FileClose(file);
    if (!text) return false;
    text[length] = 0;
    bool found = false;
    for (char* line = text; line && *line;) {
        char* next = std::strchr(line, '\n');
        char* end = next ? next : line + std::strlen(line);
        // Every line is parsed even after a match, so the last non-empty one wins: "a=1" followed
        // by "a=2" gives 2.
        found |= Line_ReadKey(line, end, key, value, capacity);
        line = next ? next + 1 : nullptr;
    }
    delete[] text;
    return found;
}

bool Settings_PathBesideLibrary(const char* name, char* path, size_t size) {
    return Platform_OwnModulePath(path, size) && Path_ReplaceFileName(path, size, name);
}

void Settings_ConfigPath(char* path, size_t size) {
    if (size == 0) return;
    // The fallback is the bare file name, which resolves against the working directory.
    if (!Settings_PathBesideLibrary(ConfigFileName, path, size)) Text_CopyTrimmed(path, size, ConfigFileName, ConfigFileName + sizeof ConfigFileName - 1);
}

SettingSource Setting_Read(const char* environmentName, const char* configKey, char* value, size_t capacity) {
    if (!value || capacity == 0) return SettingAbsent;
    *value = 0;
    const char* environment = environmentName ? std::getenv(environmentName) : nullptr;
    if (environment) {
        Text_CopyTrimmed(value, capacity, environment, environment + std::strlen(environment));
        // A variable that is set but blank counts as absent, and the file is asked next.
        if (*value) return SettingFromEnvironment;
    }
    char path[4096];
    if (configKey && Settings_PathBesideLibrary(ConfigFileName, path, sizeof path) &&
        Config_ReadKey(path, configKey, value, capacity))
        return SettingFromConfig;
    *value = 0;
    return SettingAbsent;
}
