// A session's whole life, a thousand times over: set up, load a plug-in,
// queue notes, play a moment while recording, render offline, stop, close
// the file, unload, tear down. Between the hundredth and the last cycle the
// process's heap, its committed memory and its handle count stay flat: no
// slot, buffer, thread, queue, file or library is left behind by a cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"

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
#define LEAKS_UNDER_SANITIZER 1
#endif

namespace {

const int Cycles = 1000;
const int SettledCycle = 100;  // allocators, caches and the device have warmed up
// Allowed growth over the 900 cycles measured: far below one cycle's worth
// of anything a cycle allocates (a slot alone is over 100 KB).
const int64_t HeapNoiseBytes = 64 * 1024;
const int64_t CommittedNoiseBytes = 1024 * 1024;
const int64_t HandleNoise = 2;

struct Usage {
    int64_t heapBytes;       // in use by the program's allocations
    int64_t committedBytes;  // resident (Linux) or committed private (Windows)
    int64_t handles;         // open descriptors (Linux) or handles (Windows)
};

#if defined(_WIN32)

// Every busy block of every heap of the process.
int64_t HeapBytesInUse() {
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

Usage Usage_Now() {
    Usage usage = {HeapBytesInUse(), 0, 0};
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        usage.committedBytes = (int64_t)counters.PagefileUsage;
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    usage.handles = handles;
    return usage;
}

#else

int64_t OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int64_t count = 0;
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

int64_t ResidentBytes() {
    long size = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident * (int64_t)sysconf(_SC_PAGESIZE);
}

int64_t HeapBytesInUse() {
#if defined(LEAKS_UNDER_SANITIZER)
    return (int64_t)__sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return (int64_t)(info.uordblks + info.hblkhd);
#endif
}

Usage Usage_Now() { return Usage{HeapBytesInUse(), ResidentBytes(), OpenDescriptors()}; }

#endif

template <typename Condition>
bool WaitFor(Condition condition, double seconds) {
    double deadline = Platform_NowSeconds() + seconds;
    while (!condition()) {
        if (Platform_NowSeconds() > deadline) return false;
        Platform_Sleep(1);
    }
    return true;
}

// One session. The plug-in library is loaded and released by the host alone,
// so everything it made goes with it.
void Cycle(const std::string& plugin, const std::string& wav) {
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_EQ(VstHost_LoadPlugin(plugin.c_str()), 0);
    VstPlugin_SetVolume(0, 80);
    VstPlugin_SetActive(0, 1);
    char name[64];
    VstPlugin_GetEffectName(0, name, sizeof name);
    SendFixData(0, 0x90, 0, 60, 100, 0);

    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, &format), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);
    int64_t filled = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    // The two buffers queued at the start are enough: the cycle is about
    // what a start and a stop leave behind.
    EXPECT_TRUE(WaitFor([&] { return Player_Probe().BuffersFilled >= filled + 2; }, 10.0));
    SendFixData(0, 0x80, 0, 60, 0, 0);
    VstHost_DoWriteOutFile(8192);
    VstHost_SoundStop();
    ASSERT_EQ(VstHost_StopWriteOutFile(0), 1);
    ASSERT_EQ(VstHost_CloseOutFile(), 1);

    ASSERT_EQ(VstPlugin_Free(0), -1);
    VstHost_Free();
}

void PrintUsage(const char* when, const Usage& usage) {
    std::printf("%s: heap %lld bytes, committed %lld bytes, %lld handles\n", when, (long long)usage.heapBytes,
                (long long)usage.committedBytes, (long long)usage.handles);
}

}  // namespace

TEST(Leaks, ASessionRepeatedAThousandTimesLeavesNothingBehind) {
    std::string plugin = FixturePath("fixture_basic");
    std::string wav = ScratchPath("leaks.wav");
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(64);
    VstHost_InitSound(44100, 2, 16, 0);
    Usage settled = {};
    for (int cycle = 1; cycle <= Cycles; ++cycle) {
        Cycle(plugin, wav);
        if (HasFatalFailure()) FAIL() << "cycle " << cycle;
        if (cycle == SettledCycle) settled = Usage_Now();
    }
    Usage last = Usage_Now();
    PrintUsage("after cycle 100", settled);
    PrintUsage("after cycle 1000", last);
    EXPECT_LE(last.heapBytes - settled.heapBytes, HeapNoiseBytes);
    EXPECT_LE(last.handles - settled.handles, HandleNoise);
#if !defined(LEAKS_UNDER_SANITIZER)
    // Sanitizers keep freed memory in quarantine: only the heap count says
    // anything under them.
    EXPECT_LE(last.committedBytes - settled.committedBytes, CommittedNoiseBytes);
#endif
    PlayerProbe probe = Player_Probe();
    EXPECT_EQ(probe.PoolsAllocated, 0);
    EXPECT_EQ(probe.BuffersTaken, 0);
    EXPECT_EQ(probe.Thread, nullptr);
}
