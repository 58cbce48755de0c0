// A seeded random stress of the whole boundary from many threads at once,
// for a bounded time, used the way an application uses the library: two
// threads load and free real plug-ins (fixtures, the demo synth, Debian's
// Kars and Nekobi, and natively ZynAddSubFX) at any index while the
// others render, queue MIDI, play live, record, and ask and set names,
// programs, parameters, presets and the editor of whatever plug-in an
// index names at that moment. Blocks come in odd sizes; now and then the
// host is torn down and set up again while nothing else runs.
//
// What it proves is that nothing crashes, corrupts memory (under
// AddressSanitizer) or races (under ThreadSanitizer), that no plug-in is
// handed events that lie outside its block (Debian's plug-ins assert on
// it), and that every recording comes out a valid file.
//
// ORVANE_STRESS_SEED repeats a run; ORVANE_STRESS_SECONDS sets its length
// (make soak runs it longer, on several seeds);
// ORVANE_STRESS_FIXTURES_ONLY=1 leaves other plug-ins out, to tell the
// library's faults from theirs; ORVANE_STRESS_PLUGINS=PATH,PATH names the
// plug-ins to take beside the fixture and the demo synth.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <condition_variable>
#include <mutex>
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
const double DefaultSeconds = 6.0;
#endif
const int32_t MostPlugins = 8;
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

// Teardown and set-up are the one pair that must run alone: a shared lock
// whose lone holder is never starved (no new reader once it is wanted).
// Built on a plain mutex and condition: MinGW's shared mutex (winpthreads'
// read-write lock) now and then let the lone holder in beside readers, and
// a restart then closed a recording under the recorder's feet.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int readers = 0;
    bool wanted = false;  // the lone holder waits or holds
};

struct SharedHold {
    explicit SharedHold(Gate& gate) : gate(gate) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return !gate.wanted; });
        gate.readers++;
    }
    ~SharedHold() {
        std::lock_guard<std::mutex> lock(gate.mutex);
        if (--gate.readers == 0) gate.changed.notify_all();
    }
    Gate& gate;
};

struct LoneHold {
    explicit LoneHold(Gate& gate) : gate(gate) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return !gate.wanted; });
        gate.wanted = true;
        gate.changed.wait(lock, [&] { return gate.readers == 0; });
    }
    ~LoneHold() {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.wanted = false;
        gate.changed.notify_all();
    }
    Gate& gate;
};

enum StressJob {
    JobLoaderA,
    JobLoaderB,
    JobMidi,
    JobMixer,
    JobControlA,
    JobControlB,
    JobRecorder,
    JobPlayer,
    JobCount
};

struct StressWorld {
    Gate world;  // shared: any call; alone: Free and Init
    std::atomic<bool> stop{false};
    std::atomic<int64_t> operations[JobCount];
    std::atomic<int64_t> badRecordings{0};
    std::atomic<int64_t> restarts{0};
    std::vector<std::string> plugins;  // what the loaders pick from
    std::vector<std::string> effects;  // what they add to chains
    std::string encoder;
};

StressWorld* g_world = nullptr;

int32_t Random_Below(std::mt19937_64& random, int32_t bound) {
    return bound <= 0 ? 0 : (int32_t)(random() % (uint64_t)bound);
}

bool Random_OneIn(std::mt19937_64& random, int32_t n) { return Random_Below(random, n) == 0; }

bool File_Exists(const std::string& path) {
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (file) Platform_FileClose(file);
    return file != nullptr;
}

std::vector<std::string> Plugins_Available() {
    std::vector<std::string> plugins = {FixturePath("fixture_basic")};
#if defined(_WIN32)
    const char* demo = "demosynth.dll";
#if defined(_WIN64)
    const std::string dpf = std::string(ORVANE_DPF_ROOT) + "/win64/";
#else
    const std::string dpf = std::string(ORVANE_DPF_ROOT) + "/win32/";
#endif
    // Debian's Kars and Nekobi, built for Windows by scripts/deps.
    const std::vector<std::string> real = {dpf + "Kars-vst.dll", dpf + "Nekobi-vst.dll"};
#else
    const char* demo = "demosynth.so";
    const std::vector<std::string> real = {"/usr/lib/vst/Kars-vst.so", "/usr/lib/vst/Nekobi-vst.so",
                                           "/usr/lib/vst/ZynAddSubFX.so"};
#endif
    if (File_Exists(demo)) plugins.push_back(demo);
    if (const char* chosen = std::getenv("ORVANE_STRESS_PLUGINS")) {
        std::string list = chosen;
        for (size_t start = 0, end; start < list.size(); start = end + 1) {
            end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) plugins.push_back(list.substr(start, end - start));
        }
        return plugins;
    }
    const char* fixturesOnly = std::getenv("ORVANE_STRESS_FIXTURES_ONLY");
    if (fixturesOnly && std::atoi(fixturesOnly) != 0) return plugins;
    for (const std::string& path : real)
        if (File_Exists(path)) plugins.push_back(path);
    return plugins;
}

// The fixture effect, and natively one of Debian's reverbs.
std::vector<std::string> Effects_Available() {
    std::vector<std::string> effects = {FixturePath("fixture_affine")};
#if !defined(_WIN32)
    const char* fixturesOnly = std::getenv("ORVANE_STRESS_FIXTURES_ONLY");
    // MVerb is left out here: its editor leaks what it makes.
    const char* reverb = "/usr/lib/vst/MaFreeverb-vst.so";
    if (!(fixturesOnly && std::atoi(fixturesOnly) != 0) && File_Exists(reverb)) effects.push_back(reverb);
#endif
    return effects;
}

// ---- The threads, one job each ----

void Loader_Step(std::mt19937_64& random) {
    int32_t count = VstHost_GetPluginCount();
    if (count < MostPlugins && Random_OneIn(random, 3)) {
        // An effect after whatever an index names (an instrument, an effect
        // or nothing), or on the master chain.
        const std::string& path = g_world->effects[(size_t)Random_Below(random, (int32_t)g_world->effects.size())];
        int32_t index = Random_OneIn(random, 4) ? VstHost_AddMasterEffect(path.c_str())
                                                : VstPlugin_AddEffect(Random_Below(random, count + 1), path.c_str());
        if (index >= 0 && Random_OneIn(random, 4)) VstPlugin_SetActive(index, 0);
    } else if (count < MostPlugins && (count < 2 || Random_OneIn(random, 2))) {
        const std::string& path = g_world->plugins[(size_t)Random_Below(random, (int32_t)g_world->plugins.size())];
        int32_t index = VstHost_LoadPlugin(path.c_str());
        if (index >= 0) VstPlugin_SetActive(index, Random_OneIn(random, 4) ? 0 : 1);
    } else {
        // Any index, so the plug-ins behind it move down while others use them.
        VstPlugin_Free(Random_Below(random, count + 1));
    }
}

// An index that mostly names a plug-in, sometimes none.
int32_t Index_Pick(std::mt19937_64& random) { return Random_Below(random, VstHost_GetPluginCount() + 2) - 1; }

void Midi_Step(std::mt19937_64& random) {
    uint8_t status = Random_OneIn(random, 2) ? 0x90 : 0x80;
    uint8_t channel = (uint8_t)Random_Below(random, 16);
    // Offsets before, inside and far past any block, in no order.
    int32_t delta = Random_Below(random, 6000) - 100;
    SendFixData(Index_Pick(random), status, channel, (uint8_t)(36 + Random_Below(random, 48)),
                (uint8_t)Random_Below(random, 128), delta);
}

int32_t Bytes_Pick(std::mt19937_64& random) {
    static const int32_t edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 72, 4092, 8188, 8190, 8191, 8192, -4};
    if (Random_OneIn(random, 2)) return edges[Random_Below(random, (int32_t)(sizeof edges / sizeof *edges))];
    return Random_Below(random, LargestMix + 1);
}

void Mixer_Step(std::mt19937_64& random, std::vector<int16_t>& block) {
    if (Random_OneIn(random, 50)) VstHost_SetRenderThreads(1 + Random_Below(random, 4));
    if (Random_OneIn(random, 3)) {
        // The same bytes hold half the float frames.
        VstPlugin_MixerOutputFloat((float*)(void*)block.data(), Bytes_Pick(random) / 8);
        return;
    }
    VstPlugin_MixerOutput(block.data(), Bytes_Pick(random));
}

void Control_Step(std::mt19937_64& random, int thread) {
    int32_t index = Index_Pick(random);
    char text[300];
    std::string preset = ScratchPath(thread == 0 ? "stress-a.fxp" : "stress-b.fxp");
    switch (Random_Below(random, 18)) {
    case 0: VstPlugin_SetVolume(index, Random_Below(random, 300) - 50); break;
    case 1: (void)VstPlugin_GetVolume(index); break;
    case 2: VstPlugin_SetProgram(index, Random_Below(random, 6)); break;
    case 3: (void)VstPlugin_GetCurrentProgramIndex(index); break;
    case 4: VstPlugin_SetActive(index, Random_OneIn(random, 5) ? 0 : 1); break;
    case 5: (void)VstPlugin_GetActive(index); break;
    case 6: VstPlugin_Reset(index); break;
    case 7: VstPlugin_GetEffectName(index, text, sizeof text); break;
    case 8: VstPlugin_GetVendorString(index, text, Random_OneIn(random, 2) ? 256 : 64); break;
    case 9: VstPlugin_GetProgramName(index, Random_Below(random, 6), text, 255); break;
    case 10: (void)VstPlugin_GetProgramCount(index); break;
    case 11: VstPlugin_EditIdle(index); break;
    case 12: (void)(VstPlugin_GetEditorWidth(index) + VstPlugin_GetEditorHeight(index)); break;
    case 13: VstPlugin_SavePreset(index, preset.c_str()); break;
    case 14: VstPlugin_LoadPreset(index, preset.c_str()); break;
    case 15: VstPlugin_SetParameter(index, Random_Below(random, 8), (float)Random_Below(random, 101) / 100.0f); break;
    case 16:
        VstPlugin_GetParameterDisplay(index, Random_Below(random, 8), text, 64);
        VstPlugin_SetPan(index, Random_Below(random, 241) - 120);
        (void)(VstPlugin_GetPan(index) + VstPlugin_GetChain(index));
        break;
    default: {
        OrvanePluginInfo info = {};
        info.Size = (int32_t)sizeof info;
        (void)VstPlugin_GetInfo(index, &info);
        (void)VstPlugin_GetParameter(index, Random_Below(random, 8));
        break;
    }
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

// One whole recording: create, start, a few offline blocks or a stretch of
// what the player records, stop, close.
void Recorder_Step(std::mt19937_64& random) {
    bool mp3 = !g_world->encoder.empty() && Random_OneIn(random, 3);
    std::string path = ScratchPath(mp3 ? "stress.mp3" : "stress.wav");
    OrvaneOutputFormat format = {44100, 2, 128};
    if (mp3 && VstHost_LoadLameDll(g_world->encoder.c_str()) != 1) return;
    if (VstHost_CreateOutFile(path.c_str(), mp3 ? 1 : 0, &format) != 1) return;
    VstHost_StartWriteOutFile(Random_Below(random, 2));
    if (Random_OneIn(random, 3)) Platform_Sleep((uint32_t)Random_Below(random, 80));
    for (int32_t blocks = Random_Below(random, 6); blocks > 0; --blocks) VstHost_DoWriteOutFile(Bytes_Pick(random));
    VstHost_StopWriteOutFile(Random_Below(random, 2));
    int32_t closed = VstHost_CloseOutFile();
    if (closed != 1 || (!mp3 && !Wav_IsValid(path))) {
        char why[256] = "";
        VstHost_GetLastError(why, sizeof why);
        std::printf("stress: a bad %s recording: closed with %d, %lld bytes (%s)\n", mp3 ? "MP3" : "WAV", (int)closed,
                    (long long)File_ReadAll(path).size(), why);
        g_world->badRecordings.fetch_add(1);
    }
    if (mp3 && Random_OneIn(random, 4)) VstHost_UnLoadLameDll();
}

// A stretch of live playback, ended within the same step.
void Player_Step(std::mt19937_64& random) {
    VstHost_InitSound(44100, 2, 16, 0);
    VstHost_SoundPlay();
    Platform_Sleep((uint32_t)(20 + Random_Below(random, 400)));
    VstHost_SoundStop();
}

void Job_Step(int job, std::mt19937_64& random, std::vector<int16_t>& block) {
    switch (job) {
    case JobLoaderA:
    case JobLoaderB: Loader_Step(random); break;
    case JobMidi: Midi_Step(random); break;
    case JobMixer: Mixer_Step(random, block); break;
    case JobControlA: Control_Step(random, 0); break;
    case JobControlB: Control_Step(random, 1); break;
    case JobRecorder: Recorder_Step(random); break;
    case JobPlayer: Player_Step(random); break;
    }
}

void Worker_Main(int job, uint64_t seed) {
    std::mt19937_64 random(seed * 7919 + (uint64_t)job);
    std::vector<int16_t> block((size_t)LargestMix / 2 + 8);
    while (!g_world->stop.load()) {
        {
            SharedHold world(g_world->world);
            Job_Step(job, random, block);
        }
        g_world->operations[job].fetch_add(1);
        if (job == JobLoaderA || job == JobLoaderB) Platform_Sleep((uint32_t)Random_Below(random, 4));
    }
}

// The host torn down and set up again while every other thread waits.
void Host_Restart() {
    LoneHold world(g_world->world);
    VstHost_Free();
    ASSERT_EQ(VstHost_Init(), -1);
    g_world->restarts.fetch_add(1);
}

}  // namespace

TEST(Stress, ManyThreadsAcrossTheWholeBoundary) {
    StressSettings settings = Settings_Read();
    std::printf("stress: seed %llu, %.1f s (ORVANE_STRESS_SEED repeats it)\n", (unsigned long long)settings.seed,
                settings.seconds);
    std::fflush(stdout);
    StressWorld world;
    g_world = &world;
    for (std::atomic<int64_t>& count : world.operations) count = 0;
    world.plugins = Plugins_Available();
    world.effects = Effects_Available();
    for (const std::string& plugin : world.plugins) std::printf("stress: plug-in %s\n", plugin.c_str());
    world.encoder = FixturePath("fixture_encoder");
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
    ASSERT_EQ(VstHost_Init(), -1);
    // The fixtures' own libraries stay mapped for the run, so their static
    // initializers run once, here: two loaders mapping one library at once
    // are ordered by the dynamic loader's lock, which ThreadSanitizer cannot
    // see. The other plug-ins' libraries still come and go.
    std::vector<PlatformLibrary> fixtureLibraries;
    for (const std::string& path : {world.plugins[0], world.effects[0]})
        fixtureLibraries.push_back(Platform_LibraryLoad(path.c_str()));

    std::vector<std::thread> threads;
    for (int job = 0; job < JobCount; ++job) threads.emplace_back(Worker_Main, job, settings.seed);
    std::mt19937_64 random(settings.seed);
    double end = Platform_NowSeconds() + settings.seconds;
    while (Platform_NowSeconds() < end) {
        Platform_Sleep(200 + (uint32_t)Random_Below(random, 1500));
        Host_Restart();
    }
    world.stop = true;
    for (std::thread& thread : threads) thread.join();

    VstHost_SoundStop();
    VstHost_Free();
    VstHost_UnLoadLameDll();
    VstHost_SetRenderThreads(1);
    Eventint(0);
    CreateMidiEvents(0);
    g_world = nullptr;
    for (PlatformLibrary library : fixtureLibraries)
        if (library) Platform_LibraryFree(library);

    std::printf("stress: %lld restarts; operations by job:", (long long)world.restarts.load());
    for (std::atomic<int64_t>& count : world.operations) std::printf(" %lld", (long long)count.load());
    std::printf("\n");
    EXPECT_EQ(world.badRecordings.load(), 0) << "a recording that did not close whole and valid";
    for (int job = 0; job < JobCount; ++job) EXPECT_GT(world.operations[job].load(), 0) << job;
}
