// CLAP plug-ins through the same exports as VST 2 ones: Debian's Kars and
// Nekobi built as CLAP for this target (scripts/deps.d/dpf-formats), and on
// Linux Debian's zam-plugins effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"

namespace {

std::string DpfClap(const char* name) { return std::string(ORVANE_DPF_DIR) + "/" + name + ".clap"; }

std::string LastError() {
    char reason[512] = "";
    VstHost_GetLastError(reason, sizeof reason);
    return reason;
}

class ClapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!File_Exists(DpfClap("Kars")) || !File_Exists(DpfClap("Nekobi")))
            GTEST_SKIP() << DpfClap("Kars") << " is not built (scripts/deps.d/dpf-formats)";
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(2048);
    }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
    }
    // The plug-in loaded into slot 0, or the test fails with the reason.
    void Load(const std::string& path) { ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), 0) << LastError(); }
    int32_t ParameterNamed(const char* wanted) {
        for (int32_t p = 0; p < VstPlugin_GetParameterCount(0); ++p) {
            char name[64] = "";
            if (VstPlugin_GetParameterName(0, p, name, sizeof name) && std::strcmp(name, wanted) == 0) return p;
        }
        return -1;
    }
};

struct Instrument {
    const char* name;
    int note;
};

class ClapInstrument : public ClapTest, public ::testing::WithParamInterface<Instrument> {};

}  // namespace

TEST_P(ClapInstrument, NoteIsHeardAtItsPitch) {
    Load(DpfClap(GetParam().name));
    Expect_HeardAtPitch(Note_PlayOnFirstSlot(GetParam().note), GetParam().note);
}

TEST_P(ClapInstrument, AnswersForItselfAsAnInstrument) {
    Load(DpfClap(GetParam().name));
    char name[64] = "";
    VstPlugin_GetEffectName(0, name, sizeof name);
    EXPECT_STREQ(name, GetParam().name);
    OrvanePluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = sizeof info;
    ASSERT_EQ(VstPlugin_GetInfo(0, &info), 1);
    EXPECT_TRUE(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
    EXPECT_EQ(info.Category, ORVANE_CATEGORY_SYNTH);
    EXPECT_EQ(info.Inputs, 0);
    EXPECT_GE(info.Outputs, 1);
    EXPECT_GT(info.Parameters, 0);
    EXPECT_NE(info.UniqueId, 0);
}

INSTANTIATE_TEST_SUITE_P(Dpf, ClapInstrument, ::testing::Values(Instrument{"Kars", 69}, Instrument{"Nekobi", 57}),
                         [](const ::testing::TestParamInfo<Instrument>& info) { return std::string(info.param.name); });

// The file's one plug-in is chosen by its id as well; an id the file does
// not hold fails the load and says so.
TEST_F(ClapTest, APluginIsChosenByItsIdInTheFile) {
    Load(DpfClap("Kars") + "#studio.kx.distrho.Kars");
    Expect_HeardAtPitch(Note_PlayOnFirstSlot(69), 69);
    EXPECT_EQ(VstHost_LoadPlugin((DpfClap("Kars") + "#no.such.plugin").c_str()), -1);
    EXPECT_NE(LastError().find("no plug-in of that id"), std::string::npos) << LastError();
    EXPECT_EQ(VstHost_GetPluginCount(), 1);
}

TEST_F(ClapTest, TheFileIsDescribedAsACLAPPlugin) {
    char text[256] = "";
    EXPECT_EQ(VstHost_DescribeFile(DpfClap("Nekobi").c_str(), text, sizeof text), ORVANE_FILE_LIBRARY);
    EXPECT_EQ(std::string(text).rfind("a CLAP plug-in, ", 0), 0u) << text;
}

// Nekobi's Cutoff maps 0..1 over its range, shows its value, and changes
// the sound: a closed filter leaves far less of the upper harmonics.
TEST_F(ClapTest, NekobisCutoffIsAParameterThatChangesTheSound) {
    Load(DpfClap("Nekobi"));
    int32_t cutoff = ParameterNamed("Cutoff");
    ASSERT_GE(cutoff, 0);
    auto upperHarmonics = [&](float value) {
        EXPECT_EQ(VstPlugin_SetParameter(0, cutoff, value), 1);
        EXPECT_NEAR(VstPlugin_GetParameter(0, cutoff), value, 1e-4);
        VstPlugin_Reset(0);
        std::vector<float> left = Note_PlayOnFirstSlot(57);
        SendFixData(0, 0x80, 0, 57, 0, 0);
        double power = 0.0;
        for (int harmonic = 6; harmonic <= 12; ++harmonic) power += PowerAt(left, 220.0 * harmonic);
        return power;
    };
    double open = upperHarmonics(1.0f);
    char shown[64] = "";
    ASSERT_EQ(VstPlugin_GetParameterDisplay(0, cutoff, shown, sizeof shown), 1);
    EXPECT_NE(std::string(shown).find("100"), std::string::npos) << shown;
    double closed = upperHarmonics(0.0f);
    EXPECT_GT(open, 10.0 * closed);
}

// A program file saved from one instance and loaded into a fresh one gives
// the same sound, which is not the fresh one's own.
TEST_F(ClapTest, APresetSavedAndLoadedIntoAFreshInstanceSoundsTheSame) {
    std::string preset = ScratchPath("nekobi-clap.fxp");
    auto render = [] { return Note_PlayOnFirstSlot(57); };
    Load(DpfClap("Nekobi"));
    std::vector<float> fresh = render();
    ASSERT_EQ(VstPlugin_Free(0), -1);

    // Every value is set, as the load sets them all: Nekobi sounds a value it
    // was given apart from its own start-up value even when the two are equal.
    Load(DpfClap("Nekobi"));
    std::vector<int32_t> changed;
    for (const char* name : {"Cutoff", "VCF Resonance", "Decay", "Waveform"}) changed.push_back(ParameterNamed(name));
    ASSERT_EQ(std::count(changed.begin(), changed.end(), -1), 0);
    for (int32_t param = 0; param < VstPlugin_GetParameterCount(0); ++param) {
        bool change = std::find(changed.begin(), changed.end(), param) != changed.end();
        VstPlugin_SetParameter(0, param, change ? 0.8f : VstPlugin_GetParameter(0, param));
    }
    VstPlugin_SavePreset(0, preset.c_str());
    std::vector<float> saved = render();
    ASSERT_EQ(VstPlugin_Free(0), -1);
    ASSERT_GT(File_Size(preset), 0);

    Load(DpfClap("Nekobi"));
    ASSERT_EQ(VstPlugin_LoadPreset(0, preset.c_str()), 0);
    std::vector<float> loaded = render();
    EXPECT_EQ(loaded, saved);
    EXPECT_NE(loaded, fresh);
}

#if !defined(_WIN32)
// Debian's zam-plugins are CLAP effects: one loads, reports its audio
// inputs, and renders a block (silence in, as any effect loaded alone).
TEST_F(ClapTest, ZamDelayLoadsAndRenders) {
    const char* path = "/usr/lib/clap/ZamDelay.clap";
    if (!File_Exists(path)) GTEST_SKIP() << path << " is not installed (zam-plugins)";
    Load(path);
    OrvanePluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = sizeof info;
    ASSERT_EQ(VstPlugin_GetInfo(0, &info), 1);
    EXPECT_FALSE(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
    EXPECT_GE(info.Inputs, 1);
    EXPECT_GE(info.Outputs, 1);
    EXPECT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    std::vector<int16_t> block(2048 * 2, 1);
    for (int b = 0; b < 4; ++b) VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    EXPECT_EQ(VstPlugin_GetActive(0), 1) << "the render went through";
    for (int16_t sample : block) ASSERT_EQ(sample, 0);
    EXPECT_GT(VstPlugin_GetParameterCount(0), 0);
}
#endif
