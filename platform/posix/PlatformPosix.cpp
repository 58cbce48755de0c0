// POSIX implementation of libraries (and the library's own unload), locks,
// time, files and the error notice.
#include "platform/Platform.h"

#include "platform/FileErrors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- Libraries ----

PlatformLibrary Platform_LibraryLoad(const char* path) {
    if (!path) return nullptr;
    dlerror();  // so that only this load's reason is left
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// The loader keeps its reason per thread until the next dynamic-loading
// call reads or replaces it: no copy of ours is needed (none in static TLS).
void Platform_LibraryLoadErrorText(char* text, uint32_t size) {
    if (!text || size == 0) return;
    const char* reason = dlerror();
    std::snprintf(text, size, "%s", reason ? reason : "");
}

namespace {

// dlsym on a handle also searches what the library depends on; an entry
// function named "main" must come from the plug-in itself, never from the
// host program or a library it happens to pull in.
bool SymbolBelongsTo(PlatformLibrary library, void* symbol) {
    struct link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    Dl_info info;
    if (dladdr(symbol, &info) == 0 || !info.dli_fname) return false;
    return std::strcmp(info.dli_fname, map->l_name) == 0;
}

}  // namespace

void* Platform_LibrarySymbol(PlatformLibrary library, const char* name) {
    if (!library || !name) return nullptr;
    void* symbol = dlsym(library, name);
    if (!symbol || !SymbolBelongsTo(library, symbol)) return nullptr;
    return symbol;
}

void Platform_LibraryFree(PlatformLibrary library) {
    if (library) dlclose(library);
}

bool Platform_LibraryIsLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

// atexit from inside a shared object ties the procedure to that object: the
// C library runs it at the object's dlclose (or at exit), ahead of whatever
// was registered before it, such as the destructors of its static objects.
void Platform_AtUnload(PlatformUnloadProc proc) {
    if (proc) std::atexit(proc);
}

// ---- Recursive lock ----

struct PlatformLock {
    pthread_mutex_t mutex;
};

PlatformLock* Platform_LockCreate() {
    PlatformLock* lock = new (std::nothrow) PlatformLock;
    if (!lock) return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int result = pthread_mutex_init(&lock->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void Platform_LockDestroy(PlatformLock* lock) {
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

void Platform_LockEnter(PlatformLock* lock) ORVANE_NO_THREAD_ANALYSIS { pthread_mutex_lock(&lock->mutex); }
bool Platform_LockTryEnter(PlatformLock* lock) ORVANE_NO_THREAD_ANALYSIS { return pthread_mutex_trylock(&lock->mutex) == 0; }
void Platform_LockLeave(PlatformLock* lock) ORVANE_NO_THREAD_ANALYSIS { pthread_mutex_unlock(&lock->mutex); }

// ---- Time ----

void Platform_Sleep(uint32_t milliseconds) {
    struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

double Platform_NowSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

// ---- Descriptors a plug-in watches ----

uint32_t Platform_FdReady(int fd, uint32_t wanted) {
    struct pollfd watched = {fd, 0, 0};
    if (wanted & PlatformFdRead) watched.events |= POLLIN;
    if (wanted & PlatformFdWrite) watched.events |= POLLOUT;
    if (poll(&watched, 1, 0) <= 0) return 0;
    uint32_t ready = 0;
    if (watched.revents & POLLIN) ready |= PlatformFdRead;
    if (watched.revents & POLLOUT) ready |= PlatformFdWrite;
    if (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= PlatformFdError;
    return ready;
}

// ---- Files ----
// A file handle is the descriptor plus one, so that descriptor 0 is not null.

const uint32_t PlatformFileErrorDiskFull = ENOSPC;

namespace {

PlatformFile FileFromDescriptor(int descriptor) {
    if (descriptor < 0) PlatformFile_NoteError((uint32_t)errno);
    return descriptor < 0 ? nullptr : (PlatformFile)(intptr_t)(descriptor + 1);
}

int DescriptorOf(PlatformFile file) { return (int)((intptr_t)file - 1); }

// The two strerror_r flavours: XSI answers a status, GNU the text itself.
[[maybe_unused]] const char* ErrorWords(int status, const char* buffer) {
    return status == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ErrorWords(const char* text, const char*) { return text ? text : "unknown error"; }

}  // namespace

PlatformFile Platform_FileCreate(const char* path) {
    if (!path) return nullptr;
    return FileFromDescriptor(open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

PlatformFile Platform_FileOpenExisting(const char* path) {
    if (!path) return nullptr;
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        struct stat status;
        // A directory opens for reading on POSIX but is no file to read.
        if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
            close(descriptor);
            descriptor = -1;
            errno = EISDIR;
        }
    }
    return FileFromDescriptor(descriptor);
}

uint32_t Platform_FileRead(PlatformFile file, void* buffer, uint32_t count) {
    if (!file) return 0;
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = read(DescriptorOf(file), (char*)buffer + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) PlatformFile_NoteError((uint32_t)errno);
        if (got <= 0) break;
        done += (uint32_t)got;
    }
    return done;
}

int64_t Platform_FileSystemWrite(PlatformFile file, const void* buffer, uint32_t count, uint32_t* error) {
    for (;;) {
        ssize_t put = write(DescriptorOf(file), buffer, count);
        if (put >= 0) return (int64_t)put;
        if (errno == EINTR) continue;
        *error = (uint32_t)errno;
        return -1;
    }
}

int64_t Platform_FileSeek(PlatformFile file, int64_t distance, PlatformSeekOrigin origin) {
    if (!file) return -1;
    int whence = origin == PlatformSeekBegin ? SEEK_SET : origin == PlatformSeekCurrent ? SEEK_CUR : SEEK_END;
    off_t position = lseek(DescriptorOf(file), (off_t)distance, whence);
    if (position < 0) PlatformFile_NoteError((uint32_t)errno);
    return position < 0 ? -1 : (int64_t)position;
}

bool Platform_FileClose(PlatformFile file) {
    if (!file) return true;
    // The descriptor is released even when close reports an error; calling
    // it again could close one another thread has just been given.
    if (close(DescriptorOf(file)) == 0 || errno == EINTR) return true;
    PlatformFile_NoteError((uint32_t)errno);
    return false;
}

void Platform_FileErrorText(uint32_t code, char* text, uint32_t size) {
    if (!text || size == 0) return;
    // The XSI strerror_r fills the buffer; the GNU one may answer a string
    // of its own instead. Either way the words end up in text.
    char words[256] = {};
    auto answer = strerror_r((int)code, words, sizeof words);
    const char* found = ErrorWords(answer, words);
    std::snprintf(text, size, "%s", found);
}

// ---- User notice ----

namespace {

// The library's texts are in the ANSI code page 936; a terminal reads UTF-8.
// Falls back to the bytes as they are when the system cannot convert.
void PrintAnsiText(const char* text) {
    const char* source = text ? text : "";
    char converted[1024];
    iconv_t converter = iconv_open("UTF-8", "CP936");
    if (converter != (iconv_t)-1) {
        char* in = (char*)source;
        size_t inLeft = std::strlen(source);
        char* out = converted;
        size_t outLeft = sizeof converted - 1;
        size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        iconv_close(converter);
        if (result != (size_t)-1 && inLeft == 0) {
            *out = '\0';
            source = converted;
        }
    }
    std::fputs(source, stderr);
}

}  // namespace

void Platform_ShowErrorBox(const char* text, const char* caption) {
    PrintAnsiText(caption);
    std::fputs(": ", stderr);
    PrintAnsiText(text);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

