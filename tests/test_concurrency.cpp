// Every thread the library meets, at once, for a bounded time: caller threads
// queue MIDI, change volumes and programs, switch plug-ins on and off and
// idle their editors while the player renders live with recording on,
// another thread loads and unloads plug-ins at the end of the list, and
// offline renders interleave. Afterwards nothing is stuck, every event
// queued for a plug-in that stayed was handed over exactly once, and the WAV
// file holds exactly the blocks that were rendered into it. Under
// ThreadSanitizer this also shows that no access races.
//
// The calling rules say the functions that take no lock must not run while
// the list changes; the test keeps its own guard for that, as a caller would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"
#include "platform/Platform.h"

namespace {

#if defined(__SANITIZE_THREAD__)
const double RunSeconds = 20.0;
#else
const double RunSeconds = 3.0;
#endif
// A thread still running this long after the stop is taken for a deadlock.
const uint32_t JoinMilliseconds = 60000;

const int32_t StablePlugins = 3;     // indices 0-2 stay loaded throughout
const int32_t MaxChangingPlugins = 2;  // loaded and unloaded behind them
const int CallerThreads = 3;
const int32_t BlockBytes = 8192;
const int64_t WavHeaderBytes = 44;

// ---- The caller's own guard: no-lock calls against list changes ----
//
// Many callers may hold it shared; the loader holds it alone, and once it
// asks, new shared holders wait, so the loader is never starved.
struct ListGuard {
    std::atomic<int> readers{0};
    std::atomic<bool> changing{false};
};

ListGuard g_guard;

void Guard_EnterShared() {
    for (;;) {
        while (g_guard.changing.load()) Platform_Sleep(0);
        g_guard.readers.fetch_add(1);
        if (!g_guard.changing.load()) return;
        g_guard.readers.fetch_sub(1);
    }
}

void Guard_LeaveShared() { g_guard.readers.fetch_sub(1); }

void Guard_EnterAlone() {
    g_guard.changing.store(true);
    while (g_guard.readers.load() != 0) Platform_Sleep(0);
}

void Guard_LeaveAlone() { g_guard.changing.store(false); }

// ---- Shared by the threads ----

struct StressRun {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sent[StablePlugins];
    std::atomic<int64_t> offlineBlocks{0};
    std::atomic<int64_t> loads{0};
    std::atomic<int64_t> unloads{0};
    std::atomic<int64_t> callerOps{0};
    std::atomic<int64_t> timeInfoWrong{0};
    std::string pluginPath;
};

StressRun* g_run = nullptr;

uint32_t Random_Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// One no-lock call on any plug-in that is loaded now.
void Caller_NoLockCall(uint32_t& random) {
    int32_t count = VstHost_GetPluginCount();
    if (count <= 0) return;
    int32_t index = (int32_t)(Random_Next(random) % (uint32_t)count);
    switch (Random_Next(random) % 11) {
    case 0: VstPlugin_SetVolume(index, (int32_t)(Random_Next(random) % 101)); break;
    case 1: (void)VstPlugin_GetVolume(index); break;
    case 2: VstPlugin_SetProgram(index, (int32_t)(Random_Next(random) % 4)); break;
    case 3: (void)VstPlugin_GetCurrentProgramIndex(index); break;
    // The stable plug-ins stay on, so each is handed every event sent to it.
    case 4: VstPlugin_SetActive(index, index < StablePlugins ? 1 : (int32_t)(Random_Next(random) % 2)); break;
    case 5: (void)VstPlugin_GetActive(index); break;
    case 6: VstPlugin_Reset(index); break;
    case 7: VstPlugin_OpenEditor(index, nullptr); break;
    case 8: VstPlugin_CloseEditor(index); break;
    case 9: VstPlugin_EditIdle(index); break;
    default: {
        char name[64];
        VstPlugin_GetProgramName(index, (int32_t)(Random_Next(random) % 4), name, sizeof name);
        break;
    }
    }
}

// Calls that touch no slot and so need no guard: the host-wide MIDI values
// (set again to what they hold, so no event is refused) and the time
// information as a plug-in's own thread reads it while others load.
void Caller_HostWideCall(uint32_t& random) {
    switch (Random_Next(random) % 4) {
    case 0: Eventint(ORVANE_EVENT_GATE); break;
    case 1: CreateMidiEvents(2048); break;
    default: {
        const VstTimeInfo* time = (const VstTimeInfo*)HostCallback(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f);
        if (time->tempo != 120.0 || time->sampleRate != 44100.0) g_run->timeInfoWrong.fetch_add(1);
        break;
    }
    }
}

void Caller_Main(void* argument) {
    uint32_t random = 0x9E3779B9u * (uint32_t)(uintptr_t)argument + 1u;
    while (!g_run->stop.load()) {
        int32_t stable = (int32_t)(Random_Next(random) % StablePlugins);
        SendFixData(stable, 0x90, (uint8_t)(Random_Next(random) % 16), (uint8_t)(Random_Next(random) % 128),
                    100, (int32_t)(Random_Next(random) % 2048));
        g_run->sent[stable].fetch_add(1);
        // Events for a plug-in at the end of the list may meet it loaded or
        // not, or be dropped with it: they are not counted.
        SendFixData(StablePlugins + (int32_t)(Random_Next(random) % MaxChangingPlugins), 0x80, 0, 60, 0, 0);
        Guard_EnterShared();
        Caller_NoLockCall(random);
        Guard_LeaveShared();
        Caller_HostWideCall(random);
        g_run->callerOps.fetch_add(1);
        Platform_Sleep(1);
    }
}

// Offline renders into the output file, and now and then a mix into a
// buffer of the caller's, between the player's blocks.
void Offline_Main(void*) {
    int16_t block[BlockBytes / 2];
    int round = 0;
    while (!g_run->stop.load()) {
        if (++round % 4 == 0) {
            VstPlugin_MixerOutput(block, BlockBytes);
        } else {
            VstHost_DoWriteOutFile(BlockBytes);
            g_run->offlineBlocks.fetch_add(1);
        }
        Platform_Sleep(3);
    }
}

// Loads behind the stable plug-ins until there are two there, then unloads
// from the end until there are none, and again.
void Loader_Main(void*) {
    bool growing = true;
    while (!g_run->stop.load()) {
        Guard_EnterAlone();
        int32_t count = VstHost_GetPluginCount();
        if (growing && count < StablePlugins + MaxChangingPlugins) {
            int32_t index = VstHost_LoadPlugin(g_run->pluginPath.c_str());
            if (index >= 0) {
                VstPlugin_SetVolume(index, 50);
                VstPlugin_SetActive(index, 1);
                g_run->loads.fetch_add(1);
            }
        } else if (count > StablePlugins) {
            growing = false;
            if (VstPlugin_Free(count - 1) == -1) g_run->unloads.fetch_add(1);
        }
        if (VstHost_GetPluginCount() == StablePlugins) growing = true;
        Guard_LeaveAlone();
        Platform_Sleep(10);
    }
}

bool JoinAll(PlatformThread* threads, int count) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        if (!Platform_ThreadWait(threads[i], JoinMilliseconds)) {
            all = false;
            continue;
        }
        Platform_ThreadClose(threads[i]);
    }
    return all;
}

uint32_t DataSizeField(const std::string& path) {
    uint8_t header[44] = {};
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (!file) return 0;
    Platform_FileRead(file, header, sizeof header);
    Platform_FileClose(file);
    return (uint32_t)header[40] | (uint32_t)header[41] << 8 | (uint32_t)header[42] << 16 | (uint32_t)header[43] << 24;
}

}  // namespace

TEST(Concurrency, CallersPlayerLoaderAndOfflineRendersTogether) {
    ASSERT_EQ(VstHost_Init(), -1);
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    ASSERT_NE(fixture.library, nullptr);
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 4;
    config->outputKind = FixtureOutputCounter;
    for (int32_t i = 0; i < StablePlugins; ++i) {
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), i);
        VstPlugin_SetVolume(i, 30);
        VstPlugin_SetActive(i, 1);
    }
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);

    StressRun run;
    for (auto& sent : run.sent) sent = 0;
    run.pluginPath = FixturePath("fixture_basic");
    g_run = &run;

    std::string wav = ScratchPath("concurrency.wav");
    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, &format), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);
    VstHost_InitSound(44100, 2, 16, 0);
    int64_t buffersBefore = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    ASSERT_NE(Player_Probe().Device, nullptr) << "the device opened";

    const int ThreadCount = CallerThreads + 2;
    PlatformThread threads[ThreadCount];
    int started = 0;
    for (int i = 0; i < CallerThreads; ++i)
        threads[started++] = Platform_ThreadStart(Caller_Main, (void*)(uintptr_t)(i + 1), nullptr);
    threads[started++] = Platform_ThreadStart(Offline_Main, nullptr, nullptr);
    threads[started++] = Platform_ThreadStart(Loader_Main, nullptr, nullptr);
    for (int i = 0; i < ThreadCount; ++i) ASSERT_NE(threads[i], nullptr);

    Platform_Sleep((uint32_t)(RunSeconds * 1000));
    run.stop = true;
    if (!JoinAll(threads, ThreadCount)) {
        ADD_FAILURE() << "a thread did not finish: deadlock";
        std::abort();  // the stuck threads still use the host: nothing can be torn down
    }
    VstHost_SoundStop();
    int64_t playerBlocks = Player_Probe().BuffersFilled - buffersBefore;
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);

    // Whatever is still queued goes out with one more mix.
    int16_t block[BlockBytes / 2];
    VstPlugin_MixerOutput(block, BlockBytes);

    std::printf("%lld player blocks, %lld offline blocks, %lld loads, %lld unloads, %lld caller rounds\n",
                (long long)playerBlocks, (long long)run.offlineBlocks.load(), (long long)run.loads.load(),
                (long long)run.unloads.load(), (long long)run.callerOps.load());
    EXPECT_GT(playerBlocks, 0);
    EXPECT_GT(run.offlineBlocks.load(), 0);
    EXPECT_GT(run.loads.load(), 0);
    EXPECT_GT(run.unloads.load(), 0);
    EXPECT_GT(run.callerOps.load(), 0);
    EXPECT_EQ(run.timeInfoWrong.load(), 0);
    for (int32_t i = 0; i < StablePlugins; ++i) {
        FixtureInstance* instance = fixture.Instance(Host_FindSlot(i)->Effect);
        ASSERT_NE(instance, nullptr);
        EXPECT_GT(run.sent[i].load(), 0);
        EXPECT_EQ(instance->eventsReceived, run.sent[i].load()) << "plug-in " << i;
    }
    int64_t blocks = playerBlocks + run.offlineBlocks.load();
    EXPECT_EQ(File_Size(wav), WavHeaderBytes + BlockBytes * blocks)
        << playerBlocks << " player blocks, " << run.offlineBlocks.load() << " offline";
    EXPECT_EQ((int64_t)DataSizeField(wav), BlockBytes * blocks);

    g_run = nullptr;
    VstHost_Free();
    Fixture_Close(fixture);
}

// The load writes the shared time information only when it differs, so a
// plug-in reading it meanwhile meets no write; one that changed the tempo
// still finds it put back by the next load.
TEST(ConcurrencyTimeInfo, ALoadStillPutsBackATempoAPluginChanged) {
    ASSERT_EQ(VstHost_Init(), -1);
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    VstTimeInfo* time = (VstTimeInfo*)HostCallback(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f);
    time->tempo = 93.0;
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
    EXPECT_EQ(HostTimeInfo.tempo, 120.0);
    VstHost_Free();
    Fixture_Close(fixture);
}

// Two threads load and free plug-ins of one library at any index while
// others ask the plug-ins for names, programs, parameter texts and idle time,
// a third renders and a fourth, as a plug-in's own thread, asks the host for
// idle time: no plug-in is entered by two threads at once, and no
// two instances of the library start or close beside each other. The
// fixture lingers inside every call, so an overlap would be caught.
TEST(ConcurrencyOneAtATime, NoPluginIsEnteredTwiceAndALibraryStartsAndClosesOneInstanceAtATime) {
    ASSERT_EQ(VstHost_Init(), -1);
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    FixtureOverlapsProc lifecycleOverlaps =
        (FixtureOverlapsProc)Platform_LibrarySymbol(fixture.library, "Fixture_LifecycleOverlaps");
    ASSERT_NE(lifecycleOverlaps, nullptr);
    fixture.Template()->callDwellSpins = 2000;
    fixture.Template()->openCloseDelayMilliseconds = 1;
    const std::string path = FixturePath("fixture_basic");
    const int32_t stable = 2;
    for (int32_t i = 0; i < stable; ++i) {
        ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), i);
        VstPlugin_SetActive(i, 1);
    }
    std::vector<FixtureInstance*> watched;
    for (int32_t i = 0; i < stable; ++i) watched.push_back(fixture.Instance(Host_FindSlot(i)->Effect));

    std::atomic<bool> stop{false};
    auto loader = [&](uint32_t seed) {
        uint32_t random = seed;
        while (!stop.load()) {
            int32_t count = VstHost_GetPluginCount();
            if (count < stable + 4 && (Random_Next(random) & 1))
                VstHost_LoadPlugin(path.c_str());
            else if (count > stable)
                VstPlugin_Free(stable + (int32_t)(Random_Next(random) % (uint32_t)(count - stable)));
        }
    };
    auto caller = [&](uint32_t seed) {
        uint32_t random = seed;
        char text[64];
        while (!stop.load()) {
            int32_t index = (int32_t)(Random_Next(random) % (uint32_t)(stable + 4));
            switch (Random_Next(random) % 5) {
            case 0: VstPlugin_GetEffectName(index, text, sizeof text); break;
            case 1: VstPlugin_SetProgram(index, (int32_t)(Random_Next(random) % 3)); break;
            case 2: VstPlugin_GetParameterDisplay(index, 0, text, sizeof text); break;
            case 3: VstPlugin_EditIdle(index); break;
            default: (void)VstPlugin_GetEditorWidth(index); break;
            }
        }
    };
    auto mixer = [&] {
        int16_t block[2 * 256];
        while (!stop.load()) VstPlugin_MixerOutput(block, (int32_t)sizeof block);
    };
    // A plug-in's own thread asking for idle time, which the host turns
    // into a call on the plug-in.
    auto pluginThread = [&] {
        const int32_t idleRequests[] = {audioMasterIdle, audioMasterNeedIdle};
        for (uint32_t k = 0; !stop.load(); ++k)
            HostCallback(&watched[k % watched.size()]->effect, idleRequests[(k / 2) % 2], 0, 0, nullptr, 0.0f);
    };
    std::vector<std::thread> threads;
    threads.emplace_back(loader, 11u);
    threads.emplace_back(loader, 23u);
    threads.emplace_back(caller, 37u);
    threads.emplace_back(caller, 41u);
    threads.emplace_back(mixer);
    threads.emplace_back(pluginThread);
    Platform_Sleep(1500);
    stop = true;
    for (std::thread& thread : threads) thread.join();

    for (FixtureInstance* instance : watched) EXPECT_EQ(instance->callOverlaps, 0);
    EXPECT_EQ(lifecycleOverlaps(), 0);
    VstHost_Free();
    Fixture_Close(fixture);
}
