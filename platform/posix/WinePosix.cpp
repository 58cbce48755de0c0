// A Windows program as a child, run under Wine: how the Linux library serves
// Windows plug-ins through the Windows bridge programs.
//
// Such a child can map only a named file, so the shared block is a file in
// /dev/shm (opened by us alone, removed as soon as the child has mapped it;
// its name carries our process's id and start, so the file of a caller
// killed before that is known for a leftover and removed by the next one),
// and it cannot reach a futex, so wake-ups are bytes through two pipes on
// its standard input and output (Platform_SharedWordWake and Wait in
// ProcessPosix.cpp write and read them). Its standard input is its lifeline
// too: when our process ends, however it ends, the child reads the end of it.
#include "platform/posix/ProcessPosix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char SharedFileVariable[] = "ORVANE_BRIDGE_SHARED_FILE";
const char SharedFileFolder[] = "/dev/shm";
// orvane-bridge-<process id>-<its start>-<number>, written and read back.
const char SharedFileName[] = "orvane-bridge-%d-%llu-%u";
const char SharedFileNameRead[] = "orvane-bridge-%d-%llu-%u%n";

std::atomic<uint32_t> g_blocks{0};

// Why a path is no program this process can start; empty when it is one.
// A folder passes access() and still runs nothing.
std::string Program_Refusal(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return strerror(errno);
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    if (access(path.c_str(), X_OK) != 0) return strerror(errno);
    return "";
}

bool Program_IsExecutable(const std::string& path) { return Program_Refusal(path).empty(); }

// The folders Platform_WineFind searches when ORVANE_WINE is not set.
std::string Wine_SearchFolders() {
    const char* search = getenv("PATH");
    return search ? search : "/usr/bin:/bin";
}

const char* Wine_Chosen() {
    const char* chosen = getenv("ORVANE_WINE");
    return chosen && *chosen ? chosen : nullptr;
}

// Past this the folders of PATH are only begun: the reason they go into
// has a fixed size.
const size_t SearchFoldersShown = 160;

// A path as a Windows program under Wine names it: Wine's drive Z: is the
// root of this file system.
std::string Path_ForWine(const char* path) {
    char resolved[PATH_MAX];
    std::string full = realpath(path, resolved) ? resolved : path;
    std::string windows = full[0] == '/' ? "Z:" + full : full;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

bool Pipe_Make(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    ends[0] = Descriptor_Lift(ends[0]);
    ends[1] = Descriptor_Lift(ends[1]);
    return ends[0] >= 0 && ends[1] >= 0;
}

void Descriptor_NonBlocking(int descriptor) { fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK); }

// When the process started, in clock ticks after boot (its stat's 22nd
// field): with its id, a name no later process can share. False when there
// is no such process.
bool Process_StartTime(pid_t pid, unsigned long long* start) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* stat = fopen(path, "re");
    if (!stat) return false;
    char text[1024];
    size_t length = fread(text, 1, sizeof text - 1, stat);
    fclose(stat);
    text[length] = 0;
    // The name in parentheses may hold spaces; the fields after it do not.
    const char* at = strrchr(text, ')');
    for (int field = 2; at && field < 22; ++field) {
        at = strchr(at + 1, ' ');
    }
    if (!at) return false;
    *start = strtoull(at + 1, nullptr, 10);
    return true;
}

// Removes the block files whose maker has ended: it was killed between
// making the file and the child's mapping it.
void SharedFiles_Sweep() {
    DIR* folder = opendir(SharedFileFolder);
    if (!folder) return;
    while (struct dirent* entry = readdir(folder)) {
        int pid = 0;
        unsigned long long start = 0, running = 0;
        unsigned number = 0;
        int length = 0;
        if (sscanf(entry->d_name, SharedFileNameRead, &pid, &start, &number, &length) != 3 ||
            entry->d_name[length] != 0 || pid <= 0)
            continue;
        if (Process_StartTime(pid, &running) && running == start) continue;
        unlinkat(dirfd(folder), entry->d_name, 0);
    }
    closedir(folder);
}

}  // namespace

bool Platform_WineFind(char* path, size_t size) {
    std::string found;
    const char* chosen = Wine_Chosen();
    if (chosen) {
        if (Program_IsExecutable(chosen)) found = chosen;
    } else {
        std::string folders = Wine_SearchFolders();
        for (size_t start = 0; found.empty() && start <= folders.size();) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            std::string candidate = folders.substr(start, end - start) + "/wine";
            if (end > start && Program_IsExecutable(candidate)) found = candidate;
            start = end + 1;
        }
    }
    if (found.empty() || found.size() + 1 > size) return false;
    memcpy(path, found.c_str(), found.size() + 1);
    return true;
}

void Platform_WineMissingText(char* text, size_t size) {
    if (!text || size == 0) return;
    text[0] = 0;
    char wine[PATH_MAX];
    if (Platform_WineFind(wine, sizeof wine)) return;
    const char* chosen = Wine_Chosen();
    if (chosen) {
        std::string refusal = Program_Refusal(chosen);
        snprintf(text, size, "ORVANE_WINE is '%s', which is no program to run (%s)", chosen,
                 refusal.empty() ? "its path is too long" : refusal.c_str());
        return;
    }
    std::string folders = Wine_SearchFolders();
    bool cut = folders.size() > SearchFoldersShown;
    if (cut) folders.resize(SearchFoldersShown);
    snprintf(text, size, "there is no wine in the folders of PATH (%s%s)", folders.c_str(), cut ? "..." : "");
}

PlatformSharedMemory* Platform_SharedMemoryCreateForWine(size_t size, size_t limit) {
    SharedFiles_Sweep();
    unsigned long long start = 0;
    if (!Process_StartTime(getpid(), &start)) return nullptr;
    PlatformSharedMemory* memory = new (std::nothrow) PlatformSharedMemory();
    if (!memory) return nullptr;
    char file[64];
    snprintf(file, sizeof file, SharedFileName, (int)getpid(), start, g_blocks.fetch_add(1));
    snprintf(memory->name, sizeof memory->name, "%s/%s", SharedFileFolder, file);
    memory->owner = true;
    memory->limit = limit;
    int descriptor = open(memory->name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) memory->descriptor = Descriptor_Lift(descriptor);
    if (memory->descriptor < 0) memory->name[0] = 0;  // not ours to remove
    void* address = MAP_FAILED;
    if (memory->descriptor >= 0 && ftruncate(memory->descriptor, (off_t)size) == 0)
        address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory->descriptor, 0);
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    bool made = address != MAP_FAILED && Pipe_Make(toChild) && Pipe_Make(fromChild);
    memory->address = address != MAP_FAILED ? address : nullptr;
    memory->size = size;
    memory->wakeChild = toChild[1];
    memory->childWakes = fromChild[0];
    memory->childEnds[0] = toChild[0];
    memory->childEnds[1] = fromChild[1];
    if (!made || !memory->address) {
        Platform_SharedMemoryDestroy(memory);
        return nullptr;
    }
    Descriptor_NonBlocking(memory->wakeChild);
    Descriptor_NonBlocking(memory->childWakes);
    return memory;
}

void Platform_SharedMemoryUnlink(PlatformSharedMemory* memory) {
    if (!memory || !memory->name[0]) return;
    unlink(memory->name);
    memory->name[0] = 0;
}

PlatformProcess* Platform_WineProgramStart(const char* program, const char* pathArgument,
                                           PlatformSharedMemory* memory) {
    char wine[PATH_MAX];
    if (!program || !pathArgument || !memory || memory->childEnds[0] < 0 || !memory->name[0] ||
        !Platform_WineFind(wine, sizeof wine))
        return nullptr;
    std::string windowsPath = Path_ForWine(pathArgument);
    std::string sharedFile = std::string(SharedFileVariable) + "=" + Path_ForWine(memory->name);
    std::vector<char*> environment;
    bool debugChosen = false;
    for (char** entry = environ; *entry; ++entry) {
        if (strncmp(*entry, SharedFileVariable, sizeof SharedFileVariable - 1) == 0) continue;
        debugChosen |= strncmp(*entry, "WINEDEBUG=", 10) == 0;
        environment.push_back(*entry);
    }
    environment.push_back(&sharedFile[0]);
    // Wine's own notes would reach the caller's terminal for every bridge.
    char quiet[] = "WINEDEBUG=-all";
    if (!debugChosen) environment.push_back(quiet);
    environment.push_back(nullptr);
    const char* arguments[] = {wine, program, windowsPath.c_str(), nullptr};
    ProcessDescriptor handed[] = {{memory->childEnds[0], 0}, {memory->childEnds[1], 1}};
    PlatformProcess* process = Process_Spawn(wine, arguments, environment.data(), handed, 2);
    if (process) {
        // The child has its ends: our copies would keep its lifeline open.
        close(memory->childEnds[0]);
        close(memory->childEnds[1]);
        memory->childEnds[0] = memory->childEnds[1] = -1;
    }
    return process;
}

// A Linux plug-in's editor takes the caller's X11 window, in any process.
PlatformWindow Platform_WindowCreate(const char*, int32_t, int32_t) { return nullptr; }
void Platform_WindowResize(PlatformWindow, int32_t, int32_t) {}
void Platform_WindowDestroy(PlatformWindow) {}
PlatformWindow Platform_WindowCreateHidden(int32_t, int32_t) { return nullptr; }
void Platform_WindowShow(PlatformWindow) {}
uint64_t Platform_WindowX11Id(PlatformWindow) { return 0; }
