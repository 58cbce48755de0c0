// See ProgramFile.h.
#include "tools/ProgramFile.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t Big32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

}  // namespace

ProgramFileInfo ProgramFile_Read(const char* path) {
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
    char text[256];
    if (info.chunk)
        std::snprintf(text, sizeof text, "program '%s' as the plug-in's own data (%u bytes), plug-in id '%s'",
                      info.name.c_str(), info.values, ProgramFile_IdText(info.pluginId).c_str());
    else
        std::snprintf(text, sizeof text, "program '%s' as %u parameter values, plug-in id '%s'",
                      info.name.c_str(), info.values, ProgramFile_IdText(info.pluginId).c_str());
    return text;
}
