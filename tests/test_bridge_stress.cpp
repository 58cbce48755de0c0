// A seeded, time-bounded stress of bridged plug-ins from four threads: one
// mixes, one sets and reads parameters, one queues notes and asks for names,
// one loads and frees a bridged plug-in of its own behind the others. No
// bridge may miss a deadline or be lost, and every one is gone at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "bridge/Bridge.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

// The shared plug-ins hold slots 0 to 2 for the whole run. The loader's own plug-in comes and goes
// behind them, so an index drawn below this count stays valid.
const int32_t SharedPlugins = 3;  // two bridged, one in process
const double StressSeconds = 2.0;

// Text that is not a decimal number gives 0. Each thread adds its own offset to the seed, so its
// draws can be repeated, though the interleaving of the threads cannot.
uint32_t Seed() {
    const char* seed = std::getenv("ORVANE_STRESS_SEED");
    return seed ? (uint32_t)std::strtoul(seed, nullptr, 10) : 20261224u;
}

}  // namespace

TEST(BridgeStress, FourThreadsOnBridgedPlugInsLoseNoBridge) {
    // A folder already set in the environment wins over the current one.
    if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    FixtureConfig* config = fixture.Template();
    config->numParams = 8;
    config->numPrograms = 4;
    config->writeNames = true;
    config->outputKind = FixtureOutputNoteSine;
    ASSERT_EQ(VstHost_Init(), -1);
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(256);
    std::string path = FixturePath("fixture_basic");
    for (int32_t k = 0; k < SharedPlugins; ++k) {
        // The mode is set before each load: slots 0 and 2 are bridged, slot 1 is not.
        VstHost_SetBridgeMode(k == 1 ? "off" : "all");
        ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), k);
        VstPlugin_SetActive(k, 1);
    }
    std::vector<AEffect*> bridged = {Host_FindSlot(0)->Effect, Host_FindSlot(2)->Effect};
    VstHost_SetBridgeMode("all");

    uint32_t seed = Seed();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> mixes{0}, loads{0};
    double until = Platform_NowSeconds() + StressSeconds;
    // The threads end at the deadline, or early once the loader sets the flag.
    auto running = [&] { return !stop.load() && Platform_NowSeconds() < until; };

    std::thread mixer([&] {
        std::mt19937 random(seed);
        std::vector<int16_t> block(2048 * 2);
        while (running()) {
            // From 1 to 2048 frames, never none. A frame is two 16-bit samples, 4 bytes, so 2048
            // frames fill the block's 8192 bytes exactly.
            int32_t frames = (int32_t)(random() % 2048) + 1;
            VstPlugin_MixerOutput(block.data(), frames * 4);
            mixes.fetch_add(1);
        }
    });
    std::thread parameters([&] {
        std::mt19937 random(seed + 1);
        while (running()) {
            int32_t plugin = (int32_t)(random() % SharedPlugins);
            int32_t param = (int32_t)(random() % 8);
            if (random() % 2)
                VstPlugin_SetParameter(plugin, param, (float)(random() % 1000) / 1000.0f);
            else
                VstPlugin_GetParameter(plugin, param);
        }
    });
    std::thread notes([&] {
        std::mt19937 random(seed + 2);
        char text[128];
        while (running()) {
            int32_t plugin = (int32_t)(random() % SharedPlugins);
            switch (random() % 4) {
            // Keys run from 40 to 79. The offset may lie past the end of the next block, whose
            // length the mixer draws for itself.
            case 0: SendFixData(plugin, 0x90, 0, (uint8_t)(40 + random() % 40), 100, (int32_t)(random() % 2048)); break;
            case 1: SendFixData(plugin, 0x80, 0, (uint8_t)(40 + random() % 40), 0, 0); break;
            case 2: VstPlugin_GetEffectName(plugin, text, sizeof text); break;
            default: VstPlugin_SetProgram(plugin, (int32_t)(random() % 4)); break;
            }
        }
    });
    std::thread loader([&] {
        while (running()) {
            int32_t index = VstHost_LoadPlugin(path.c_str());
            if (index < 0) {
                // A gtest assertion here would leave only this lambda, so the flag stops the other
                // threads and is checked after the joins.
                stop.store(true);
                return;
            }
            VstPlugin_SetActive(index, 1);
            Platform_Sleep(5);
            VstPlugin_Free(index);
            loads.fetch_add(1);
        }
    });
    // The lambdas hold references to this function's locals, so every thread must end before they
    // do.
    mixer.join();
    parameters.join();
    notes.join();
    loader.join();

    // Only a failed load sets the flag; reaching the deadline leaves it false.
    EXPECT_FALSE(stop.load()) << "a bridged load failed (seed " << seed << ")";
    EXPECT_GT(mixes.load(), 10);
    // A bridge under Wine takes a few hundred milliseconds to start.
    EXPECT_GT(loads.load(), 0);
    // Asked before VstHost_Free, while the shared plug-ins are still loaded.
    for (AEffect* effect : bridged) EXPECT_FALSE(Bridge_HasFailed(effect)) << "seed " << seed;
    // Slots 0 and 2; the loader frees its plug-in before it looks at the deadline again.
    EXPECT_EQ(Bridge_Running(), 2);
    VstHost_Free();
    EXPECT_EQ(Bridge_Running(), 0);
    VstHost_SetBridgeMode(nullptr);
    Eventint(0);
    CreateMidiEvents(0);
    Fixture_Close(fixture);
}

