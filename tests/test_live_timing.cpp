// Live timing on a clocked device: ALSA's default PCM defined as the jack
// PCM on a dummy JACK server of the test's own (the null PCM is not clocked
// like a card), played by the player as a drop-in caller has it. Onsets
// are read from the live recording, which holds the player's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestSupport.h"
#include "include/Orvane.h"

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

    void StopPlaying() {
        VstHost_SoundStop();
        VstHost_StopWriteOutFile(0);
        VstHost_CloseOutFile();
    }

    JackServer server;
    std::string previousConfig;
    int32_t plugin = -1;
};

// Sleeps until the monotonic clock reaches when, the last stretch awake.
void SleepUntil(double when) {
    for (;;) {
        double left = when - Platform_NowSeconds();
        if (left <= 0) return;
        if (left > 0.003) Platform_Sleep(1);
    }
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

    // Notes on the caller's own clock, 300 ms apart and off the block grid
    // by a different amount each time.
    const int Notes = 12;
    std::vector<double> sent, spans;
    std::vector<int64_t> clock;  // the device's frame clock at each send
    double start = Platform_NowSeconds() + 0.1;
    for (int i = 0; i < Notes; ++i) {
        double when = start + 0.3 * i + 0.0137 * ((i * 7) % 11);
        SleepUntil(when);
        // A send the system interrupted is known only to lie between the two looks.
        double before = Platform_NowSeconds();
        VstHost_GetLiveInfo(&info);
        SendFixData(plugin, 0x90, 0, 60, 110, 0);
        double after = Platform_NowSeconds();
        sent.push_back((before + after) / 2);
        spans.push_back(after - before);
        clock.push_back(info.FramesConsumed);
        SleepUntil(when + 0.05);
        SendFixData(plugin, 0x80, 0, 60, 0, 0);
    }
    SleepUntil(Platform_NowSeconds() + 0.5);
    ASSERT_EQ(VstHost_GetLiveInfo(&info), 1);
    StopPlaying();

    std::vector<int64_t> onsets = Onsets(Wav_Samples(path), 300, Rate / 10);
    ASSERT_EQ(onsets.size(), (size_t)Notes) << "one onset per note";
    // Each note sounds at the device's clock when it was sent plus the
    // latency, to the frame but for the clock's own move between the look
    // and the send.
    for (int i = 0; i < Notes; ++i)
        EXPECT_NEAR((double)onsets[i], (double)(clock[i] + info.LatencyFrames), Rate * (0.0005 + spans[i]))
            << "note " << i;

    // Against the caller's clock: the device's may run at a rate of its own
    // and, a dummy server on a busy machine, fall behind now and then: the
    // onsets keep to a line through the send times within 2 ms, beside what
    // the device's clock itself strayed from its own line.
    std::vector<double> at, heard, device;
    for (int i = 0; i < Notes; ++i) {
        at.push_back(sent[i] - sent[0]);
        heard.push_back((double)onsets[i] / Rate);
        device.push_back((double)clock[i] / Rate);
    }
    Line line = Line_Fit(at, heard);
    Line deviceLine = Line_Fit(at, device);
    EXPECT_NEAR(line.slope, 1.0, 0.03) << "the device plays at its rate";
    double worst = 0, strayed = 0;
    for (int i = 0; i < Notes; ++i) {
        double off = heard[i] - (line.offset + line.slope * at[i]);
        double stray = std::fabs(device[i] - (deviceLine.offset + deviceLine.slope * at[i]));
        worst = std::max(worst, std::fabs(off));
        strayed = std::max(strayed, stray);
        EXPECT_NEAR(off, 0.0, 0.002 + stray + spans[i] / 2) << "note " << i << " at frame " << onsets[i];
    }
    std::printf("onsets within %.3f ms of the send times (the device's clock strayed %.3f ms); latency %.1f ms\n",
                worst * 1000, strayed * 1000, 1000.0 * info.LatencyFrames / Rate);
    EXPECT_EQ(info.LateEvents, 0);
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
    std::string json = Command_Output("./orvane play" + plugin + " --out " + live + " --quiet --json --period " +
                                      std::to_string(GetParam().period) + " --buffers " +
                                      std::to_string(GetParam().buffers));
    EXPECT_EQ(Json_Field(json, "status"), "\"ok\"") << json;
    EXPECT_EQ(Json_Field(json, "period"), std::to_string(GetParam().period)) << json;
    EXPECT_EQ(Json_Field(json, "buffers"), std::to_string(GetParam().buffers)) << json;
    EXPECT_EQ(Json_Field(json, "late_events"), "0") << json;
    EXPECT_EQ(Json_Field(json, "through_plug"), "true") << json;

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
    std::printf("period %d x %d: onsets within %d frames of the offline render's\n", GetParam().period,
                GetParam().buffers, (int)worst);
}

INSTANTIATE_TEST_SUITE_P(Periods, OrvanePlayOnJack,
                         ::testing::Values(PlaySetting{2048, 2}, PlaySetting{64, 3}, PlaySetting{1000, 4}),
                         [](const ::testing::TestParamInfo<PlaySetting>& info) {
                             return std::to_string(info.param.period) + "x" + std::to_string(info.param.buffers);
                         });

#endif

}  // namespace
