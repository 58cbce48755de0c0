// MIDI-to-sound latency through the JACK device, and its spread, at JACK
// periods of 256, 128 and 64 frames: a real JACK server of its own (the
// dummy backend, not real time), the JACK device playing Kars, and a probe
// client that sends notes into orvane:midi_in at random offsets of a period
// and listens on orvane:out_left for the onset. Beside it, a drop-in caller:
// SendFixData from a thread of its own at random moments (its latency
// counted from the server's frame at the call), as VstHost_SoundPlay's
// callers do with the JACK device chosen.
//
// Native only (JACK); run from the build folder. Needs jackd and Kars.
#include <algorithm>
#include <cstdio>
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

void PrintRow(const char* mode, uint32_t period, const Spread& spread) {
    auto ms = [](int64_t frames) { return frames * 1000.0 / Rate; };
    std::printf("| %-26s | %4u | %6.2f ms (%4lld) | %6.2f .. %6.2f ms | %4lld frames | %zu |\n", mode, period,
                ms(spread.median), (long long)spread.median, ms(spread.lowest), ms(spread.highest),
                (long long)(spread.highest - spread.lowest), spread.count);
}

bool AwaitQuiet(JackProbe& probe) {
    double deadline = Platform_NowSeconds() + 15.0;
    while (Platform_NowSeconds() < deadline) {
        uint32_t end = JackProbe_HeardUpTo(&probe);
        uint32_t onset;
        if (probe.Captured.load(std::memory_order_acquire) > 4096 && !JackProbe_FindOnset(&probe, end - 4096, 4096, Audible, &onset))
            return true;
        Platform_Sleep(10);
    }
    return false;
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
            if (!AwaitQuiet(probe)) return latencies;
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
// call to onset. The event waits for the next period, so its spread is a
// period's.
std::vector<int64_t> MeasureDropIn(JackProbe& probe, std::mt19937& random) {
    std::vector<int64_t> latencies;
    for (int i = 0; i < NotesPerMode; ++i) {
        for (int attempt = 0; attempt < MostAttempts; ++attempt) {
            if (!AwaitQuiet(probe)) return latencies;
            Platform_Sleep(random() % 7);
            int64_t xruns = JackProbe_Xruns(&probe);
            uint32_t called = PlatformJack_FrameNow(probe.Sender);
            SendFixData(0, 0x90, 0, 60, 110, 0);
            uint32_t onset;
            bool heard = JackProbe_FindOnset(&probe, called - probe.Period, 8192 + probe.Period, Audible, &onset);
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

bool RunPeriod(uint32_t period) {
    JackServer server{};
    std::string error;
    if (!JackServer_Start(&server, period, (uint32_t)Rate, &error)) {
        std::printf("jackd at %u frames: %s\n", period, error.c_str());
        return false;
    }
    bool ok = false;
    JackProbe probe{};
    if (VstHost_Init() == -1 && VstHost_LoadPlugin(KarsPath) == 0 && JackProbe_Open(&probe, 120.0, &error)) {
        VstPlugin_SetActive(0, 1);
        VstPlugin_SetVolume(0, 100);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(1024);
        JackDevice_Configure("orvane-bench", 1);
        if (JackDevice_Start() && JackProbe_ConnectTo(&probe, "orvane-bench", 10.0)) {
            std::mt19937 random(period);
            PrintRow("JACK midi_in", period, Summarise(MeasureMidiIn(probe, random)));
            PrintRow("drop-in SendFixData on JACK", period, Summarise(MeasureDropIn(probe, random)));
            JackDeviceStatus status = JackDevice_Status();
            std::printf("|   (underruns %lld; server xruns %lld, %d notes played again; JACK playback latency %u "
                        "frames) | | | | | |\n",
                        (long long)status.Underruns, (long long)status.Xruns, g_replayed, status.LatencyFrames);
            g_replayed = 0;
            ok = true;
        }
        JackDevice_Stop();
    }
    JackProbe_Close(&probe);
    VstHost_Free();
    JackServer_Stop(&server);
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
    for (uint32_t period : {256u, 128u, 64u}) ok = RunPeriod(period) && ok;
    return ok ? 0 : 1;
}
