// The little of the operating system that the orvane command needs of its
// own: loading libraries, where the executable lives, the terminal, time and
// the interrupt key. One file per system would be two screens; one file with
// two halves is easier to keep in step.
#pragma once

#include <cstdint>
#include <string>

void* Tool_LibraryLoad(const char* path);
void* Tool_LibrarySymbol(void* library, const char* name);
void Tool_LibraryFree(void* library);
// The system's own text for the last failed load (empty when it has none).
std::string Tool_LibraryError();

// The folder of the running executable, without a trailing separator.
std::string Tool_ExecutableFolder();
std::string Tool_JoinPath(const std::string& folder, const std::string& name);
bool Tool_FileExists(const char* path);
// A path as the library loader must see it to take it as a file: a bare name
// gets "./" in front, or the system would search its library folders for it.
std::string Tool_LibraryPath(const std::string& path);
bool Tool_IsDirectory(const char* path);

bool Tool_StderrIsTerminal();
double Tool_NowSeconds();  // monotonic
void Tool_Sleep(double seconds);

// After this, the interrupt key (Ctrl-C) sets a flag instead of ending the
// process; Tool_Interrupted reads it.
void Tool_CatchInterrupt();
bool Tool_Interrupted();
