// The JACK device against a real JACK server of the test's own (the dummy
// backend at 64 frames), with a real plug-in: notes sent into midi_in are
// heard on out_left to the frame, a held engine plays silence and counts,
// the recording is what was played. The Windows builds answer that JACK
// is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "host/Transport.h"
#include "include/Orvane.h"
#include "output/JackDevice.h"

#ifndef _WIN32
#include "tests/JackSupport.h"

namespace {

const char* const KarsPath = "/usr/lib/vst/Kars-vst.so";
const uint32_t Period = 64;
const float Audible = 1.0f / 4096.0f;

std::string LastErrorText() {
    char text[512] = "";
    VstHost_GetLastError(text, sizeof text);
    return text;
}

class JackDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!JackServer_Available()) return;
        std::string error;
        serverUp = JackServer_Start(&server, Period, 44100, &error, true);
        serverError = error;
    }
    static void TearDownTestSuite() {
        if (serverUp) JackServer_Stop(&server);
        serverUp = false;
    }

    void SetUp() override {
        if (!JackServer_Available()) GTEST_SKIP() << "jackd (Debian's jackd2) is not installed";
        ASSERT_TRUE(serverUp) << serverError;
        if (!File_Exists(KarsPath)) GTEST_SKIP() << KarsPath << " (Debian's dpf-plugins-vst) is missing";
        ASSERT_EQ(VstHost_Init(), -1);
        ASSERT_EQ(VstHost_LoadPlugin(KarsPath), 0);
        VstPlugin_SetActive(0, 1);
        VstPlugin_SetVolume(0, 100);
        std::string error;
        ASSERT_TRUE(JackProbe_Open(&probe, 30.0, &error)) << error;
        probeOpen = true;
        JackDevice_Configure("orvane-test", 0);
        ASSERT_TRUE(JackDevice_Start()) << LastErrorText();
        ASSERT_TRUE(JackProbe_ConnectTo(&probe, JackDevice_Status().ClientName, 10.0));
    }
    void TearDown() override {
        JackDevice_Stop();
        JackDevice_SetChannelMap(nullptr);
        JackDevice_Configure(nullptr, -1);
        if (probeOpen) JackProbe_Close(&probe);
        probeOpen = false;
        VstHost_Free();
    }

    // The frame the probe has heard up to now.
    uint32_t HeardUpTo() { return JackProbe_HeardUpTo(&probe); }

    bool AwaitQuiet() { return JackProbe_AwaitQuiet(&probe, Audible); }

    // Plays one note at offset into a period: the frames from its sending
    // to the first audible frame on the outputs, or -1 when none came within span.
    int64_t NoteLatency(uint8_t status, uint8_t note, uint32_t offset, uint32_t span = 2048) {
        uint32_t sent = 0, onset = 0;
        if (!JackProbe_Send(&probe, status, note, 110, offset, &sent)) return -2;
        bool heard = JackProbe_FindOnset(&probe, sent, span, Audible, &onset);
        uint32_t off;
        JackProbe_Send(&probe, (uint8_t)(0x80 | (status & 0x0F)), note, 0, 0, &off);
        return heard ? (int64_t)(uint32_t)(onset - sent) : -1;
    }

    static JackServer server;
    static bool serverUp;
    static std::string serverError;
    JackProbe probe{};
    bool probeOpen = false;
};

JackServer JackDeviceTest::server{};
bool JackDeviceTest::serverUp = false;
std::string JackDeviceTest::serverError;

// Across the period, at every offset the note sounds at the same distance
// from its sending: within two periods, spread at most 2 frames.
TEST_F(JackDeviceTest, NotesFromMidiInSoundAtTheirFrameWithinTwoPeriods) {
    std::vector<int64_t> latencies;
    for (uint32_t offset : {0u, 1u, 17u, 32u, 50u, 63u, 5u, 40u}) {
        int64_t latency = -1;
        // A note the server itself lost time over (an xrun, as on a loaded
        // machine or under a sanitizer) is played again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_TRUE(AwaitQuiet());
            int64_t xruns = JackProbe_Xruns(&probe);
            latency = NoteLatency(0x90, 60, offset);
            if (JackProbe_Xruns(&probe) == xruns) break;
        }
        ASSERT_GE(latency, 0) << "the note at offset " << offset << " was not heard";
        latencies.push_back(latency);
    }
    int64_t lowest = latencies[0], highest = latencies[0];
    for (int64_t latency : latencies) {
        lowest = std::min(lowest, latency);
        highest = std::max(highest, latency);
    }
    RecordProperty("latency_frames", std::to_string(lowest) + ".." + std::to_string(highest));
    EXPECT_LE(highest, 2 * (int64_t)Period);
    EXPECT_LE(highest - lowest, 2) << "from " << lowest << " to " << highest << " frames";
    JackDeviceStatus status = JackDevice_Status();
    EXPECT_EQ(status.Period, Period);
    EXPECT_EQ(status.SampleRate, 44100u);
    EXPECT_EQ(status.Underruns, 0);
    EXPECT_GE(status.MidiEvents, 16);
    // Underruns only where the engine was held; none was here.
    EXPECT_EQ(status.Priority, 0) << "a server without real time gives none";
}

// While another call holds the engine, every period is silence and counted,
// and playing resumes once it is let go.
TEST_F(JackDeviceTest, HeldEngineGivesSilenceAndCountsUnderruns) {
    uint32_t sent;
    ASSERT_TRUE(JackProbe_Send(&probe, 0x90, 48, 120, 0, &sent));
    uint32_t onset;
    ASSERT_TRUE(JackProbe_FindOnset(&probe, sent, 1024, Audible, &onset));
    int64_t underrunsBefore = JackDevice_Status().Underruns;
    int64_t callbacksBefore = JackDevice_Status().Callbacks;
    EngineLock_Enter();
    uint32_t heldFrom = HeardUpTo();
    ASSERT_TRUE(WaitFor([&] { return JackDevice_Status().Callbacks >= callbacksBefore + 20; }));
    uint32_t heldTo = HeardUpTo();
    EngineLock_Leave();
    int64_t underruns = JackDevice_Status().Underruns - underrunsBefore;
    EXPECT_GE(underruns, 18);
    // The periods in the middle of the hold are silent on both sides.
    ASSERT_GT(heldTo - heldFrom, 8 * Period);
    EXPECT_TRUE(JackProbe_Silent(&probe, heldFrom + 2 * Period, heldTo - heldFrom - 4 * Period));
    // And the string rings on afterwards.
    uint32_t after = HeardUpTo() + Period;
    EXPECT_TRUE(JackProbe_FindOnset(&probe, after, 4096, Audible, &onset));
}

// A caller's request inside the plug-in (its call lock held) does not hold
// up the callback either: that plug-in is silent for those periods, which
// are counted, and plays on afterwards.
TEST_F(JackDeviceTest, BusyPluginIsSkippedNotWaitedFor) {
    uint32_t sent, onset;
    ASSERT_TRUE(JackProbe_Send(&probe, 0x90, 50, 120, 0, &sent));
    ASSERT_TRUE(JackProbe_FindOnset(&probe, sent, 1024, Audible, &onset));
    JackDeviceStatus before = JackDevice_Status();
    uint32_t heldFrom, heldTo;
    {
        SlotCall inside(0);
        ASSERT_NE(inside.slot, nullptr);
        heldFrom = HeardUpTo();
        ASSERT_TRUE(WaitFor([&] { return JackDevice_Status().Callbacks >= before.Callbacks + 20; }));
        heldTo = HeardUpTo();
    }
    JackDeviceStatus after = JackDevice_Status();
    EXPECT_GE(after.PluginsSkipped - before.PluginsSkipped, 18);
    EXPECT_EQ(after.Underruns, before.Underruns) << "the engine itself was free";
    ASSERT_GT(heldTo - heldFrom, 8 * Period);
    EXPECT_TRUE(JackProbe_Silent(&probe, heldFrom + 2 * Period, heldTo - heldFrom - 4 * Period));
    EXPECT_TRUE(JackProbe_FindOnset(&probe, HeardUpTo() + Period, 4096, Audible, &onset));
}

// A real load of a large plug-in beside playing: whatever part of it holds
// the engine, the callback never waits for it.
TEST_F(JackDeviceTest, LoadWhilePlayingNeverStallsTheCallback) {
    const char* zyn = "/usr/lib/vst/ZynAddSubFX.so";
    if (!File_Exists(zyn)) GTEST_SKIP() << zyn << " is missing";
    JackDeviceStatus before = JackDevice_Status();
    uint64_t heardBefore = probe.InOrder.load();
    double started = Platform_NowSeconds();
    ASSERT_EQ(VstHost_LoadPlugin(zyn), 1);
    double seconds = Platform_NowSeconds() - started;
    JackDeviceStatus status = JackDevice_Status();
    int64_t serverPeriods = (int64_t)((probe.InOrder.load() - heardBefore) / Period);
    // Every period the server ran meanwhile (as the probe saw them) was
    // answered by the device.
    EXPECT_GE(status.Callbacks - before.Callbacks, serverPeriods - 2);
    // No callback waited for the load.
    if (seconds > 0.2) {
        EXPECT_LT(status.LongestCallbackMicros, seconds * 1e6 / 2) << seconds << " s load";
    }
}

// One recording while JACK plays: a few notes and a held engine. The
// server runs synchronously, so what the probe hears in each period is what
// the host gave JACK in it, also in a period the server reports late.
void Record_WhilePlaying(JackProbe& probe, const std::string& path, uint64_t* heardFrom) {
    OrvaneOutputFormat format{44100, 2, 0};
    EXPECT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    *heardFrom = probe.InOrder.load();
    EXPECT_EQ(VstHost_StartWriteOutFile(0), 1);
    uint32_t sent;
    for (uint8_t note : {52, 59, 64}) {
        EXPECT_TRUE(JackProbe_Send(&probe, 0x90, note, 100, 10, &sent));
        EXPECT_TRUE(JackProbe_WaitCaptured(&probe, sent + 2000, 10.0));
    }
    int64_t callbacks = JackDevice_Status().Callbacks;
    EngineLock_Enter();
    EXPECT_TRUE(WaitFor([&] { return JackDevice_Status().Callbacks >= callbacks + 5; }));
    EngineLock_Leave();
    EXPECT_TRUE(JackProbe_WaitCaptured(&probe, JackProbe_HeardUpTo(&probe) + 4000, 10.0));
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_TRUE(JackProbe_WaitCaptured(&probe, JackProbe_HeardUpTo(&probe) + 2 * Period, 10.0));
}

// Recording while JACK plays: the file holds exactly the samples played,
// the held engine's silence among them.
TEST_F(JackDeviceTest, RecordingIsWhatWasPlayed) {
    std::string path = ScratchPath("jack-recording.wav");
    uint64_t heardFrom = 0;
    Record_WhilePlaying(probe, path, &heardFrom);
    EXPECT_EQ(JackDevice_Status().RecordingDropped, 0);

    std::vector<uint8_t> bytes = File_ReadAll(path);
    ASSERT_GT(bytes.size(), 44u + 4 * 8000);
    size_t frames = (bytes.size() - 44) / 4;
    std::vector<int16_t> samples(frames * 2);
    std::memcpy(samples.data(), bytes.data() + 44, frames * 4);
    // Where in what was heard, period after period, the file begins: the one
    // place all of it matches.
    int64_t captured = (int64_t)probe.InOrder.load();
    ASSERT_GT(captured, (int64_t)(heardFrom + frames));
    int matches = 0;
    for (int64_t start = (int64_t)heardFrom; start + (int64_t)frames <= captured; ++start) {
        size_t i = 0;
        for (; i < frames; ++i) {
            if ((int16_t)std::lrint(probe.InOrderLeft[(size_t)start + i] * 32768.0f) != samples[2 * i] ||
                (int16_t)std::lrint(probe.InOrderRight[(size_t)start + i] * 32768.0f) != samples[2 * i + 1])
                break;
        }
        if (i == frames) ++matches;
    }
    EXPECT_EQ(matches, 1) << "the recording's " << frames << " frames are not what was played";
}

// --channel-map's routing: a channel mapped to no plug-in reaches none.
TEST_F(JackDeviceTest, ChannelMapRoutesMidiIn) {
    uint64_t masks[16] = {};
    masks[0] = 1;  // channel 1 to plug-in 0; the rest nowhere
    JackDevice_SetChannelMap(masks);
    ASSERT_TRUE(AwaitQuiet());
    int64_t dropped = JackDevice_Status().MidiDropped;
    EXPECT_EQ(NoteLatency(0x91, 62, 0, 4096), -1) << "channel 2 goes nowhere";
    EXPECT_GE(JackDevice_Status().MidiDropped, dropped + 1);
    EXPECT_GE(NoteLatency(0x90, 62, 0), 0) << "channel 1 reaches plug-in 0";
}

// The drop-in path: the device chosen by name, played and stopped by the
// original exports, its figures through the extension.
// Stamped: every note a caller sends is heard while two other threads send
// as a busy application does, and their short holds of the engine cost
// next to no period of silence.
TEST_F(JackDeviceTest, StampedCallerNotesSoundWhileOthersSend) {
    JackDevice_Stop();
    ASSERT_EQ(VstHost_SetLiveTiming(1), 1);
    bool started = JackDevice_Start();
    VstHost_SetLiveTiming(-1);
    ASSERT_TRUE(started) << LastErrorText();
    ASSERT_TRUE(JackProbe_ConnectTo(&probe, JackDevice_Status().ClientName, 10.0));
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(256);
    struct Senders {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        ~Senders() {
            stop.store(true);
            for (std::thread& thread : threads) thread.join();
        }
    } senders;
    std::atomic<bool>& stop = senders.stop;
    for (int t = 0; t < 2; ++t)
        senders.threads.emplace_back([&stop, t] {
            // Note-offs of keys that never sound: the engine is held, nothing is heard.
            while (!stop.load()) {
                SendFixData(0, 0x80, 0, (uint8_t)(100 + t), 0, 0);
                Platform_Sleep(1);
            }
        });
    int64_t underrunsBefore = JackDevice_Status().Underruns;
    int64_t callbacksBefore = JackDevice_Status().Callbacks;
    std::mt19937 random(21);
    std::vector<int64_t> latencies;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(AwaitQuiet());
        Platform_Sleep(random() % 5);
        int64_t xruns = JackProbe_Xruns(&probe);
        uint32_t called = PlatformJack_FrameNow(probe.Sender);
        SendFixData(0, 0x90, 0, 60, 110, 0);
        uint32_t onset = 0;
        bool heard = JackProbe_FindOnset(&probe, called, 4096, Audible, &onset);
        SendFixData(0, 0x80, 0, 60, 0, 0);
        ASSERT_TRUE(heard) << "note " << i;
        // Over a period the server lost, the distance says nothing of the host.
        if (JackProbe_Xruns(&probe) == xruns) latencies.push_back((int64_t)(uint32_t)(onset - called));
    }
    int64_t underruns = JackDevice_Status().Underruns - underrunsBefore;
    int64_t callbacks = JackDevice_Status().Callbacks - callbacksBefore;
    // Where each note lands to the frame is held on a free-running server
    // (test_live_timing, the latency benchmark): this synchronous one, on a
    // busy machine, runs callbacks late against its own clock.
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("stamped notes %lld .. %lld frames after the call\n", (long long)latencies.front(),
                    (long long)latencies.back());
    // None natively; under ThreadSanitizer a hold can outlast the wait now and then.
    EXPECT_LE(underruns * 200, callbacks) << underruns << " of " << callbacks
                                          << " periods silent: the senders' short holds must cost next to none";
}

TEST_F(JackDeviceTest, SoundPlayOnTheJackDevice) {
    JackDevice_Stop();
    ASSERT_EQ(VstHost_SetDevice("jack"), 1);
    VstHost_InitSound(44100, 2, 16, 0);
    VstHost_SoundPlay();
    OrvaneJackStatus status{};
    status.Size = sizeof status;
    ASSERT_EQ(VstHost_GetJackStatus(&status), 1);
    EXPECT_EQ(status.Size, (int32_t)sizeof status);
    EXPECT_EQ(status.Running, 1) << LastErrorText();
    EXPECT_EQ(status.Period, (int32_t)Period);
    EXPECT_STREQ(status.ClientName, "orvane-test");
    VstHost_SoundStop();
    ASSERT_EQ(VstHost_GetJackStatus(&status), 1);
    EXPECT_EQ(status.Running, 0);
    VstHost_SetDevice(nullptr);
}

// The engine takes JACK's rate, so the plug-ins play at their pitch; not
// while a file made for the engine's rate is open.
TEST(JackDeviceAlone, EngineTakesTheServersRate) {
    if (!JackServer_Available()) GTEST_SKIP() << "jackd is not installed";
    std::string previous = getenv("JACK_DEFAULT_SERVER") ? getenv("JACK_DEFAULT_SERVER") : "";
    JackServer server{};
    std::string error;
    ASSERT_TRUE(JackServer_Start(&server, 128, 48000, &error, true)) << error;
    ASSERT_EQ(VstHost_Init(), -1);
    std::string path = ScratchPath("jack-rate.wav");
    OrvaneOutputFormat format{44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    EXPECT_FALSE(JackDevice_Start());
    EXPECT_NE(LastErrorText().find("runs at 48000 Hz and the engine at 44100 Hz"), std::string::npos)
        << LastErrorText();
    ASSERT_EQ(VstHost_CloseOutFile(), 1);
    ASSERT_TRUE(JackDevice_Start()) << LastErrorText();
    EXPECT_EQ(Host_SampleRate(), 48000);
    EXPECT_EQ(JackDevice_Status().SampleRate, 48000u);
    JackDevice_Stop();
    VstHost_SetSampleRate(0);
    VstHost_Free();
    JackServer_Stop(&server);
    Environment_Set("JACK_DEFAULT_SERVER", previous);
}

TEST(JackDeviceAlone, NoServerSaysSo) {
    std::string previous = getenv("JACK_DEFAULT_SERVER") ? getenv("JACK_DEFAULT_SERVER") : "";
    Environment_Set("JACK_DEFAULT_SERVER", "orvane-nobody-" + std::to_string(Platform_CurrentThreadId()));
    LastError_Clear();
    EXPECT_FALSE(JackDevice_Start());
    EXPECT_FALSE(JackDevice_IsRunning());
    EXPECT_NE(LastErrorText().find("no JACK server 'orvane-nobody-"), std::string::npos) << LastErrorText();
    if (previous.empty())
        Environment_Unset("JACK_DEFAULT_SERVER");
    else
        Environment_Set("JACK_DEFAULT_SERVER", previous);
}

}  // namespace

#else

// JACK is native only: the choice is taken, the start says why it plays nothing.
TEST(JackDeviceWindows, StartSaysJackIsNotThere) {
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_EQ(VstHost_SetDevice("jack"), 1);
    VstHost_SoundPlay();
    char text[512] = "";
    VstHost_GetLastError(text, sizeof text);
    EXPECT_NE(std::string(text).find("not available in the Windows builds"), std::string::npos) << text;
    OrvaneJackStatus status{};
    status.Size = sizeof status;
    ASSERT_EQ(VstHost_GetJackStatus(&status), 1);
    EXPECT_EQ(status.Running, 0);
    VstHost_SoundStop();
    VstHost_SetDevice(nullptr);
    VstHost_Free();
}

#endif
