// The plug-ins of one file, for a caller that lists what it could load.
#pragma once

#include <cstdint>

// VstHost_ListFilePlugins's body: the paths that load each plug-in of the
// file, one a line, into buffer (at most len bytes, zero-terminated); the
// text's full length, or 0 with the reason set.
int32_t FilePlugins_List(const char* path, char* buffer, int32_t len);
