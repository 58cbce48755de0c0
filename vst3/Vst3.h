// VST 3 plug-ins in a VST 2 slot. A VST 3 module is found from its path
// (the bundle folder, the module inside it, or an old single-file module),
// and its audio module class is wrapped in an adapter that answers as a
// VST 2 plug-in would: an AEffect whose dispatcher, processReplacing and
// parameter routines are ours, backed by the plug-in's component,
// processor and controller. The loader, the render pass, the mixer, the
// presets and the bridge see only the AEffect.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "vst/Vst2.h"

// Whether the path names a VST 3 plug-in by its form: it ends in ".vst3",
// or lies inside a bundle (X.vst3/Contents/<machine>/...), with or without
// a "#class name" after it.
bool Vst3_IsPluginPath(const char* path);

// The module file a VST 3 path leads to, into module: the path itself for
// a single-file module or one inside a bundle, the module of this build's
// machine inside a bundle folder, else the first other machine's module
// the bundle holds (for a bridge to load). The "#class name" is not part of
// it. False when the path names no VST 3 plug-in, or a bundle with no
// module this build or a bridge could load.
bool Vst3_ModulePath(const char* path, char* module, size_t size);

// The "#class name" part of a path ("" when it has none).
const char* Vst3_ClassName(const char* path);

// Whether a loaded library is a VST 3 module (it exports GetPluginFactory).
bool Vst3_IsModule(PlatformLibrary library);

// The adapter over the chosen audio module class of a loaded module: the
// first instrument, else the first audio module, or the one named after
// '#' in path. Null, with *failure set, when there is none or the plug-in
// refused to start. The module stays loaded until the adapter has closed
// (effClose frees the adapter; the caller then releases the library).
AEffect* Vst3_Open(PlatformLibrary library, const char* path, AudioMasterCallback host, const char** failure);

// The names of the loaded module's audio module classes, in the factory's
// order: what "#class name" may choose. False, with *failure set, when the
// module would not start or faulted.
bool Vst3_ListClasses(PlatformLibrary library, std::vector<std::string>* names, const char** failure);

// Whether an effect is one of these adapters.
bool Vst3_IsAdapter(const AEffect* effect);
