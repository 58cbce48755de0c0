// Live timing. The queue of stamped events with a stamp of the test's own;
// the player's period, queue depth and device choice on the null PCM (also
// under Wine); and, natively, timing on a clocked device: ALSA's default
// PCM defined as the jack PCM on a dummy JACK server of the test's own
// (the null PCM is not clocked like a card), played as a drop-in caller
// plays. Onsets are read from the live recording, which holds the player's
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/Output.h"
#include "output/PlayerTesting.h"
#include "render/Render.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace {

const int32_t Rate = 44100;
const char KarsPath[] = "/usr/lib/vst/Kars-vst.so";
const int WavHeaderBytes = 44;

// ---- The recording ----

std::vector<int16_t> Wav_Samples(const std::string& path) {
    std::vector<uint8_t> bytes = File_ReadAll(path);
    std::vector<int16_t> samples;
    for (size_t k = WavHeaderBytes; k + 1 < bytes.size(); k += 2)
        samples.push_back((int16_t)(bytes[k] | (bytes[k + 1] << 8)));
    return samples;
}

// Frames at which sound rises above threshold after at least quietFrames
// below it: a plucked string's attack is sharp, its tail long and low.
std::vector<int64_t> Onsets(const std::vector<int16_t>& stereo, int threshold, int64_t quietFrames) {
    std::vector<int64_t> onsets;
    int64_t quiet = quietFrames;
    for (size_t f = 0; 2 * f + 1 < stereo.size(); ++f) {
        bool loud = std::abs(stereo[2 * f]) > threshold || std::abs(stereo[2 * f + 1]) > threshold;
        if (loud && quiet >= quietFrames) onsets.push_back((int64_t)f);
        quiet = loud ? 0 : quiet + 1;
    }
    return onsets;
}

// The least-squares line through (x, y): y = offset + slope x.
struct Line {
    double offset;
    double slope;
};

Line Line_Fit(const std::vector<double>& x, const std::vector<double>& y) {
    double n = (double)x.size(), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return {(sy - slope * sx) / n, slope};
}


// Sleeps until the monotonic clock reaches when, the last stretch awake.
void SleepUntil(double when) {
    for (;;) {
        double left = when - Platform_NowSeconds();
        if (left <= 0) return;
        if (left > 0.003) Platform_Sleep(1);
    }
}

// Notes a caller sends on its own clock while the device plays, 300 ms apart
// and off the block grid by a different amount each time.
struct CallerNotes {
    std::vector<double> sent;    // the caller's clock at each send
    std::vector<double> spans;   // how long each send took
    std::vector<int64_t> clock;  // the device's frame clock at each send
};

CallerNotes CallerNotes_Send(int32_t plugin, int notes, double delay) {
    OrvaneLiveInfo info = {};
    info.Size = sizeof info;
    CallerNotes sends;
    double start = Platform_NowSeconds() + delay;
    for (int i = 0; i < notes; ++i) {
        double when = start + 0.3 * i + 0.0137 * ((i * 7) % 11);
        SleepUntil(when);
        // A send the system interrupted is known only to lie between the two looks.
        double before = Platform_NowSeconds();
        VstHost_GetLiveInfo(&info);
        SendFixData(plugin, 0x90, 0, 60, 110, 0);
        double after = Platform_NowSeconds();
        sends.sent.push_back((before + after) / 2);
        sends.spans.push_back(after - before);
        sends.clock.push_back(info.FramesConsumed);
        SleepUntil(when + 0.05);
        SendFixData(plugin, 0x80, 0, 60, 0, 0);
    }
    return sends;
}

// The onsets heard against a line through the send times, and the device's
// clock against its own: a device may run at a rate of its own and, a dummy
// server on a busy machine, fall behind now and then. Each onset keeps to
// its line within 2 ms, beside what the device's clock itself strayed.
struct OnsetFit {
    Line line;        // onsets against send times
    Line deviceLine;  // the device's clock against send times
    double worst;     // the farthest an onset lay from its line, in seconds
    double strayed;   // the farthest the device's clock lay from its own
};

OnsetFit OnsetFit_Check(const CallerNotes& sends, const std::vector<int64_t>& onsets) {
    std::vector<double> at, heard, device;
    for (size_t i = 0; i < sends.sent.size(); ++i) {
        at.push_back(sends.sent[i] - sends.sent[0]);
        heard.push_back((double)onsets[i] / Rate);
        device.push_back((double)sends.clock[i] / Rate);
    }
    OnsetFit fit = {Line_Fit(at, heard), Line_Fit(at, device), 0, 0};
    for (size_t i = 0; i < at.size(); ++i) {
        double off = heard[i] - (fit.line.offset + fit.line.slope * at[i]);
        double stray = std::fabs(device[i] - (fit.deviceLine.offset + fit.deviceLine.slope * at[i]));
        fit.worst = std::max(fit.worst, std::fabs(off));
        fit.strayed = std::max(fit.strayed, stray);
        EXPECT_NEAR(off, 0.0, 0.002 + stray + sends.spans[i] / 2) << "note " << i << " at frame " << onsets[i];
    }
    return fit;
}

// ---- The queue of stamped events, with a stamp of the test's own ----

int64_t g_stampFrame = 0;
bool g_stamping = true;

bool TestStamp(double, int64_t* due) {
    if (!g_stamping) return false;
    *due = g_stampFrame;
    return true;
}

class StampedQueue : public HostWithMidi {
protected:
    void SetUp() override {
        HostWithMidi::SetUp();
        g_stampFrame = 0;
        g_stamping = true;
        EngineLock_Enter();
        MidiQueue_SetLiveStamp(TestStamp);
        EngineLock_Leave();
        MidiQueue_ResetLateEvents();
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        ASSERT_EQ(index, 0);
        VstPlugin_SetActive(index, 1);
        instance = fixture.Instance(Host_FindSlot(index)->Effect);
    }
    void TearDown() override {
        EngineLock_Enter();
        MidiQueue_SetLiveStamp(nullptr);
        EngineLock_Leave();
        HostWithMidi::TearDown();
    }
    // A note numbered by its key, stamped at frame plus its offset.
    void SendAt(int64_t frame, int32_t offset, uint8_t key) {
        g_stampFrame = frame;
        SendFixData(0, 0x90, 0, key, 100, offset);
    }
    // One block of the player's own, from its first frame on.
    void RenderLive(int64_t first, int32_t frames) {
        std::vector<int16_t> block(2 * (size_t)frames);
        EngineLock_Enter();
        MidiQueue_BeginLiveBlock(first);
        MixPlugins(block.data(), frames * 4);
        MidiQueue_EndLiveBlock();
        EngineLock_Leave();
    }
    // What the last block handed over: key at offset, in the order given.
    std::vector<std::pair<int, int>> Handed() const {
        std::vector<std::pair<int, int>> events;
        for (int32_t k = 0; k < instance->lastNumEvents; ++k)
            events.push_back({(uint8_t)instance->lastEvents[k].midiData[1], instance->lastEvents[k].deltaFrames});
        return events;
    }
    typedef std::vector<std::pair<int, int>> Events;

    FixtureInstance* instance = nullptr;
};

TEST_F(StampedQueue, EachEventWaitsForTheBlockHoldingItsFrame) {
    SendAt(1000, 300, 61);  // due 1300
    SendAt(1000, 0, 60);    // due 1000
    SendAt(1000, 100, 62);  // due 1100
    SendAt(1500, 0, 63);    // due 1500
    SendAt(1000, 280, 64);  // due 1280: the first frame of its block
    RenderLive(768, 256);
    EXPECT_EQ(Handed(), (Events{{60, 232}}));
    RenderLive(1024, 256);
    EXPECT_EQ(Handed(), (Events{{62, 76}}));
    RenderLive(1280, 256);
    EXPECT_EQ(Handed(), (Events{{64, 0}, {61, 20}, {63, 220}})) << "in the order of their frames";
    RenderLive(1536, 256);
    EXPECT_TRUE(Handed().empty());
    EXPECT_EQ(instance->eventsReceived, 5);
    EXPECT_EQ(MidiQueue_LateEvents(), 0);
}

TEST_F(StampedQueue, ALateEventGoesAtTheStartOfTheNextBlockAndIsCounted) {
    SendAt(100, 0, 60);
    SendAt(600, 10, 61);
    RenderLive(512, 256);
    EXPECT_EQ(Handed(), (Events{{60, 0}, {61, 98}}));
    EXPECT_EQ(MidiQueue_LateEvents(), 1);
}

TEST_F(StampedQueue, EventsSentWithoutAStampGoWithTheNextBlockBesideWaitingOnes) {
    SendAt(5000, 0, 60);
    g_stamping = false;  // as while the player is silenced
    SendFixData(0, 0x90, 0, 61, 100, 7);
    RenderLive(0, 256);
    EXPECT_EQ(Handed(), (Events{{61, 7}}));
    RenderLive(4864, 256);
    EXPECT_EQ(Handed(), (Events{{60, 136}}));
}

TEST_F(StampedQueue, AMixOutsideTheLiveBlocksHandsEverythingOverAtItsStart) {
    SendAt(90000, 0, 60);
    g_stamping = false;
    SendFixData(0, 0x90, 0, 61, 100, 5);
    std::vector<int16_t> block(2 * 512);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * sizeof(int16_t)));
    EXPECT_EQ(Handed(), (Events{{60, 0}, {61, 5}})) << "nothing waits for a live block that is not coming";
}

TEST_F(StampedQueue, WithoutAStampWaitingEventsBecomeEventsOfTheNextPass) {
    SendAt(90000, 0, 60);
    RenderLive(0, 256);
    EXPECT_TRUE(Handed().empty());
    EngineLock_Enter();
    MidiQueue_SetLiveStamp(nullptr);
    EngineLock_Leave();
    RenderLive(256, 256);
    EXPECT_EQ(Handed(), (Events{{60, 0}}));
}

TEST_F(StampedQueue, WaitingEventsCountTowardTheLimitUntilHandedOver) {
    CreateMidiEvents(3);
    for (uint8_t key = 60; key < 64; ++key) SendAt(2000, 0, key);
    RenderLive(0, 256);
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 3) << "the fourth found the queue full";
    RenderLive(1792, 256);
    EXPECT_EQ(Handed(), (Events{{60, 208}, {61, 208}, {62, 208}}));
    for (uint8_t key = 70; key < 73; ++key) SendAt(2048, 0, key);
    RenderLive(2048, 256);
    EXPECT_EQ(Handed(), (Events{{70, 0}, {71, 0}, {72, 0}})) << "the handed ones made room";
}

TEST_F(StampedQueue, AnEventSentWhileAnotherWaitsKeepsItsOwnPlace) {
    // Handed-over records leave the queue only after the plug-in processed
    // them; one sent between two blocks must neither vanish nor repeat.
    SendAt(0, 300, 60);
    SendAt(0, 10, 61);
    RenderLive(0, 256);
    EXPECT_EQ(Handed(), (Events{{61, 10}}));
    SendAt(256, 1, 62);
    RenderLive(256, 256);
    EXPECT_EQ(Handed(), (Events{{62, 1}, {60, 44}}));
    EXPECT_EQ(instance->eventsReceived, 3);
}

// ---- The player's period, queue and device ----

class LivePlayer : public HostWithMidi {
protected:
    void SetUp() override {
        HostWithMidi::SetUp();
        g_boxes = 0;
        Player_SetErrorBox(CountBox);
    }
    void TearDown() override {
        VstHost_SoundStop();
        Player_SetErrorBox(nullptr);
        VstHost_SetLiveTiming(-1);
        VstHost_SetPeriod(-1);
        VstHost_SetBuffers(-1);
        VstHost_SetDevice(nullptr);
        Environment_Unset("ORVANE_PERIOD");
        Environment_Unset("ORVANE_LIVE_TIMING");
        HostWithMidi::TearDown();
    }
    static void CountBox(const char*, const char*) { g_boxes++; }
    static OrvaneLiveInfo Info() {
        OrvaneLiveInfo info = {};
        info.Size = sizeof info;
        VstHost_GetLiveInfo(&info);
        return info;
    }
    FixtureInstance* LoadActive() {
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        if (index != 0) return nullptr;
        VstPlugin_SetActive(index, 1);
        return fixture.Instance(Host_FindSlot(index)->Effect);
    }
    static std::atomic<int> g_boxes;
};

std::atomic<int> LivePlayer::g_boxes{0};

TEST_F(LivePlayer, PlaysBlocksOfThePeriodWithTheQueueDepthSet) {
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(VstHost_SetPeriod(256), 1);
    ASSERT_EQ(VstHost_SetBuffers(3), 1);
    VstHost_InitSound(Rate, 2, 16, 1);
    ASSERT_TRUE(WaitFor([&] { return instance->processCalls >= 8; }));
    OrvaneLiveInfo info = Info();
    VstHost_SoundStop();
    EXPECT_EQ(instance->framesRendered, instance->processCalls * 256) << "the plug-in renders the period";
    EXPECT_EQ(info.Playing, 1);
    EXPECT_EQ(info.PeriodFrames, 256);
    EXPECT_EQ(info.Buffers, 3);
    EXPECT_EQ(info.LatencyFrames, 768) << "three blocks between a stamp and the output";
    EXPECT_EQ(VstHost_GetOutputLatency(), 768);
    EXPECT_EQ(Player_Probe().PoolsAllocated, 0);
    EXPECT_EQ(Info().Playing, 0);
}

TEST_F(LivePlayer, WhatAnExportSetWinsOverTheSetting) {
    Environment_Set("ORVANE_PERIOD", "512");
    EXPECT_EQ(Info().PeriodFrames, 512);
    EXPECT_EQ(VstHost_GetOutputLatency(), 1024);
    ASSERT_EQ(VstHost_SetPeriod(128), 1);
    EXPECT_EQ(Info().PeriodFrames, 128);
    ASSERT_EQ(VstHost_SetPeriod(-1), 1);
    EXPECT_EQ(Info().PeriodFrames, 512) << "handed back to the setting";
    Environment_Set("ORVANE_PERIOD", "9000");
    EXPECT_EQ(Info().PeriodFrames, 2048) << "a setting out of range leaves the default";
}

TEST_F(LivePlayer, RefusesSettingsOutOfRange) {
    const int32_t periods[] = {0, 31, 8193, -2};
    for (int32_t period : periods) EXPECT_EQ(VstHost_SetPeriod(period), 0) << period;
    EXPECT_EQ(VstHost_SetPeriod(32), 1);
    EXPECT_EQ(VstHost_SetPeriod(8192), 1);
    EXPECT_EQ(VstHost_SetBuffers(1), 0);
    EXPECT_EQ(VstHost_SetBuffers(17), 0);
    EXPECT_EQ(VstHost_SetLiveTiming(2), 0);
    char text[256] = {};
    VstHost_GetLastError(text, sizeof text);
    EXPECT_NE(std::string(text).find("live timing 2"), std::string::npos) << text;
}

struct DeviceCase {
    const char* name;
    bool taken;
    const char* described;  // as VstHost_GetLiveInfo names the choice
};

TEST_F(LivePlayer, DeviceNamesAreParsed) {
    const DeviceCase cases[] = {
        {"waveout", true, "waveout"},   {"waveout:3", true, "waveout:3"},  {"alsa", true, "alsa"},
        {"alsa:hw:1,0", true, "alsa:hw:1,0"}, {"jack", true, "jack"},     {"wasapi", true, "wasapi"},
        {"wasapi:Speakers (USB)", true, "wasapi:Speakers (USB)"},         {"waveout:x", false, nullptr},
        {"waveout:", false, nullptr},   {"alsa:", false, nullptr},         {"jack:system", false, nullptr},
        {"pulse", false, nullptr},      {"ALSA", false, nullptr},          {"alsa2", false, nullptr},
    };
    for (const DeviceCase& c : cases) {
        ASSERT_EQ(VstHost_SetDevice("waveout"), 1);
        EXPECT_EQ(VstHost_SetDevice(c.name), c.taken ? 1 : 0) << c.name;
        if (c.taken) {
            EXPECT_STREQ(Info().Device, c.described) << c.name;
        }
    }
    EXPECT_EQ(VstHost_SetDevice(""), 1);
    EXPECT_STREQ(Info().Device, "waveout");
}

struct MissingKind {
    const char* name;
    int boxes;         // the player's error box; the JACK device is not the player and has none
    const char* says;  // in VstHost_GetLastError
};

TEST_F(LivePlayer, ADeviceKindThisBuildHasNotGotFailsItsStartAndSaysSo) {
#if defined(_WIN32)
    // wasapi is a device of its own here; JACK says it is not there in words of its own.
    const MissingKind missing[] = {{"jack", 0, "JACK is not available in the Windows builds"},
                                   {"alsa", 1, "\"alsa\" is not available"}};
#else
    // JACK is a device of its own here.
    const MissingKind missing[] = {{"wasapi", 1, "\"wasapi\" is not available"}};
#endif
    for (const MissingKind& kind : missing) {
        ASSERT_EQ(VstHost_SetDevice(kind.name), 1);
        g_boxes = 0;
        VstHost_InitSound(Rate, 2, 16, 1);
        EXPECT_EQ(Player_Probe().ThreadId, 0u) << kind.name << ": no player is left";
        EXPECT_EQ(g_boxes.load(), kind.boxes) << kind.name;
        char text[256] = {};
        VstHost_GetLastError(text, sizeof text);
        EXPECT_NE(std::string(text).find(kind.says), std::string::npos) << text;
        VstHost_SoundStop();
    }
}

TEST_F(LivePlayer, StampedEventsWhilePlayingAllArriveInOrder) {
    // On the null PCM (and under Wine) the device is not clocked like a
    // card: this holds the arithmetic, not the timing.
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    Environment_Set("ORVANE_LIVE_TIMING", "stamped");
    ASSERT_EQ(VstHost_SetPeriod(128), 1);
    VstHost_InitSound(Rate, 2, 16, 1);
    ASSERT_EQ(Info().Timing, 1);
    const int Count = 200;
    for (int i = 0; i < Count; ++i) {
        SendFixData(0, 0x90, 0, (uint8_t)(i % 128), 100, (i * 37) % 300);
        if (i % 20 == 0) Platform_Sleep(1);
    }
    ASSERT_TRUE(WaitFor([&] { return instance->eventsReceived >= Count; }));
    OrvaneLiveInfo info = Info();
    VstHost_SoundStop();
    EXPECT_EQ(instance->eventsReceived, Count) << "none lost, none twice";
    EXPECT_GT(info.StampFrame, 0);
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 0);
}

#if defined(_WIN32)

// ---- WASAPI (under Wine: its ALSA driver, on ALSA's null PCM) ----

// Wine's WASAPI feeds ALSA's null PCM as fast as its own timer lets it, not
// at a card's pace: what holds here is what the stream does with its
// blocks, its clock and its words, not how it keeps time.
class LiveOnWasapi : public LivePlayer {
protected:
    void SetUp() override {
        LivePlayer::SetUp();
        fixture.Template()->outputKind = FixtureOutputNoteSine;
    }
    void TearDown() override {
        VstHost_SoundStop();
        VstHost_StopWriteOutFile(0);
        VstHost_CloseOutFile();
        LivePlayer::TearDown();
    }
    // Plays on device, recording to path when one is given; the info once
    // the device's clock has moved.
    bool Play(const char* device, const std::string& path = "") {
        if (VstHost_SetDevice(device) != 1) return false;
        if (!path.empty()) {
            OrvaneOutputFormat format = {Rate, 2, 0};
            if (VstHost_CreateOutFile(path.c_str(), 0, &format) != 1) return false;
            VstHost_StartWriteOutFile(0);
        }
        VstHost_InitSound(Rate, 2, 16, 1);
        return WaitFor([] { return Info().FramesConsumed > 0; });
    }
    static std::string LastError() {
        char text[512] = {};
        VstHost_GetLastError(text, sizeof text);
        return text;
    }
};

TEST_F(LiveOnWasapi, PlaysThePeriodOnTheDefaultEndpointAndSaysWhatItGranted) {
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(VstHost_SetPeriod(256), 1);
    ASSERT_TRUE(Play("wasapi")) << LastError();
    ASSERT_TRUE(WaitFor([&] { return instance->processCalls >= 8; }));
    OrvaneLiveInfo info = Info();
    int32_t latency = VstHost_GetOutputLatency();
    ASSERT_TRUE(WaitFor([&] { return Info().FramesConsumed > info.FramesConsumed; })) << "the device's clock runs";
    VstHost_SoundStop();
    EXPECT_EQ(g_boxes.load(), 0);
    EXPECT_EQ(instance->framesRendered, instance->processCalls * 256) << "the plug-in renders the period";
    EXPECT_EQ(info.Playing, 1);
    EXPECT_STREQ(info.Device, "wasapi");
    EXPECT_NE(info.Opened[0], '\0') << "the endpoint's name";
    EXPECT_GT(info.DevicePeriodFrames, 0);
    EXPECT_GT(info.DeviceBufferFrames, 0);
    EXPECT_GE(info.LatencyFrames, 2 * 256 + info.DeviceBufferFrames)
        << "our two blocks, the endpoint's ring and the stream's own latency";
    EXPECT_EQ(latency, info.LatencyFrames);
    EXPECT_LE(info.FramesConsumed, instance->framesRendered) << "the clock counts only frames it was given";
    EXPECT_TRUE(info.RealTime == ORVANE_REALTIME_PRO_AUDIO || info.RealTime == ORVANE_REALTIME_NONE);
    std::printf("WASAPI: ring %d frames, period %d, latency %d frames, real-time %s\n", info.DeviceBufferFrames,
                info.DevicePeriodFrames, info.LatencyFrames,
                info.RealTime == ORVANE_REALTIME_PRO_AUDIO ? "Pro Audio" : "not granted");
    EXPECT_EQ(Player_Probe().PoolsAllocated, 0);
}

// Kars plucks at the event's own frame in the block: each onset shows the
// frame the note was due at.
TEST_F(LiveOnWasapi, StampedNotesLandInTheRecordingAtTheFrameTheyWereStampedWith) {
    int32_t kars = VstHost_LoadPlugin(ORVANE_KARS);
    ASSERT_GE(kars, 0) << ORVANE_KARS;
    VstPlugin_SetActive(kars, 1);
    VstPlugin_SetVolume(kars, 100);
    Environment_Set("ORVANE_LIVE_TIMING", "stamped");
    ASSERT_EQ(VstHost_SetPeriod(128), 1);
    std::string path = ScratchPath("live-wasapi.wav");
    ASSERT_TRUE(Play("wasapi", path)) << LastError();
    ASSERT_EQ(Info().Timing, 1);
    // The stamp read just before and just after each send bracket the frame
    // the note is due at.
    const int Notes = 6;
    std::vector<int64_t> before, after;
    for (int i = 0; i < Notes; ++i) {
        Platform_Sleep(250 + 13 * (i % 4));
        before.push_back(Info().StampFrame);
        SendFixData(kars, 0x90, 0, 60, 110, 0);
        after.push_back(Info().StampFrame);
        Platform_Sleep(50);
        SendFixData(kars, 0x80, 0, 60, 0, 0);
    }
    int64_t lastDue = after.back();
    ASSERT_TRUE(WaitFor([&] { return Info().FramesConsumed > lastDue + Rate / 5; })) << "played past the last note";
    OrvaneLiveInfo info = Info();
    VstHost_SoundStop();
    VstHost_StopWriteOutFile(0);
    VstHost_CloseOutFile();
    EXPECT_EQ(info.LateEvents, 0);

    std::vector<int16_t> recorded = Wav_Samples(path);
    EXPECT_GE((int64_t)recorded.size() / 2, info.FramesConsumed) << "the recording holds all the device played";
    std::vector<int64_t> onsets = Onsets(recorded, 300, Rate / 10);
    ASSERT_EQ(onsets.size(), (size_t)Notes) << "one onset per note";
    const int64_t AttackFrames = 22;  // Kars's pluck is loud within half a millisecond
    int atBlockStarts = 0;
    for (int i = 0; i < Notes; ++i) {
        EXPECT_GE(onsets[i], before[i]) << "note " << i;
        EXPECT_LE(onsets[i], after[i] + AttackFrames) << "note " << i;
        if (onsets[i] % 128 == 0) atBlockStarts++;
    }
    // One may fall on a block's first frame by chance, not most of them.
    EXPECT_LT(atBlockStarts, Notes / 2) << "the notes sound inside their blocks, not gathered at block starts";
}

TEST_F(LiveOnWasapi, AnEndpointIsChosenByIdOrByAPartOfItsName) {
    char list[8192] = {};
    ASSERT_GT(VstHost_ListDevices(list, sizeof list), 0);
    std::string text = list;
    size_t line = text.find("output\twasapi:");
    ASSERT_NE(line, std::string::npos) << "orvane devices lists the endpoints:\n" << text;
    size_t nameAt = line + std::strlen("output\twasapi:");
    std::string name = text.substr(nameAt, text.find('\t', nameAt) - nameAt);
    size_t idAt = text.find("(id ", nameAt);
    ASSERT_NE(idAt, std::string::npos) << text;
    idAt += 4;
    std::string id = text.substr(idAt, text.find(')', idAt) - idAt);

    std::string part = name.substr(name.size() / 2);
    for (char& c : part) c = (char)std::toupper((unsigned char)c);
    const std::string choices[] = {"wasapi:" + id, "wasapi:" + part};
    for (const std::string& choice : choices) {
        ASSERT_TRUE(Play(choice.c_str())) << choice << ": " << LastError();
        OrvaneLiveInfo info = Info();
        VstHost_SoundStop();
        EXPECT_EQ(info.Playing, 1) << choice;
        EXPECT_EQ(name, info.Opened) << choice;
    }
}

TEST_F(LiveOnWasapi, AFailureSaysWhichDeviceAndWhy) {
    struct Case {
        const char* device;
        const char* said;
    };
    const Case cases[] = {
        {"wasapi:no endpoint is called this", "no endpoint is called this"},
        {"wasapi:exclusive:no endpoint is called this", "no endpoint is called this"},
    };
    for (const Case& c : cases) {
        g_boxes = 0;
        ASSERT_EQ(VstHost_SetDevice(c.device), 1);
        VstHost_InitSound(Rate, 2, 16, 1);
        EXPECT_EQ(Player_Probe().ThreadId, 0u) << c.device << ": no player is left";
        EXPECT_EQ(g_boxes.load(), 1) << c.device;
        std::string said = LastError();
        EXPECT_NE(said.find(std::string("\"") + c.device + "\""), std::string::npos) << said;
        EXPECT_NE(said.find("No active WASAPI output endpoint"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        VstHost_SoundStop();
    }
}

// A caller that holds the engine longer than the ring lasts starves the
// endpoint: the gap is counted once, when the sound goes on.
TEST_F(LiveOnWasapi, AGapInTheSoundIsCountedAsAnUnderrun) {
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(VstHost_SetPeriod(256), 1);
    ASSERT_TRUE(Play("wasapi")) << LastError();
    Platform_Sleep(300);
    // A busy machine may starve the endpoint on its own: the stall's gap is
    // counted beside whatever came before.
    int64_t before = Info().Underruns;
    EngineLock_Enter();
    Platform_Sleep(250);
    EngineLock_Leave();
    int64_t resumed = Info().FramesConsumed;
    ASSERT_TRUE(WaitFor([&] { return Info().FramesConsumed > resumed + Rate / 5; }));
    OrvaneLiveInfo info = Info();
    VstHost_SoundStop();
    EXPECT_GE(info.Underruns, before + 1) << "the stall's gap";
    EXPECT_LE(info.Underruns, before + 2) << "one gap is counted once (a busy machine may add another)";
    EXPECT_EQ(Info().Underruns, info.Underruns) << "the end of play is no gap";
}

// The endpoint's clock is asked from any thread while its own thread fills
// the ring and the player starts and stops: seeded, for a bounded time.
TEST_F(LiveOnWasapi, ItsClockIsAskedFromManyThreadsWhileItStartsAndStops) {
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    Environment_Set("ORVANE_LIVE_TIMING", "stamped");
    ASSERT_EQ(VstHost_SetPeriod(64), 1);
    ASSERT_EQ(VstHost_SetDevice("wasapi"), 1);
    const unsigned Seed = 2112;
    std::printf("seed %u\n", Seed);
    std::atomic<bool> done{false};
    std::atomic<int64_t> backwards{0};
    std::vector<std::thread> askers;
    for (unsigned t = 0; t < 3; ++t) {
        askers.emplace_back([&, t] {
            std::mt19937 random(Seed + t);
            int64_t last = 0;
            while (!done.load()) {
                OrvaneLiveInfo info = Info();
                // Within one play the clock only moves on; each start begins at 0.
                if (info.Playing && info.FramesConsumed < last && info.FramesConsumed > 4096) backwards++;
                last = info.Playing ? info.FramesConsumed : 0;
                if (random() % 4 == 0) SendFixData(0, 0x90, 0, (uint8_t)(random() % 128), 100, (int32_t)(random() % 200));
                if (random() % 8 == 0) Platform_Sleep(1);
            }
        });
    }
    std::mt19937 random(Seed);
    double until = Platform_NowSeconds() + 2.0;
    int starts = 0;
    while (Platform_NowSeconds() < until) {
        VstHost_InitSound(Rate, 2, 16, 1);
        EXPECT_EQ(Info().Playing, 1) << "start " << starts;
        ++starts;
        Platform_Sleep(20 + random() % 120);
        VstHost_SoundStop();
    }
    done.store(true);
    for (std::thread& asker : askers) asker.join();
    EXPECT_GE(starts, 5);
    EXPECT_EQ(g_boxes.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_GT(instance->eventsReceived, 0);
    PlayerProbe probe = Player_Probe();
    EXPECT_EQ(probe.PoolsAllocated, 0);
    EXPECT_EQ(probe.BuffersTaken, 0);
    EXPECT_EQ(probe.ThreadId, 0u);
}

// Exclusive use is the endpoint's to grant: where it is granted the
// stream runs at a period of its own, where it is not the start says so.
TEST_F(LiveOnWasapi, ExclusiveUseIsGrantedOrRefusedInWords) {
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(VstHost_SetDevice("wasapi:exclusive"), 1);
    VstHost_InitSound(Rate, 2, 16, 1);
    OrvaneLiveInfo info = Info();
    if (info.Playing == 1) {
        ASSERT_TRUE(WaitFor([&] { return instance->processCalls >= 8 && Info().FramesConsumed > 0; }));
        info = Info();
        VstHost_SoundStop();
        EXPECT_EQ(g_boxes.load(), 0);
        EXPECT_NE(std::string(info.Opened).find("exclusive"), std::string::npos) << info.Opened;
        EXPECT_EQ(info.DeviceBufferFrames, info.DevicePeriodFrames) << "one period, double-buffered by the endpoint";
        std::printf("exclusive use granted: period %d frames\n", info.DevicePeriodFrames);
    } else {
        EXPECT_EQ(Player_Probe().ThreadId, 0u) << "no player is left";
        EXPECT_EQ(g_boxes.load(), 1);
        std::string said = LastError();
        EXPECT_NE(said.find("\"wasapi:exclusive\""), std::string::npos) << said;
        EXPECT_NE(said.find("exclusive"), std::string::npos) << said;
        std::printf("exclusive use refused: %s\n", said.c_str());
    }
}

// ---- WASAPI: what the endpoint was given ----

// Wine's ALSA driver on ALSA's file PCM (tests/wasapi-into-file.sh), which
// keeps what the stream wrote in the endpoint's own format: at the rate of
// the endpoint's mix the stream takes the mix format, float, and our 16-bit
// samples are converted into it.
class LiveOnWasapiIntoFile : public LiveOnWasapi {
protected:
    void SetUp() override {
        const char* file = std::getenv("ORVANE_TEST_PCM_FILE");
        if (!file || !*file) GTEST_SKIP() << "run by tests/wasapi-into-file.sh, which gives the PCM's file";
        pcmFile = file;
        LiveOnWasapi::SetUp();
        fixture.Template()->outputKind = FixtureOutputConstant;
        fixture.Template()->outputValues[0] = 0.25f;
        fixture.Template()->outputValues[1] = -0.5f;
    }
    std::string pcmFile;
};

TEST_F(LiveOnWasapiIntoFile, OurSamplesReachTheEndpointAsItsMixFormatInTheirChannels) {
    FixtureInstance* instance = LoadActive();
    ASSERT_NE(instance, nullptr);
    char list[8192] = {};
    VstHost_ListDevices(list, sizeof list);
    std::string text = list;
    ASSERT_NE(text.find("mix 48000 Hz float 2 channels"), std::string::npos) << "Wine's mix on this PCM:\n" << text;
    ASSERT_EQ(VstHost_SetPeriod(256), 1);
    ASSERT_EQ(VstHost_SetDevice("wasapi"), 1);
    VstHost_InitSound(48000, 2, 16, 1);
    ASSERT_EQ(Info().Playing, 1) << LastError();
    ASSERT_TRUE(WaitFor([] { return Info().FramesConsumed > 48000 / 4; }));
    VstHost_SoundStop();

    std::vector<uint8_t> bytes = File_ReadAll(pcmFile);
    size_t frames = bytes.size() / 8;
    ASSERT_GE(frames, (size_t)48000 / 4) << "what the endpoint played is in the file";
    size_t sounding = 0, wrong = 0;
    const float Step = 1.0f / 32768;
    for (size_t f = 0; f < frames; ++f) {
        float left, right;
        std::memcpy(&left, &bytes[8 * f], 4);
        std::memcpy(&right, &bytes[8 * f + 4], 4);
        if (left == 0.0f && right == 0.0f) continue;  // before the first block, or after the last
        ++sounding;
        if (std::fabs(left - 0.25f) > Step || std::fabs(right + 0.5f) > Step) ++wrong;
    }
    EXPECT_GE(sounding, (size_t)48000 / 4);
    EXPECT_EQ(wrong, 0u) << "every frame is the pair, left and right in their places";
}

// ---- WASAPI on a clocked device ----

// Wine's ALSA driver on ALSA's jack PCM, on a dummy JACK server the test's
// command starts (tests/wasapi-on-jack.sh): the endpoint then plays at the
// server's pace, and the notes of a drop-in caller sound at its send times.
class LiveOnWasapiClocked : public LiveOnWasapi {
protected:
    void SetUp() override {
        const char* server = std::getenv("ORVANE_TEST_JACK_SERVER");
        if (!server || !*server) GTEST_SKIP() << "run by tests/wasapi-on-jack.sh, on a JACK server of its own";
        LiveOnWasapi::SetUp();
    }
};

TEST_F(LiveOnWasapiClocked, StampedNotesSoundAtTheirSendTimes) {
    int32_t kars = VstHost_LoadPlugin(ORVANE_KARS);
    ASSERT_GE(kars, 0) << ORVANE_KARS;
    VstPlugin_SetActive(kars, 1);
    VstPlugin_SetVolume(kars, 100);
    Environment_Set("ORVANE_LIVE_TIMING", "stamped");
    ASSERT_EQ(VstHost_SetPeriod(256), 1);
    std::string path = ScratchPath("live-wasapi-clocked.wav");
    ASSERT_TRUE(Play("wasapi", path)) << LastError();
    OrvaneLiveInfo info = Info();

    const int Notes = 10;
    CallerNotes sends = CallerNotes_Send(kars, Notes, 0.2);
    SleepUntil(Platform_NowSeconds() + 0.5);
    info = Info();
    VstHost_SoundStop();
    VstHost_StopWriteOutFile(0);
    VstHost_CloseOutFile();

    std::vector<int64_t> onsets = Onsets(Wav_Samples(path), 300, Rate / 10);
    ASSERT_EQ(onsets.size(), (size_t)Notes) << "one onset per note";
    // A dummy server on a busy machine falls behind the caller's clock now
    // and then; the onsets keep to the endpoint's clock all the same.
    OnsetFit fit = OnsetFit_Check(sends, onsets);
    EXPECT_NEAR(fit.line.slope, 1.0, 0.1) << "the endpoint plays at its rate";
    EXPECT_NEAR(fit.line.slope, fit.deviceLine.slope, 0.01) << "the onsets follow the endpoint's clock";
    std::printf("WASAPI under Wine on JACK: onsets within %.3f ms of the send times (the endpoint's clock strayed "
                "%.3f ms); latency %.1f ms, ring %d frames, underruns %lld\n",
                fit.worst * 1000, fit.strayed * 1000, 1000.0 * info.LatencyFrames / Rate, info.DeviceBufferFrames,
                (long long)info.Underruns);
    EXPECT_EQ(info.LateEvents, 0);
    EXPECT_EQ(info.Underruns, 0) << "the endpoint never ran dry";
}

#endif

#if !defined(_WIN32)

// ---- A dummy JACK server of the test's own ----

struct JackServer {
    std::string name;
    std::string config;
    pid_t pid = -1;
};

pid_t Spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back((char*)word.c_str());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int Spawn_Wait(const std::vector<std::string>& words) {
    pid_t pid = Spawn(words);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ALSA's default is the jack PCM itself, not wrapped in plug: the player
// must find its own way to 16-bit samples.
std::string JackConfig_Text() {
    return "pcm.!default {\n"
           "    type jack\n"
           "    playback_ports {\n"
           "        0 system:playback_1\n"
           "        1 system:playback_2\n"
           "    }\n"
           "}\n"
           "pcm.orvane_named_jack {\n"
           "    type jack\n"
           "    playback_ports {\n"
           "        0 system:playback_1\n"
           "        1 system:playback_2\n"
           "    }\n"
           "}\n"
           "ctl.!default {\n"
           "    type hw\n"
           "    card 0\n"
           "}\n";
}

bool JackServer_Start(JackServer* server) {
    static int started = 0;
    server->name = "orvane-live-" + std::to_string(getpid()) + "-" + std::to_string(++started);
    server->config = ScratchPath(("live-jack-" + std::to_string(getpid()) + ".conf").c_str());
    FILE* file = std::fopen(server->config.c_str(), "w");
    if (!file) return false;
    std::fputs(JackConfig_Text().c_str(), file);
    std::fclose(file);
    Environment_Set("JACK_DEFAULT_SERVER", server->name);
    Environment_Set("JACK_NO_START_SERVER", "1");
    server->pid = Spawn({"jackd", "--no-realtime", "-n", server->name, "-d", "dummy", "-r", std::to_string(Rate),
                         "-p", "64"});
    if (server->pid < 0) return false;
    // jack_wait answers once the server takes clients.
    if (Spawn_Wait({"jack_wait", "-s", server->name, "-w", "-t", "10"}) != 0) return false;
    Environment_Set("ALSA_CONFIG_PATH", server->config);
    return true;
}

void JackServer_Stop(JackServer* server, const std::string& previousConfig) {
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        int status = 0;
        if (!WaitFor([&] { return waitpid(server->pid, &status, WNOHANG) == server->pid; }, 10.0)) {
            kill(server->pid, SIGKILL);
            waitpid(server->pid, &status, 0);
        }
    }
    server->pid = -1;
    Environment_Set("ALSA_CONFIG_PATH", previousConfig);
    Environment_Unset("JACK_DEFAULT_SERVER");
}

class LiveOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!File_Exists(KarsPath)) GTEST_SKIP() << KarsPath << " is not installed";
        const char* config = std::getenv("ALSA_CONFIG_PATH");
        previousConfig = config ? config : "";
        ASSERT_TRUE(JackServer_Start(&server)) << "jackd (jackd2) with its dummy driver did not start";
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(2048);
        plugin = VstHost_LoadPlugin(KarsPath);
        ASSERT_GE(plugin, 0);
        VstPlugin_SetActive(plugin, 1);
        VstPlugin_SetVolume(plugin, 100);
    }
    void TearDown() override {
        VstHost_SoundStop();
        VstHost_Free();
        Environment_Unset("ORVANE_LIVE_TIMING");
        VstHost_SetLiveTiming(-1);
        VstHost_SetPeriod(-1);
        VstHost_SetBuffers(-1);
        VstHost_SetDevice(nullptr);
        JackServer_Stop(&server, previousConfig);
    }

    // Plays while recording to path; true once the first block is recorded.
    bool StartPlaying(const std::string& path) {
        OrvaneOutputFormat format = {Rate, 2, 0};
        if (VstHost_CreateOutFile(path.c_str(), 0, &format) != 1) return false;
        VstHost_StartWriteOutFile(0);
        VstHost_InitSound(Rate, 2, 16, 1);
        return WaitFor([&] { return File_Size(path) > WavHeaderBytes; });
    }

    static void StopPlaying() {
        VstHost_SoundStop();
        VstHost_StopWriteOutFile(0);
        VstHost_CloseOutFile();
    }

    JackServer server;
    std::string previousConfig;
    int32_t plugin = -1;
};

// A drop-in caller's notes, sent on its own clock while the device plays
// with stamped timing, sound at their send times: against the device's
// clock to the frame, against the caller's within 2 ms.
void ExpectOnsetsAtTheSendTimes(int32_t plugin, const std::string& path, void (*stopPlaying)()) {
    const int Notes = 12;
    CallerNotes sends = CallerNotes_Send(plugin, Notes, 0.1);
    SleepUntil(Platform_NowSeconds() + 0.5);
    OrvaneLiveInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstHost_GetLiveInfo(&info), 1);
    stopPlaying();

    std::vector<int64_t> onsets = Onsets(Wav_Samples(path), 300, Rate / 10);
    ASSERT_EQ(onsets.size(), (size_t)Notes) << "one onset per note";
    // Each note sounds at the device's clock when it was sent plus the
    // latency, to the frame but for the clock's own move between the look
    // and the send.
    for (int i = 0; i < Notes; ++i)
        EXPECT_NEAR((double)onsets[i], (double)(sends.clock[i] + info.LatencyFrames), Rate * (0.0005 + sends.spans[i]))
            << "note " << i;
    OnsetFit fit = OnsetFit_Check(sends, onsets);
    EXPECT_NEAR(fit.line.slope, 1.0, 0.03) << "the device plays at its rate";
    std::printf("%s: onsets within %.3f ms of the send times (the device's clock strayed %.3f ms); latency %.1f ms\n",
                info.Device, fit.worst * 1000, fit.strayed * 1000, 1000.0 * info.LatencyFrames / Rate);
    EXPECT_EQ(info.LateEvents, 0);
}

TEST_F(LiveOnJack, StampedNotesSoundAtTheirSendTimes) {
    Environment_Set("ORVANE_LIVE_TIMING", "stamped");
    std::string path = ScratchPath("live-stamped.wav");
    ASSERT_TRUE(StartPlaying(path));
    OrvaneLiveInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstHost_GetLiveInfo(&info), 1);
    EXPECT_EQ(info.Timing, 1);
    EXPECT_EQ(info.PeriodFrames, 2048);
    EXPECT_EQ(info.Buffers, 2);
    EXPECT_EQ(info.ThroughPlug, 1) << "the jack PCM takes float samples only";
    ExpectOnsetsAtTheSendTimes(plugin, path, StopPlaying);
}

TEST_F(LiveOnJack, StampedNotesSoundAtTheirSendTimesOnTheJackDevice) {
    Environment_Set("ORVANE_LIVE_TIMING", "stamped");
    Environment_Set("ORVANE_DEVICE", "jack");
    std::string path = ScratchPath("live-stamped-jack.wav");
    bool playing = StartPlaying(path);
    Environment_Unset("ORVANE_DEVICE");
    ASSERT_TRUE(playing);
    OrvaneLiveInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstHost_GetLiveInfo(&info), 1);
    EXPECT_EQ(info.Playing, 1);
    EXPECT_EQ(info.Timing, 1);
    EXPECT_STREQ(info.Device, "jack");
    EXPECT_EQ(info.PeriodFrames, 64) << "JACK's period";
    EXPECT_EQ(info.Buffers, 1) << "no queue of ours";
    EXPECT_GE(info.LatencyFrames, 64);
    EXPECT_EQ(VstHost_GetOutputLatency(), info.LatencyFrames);
    EXPECT_GT(info.StampFrame, info.FramesConsumed) << "a period ahead of JACK's clock";
    ExpectOnsetsAtTheSendTimes(plugin, path, StopPlaying);
}

TEST_F(LiveOnJack, AnAlsaPcmIsOpenedByNameWithWhatItOffers) {
    ASSERT_EQ(VstHost_SetDevice("alsa:orvane_named_jack"), 1);
    ASSERT_EQ(VstHost_SetPeriod(512), 1);
    std::string path = ScratchPath("live-named.wav");
    ASSERT_TRUE(StartPlaying(path));
    OrvaneLiveInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstHost_GetLiveInfo(&info), 1);
    StopPlaying();
    EXPECT_EQ(info.Playing, 1);
    EXPECT_STREQ(info.Device, "alsa:orvane_named_jack");
    EXPECT_STREQ(info.Opened, "orvane_named_jack");
    EXPECT_EQ(info.ThroughPlug, 1) << "the jack PCM takes float samples only";
    EXPECT_GT(info.DevicePeriodFrames, 0);
    EXPECT_GE(info.DeviceBufferFrames, 2 * info.DevicePeriodFrames);
    EXPECT_EQ(info.PeriodFrames, 512);
    EXPECT_EQ(info.Underruns, 0);
}

// ---- orvane play against orvane render ----

void Bytes_Append32(std::string* bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back((char)((value >> shift) & 0xFF));
}

void Bytes_AppendQuantity(std::string* bytes, uint32_t value) {
    char groups[5];
    int count = 0;
    do {
        groups[count++] = (char)(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count > 1) bytes->push_back((char)(groups[--count] | 0x80));
    bytes->push_back(groups[0]);
}

// A one-track song of short notes on no grid (480 ticks a beat at the
// default 120 beats a minute: 960 ticks a second), far enough apart that
// each onset follows silence.
bool Song_Write(const std::string& path, int notes) {
    std::vector<std::pair<uint32_t, std::string>> events;
    for (int i = 0; i < notes; ++i) {
        uint32_t on = (uint32_t)(960 * (0.1 + 0.3 * i + 0.0137 * ((i * 7) % 11)));
        events.push_back({on, std::string("\x90\x3C\x6E", 3)});
        events.push_back({on + 48, std::string("\x80\x3C\x00", 3)});
    }
    std::sort(events.begin(), events.end());
    std::string track;
    uint32_t last = 0;
    for (const auto& event : events) {
        Bytes_AppendQuantity(&track, event.first - last);
        track += event.second;
        last = event.first;
    }
    Bytes_AppendQuantity(&track, 960);
    track += std::string("\xFF\x2F\x00", 3);
    std::string file = "MThd";
    Bytes_Append32(&file, 6);
    file += std::string("\x00\x00\x00\x01\x01\xE0", 6);
    file += "MTrk";
    Bytes_Append32(&file, (uint32_t)track.size());
    file += track;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

// The command's standard output.
std::string Command_Output(const std::string& line) {
    FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r");
    if (!pipe) return "";
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    pclose(pipe);
    return output;
}

// A field of the command's JSON object, as written.
std::string Json_Field(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    size_t begin = at + key.size() + 3;
    while (begin < json.size() && json[begin] == ' ') ++begin;
    size_t end = json.find_first_of(",}", begin);
    return json.substr(begin, end - begin);
}

struct PlaySetting {
    int period;
    int buffers;
    const char* device;  // null: the default, ALSA's default PCM
};

class OrvanePlayOnJack : public LiveOnJack, public ::testing::WithParamInterface<PlaySetting> {};

TEST_P(OrvanePlayOnJack, KeepsTheOnsetsOfTheOfflineRender) {
    if (!File_Exists("orvane")) GTEST_SKIP() << "the orvane command is not built";
    const int Notes = 10;
    std::string song = ScratchPath("live-song.mid");
    std::string offline = ScratchPath("live-song-render.wav");
    std::string live = ScratchPath("live-song-play.wav");
    ASSERT_TRUE(Song_Write(song, Notes));
    std::string plugin = std::string(" --plugin ") + KarsPath + " --midi " + song;
    Command_Output("./orvane render" + plugin + " --out " + offline + " --quiet");
    const PlaySetting& setting = GetParam();
    bool jack = setting.device && std::string(setting.device) == "jack";
    std::string json = Command_Output("./orvane play" + plugin + " --out " + live + " --quiet --json --period " +
                                      std::to_string(setting.period) + " --buffers " +
                                      std::to_string(setting.buffers) +
                                      (setting.device ? std::string(" --device ") + setting.device : ""));
    EXPECT_EQ(Json_Field(json, "status"), "\"ok\"") << json;
    EXPECT_EQ(Json_Field(json, "period"), std::to_string(setting.period)) << json;
    // JACK renders each period in the callback that plays it: no queue of ours.
    EXPECT_EQ(Json_Field(json, "buffers"), std::to_string(jack ? 1 : setting.buffers)) << json;
    EXPECT_EQ(Json_Field(json, "late_events"), "0") << json;
    // A count, not a promise of none: a dummy server without real time on a
    // busy machine runs late now and then, and the device says so.
    EXPECT_NE(Json_Field(json, "underruns"), "null") << json;
    EXPECT_EQ(Json_Field(json, "through_plug"), jack ? "false" : "true") << json;
    EXPECT_EQ(Json_Field(json, "device"), std::string("\"") + (jack ? "jack" : "waveout") + "\"") << json;
    EXPECT_NE(Json_Field(json, "latency_ms"), "null") << json;
    EXPECT_EQ(json.find("sounded late"), std::string::npos) << json;

    std::vector<int64_t> rendered = Onsets(Wav_Samples(offline), 300, Rate / 10);
    std::vector<int64_t> played = Onsets(Wav_Samples(live), 300, Rate / 10);
    ASSERT_EQ(rendered.size(), (size_t)Notes);
    ASSERT_EQ(played.size(), (size_t)Notes);
    // The recording starts with the player, the render with the song: the
    // onsets are compared from the first on.
    int64_t worst = 0;
    for (int i = 1; i < Notes; ++i) {
        int64_t off = (played[i] - played[0]) - (rendered[i] - rendered[0]);
        worst = std::max(worst, off < 0 ? -off : off);
        EXPECT_LE(off < 0 ? -off : off, Rate / 1000) << "note " << i;
    }
    std::printf("%s, period %d x %d: onsets within %d frames of the offline render's\n",
                setting.device ? setting.device : "default", setting.period, setting.buffers, (int)worst);
}

INSTANTIATE_TEST_SUITE_P(Periods, OrvanePlayOnJack,
                         ::testing::Values(PlaySetting{2048, 2, nullptr}, PlaySetting{64, 3, nullptr},
                                           PlaySetting{1000, 4, nullptr}, PlaySetting{64, 2, "jack"}),
                         [](const ::testing::TestParamInfo<PlaySetting>& info) {
                             return std::string(info.param.device ? info.param.device : "") +
                                    std::to_string(info.param.period) + "x" + std::to_string(info.param.buffers);
                         });

#endif

}  // namespace
