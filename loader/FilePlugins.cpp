// VstHost_ListFilePlugins: the plug-ins one file offers, each as the path
// that loads it. A scan needs them before it can load each one, and only
// the file's own factory knows them: so the library is loaded and its
// factory asked, but no plug-in is made.
#include "loader/FilePlugins.h"

#include <cstring>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/LibraryKind.h"
#include "clap/ClapAdapter.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "host/PluginPath.h"
#include "loader/LibraryGates.h"
#include "loader/Loader.h"
#include "platform/Guarded.h"
#include "vst3/Vst3.h"

namespace {

// The entries the factory names, or false with the reason set. The file's
// format is told the way Plugin_Instantiate tells it.
bool Library_List(PlatformLibrary library, const char* path, std::vector<std::string>* names) {
    const char* failure = nullptr;
    bool listed = false;
    bool vst2 = false;
    bool returned = Guarded_Call([&] {
        VstPluginEntry entry = PluginPath_IsClapFile(path) ? nullptr : Plugin_FindEntry(library);
        if (Vst3_IsPluginPath(path) || (!entry && Vst3_IsModule(library)))
            listed = Vst3_ListClasses(library, names, &failure);
        else if (PluginPath_IsClapFile(path) || (!entry && ClapAdapter_IsClapLibrary(library)))
            listed = ClapAdapter_ListIds(library, path, names, &failure);
        else if (entry)
            listed = vst2 = true;
        else
            failure = PluginNoEntryText;
    });
    if (!returned) {
        failure = "the plug-in's factory faulted while naming its plug-ins";
        listed = false;
    } else if (listed && !vst2 && names->empty()) {
        failure = "the file offers no plug-in";
        listed = false;
    }
    if (!listed) LastError_Set(failure ? failure : PluginNoEntryText);
    return listed;
}

int32_t Text_Answer(const std::string& text, char* buffer, int32_t len) {
    size_t fit = text.size() < (size_t)len ? text.size() : (size_t)len - 1;
    std::memcpy(buffer, text.data(), fit);
    buffer[fit] = 0;
    return (int32_t)text.size();
}

}  // namespace

int32_t FilePlugins_List(const char* path, char* buffer, int32_t len) {
    if (!path || !*path || !buffer || len < 1) {
        LastError_Set("a path and a buffer of at least one byte are needed");
        return 0;
    }
    std::string file, id;
    PluginPath_Split(path, &file, &id);
    char description[256];
    LibraryFit fit = LibraryKind_Read(path, description, sizeof description);
    if (fit == LibraryFitUnreadable) {
        LastError_Set("no such file");
        return 0;
    }
    if (fit == LibraryFitNone) {
        LastError_Format("not a plug-in library: it is %s", description);
        return 0;
    }
    // A path that chooses already, and a file that only a bridge may load,
    // are the one plug-in the load of that path gives: the bridge program
    // takes no question but a load.
    if (!id.empty() || *Vst3_ClassName(path) || fit == LibraryFitForeign || Bridge_ShouldIsolate(path))
        return Text_Answer(path, buffer, len);
    char module[4096];
    PlatformLibrary library = Platform_LibraryLoad(Plugin_LibraryPath(path, module, sizeof module));
    if (!library) {
        Loader_ReportUnloadable(path);
        return 0;
    }
    std::vector<std::string> names;
    LibraryGate* gate = LibraryGate_Enter(library);
    bool listed = Library_List(library, path, &names);
    LibraryGate_Leave(gate);
    Platform_LibraryFree(library);
    if (!listed) return 0;
    // A file of one plug-in is loaded by its path alone, as a user names it.
    if (names.size() < 2) return Text_Answer(path, buffer, len);
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "\n") + std::string(path) + "#" + name;
    return Text_Answer(text, buffer, len);
}
