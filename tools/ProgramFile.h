// What a VST 2 program file (.fxp) says about itself, read with no help from
// the library.
#pragma once

#include <cstdint>
#include <string>

struct ProgramFileInfo {
    bool valid = false;
    bool chunk = false;
    uint32_t pluginId = 0;
    uint32_t values = 0;  // parameters, or chunk bytes
    std::string name;
};

ProgramFileInfo ProgramFile_Read(const char* path);
// "program 'Pad' as 8 parameter values, plug-in id 'OrvD'"
std::string ProgramFile_Describe(const ProgramFileInfo& info);
// A plug-in id as its four characters ('?' for those that do not print).
std::string ProgramFile_IdText(uint32_t id);
