// A plug-in library's entry function, found and called the one way the
// loader and the bridge program both use, and the choice of the plug-in's
// format: a VST 3 or CLAP plug-in is served by its adapter, which answers
// as a VST 2 plug-in would.
#include <cstring>

#include "clap/ClapAdapter.h"
#include "host/Host.h"
#include "host/PluginPath.h"
#include "vst3/Vst3.h"

const char* const PluginNoEntryText = "no entry point (neither \"main\" nor \"VSTPluginMain\")";

VstPluginEntry Plugin_FindEntry(PlatformLibrary library) {
    void* entry = Platform_LibrarySymbol(library, "main");
    if (!entry) entry = Platform_LibrarySymbol(library, "VSTPluginMain");
    return (VstPluginEntry)entry;
}

AEffect* Plugin_CallEntry(VstPluginEntry entry, const char** failure) {
    AEffect* effect = nullptr;
    if (!Guarded_Call([&] { effect = entry(HostCallback); })) {
        *failure = "the plug-in's entry function faulted";
        return nullptr;
    }
    if (!effect) *failure = "the plug-in's entry function returned no instance";
    return effect;
}

// A VST 3 path leads to its module; "file#id" (host/PluginPath.h) to its file.
const char* Plugin_LibraryPath(const char* path, char* buffer, size_t size) {
    if (Vst3_ModulePath(path, buffer, size)) return buffer;
    std::string file, id;
    PluginPath_Split(path, &file, &id);
    if (id.empty() || file.size() >= size) return path;
    std::memcpy(buffer, file.c_str(), file.size() + 1);
    return buffer;
}

namespace {

// A VST 3 path, or a library with no VST 2 entry but a VST 3 factory.
bool Plugin_IsVst3(PlatformLibrary library, const char* path) {
    return Vst3_IsPluginPath(path) || (!Plugin_FindEntry(library) && Vst3_IsModule(library));
}

AEffect* Clap_Instantiate(PlatformLibrary library, const char* file, const char* id, const char** failure) {
    AEffect* effect = nullptr;
    if (!Guarded_Call([&] { effect = ClapAdapter_Open(library, file, id, HostCallback, failure); })) {
        *failure = "the CLAP plug-in faulted during its start-up";
        return nullptr;
    }
    return effect;
}

}  // namespace

// A file named .clap is a CLAP plug-in; any other library that is no VST 3
// module is a VST 2 one unless it has no VST 2 entry but the CLAP one.
AEffect* Plugin_Instantiate(PlatformLibrary library, const char* path, const char** failure) {
    if (Plugin_IsVst3(library, path)) return Vst3_Open(library, path, HostCallback, failure);
    std::string file, id;
    PluginPath_Split(path, &file, &id);
    const char* chosen = id.empty() ? nullptr : id.c_str();
    bool clapFile = PluginPath_IsClapFile(file.c_str());
    VstPluginEntry entry = clapFile ? nullptr : Plugin_FindEntry(library);
    if (clapFile || (!entry && ClapAdapter_IsClapLibrary(library))) {
        if (!ClapAdapter_IsClapLibrary(library)) {
            *failure = "a .clap file without the CLAP entry (clap_entry)";
            return nullptr;
        }
        return Clap_Instantiate(library, file.c_str(), chosen, failure);
    }
    if (!entry) {
        *failure = PluginNoEntryText;
        return nullptr;
    }
    if (chosen) {
        *failure = "a plug-in chosen by id (file#id) is only offered by a CLAP or VST 3 file";
        return nullptr;
    }
    return Plugin_CallEntry(entry, failure);
}
