// What the process holds right now: heap in use, committed memory and open
// handles, for the leak cycle and the soak. Test code only: it talks to the
// system directly.
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer run-time's own count of the bytes allocated and not freed
// (g++ ships the run-time without its headers).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define PROCESS_USAGE_UNDER_SANITIZER 1
#endif

struct ProcessUsage {
    int64_t heapBytes;       // in use by the program's allocations
    int64_t committedBytes;  // resident (Linux) or committed private (Windows)
    int64_t handles;         // open descriptors (Linux) or handles (Windows)
};

#if defined(_WIN32)

// Every busy block of every heap of the process.
inline int64_t ProcessUsage_HeapBytes() {
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    if (count > 256) count = 256;
    int64_t total = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

// Wine answers GetProcessHandleCount with 0; there the value of a fresh
// handle stands in: a new handle takes the lowest free slot, so handles left
// open push it up.
inline int64_t ProcessUsage_Handles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!probe) return -1;
    int64_t slot = (int64_t)(uintptr_t)probe / 4;
    CloseHandle(probe);
    return slot;
}

inline ProcessUsage ProcessUsage_Now() {
    ProcessUsage usage = {ProcessUsage_HeapBytes(), 0, ProcessUsage_Handles()};
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        usage.committedBytes = (int64_t)counters.PagefileUsage;
    return usage;
}

#else

inline int64_t ProcessUsage_Handles() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int64_t count = 0;
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

inline int64_t ProcessUsage_ResidentBytes() {
    long size = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident * (int64_t)sysconf(_SC_PAGESIZE);
}

inline int64_t ProcessUsage_HeapBytes() {
#if defined(PROCESS_USAGE_UNDER_SANITIZER)
    return (int64_t)__sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return (int64_t)(info.uordblks + info.hblkhd);
#endif
}

inline ProcessUsage ProcessUsage_Now() {
    return ProcessUsage{ProcessUsage_HeapBytes(), ProcessUsage_ResidentBytes(), ProcessUsage_Handles()};
}

#endif

inline void ProcessUsage_Print(const char* when, const ProcessUsage& usage) {
    std::printf("%s: heap %lld bytes, committed %lld bytes, %lld handles\n", when, (long long)usage.heapBytes,
                (long long)usage.committedBytes, (long long)usage.handles);
    std::fflush(stdout);
}
