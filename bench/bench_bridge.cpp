// Bridged against in-process mixing, per 2048-frame block, with 2 ms of idle
// between blocks as a player leaves between them (so each block pays for
// waking the bridge):
//   - 1 and 16 null plug-ins (the fixture, leaving its buffers as they are),
//     in process, bridged with the mix on one thread, and bridged with 16
//     render threads (every bridge rendering at once);
//   - on Windows, the same null plug-ins built for the other width, which
//     only the other width's bridge can serve;
//   - a real instrument playing a chord, in process and bridged: the
//     bridge's share of the render time (Debian's ZynAddSubFX natively, its
//     Kars built for Windows under Wine).
// Prints minimum and median microseconds per block, and for bridged rows the
// memory each bridge shares with the library once it renders. Run from the build
// folder (the fixtures are found under fixtures/, the bridges beside it).
// A Windows build takes the other width's build folder as its argument
// (../win64 or ../win32 when none is given), with that width's bridge copied
// into its own folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "platform/Platform.h"
#include "tests/fixtures/Fixture.h"

namespace {

const int32_t BlockFrames = 2048;
const uint32_t IdleMilliseconds = 2;

#if defined(_WIN32)
const char FixtureFile[] = "fixtures/fixture_basic.dll";
#else
const char FixtureFile[] = "fixtures/fixture_basic.so";
#endif

struct Timing {
    double minimum;
    double median;
};

Timing Timing_Of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return Timing{samples.front(), samples[samples.size() / 2]};
}

// Sets the variable unless the caller has set it already.
void Environment_Default(const char* name, const char* value) {
#if defined(_WIN32)
    if (!std::getenv(name)) _putenv_s(name, value);
#else
    setenv(name, value, 0);
#endif
}

// Loads count copies of the plug-in under the bridge mode, switched on;
// prints why when one does not load.
bool Plugins_Load(const std::string& path, int32_t count, const char* mode) {
    VstHost_SetBridgeMode(mode);
    for (int32_t k = 0; k < count; ++k) {
        if (VstHost_LoadPlugin(path.c_str()) != k) {
            char reason[256] = "";
            VstHost_GetLastError(reason, sizeof reason);
            std::printf("could not load %s: %s\n", path.c_str(), reason);
            return false;
        }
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

// One row: count null plug-ins at path under the bridge mode, mixed on
// threads render threads; how names the way they are served.
void Null_Bench(const std::string& path, int32_t count, const char* mode, const char* how, int32_t threads) {
    VstHost_Init();
    VstHost_SetRenderThreads(threads);
    if (Plugins_Load(path, count, mode)) {
        char what[128];
        std::snprintf(what, sizeof what, "%2d null plug-in(s), %s, %d render thread(s)", count, how, threads);
        Print(what, Mix_Measure(400, IdleMilliseconds));
        const AEffect* effect = Host_FindSlot(0)->Effect;
        if (Bridge_IsProxy(effect))
            std::printf("%-52s %8zu KB each\n", "    memory shared with each bridge", Bridge_BlockSize(effect) >> 10);
    }
    VstHost_Free();
    VstHost_SetRenderThreads(1);
}

// The bridged rows for count plug-ins: the mix on one thread, and for
// several, on as many render threads as there are bridges.
void Null_BenchBridged(const std::string& path, int32_t count, const char* mode, const char* how) {
    Null_Bench(path, count, mode, how, 1);
    if (count > 1) Null_Bench(path, count, mode, how, count);
}

void Null_BenchOwnWidth() {
    for (int32_t count : {1, 16}) {
        Null_Bench(FixtureFile, count, "off", "in process", 1);
        Null_BenchBridged(FixtureFile, count, "all", "bridged");
    }
}

double Synth_RenderSeconds(const std::string& path, const char* mode) {
    VstHost_Init();
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(64);
    double seconds = -1.0;
    if (Plugins_Load(path, 1, mode)) {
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

// The fastest of a few runs each, in process and bridged by turns: a
// synthesizer's own render time swings by half between single runs here.
const int SynthRounds = 5;

void Synth_Bench(const char* name, const std::string& path) {
    double inProcess = -1.0, bridged = -1.0;
    for (int round = 0; round < SynthRounds; ++round) {
        double alone = Synth_RenderSeconds(path, "off");
        double served = Synth_RenderSeconds(path, "all");
        if (alone > 0.0 && (inProcess < 0.0 || alone < inProcess)) inProcess = alone;
        if (served > 0.0 && (bridged < 0.0 || served < bridged)) bridged = served;
    }
    if (inProcess > 0.0 && bridged > 0.0)
        std::printf("%s, 400 blocks, fastest of %d: in process %.3f s, bridged %.3f s, overhead %+.1f %%\n", name,
                    SynthRounds, inProcess, bridged, (bridged / inProcess - 1.0) * 100.0);
    else
        std::printf("%s (%s) could not be loaded\n", name, path.c_str());
}

#if defined(_WIN32)
#if defined(_WIN64)
const char OwnWidth[] = "win64";
const char OtherWidth[] = "win32";
const char OtherBridgeRow[] = "in bridge32";
#else
const char OwnWidth[] = "win32";
const char OtherWidth[] = "win64";
const char OtherBridgeRow[] = "in bridge64";
#endif

bool OtherWidth_CanRun() { return Platform_Runs64BitPrograms(); }

bool File_Exists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

// The null plug-in of the other width, which the automatic mode sends to
// that width's bridge.
void Null_BenchOtherWidth(const std::string& otherBuild) {
    std::string path = otherBuild + "/" + FixtureFile;
    if (!OtherWidth_CanRun()) {
        std::printf("no 64-bit program runs here: no rows for the other width\n");
        return;
    }
    if (!File_Exists(path)) {
        std::printf("%s is not built: no rows for the other width\n", path.c_str());
        return;
    }
    for (int32_t count : {1, 16}) Null_BenchBridged(path, count, "auto", OtherBridgeRow);
}

// What only this kind of build measures: the other width's bridge, and
// the instrument there is of its kind.
void ThisBuild_Bench(int argc, char** argv) {
    Null_BenchOtherWidth(argc > 1 ? argv[1] : std::string("../") + OtherWidth);
    Synth_Bench("Kars", std::string(ORVANE_DPF_ROOT) + "/" + OwnWidth + "/Kars-vst.dll");
}
#else
void ThisBuild_Bench(int, char**) { Synth_Bench("ZynAddSubFX", "/usr/lib/vst/ZynAddSubFX.so"); }
#endif

}  // namespace

int main(int argc, char** argv) {
    Environment_Default("ORVANE_BRIDGE_FOLDER", ".");
    PlatformLibrary library = Platform_LibraryLoad(FixtureFile);
    FixtureTemplateProc templateOf = library ? (FixtureTemplateProc)Platform_LibrarySymbol(library, "Fixture_Template") : nullptr;
    if (!templateOf) {
        std::printf("run from the build folder: %s is missing\n", FixtureFile);
        return 1;
    }
    templateOf()->outputKind = FixtureOutputUntouched;  // a null plug-in, in process and in the bridge alike
    std::printf("per %d-frame block, %u ms idle between blocks\n", BlockFrames, IdleMilliseconds);
    Null_BenchOwnWidth();
    ThisBuild_Bench(argc, argv);
    VstHost_SetBridgeMode(nullptr);
    Platform_LibraryFree(library);
    return 0;
}
