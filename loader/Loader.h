// Bringing plug-ins into the host and taking them out again: in this
// process, or through a bridge of their own.
#pragma once

#include <cstdint>

#include "host/Host.h"

// Export bodies: VstHost_LoadPlugin, VstPlugin_Free.
int32_t Loader_LoadPlugin(const char* path) ORVANE_EXCLUDES(g_host.EngineLock);
int32_t Loader_FreePlugin(int32_t index) ORVANE_EXCLUDES(g_host.EngineLock);
// VstPlugin_AddEffect and VstHost_AddMasterEffect: an effect loaded like any
// plug-in, entering the list as the last of the instrument's chain (of the
// master chain); its index, or -1 with the reason set.
int32_t Loader_AddEffect(int32_t index, const char* path) ORVANE_EXCLUDES(g_host.EngineLock);
int32_t Loader_AddMasterEffect(const char* path) ORVANE_EXCLUDES(g_host.EngineLock);
// Why the library at path would not load, as a failed load says it, into
// the thread's last error.
void Loader_ReportUnloadable(const char* path);
// VstHost_Free's part in the host core: takes every slot out of the list
// under the lock, then closes them last first without it.
void Loader_FreeAll() ORVANE_EXCLUDES(g_host.EngineLock);
// An opened instance set up for this host: program 0, the engine's rate,
// blocks of blockFrames, switched on.
void Plugin_SetUpForHost(AEffect* effect, int32_t blockFrames);
