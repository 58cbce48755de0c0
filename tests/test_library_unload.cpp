// The shipped library loaded at run time, as a caller loads it, used with
// several render threads and then let go of without VstHost_Free, again and
// again in one process. Each unload really unloads it and takes its threads
// with it, and every load starts as fresh as the first. A program of its
// own: nothing else in it holds the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"
#include "platform/Platform.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(_WIN32)
const char LibraryPath[] = "Orvane.dll";
const char SynthPath[] = "demosynth.dll";
#else
const char LibraryPath[] = "./libOrvane.so";
const char SynthPath[] = "./demosynth.so";
#endif

const int Rounds = 20;
const int32_t Synths = 3;         // more plug-ins than one, so the workers render
const int32_t RenderThreads = 4;  // more threads than plug-ins: one of them stays idle
const int32_t BlockBytes = 8192;
const int Blocks = 6;

typedef int32_t(ORVANE_CALL* CountProc)();
typedef void(ORVANE_CALL* VoidProc)();
typedef int32_t(ORVANE_CALL* LoadProc)(const char*);
typedef int32_t(ORVANE_CALL* IndexValueProc)(int32_t, int32_t);
typedef void(ORVANE_CALL* IndexValueVoidProc)(int32_t, int32_t);
typedef int32_t(ORVANE_CALL* SetThreadsProc)(int32_t);
typedef void(ORVANE_CALL* GateProc)(uint32_t);
typedef void(ORVANE_CALL* LimitProc)(int32_t);
typedef void(ORVANE_CALL* SendProc)(int32_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t);
typedef void(ORVANE_CALL* MixProc)(int16_t*, int32_t);
typedef void(ORVANE_CALL* InitSoundProc)(int32_t, int32_t, int32_t, int32_t);

// The exports a round uses, looked up by name in one load of the library.
struct Library {
    PlatformLibrary handle = nullptr;
    CountProc Init = nullptr;
    CountProc GetPluginCount = nullptr;
    LoadProc LoadPlugin = nullptr;
    IndexValueProc SetActive = nullptr;
    IndexValueVoidProc SetVolume = nullptr;
    SetThreadsProc SetRenderThreads = nullptr;
    GateProc SetGate = nullptr;
    LimitProc SetEventLimit = nullptr;
    SendProc Send = nullptr;
    MixProc Mix = nullptr;
    InitSoundProc InitSound = nullptr;
    VoidProc SoundPlay = nullptr;
    VoidProc SoundStop = nullptr;
    VoidProc Free = nullptr;
};

template <typename Proc>
bool Library_Find(const Library& library, const char* name, Proc* proc) {
    *proc = (Proc)Platform_LibrarySymbol(library.handle, name);
    return *proc != nullptr;
}

bool Library_Open(Library* library) {
    library->handle = Platform_LibraryLoad(LibraryPath);
    if (!library->handle) return false;
    return Library_Find(*library, "VstHost_Init", &library->Init) &&
           Library_Find(*library, "VstHost_GetPluginCount", &library->GetPluginCount) &&
           Library_Find(*library, "VstHost_LoadPlugin", &library->LoadPlugin) &&
           Library_Find(*library, "VstPlugin_SetActive", &library->SetActive) &&
           Library_Find(*library, "VstPlugin_SetVolume", &library->SetVolume) &&
           Library_Find(*library, "VstHost_SetRenderThreads", &library->SetRenderThreads) &&
           Library_Find(*library, "Eventint", &library->SetGate) &&
           Library_Find(*library, "CreateMidiEvents", &library->SetEventLimit) &&
           Library_Find(*library, "SendFixData", &library->Send) &&
           Library_Find(*library, "VstPlugin_MixerOutput", &library->Mix) &&
           Library_Find(*library, "VstHost_InitSound", &library->InitSound) &&
           Library_Find(*library, "VstHost_SoundPlay", &library->SoundPlay) &&
           Library_Find(*library, "VstHost_SoundStop", &library->SoundStop) &&
           Library_Find(*library, "VstHost_Free", &library->Free);
}

bool Library_Loaded() { return Platform_LibraryIsLoaded(LibraryPath); }

// The threads of this process, the test's own included.
int ThreadCount() {
#if defined(_WIN32)
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
#else
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
#endif
}

// What a host let go of without VstHost_Free leaves behind (its plug-ins
// open, their memory, the library's records of them) is the point here, not
// a leak: what this thread allocates inside the library meanwhile is not
// counted. What the library's own threads allocate still is.
struct HostLeftBehind {
#if defined(__SANITIZE_ADDRESS__)
    HostLeftBehind() { __lsan_disable(); }
    ~HostLeftBehind() { __lsan_enable(); }
#else
    HostLeftBehind() {}
#endif
};

bool ThreadCount_Settles(int expected) {
    return WaitFor([&] { return ThreadCount() == expected; });
}

// For a run that used the sound service, which may also end threads of its own.
bool ThreadCount_SettlesWithin(int most) {
    return WaitFor([&] { return ThreadCount() <= most; });
}

// What one round saw, for the next rounds to be compared with the first.
struct Round {
    int32_t initResult = 0;
    int32_t countBefore = -1;
    std::vector<int32_t> indices;
    int32_t threadsInEffect = 0;
    int threadsAdded = -1;  // while the host was up, after the mixes
    std::vector<int16_t> mix;
};

// Three synths play a chord over a few mixes rendered on the pool.
Round Round_Play(const Library& library, int baseline) {
    Round round;
    round.initResult = library.Init();
    round.countBefore = library.GetPluginCount();
    library.SetGate(ORVANE_EVENT_GATE);
    library.SetEventLimit(64);
    for (int32_t i = 0; i < Synths; ++i) {
        int32_t index = library.LoadPlugin(SynthPath);
        round.indices.push_back(index);
        library.SetActive(index, 1);
        library.SetVolume(index, 100);
        library.Send(index, 0x90, 0, (uint8_t)(57 + 4 * i), 100, 0);
    }
    round.threadsInEffect = library.SetRenderThreads(RenderThreads);
    std::vector<int16_t> block(BlockBytes / 2);
    for (int b = 0; b < Blocks; ++b) {
        library.Mix(block.data(), BlockBytes);
        round.mix.insert(round.mix.end(), block.begin(), block.end());
    }
    round.threadsAdded = ThreadCount() - baseline;
    return round;
}

bool Mix_Heard(const std::vector<int16_t>& mix) {
    for (int16_t sample : mix)
        if (sample > 1000 || sample < -1000) return true;
    return false;
}

}  // namespace

// Twenty loads in one process, each let go of with the pool running: no
// crash, the library gone after each, its threads with it, and every load
// answering, sounding and starting its threads as the first did.
TEST(LibraryUnload, UnloadingWithoutFreeStopsTheRenderThreadsAndTheNextLoadStartsAfresh) {
    ASSERT_FALSE(Library_Loaded()) << "nothing in this program may hold the library";
    int baseline = 0;
    Round first;
    for (int r = 0; r < Rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r + 1));
        // Counted after the first trace: on Windows the test framework keeps
        // a thread of its own from then on.
        if (r == 0) baseline = ThreadCount();
        ASSERT_GT(baseline, 0);
        Library library;
        Round round;
        {
            HostLeftBehind leftBehind;
            ASSERT_TRUE(Library_Open(&library));
            round = Round_Play(library, baseline);
            Platform_LibraryFree(library.handle);
        }
        EXPECT_FALSE(Library_Loaded()) << "the unload left the library mapped";
        EXPECT_TRUE(ThreadCount_Settles(baseline)) << ThreadCount() - baseline << " threads outlived the library";
        if (r == 0) {
            first = round;
            EXPECT_EQ(first.initResult, -1);
            EXPECT_EQ(first.countBefore, 0);
            EXPECT_EQ(first.indices, (std::vector<int32_t>{0, 1, 2}));
            EXPECT_EQ(first.threadsInEffect, RenderThreads);
            EXPECT_EQ(first.threadsAdded, RenderThreads) << "the pool's workers, and nothing else";
            EXPECT_TRUE(Mix_Heard(first.mix));
            continue;
        }
        EXPECT_EQ(round.initResult, first.initResult);
        EXPECT_EQ(round.countBefore, first.countBefore);
        EXPECT_EQ(round.indices, first.indices);
        EXPECT_EQ(round.threadsInEffect, first.threadsInEffect);
        EXPECT_EQ(round.threadsAdded, first.threadsAdded);
        EXPECT_TRUE(round.mix == first.mix) << "the mix differs from the first round's";
        if (::testing::Test::HasFailure()) break;
    }
}

// The player's thread cannot be ended from inside an unload, so it holds
// the library: let go of while it plays, the library stays, playing, and the
// next load finds that same host; once playback is stopped and the host
// freed, the unload that follows takes the library and every thread of it.
TEST(LibraryUnload, ALibraryLetGoOfWhilePlayingStaysUntilPlaybackStops) {
    ASSERT_FALSE(Library_Loaded());
    // Played once first, the ordinary way, and counted after: the system's
    // sound service may keep threads of its own from its first use on.
    Library warmUp;
    ASSERT_TRUE(Library_Open(&warmUp));
    ASSERT_EQ(warmUp.Init(), -1);
    warmUp.InitSound(44100, 2, 16, 1);
    warmUp.SoundStop();
    warmUp.Free();
    Platform_LibraryFree(warmUp.handle);
    ASSERT_FALSE(Library_Loaded());
    const int baseline = ThreadCount();

    Library library;
    ASSERT_TRUE(Library_Open(&library));
    ASSERT_EQ(library.Init(), -1);
    for (int32_t i = 0; i < Synths; ++i) ASSERT_EQ(library.LoadPlugin(SynthPath), i);
    ASSERT_EQ(library.SetRenderThreads(RenderThreads), RenderThreads);
    library.InitSound(44100, 2, 16, 1);
    int playing = ThreadCount();
    ASSERT_GT(playing, baseline) << "the player did not start";
    Platform_LibraryFree(library.handle);
    EXPECT_TRUE(Library_Loaded()) << "unloaded under the playing player";

    Library again;
    ASSERT_TRUE(Library_Open(&again));
    EXPECT_EQ(again.GetPluginCount(), Synths) << "the same host, still up";
    again.SoundStop();
    again.Free();  // what the player's mixes allocated goes too
    Platform_LibraryFree(again.handle);
    EXPECT_FALSE(Library_Loaded());
    EXPECT_TRUE(ThreadCount_SettlesWithin(baseline)) << ThreadCount() - baseline << " threads outlived the library";
}
