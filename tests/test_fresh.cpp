// Fresh loads (VstHost_SetFreshLoads): a plug-in whose sound depends on what
// its process played before is served from a new bridge process at every
// fresh load and so sounds the same every time; one that starts afresh as
// a new instance stays in process; the probe that tells them apart runs
// once per plug-in and process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/Bridge.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "loader/FreshStart.h"
#include "TestSupport.h"

namespace {

class FreshEnvironment : public ::testing::Environment {
    void SetUp() override {
        if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    }
};
::testing::Environment* const g_freshEnvironment = ::testing::AddGlobalTestEnvironment(new FreshEnvironment);

class FreshLoads : public ::testing::Test {
protected:
    void SetUp() override {
        BridgeProgram program;
        if (!Platform_ProcessSupported() || !Bridge_ProgramFor(FixturePath("fixture_basic").c_str(), &program))
            GTEST_SKIP() << "no bridge program serves this build's plug-ins here";
    }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
        EXPECT_EQ(Bridge_Running(), 0) << "a bridge outlived the host";
    }

    // A host of its own, fresh or not, with the plug-in at path in slot 0.
    void Host_Start(const std::string& path, bool fresh) {
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(16);
        EXPECT_EQ(VstHost_SetFreshLoads(fresh ? 1 : 0), 0) << "a new host starts with fresh loads off";
        char reason[256] = "";
        int32_t index = VstHost_LoadPlugin(path.c_str());
        VstHost_GetLastError(reason, sizeof reason);
        ASSERT_EQ(index, 0) << reason;
    }

    static bool OwnProcess(int32_t index) {
        OrvanePluginInfo info;
        std::memset(&info, 0, sizeof info);
        info.Size = (int32_t)sizeof info;
        EXPECT_EQ(VstPlugin_GetInfo(index, &info), 1);
        return (info.Flags & ORVANE_PLUGIN_OWN_PROCESS) != 0;
    }

    // The level of one note on slot 0, as the mix gives it.
    static float Note_Level() { return Note_PlayOnFirstSlot(60).at(0); }

    // Two hosts one after the other, each with the plug-in at path playing
    // one note: the levels they sound.
    void Two_Hosts(const std::string& path, bool fresh, float levels[2], bool ownProcess[2]) {
        for (int host = 0; host < 2; ++host) {
            Host_Start(path, fresh);
            if (HasFatalFailure()) return;
            ownProcess[host] = OwnProcess(0);
            levels[host] = Note_Level();
            VstHost_Free();
        }
    }
};

TEST_F(FreshLoads, APluginWithProcessStateSoundsAlikeOnlyWhenFresh) {
    // A spelling of the path no other test loads: its probe is this test's.
    std::string path = "./" + FixturePath("fixture_process_state");
    float levels[2] = {};
    bool own[2] = {};
    Two_Hosts(path, false, levels, own);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(own[0] || own[1]);
    EXPECT_GT(levels[0], 0.0f);
    EXPECT_NE(levels[0], levels[1]) << "a new instance in this process goes on from what the last one played";

    int32_t probes = FreshStart_ProbeCount();
    Two_Hosts(path, true, levels, own);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(own[0] && own[1]);
    EXPECT_GT(levels[0], 0.0f);
    EXPECT_EQ(levels[0], levels[1]);
    EXPECT_LE(FreshStart_ProbeCount(), probes + 1) << "the probe's answer is kept for the process";
}

TEST_F(FreshLoads, APluginThatStartsAfreshStaysInProcess) {
    std::string path = FixturePath("fixture_basic");
    float levels[2] = {};
    bool own[2] = {true, true};
    Two_Hosts(path, true, levels, own);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(own[0] || own[1]);
    EXPECT_EQ(levels[0], levels[1]);
}

TEST_F(FreshLoads, TheSettingHoldsUntilTheHostIsFreed) {
    std::string path = FixturePath("fixture_process_state");
    Host_Start(path, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(VstHost_SetFreshLoads(1), 1);
    // Every fresh load is a process of its own: two slots, two bridges.
    EXPECT_EQ(VstHost_LoadPlugin(path.c_str()), 1);
    EXPECT_TRUE(OwnProcess(0) && OwnProcess(1));
    EXPECT_EQ(Bridge_Running(), 2);
    EXPECT_NE(Bridge_ProcessId(Host_FindSlot(0)->Effect), Bridge_ProcessId(Host_FindSlot(1)->Effect));
    // Loads after it is turned off are as ever; those made keep their process.
    EXPECT_EQ(VstHost_SetFreshLoads(0), 1);
    EXPECT_EQ(VstHost_LoadPlugin(path.c_str()), 2);
    EXPECT_FALSE(OwnProcess(2));
    EXPECT_TRUE(OwnProcess(0));
    VstHost_SetFreshLoads(1);
    VstHost_Free();
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(VstHost_SetFreshLoads(0), 0) << "VstHost_Free turns fresh loads off";
}

// What a plug-in does in the probe stays the load's to find: one that
// faults while it renders loads as ever, and faults in the render.
TEST_F(FreshLoads, APluginThatFaultsInTheProbeLoadsAsEver) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faults are absorbed outside ThreadSanitizer, whose signal handling stands between";
#endif
    std::string path = FixturePath("fixture_faulting");
    Host_Start(path, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(OwnProcess(0));
    Note_PlayOnFirstSlot(60);
    EXPECT_EQ(VstPlugin_GetActive(0), 0) << "the fault in the render switched it off";
}

// The song pipeline renders a job fresh unless it says otherwise.
TEST_F(FreshLoads, AJobRendersTheSameTwiceInOneProcessUnlessNotFresh) {
    std::string plugin = FixturePath("fixture_process_state");
    const uint8_t midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                            0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    for (const char* fresh : {"", ", \"fresh\": true", ", \"fresh\": false"}) {
        std::vector<std::vector<uint8_t>> files;
        for (int take = 0; take < 2; ++take) {
            std::string out = ScratchPath(take ? "fresh-job-2.wav" : "fresh-job-1.wav");
            std::string job = "{\"tail\": 0.1, \"out\": \"" + out + "\", \"plugins\": [{\"path\": \"" + plugin +
                              "\"}]" + fresh + "}";
            OrvaneSongRun run;
            std::memset(&run, 0, sizeof run);
            run.Size = (int32_t)sizeof run;
            run.MidiData = midi;
            run.MidiBytes = (int32_t)sizeof midi;
            ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << job;
            files.push_back(File_ReadAll(out));
            ASSERT_GT(files.back().size(), 44u);
        }
        bool same = files[0] == files[1];
        EXPECT_EQ(same, std::strstr(fresh, "false") == nullptr) << "job options:" << fresh;
    }
}

// Loads from four threads at once, fresh loads on, each of a path spelt
// anew ("fixtures/././fixture_basic.so"), so that probes of new paths run
// beside each other and beside loads whose answer is known: every plug-in
// that keeps process state gets a process of its own, every other none.
TEST_F(FreshLoads, LoadsFromSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
    const char* seedText = std::getenv("ORVANE_STRESS_SEED");
    uint32_t seed = seedText ? (uint32_t)std::strtoul(seedText, nullptr, 10) : 20261225u;
    const int Threads = 4;
    const int LoadsPerRound = 3;
    const double Seconds = 2.0;
    double until = Platform_NowSeconds() + Seconds;
    // Held open throughout: a library loaded anew runs its constructors
    // inside dlopen, ordered after another thread's unload by the loader's
    // own lock, which ThreadSanitizer does not see.
    PlatformLibrary held[] = {Platform_LibraryLoad(FixturePath("fixture_basic").c_str()),
                              Platform_LibraryLoad(FixturePath("fixture_process_state").c_str())};
    ASSERT_TRUE(held[0] && held[1]);
    std::atomic<int> spelling{0};
    int rounds = 0;
    while (Platform_NowSeconds() < until && !HasFailure()) {
        ASSERT_EQ(VstHost_Init(), -1);
        VstHost_SetFreshLoads(1);
        std::vector<std::thread> threads;
        std::vector<std::vector<std::pair<int32_t, bool>>> loaded(Threads);
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                std::mt19937 random(seed + (uint32_t)(rounds * Threads + t));
                for (int k = 0; k < LoadsPerRound; ++k) {
                    bool keepsState = random() % 2 == 0;
                    std::string path = "fixtures/";
                    for (int dots = spelling.fetch_add(1) % 7; dots > 0; --dots) path += "./";
                    path += FixturePath(keepsState ? "fixture_process_state" : "fixture_basic").substr(9);
                    loaded[t].push_back({VstHost_LoadPlugin(path.c_str()), keepsState});
                }
            });
        for (std::thread& thread : threads) thread.join();
        int32_t bridges = 0;
        for (const auto& mine : loaded)
            for (const auto& load : mine) {
                ASSERT_GE(load.first, 0) << "seed " << seed;
                EXPECT_EQ(OwnProcess(load.first), load.second) << "seed " << seed << ", plug-in " << load.first;
                bridges += load.second ? 1 : 0;
            }
        EXPECT_EQ(Bridge_Running(), bridges) << "seed " << seed;
        VstHost_Free();
        ++rounds;
    }
    for (PlatformLibrary library : held) Platform_LibraryFree(library);
    EXPECT_GT(rounds, 0);
}

}  // namespace
