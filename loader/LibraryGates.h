// Plug-ins expect their host's one main thread to start and close their
// instances, and many keep library-wide state that their entry function and
// effOpen/effClose share without a lock of their own. So the instances of
// one library start and close one at a time, while those of different
// libraries go on beside each other.
#pragma once

#include "platform/Platform.h"

struct LibraryGate;

// Waits until no other instance of library is starting or closing and
// holds its gate; never fails (without memory for a gate of its own, the
// library shares one gate with every other such library).
LibraryGate* LibraryGate_Enter(PlatformLibrary library);
void LibraryGate_Leave(LibraryGate* gate);
