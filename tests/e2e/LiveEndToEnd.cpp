// orvane live and orvane devices run as a user runs them. Natively: under
// a JACK server of the test's own at 64 frames, notes sent into
// orvane:midi_in come back on orvane:out_left within two periods and at the
// same distance (to 2 frames) wherever in a period they were sent; SIGTERM
// ends it with 0; a missing server, libjack or MIDI input is said at once
// with exit 1. On Windows: no MIDI input device and no JACK say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/Orvane.h"
#include "platform/Platform.h"

#include "tests/e2e/CommandRun.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/JackSupport.h"
#endif

namespace {

// Each run's output files of their own, so a failure message reads its own.
std::string OutputPath() {
    // The counter lives as long as the process: the first call gives scratch/live-out-0.txt, the
    // next live-out-1.txt. A new process starts at 0 again and reuses the names.
    static int count = 0;
    return "scratch/live-out-" + std::to_string(count++) + ".txt";
}

// Taking a new path per call lets one command run while another is still going, as the devices run
// does below beside a live child that is playing.
RunResult RunLive(const std::vector<std::string>& args, const RunSetting& setting = RunSetting()) {
    return RunOrvane(args, OutputPath(), setting);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#if defined(_WIN32)

TEST(OrvaneLiveWindows, WithoutAMidiInputDeviceSaysSoAtOnce) {
    RunResult run = RunLive({"live", "--plugin", "demosynth.dll"});
    // Exit 0 is taken as proof that a device was there. The skip leaves the test, so it has to
    // come before the expectations.
    if (run.code == 0) GTEST_SKIP() << "this system has a MIDI input device";
    EXPECT_EQ(run.code, 1) << run.standardError;
    EXPECT_TRUE(Contains(run.standardError, "no MIDI input device")) << run.standardError;
    EXPECT_LT(run.seconds, 10.0);
}

TEST(OrvaneLiveWindows, JackIsNativeOnly) {
    RunResult run = RunLive({"live", "--device", "jack", "--plugin", "demosynth.dll", "--json"});
    EXPECT_EQ(run.code, 1) << run.standardError;
    EXPECT_TRUE(Contains(run.standardError, "not available in the Windows builds")) << run.standardError;
    EXPECT_TRUE(Contains(run.standardOutput, "\"status\": \"failed\"")) << run.standardOutput;
}

TEST(OrvaneDevicesWindows, ListsAsJson) {
    RunResult run = RunLive({"devices", "--json"});
    // Just the opening of each list is looked for, so a system with no devices passes as well.
    EXPECT_EQ(run.code, 0) << run.standardError;
    EXPECT_TRUE(Contains(run.standardOutput, "\"outputs\": [")) << run.standardOutput;
    EXPECT_TRUE(Contains(run.standardOutput, "\"midi_inputs\": [")) << run.standardOutput;
}

#else

const char* const KarsPath = "/usr/lib/vst/Kars-vst.so";
// The JACK server is started with this period and the latency limit follows from it, but the check
// of the JSON output spells out 64 and must be changed along with it.
const uint32_t Period = 64;
// About -72 dB of full scale. AwaitQuiet and JackProbe_FindOnset share this threshold, so the tail
// of one note is not taken for the start of the next.
const float Audible = 1.0f / 4096.0f;

TEST(OrvaneLive, WithoutASequencerSaysSoAtOnce) {
    // Read and write access are both needed: a sequencer this user cannot open counts as absent,
    // and the test goes on.
    if (access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    RunResult run = RunLive({"live", "--plugin", KarsPath});
    EXPECT_EQ(run.code, 1) << run.standardError;
    EXPECT_TRUE(Contains(run.standardError, "no ALSA sequencer here")) << run.standardError;
    EXPECT_LT(run.seconds, 5.0);
}

TEST(OrvaneLive, JackWithoutServerOrLibrarySaysWhich) {
    // The pid in the server name keeps it from matching a server that happens to run here. The
    // expected message stops just before the pid.
    RunResult noServer = RunLive({"live", "--device", "jack", "--plugin", KarsPath, "--json"},
                                {{}, {}, {{"JACK_DEFAULT_SERVER", "orvane-nobody-" + std::to_string(getpid())}}});
    EXPECT_EQ(noServer.code, 1);
    EXPECT_TRUE(Contains(noServer.standardError, "no JACK server 'orvane-nobody-")) << noServer.standardError;
    EXPECT_TRUE(Contains(noServer.standardOutput, "\"status\": \"failed\"")) << noServer.standardOutput;
    EXPECT_LT(noServer.seconds, 10.0);
    RunResult noLibrary = RunLive({"live", "--device", "jack", "--plugin", KarsPath},
                                 {{}, {}, {{"ORVANE_JACK_LIBRARY", "/nonexistent/libjack.so.0"}}});
    EXPECT_EQ(noLibrary.code, 1);
    EXPECT_TRUE(Contains(noLibrary.standardError, "/nonexistent/libjack.so.0 cannot be loaded")) << noLibrary.standardError;
}

TEST(OrvaneLive, WrongCommandLinesAreRefused) {
    // The first command line spells out its type so that the list's element type can be deduced;
    // the rest can then be bare braces. Each ends in a different word, which names the case in a
    // failure message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"live"}, {"live", "--plugin", KarsPath, "--no-connect"},
          {"live", "--device", "jack", "--plugin", KarsPath, "--midi-in", "20:0"},
          {"live", "--plugin", KarsPath, "--record", "take.ogg"}}) {
        RunResult run = RunLive(args);
        // A refused command line ends with 2, apart from the 1 of a run that could not start.
        EXPECT_EQ(run.code, 2) << args.back() << ": " << run.standardError;
    }
}

// One server serves the whole suite, while each test opens its own probe and starts its own child.
class OrvaneLiveJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!JackServer_Available()) return;
        std::string error;
        // A failed start is only stored here; SetUp reports it in each test. Without jackd
        // serverUp also stays false, which is why SetUp asks for availability first and skips.
        serverUp = JackServer_Start(&server, Period, 44100, &error, true);
        serverError = error;
    }
    static void TearDownTestSuite() {
        if (serverUp) JackServer_Stop(&server);
    }
    void SetUp() override {
        if (!JackServer_Available()) GTEST_SKIP() << "jackd (Debian's jackd2) is not installed";
        ASSERT_TRUE(serverUp) << serverError;
        if (access(KarsPath, R_OK) != 0) GTEST_SKIP() << KarsPath << " is missing";
        std::string error;
        ASSERT_TRUE(JackProbe_Open(&probe, 30.0, &error)) << error;
    }
    void TearDown() override {
        // Still set only when a test ended before Stop, for example at a failed ASSERT. The guard
        // matters: kill with pid -1 would signal every process this user may signal.
        if (child.pid > 0) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
        // GoogleTest runs TearDown even after SetUp skipped or failed, so this can get the probe
        // as its initialiser zeroed it.
        JackProbe_Close(&probe);
    }
    RunResult Stop() {
        kill(child.pid, SIGTERM);
        RunResult finished = WaitOrvane(child, 20.0);
        // Tells TearDown that the child has already been waited for.
        child.pid = -1;
        return finished;
    }
    bool AwaitQuiet() { return JackProbe_AwaitQuiet(&probe, Audible); }

    static JackServer server;
    static bool serverUp;
    static std::string serverError;
    JackProbe probe{};
    Child child;
};

JackServer OrvaneLiveJack::server{};
bool OrvaneLiveJack::serverUp = false;
std::string OrvaneLiveJack::serverError;

TEST_F(OrvaneLiveJack, NotesComeBackWithinTwoPeriodsAndSigtermEndsWithZero) {
    std::string name = "orvane-live-" + std::to_string(getpid());
    child = StartOrvane({"live", "--device", "jack", "--jack-name", name, "--no-connect", "--plugin", KarsPath,
                         "--json"},
                        OutputPath());
    ASSERT_TRUE(JackProbe_ConnectTo(&probe, name.c_str(), 20.0)) << ReadText(child.outputPath + ".err");
    std::vector<int64_t> latencies;
    int notes = 0;
    // From the first to the last frame of a 64-frame period, so a delay that depends on the
    // position shows up as spread.
    for (uint32_t offset : {0u, 9u, 21u, 33u, 47u, 63u}) {
        int64_t latency = -1;
        // A note the server itself lost time over (an xrun) is played again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_TRUE(AwaitQuiet());
            int64_t xruns = JackProbe_Xruns(&probe);
            uint32_t sent, onset = 0, off;
            ASSERT_TRUE(JackProbe_Send(&probe, 0x90, 57, 110, offset, &sent));
            bool heard = JackProbe_FindOnset(&probe, sent, 2048, Audible, &onset);
            // Sent even if nothing was heard, so each attempt gives two events. Without repeats
            // that is 6 notes and 12 events; one repeat makes it 7 and 14.
            JackProbe_Send(&probe, 0x80, 57, 0, 0, &off);
            notes++;
            // The unsigned subtraction survives a wrap of the frame counter: sent 4294967290 and
            // onset 50 give 56. A note not heard gives -1, which the ASSERT after the loop
            // catches.
            latency = heard ? (int64_t)(uint32_t)(onset - sent) : -1;
            // An unchanged xrun count accepts the measurement. After a fifth disturbed attempt the
            // last latency stands.
            if (JackProbe_Xruns(&probe) == xruns) break;
        }
        ASSERT_GE(latency, 0) << "offset " << offset;
        latencies.push_back(latency);
    }
    int64_t lowest = *std::min_element(latencies.begin(), latencies.end());
    int64_t highest = *std::max_element(latencies.begin(), latencies.end());
    // The limit is 2 * 64 = 128 frames.
    EXPECT_LE(highest, 2 * (int64_t)Period);
    EXPECT_LE(highest - lowest, 2) << lowest << " to " << highest << " frames";
    RunResult run = Stop();
    EXPECT_EQ(run.code, 0) << run.standardError;
    EXPECT_TRUE(Contains(run.standardOutput, "\"device\": \"jack\"")) << run.standardOutput;
    EXPECT_TRUE(Contains(run.standardOutput, "\"period\": 64")) << run.standardOutput;
    EXPECT_TRUE(Contains(run.standardOutput, "\"midi_events\": " + std::to_string(2 * notes))) << run.standardOutput;
    EXPECT_TRUE(Contains(run.standardOutput, "\"realtime_priority\": 0")) << run.standardOutput;
}

TEST_F(OrvaneLiveJack, RecordsWhatItPlaysAndListsTheServer) {
    std::string name = "orvane-rec-" + std::to_string(getpid());
    std::string path = "scratch/live-take.wav";
    // A take left by an earlier run could otherwise pass the size and loudness checks.
    std::remove(path.c_str());
    child = StartOrvane({"live", "--device", "jack", "--jack-name", name, "--plugin", KarsPath, "--record", path},
                        OutputPath());
    ASSERT_TRUE(JackProbe_ConnectTo(&probe, name.c_str(), 20.0)) << ReadText(child.outputPath + ".err");
    uint32_t sent;
    ASSERT_TRUE(JackProbe_Send(&probe, 0x90, 64, 100, 3, &sent));
    // Waiting 8000 frames past the note lets the take grow to the size checked below: a 44-byte
    // header and 4 bytes per 16-bit stereo frame, 32044 bytes.
    ASSERT_TRUE(JackProbe_WaitCaptured(&probe, sent + 8000, 10.0));
    RunResult devices = RunLive({"devices"});
    EXPECT_EQ(devices.code, 0);
    EXPECT_TRUE(Contains(devices.standardOutput, "jack ")) << devices.standardOutput;
    EXPECT_TRUE(Contains(devices.standardOutput, "jack:probe-sender:midi_out")) << devices.standardOutput;
    // The child must have ended before its recording is read.
    RunResult run = Stop();
    EXPECT_EQ(run.code, 0) << run.standardError;
    std::string wav = ReadText(path);
    ASSERT_GT(wav.size(), 44u + 4 * 8000u);
    // Not silent: the note is in it.
    bool loud = false;
    for (size_t i = 44; i + 1 < wav.size() && !loud; i += 2) {
        // Low byte first. The casts stop a negative char from spreading its sign over the upper
        // bits: bytes 0x17 0xFC give -1001, which counts as loud.
        int16_t sample = (int16_t)((uint8_t)wav[i] | (uint8_t)wav[i + 1] << 8);
        loud = sample > 1000 || sample < -1000;
    }
    EXPECT_TRUE(loud);
}

// A caller that unloads the library while JACK plays: the unload closes the
// client, so JACK never calls into code that has gone.
TEST_F(OrvaneLiveJack, UnloadWhileJackPlaysClosesTheClient) {
    void* library = dlopen("./libOrvane.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
// decltype takes the type from the header's declaration without calling or linking to the
// function; the address comes from the library just loaded.
#define ORVANE_LOOKUP(name) auto name = (decltype(&::name))dlsym(library, #name)
    ORVANE_LOOKUP(VstHost_Init);
    ORVANE_LOOKUP(VstHost_SetDevice);
    ORVANE_LOOKUP(VstHost_SetJackClient);
    ORVANE_LOOKUP(VstHost_InitSound);
    ORVANE_LOOKUP(VstHost_SoundPlay);
#undef ORVANE_LOOKUP
    ASSERT_TRUE(VstHost_Init && VstHost_SetDevice && VstHost_SetJackClient && VstHost_InitSound && VstHost_SoundPlay);
    std::string name = "orvane-unload-" + std::to_string(getpid());
    ASSERT_EQ(VstHost_Init(), -1);
    VstHost_SetDevice("jack");
    VstHost_SetJackClient(name.c_str(), 0);
    VstHost_InitSound(44100, 2, 16, 1);
    // Proves the client was there; otherwise a port that never existed would pass as gone.
    ASSERT_TRUE(JackProbe_ConnectTo(&probe, name.c_str(), 10.0));
    // The looked-up pointers must not be called after this.
    dlclose(library);
    std::string port = name + ":out_left";
    double deadline = Platform_NowSeconds() + 10.0;
    bool gone = false;
    while (!gone && Platform_NowSeconds() < deadline) {
        // A refused connection is the sign that the port has gone. It is tried again until the
        // deadline, as the server may need a moment to drop the client.
        gone = !PlatformJack_Connect(probe.Listener, probe.InLeft, port.c_str());
        if (!gone) Platform_Sleep(10);
    }
    EXPECT_TRUE(gone) << port << " is still there";
}

#endif

}  // namespace
