// The soak: live playback for a long time (ten minutes unless told) with four
// plug-ins, recorded to WAV, notes queued all along. Each plug-in writes a
// running counter, so the recording is one known ramp: a block lost or
// played twice shows as a jump. Afterwards the file is checked frame by
// frame and the process's memory and handles against their level after the
// first minute. Not part of the test run: make soak.
//
// Usage: orvane_soak [seconds] [wav path]. Exit status 0 when all held.
//        orvane_soak --check <wav path> <blocks>: only check a recording.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/Fixture.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"
#include "platform/Platform.h"
#include "soak/ProcessUsage.h"

namespace {

const int32_t SoakPlugins = 4;
const int32_t SoakVolumePercent = 25;  // four at a quarter: the mix is one counter
const int32_t BlockBytes = 8192;
const int64_t WavHeaderBytes = 44;
const double WarmSeconds = 60.0;  // or a tenth of a shorter run
const double SampleEverySeconds = 10.0;
// Growth allowed between the first minute and the end.
const int64_t HeapNoiseBytes = 256 * 1024;
const int64_t CommittedNoiseBytes = 4 * 1024 * 1024;
const int64_t HandleNoise = 2;
// The counter goes through the render pass and the mix, each scaling by
// 32767/32768 and rounding: read back it is off by at most this.
const int32_t CounterTolerance = 3;

std::string FixtureLibraryPath() {
#if defined(_WIN32)
    return "fixtures/fixture_basic.dll";
#else
    return "fixtures/fixture_basic.so";
#endif
}

bool Fail(const char* what) {
    std::printf("FAIL: %s\n", what);
    std::fflush(stdout);
    return false;
}

// Four counter plug-ins at a quarter each, switched on.
bool Soak_LoadPlugins(PlatformLibrary* fixture) {
    std::string path = FixtureLibraryPath();
    *fixture = Platform_LibraryLoad(path.c_str());
    if (!*fixture) return Fail("the fixture plug-in does not load");
    FixtureTemplateProc templateOf = (FixtureTemplateProc)Platform_LibrarySymbol(*fixture, "Fixture_Template");
    FixtureResetProc reset = (FixtureResetProc)Platform_LibrarySymbol(*fixture, "Fixture_Reset");
    if (!templateOf || !reset) return Fail("the fixture has no control exports");
    reset();
    templateOf()->outputKind = FixtureOutputCounter;
    templateOf()->numPrograms = 4;
    for (int32_t i = 0; i < SoakPlugins; ++i) {
        if (VstHost_LoadPlugin(path.c_str()) != i) return Fail("a plug-in did not load");
        VstPlugin_SetVolume(i, SoakVolumePercent);
        VstPlugin_SetActive(i, 1);
    }
    return true;
}

// Plays and records until the time is up, queueing notes and sampling the
// process's usage as it goes. The blocks the player rendered while recording.
int64_t Soak_Play(double seconds, ProcessUsage* warm, ProcessUsage* last) {
    int64_t before = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    double start = Platform_NowSeconds();
    double nextSample = start + (seconds / 10 < WarmSeconds ? seconds / 10 : WarmSeconds);
    bool warmTaken = false;
    uint32_t note = 0;
    for (;;) {
        double now = Platform_NowSeconds();
        if (now - start >= seconds) break;
        for (int32_t i = 0; i < SoakPlugins; ++i) {
            SendFixData(i, 0x90, (uint8_t)i, (uint8_t)(36 + note % 48), 100, (int32_t)(note % 2048));
            SendFixData(i, 0x80, (uint8_t)i, (uint8_t)(36 + (note + 47) % 48), 0, 0);
        }
        ++note;
        if (now >= nextSample) {
            *last = ProcessUsage_Now();
            if (!warmTaken) {
                *warm = *last;
                warmTaken = true;
                ProcessUsage_Print("warmed up", *warm);
            }
            nextSample += SampleEverySeconds;
        }
        Platform_Sleep(20);
    }
    VstHost_SoundStop();
    *last = ProcessUsage_Now();
    if (!warmTaken) *warm = *last;
    return Player_Probe().BuffersFilled - before;
}

// The counter a mixed sample stands for: the inverse of two scalings by
// 32767/32768, rounded.
int32_t Counter_FromSample(int16_t sample) {
    const double scale = 32768.0 / 32767.0;
    double value = (double)sample * scale * scale;
    return (int32_t)(value < 0 ? value - 0.5 : value + 0.5);
}

// The distance between two counter values on the 16-bit ring.
int32_t Counter_Distance(int32_t a, int32_t b) {
    int32_t d = (a - b) & 0xFFFF;
    return d >= 0x8000 ? d - 0x10000 : d;
}

// Every frame of the recording continues the ramp of the first: equal
// channels, each one counter step on from the frame before.
bool Soak_CheckRecording(const std::string& path, int64_t blocks) {
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (!file) return Fail("the recording cannot be opened");
    int64_t size = Platform_FileSeek(file, 0, PlatformSeekEnd);
    std::printf("recording: %lld bytes, %lld blocks rendered\n", (long long)size, (long long)blocks);
    bool ok = true;
    if (size != WavHeaderBytes + BlockBytes * blocks) ok = Fail("the file's length is not the blocks rendered");
    Platform_FileSeek(file, WavHeaderBytes, PlatformSeekBegin);
    static int16_t chunk[BlockBytes * 16 / 2];
    int64_t frame = 0;
    int32_t first = 0;
    int64_t reported = 0;
    uint32_t got;
    while ((got = Platform_FileRead(file, chunk, sizeof chunk)) > 0) {
        for (uint32_t i = 0; i + 1 < got / 2; i += 2, ++frame) {
            int32_t left = Counter_FromSample(chunk[i]);
            if (frame == 0) first = left;
            int32_t expected = (int32_t)((first + frame) & 0xFFFF);
            int32_t off = Counter_Distance(left, expected);
            if (chunk[i] != chunk[i + 1] || off > CounterTolerance || off < -CounterTolerance) {
                if (reported++ < 5)
                    std::printf("frame %lld (block %lld): samples %d %d, counter off by %d\n", (long long)frame,
                                (long long)(frame / 2048), chunk[i], chunk[i + 1], off);
                if (off > CounterTolerance || off < -CounterTolerance) first += off;  // follow it, count each jump once
            }
        }
    }
    Platform_FileClose(file);
    if (reported > 0) {
        std::printf("%lld frames off the ramp\n", (long long)reported);
        ok = Fail("the recording has a gap or a repeated block");
    }
    return ok;
}

bool Soak_CheckUsage(const ProcessUsage& warm, const ProcessUsage& last) {
    ProcessUsage_Print("at the end", last);
    bool ok = true;
    if (last.heapBytes - warm.heapBytes > HeapNoiseBytes) ok = Fail("the heap grew");
    if (last.committedBytes - warm.committedBytes > CommittedNoiseBytes) ok = Fail("committed memory grew");
    if (last.handles - warm.handles > HandleNoise) ok = Fail("handles were left open");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--check") return Soak_CheckRecording(argv[2], std::atoll(argv[3])) ? 0 : 1;
    double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    std::string wav = argc > 2 ? argv[2] : "scratch/soak.wav";
    std::printf("soak: %g seconds, %d plug-ins, recording to %s\n", seconds, SoakPlugins, wav.c_str());
    std::fflush(stdout);

    if (VstHost_Init() != -1) {
        Fail("the host did not start");
        return 1;
    }
    PlatformLibrary fixture = nullptr;
    if (!Soak_LoadPlugins(&fixture)) return 1;
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
    OrvaneOutputFormat format = {44100, 2, 0};
    if (VstHost_CreateOutFile(wav.c_str(), 0, &format) != 1) {
        Fail("the recording cannot be created");
        return 1;
    }
    VstHost_StartWriteOutFile(0);
    VstHost_InitSound(44100, 2, 16, 0);

    ProcessUsage warm = {}, last = {};
    int64_t blocks = Soak_Play(seconds, &warm, &last);

    VstHost_StopWriteOutFile(0);
    VstHost_CloseOutFile();
    VstHost_Free();
    Platform_LibraryFree(fixture);

    // Real time: a block every 2048 frames, give or take the start and stop.
    int64_t expected = (int64_t)(seconds * 44100.0 / 2048.0);
    std::printf("%lld blocks played, about %lld expected in the time\n", (long long)blocks, (long long)expected);
    bool ok = blocks > expected * 9 / 10;
    if (!ok) Fail("the player fell behind real time");
    ok = Soak_CheckRecording(wav, blocks) && ok;
    ok = Soak_CheckUsage(warm, last) && ok;
    if (ok && !std::getenv("SOAK_KEEP")) std::remove(wav.c_str());  // a hundred megabytes
    std::printf(ok ? "soak passed\n" : "soak FAILED\n");
    return ok ? 0 : 1;
}
