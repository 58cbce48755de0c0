// What a plug-in file is, read from its header: for telling a caller why it
// could not be loaded here, and for choosing the bridge that can load it.
#pragma once

#include <cstddef>
#include <cstdint>

// What a file is to this build's loader.
enum LibraryFit {
    LibraryFitUnreadable = 0,  // no such file, or it cannot be opened
    LibraryFitOwn,             // a library of the kind this build loads
    LibraryFitForeign,         // a library of another system, machine or width
    LibraryFitNone,            // no library at all: a program, an object file, text...
};
// The file's description ("a 64-bit Windows DLL (x86-64)", "not a library
// (a text file)") written into buffer whenever it can be read, whatever it is.
LibraryFit LibraryKind_Read(const char* path, char* buffer, size_t size);
// The same description, but only for a file that is readable and not a
// library this build can load; null for one of this build's kind or one
// that cannot be read.
const char* LibraryKind_Describe(const char* path, char* buffer, size_t size);
// What this build loads: "32-bit Windows DLLs (x86)".
const char* LibraryKind_DescribeOwn(char* buffer, size_t size);
// VstHost_DescribeFile: the description at most len bytes, zero-terminated;
// an ORVANE_FILE_* answer.
int32_t LibraryKind_DescribeFile(const char* path, char* buffer, int32_t len);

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
