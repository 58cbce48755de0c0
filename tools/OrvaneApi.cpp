// Loads the library the way an application does; see OrvaneApi.h.
#include "tools/OrvaneApi.h"

#include <cstring>

#include "tools/ToolPlatform.h"

const char* OrvaneApi_LibraryName() {
#if defined(_WIN32)
    return "Orvane.dll";
#else
    return "libOrvane.so";
#endif
}

bool OrvaneApi_Load(const std::string& folder, OrvaneApi* api, std::string* error) {
    std::memset(api, 0, sizeof *api);
    std::string path = Tool_JoinPath(folder, OrvaneApi_LibraryName());
    api->library = Tool_LibraryLoad(path.c_str());
    if (!api->library) {
        std::string reason = Tool_LibraryError();
        *error = "cannot load the Orvane library " + path + (reason.empty() ? "" : ": " + reason);
        return false;
    }
#define ORVANE_API_LOOKUP(name)                                                          \
    api->name = reinterpret_cast<decltype(api->name)>(Tool_LibrarySymbol(api->library, #name)); \
    if (!api->name) {                                                                    \
        *error = path + " lacks the export " #name "; it is not a matching Orvane library";     \
        OrvaneApi_Unload(api);                                                           \
        return false;                                                                    \
    }
    ORVANE_API_EXPORTS(ORVANE_API_LOOKUP)
#undef ORVANE_API_LOOKUP
    return true;
}

void OrvaneApi_Unload(OrvaneApi* api) {
    Tool_LibraryFree(api->library);
    std::memset(api, 0, sizeof *api);
}
