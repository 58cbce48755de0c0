// What a plug-in file is, read from its header, for telling a caller why it
// could not be loaded here.
#pragma once

#include <cstddef>

// A description such as "a 64-bit Windows DLL (x86-64)" written into buffer
// when the file is readable but not a library this build can load; null
// when it looks like one of this build's kind or cannot be read.
const char* LibraryKind_Describe(const char* path, char* buffer, size_t size);
