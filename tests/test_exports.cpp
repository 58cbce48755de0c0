// The module-definition file, the export table's source: the 39 names of the
// original interface first, in their order, then the extensions, which the
// header declares in a section of their own; the header declares exactly the
// file's names, and each resolves undecorated through the system's loader.
// That the built library exports these names and nothing else is read from
// the built file's own table (check-export-table.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace {

// The export table's source of truth is the module-definition file.
std::vector<std::string> ExportNames() {
    std::ifstream definitions(ORVANE_SOURCE_DIR "/Orvane.def");
    std::vector<std::string> names;
    std::string line;
    bool inExports = false;
    while (std::getline(definitions, line)) {
        std::istringstream words(line.substr(0, line.find(';')));
        std::string word;
        if (!(words >> word)) continue;
        if (word == "EXPORTS") {
            inExports = true;
        } else if (inExports) {
            // Entries carry their 32-bit stdcall argument size; the export itself is undecorated.
            names.push_back(word.substr(0, word.find('@')));
        }
    }
    return names;
}

// The 39 of the original interface, in the order of its export table.
const char* const OriginalExports[] = {
    "VstHost_Init", "VstHost_Free", "VstHost_GetPluginCount", "VstHost_LoadPlugin", "VstPlugin_Free",
    "Eventint", "CreateMidiEvents", "SendFixData", "FreeMidiEvents", "VstPlugin_MixerOutput",
    "VstPlugin_SetVolume", "VstPlugin_GetVolume", "VstPlugin_Reset", "VstHost_LoadLameDll",
    "VstHost_UnLoadLameDll", "VstHost_CreateOutFile", "VstHost_StartWriteOutFile", "VstHost_StopWriteOutFile",
    "VstHost_DoWriteOutFile", "VstHost_CloseOutFile", "VstHost_InitSound", "VstHost_SoundPlay",
    "VstHost_SoundStop", "VstHost_SoundFree", "VstPlugin_GetVendorString", "VstPlugin_GetEffectName",
    "VstPlugin_GetProgramCount", "VstPlugin_GetProgramName", "VstPlugin_SetProgram",
    "VstPlugin_GetCurrentProgramIndex", "VstPlugin_SetActive", "VstPlugin_GetActive", "VstPlugin_OpenEditor",
    "VstPlugin_CloseEditor", "VstPlugin_EditIdle", "VstPlugin_GetEditorHeight", "VstPlugin_GetEditorWidth",
    "VstPlugin_LoadPreset", "VstPlugin_SavePreset",
};

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::string HeaderText() {
    std::ifstream header(ORVANE_SOURCE_DIR "/include/Orvane.h");
    std::stringstream text;
    text << header.rdbuf();
    return text.str();
}

// Every name the public header declares with ORVANE_API, with where its
// declaration stands.
std::vector<std::pair<std::string, size_t>> HeaderDeclarations() {
    std::string all = HeaderText();
    std::vector<std::pair<std::string, size_t>> names;
    const std::string marker = "ORVANE_CALL ";
    for (size_t at = all.find("\nORVANE_API "); at != std::string::npos; at = all.find("\nORVANE_API ", at + 1)) {
        size_t call = all.find(marker, at);
        size_t paren = all.find('(', call);
        if (call == std::string::npos || paren == std::string::npos) continue;
        std::string name = all.substr(call + marker.size(), paren - call - marker.size());
        if (name.find_first_of(" \n;") == std::string::npos) names.emplace_back(name, at);
    }
    return names;
}

const char* LibraryPath() {
#if defined(_WIN32)
    return "Orvane.dll";
#else
    return "./libOrvane.so";
#endif
}

}  // namespace

// The 39 come first and unchanged; whatever follows is an extension the
// header declares in its own section, and the header declares nothing else.
TEST(Exports, TheTableHoldsTheThirtyNineThenTheHeadersExtensions) {
    std::vector<std::string> names = ExportNames();
    ASSERT_GT(names.size(), 39u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 39),
              std::vector<std::string>(std::begin(OriginalExports), std::end(OriginalExports)));
    std::vector<std::string> sorted = Sorted(names);
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name listed twice";

    std::vector<std::pair<std::string, size_t>> declarations = HeaderDeclarations();
    std::vector<std::string> declared;
    for (const auto& declaration : declarations) declared.push_back(declaration.first);
    EXPECT_EQ(Sorted(declared), sorted) << "the header and the export table name the same functions";
    size_t section = HeaderText().find("==== Extensions ====");
    ASSERT_NE(section, std::string::npos);
    for (const auto& declaration : declarations) {
        bool original = std::find(names.begin(), names.begin() + 39, declaration.first) != names.begin() + 39;
        EXPECT_EQ(declaration.second > section, !original)
            << declaration.first << (original ? " is one of the 39, declared among the extensions"
                                              : " is an extension, declared before their section");
    }
}

TEST(Exports, EveryNameResolvesUndecorated) {
    std::vector<std::string> names = ExportNames();
    ASSERT_FALSE(names.empty());
    PlatformLibrary library = Platform_LibraryLoad(LibraryPath());
    ASSERT_NE(library, nullptr);
    for (const std::string& name : names) EXPECT_NE(Platform_LibrarySymbol(library, name.c_str()), nullptr) << name;
#if defined(_WIN32)
    EXPECT_EQ(Platform_LibrarySymbol(library, "_VstHost_Init@0"), nullptr);
    EXPECT_EQ(Platform_LibrarySymbol(library, "VstHost_Init@0"), nullptr);
#endif
    EXPECT_EQ(Platform_LibrarySymbol(library, "Host_Init"), nullptr) << "internals stay inside";
    Platform_LibraryFree(library);
}

