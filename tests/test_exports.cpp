// The built library exports exactly the 39 names of the public header and
// its extensions, undecorated, and each resolves through the system's loader;
// the module-definition file and the header list the same names.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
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

// The 39, in the order of the export table, then the extensions.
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
const char* const ExtensionExports[] = {
    "VstPlugin_GetParameterCount", "VstPlugin_GetParameterName", "VstPlugin_GetParameterLabel",
    "VstPlugin_GetParameterDisplay", "VstPlugin_GetParameter", "VstPlugin_SetParameter", "VstPlugin_GetInfo",
    "VstHost_GetLastError", "VstHost_GetVersion", "VstHost_SetRenderThreads", "VstHost_SetBridgeMode",
};

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ExpectedExtensions() {
    return std::vector<std::string>(std::begin(ExtensionExports), std::end(ExtensionExports));
}

// Every name the public header declares with ORVANE_API, in its order.
std::vector<std::string> HeaderNames() {
    std::ifstream header(ORVANE_SOURCE_DIR "/include/Orvane.h");
    std::stringstream text;
    text << header.rdbuf();
    std::string all = text.str();
    std::vector<std::string> names;
    const std::string marker = "ORVANE_CALL ";
    for (size_t at = all.find("\nORVANE_API "); at != std::string::npos; at = all.find("\nORVANE_API ", at + 1)) {
        size_t call = all.find(marker, at);
        size_t paren = all.find('(', call);
        if (call == std::string::npos || paren == std::string::npos) continue;
        std::string name = all.substr(call + marker.size(), paren - call - marker.size());
        if (name.find_first_of(" \n;") == std::string::npos) names.push_back(name);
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
// header declares in its own section.
TEST(Exports, TheTableHoldsTheThirtyNineThenTheExtensions) {
    std::vector<std::string> names = ExportNames();
    ASSERT_GE(names.size(), 39u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 39),
              std::vector<std::string>(std::begin(OriginalExports), std::end(OriginalExports)));
    EXPECT_EQ(Sorted(std::vector<std::string>(names.begin() + 39, names.end())), Sorted(ExpectedExtensions()));
    EXPECT_EQ(Sorted(HeaderNames()), Sorted(names)) << "the header and the export table name the same functions";
    std::ifstream header(ORVANE_SOURCE_DIR "/include/Orvane.h");
    std::stringstream text;
    text << header.rdbuf();
    size_t section = text.str().find("==== Extensions ====");
    ASSERT_NE(section, std::string::npos);
    for (const char* name : ExtensionExports)
        EXPECT_GT(text.str().find(std::string(" ") + name + "("), section) << name << " is declared among the extensions";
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

