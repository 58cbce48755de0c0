// CLAP plug-ins through the same exports as VST 2 ones: a CLAP file of our
// own (tests/fixtures/ClapFixture.cpp) that records what reaches it,
// Debian's Kars and Nekobi built as CLAP for this target
// (scripts/deps.d/dpf-formats), and on Linux Debian's zam-plugins effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "clap/ClapAbi.h"
#include "fixtures/ClapFixture.h"
#include "host/Host.h"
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
    EXPECT_EQ(std::string(text).rfind("a CLAP plug-in (", 0), 0u) << text;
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

// Every one of Debian's zam-plugins CLAP effects loads beside the others,
// names itself, and renders without being switched off.
TEST_F(ClapTest, EveryZamPluginLoadsAndRendersBesideTheOthers) {
    const char* const names[] = {"ZaMaximX2", "ZaMultiComp", "ZaMultiCompX2", "ZamAutoSat", "ZamComp",
                                 "ZamCompX2", "ZamDelay",    "ZamDynamicEQ",  "ZamEQ2",     "ZamGEQ31",
                                 "ZamGate",   "ZamGateX2",   "ZamGrains",     "ZamHeadX2",  "ZamPhono",
                                 "ZamTube",   "ZamVerb"};
    int32_t loaded = 0;
    std::vector<std::string> tried;
    for (const char* name : names) {
#if defined(__SANITIZE_ADDRESS__)
        // These two leak memory of their own at every load, which the leak
        // checker cannot tell from ours once they are unloaded.
        if (std::strcmp(name, "ZamHeadX2") == 0 || std::strcmp(name, "ZamVerb") == 0) continue;
#endif
        tried.push_back(name);
        std::string path = std::string("/usr/lib/clap/") + name + ".clap";
        if (!File_Exists(path)) GTEST_SKIP() << path << " is not installed (zam-plugins)";
        ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), loaded) << path << ": " << LastError();
        char shown[64] = "";
        VstPlugin_GetEffectName(loaded, shown, sizeof shown);
        EXPECT_STREQ(shown, name);
        EXPECT_EQ(VstPlugin_SetActive(loaded, 1), 1);
        VstPlugin_SetVolume(loaded, 100);
        ++loaded;
    }
    std::vector<int16_t> block(2048 * 2);
    for (int b = 0; b < 4; ++b) VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    for (int32_t index = 0; index < loaded; ++index) EXPECT_EQ(VstPlugin_GetActive(index), 1) << tried[(size_t)index];
}
#endif

// ---- The fixture file ----

namespace {

const char FixtureClap[] = "fixtures/fixture_clap.clap";

class ClapFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = Platform_LibraryLoad(FixtureClap);
        ASSERT_TRUE(library) << FixtureClap << " is not built";
        ClapFixtureLogProc proc = (ClapFixtureLogProc)Platform_LibrarySymbol(library, "ClapFixture_Log");
        ASSERT_TRUE(proc);
        log = proc();
        std::memset(log, 0, sizeof *log);
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(2048);
    }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
        if (library) Platform_LibraryFree(library);
    }
    void Load(const std::string& path) {
        int32_t next = VstHost_GetPluginCount();
        ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), next) << LastError();
    }
    // One 2048-frame block of the mix, left channel, as floats.
    std::vector<float> Block() {
        std::vector<int16_t> block(2048 * 2);
        VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
        std::vector<float> left;
        for (size_t f = 0; f < 2048; ++f) left.push_back(block[2 * f] / 32768.0f);
        return left;
    }
    OrvanePluginInfo Info(int32_t index) {
        OrvanePluginInfo info;
        std::memset(&info, 0, sizeof info);
        info.Size = sizeof info;
        EXPECT_EQ(VstPlugin_GetInfo(index, &info), 1);
        return info;
    }

    PlatformLibrary library = nullptr;
    ClapFixtureLog* log = nullptr;
};

}  // namespace

// Without an id the file's first instrument is taken, though an effect is
// listed before it; with one, that plug-in. The file's entry is initialised
// once for all its instances and ended with the last.
TEST_F(ClapFixtureTest, TheFirstInstrumentIsTakenUnlessAnIdChoosesAnother) {
    Load(FixtureClap);
    char name[64] = "";
    VstPlugin_GetEffectName(0, name, sizeof name);
    EXPECT_STREQ(name, "Fixture Instrument");
    EXPECT_EQ(Info(0).Category, ORVANE_CATEGORY_SYNTH);
    EXPECT_EQ(Info(0).Version, 0x020001);
    Load(std::string(FixtureClap) + "#org.orvane.fixture.effect");
    VstPlugin_GetEffectName(1, name, sizeof name);
    EXPECT_STREQ(name, "Fixture Effect");
    OrvanePluginInfo effect = Info(1);
    EXPECT_EQ(effect.Category, ORVANE_CATEGORY_EFFECT);
    EXPECT_FALSE(effect.Flags & ORVANE_PLUGIN_INSTRUMENT);
    EXPECT_EQ(effect.Inputs, 2);
    EXPECT_EQ(effect.Outputs, 2);
    EXPECT_NE(Info(0).UniqueId, effect.UniqueId);
    EXPECT_EQ(log->initCalls, 1);
    EXPECT_EQ(log->liveInstances, 2);
    VstHost_Free();
    EXPECT_EQ(log->liveInstances, 0);
    EXPECT_EQ(log->deinitCalls, 1);
    ASSERT_EQ(VstHost_Init(), -1);
}

// Notes reach it as CLAP notes at their sample offsets, in time order even
// when sent out of order; the rest of MIDI as MIDI bytes. It runs at the
// host's rate and block, on its audio thread, with the host's tempo.
TEST_F(ClapFixtureTest, NotesAndMidiArriveAtTheirOffsetsAndTheBlockIsTheHosts) {
    Load(FixtureClap);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0xB1, 0, 7, 99, 300);  // a controller, sent first, at frame 300
    SendFixData(0, 0x91, 0, 60, 127, 100);
    SendFixData(0, 0xE1, 0, 0, 64, 500);
    std::vector<float> left = Block();
    EXPECT_EQ(left[99], 0.0f);
    EXPECT_GT(left[100], 0.9f);
    EXPECT_GT(left[2047], 0.9f);
    ASSERT_EQ(log->events, 3);
    EXPECT_EQ(log->event[0].type, ClapEventNoteOn);
    EXPECT_EQ(log->event[0].time, 100u);
    EXPECT_EQ(log->event[0].key, 60);
    EXPECT_EQ(log->event[0].channel, 1);
    EXPECT_DOUBLE_EQ(log->event[0].velocity, 1.0);
    EXPECT_EQ(log->event[1].type, ClapEventMidi);
    EXPECT_EQ(log->event[1].time, 300u);
    EXPECT_EQ(log->event[1].midi[0], 0xB1);
    EXPECT_EQ(log->event[1].midi[1], 7);
    EXPECT_EQ(log->event[1].midi[2], 99);
    EXPECT_EQ(log->event[2].time, 500u);
    EXPECT_EQ(log->event[2].midi[0], 0xE1);
    SendFixData(0, 0x81, 0, 60, 0, 1000);
    left = Block();
    EXPECT_GT(left[999], 0.9f);
    EXPECT_EQ(left[1000], 0.0f);
    EXPECT_EQ(log->event[3].type, ClapEventNoteOff);
    EXPECT_DOUBLE_EQ(log->activatedRate, 44100.0);
    EXPECT_EQ(log->activatedMaxFrames, (uint32_t)HostBlockSize);
    EXPECT_EQ(log->lastFrames, 2048u);
    EXPECT_EQ(log->startProcessingOnMainThread, 0);
    EXPECT_TRUE(log->transportFlags & ClapTransportHasTempo);
    EXPECT_DOUBLE_EQ(log->tempo, 120.0);
}

// A block the engine renders longer than the plug-in's largest is handed
// over in pieces, each note in the piece it falls into.
TEST_F(ClapFixtureTest, ABlockLongerThanThePluginsLargestGoesInPieces) {
    Load(FixtureClap);
    AEffect* effect = Host_FindSlot(0)->Effect;
    CallDispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0);
    CallDispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0);
    CallDispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0);
    ASSERT_EQ(log->activatedMaxFrames, 512u);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, 60, 127, 1500);
    std::vector<float> left = Block();
    EXPECT_EQ(log->processCalls, 4);
    EXPECT_EQ(log->lastFrames, 512u);
    ASSERT_EQ(log->events, 1);
    EXPECT_EQ(log->event[0].time, 1500u - 1024u);
    EXPECT_EQ(left[1499], 0.0f);
    EXPECT_GT(left[1500], 0.9f);
}

// Parameters map 0..1 over their range, a stepped one to its nearest step,
// and show the plug-in's own text.
TEST_F(ClapFixtureTest, ParametersMapOverTheirRangeAndShowThePluginsText) {
    Load(FixtureClap);
    ASSERT_EQ(VstPlugin_GetParameterCount(0), 2);
    char text[64] = "";
    ASSERT_EQ(VstPlugin_GetParameterName(0, 1, text, sizeof text), 1);
    EXPECT_STREQ(text, "Steps");
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, 0), 0.5f);  // Level 1 of 0..2
    struct Case {
        int32_t param;
        float set;
        float read;
        const char* shown;
    };
    for (Case c : {Case{0, 0.25f, 0.25f, "0.50 x"}, Case{1, 0.6f, 0.5f, "step 2"}, Case{1, 0.9f, 1.0f, "step 4"},
                   Case{0, 1.0f, 1.0f, "2.00 x"}}) {
        EXPECT_EQ(VstPlugin_SetParameter(0, c.param, c.set), 1);
        EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, c.param), c.read) << c.param << " set to " << c.set;
        ASSERT_EQ(VstPlugin_GetParameterDisplay(0, c.param, text, sizeof text), 1);
        EXPECT_STREQ(text, c.shown);
    }
}

// Its state is the program file's chunk: saved, loaded into a fresh
// instance, it gives the same level.
TEST_F(ClapFixtureTest, ItsStateIsTheProgramChunkAndRoundTrips) {
    std::string preset = ScratchPath("fixture-clap.fxp");
    Load(FixtureClap);
    EXPECT_TRUE(Info(0).Flags & ORVANE_PLUGIN_CHUNKS);
    VstPlugin_SetParameter(0, 0, 0.2f);
    VstPlugin_SetParameter(0, 1, 0.75f);
    VstPlugin_SavePreset(0, preset.c_str());
    std::vector<uint8_t> bytes = File_ReadAll(preset);
    ASSERT_GE(bytes.size(), 60u + 20u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "FPCh");
    EXPECT_EQ(std::string(bytes.end() - 20, bytes.end() - 16), "CFX1");
    ASSERT_EQ(VstPlugin_Free(0), -1);

    Load(FixtureClap);
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, 0), 0.5f);
    ASSERT_EQ(VstPlugin_LoadPreset(0, preset.c_str()), 0);
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, 0), 0.2f);
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, 1), 0.75f);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, 60, 127, 0);
    EXPECT_NEAR(Block()[100], 0.4f, 1e-3);
}

// A request for a main-thread call from its audio thread is served on the
// main side: by the editor's idle call when one comes, else by a thread of
// the adapter's own, never inside processing.
TEST_F(ClapFixtureTest, AMainThreadRequestIsServedWithoutAnIdleCall) {
    Load(FixtureClap);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    Block();
    EXPECT_TRUE(WaitFor([&] { return ClapFixture_Count(&log->mainThreadCalls) > 0; }))
        << "no idle call came, and none was served";
    EXPECT_EQ(ClapFixture_Count(&log->mainThreadCallsOnAudioThread), 0);
}

// A fault while it renders switches it off as a VST 2 plug-in's would; it is
// silent from then on, closes without hanging, and the file's other
// instance plays on.
TEST_F(ClapFixtureTest, AFaultWhileRenderingSwitchesItOffAndTheOtherInstancePlaysOn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faults are absorbed outside ThreadSanitizer, whose signal handling stands between";
#endif
    Load(FixtureClap);
    Load(FixtureClap);
    for (int32_t slot : {0, 1}) {
        ASSERT_EQ(VstPlugin_SetActive(slot, 1), 1);
        VstPlugin_SetVolume(slot, 100);
    }
    SendFixData(1, 0x90, 0, 60, 64, 0);
    SendFixData(0, 0xB0, 0, 127, 127, 10);
    std::vector<float> left = Block();
    EXPECT_EQ(VstPlugin_GetActive(0), 0);
    EXPECT_EQ(VstPlugin_GetActive(1), 1);
    left = Block();
    EXPECT_NEAR(left[100], 64.0f / 127.0f, 1e-3) << "the other instance alone";
    EXPECT_EQ(VstPlugin_SetActive(0, 1), 1);
    left = Block();
    EXPECT_NEAR(left[100], 64.0f / 127.0f, 1e-3) << "the faulted one is silent";
    EXPECT_EQ(VstPlugin_Free(0), -1);
    EXPECT_EQ(log->liveInstances, 2) << "a faulted plug-in is not called to destroy itself";
    EXPECT_EQ(VstPlugin_Free(0), -1);
    EXPECT_EQ(log->liveInstances, 1);
    EXPECT_EQ(log->deinitCalls, 0) << "nor is its file asked to end";
}

// Its editor is embedded into the caller's window at its own size; while
// it exists its timer runs without the caller's idle calls.
TEST_F(ClapFixtureTest, TheEditorIsEmbeddedInTheCallersWindowAndItsTimerRuns) {
    Load(FixtureClap);
    EXPECT_TRUE(Info(0).Flags & ORVANE_PLUGIN_EDITOR);
    EXPECT_EQ(VstPlugin_GetEditorWidth(0), 320);
    EXPECT_EQ(VstPlugin_GetEditorHeight(0), 240);
    void* window = (void*)(uintptr_t)0x4A00001;  // never drawn into by the fixture
    EXPECT_EQ(VstPlugin_OpenEditor(0, window), -1);
    EXPECT_EQ(log->parentWindow, 0x4A00001u);
    EXPECT_EQ(log->guiCreates, 1);
    EXPECT_EQ(log->guiShows, 1);
    EXPECT_TRUE(WaitFor([&] { return ClapFixture_Count(&log->timerCalls) >= 3; }));
    EXPECT_EQ(VstPlugin_EditIdle(0), -1);
    EXPECT_EQ(VstPlugin_CloseEditor(0), -1);
    EXPECT_EQ(log->guiDestroys, 1);
    Load(std::string(FixtureClap) + "#org.orvane.fixture.effect");
    EXPECT_FALSE(Info(1).Flags & ORVANE_PLUGIN_EDITOR) << "a plug-in without an editor says so";
}
