// The plug-in list's writers and the steps of taking slots out of it:
// shared by loading, unloading and host teardown.
#pragma once

#include "host/Host.h"

// The new entry's index, or -1 when the list could not grow.
int32_t SlotList_Append(PluginSlot* slot) ORVANE_REQUIRES(g_host.EngineLock);
// Takes the entry out, moving those behind it down; null for a bad index.
PluginSlot* SlotList_Remove(int32_t index) ORVANE_REQUIRES(g_host.EngineLock);
// The last entry out; null when the list is empty.
PluginSlot* SlotList_RemoveLast() ORVANE_REQUIRES(g_host.EngineLock);
// Gives back the list's storage: only once it is empty and nobody can be
// reading it any more (teardown).
void SlotList_FreeStorage() ORVANE_REQUIRES(g_host.EngineLock);
// Teardown's first step: from here on the host answers as uninitialised.
void Host_MarkUninitialised() ORVANE_REQUIRES(g_host.EngineLock);

// Returns once no export that takes no engine lock is in the slot. The slot
// is out of the list already, so none can come in.
void Slot_AwaitNoUsers(PluginSlot* slot);
