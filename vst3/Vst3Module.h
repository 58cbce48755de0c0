// A loaded VST 3 module's factory, shared by every instance of the module.
#pragma once

#include "platform/Platform.h"
#include "vst3/Vst3Interfaces.h"

// The module's factory, starting the module (its entry function) for its
// first user; null, with *failure set, when it would not start. Each
// successful acquire is matched by one release; the last runs the module's
// exit function.
Vst3Factory* Vst3Module_Acquire(PlatformLibrary library, const char** failure);
void Vst3Module_Release(PlatformLibrary library);
