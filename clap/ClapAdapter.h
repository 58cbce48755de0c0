// A CLAP plug-in behind the VST 2 interface: an AEffect of our own whose
// dispatcher, processReplacing and parameter routines are answered by the
// CLAP plug-in, so the loader, the render pass, the mixer, the presets and
// the bridge serve it as they serve any VST 2 plug-in.
//
// The adapter sits just above the platform layer: it knows the VST 2 and
// CLAP interfaces and nothing of the host, whose services it reaches only
// through the VST 2 host callback it was given, as a VST 2 plug-in would.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "vst/Vst2.h"

// Whether the library exports the CLAP entry.
bool ClapAdapter_IsClapLibrary(PlatformLibrary library);

// The ids of the plug-ins the factory of a loaded CLAP file offers, in its
// order: what "file#id" may choose. False, with *failure set, when the file
// will not initialise or has no factory. The caller guards against faults.
bool ClapAdapter_ListIds(PlatformLibrary library, const char* filePath, std::vector<std::string>* ids,
                         const char** failure);

// The plug-in of the CLAP file at filePath, already loaded as library: the
// one whose id is pluginId, or without one the file's first instrument, else
// its first plug-in. It is created and initialised, its ports and
// parameters read, and handed out as an AEffect that answers the VST 2
// requests. Null, with *failure set to a sentence that stays valid, when
// the file offers no such plug-in or the plug-in refuses to start.
AEffect* ClapAdapter_Open(PlatformLibrary library, const char* filePath, const char* pluginId,
                          AudioMasterCallback master, const char** failure);
