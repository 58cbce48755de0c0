// Child processes, anonymous shared memory and futex wake-ups on Linux. A
// Windows program run under Wine is started, and its block made, in
// WinePosix.cpp; the wake-ups of both kinds of block are here.
//
// The shared block is a memfd: it has no name, so nothing is left in the
// file system when either side dies. The child gets it as descriptor 3 and
// the read end of a "lifeline" pipe as descriptor 4; we keep the write end.
// When our process ends, however it ends, the system closes that end and the
// child sees the pipe hang up: unlike a parent-death signal, which fires when
// the thread that started the child ends, this follows the whole process.
#include "platform/posix/ProcessPosix.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

extern char** environ;

namespace {

const int InheritedMemoryDescriptor = 3;

int Process_Reap(pid_t pid, int options) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, options);
    } while (got < 0 && errno == EINTR);
    return got;
}

// A Windows program under Wine is woken by a byte down its standard input;
// a full pipe holds wake-ups enough already.
void WinePipe_Wake(PlatformSharedMemory* memory) {
    char byte = 1;
    ssize_t written;
    do {
        written = write(memory->wakeChild, &byte, 1);
    } while (written < 0 && errno == EINTR);
}

// Its wake-ups come up its standard output: a sleep until a byte is there,
// and every byte that waits is read.
void WinePipe_Wait(PlatformSharedMemory* memory, uint32_t microseconds) {
    struct pollfd wake = {memory->childWakes, POLLIN, 0};
    struct timespec timeout;
    timeout.tv_sec = microseconds / 1000000u;
    timeout.tv_nsec = (long)(microseconds % 1000000u) * 1000;
    if (ppoll(&wake, 1, &timeout, nullptr) <= 0) return;
    char bytes[64];
    while (read(memory->childWakes, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

int Descriptor_Lift(int descriptor) {
    int lifted = fcntl(descriptor, F_DUPFD_CLOEXEC, DescriptorsAboveInherited);
    close(descriptor);
    return lifted;
}

bool Platform_ProcessSupported() { return true; }

bool Platform_Runs64BitPrograms() { return sizeof(void*) == 8; }

PlatformSharedMemory* Platform_SharedMemoryCreate(size_t size, size_t limit) {
    int descriptor = (int)syscall(SYS_memfd_create, "orvane-bridge", 1u /* MFD_CLOEXEC */);
    if (descriptor < 0) return nullptr;
    descriptor = Descriptor_Lift(descriptor);
    if (descriptor < 0) return nullptr;
    void* address = MAP_FAILED;
    if (ftruncate(descriptor, (off_t)size) == 0)
        address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    PlatformSharedMemory* memory = address != MAP_FAILED ? new (std::nothrow) PlatformSharedMemory() : nullptr;
    if (!memory) {
        if (address != MAP_FAILED) munmap(address, size);
        close(descriptor);
        return nullptr;
    }
    memory->descriptor = descriptor;
    memory->address = address;
    memory->size = size;
    memory->limit = limit;
    memory->owner = true;
    return memory;
}

void* Platform_SharedMemoryAddress(PlatformSharedMemory* memory) { return memory ? memory->address : nullptr; }

void Platform_SharedMemoryDestroy(PlatformSharedMemory* memory) {
    if (!memory) return;
    if (memory->address) munmap(memory->address, memory->size);
    if (memory->descriptor >= 0) close(memory->descriptor);
    for (int descriptor : {memory->wakeChild, memory->childWakes, memory->childEnds[0], memory->childEnds[1]})
        if (descriptor >= 0) close(descriptor);
    if (memory->name[0]) unlink(memory->name);
    delete memory;
}

// The maker sets the file's length, the other side only maps it: a view
// beyond the length would fault where it is touched. A shrunk file is cut
// after our view, so nothing of ours ever reaches past its end.
bool Platform_SharedMemoryResize(PlatformSharedMemory* memory, size_t size) {
    if (!memory || !memory->address || size == 0 || (memory->limit && size > memory->limit)) return false;
    if (size == memory->size) return true;
    bool growing = size > memory->size;
    if (memory->owner && growing && ftruncate(memory->descriptor, (off_t)size) != 0) return false;
    void* address = mremap(memory->address, memory->size, size, MREMAP_MAYMOVE);
    if (address == MAP_FAILED) return false;
    memory->address = address;
    memory->size = size;
    // A file that could not be cut only stays longer than the view.
    int cut = memory->owner && !growing ? ftruncate(memory->descriptor, (off_t)size) : 0;
    (void)cut;
    return true;
}

PlatformSharedMemory* Platform_SharedMemoryInherited(size_t size) {
    static PlatformSharedMemory inherited;
    off_t length = lseek(InheritedMemoryDescriptor, 0, SEEK_END);
    if (length < 0 || (size_t)length < size) return nullptr;
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, InheritedMemoryDescriptor, 0);
    if (address == MAP_FAILED) return nullptr;
    inherited.descriptor = InheritedMemoryDescriptor;
    inherited.address = address;
    inherited.size = size;
    return &inherited;
}

PlatformProcess* Process_Spawn(const char* program, const char* const* arguments, char* const* environment,
                               const ProcessDescriptor* handed, int handedCount) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;
    int lifelineRead = Descriptor_Lift(pipeEnds[0]);
    int lifelineWrite = pipeEnds[1];
    PlatformProcess* process = lifelineRead >= 0 ? new (std::nothrow) PlatformProcess() : nullptr;
    posix_spawn_file_actions_t actions;
    bool started = false;
    if (process && posix_spawn_file_actions_init(&actions) == 0) {
        // dup2 clears close-on-exec on the copies only: these reach the
        // child, nothing else of ours does.
        for (int k = 0; k < handedCount; ++k)
            posix_spawn_file_actions_adddup2(&actions, handed[k].descriptor, handed[k].number);
        posix_spawn_file_actions_adddup2(&actions, lifelineRead, InheritedLifelineDescriptor);
        pid_t pid = 0;
        started = posix_spawnp(&pid, program, &actions, nullptr, (char* const*)arguments, environment) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (started) process->pid = pid;
    }
    if (lifelineRead >= 0) close(lifelineRead);
    if (!started) {
        close(lifelineWrite);
        delete process;
        return nullptr;
    }
    process->lifeline = lifelineWrite;
    process->ended = false;
    return process;
}

PlatformProcess* Platform_ProcessStart(const char* program, const char* const* arguments,
                                       PlatformSharedMemory* memory) {
    if (!program || !arguments || !memory || memory->childWakes >= 0) return nullptr;
    ProcessDescriptor handed = {memory->descriptor, InheritedMemoryDescriptor};
    return Process_Spawn(program, arguments, environ, &handed, 1);
}

bool Platform_ProcessIsRunning(PlatformProcess* process) {
    if (!process || process->ended) return false;
    if (Process_Reap(process->pid, WNOHANG) == process->pid) process->ended = true;
    return !process->ended;
}

void Platform_ProcessKill(PlatformProcess* process) {
    if (process && !process->ended) kill(process->pid, SIGKILL);
}

bool Platform_ProcessWait(PlatformProcess* process, uint32_t milliseconds) {
    if (!process) return true;
    double until = Platform_NowSeconds() + milliseconds / 1000.0;
    while (Platform_ProcessIsRunning(process)) {
        if (Platform_NowSeconds() >= until) return false;
        Platform_Sleep(1);
    }
    return true;
}

uint32_t Platform_ProcessId(PlatformProcess* process) { return process ? (uint32_t)process->pid : 0; }

void Platform_ProcessClose(PlatformProcess* process) {
    if (!process) return;
    close(process->lifeline);
    if (!process->ended) {
        kill(process->pid, SIGKILL);
        Process_Reap(process->pid, 0);
    }
    delete process;
}

namespace {

void* Lifeline_Watch(void*) {
    struct pollfd hangup = {InheritedLifelineDescriptor, POLLIN, 0};
    for (;;) {
        int ready = poll(&hangup, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The write end is never written: anything here means it closed.
        _exit(0);
    }
    return nullptr;
}

}  // namespace

bool Platform_ProcessWatchParent() {
    if (fcntl(InheritedLifelineDescriptor, F_GETFD) < 0) return false;
    fcntl(InheritedLifelineDescriptor, F_SETFD, FD_CLOEXEC);
    // Already gone: the pipe has hung up, or we were handed to init.
    struct pollfd hangup = {InheritedLifelineDescriptor, POLLIN, 0};
    if (poll(&hangup, 1, 0) != 0 || getppid() == 1) return false;
    pthread_t watcher;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN > 65536 ? PTHREAD_STACK_MIN : 65536);
    bool watching = pthread_create(&watcher, &attributes, Lifeline_Watch, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return watching;
}

// A futex on the word itself: the block is shared, so the wake-up reaches
// the other process without an object of its own. A Windows program under
// Wine cannot reach a futex: its wake-ups come and go through pipes.
void Platform_SharedWordWait(PlatformSharedMemory* memory, int, const uint32_t* word, uint32_t seen,
                             uint32_t microseconds) {
    if (memory && memory->childWakes >= 0) {
        WinePipe_Wait(memory, microseconds);
        return;
    }
    struct timespec timeout;
    timeout.tv_sec = microseconds / 1000000u;
    timeout.tv_nsec = (long)(microseconds % 1000000u) * 1000;
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

void Platform_SharedWordWake(PlatformSharedMemory* memory, int, const uint32_t* word) {
    if (memory && memory->wakeChild >= 0) {
        WinePipe_Wake(memory);
        return;
    }
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool Platform_OwnModulePath(char* path, size_t size) {
    Dl_info info;
    if (!path || size == 0 || !dladdr((void*)&Platform_OwnModulePath, &info) || !info.dli_fname) return false;
    size_t length = strlen(info.dli_fname);
    if (length + 1 > size) return false;
    memcpy(path, info.dli_fname, length + 1);
    return true;
}
