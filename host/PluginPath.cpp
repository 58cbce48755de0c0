/*
 * Splits "file#id" by the text and by what opens on disk, and tests for the CLAP ending.
 */
#include "host/PluginPath.h"

#include <cstring>

#include "platform/Platform.h"

namespace {

bool File_Opens(const char* path) {
    PlatformFile file = Platform_FileOpenExisting(path);
    if (file) Platform_FileClose(file);
    return file != nullptr;
}

}  // namespace

void PluginPath_Split(const char* path, std::string* file, std::string* id) {
    file->assign(path ? path : "");
    id->clear();
    const char* hash = path ? std::strrchr(path, '#') : nullptr;
    // The path stays whole when either side of '#' would be empty; "a.clap#x" gives "a.clap" and
    // "x" unless a file of that full name opens.
    if (!hash || hash == path || !hash[1] || std::strpbrk(hash, "/\\") || File_Opens(path)) return;
    file->assign(path, (size_t)(hash - path));
    id->assign(hash + 1);
}

bool PluginPath_IsClapFile(const char* file) {
    size_t length = file ? std::strlen(file) : 0;
    if (length < 5) return false;
    const char* end = file + length - 5;
    const char* extension = ".clap";
    // Setting bit 0x20 lowers ASCII capitals, so "X.CLAP" matches.
    for (int i = 0; i < 5; ++i)
        if ((end[i] | 0x20) != extension[i] && end[i] != extension[i]) return false;
    return true;
}
