// A plug-in path as callers give it: a file, or "file#id" for one plug-in
// of a file that holds several (a CLAP file's factory).
#pragma once

#include <string>

// The file and the id ("" when none is chosen). The split is made at the
// last '#' with no folder separator after it, and only when the whole path
// names no file: a file may have '#' in its name.
void PluginPath_Split(const char* path, std::string* file, std::string* id);

// Whether the file's name ends in ".clap" (in any case).
bool PluginPath_IsClapFile(const char* file);
