// See ProgramFile.h.
#include "tools/ProgramFile.h"

#include <cstdio>
#include <cstring>

// Asks the library what a program file holds and puts the answer into words. The valid and known
// flags keep a refused file (both false) apart from one that could not be examined (valid only),
// and the description checks known before using any other field.
ProgramFileInfo ProgramFile_Read(const OrvaneApi& api, const char* path) {
    ProgramFileInfo info;
    if (!api.VstHost_ReadPresetFile) {
        info.valid = true;
        return info;
    }
    OrvanePresetFileInfo read;
    std::memset(&read, 0, sizeof read);
    read.Size = (int32_t)sizeof read;
    // A file without the marks would still be handed over, but a text file
    // given in the wrong place is no program of another plug-in.
    if (api.VstHost_ReadPresetFile(path, &read) != 1 || !read.Marked) return info;
    info.valid = info.known = true;
    info.chunk = read.Kind == ORVANE_PRESET_CHUNK;
    info.pluginId = (uint32_t)read.UniqueId;
    info.values = (uint32_t)read.Values;
    // Ends the text inside the array, since the assignment below reads up to the first zero byte.
    read.Name[sizeof read.Name - 1] = 0;
    info.name = read.Name;
    return info;
}

// Takes the highest byte first: 0x4F727644 gives "OrvD", and a zero byte becomes '?'.
std::string ProgramFile_IdText(uint32_t id) {
    char text[5];
    for (int i = 0; i < 4; i++) {
        char c = (char)(id >> (24 - 8 * i));
        text[i] = (c >= 32 && c < 127) ? c : '?';
    }
    text[4] = 0;
    return text;
}

std::string ProgramFile_Describe(const ProgramFileInfo& info) {
    if (!info.known) return "the program file";
    // A long name is cut by snprintf at 255 characters, losing the end of the sentence.
    char text[256];
    if (info.chunk)
        std::snprintf(text, sizeof text, "program '%s' as the plug-in's own data (%u bytes), plug-in id '%s'",
                      info.name.c_str(), info.values, ProgramFile_IdText(info.pluginId).c_str());
    else
        std::snprintf(text, sizeof text, "program '%s' as %u parameter values, plug-in id '%s'",
                      info.name.c_str(), info.values, ProgramFile_IdText(info.pluginId).c_str());
    return text;
}
