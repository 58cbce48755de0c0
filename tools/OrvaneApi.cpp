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

// On failure *error holds a sentence and *api is all zero, so there is nothing to unload. The
// table is wiped without being read, so a library already loaded in it must be unloaded first or
// its handle is lost.
bool OrvaneApi_Load(const std::string& folder, OrvaneApi* api, std::string* error) {
    std::memset(api, 0, sizeof *api);
    std::string path = Tool_JoinPath(folder, OrvaneApi_LibraryName());
    api->library = Tool_LibraryLoad(path.c_str());
    if (!api->library) {
        std::string reason = Tool_LibraryError();
        *error = "cannot load the Orvane library " + path + (reason.empty() ? "" : ": " + reason);
        return false;
    }
// The field's name is also the symbol looked up, so the two must be spelled alike. A symbol not
// found leaves the field null.
#define ORVANE_API_LOOKUP(name) \
    api->name = reinterpret_cast<decltype(api->name)>(Tool_LibrarySymbol(api->library, #name));
// The return leaves OrvaneApi_Load itself, at the first export missing.
#define ORVANE_API_REQUIRE(name)                                                             \
    ORVANE_API_LOOKUP(name)                                                                  \
    if (!api->name) {                                                                        \
        *error = path + " lacks the export " #name "; it is not a matching Orvane library"; \
        OrvaneApi_Unload(api);                                                               \
        return false;                                                                        \
    }
    // Exports are required; extensions may stay null, so callers test them before calling.
    ORVANE_API_EXPORTS(ORVANE_API_REQUIRE)
    ORVANE_API_EXTENSIONS(ORVANE_API_LOOKUP)
#undef ORVANE_API_REQUIRE
#undef ORVANE_API_LOOKUP
    return true;
}

// Wiping the table turns pointers into the freed library to null.
void OrvaneApi_Unload(OrvaneApi* api) {
    Tool_LibraryFree(api->library);
    std::memset(api, 0, sizeof *api);
}

// All six or nothing: one missing export turns parameters off as a whole.
bool OrvaneApi_HasParameters(const OrvaneApi& api) {
    return api.VstPlugin_GetParameterCount && api.VstPlugin_GetParameterName && api.VstPlugin_GetParameterLabel &&
           api.VstPlugin_GetParameterDisplay && api.VstPlugin_GetParameter && api.VstPlugin_SetParameter;
}

std::string OrvaneApi_LastError(const OrvaneApi& api) {
    if (!api.VstHost_GetLastError) return "";
    char text[1024];
    std::memset(text, 0, sizeof text);
    if (api.VstHost_GetLastError(text, (int32_t)sizeof text) <= 0) return "";
    // Ends the text even if the buffer was filled: at most 1023 characters are kept.
    text[sizeof text - 1] = 0;
    return text;
}

int32_t OrvaneApi_DescribeFile(const OrvaneApi& api, const char* path, std::string* text) {
    text->clear();
    // A library without this export answers as for an unreadable file, with *text empty.
    if (!api.VstHost_DescribeFile) return ORVANE_FILE_UNREADABLE;
    char words[512];
    std::memset(words, 0, sizeof words);
    int32_t fit = api.VstHost_DescribeFile(path, words, (int32_t)sizeof words);
    words[sizeof words - 1] = 0;
    *text = words;
    return fit;
}
