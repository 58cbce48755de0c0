// The little of the operating system that the orvane command needs of its
// own: loading libraries, where the executable lives, the terminal, time and
// the interrupt key. One file per system would be two screens; one file with
// two halves is easier to keep in step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// After this, the interrupt key (Ctrl-C) and, on POSIX, SIGTERM set a flag
// instead of ending the process; Tool_Interrupted reads it. A second one
// ends the process at once with exit code 130.
void Tool_CatchInterrupt();
bool Tool_Interrupted();

// Size of a file in bytes; -1 when it cannot be read.
int64_t Tool_FileSize(const char* path);
// When a file or folder was last changed, in nanoseconds of the system's own
// clock; -1 when it cannot be read.
int64_t Tool_FileModified(const char* path);
// The entries of a folder (without "." and ".."), each with whether it is a
// folder itself. False when the folder cannot be read.
struct ToolFolderEntry {
    std::string name;
    bool folder;
};
bool Tool_ListFolder(const std::string& path, std::vector<ToolFolderEntry>* entries);
// A path with every link resolved (POSIX) or made absolute (Windows), for
// telling one folder reached twice; the path itself when it cannot be.
std::string Tool_CanonicalPath(const std::string& path);
// An environment variable; empty when it is not set.
std::string Tool_Environment(const char* name);
// Renames over an existing file. False when the system refuses.
bool Tool_RenameFile(const char* from, const char* to);
bool Tool_RemoveFile(const char* path);
// Makes a folder; true also when it is there already.
bool Tool_MakeFolder(const char* path);
// Makes a folder and every folder above it that is missing. Empty when the
// folder is there afterwards; otherwise the system's own reason ("Not a
// directory", "Permission denied").
std::string Tool_MakeFolders(const std::string& path);
// A folder for short-lived files of this process.
std::string Tool_TempFolder();
int Tool_ProcessId();
int Tool_CoreCount();

// A child process running a program of the same folder as this one, its
// standard output and standard error written to files.
struct ToolProcess {
    intptr_t handle;  // 0: none
    int id;
};
// False when it cannot be started.
bool Tool_ProcessStart(const std::string& program, const std::vector<std::string>& args,
                       const std::string& outputPath, const std::string& errorPath, ToolProcess* process);
// True once the process has ended, with its exit code (128 + signal when
// a signal ended it). Does not wait.
bool Tool_ProcessPoll(ToolProcess* process, int* exitCode);
// Ends the process at once and collects it.
void Tool_ProcessKill(ToolProcess* process);
// This program's own path, for starting it again.
std::string Tool_ExecutablePath();
