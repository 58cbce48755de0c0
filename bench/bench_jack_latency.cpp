// MIDI-to-sound latency and its spread, per live mode, through a real JACK
// server of its own (the dummy backend, not real time) and a probe client
// that listens for the onset. The modes: the drop-in default, wave-out at
// 2048 x 2 (natively ALSA's default PCM, here the jack PCM feeding the
// probe), ALSA at 256 x 2 and 128 x 2 the same way, and the JACK device at
// JACK periods of 256, 128 and 64 frames, where the probe also sends notes
// into orvane:midi_in at random offsets of a period. On each, a drop-in
// caller: SendFixData at random moments (its latency counted from the
// server's frame at the call), with the default timing (at the start of the
// next block) and stamped (ORVANE_LIVE_TIMING=stamped).
//
// Native only (JACK); run from the build folder. Needs jackd and Kars.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/Host.h"
#include "include/Orvane.h"
#include "output/JackDevice.h"
#include "platform/Platform.h"
#include "tests/JackSupport.h"

namespace {

const char* const KarsPath = "/usr/lib/vst/Kars-vst.so";
const float Audible = 1.0f / 4096.0f;
const int NotesPerMode = 40;
const double Rate = 44100.0;

struct Spread {
    int64_t lowest, median, highest;
    size_t count;
};

Spread Summarise(std::vector<int64_t> frames) {
    Spread spread{0, 0, 0, frames.size()};
    if (frames.empty()) return spread;
    std::sort(frames.begin(), frames.end());
    spread.lowest = frames.front();
    spread.median = frames[frames.size() / 2];
    spread.highest = frames.back();
    return spread;
}

void PrintRow(const std::string& mode, uint32_t period, const Spread& spread) {
    auto ms = [](int64_t frames) { return frames * 1000.0 / Rate; };
    std::printf("| %-40s | %4u | %6.2f ms (%4lld) | %6.2f .. %6.2f ms | %4lld frames | %zu |\n", mode.c_str(), period,
                ms(spread.median), (long long)spread.median, ms(spread.lowest), ms(spread.highest),
                (long long)(spread.highest - spread.lowest), spread.count);
}

// Notes the server lost time over (an xrun: the dummy backend without real
// time on a busy machine) are played again; how many is reported.
int g_replayed = 0;
const int MostAttempts = 10;

// Notes into midi_in at random offsets: frames from sending to onset.
std::vector<int64_t> MeasureMidiIn(JackProbe& probe, std::mt19937& random) {
    std::vector<int64_t> latencies;
    for (int i = 0; i < NotesPerMode; ++i) {
        uint32_t offset = random() % probe.Period;
        for (int attempt = 0; attempt < MostAttempts; ++attempt) {
            if (!JackProbe_AwaitQuiet(&probe, Audible)) return latencies;
            int64_t xruns = JackProbe_Xruns(&probe);
            uint32_t sent, onset, off;
            if (!JackProbe_Send(&probe, 0x90, 60, 110, offset, &sent)) return latencies;
            bool heard = JackProbe_FindOnset(&probe, sent, 8192, Audible, &onset);
            JackProbe_Send(&probe, 0x80, 60, 0, 0, &off);
            if (JackProbe_Xruns(&probe) != xruns) {
                g_replayed++;
                continue;
            }
            if (heard) latencies.push_back((int32_t)(onset - sent));
            break;
        }
    }
    return latencies;
}

// SendFixData at random moments: frames from the server's frame at the
// call to onset. With the default timing the event waits for the next
// block, so its spread is a block's; stamped, it keeps its moment.
// The calls fall at random over at least a block, so the default timing
// shows the whole of its spread.
std::vector<int64_t> MeasureDropIn(JackProbe& probe, std::mt19937& random, uint32_t span, uint32_t blockFrames) {
    uint32_t scatter = 7 + (uint32_t)(blockFrames * 1000.0 / Rate);
    std::vector<int64_t> latencies;
    for (int i = 0; i < NotesPerMode; ++i) {
        for (int attempt = 0; attempt < MostAttempts; ++attempt) {
            if (!JackProbe_AwaitQuiet(&probe, Audible)) return latencies;
            Platform_Sleep(random() % scatter);
            int64_t xruns = JackProbe_Xruns(&probe);
            uint32_t called = PlatformJack_FrameNow(probe.Sender);
            SendFixData(0, 0x90, 0, 60, 110, 0);
            uint32_t onset;
            bool heard = JackProbe_FindOnset(&probe, called - probe.Period, span + probe.Period, Audible, &onset);
            SendFixData(0, 0x80, 0, 60, 0, 0);
            if (JackProbe_Xruns(&probe) != xruns) {
                g_replayed++;
                continue;
            }
            if (heard) latencies.push_back((int32_t)(onset - called));
            break;
        }
    }
    return latencies;
}

// A server of the benchmark's own at period frames, Kars loaded and
// playing, and the probe beside it. False, with the reason printed, when
// the server does not start; a false *ready when the rest did not come up.
bool Stage_Start(uint32_t period, JackServer* server, JackProbe* probe, bool* ready) {
    std::string error;
    if (!JackServer_Start(server, period, (uint32_t)Rate, &error)) {
        std::printf("jackd at %u frames: %s\n", period, error.c_str());
        return false;
    }
    *ready = VstHost_Init() == -1 && VstHost_LoadPlugin(KarsPath) == 0 && JackProbe_Open(probe, 120.0, &error);
    if (*ready) {
        VstPlugin_SetActive(0, 1);
        VstPlugin_SetVolume(0, 100);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(1024);
    }
    return true;
}

void Stage_Stop(JackServer* server, JackProbe* probe) {
    JackProbe_Close(probe);
    VstHost_Free();
    JackServer_Stop(server);
}

bool RunPeriod(uint32_t period) {
    JackServer server{};
    JackProbe probe{};
    bool ok = false;
    if (!Stage_Start(period, &server, &probe, &ok)) return false;
    if (ok) {
        JackDevice_Configure("orvane-bench", 1);
        std::mt19937 random(period);
        // The timing is taken at the device's start.
        for (int32_t timing : {0, 1}) {
            VstHost_SetLiveTiming(timing);
            if (!JackDevice_Start() || !JackProbe_ConnectTo(&probe, "orvane-bench", 10.0)) {
                ok = false;
                break;
            }
            if (timing == 0) PrintRow("JACK midi_in", period, Summarise(MeasureMidiIn(probe, random)));
            PrintRow(timing ? "drop-in SendFixData on JACK, stamped" : "drop-in SendFixData on JACK", period,
                     Summarise(MeasureDropIn(probe, random, 8192, period)));
            if (timing == 0) {
                JackDevice_Stop();
                continue;
            }
            JackDeviceStatus status = JackDevice_Status();
            std::printf("|   (underruns %lld; server xruns %lld, %d notes played again; JACK playback latency %u "
                        "frames) | | | | | |\n",
                        (long long)status.Underruns, (long long)status.Xruns, g_replayed, status.LatencyFrames);
            g_replayed = 0;
        }
        JackDevice_Stop();
        VstHost_SetLiveTiming(-1);
    }
    Stage_Stop(&server, &probe);
    return ok;
}

// ALSA's default PCM as the jack PCM, its ports connected to the probe's
// ears; written beside the benchmark and named by ALSA_CONFIG_PATH.
bool AlsaConfig_Write(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::fputs("pcm.!default {\n"
               "    type jack\n"
               "    playback_ports {\n"
               "        0 probe-listener:in_left\n"
               "        1 probe-listener:in_right\n"
               "    }\n"
               "}\n"
               "ctl.!default {\n"
               "    type hw\n"
               "    card 0\n"
               "}\n",
               file);
    return std::fclose(file) == 0;
}

struct PlayerMode {
    const char* name;
    const char* device;
    int32_t period;
    int32_t buffers;
};

// The player on the jack PCM, on a server at 64 frames: a drop-in caller's
// notes with either timing.
bool RunPlayer(const PlayerMode& mode) {
    const uint32_t ServerPeriod = 64;
    JackServer server{};
    JackProbe probe{};
    bool ok = false;
    if (!Stage_Start(ServerPeriod, &server, &probe, &ok)) return false;
    if (ok) {
        VstHost_SetDevice(mode.device);
        VstHost_SetPeriod(mode.period);
        VstHost_SetBuffers(mode.buffers);
        std::mt19937 random((uint32_t)mode.period);
        for (int32_t timing : {0, 1}) {
            VstHost_SetLiveTiming(timing);
            VstHost_InitSound((int32_t)Rate, 2, 16, 1);
            OrvaneLiveInfo info = {};
            info.Size = sizeof info;
            double deadline = Platform_NowSeconds() + 5.0;
            while (VstHost_GetLiveInfo(&info) == 1 && !info.Playing && Platform_NowSeconds() < deadline)
                Platform_Sleep(5);
            if (!info.Playing) {
                std::printf("%s: the player did not start\n", mode.name);
                ok = false;
                break;
            }
            // The jack PCM's own ring comes on top of the player's queue.
            uint32_t span = (uint32_t)(mode.period * mode.buffers) + 16384;
            std::string name = std::string(mode.name) + (timing ? ", stamped" : "");
            PrintRow(name, (uint32_t)mode.period,
                     Summarise(MeasureDropIn(probe, random, span, (uint32_t)mode.period)));
            VstHost_GetLiveInfo(&info);
            if (timing == 1)
                std::printf("|   (device period %d, ring %d frames; underruns %lld; %d notes played again) "
                            "| | | | | |\n",
                            info.DevicePeriodFrames, info.DeviceBufferFrames, (long long)info.Underruns, g_replayed);
            g_replayed = 0;
            VstHost_SoundStop();
        }
        VstHost_SetLiveTiming(-1);
        VstHost_SetDevice(nullptr);
        VstHost_SetPeriod(-1);
        VstHost_SetBuffers(-1);
    }
    Stage_Stop(&server, &probe);
    return ok;
}

bool FileThere(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

}  // namespace

int main() {
    if (!JackServer_Available() || !FileThere(KarsPath)) {
        std::printf("bench_jack_latency: needs jackd (jackd2) and %s; skipped\n", KarsPath);
        return 0;
    }
    std::printf("MIDI to sound, onset on out_left, %d notes per row, 44100 Hz, jackd -d dummy --no-realtime\n",
                NotesPerMode);
    std::printf("| mode | period | median | lowest .. highest | spread | notes |\n|---|---|---|---|---|---|\n");
    bool ok = true;
    std::string config = "bench_jack_latency-alsa.conf";
    if (AlsaConfig_Write(config)) {
        const char* previous = std::getenv("ALSA_CONFIG_PATH");
        std::string kept = previous ? previous : "";
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        const PlayerMode modes[] = {{"wave-out (ALSA default: jack PCM)", "waveout", 2048, 2},
                                    {"ALSA (jack PCM)", "alsa", 256, 2},
                                    {"ALSA (jack PCM)", "alsa", 128, 2}};
        for (const PlayerMode& mode : modes) ok = RunPlayer(mode) && ok;
        if (previous)
            setenv("ALSA_CONFIG_PATH", kept.c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
        std::remove(config.c_str());
    }
    for (uint32_t period : {256u, 128u, 64u}) ok = RunPeriod(period) && ok;
    return ok ? 0 : 1;
}
