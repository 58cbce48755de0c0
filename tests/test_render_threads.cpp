// Rendering on the library's pool of threads: the same bits as rendering on
// the mixing thread, whatever the count; a fault on a worker switches off
// only its own plug-in; workers run with the library's floating-point
// setting; the setting's contract; and a seeded, time-bounded stress of
// mixing threads beside loads, unloads and changes of the count (run under
// ThreadSanitizer and AddressSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "render/Render.h"
#include "render/RenderPool.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const double StressSeconds = 10.0;
#else
const double StressSeconds = 2.0;
#endif

const size_t Frames = 2048;

// ThreadSanitizer's signal handling does not let the fault guard jump out
// of a fault, so there the plug-ins do not fault.
#if defined(__SANITIZE_THREAD__)
const bool FaultsAbsorbed = false;
#else
const bool FaultsAbsorbed = true;
#endif

// A mix of plug-ins that each sound different and keep state from block
// to block, so a block rendered twice, skipped or swapped would show.
class RenderThreadsTest : public HostWithMidi {
protected:
    void TearDown() override {
        VstHost_SetRenderThreads(1);
        HostWithMidi::TearDown();
    }
    void LoadVaried(int32_t count) {
        const int32_t volumes[] = {100, 70, -50, 25, 200, 33, 0, 150};
        for (int32_t i = 0; i < count; ++i) {
            FixtureConfig* config = fixture.Template();
            config->outputKind = i % 3 == 2 ? FixtureOutputCounter : (i % 3 == 1 ? FixtureOutputNoteSine : FixtureOutputSine);
            config->sineFrequency = 110.0f * (float)(i + 1);
            config->sineAmplitude = 0.2f + 0.1f * (float)(i % 4);
            ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), i);
            ASSERT_EQ(VstPlugin_SetActive(i, 1), 1);
            VstPlugin_SetVolume(i, volumes[i % 8]);
        }
    }
    // Mixes from a freshly loaded set: every block, one after the other.
    // Notes go to the note-playing instances before some blocks.
    std::vector<int16_t> Render(int32_t plugins, const std::vector<int32_t>& threadsPerMix) {
        VstHost_Free();
        EXPECT_EQ(VstHost_Init(), -1);
        LoadVaried(plugins);
        std::vector<int16_t> all;
        std::vector<int16_t> block(Frames * 2);
        for (size_t m = 0; m < threadsPerMix.size(); ++m) {
            VstHost_SetRenderThreads(threadsPerMix[m]);
            for (int32_t i = 1; i < plugins; i += 3) SendFixData(i, m % 2 ? 0x80 : 0x90, 0, (uint8_t)(60 + m), 100, (int32_t)(m * 100));
            size_t frames = m % 3 == 2 ? 37 : Frames;
            VstPlugin_MixerOutput(block.data(), (int32_t)(frames * 4));
            all.insert(all.end(), block.begin(), block.begin() + (long)(frames * 2));
        }
        return all;
    }
};

}  // namespace

// Until a caller sets it, the setting is ORVANE_RENDER_THREADS, else 1. The
// library reads the variable once, at the first question, so each row asks
// in a process of its own, started after the row set the variable: no test
// run before it in this process can have fixed the setting already.
struct EnvironmentRow {
    const char* value;  // null: the variable is not set
    int32_t setting;
};

class RenderThreadsFromEnvironment : public ::testing::TestWithParam<EnvironmentRow> {
protected:
    void SetUp() override {
        const char* text = std::getenv("ORVANE_RENDER_THREADS");
        hadValue = text != nullptr;
        if (text) original = text;
    }
    // Later tests in this process may not have asked yet: they see the value
    // ctest gave.
    void TearDown() override {
        if (hadValue)
            Environment_Set("ORVANE_RENDER_THREADS", original);
        else
            Environment_Unset("ORVANE_RENDER_THREADS");
    }
    bool hadValue = false;
    std::string original;
};

TEST_P(RenderThreadsFromEnvironment, TheEnvironmentGivesTheSettingUntilOneIsSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EnvironmentRow& row = GetParam();
    if (row.value)
        Environment_Set("ORVANE_RENDER_THREADS", row.value);
    else
        Environment_Unset("ORVANE_RENDER_THREADS");
    auto ask = [] {
        int32_t fromEnvironment = VstHost_SetRenderThreads(0);
        VstHost_SetRenderThreads(2);
        Environment_Set("ORVANE_RENDER_THREADS", "7");
        std::fprintf(stderr, "setting %d, once set %d\n", (int)fromEnvironment, (int)VstHost_SetRenderThreads(0));
        std::fflush(stderr);
        std::exit(0);
    };
    std::string expected = "setting " + std::to_string(row.setting) + ", once set 2";
    EXPECT_EXIT(ask(), ::testing::ExitedWithCode(0), expected) << (row.value ? row.value : "(not set)");
}

INSTANTIATE_TEST_SUITE_P(Values, RenderThreadsFromEnvironment,
                         ::testing::Values(EnvironmentRow{nullptr, 1}, EnvironmentRow{"4", 4},
                                           EnvironmentRow{"64", 64}, EnvironmentRow{"1000", RenderThreadsMax},
                                           EnvironmentRow{"0", 1}, EnvironmentRow{"-3", 1},
                                           EnvironmentRow{"four", 1}));

TEST_F(RenderThreadsTest, EveryThreadCountGivesTheBitsOfSerialRendering) {
    const int32_t plugins = 8;
    const std::vector<int32_t> serial(12, 1);
    std::vector<int16_t> expected = Render(plugins, serial);
    for (int32_t threads : {2, 3, 4, 8, 16}) {
        std::vector<int16_t> threaded = Render(plugins, std::vector<int32_t>(12, threads));
        EXPECT_EQ(RenderPool_Running(), threads);
        EXPECT_TRUE(threaded == expected) << threads << " threads";
    }
    // The count changed between mixes, the pool started and ended under way.
    std::vector<int16_t> switching = Render(plugins, {1, 4, 4, 2, 1, 8, 3, 3, 1, 2, 6, 4});
    EXPECT_TRUE(switching == expected) << "switching counts";
}

TEST_F(RenderThreadsTest, AFaultOnAWorkerSwitchesOffOnlyItsPlugin) {
    if (!FaultsAbsorbed) GTEST_SKIP() << "faults are not absorbed under ThreadSanitizer";
    std::vector<std::vector<int16_t>> results;
    for (int32_t threads : {1, 4}) {
        VstHost_Free();
        ASSERT_EQ(VstHost_Init(), -1);
        VstHost_SetRenderThreads(threads);
        LoadVaried(2);
        FixtureConfig* config = fixture.Template();
        config->faultSite = FixtureSiteProcess;
        config->faultKind = FixtureFaultAccessViolation;
        config->faultOnCall = 2;
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 2);
        ASSERT_EQ(VstPlugin_SetActive(2, 1), 1);
        VstPlugin_SetVolume(2, 100);
        config->faultSite = FixtureSiteNone;
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 3);
        ASSERT_EQ(VstPlugin_SetActive(3, 1), 1);
        VstPlugin_SetVolume(3, 100);
        std::vector<int16_t> all, block(Frames * 2);
        for (int m = 0; m < 4; ++m) {
            VstPlugin_MixerOutput(block.data(), (int32_t)(Frames * 4));
            all.insert(all.end(), block.begin(), block.end());
        }
        EXPECT_EQ(VstPlugin_GetActive(2), 0) << threads << " threads";
        for (int32_t i : {0, 1, 3}) EXPECT_EQ(VstPlugin_GetActive(i), 1) << threads << " threads, plug-in " << i;
        results.push_back(all);
    }
    EXPECT_TRUE(results[0] == results[1]);
}

TEST_F(RenderThreadsTest, WorkersRunWithTheLibrarysFloatingPointSetting) {
    LoadVaried(4);
    VstHost_SetRenderThreads(4);
    std::vector<int16_t> block(Frames * 2);
    // The mixing thread's own setting does not reach the workers.
    Platform_FpSet(FixtureForeignFpControlWord, FixtureForeignFpSseControl);
    VstPlugin_MixerOutput(block.data(), (int32_t)(Frames * 4));
    Platform_FpApplyDefault();
    for (int32_t i = 0; i < 4; ++i) {
        const FixtureInstance* instance = fixture.Instance(Host_FindSlot(i)->Effect);
        EXPECT_EQ(instance->fpControlWordSeen, PlatformFpControlWord | 0x0040) << i;  // bit 6 reads as 1
        EXPECT_EQ(instance->fpSseControlSeen, PlatformFpSseControl) << i;
    }
}

TEST_F(RenderThreadsTest, TheSettingIsClampedQueriedAndTakesEffectAtTheNextMix) {
    LoadVaried(2);
    std::vector<int16_t> block(64);
    EXPECT_EQ(VstHost_SetRenderThreads(3), 3);
    EXPECT_EQ(VstHost_SetRenderThreads(0), 3) << "0 asks";
    EXPECT_EQ(VstHost_SetRenderThreads(-7), 3) << "a negative count asks";
    EXPECT_EQ(RenderPool_Running(), 0) << "nothing starts before a mix";
    VstPlugin_MixerOutput(block.data(), 128);
    EXPECT_EQ(RenderPool_Running(), 3);
    EXPECT_EQ(VstHost_SetRenderThreads(1000), RenderThreadsMax);
    EXPECT_EQ(VstHost_SetRenderThreads(1), 1);
    VstPlugin_MixerOutput(block.data(), 128);
    EXPECT_EQ(RenderPool_Running(), 0) << "one thread: the pool ends, the mixing thread renders";
    VstHost_SetRenderThreads(2);
    VstPlugin_MixerOutput(block.data(), 128);
    EXPECT_EQ(RenderPool_Running(), 2);
    VstHost_Free();
    EXPECT_EQ(RenderPool_Running(), 0) << "VstHost_Free ends the threads";
    EXPECT_EQ(VstHost_SetRenderThreads(0), 2) << "the setting outlives the host";
    ASSERT_EQ(VstHost_Init(), -1);
}

// Three threads mix blocks of random sizes, one loads and unloads plug-ins
// behind the first three (some of which fault), one changes the thread
// count, volumes and switches and queues MIDI. Seeded; ORVANE_STRESS_SECONDS
// and ORVANE_STRESS_SEED override the length and the seed.
TEST_F(RenderThreadsTest, StressOfMixesLoadsAndThreadCounts) {
    const char* secondsText = std::getenv("ORVANE_STRESS_SECONDS");
    const char* seedText = std::getenv("ORVANE_STRESS_SEED");
    double seconds = secondsText ? std::atof(secondsText) : StressSeconds;
    uint32_t seed = seedText ? (uint32_t)std::strtoul(seedText, nullptr, 10) : 20261224u;
    std::printf("stress: seed %u, %.1f s\n", seed, seconds);
    LoadVaried(3);
    const int32_t stable = 3;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> mixes{0}, loads{0}, outOfRange{0};
    double deadline = Platform_NowSeconds() + seconds;

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + (uint32_t)t);
            std::vector<int16_t> block(8192 / 2 + 2);
            while (!stop.load()) {
                int32_t bytes = (int32_t)(random() % 8195);
                if (random() % 8 == 0) bytes = (int32_t)(random() % 4);
                VstPlugin_MixerOutput(block.data(), bytes);
                for (int32_t p = 0; p < bytes / 4 * 2; ++p)
                    if (block[p] == -32768) outOfRange.fetch_add(1);
                mixes.fetch_add(1);
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937 random(seed + 100);
        FixtureConfig* config = fixture.Template();
        while (!stop.load()) {
            int32_t count = VstHost_GetPluginCount();
            if (count < stable + 3 && random() % 2 == 0) {
                config->outputKind = FixtureOutputSine;
                config->faultSite = FaultsAbsorbed && random() % 4 == 0 ? FixtureSiteProcess : FixtureSiteNone;
                config->faultKind = FixtureFaultAccessViolation;
                config->faultOnCall = 3;
                int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
                if (index >= 0) {
                    VstPlugin_SetActive(index, 1);
                    VstPlugin_SetVolume(index, (int32_t)(random() % 200) - 50);
                    loads.fetch_add(1);
                }
            } else if (count > stable) {
                VstPlugin_Free(count - 1);
            }
            Platform_Sleep(random() % 3);
        }
        config->faultSite = FixtureSiteNone;
    });
    threads.emplace_back([&] {
        std::mt19937 random(seed + 200);
        while (!stop.load()) {
            switch (random() % 5) {
            case 0: VstHost_SetRenderThreads((int32_t)(random() % 9)); break;
            case 1: VstPlugin_SetVolume((int32_t)(random() % stable), (int32_t)(random() % 300) - 100); break;
            case 2: VstPlugin_SetActive((int32_t)(random() % stable), (uint8_t)(random() % 4 != 0)); break;
            case 3: VstPlugin_Reset((int32_t)(random() % stable)); break;
            default:
                SendFixData((int32_t)(random() % (stable + 3)), 0x90, 0, (uint8_t)(random() % 128), 100,
                            (int32_t)(random() % 10000) - 100);
                break;
            }
            if (random() % 16 == 0) Platform_Sleep(1);
        }
    });
    while (Platform_NowSeconds() < deadline) Platform_Sleep(10);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    std::printf("stress: %lld mixes, %lld loads\n", (long long)mixes.load(), (long long)loads.load());
    EXPECT_GT(mixes.load(), 0);
    EXPECT_EQ(outOfRange.load(), 0) << "-32768 is never written";

    // Afterwards the pool still gives the bits of serial rendering.
    while (VstHost_GetPluginCount() > stable) VstPlugin_Free(VstHost_GetPluginCount() - 1);
    std::vector<int16_t> expected = Render(6, std::vector<int32_t>(4, 1));
    EXPECT_TRUE(Render(6, std::vector<int32_t>(4, 5)) == expected);
}
