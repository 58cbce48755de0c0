// A seeded random stress of the whole boundary from six threads at once,
// for a bounded time, within the calling rules: loads and unloads (fixtures,
// the demo synth, and natively Debian's plug-ins), MIDI with offsets inside,
// past and before the block, mixes of every size from 0 to 8192 bytes,
// volumes, programs and switching, presets, names and the editor, WAV and
// MP3 recording, playback on the null device, and now and then VstHost_Free
// and VstHost_Init. What it proves is that nothing crashes, corrupts memory
// (under AddressSanitizer) or races (under ThreadSanitizer), and that every
// recording comes out a valid file.
//
// ORVANE_STRESS_SEED repeats a run; ORVANE_STRESS_SECONDS sets its length;
// ORVANE_STRESS_FIXTURES_ONLY=1 leaves other plug-ins out, to tell the
// library's faults from theirs.
//
// The calling rules the test keeps, as a caller would, with gates of its own:
// VstHost_Free and VstHost_Init run while no other call runs (the world
// gate, held alone); the names, presets and editor run only while no load
// or unload runs (the list gate); the no-lock per-plug-in calls (volume,
// programs, switching, reset) address the two plug-ins that stay loaded,
// which no unload moves; presets are saved and loaded from one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"
#include "platform/Platform.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const double DefaultSeconds = 20.0;
#else
const double DefaultSeconds = 4.0;
#endif
const int32_t PinnedPlugins = 2;  // indices 0 and 1 stay loaded between host restarts
const int32_t MostPlugins = 6;
const int32_t LargestMix = 8192;
const int64_t WavHeaderBytes = 44;

struct StressSettings {
    uint64_t seed;
    double seconds;
};

StressSettings Settings_Read() {
    StressSettings settings = {0, DefaultSeconds};
    const char* seed = std::getenv("ORVANE_STRESS_SEED");
    const char* seconds = std::getenv("ORVANE_STRESS_SECONDS");
    settings.seed = seed ? std::strtoull(seed, nullptr, 10) : (uint64_t)(Platform_NowSeconds() * 1e6);
    if (seconds && std::atof(seconds) > 0) settings.seconds = std::atof(seconds);
    return settings;
}

// ---- Shared by the threads ----

// A shared lock whose lone holder is never starved: once it asks, new
// shared holders wait (the standard one may let readers in for ever).
struct Gate {
    std::shared_mutex mutex;
    std::atomic<bool> wanted{false};
};

struct SharedHold {
    explicit SharedHold(Gate& gate) : gate(gate) {
        while (gate.wanted.load()) Platform_Sleep(0);
        gate.mutex.lock_shared();
    }
    ~SharedHold() { gate.mutex.unlock_shared(); }
    Gate& gate;
};

struct LoneHold {
    explicit LoneHold(Gate& gate) : gate(gate) {
        gate.wanted.store(true);
        gate.mutex.lock();
    }
    ~LoneHold() {
        gate.mutex.unlock();
        gate.wanted.store(false);
    }
    Gate& gate;
};

struct StressWorld {
    Gate world;  // shared: any call; alone: Free and Init
    Gate list;   // shared: names, presets, editor; alone: load, unload
    std::atomic<bool> stop{false};
    std::atomic<int64_t> operations[7];
    std::atomic<int64_t> badRecordings{0};
    std::atomic<int64_t> restarts{0};
    std::vector<std::string> plugins;  // what the loader picks from
    std::string encoder;
};

StressWorld* g_world = nullptr;

int32_t Random_Below(std::mt19937_64& random, int32_t bound) {
    return bound <= 0 ? 0 : (int32_t)(random() % (uint64_t)bound);
}

bool Random_OneIn(std::mt19937_64& random, int32_t n) { return Random_Below(random, n) == 0; }

std::vector<std::string> Plugins_Available() {
    std::vector<std::string> plugins = {FixturePath("fixture_basic")};
#if defined(_WIN32)
    const char* demo = "demosynth.dll";
#else
    const char* demo = "demosynth.so";
    const char* fixturesOnly = std::getenv("ORVANE_STRESS_FIXTURES_ONLY");
    if (fixturesOnly && std::atoi(fixturesOnly) != 0) return plugins;
    const char* debian[] = {"/usr/lib/vst/Kars-vst.so", "/usr/lib/vst/Nekobi-vst.so", "/usr/lib/vst/ZynAddSubFX.so"};
    for (const char* path : debian)
        if (PlatformFile file = Platform_FileOpenExisting(path)) {
            Platform_FileClose(file);
            plugins.push_back(path);
        }
#endif
    if (PlatformFile file = Platform_FileOpenExisting(demo)) {
        Platform_FileClose(file);
        plugins.push_back(demo);
    }
    return plugins;
}

// The two plug-ins that stay: switched on, heard, at unity gain.
bool Pinned_Load() {
    for (int32_t i = 0; i < PinnedPlugins; ++i) {
        if (VstHost_LoadPlugin(g_world->plugins[0].c_str()) != i) return false;
        VstPlugin_SetActive(i, 1);
    }
    return true;
}

// ---- The threads, one job each ----

void Loader_Step(std::mt19937_64& random) {
    LoneHold list(g_world->list);
    int32_t count = VstHost_GetPluginCount();
    if (count < MostPlugins && (count <= PinnedPlugins || Random_OneIn(random, 2))) {
        const std::string& path = g_world->plugins[(size_t)Random_Below(random, (int32_t)g_world->plugins.size())];
        int32_t index = VstHost_LoadPlugin(path.c_str());
        if (index >= 0) VstPlugin_SetActive(index, (int32_t)(random() & 1));
    } else if (count > PinnedPlugins) {
        VstPlugin_Free(count - 1);
    }
}

void Midi_Step(std::mt19937_64& random) {
    int32_t index = Random_Below(random, MostPlugins + 2) - 1;
    uint8_t status = Random_OneIn(random, 2) ? 0x90 : 0x80;
    uint8_t channel = (uint8_t)Random_Below(random, 16);
    // Offsets before, inside and far past any block, in no order.
    int32_t delta = Random_Below(random, 6000) - 100;
    SendFixData(index, status, channel, (uint8_t)(36 + Random_Below(random, 48)), (uint8_t)Random_Below(random, 128),
                delta);
}

void Mixer_Step(std::mt19937_64& random, std::vector<int16_t>& block) {
    static const int32_t edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 4092, 8188, 8190, 8191, 8192, -4};
    int32_t bytes = Random_OneIn(random, 2) ? edges[Random_Below(random, (int32_t)(sizeof edges / sizeof *edges))]
                                            : Random_Below(random, LargestMix + 1);
    VstPlugin_MixerOutput(block.data(), bytes);
}

void Control_Step(std::mt19937_64& random, int thread) {
    int32_t pinned = Random_Below(random, PinnedPlugins);
    switch (Random_Below(random, 8)) {
    case 0: VstPlugin_SetVolume(pinned, Random_Below(random, 300) - 50); return;
    case 1: (void)VstPlugin_GetVolume(pinned); return;
    case 2: VstPlugin_SetProgram(pinned, Random_Below(random, 4)); return;
    case 3: VstPlugin_SetActive(pinned, 1); return;
    case 4: VstPlugin_Reset(pinned); return;
    default: break;
    }
    SharedHold list(g_world->list);
    int32_t index = Random_Below(random, VstHost_GetPluginCount() + 1);
    char text[300];
    std::string preset = ScratchPath("stress.fxp");
    // Presets from one thread only: no host asks one plug-in for its state
    // from two threads at once, and plug-ins do not expect it.
    switch (Random_Below(random, thread == 0 ? 6 : 4)) {
    case 0: VstPlugin_GetEffectName(index, text, sizeof text); break;
    case 1: VstPlugin_GetProgramName(index, Random_Below(random, 4), text, sizeof text); break;
    case 2: VstPlugin_EditIdle(index); break;
    case 3: (void)VstPlugin_GetEditorWidth(index); break;
    case 4: VstPlugin_SavePreset(index, preset.c_str()); break;
    default: VstPlugin_LoadPreset(index, preset.c_str()); break;
    }
}

// A WAV file's header agrees with its length.
bool Wav_IsValid(const std::string& path) {
    std::vector<uint8_t> bytes = File_ReadAll(path);
    if (bytes.size() < (size_t)WavHeaderBytes) return false;
    auto read32 = [&](size_t at) {
        return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
               (uint32_t)bytes[at + 3] << 24;
    };
    return std::memcmp(bytes.data(), "RIFF", 4) == 0 && read32(4) == bytes.size() - 8 &&
           read32(40) == bytes.size() - (size_t)WavHeaderBytes;
}

// One whole recording: create, start, a few offline blocks, stop, close.
void Recorder_Step(std::mt19937_64& random) {
    bool mp3 = !g_world->encoder.empty() && Random_OneIn(random, 3);
    std::string path = ScratchPath(mp3 ? "stress.mp3" : "stress.wav");
    OrvaneOutputFormat format = {44100, 2, 128};
    if (mp3 && VstHost_LoadLameDll(g_world->encoder.c_str()) != 1) return;
    if (VstHost_CreateOutFile(path.c_str(), mp3 ? 1 : 0, &format) != 1) return;
    VstHost_StartWriteOutFile(Random_Below(random, 2));
    for (int32_t blocks = Random_Below(random, 6); blocks > 0; --blocks)
        VstHost_DoWriteOutFile(Random_OneIn(random, 4) ? Random_Below(random, 9) : Random_Below(random, LargestMix + 1));
    VstHost_StopWriteOutFile(Random_Below(random, 2));
    int32_t closed = VstHost_CloseOutFile();
    if (closed != 1 || (!mp3 && !Wav_IsValid(path))) g_world->badRecordings.fetch_add(1);
    if (mp3 && Random_OneIn(random, 4)) VstHost_UnLoadLameDll();
}

// A stretch of live playback, ended within the same step.
void Player_Step(std::mt19937_64& random) {
    VstHost_InitSound(44100, 2, 16, 0);
    VstHost_SoundPlay();
    Platform_Sleep((uint32_t)Random_Below(random, 120));
    VstHost_SoundStop();
}

enum StressJob { JobLoader, JobMidi, JobMixer, JobControlA, JobRecorder, JobPlayer, JobControlB };

void Worker_Main(int job, uint64_t seed) {
    std::mt19937_64 random(seed * 7919 + (uint64_t)job);
    std::vector<int16_t> block((size_t)LargestMix / 2 + 8);
    while (!g_world->stop.load()) {
        {
            SharedHold world(g_world->world);
            switch (job) {
            case JobLoader: Loader_Step(random); break;
            case JobMidi: Midi_Step(random); break;
            case JobMixer: Mixer_Step(random, block); break;
            case JobControlA: Control_Step(random, 0); break;
            case JobControlB: Control_Step(random, 1); break;
            case JobRecorder: Recorder_Step(random); break;
            case JobPlayer: Player_Step(random); break;
            }
        }
        g_world->operations[job].fetch_add(1);
        if (job == JobLoader) Platform_Sleep((uint32_t)Random_Below(random, 4));
    }
}

// The host torn down and set up again while every other thread waits.
void Host_Restart() {
    LoneHold world(g_world->world);
    VstHost_Free();
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_TRUE(Pinned_Load());
    g_world->restarts.fetch_add(1);
}

}  // namespace

TEST(Stress, SixThreadsAcrossTheWholeBoundary) {
    StressSettings settings = Settings_Read();
    std::printf("stress: seed %llu, %.1f s (ORVANE_STRESS_SEED repeats it)\n", (unsigned long long)settings.seed,
                settings.seconds);
    std::fflush(stdout);
    StressWorld world;
    g_world = &world;
    for (std::atomic<int64_t>& count : world.operations) count = 0;
    world.plugins = Plugins_Available();
    world.encoder = FixturePath("fixture_encoder");
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_TRUE(Pinned_Load());

    std::vector<std::thread> threads;
    for (int job = JobLoader; job <= JobControlB; ++job) threads.emplace_back(Worker_Main, job, settings.seed);
    std::mt19937_64 random(settings.seed);
    double end = Platform_NowSeconds() + settings.seconds;
    while (Platform_NowSeconds() < end) {
        Platform_Sleep(50 + (uint32_t)Random_Below(random, 700));
        Host_Restart();
    }
    world.stop = true;
    for (std::thread& thread : threads) thread.join();

    VstHost_SoundStop();
    VstHost_Free();
    VstHost_UnLoadLameDll();
    Eventint(0);
    CreateMidiEvents(0);
    g_world = nullptr;

    std::printf("stress: %lld restarts; operations by job:", (long long)world.restarts.load());
    for (std::atomic<int64_t>& count : world.operations) std::printf(" %lld", (long long)count.load());
    std::printf("\n");
    EXPECT_EQ(world.badRecordings.load(), 0) << "a recording that did not close whole and valid";
    for (int job = JobLoader; job <= JobControlB; ++job) EXPECT_GT(world.operations[job].load(), 0) << job;
}
