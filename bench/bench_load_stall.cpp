// How long a mix on another thread waits while a plug-in loads and unloads:
// the plug-in's own start-up and teardown must not hold the engine lock. A
// mixing thread renders 2048-frame blocks back to back and keeps its longest
// call; the main thread loads and unloads a plug-in with a slow start-up
// (natively Debian's ZynAddSubFX, else the path given, else the demo synth).
//
//   bench_load_stall [PLUGIN] [CYCLES]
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

bool File_Exists(const char* path) {
    PlatformFile file = Platform_FileOpenExisting(path);
    if (file) Platform_FileClose(file);
    return file != nullptr;
}

std::string Plugin_Default() {
    if (File_Exists("/usr/lib/vst/ZynAddSubFX.so")) return "/usr/lib/vst/ZynAddSubFX.so";
#if defined(_WIN32)
    return "demosynth.dll";
#else
    return "demosynth.so";
#endif
}

struct MixWatch {
    std::atomic<bool> stop{false};
    std::atomic<bool> counted{false};
    std::vector<double> calls;  // seconds per mix, once counted
};

void Mixer_Watch(MixWatch* watch) {
    std::vector<int16_t> block(4096);
    while (!watch->stop.load()) {
        double start = Platform_NowSeconds();
        VstPlugin_MixerOutput(block.data(), 8192);
        if (watch->counted.load()) watch->calls.push_back(Platform_NowSeconds() - start);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin = argc > 1 ? argv[1] : Plugin_Default();
    int cycles = argc > 2 ? std::atoi(argv[2]) : 5;
    if (VstHost_Init() != -1) return 1;
    // A plug-in already playing, so each mix does real work.
    if (VstHost_LoadPlugin(plugin.c_str()) != 0) {
        std::fprintf(stderr, "cannot load %s\n", plugin.c_str());
        return 1;
    }
    VstPlugin_SetActive(0, 1);
    MixWatch watch;
    watch.calls.reserve(1 << 20);
    std::thread mixer(Mixer_Watch, &watch);
    // The first mixes warm the plug-in up; only the ones after count.
    Platform_Sleep(200);
    watch.counted.store(true);
    double slowestLoad = 0.0;
    for (int i = 0; i < cycles; ++i) {
        double start = Platform_NowSeconds();
        int32_t index = VstHost_LoadPlugin(plugin.c_str());
        if (index >= 0) VstPlugin_Free(index);
        slowestLoad = std::max(slowestLoad, Platform_NowSeconds() - start);
        Platform_Sleep(20);
    }
    watch.stop = true;
    mixer.join();
    VstHost_Free();
    std::vector<double> calls = watch.calls;
    std::sort(calls.begin(), calls.end());
    if (calls.empty()) return 1;
    std::printf("%s: %d loads and unloads (slowest %.1f ms); %zu mixes beside them: median %.3f ms, "
                "longest %.3f ms\n",
                plugin.c_str(), cycles, slowestLoad * 1e3, calls.size(), calls[calls.size() / 2] * 1e3,
                calls.back() * 1e3);
    return 0;
}
