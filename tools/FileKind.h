// What a file that was given as a plug-in is, read from its first bytes, so
// that a plug-in that does not load can be named for what it is: a Windows
// DLL of the other width, a Linux library of another machine, not a library.
#pragma once

#include <string>

struct FileKind {
    bool readable = false;
    bool library = false;   // a shared library or DLL of some kind
    bool loadable = false;  // of the kind this build of orvane loads
    std::string text;       // "a 64-bit Windows DLL (x86-64)", "not a library: a text file", ...
};

FileKind FileKind_Read(const char* path);
// What this build of orvane loads, for the sentence after a mismatch.
const char* FileKind_OwnKind();
