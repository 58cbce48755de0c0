// The orvane command's system calls; see ToolPlatform.h.
#include "tools/ToolPlatform.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t g_interrupted = 0;
}

#if defined(_WIN32)

void* Tool_LibraryLoad(const char* path) { return (void*)LoadLibraryA(path); }

void* Tool_LibrarySymbol(void* library, const char* name) {
    return (void*)GetProcAddress((HMODULE)library, name);
}

void Tool_LibraryFree(void* library) {
    if (library) FreeLibrary((HMODULE)library);
}

std::string Tool_LibraryError() {
    DWORD code = GetLastError();
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        text[--length] = 0;
    return text;
}

std::string Tool_ExecutableFolder() {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

std::string Tool_JoinPath(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

bool Tool_FileExists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Tool_IsDirectory(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Tool_StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

double Tool_NowSeconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

void Tool_Sleep(double seconds) {
    if (seconds > 0) Sleep((DWORD)(seconds * 1000.0 + 0.5));
}

namespace {
BOOL WINAPI ConsoleHandler(DWORD kind) {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) {
        g_interrupted = 1;
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void Tool_CatchInterrupt() { SetConsoleCtrlHandler(ConsoleHandler, TRUE); }

#else

void* Tool_LibraryLoad(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* Tool_LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void Tool_LibraryFree(void* library) {
    if (library) dlclose(library);
}

std::string Tool_LibraryError() {
    const char* text = dlerror();
    return text ? text : "";
}

std::string Tool_ExecutableFolder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string folder(path, (size_t)length);
    size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

std::string Tool_JoinPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

bool Tool_FileExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Tool_IsDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool Tool_StderrIsTerminal() { return isatty(2) != 0; }

double Tool_NowSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

void Tool_Sleep(double seconds) {
    if (seconds <= 0) return;
    struct timespec wait;
    wait.tv_sec = (time_t)seconds;
    wait.tv_nsec = (long)((seconds - (double)wait.tv_sec) * 1e9);
    while (nanosleep(&wait, &wait) != 0 && !g_interrupted) {
    }
}

namespace {
void InterruptHandler(int) { g_interrupted = 1; }
}  // namespace

void Tool_CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = InterruptHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

#endif

std::string Tool_LibraryPath(const std::string& path) {
    if (path.empty() || path.find_first_of("/\\") != std::string::npos || path.find(':') != std::string::npos)
        return path;
#if defined(_WIN32)
    return ".\\" + path;
#else
    return "./" + path;
#endif
}

bool Tool_Interrupted() { return g_interrupted != 0; }
