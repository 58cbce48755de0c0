// Where a VST 3 path leads (bundle folder, module inside it, single-file
// module, "#class name"), and the module's own start and end: its entry
// function once, when the first instance of it starts, its exit once the
// last has closed, and its factory held in between.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Guarded.h"
#include "vst3/Vst3.h"
#include "vst3/Vst3Module.h"

namespace {

const char BundleSuffix[] = ".vst3";

// The bundle's machine folders, this build's own first: the others are for
// a bridge, whose binary then decides the kind.
struct MachineFolder {
    const char* folder;
    const char* extension;
};

#if defined(_WIN32) && defined(_WIN64)
const MachineFolder MachineFolders[] = {
    {"x86_64-win", ".vst3"}, {"x86-win", ".vst3"}, {"x86_64-linux", ".so"}};
#elif defined(_WIN32)
const MachineFolder MachineFolders[] = {
    {"x86-win", ".vst3"}, {"x86_64-win", ".vst3"}, {"x86_64-linux", ".so"}};
#else
const MachineFolder MachineFolders[] = {
    {"x86_64-linux", ".so"}, {"x86_64-win", ".vst3"}, {"x86-win", ".vst3"}};
#endif

bool Char_IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool Text_EndsWithNoCase(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        char a = text[text.size() - length + i];
        char b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool File_Exists(const std::string& path) {
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (file) Platform_FileClose(file);
    return file != nullptr;
}

// The path without its "#class name", and without separators at its end.
std::string Path_WithoutClass(const char* path) {
    const char* mark = std::strrchr(path, '#');
    std::string bare = mark ? std::string(path, (size_t)(mark - path)) : std::string(path);
    // A file whose own name holds a '#' keeps it.
    if (mark && File_Exists(path)) bare = path;
    while (bare.size() > 1 && Char_IsSeparator(bare.back())) bare.pop_back();
    return bare;
}

// The folder part and the last component of a path.
std::string Path_Parent(const std::string& path) {
    size_t at = path.size();
    while (at > 0 && !Char_IsSeparator(path[at - 1])) --at;
    return at > 0 ? path.substr(0, at - 1) : std::string();
}

std::string Path_Name(const std::string& path) {
    size_t at = path.size();
    while (at > 0 && !Char_IsSeparator(path[at - 1])) --at;
    return path.substr(at);
}

// A module inside a bundle: <bundle>.vst3/Contents/<machine>/<file>.
bool Path_IsInsideBundle(const std::string& path) {
    std::string machine = Path_Parent(path);
    std::string contents = Path_Parent(machine);
    return Path_Name(contents) == "Contents" && Text_EndsWithNoCase(Path_Parent(contents), BundleSuffix);
}

// The bundle's module for one machine folder: named after the bundle.
std::string Bundle_Module(const std::string& bundle, const MachineFolder& machine) {
    std::string name = Path_Name(bundle);
    std::string stem = name.substr(0, name.size() - (sizeof BundleSuffix - 1));
    return bundle + "/Contents/" + machine.folder + "/" + stem + machine.extension;
}

// ---- Modules in use ----

struct ModuleRecord {
    PlatformLibrary library;
    Vst3Factory* factory;
    int32_t users;
};

struct ModuleTable {
    PlatformLock* lock;
    std::vector<ModuleRecord> modules;
};

ModuleTable g_modules = {Platform_LockCreate(), {}};

struct ModuleTableRelease {
    ~ModuleTableRelease() { Platform_LockDestroy(g_modules.lock); }
};

ModuleTableRelease g_moduleTableRelease;

ModuleRecord* Module_Find(PlatformLibrary library) {
    for (ModuleRecord& record : g_modules.modules)
        if (record.library == library) return &record;
    return nullptr;
}

// The module's exit function, if it has one.
void Module_Exit(PlatformLibrary library) {
#if defined(_WIN32)
    Vst3ExitDllProc exit = (Vst3ExitDllProc)Platform_LibrarySymbol(library, "ExitDll");
#else
    Vst3ModuleExitProc exit = (Vst3ModuleExitProc)Platform_LibrarySymbol(library, "ModuleExit");
#endif
    if (exit) Guarded_Call([&] { exit(); });
}

// The module's entry function, then its factory; null when either fails.
Vst3Factory* Module_Start(PlatformLibrary library, const char** failure) {
#if defined(_WIN32)
    Vst3InitDllProc entry = (Vst3InitDllProc)Platform_LibrarySymbol(library, "InitDll");
    bool entered = true;
    if (entry && !Guarded_Call([&] { entered = entry(); })) entered = false;
#else
    Vst3ModuleEntryProc entry = (Vst3ModuleEntryProc)Platform_LibrarySymbol(library, "ModuleEntry");
    bool entered = true;
    if (entry && !Guarded_Call([&] { entered = entry(library); })) entered = false;
#endif
    if (!entered) {
        *failure = "the VST 3 module's entry function failed";
        return nullptr;
    }
    Vst3GetFactoryProc getFactory = (Vst3GetFactoryProc)Platform_LibrarySymbol(library, "GetPluginFactory");
    Vst3Factory* factory = nullptr;
    if (!getFactory || !Guarded_Call([&] { factory = getFactory(); })) factory = nullptr;
    if (!factory) {
        *failure = "the VST 3 module gave no plug-in factory";
        Module_Exit(library);
    }
    return factory;
}

}  // namespace

Vst3Factory* Vst3Module_Acquire(PlatformLibrary library, const char** failure) {
    Platform_LockEnter(g_modules.lock);
    ModuleRecord* record = Module_Find(library);
    Vst3Factory* factory = record ? record->factory : nullptr;
    if (record) {
        ++record->users;
    } else {
        factory = Module_Start(library, failure);
        if (factory) {
            try {
                g_modules.modules.push_back(ModuleRecord{library, factory, 1});
            } catch (const std::bad_alloc&) {
                Guarded_Call([&] { factory->table->release(factory); });
                Module_Exit(library);
                *failure = "out of memory";
                factory = nullptr;
            }
        }
    }
    Platform_LockLeave(g_modules.lock);
    return factory;
}

void Vst3Module_Release(PlatformLibrary library) {
    Platform_LockEnter(g_modules.lock);
    ModuleRecord* record = Module_Find(library);
    if (record && --record->users == 0) {
        Vst3Factory* factory = record->factory;
        *record = g_modules.modules.back();
        g_modules.modules.pop_back();
        if (g_modules.modules.empty()) g_modules.modules.shrink_to_fit();
        Guarded_Call([&] { factory->table->release(factory); });
        Module_Exit(library);
    }
    Platform_LockLeave(g_modules.lock);
}

bool Vst3_IsPluginPath(const char* path) {
    if (!path || !*path) return false;
    std::string bare = Path_WithoutClass(path);
    return Text_EndsWithNoCase(bare, BundleSuffix) || Path_IsInsideBundle(bare);
}

bool Vst3_ModulePath(const char* path, char* module, size_t size) {
    if (!Vst3_IsPluginPath(path) || !module || size == 0) return false;
    std::string bare = Path_WithoutClass(path);
    std::string found;
    if (Text_EndsWithNoCase(bare, BundleSuffix)) {
        for (const MachineFolder& machine : MachineFolders) {
            std::string candidate = Bundle_Module(bare, machine);
            if (File_Exists(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    // A single-file module, or one named inside its bundle.
    if (found.empty() && File_Exists(bare)) found = bare;
    if (found.empty() || found.size() + 1 > size) return false;
    std::memcpy(module, found.c_str(), found.size() + 1);
    return true;
}

const char* Vst3_ClassName(const char* path) {
    if (!path) return "";
    const char* mark = std::strrchr(path, '#');
    if (!mark || File_Exists(path)) return "";
    return mark + 1;
}

bool Vst3_IsModule(PlatformLibrary library) {
    return library && Platform_LibrarySymbol(library, "GetPluginFactory") != nullptr;
}
