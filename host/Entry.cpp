// A plug-in library's entry function, found and called the one way the
// loader and the bridge program both use, and the choice of the plug-in's
// format: a CLAP file is served by its adapter, which answers as a VST 2
// plug-in would.
#include "clap/ClapAdapter.h"
#include "host/Host.h"
#include "host/PluginPath.h"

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

namespace {

AEffect* Clap_Instantiate(PlatformLibrary library, const char* file, const char* id, const char** failure) {
    AEffect* effect = nullptr;
    if (!Guarded_Call([&] { effect = ClapAdapter_Open(library, file, id, HostCallback, failure); })) {
        *failure = "the CLAP plug-in faulted during its start-up";
        return nullptr;
    }
    return effect;
}

}  // namespace

PlatformLibrary Plugin_LibraryLoad(const char* path) {
    std::string file, id;
    PluginPath_Split(path, &file, &id);
    return Platform_LibraryLoad(file.c_str());
}

// A file named .clap is a CLAP plug-in; any other is a VST 2 library unless
// it has no VST 2 entry but the CLAP one.
AEffect* Plugin_Instantiate(PlatformLibrary library, const char* path, const char** failure) {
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
        *failure = "a plug-in chosen by id (file#id) is only offered by a CLAP file";
        return nullptr;
    }
    return Plugin_CallEntry(entry, failure);
}
