// Bridged against in-process mixing, per 2048-frame block, with 2 ms of idle
// between blocks as a player leaves between them (so each block pays for
// waking the bridge):
//   - 1 and 16 null plug-ins (the fixture, leaving its buffers as they are),
//     in process, bridged with the mix on one thread, and bridged with 16
//     render threads (every bridge rendering at once);
//   - Debian's ZynAddSubFX playing a chord, in process and bridged: the
//     bridge's share of the render time.
// Prints minimum and median microseconds per block. Run from the build
// folder (the fixtures are found under fixtures/, the bridge beside it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Bridge.h"
#include "include/Orvane.h"
#include "platform/Platform.h"
#include "tests/fixtures/Fixture.h"

namespace {

const int32_t BlockFrames = 2048;
const uint32_t IdleMilliseconds = 2;

struct Timing {
    double minimum;
    double median;
};

Timing Timing_Of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return Timing{samples.front(), samples[samples.size() / 2]};
}

// Loads count copies of the plug-in, bridged or not, switched on.
bool Plugins_Load(const char* path, int32_t count, bool bridged) {
    VstHost_SetBridgeMode(bridged ? "all" : "off");
    for (int32_t k = 0; k < count; ++k) {
        if (VstHost_LoadPlugin(path) != k) return false;
        VstPlugin_SetActive(k, 1);
    }
    return true;
}

Timing Mix_Measure(int32_t blocks, uint32_t idle) {
    std::vector<int16_t> block(BlockFrames * 2);
    std::vector<double> samples;
    for (int32_t b = 0; b < blocks + 10; ++b) {
        if (idle) Platform_Sleep(idle);
        double start = Platform_NowSeconds();
        VstPlugin_MixerOutput(block.data(), BlockFrames * 4);
        double took = (Platform_NowSeconds() - start) * 1e6;
        if (b >= 10) samples.push_back(took);  // after the first blocks have warmed everything
    }
    return Timing_Of(samples);
}

void Print(const char* what, Timing timing) {
    std::printf("%-52s min %8.1f us  median %8.1f us\n", what, timing.minimum, timing.median);
}

void Null_Bench(const std::string& fixture, int32_t count, bool bridged, int32_t threads) {
    VstHost_Init();
    VstHost_SetRenderThreads(threads);
    if (!Plugins_Load(fixture.c_str(), count, bridged)) {
        std::printf("could not load %s\n", fixture.c_str());
    } else {
        char what[128];
        std::snprintf(what, sizeof what, "%2d null plug-in(s), %s, %d render thread(s)", count,
                      bridged ? "bridged" : "in process", threads);
        Print(what, Mix_Measure(400, IdleMilliseconds));
    }
    VstHost_Free();
    VstHost_SetRenderThreads(1);
}

double Zyn_RenderSeconds(const char* path, bool bridged) {
    VstHost_Init();
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(64);
    double seconds = -1.0;
    if (Plugins_Load(path, 1, bridged)) {
        for (uint8_t note : {57, 60, 64, 69}) SendFixData(0, 0x90, 0, note, 100, 0);
        std::vector<int16_t> block(BlockFrames * 2);
        VstPlugin_MixerOutput(block.data(), BlockFrames * 4);
        double start = Platform_NowSeconds();
        for (int b = 0; b < 400; ++b) VstPlugin_MixerOutput(block.data(), BlockFrames * 4);
        seconds = Platform_NowSeconds() - start;
    }
    VstHost_Free();
    Eventint(0);
    CreateMidiEvents(0);
    return seconds;
}

}  // namespace

int main() {
    setenv("ORVANE_BRIDGE_FOLDER", ".", 0);
    std::string fixture = "fixtures/fixture_basic.so";
    PlatformLibrary library = Platform_LibraryLoad(fixture.c_str());
    FixtureTemplateProc templateOf = library ? (FixtureTemplateProc)Platform_LibrarySymbol(library, "Fixture_Template") : nullptr;
    if (!templateOf) {
        std::printf("run from the build folder: %s is missing\n", fixture.c_str());
        return 1;
    }
    templateOf()->outputKind = FixtureOutputUntouched;  // a null plug-in, in process and in the bridge alike
    std::printf("per %d-frame block, %u ms idle between blocks\n", BlockFrames, IdleMilliseconds);
    for (int32_t count : {1, 16}) {
        Null_Bench(fixture, count, false, 1);
        Null_Bench(fixture, count, true, 1);
        if (count > 1) Null_Bench(fixture, count, true, count);
    }
    const char* zyn = "/usr/lib/vst/ZynAddSubFX.so";
    double inProcess = Zyn_RenderSeconds(zyn, false);
    double bridged = Zyn_RenderSeconds(zyn, true);
    if (inProcess > 0.0 && bridged > 0.0)
        std::printf("ZynAddSubFX, 400 blocks: in process %.3f s, bridged %.3f s, overhead %+.1f %%\n", inProcess,
                    bridged, (bridged / inProcess - 1.0) * 100.0);
    else
        std::printf("ZynAddSubFX (%s) could not be loaded\n", zyn);
    VstHost_SetBridgeMode(nullptr);
    Platform_LibraryFree(library);
    return 0;
}
