// Closing one plug-in slot, shared by unloading and host teardown.
#pragma once

#include "host/Host.h"

// Switches the slot off, waits for a render that may still read it, closes
// the editor if open, closes the plug-in, releases its library and frees the
// slot. The caller holds EngineLock and removes the list entry.
void Slot_Close(PluginSlot* slot, uint32_t waitMilliseconds);
