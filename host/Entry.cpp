// A plug-in library's entry function, found and called the one way the
// loader and the bridge program both use.
#include "host/Host.h"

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
