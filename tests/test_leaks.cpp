// A session's whole life, a thousand times over: set up, load a plug-in,
// queue notes, play a moment while recording, render offline, stop, close
// the file, unload, tear down. Between the hundredth and the last cycle the
// process's heap, its committed memory and its handle count stay flat: no
// slot, buffer, thread, queue, file or library is left behind by a cycle.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"
#include "soak/ProcessUsage.h"

namespace {

const int Cycles = 1000;
const int SettledCycle = 100;  // allocators, caches and the device have warmed up
// Allowed growth over the 900 cycles measured: far below one cycle's worth
// of anything a cycle allocates (a slot alone is over 70 KB).
const int64_t HeapNoiseBytes = 64 * 1024;
const int64_t CommittedNoiseBytes = 1024 * 1024;
const int64_t HandleNoise = 2;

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
    bool played = WaitFor([&] { return Player_Probe().BuffersFilled >= filled + 2; }, 10.0);
    PlayerProbe probe = Player_Probe();
    ASSERT_TRUE(played) << "no buffers: playing " << probe.Playing << ", device " << probe.Device << ", thread "
                        << probe.Thread << ", thread id " << probe.ThreadId << ", pools " << probe.PoolsAllocated;
    SendFixData(0, 0x80, 0, 60, 0, 0);
    VstHost_DoWriteOutFile(8192);
    VstHost_SoundStop();
    ASSERT_EQ(VstHost_StopWriteOutFile(0), 1);
    ASSERT_EQ(VstHost_CloseOutFile(), 1);

    ASSERT_EQ(VstPlugin_Free(0), -1);
    VstHost_Free();
}

}  // namespace

TEST(Leaks, ASessionRepeatedAThousandTimesLeavesNothingBehind) {
    std::string plugin = FixturePath("fixture_basic");
    std::string wav = ScratchPath("leaks.wav");
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(64);
    VstHost_InitSound(44100, 2, 16, 0);
    ProcessUsage settled = {};
    for (int cycle = 1; cycle <= Cycles; ++cycle) {
        Cycle(plugin, wav);
        if (HasFatalFailure()) FAIL() << "cycle " << cycle;
        if (cycle == SettledCycle) settled = ProcessUsage_Now();
    }
    ProcessUsage last = ProcessUsage_Now();
    ProcessUsage_Print("after cycle 100", settled);
    ProcessUsage_Print("after cycle 1000", last);
    EXPECT_LE(last.heapBytes - settled.heapBytes, HeapNoiseBytes);
    EXPECT_LE(last.handles - settled.handles, HandleNoise);
#if !defined(PROCESS_USAGE_UNDER_SANITIZER)
    // Sanitizers keep freed memory in quarantine: only the heap count says
    // anything under them.
    EXPECT_LE(last.committedBytes - settled.committedBytes, CommittedNoiseBytes);
#endif
    PlayerProbe probe = Player_Probe();
    EXPECT_EQ(probe.PoolsAllocated, 0);
    EXPECT_EQ(probe.BuffersTaken, 0);
    EXPECT_EQ(probe.Thread, nullptr);
}
