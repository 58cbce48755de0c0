// How long the live render holds EngineLock per block, with 1 and 8 fixture
// plug-ins playing a sine, against the 46.4 ms one block lasts; and how long
// a SendFixData on the caller's thread waits for the lock while the player
// renders on the real device (the worst of many tries).
//
// Run from the build folder (the fixture plug-in is fixtures/fixture_basic).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/Host.h"
#include "include/Orvane.h"
#include "output/Output.h"
#include "output/PlayerTesting.h"
#include "platform/Platform.h"
#include "tests/fixtures/Fixture.h"

namespace {

const int32_t BlockBytes = 8192;
const double BlockMilliseconds = 2048.0 * 1000.0 / 44100.0;
const int RenderRounds = 400;
const double ContentionSeconds = 4.0;

#if defined(_WIN32)
const char FixtureLibrary[] = "fixtures/fixture_basic.dll";
#else
const char FixtureLibrary[] = "fixtures/fixture_basic.so";
#endif

struct Figures {
    double median, p99, worst, mean;
    size_t count;
};

Figures Summarise(std::vector<double>& milliseconds) {
    Figures figures = {0, 0, 0, 0, milliseconds.size()};
    if (milliseconds.empty()) return figures;
    std::sort(milliseconds.begin(), milliseconds.end());
    double sum = 0;
    for (double value : milliseconds) sum += value;
    figures.mean = sum / (double)milliseconds.size();
    figures.median = milliseconds[milliseconds.size() / 2];
    figures.p99 = milliseconds[(milliseconds.size() * 99) / 100];
    figures.worst = milliseconds.back();
    return figures;
}

bool LoadSines(int count) {
    PlatformLibrary fixture = Platform_LibraryLoad(FixtureLibrary);
    if (!fixture) return false;
    FixtureTemplateProc templ = (FixtureTemplateProc)Platform_LibrarySymbol(fixture, "Fixture_Template");
    FixtureResetProc reset = (FixtureResetProc)Platform_LibrarySymbol(fixture, "Fixture_Reset");
    if (!templ || !reset) return false;
    reset();
    templ()->outputKind = FixtureOutputSine;
    templ()->sineFrequency = 440.0f;
    templ()->sineAmplitude = 0.1f;
    for (int i = 0; i < count; ++i) {
        int32_t index = VstHost_LoadPlugin(FixtureLibrary);
        if (index < 0) return false;
        VstPlugin_SetActive(index, 1);
    }
    // The host holds its own reference from here on.
    Platform_LibraryFree(fixture);
    return true;
}

// PlaybackRender runs under EngineLock from its first step to its last, so
// the time of one call is the time the lock is held.
void MeasureRenderHold(int plugins) {
    VstHost_Init();
    if (!LoadSines(plugins)) {
        std::printf("cannot load %s\n", FixtureLibrary);
        VstHost_Free();
        return;
    }
    std::vector<int16_t> block(BlockBytes / 2);
    std::vector<double> milliseconds;
    for (int round = 0; round < RenderRounds + 10; ++round) {
        double start = Platform_NowSeconds();
        PlaybackRender(block.data(), BlockBytes);
        double elapsed = (Platform_NowSeconds() - start) * 1000.0;
        if (round >= 10) milliseconds.push_back(elapsed);  // after warming up
    }
    Figures figures = Summarise(milliseconds);
    std::printf("PlaybackRender holds EngineLock, %d plug-in%s: median %.3f ms, p99 %.3f ms, worst %.3f ms "
                "(%.2f%% of a %.1f ms block at the median, %.2f%% at the worst; %zu blocks)\n",
                plugins, plugins == 1 ? "" : "s", figures.median, figures.p99, figures.worst,
                100.0 * figures.median / BlockMilliseconds, BlockMilliseconds, 100.0 * figures.worst / BlockMilliseconds,
                figures.count);
    VstHost_Free();
}

// Tries spaced by a short spin, so that they land at every point of the
// player's cycle without keeping the lock from it.
void MeasureSendWait(int plugins) {
    VstHost_Init();
    if (!LoadSines(plugins)) {
        VstHost_Free();
        return;
    }
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
    VstHost_InitSound(44100, 2, 16, 0);
    VstHost_SoundPlay();
    if (!Player_Probe().Device) {
        std::printf("no wave-out device: SendFixData wait not measured\n");
        VstHost_Free();
        return;
    }
    int64_t filledBefore = Player_Probe().BuffersFilled;
    std::vector<double> milliseconds;
    milliseconds.reserve(200000);
    double end = Platform_NowSeconds() + ContentionSeconds;
    uint8_t note = 60;
    while (Platform_NowSeconds() < end) {
        double start = Platform_NowSeconds();
        SendFixData(0, 0x90, 0, note, 100, 0);
        milliseconds.push_back((Platform_NowSeconds() - start) * 1000.0);
        note = (uint8_t)(note == 72 ? 60 : note + 1);
        double resume = Platform_NowSeconds() + 0.0001;
        while (Platform_NowSeconds() < resume) {
        }
    }
    int64_t rendered = Player_Probe().BuffersFilled - filledBefore;
    VstHost_SoundStop();
    Figures figures = Summarise(milliseconds);
    std::printf("SendFixData wait while the player renders, %d plug-ins: worst %.3f ms, p99 %.4f ms, median "
                "%.4f ms (%zu tries over %.0f s, %lld blocks played)\n",
                plugins, figures.worst, figures.p99, figures.median, figures.count, ContentionSeconds,
                (long long)rendered);
    Eventint(0);
    CreateMidiEvents(0);
    VstHost_Free();
}

}  // namespace

int main() {
    MeasureRenderHold(1);
    MeasureRenderHold(8);
    MeasureSendWait(8);
    return 0;
}
