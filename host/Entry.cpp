// A plug-in library's entry function, found and called the one way the
// loader and the bridge program both use.
#include "host/Host.h"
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

const char* Plugin_LibraryPath(const char* path, char* buffer, size_t size) {
    return Vst3_ModulePath(path, buffer, size) ? buffer : path;
}

namespace {

// A VST 3 path, or a library with no VST 2 entry but a VST 3 factory.
bool Plugin_IsVst3(PlatformLibrary library, const char* path) {
    return Vst3_IsPluginPath(path) || (!Plugin_FindEntry(library) && Vst3_IsModule(library));
}

}  // namespace

AEffect* Plugin_Instantiate(PlatformLibrary library, const char* path, const char** failure) {
    if (Plugin_IsVst3(library, path)) return Vst3_Open(library, path, HostCallback, failure);
    VstPluginEntry entry = Plugin_FindEntry(library);
    if (!entry) {
        *failure = PluginNoEntryText;
        return nullptr;
    }
    return Plugin_CallEntry(entry, failure);
}
