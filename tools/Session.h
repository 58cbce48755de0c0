// One use of the library by the orvane command: the library loaded, the host
// set up, the plug-ins of the command line loaded and configured, and all of
// it taken down again in the order the library asks for.
#pragma once

#include <string>
#include <vector>

#include "tools/Options.h"
#include "tools/OrvaneApi.h"

struct Session {
    OrvaneApi api = {};
    bool apiLoaded = false;
    bool hostReady = false;
    bool encoderLoaded = false;
    std::vector<int32_t> plugins;  // the library's index of each plug-in loaded, in order
};

// Loads the library from beside the executable, and no more: a song render
// sets up a host of its own.
bool Session_OpenLibrary(Session* session, std::string* error);
// Loads the library from beside the executable and sets up the host with
// the MIDI gate open and the largest event queue.
bool Session_Open(Session* session, std::string* error);
// --isolate: every plug-in loaded afterwards is served from a bridge process
// of its own. An error where the build or the library has no bridge.
bool Session_Isolate(Session* session, bool isolate, std::string* error);
// Loads one plug-in, selects its program, loads its preset, sets its
// parameters and its volume, all through the library's song pipeline
// (VstHost_LoadSongPlugins); with activate, switches its processing on.
bool Session_LoadPlugin(Session* session, const PluginOptions& plugin, bool activate, std::string* error);
// --threads for a host the command set up itself (live); 0 leaves the default.
bool Session_SetThreads(Session* session, int threads, std::string* error);
// The MP3 encoder for a recording the command makes itself (live).
bool Session_LoadEncoder(Session* session, const std::string& path, std::string* error);
void Session_Close(Session* session);

// A plug-in's effect name, or the file's name when it gives none.
std::string Session_PluginName(Session* session, int32_t index, const std::string& path);

// One parameter of a plug-in as it reports it.
struct ParameterText {
    std::string name, label, display;
    float value = 0;
};
int32_t Session_ParameterCount(Session* session, int32_t index);
ParameterText Session_Parameter(Session* session, int32_t index, int32_t param);
