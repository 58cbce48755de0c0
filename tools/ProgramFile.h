// What a VST 2 program file (.fxp) holds, as the library reads it, and the
// command's words for it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/OrvaneApi.h"

struct ProgramFileInfo {
    // A program file as a save writes one, whole as far as a load reads it.
    bool valid = false;
    // False when the library cannot read program files for the command:
    // the file is then handed over unread and nothing below is known.
    bool known = false;
    bool chunk = false;
    uint32_t pluginId = 0;
    uint32_t values = 0;  // parameters, or chunk bytes
    std::string name;
};

ProgramFileInfo ProgramFile_Read(const OrvaneApi& api, const char* path);
// "program 'Pad' as 8 parameter values, plug-in id 'OrvD'"
std::string ProgramFile_Describe(const ProgramFileInfo& info);
// A plug-in id as its four characters ('?' for those that do not print).
std::string ProgramFile_IdText(uint32_t id);
