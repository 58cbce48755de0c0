// The settings a caller makes without changing its code: an environment
// variable, else a line key = value in orvane.conf beside the library. The
// subsystems that own a setting keep what their extension export set, and
// ask here only when nothing was set that way.
#pragma once

#include <cstddef>

enum SettingSource { SettingFromEnvironment, SettingFromConfig, SettingAbsent };

// The setting's value, trimmed, into value (empty and SettingAbsent when
// neither names it; an empty environment variable counts as unset). A value
// longer than capacity - 1 is cut.
SettingSource Setting_Read(const char* environmentName, const char* configKey, char* value, size_t capacity);

// The value of key in the configuration file at path: its last line
// "key = value" with a value that is not empty. Only the file's first 16 KB
// are read; lines that are anything else are ignored.
bool Config_ReadKey(const char* path, const char* key, char* value, size_t capacity);

// The path of a file called name in the library's own folder.
bool Settings_PathBesideLibrary(const char* name, char* path, size_t size);

// Where orvane.conf is read from, for texts that tell a user where to
// change a setting ("orvane.conf" when the library's folder is unknown).
void Settings_ConfigPath(char* path, size_t size);
