// What a plug-in file is, read from its header: for telling a caller why it
// could not be loaded here, and for choosing the bridge that can load it.
#pragma once

#include <cstddef>

// A description such as "a 64-bit Windows DLL (x86-64)" written into buffer
// when the file is readable but not a library this build can load; null
// when it looks like one of this build's kind or cannot be read.
const char* LibraryKind_Describe(const char* path, char* buffer, size_t size);

// The kinds of library a bridge program exists for.
enum LibraryBinary {
    LibraryBinaryOther = 0,  // unreadable, or a kind no bridge serves
    LibraryBinaryElf64,      // a 64-bit Linux library (x86-64)
    LibraryBinaryPe32,       // a 32-bit Windows DLL (x86)
    LibraryBinaryPe64,       // a 64-bit Windows DLL (x86-64)
};
LibraryBinary LibraryKind_Binary(const char* path);
// The kind this build loads in process.
LibraryBinary LibraryKind_Own();
