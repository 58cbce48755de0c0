// The plug-in list's writers and closing one slot: shared by loading,
// unloading and host teardown.
#pragma once

#include "host/Host.h"

// The new entry's index, or -1 when the list could not grow.
int32_t SlotList_Append(PluginSlot* slot) ORVANE_REQUIRES(g_host.EngineLock);
// Takes the entry out, moving those behind it down; null for a bad index.
PluginSlot* SlotList_Remove(int32_t index) ORVANE_REQUIRES(g_host.EngineLock);

// Switches the slot off, waits the given time, closes the editor if open,
// closes the plug-in, releases its library and frees the slot. The slot is
// out of the list already, so no render can reach it; the caller holds no
// lock, so the plug-in's own teardown stalls nobody.
void Slot_Close(PluginSlot* slot, uint32_t waitMilliseconds) ORVANE_EXCLUDES(g_host.EngineLock);
