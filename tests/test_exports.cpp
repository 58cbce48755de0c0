// The built library exports exactly the 39 names of the public header,
// undecorated, and each resolves through the system's loader.
#include <gtest/gtest.h>

#include <fstream>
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

const char* LibraryPath() {
#if defined(_WIN32)
    return "Orvane.dll";
#else
    return "./libOrvane.so";
#endif
}

}  // namespace

TEST(Exports, TheThirtyNineNamesResolveUndecorated) {
    std::vector<std::string> names = ExportNames();
    ASSERT_EQ(names.size(), 39u);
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

TEST(Exports, AnUninitialisedHostAnswersEveryCallWithItsFailure) {
    PlatformLibrary library = Platform_LibraryLoad(LibraryPath());
    ASSERT_NE(library, nullptr);
#if defined(_WIN32)
#define CALLCONV __stdcall
#else
#define CALLCONV
#endif
    typedef int32_t(CALLCONV * IndexProc)(int32_t);
    const char* indexFunctions[] = {"VstPlugin_Free",          "VstPlugin_GetVolume",   "VstPlugin_GetActive",
                                    "VstPlugin_CloseEditor",   "VstPlugin_EditIdle",    "VstPlugin_GetEditorHeight",
                                    "VstPlugin_GetEditorWidth"};
    for (const char* name : indexFunctions) {
        IndexProc proc = (IndexProc)Platform_LibrarySymbol(library, name);
        ASSERT_NE(proc, nullptr) << name;
        EXPECT_EQ(proc(0), 0) << name;
    }
    IndexProc programCount = (IndexProc)Platform_LibrarySymbol(library, "VstPlugin_GetProgramCount");
    EXPECT_EQ(programCount(0), -1);
    IndexProc currentProgram = (IndexProc)Platform_LibrarySymbol(library, "VstPlugin_GetCurrentProgramIndex");
    EXPECT_EQ(currentProgram(0), -1);
    typedef int32_t(CALLCONV * CountProc)();
    EXPECT_EQ(((CountProc)Platform_LibrarySymbol(library, "VstHost_GetPluginCount"))(), 0);
    typedef int32_t(CALLCONV * PathProc)(const char*);
    EXPECT_EQ(((PathProc)Platform_LibrarySymbol(library, "VstHost_LoadPlugin"))("nothing"), -1);
    Platform_LibraryFree(library);
}
