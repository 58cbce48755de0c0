// The render chain: effects after an instrument and on the whole mix, in
// order, fed the instrument's float sound; an effect's volume as its wet
// level and its switch as a bypass; one-output instruments centred, the
// constant-power pan; the float mix itself; chains freed with their
// instrument; effects served from a bridge; real plug-ins (Debian's Kars,
// Nekobi and MVerb).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "bridge/Bridge.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

const size_t Frames = 64;
const double Pi = 3.14159265358979323846;

class ChainTest : public HostWithMidi {
protected:
    // An instrument that plays constant left and right values, switched on.
    int32_t LoadConstant(float left, float right, int32_t outputs = 2) {
        FixtureConfig* config = fixture.Template();
        config->numOutputs = outputs;
        config->outputKind = FixtureOutputConstant;
        config->outputValues[0] = left;
        config->outputValues[1] = right;
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        EXPECT_GE(index, 0);
        if (index >= 0) {
            EXPECT_EQ(VstPlugin_SetActive(index, 1), 1);
        }
        return index;
    }
    // An effect out = in x gain + offset (gain 0 to 4, offset -0.5 to 0.5),
    // after instrument, or on the master chain with instrument -1.
    int32_t AddAffine(int32_t instrument, float gain, float offset,
                      const std::string& path = FixturePath("fixture_affine")) {
        int32_t index = instrument < 0 ? VstHost_AddMasterEffect(path.c_str())
                                       : VstPlugin_AddEffect(instrument, path.c_str());
        char reason[256] = "";
        VstHost_GetLastError(reason, sizeof reason);
        EXPECT_GE(index, 0) << reason;
        if (index < 0) return index;
        EXPECT_EQ(VstPlugin_SetParameter(index, 0, gain / 4.0f), 1);
        EXPECT_EQ(VstPlugin_SetParameter(index, 1, offset + 0.5f), 1);
        return index;
    }
    std::vector<float> MixFloat(size_t frames = Frames) {
        std::vector<float> block(frames * 2, 99.0f);
        VstPlugin_MixerOutputFloat(block.data(), (int32_t)frames);
        return block;
    }
    std::vector<int16_t> Mix16(size_t frames = Frames) {
        std::vector<int16_t> block(frames * 2, 0x5A5A);
        VstPlugin_MixerOutput(block.data(), (int32_t)(frames * 4));
        return block;
    }
    // Every frame of the float mix is (left, right), exactly.
    void ExpectEveryFrame(const std::vector<float>& block, float left, float right, const char* what) {
        for (size_t f = 0; f < block.size() / 2; ++f) {
            ASSERT_EQ(block[2 * f], left) << what << ", frame " << f << " left";
            ASSERT_EQ(block[2 * f + 1], right) << what << ", frame " << f << " right";
        }
    }
};

}  // namespace

// ---- Stereo ----

TEST_F(ChainTest, OneOutputInstrumentIsHeardAtItsLevelOnBothChannels) {
    ASSERT_EQ(LoadConstant(0.25f, 0.75f, 1), 0);  // the second value is never written
    ExpectEveryFrame(MixFloat(), 0.25f, 0.25f, "float");
    std::vector<int16_t> block = Mix16(5);
    for (size_t f = 0; f < 5; ++f) {
        EXPECT_EQ(block[2 * f], 8192) << f;  // 0.25 x 32767 = 8191.75
        EXPECT_EQ(block[2 * f + 1], 8192) << f;
    }
}

TEST_F(ChainTest, MoreThanTwoOutputsMixTheFirstTwo) {
    FixtureConfig* config = fixture.Template();
    config->outputValues[2] = 0.5f;
    config->outputValues[3] = -0.5f;
    ASSERT_EQ(LoadConstant(0.125f, -0.25f, 4), 0);
    ASSERT_EQ(VstPlugin_SetPan(0, 1), 1);  // the float mix's path
    double angle = 101.0 / 200.0 * Pi / 2;
    float left = (float)(std::sqrt(2.0) * std::cos(angle)), right = (float)(std::sqrt(2.0) * std::sin(angle));
    ExpectEveryFrame(MixFloat(), left * 0.125f, right * -0.25f, "four outputs");
}

// Constant power with unity at the centre: the squares of the two gains sum
// to 2 everywhere; the ends put everything in one channel.
TEST_F(ChainTest, PanIsConstantPowerWithUnityAtTheCentre) {
    ASSERT_EQ(LoadConstant(0.5f, 0.0f, 1), 0);   // mono
    ASSERT_EQ(LoadConstant(0.25f, 0.25f, 2), 1);  // stereo, off for the first rows
    ASSERT_EQ(VstPlugin_SetActive(1, 0), 1);
    const struct {
        int32_t pan;
        double left, right;  // gains
    } table[] = {{-100, std::sqrt(2.0), 0.0}, {-50, std::sqrt(2.0) * std::cos(Pi / 8), std::sqrt(2.0) * std::sin(Pi / 8)},
                 {0, 1.0, 1.0},               {50, std::sqrt(2.0) * std::sin(Pi / 8), std::sqrt(2.0) * std::cos(Pi / 8)},
                 {100, 0.0, std::sqrt(2.0)}};
    for (const auto& row : table) {
        ASSERT_EQ(VstPlugin_SetPan(0, row.pan), 1);
        EXPECT_EQ(VstPlugin_GetPan(0), row.pan);
        std::vector<float> block = MixFloat();
        EXPECT_NEAR(block[0], 0.5 * row.left, 1e-6) << row.pan;
        EXPECT_NEAR(block[1], 0.5 * row.right, 1e-6) << row.pan;
        EXPECT_NEAR(block[0] * block[0] + block[1] * block[1], 2 * 0.25, 1e-6) << "power at " << row.pan;
        if (row.pan == 0) ExpectEveryFrame(block, 0.5f, 0.5f, "centre, exactly");
        if (row.pan == 100) {
            EXPECT_EQ(block[0], 0.0f);
        }
        if (row.pan == -100) {
            EXPECT_EQ(block[1], 0.0f);
        }
    }
    // A stereo instrument's channels are scaled by the same gains.
    ASSERT_EQ(VstPlugin_SetActive(0, 0), 1);
    ASSERT_EQ(VstPlugin_SetActive(1, 1), 1);
    ASSERT_EQ(VstPlugin_SetPan(1, -100), 1);
    ExpectEveryFrame(MixFloat(), (float)(0.25 * std::sqrt(2.0)), 0.0f, "stereo hard left");
    // Beyond the ends is the nearest end; the volume scales the pan's gains.
    ASSERT_EQ(VstPlugin_SetPan(1, 300), 1);
    EXPECT_EQ(VstPlugin_GetPan(1), 100);
    ASSERT_EQ(VstPlugin_SetPan(1, -300), 1);
    EXPECT_EQ(VstPlugin_GetPan(1), -100);
    VstPlugin_SetVolume(1, 50);
    ExpectEveryFrame(MixFloat(), (float)(0.5 * std::sqrt(2.0)) * 0.25f, 0.0f, "half volume");
    // No plug-in, and an effect, have no pan.
    EXPECT_EQ(VstPlugin_SetPan(7, 10), 0);
    EXPECT_EQ(VstPlugin_GetPan(7), 0);
    int32_t effect = AddAffine(1, 1.0f, 0.0f);
    EXPECT_EQ(VstPlugin_SetPan(effect, 10), 0);
    EXPECT_EQ(VstPlugin_GetPan(effect), 0);
}

// A stereo mix with no pan set gives the 16-bit mix as ever; a pan set and
// set back to the centre gives it again, bit for bit.
TEST_F(ChainTest, PanBackAtTheCentreGivesThe16BitMixAsBefore) {
    ASSERT_EQ(LoadConstant(0.3f, -0.7f), 0);
    ASSERT_EQ(LoadConstant(0.1f, -0.3f), 1);
    VstPlugin_SetVolume(1, 70);
    std::vector<int16_t> before = Mix16(512);
    EXPECT_EQ(before[0], PcmModel_Mixed({PcmModel_Rendered(0.3f), PcmModel_Rendered(0.1f)}, {1.0f, 0.7f}));
    ASSERT_EQ(VstPlugin_SetPan(0, 30), 1);
    EXPECT_NE(Mix16(512), before);
    ASSERT_EQ(VstPlugin_SetPan(0, 0), 1);
    EXPECT_EQ(Mix16(512), before);
}

// ---- Effects ----

// Each effect hears what the one before gave, the first the instrument's
// float sound, not rounded to 16 bits; the instrument's volume applies to
// what its chain gives.
TEST_F(ChainTest, EffectsRunInOrderOnTheInstrumentsFloatSound) {
    ASSERT_EQ(LoadConstant(0.1f, -0.2f), 0);
    int32_t passThrough = AddAffine(0, 1.0f, 0.0f);
    ASSERT_EQ(passThrough, 1);
    ExpectEveryFrame(MixFloat(), 0.1f, -0.2f, "through an effect that passes its input");
    int32_t twice = AddAffine(0, 2.0f, 0.0f);
    int32_t plusQuarter = AddAffine(0, 1.0f, 0.25f);
    ASSERT_EQ(twice, 2);
    ASSERT_EQ(plusQuarter, 3);
    EXPECT_EQ(VstHost_GetPluginCount(), 4);
    for (int32_t effect : {passThrough, twice, plusQuarter}) EXPECT_EQ(VstPlugin_GetChain(effect), 0);
    EXPECT_EQ(VstPlugin_GetChain(0), -1);
    ExpectEveryFrame(MixFloat(), 0.1f * 2.0f + 0.25f, -0.2f * 2.0f + 0.25f, "x2, then +0.25");
    VstPlugin_SetVolume(0, 50);
    ExpectEveryFrame(MixFloat(), (0.1f * 2.0f + 0.25f) * 0.5f, (-0.2f * 2.0f + 0.25f) * 0.5f, "at half volume");

    // Freeing an effect takes it out of its chain; the others keep their order.
    ASSERT_EQ(VstPlugin_Free(twice), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 3);
    EXPECT_EQ(VstPlugin_GetChain(2), 0);
    ExpectEveryFrame(MixFloat(), (0.1f + 0.25f) * 0.5f, (-0.2f + 0.25f) * 0.5f, "+0.25 alone");
    // The 16-bit mix is the float mix rounded.
    std::vector<int16_t> block = Mix16(4);
    EXPECT_EQ(block[0], PcmModel_Rendered((0.1f + 0.25f) * 0.5f));
    EXPECT_EQ(block[1], PcmModel_Rendered((-0.2f + 0.25f) * 0.5f));
}

// An effect's volume is its wet level; switched off it passes its input on.
TEST_F(ChainTest, EffectVolumeIsItsWetLevelAndSwitchedOffItIsPassedBy) {
    ASSERT_EQ(LoadConstant(0.1f, 0.3f), 0);
    int32_t effect = AddAffine(0, 2.0f, 0.0f);
    ASSERT_EQ(effect, 1);
    EXPECT_EQ(VstPlugin_GetActive(effect), 1) << "an effect starts switched on";
    EXPECT_EQ(VstPlugin_GetVolume(effect), 100);
    const struct {
        int32_t percent;
        float left, right;
    } table[] = {{100, 0.2f, 0.6f}, {0, 0.1f, 0.3f}, {50, 0.5f * 0.1f + 0.5f * 0.2f, 0.5f * 0.3f + 0.5f * 0.6f},
                 {-100, 2.0f * 0.1f - 0.2f, 2.0f * 0.3f - 0.6f}};
    for (const auto& row : table) {
        VstPlugin_SetVolume(effect, row.percent);
        std::vector<float> block = MixFloat();
        EXPECT_NEAR(block[0], row.left, 1e-7) << row.percent;
        EXPECT_NEAR(block[1], row.right, 1e-7) << row.percent;
    }
    VstPlugin_SetVolume(effect, 100);
    ASSERT_EQ(VstPlugin_SetActive(effect, 0), 1);
    ExpectEveryFrame(MixFloat(), 0.1f, 0.3f, "bypassed");
}

// The master chain runs over the sum of every instrument's chain.
TEST_F(ChainTest, MasterChainRunsOverTheWholeMix) {
    ASSERT_EQ(LoadConstant(0.125f, 0.25f), 0);
    int32_t master = AddAffine(-1, 2.0f, 0.0f);
    ASSERT_EQ(master, 1);
    EXPECT_EQ(VstPlugin_GetChain(master), ORVANE_MASTER_CHAIN);
    ASSERT_EQ(LoadConstant(0.0625f, -0.5f), 2);
    ASSERT_EQ(AddAffine(2, 1.0f, 0.125f), 3);
    ASSERT_EQ(AddAffine(-1, 1.0f, -0.25f), 4);  // after the first master effect
    float left = (0.125f + (0.0625f + 0.125f)) * 2.0f - 0.25f;
    float right = (0.25f + (-0.5f + 0.125f)) * 2.0f - 0.25f;
    ExpectEveryFrame(MixFloat(), left, right, "master x2 then -0.25");
    // An instrument switched off still feeds its chain, with silence.
    ASSERT_EQ(VstPlugin_SetActive(0, 0), 1);
    ASSERT_EQ(VstPlugin_SetActive(2, 0), 1);
    ExpectEveryFrame(MixFloat(), 0.125f * 2.0f - 0.25f, 0.125f * 2.0f - 0.25f, "the +0.125 of silence");
    // The master chain runs when nothing plays.
    ASSERT_EQ(VstPlugin_Free(2), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 3);
    ExpectEveryFrame(MixFloat(), -0.25f, -0.25f, "master over silence");
}

// An effect is not a source: its sound is heard once, through its chain.
TEST_F(ChainTest, AnEffectIsNeverMixedAsASourceOfItsOwn) {
    ASSERT_EQ(LoadConstant(0.0f, 0.0f), 0);
    ASSERT_EQ(VstPlugin_SetActive(0, 0), 1);  // silent: the chain still runs
    FixtureConfig* config = fixture.Template();
    config->numInputs = 2;
    config->outputKind = FixtureOutputConstant;
    config->outputValues[0] = 0.3f;
    config->outputValues[1] = -0.3f;
    int32_t effect = VstPlugin_AddEffect(0, FixturePath("fixture_basic").c_str());
    ASSERT_EQ(effect, 1);
    ExpectEveryFrame(MixFloat(), 0.3f, -0.3f, "heard once");
    FixtureInstance* instance = fixture.Instance(Host_FindSlot(effect)->Effect);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->processCalls, 1) << "one pass a mix";
}

TEST_F(ChainTest, AddEffectRefusesWhatCannotBeAnEffectsPlace) {
    ASSERT_EQ(LoadConstant(0.1f, 0.1f), 0);
    char reason[256] = "";
    EXPECT_EQ(VstPlugin_AddEffect(5, FixturePath("fixture_affine").c_str()), -1);
    EXPECT_EQ(VstPlugin_AddEffect(-1, FixturePath("fixture_affine").c_str()), -1);
    int32_t effect = AddAffine(0, 1.0f, 0.0f);
    ASSERT_EQ(effect, 1);
    EXPECT_EQ(VstPlugin_AddEffect(effect, FixturePath("fixture_affine").c_str()), -1);
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("no chain of its own"), std::string::npos) << reason;
    // A plug-in without audio inputs is no effect; nothing stays loaded.
    fixture.Template()->numInputs = 0;
    EXPECT_EQ(VstPlugin_AddEffect(0, FixturePath("fixture_basic").c_str()), -1);
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("no audio input"), std::string::npos) << reason;
    EXPECT_EQ(VstHost_AddMasterEffect(FixturePath("fixture_basic").c_str()), -1);
    EXPECT_EQ(VstHost_AddMasterEffect(FixturePath("no_such_effect").c_str()), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
}

// An instrument freed while an effect for its chain is still starting up:
// the free waits for the load, and the effect never joins a chain that is
// gone. A mix meanwhile goes on.
TEST_F(ChainTest, AnEffectWhoseInstrumentIsFreedDuringItsLoadIsNotAdded) {
    ASSERT_EQ(LoadConstant(0.1f, 0.1f), 0);
    FixtureConfig* config = fixture.Template();
    config->numInputs = 2;
    config->openCloseDelayMilliseconds = 300;
    auto opens = [&] {
        int32_t count = 0;
        for (int32_t opcode : Fixture_Opcodes(fixture, nullptr)) count += opcode == effOpen ? 1 : 0;
        return count;
    };
    ASSERT_EQ(opens(), 1);
    int32_t added = 0;
    char reason[256] = "";
    std::string path = FixturePath("fixture_basic");
    std::thread loader([&] {
        added = VstPlugin_AddEffect(0, path.c_str());
        VstHost_GetLastError(reason, sizeof reason);
    });
    bool began = WaitFor([&] { return opens() == 2; });
    MixFloat();
    EXPECT_EQ(VstPlugin_Free(0), -1);
    loader.join();
    ASSERT_TRUE(began) << "the effect's start-up began";
    EXPECT_EQ(added, -1);
    EXPECT_NE(std::string(reason).find("the instrument was freed during the load"), std::string::npos) << reason;
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}

// Freeing an instrument frees its chain; the plug-ins behind move down by
// the number freed, and the other chains stay whole.
TEST_F(ChainTest, FreeingAnInstrumentFreesItsEffects) {
    ASSERT_EQ(LoadConstant(0.1f, 0.1f), 0);
    ASSERT_EQ(LoadConstant(0.2f, -0.2f), 1);
    ASSERT_EQ(AddAffine(0, 2.0f, 0.0f), 2);
    ASSERT_EQ(AddAffine(1, 1.0f, 0.25f), 3);
    ASSERT_EQ(AddAffine(0, 1.0f, 0.125f), 4);
    ASSERT_EQ(AddAffine(-1, 1.0f, 0.0f), 5);
    ASSERT_EQ(VstPlugin_Free(0), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 3);
    EXPECT_EQ(VstPlugin_GetChain(0), -1);
    EXPECT_EQ(VstPlugin_GetChain(1), 0);
    EXPECT_EQ(VstPlugin_GetChain(2), ORVANE_MASTER_CHAIN);
    ExpectEveryFrame(MixFloat(), 0.2f + 0.25f, -0.2f + 0.25f, "the second instrument's chain");
    // A chain of one freed effect by effect, then the instrument alone.
    ASSERT_EQ(VstPlugin_Free(1), -1);
    ExpectEveryFrame(MixFloat(), 0.2f, -0.2f, "dry");
    ASSERT_EQ(VstPlugin_Free(0), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 1);
    ExpectEveryFrame(MixFloat(), 0.0f, 0.0f, "the master chain over nothing");
}

// The effects of several chains rendered on the render pool give the same
// bits as on one thread: each chain in order on one thread.
TEST_F(ChainTest, ChainsOnManyRenderThreadsGiveTheSameMix) {
    FixtureConfig* config = fixture.Template();
    for (int32_t i = 0; i < 6; ++i) {
        config->outputKind = FixtureOutputSine;
        config->sineFrequency = 220.0f * (float)(i + 1);
        config->sineAmplitude = 0.1f;
        int32_t instrument = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        ASSERT_GE(instrument, 0);
        ASSERT_EQ(VstPlugin_SetActive(instrument, 1), 1);
        VstPlugin_SetPan(instrument, -60 + 20 * i);
        AddAffine(instrument, 0.5f + 0.25f * (float)i, 0.01f * (float)i);
        AddAffine(instrument, 1.5f, -0.02f);
    }
    std::vector<std::vector<float>> runs;
    for (int32_t threads : {1, 4}) {
        VstHost_SetRenderThreads(threads);
        // Each run from the sines' first sample.
        for (int32_t index = 0; index < VstHost_GetPluginCount(); ++index) {
            if (VstPlugin_GetChain(index) != -1) continue;
            FixtureInstance* instance = fixture.Instance(Host_FindSlot(index)->Effect);
            instance->sinePhase = 0.0;
        }
        std::vector<float> run;
        for (int b = 0; b < 8; ++b) {
            std::vector<float> block = MixFloat(700);
            run.insert(run.end(), block.begin(), block.end());
        }
        runs.push_back(run);
    }
    VstHost_SetRenderThreads(1);
    double energy = 0.0;
    for (float sample : runs[0]) energy += (double)sample * sample;
    EXPECT_GT(energy, 1.0) << "the chains are heard";
    EXPECT_EQ(runs[0], runs[1]);
}

// Served from a bridge, an effect hears the instrument's float sound too,
// and its chain keeps its order.
TEST_F(ChainTest, BridgedEffectsHearTheInstrumentsFloatSound) {
    // The suites run from the build folder, where the bridge is built.
    if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    ASSERT_EQ(LoadConstant(0.1f, -0.2f), 0);
    ASSERT_EQ(VstHost_SetBridgeMode("all"), 1);
    int32_t twice = AddAffine(0, 2.0f, 0.0f);
    int32_t plusQuarter = AddAffine(0, 1.0f, 0.25f);
    int32_t master = AddAffine(-1, 1.0f, -0.125f);
    VstHost_SetBridgeMode(nullptr);
    ASSERT_EQ(twice, 1);
    ASSERT_EQ(plusQuarter, 2);
    ASSERT_EQ(master, 3);
    for (int b = 0; b < 3; ++b)
        ExpectEveryFrame(MixFloat(), 0.1f * 2.0f + 0.25f - 0.125f, -0.2f * 2.0f + 0.25f - 0.125f, "bridged");
    for (int32_t index : {twice, plusQuarter, master}) {
        EXPECT_TRUE(Bridge_IsProxy(Host_FindSlot(index)->Effect)) << index;
        EXPECT_EQ(VstPlugin_GetActive(index), 1) << index;
    }
    ASSERT_EQ(VstPlugin_Free(0), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 1);
}

#if !defined(_WIN32)
// The Windows builds' effect fixture, both widths, served through Wine
// from the Linux library, in a chain with one of our own.
TEST_F(ChainTest, WindowsEffectsServedThroughWineHearTheInstrument) {
    char wine[4096];
    if (!Platform_WineFind(wine, sizeof wine)) GTEST_SKIP() << "Wine is not installed";
    if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    ASSERT_EQ(LoadConstant(0.1f, -0.2f), 0);
    ASSERT_EQ(AddAffine(0, 1.0f, 0.25f), 1);
    VstHost_SetBridgeMode("auto");
    for (const char* build : {"win32", "win64"}) {
        std::string path = std::string("../") + build + "/fixtures/fixture_affine.dll";
        if (!File_Exists(path)) GTEST_SKIP() << path << " is not built";
        SCOPED_TRACE(path);
        int32_t effect = AddAffine(0, 2.0f, 0.0f, path);
        ASSERT_EQ(effect, 2);
        ASSERT_TRUE(Bridge_IsProxy(Host_FindSlot(effect)->Effect));
        ExpectEveryFrame(MixFloat(), (0.1f + 0.25f) * 2.0f, (-0.2f + 0.25f) * 2.0f, "+0.25, then x2 in Wine");
        ASSERT_EQ(VstPlugin_Free(effect), -1);
    }
    VstHost_SetBridgeMode(nullptr);
}
#endif

// ---- Real plug-ins ----

#if defined(_WIN32)
#define CHAIN_DEBIAN_PLUGIN(name) ORVANE_DPF_DIR "/" name "-vst.dll"
#else
#define CHAIN_DEBIAN_PLUGIN(name) "/usr/lib/vst/" name "-vst.so"
#endif

namespace {

bool File_IsThere(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

struct Note {
    std::vector<float> left, right;
};

// Plays note on slot 0 for held blocks of 2048 frames, then lets it ring
// for tail blocks, in the float mix.
Note Note_Render(int note, int held, int tail) {
    Note rendered;
    std::vector<float> block(2048 * 2);
    for (int b = 0; b < held + tail; ++b) {
        if (b == 0) SendFixData(0, 0x90, 0, (uint8_t)note, 110, 0);
        if (b == held) SendFixData(0, 0x80, 0, (uint8_t)note, 0, 0);
        VstPlugin_MixerOutputFloat(block.data(), 2048);
        for (size_t f = 0; f < 2048; ++f) {
            rendered.left.push_back(block[2 * f]);
            rendered.right.push_back(block[2 * f + 1]);
        }
    }
    return rendered;
}

double Rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t k = from; k < to && k < samples.size(); ++k) sum += (double)samples[k] * samples[k];
    return std::sqrt(sum / (double)(to - from));
}

class RealChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(64);
    }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
    }
};

}  // namespace

// Debian's Kars (one output) and Nekobi are heard equally in both channels.
TEST_F(RealChainTest, KarsAndNekobiAreHeardEquallyInBothChannels) {
    for (const char* path : {CHAIN_DEBIAN_PLUGIN("Kars"), CHAIN_DEBIAN_PLUGIN("Nekobi")}) {
        if (!File_IsThere(path)) GTEST_SKIP() << path << " is not installed";
        SCOPED_TRACE(path);
        ASSERT_EQ(VstHost_LoadPlugin(path), 0);
        ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
        Note note = Note_Render(57, 4, 0);
        double left = Rms(note.left, 0, note.left.size());
        double right = Rms(note.right, 0, note.right.size());
        EXPECT_GT(left, 0.003) << "heard";
        EXPECT_NEAR(right / left, 1.0, 0.01);
        ASSERT_EQ(VstPlugin_Free(0), -1);
    }
}

// Debian's reverbs, each as its package installs it.
struct ReverbCase {
    const char* name;
    const char* path;
};

class RealReverbTest : public RealChainTest, public ::testing::WithParamInterface<ReverbCase> {};

// Kars through a reverb at its own settings rings on after the note: the
// tail is several times louder than Kars's own, in both channels.
TEST_P(RealReverbTest, KarsThroughItHasATailSeveralTimesLouderThanDry) {
#if defined(_WIN32)
    GTEST_SKIP() << "Debian's reverbs are built for Linux only";
#endif
    const char* kars = CHAIN_DEBIAN_PLUGIN("Kars");
    const char* reverb = GetParam().path;
    if (!File_IsThere(kars) || !File_IsThere(reverb)) GTEST_SKIP() << "Kars or " << reverb << " is not installed";
    const int held = 6, tail = 16;
    // After the note-off, from half a second on.
    const size_t from = (size_t)(held * 2048) + 22050, to = (size_t)((held + tail) * 2048);
    ASSERT_EQ(VstHost_LoadPlugin(kars), 0);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    Note dry = Note_Render(57, held, tail);
    ASSERT_EQ(VstPlugin_AddEffect(0, reverb), 1);
    Note wet = Note_Render(57, held, tail);
    double dryTail = Rms(dry.left, from, to) + Rms(dry.right, from, to);
    double wetTail = Rms(wet.left, from, to) + Rms(wet.right, from, to);
    EXPECT_GT(Rms(wet.left, 0, from), 0.001) << "the note is heard through the reverb";
    EXPECT_GT(Rms(wet.right, 0, from), 0.001) << "the note is heard through the reverb";
    EXPECT_GT(wetTail, 3.0 * dryTail + 1e-4) << "dry tail " << dryTail << ", wet " << wetTail;
}

INSTANTIATE_TEST_SUITE_P(Debian, RealReverbTest,
                         ::testing::Values(ReverbCase{"MVerb", "/usr/lib/vst/MVerb-vst.so"},
                                           ReverbCase{"MaFreeverb", "/usr/lib/vst/MaFreeverb-vst.so"},
                                           ReverbCase{"ZynReverb", "/usr/lib/vst/ZynReverb.so"},
                                           ReverbCase{"DragonflyRoom", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"},
                                           ReverbCase{"DragonflyHall", "/usr/lib/lxvst/DragonflyHallReverb-vst.so"}),
                         [](const ::testing::TestParamInfo<ReverbCase>& info) { return std::string(info.param.name); });
