// What a busy host costs the mix and the caller: a mixing thread renders
// 2048-frame blocks back to back (as the player does) while a loader
// thread loads and frees plug-ins behind two that stay, and two caller
// threads ask the two for names, programs, volumes and idle time. Reports
// the mixes' median and longest time, alone and beside the others, and
// what one no-lock call costs, alone and beside them.
//
//   bench_busy_host [PLUGIN] [SECONDS]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "include/Orvane.h"
#include "platform/Platform.h"

namespace {

const int32_t Stable = 2;

std::string Plugin_Default() {
#if defined(_WIN32)
    return "demosynth.dll";
#else
    return "./demosynth.so";
#endif
}

struct Run {
    std::atomic<bool> stop{false};
    std::vector<double> mixes;  // seconds per mix
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> loads{0};
};

void Mixer_Main(Run* run) {
    std::vector<int16_t> block(4096);
    while (!run->stop.load()) {
        double start = Platform_NowSeconds();
        VstPlugin_MixerOutput(block.data(), 8192);
        run->mixes.push_back(Platform_NowSeconds() - start);
    }
}

void Loader_Main(Run* run, std::string plugin) {
    while (!run->stop.load()) {
        int32_t index = VstHost_LoadPlugin(plugin.c_str());
        if (index >= 0) {
            VstPlugin_SetActive(index, 1);
            VstPlugin_Free(index);
        }
        run->loads.fetch_add(1);
    }
}

void Caller_Main(Run* run, uint32_t seed) {
    char text[64];
    uint32_t state = seed;
    while (!run->stop.load()) {
        state = state * 1664525u + 1013904223u;
        int32_t index = (int32_t)(state >> 16) % Stable;
        switch ((state >> 8) % 4) {
        case 0: VstPlugin_GetEffectName(index, text, sizeof text); break;
        case 1: VstPlugin_SetProgram(index, (int32_t)(state % 3)); break;
        case 2: (void)VstPlugin_GetVolume(index); break;
        default: VstPlugin_EditIdle(index); break;
        }
        run->calls.fetch_add(1);
    }
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Longest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// Nanoseconds per call of a no-lock export on one plug-in, on this thread.
double Call_Nanoseconds() {
    const int rounds = 200000;
    double start = Platform_NowSeconds();
    for (int i = 0; i < rounds; ++i) (void)VstPlugin_GetVolume(i & 1);
    return (Platform_NowSeconds() - start) * 1e9 / rounds;
}

void Mixes_Report(const char* label, const std::vector<double>& mixes) {
    std::printf("  %-28s %8zu mixes: median %.3f ms, longest %.3f ms\n", label, mixes.size(), Median(mixes) * 1e3,
                Longest(mixes) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin = argc > 1 ? argv[1] : Plugin_Default();
    double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    if (VstHost_Init() != -1) return 1;
    for (int32_t i = 0; i < Stable; ++i) {
        if (VstHost_LoadPlugin(plugin.c_str()) != i) {
            std::fprintf(stderr, "cannot load %s\n", plugin.c_str());
            return 1;
        }
        VstPlugin_SetActive(i, 1);
    }
    double quietCall = Call_Nanoseconds();

    Run quiet;
    quiet.mixes.reserve(1 << 20);
    std::thread alone(Mixer_Main, &quiet);
    Platform_Sleep((uint32_t)(seconds * 1000));
    quiet.stop = true;
    alone.join();

    Run busy;
    busy.mixes.reserve(1 << 20);
    std::thread mixer(Mixer_Main, &busy);
    std::thread loader(Loader_Main, &busy, plugin);
    std::thread callerA(Caller_Main, &busy, 7u);
    std::thread callerB(Caller_Main, &busy, 11u);
    Platform_Sleep(100);
    double busyCall = Call_Nanoseconds();
    Platform_Sleep((uint32_t)(seconds * 1000));
    busy.stop = true;
    for (std::thread* thread : {&mixer, &loader, &callerA, &callerB}) thread->join();
    VstHost_Free();

    std::printf("%s, %d stable plug-ins, %.1f s each:\n", plugin.c_str(), (int)Stable, seconds);
    Mixes_Report("alone", quiet.mixes);
    Mixes_Report("beside loads and calls", busy.mixes);
    std::printf("  %lld loads and frees, %lld calls beside the mixes\n", (long long)busy.loads.load(),
                (long long)busy.calls.load());
    std::printf("  a no-lock call (VstPlugin_GetVolume): %.0f ns alone, %.0f ns beside the others\n", quietCall,
                busyCall);
    return 0;
}
