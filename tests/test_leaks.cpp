// A session's whole life, a thousand times over: set up, load a plug-in,
// queue notes, record offline, close the file, unload, tear down; and
// playback's start and stop while recording, with a plug-in loaded and
// unloaded on its own, as often as a leak of theirs needs to show. After the
// first cycles the process's heap, its committed memory and its handle count
// stay flat: no slot, buffer, thread, queue, file or library is left behind.
//
// The library paces some closes with fixed pauses that are part of its
// contract: the player's stop lets the device play out (35 ms),
// VstPlugin_Free waits after switching the plug-in off (15 ms), VstHost_Free
// the same per plug-in (5 ms). No state says when they could end sooner, so
// nothing can be awaited in their place: the session pays only the last,
// and the paced part runs as often as its own check needs, with the same
// allowance per cycle.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"
#include "soak/ProcessUsage.h"

namespace {

// Allowed heap growth per cycle measured: allocator noise, far below any
// block a cycle allocates (a slot alone is over 70 KB), and still below one
// small block left behind in each cycle (64 KB over 900 cycles).
const int64_t HeapNoiseBytesPerCycle = 72;
// Resident and committed memory move in pages and arena steps, whatever the
// count of cycles.
const int64_t CommittedNoiseBytes = 1024 * 1024;
const int64_t HandleNoise = 2;

struct LeakRun {
    int cycles;
    int settledCycle;  // allocators, caches and the device have warmed up
};

// Runs cycle() run.cycles times and checks that nothing grew from the
// settled cycle to the last.
void Expect_NothingLeftBehind(const LeakRun& run, const std::function<void()>& cycle) {
    ProcessUsage settled = {};
    for (int n = 1; n <= run.cycles; ++n) {
        cycle();
        if (::testing::Test::HasFatalFailure()) FAIL() << "cycle " << n;
        if (n == run.settledCycle) settled = ProcessUsage_Now();
    }
    ProcessUsage last = ProcessUsage_Now();
    ProcessUsage_Print(("after cycle " + std::to_string(run.settledCycle)).c_str(), settled);
    ProcessUsage_Print(("after cycle " + std::to_string(run.cycles)).c_str(), last);
    EXPECT_LE(last.heapBytes - settled.heapBytes, HeapNoiseBytesPerCycle * (run.cycles - run.settledCycle));
    EXPECT_LE(last.handles - settled.handles, HandleNoise);
#if !defined(PROCESS_USAGE_UNDER_SANITIZER)
    // Sanitizers keep freed memory in quarantine: only the heap count says
    // anything under them.
    EXPECT_LE(last.committedBytes - settled.committedBytes, CommittedNoiseBytes);
#endif
}

void Expect_PlayerAtRest() {
    PlayerProbe probe = Player_Probe();
    EXPECT_EQ(probe.PoolsAllocated, 0);
    EXPECT_EQ(probe.BuffersTaken, 0);
    EXPECT_EQ(probe.Thread, nullptr);
}

class Leaks : public ::testing::Test {
protected:
    void SetUp() override {
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(64);
        VstHost_InitSound(44100, 2, 16, 0);
    }
    void TearDown() override {
        VstHost_SoundFree();
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
    }
    const std::string plugin = FixturePath("fixture_basic");
    const std::string wav = ScratchPath("leaks.wav");
};

// One session without playback. The plug-in library is loaded and released
// by the host alone, so everything it made goes with it.
void Session(const std::string& plugin, const std::string& wav) {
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
    VstHost_DoWriteOutFile(4096);
    SendFixData(0, 0x80, 0, 60, 0, 0);
    VstHost_DoWriteOutFile(8192);
    ASSERT_EQ(VstHost_StopWriteOutFile(0), 1);
    ASSERT_EQ(VstHost_CloseOutFile(), 1);
    VstHost_Free();  // unloads the plug-in
}

// Playback started and stopped while recording, with a plug-in loaded for
// the cycle and unloaded by index (its library with it) under a host that
// stays.
void PlayAndUnload(const std::string& plugin) {
    ASSERT_EQ(VstHost_LoadPlugin(plugin.c_str()), 0);
    VstPlugin_SetVolume(0, 80);
    VstPlugin_SetActive(0, 1);
    SendFixData(0, 0x90, 0, 64, 100, 0);
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);
    int64_t filled = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    // The two buffers queued at the start are enough: the cycle is about
    // what a start and a stop leave behind.
    bool played = WaitFor([&] { return Player_Probe().BuffersFilled >= filled + 2; }, 10.0);
    PlayerProbe probe = Player_Probe();
    ASSERT_TRUE(played) << "no buffers: playing " << probe.Playing << ", device " << probe.Device << ", thread "
                        << probe.Thread << ", thread id " << probe.ThreadId << ", pools " << probe.PoolsAllocated;
    SendFixData(0, 0x80, 0, 64, 0, 0);
    VstHost_DoWriteOutFile(8192);
    VstHost_SoundStop();
    ASSERT_EQ(VstHost_StopWriteOutFile(0), 1);
    ASSERT_EQ(VstPlugin_Free(0), -1);
}

}  // namespace

TEST_F(Leaks, ASessionRepeatedAThousandTimesLeavesNothingBehind) {
    Expect_NothingLeftBehind({1000, 100}, [&] { Session(plugin, wav); });
    Expect_PlayerAtRest();
}

TEST_F(Leaks, PlaybackAndUnloadRepeatedLeaveNothingBehind) {
    ASSERT_EQ(VstHost_Init(), -1);
    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, &format), 1);
    Expect_NothingLeftBehind({170, 20}, [&] { PlayAndUnload(plugin); });
    ASSERT_EQ(VstHost_CloseOutFile(), 1);
    Expect_PlayerAtRest();
}
