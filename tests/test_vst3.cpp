// VST 3 plug-ins behind the same exports: Debian's zam-plugins (effects)
// and Kars and Nekobi built as VST 3 instruments (scripts/deps.d), loaded
// as bundles, as the module inside a bundle and by class name, and heard,
// named, set, saved and loaded through the exports any VST 2 plug-in has.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"
#include "platform/Platform.h"
#include "vst3/Vst3.h"

namespace {

#if defined(_WIN32) && defined(_WIN64)
const char* const OwnBuild = "win64";
const char* const ModuleInside = "/Contents/x86_64-win/";
const char* const ModuleExtension = ".vst3";
#elif defined(_WIN32)
const char* const OwnBuild = "win32";
const char* const ModuleInside = "/Contents/x86-win/";
const char* const ModuleExtension = ".vst3";
#else
const char* const OwnBuild = "native";
const char* const ModuleInside = "/Contents/x86_64-linux/";
const char* const ModuleExtension = ".so";
#endif

std::string Bundle(const char* name) { return std::string(ORVANE_DPF_ROOT) + "/" + OwnBuild + "/" + name + ".vst3"; }

std::string ModuleOf(const char* name) { return Bundle(name) + ModuleInside + name + ModuleExtension; }

bool Path_Exists(const std::string& path) { return File_Exists(path); }

const char* const ZamFolder = "/usr/lib/vst3";

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// ZamVerb and ZamHeadX2 leak their convolvers' blocks, as their VST 2
// builds do in any host; once unloaded they cannot be named to the leak
// checker. The adapter's own paths are leak-checked with Kars and Nekobi.
#define IGNORE_PLUGIN_LEAKS() __lsan::ScopedDisabler disabler
#else
#define IGNORE_PLUGIN_LEAKS()
#endif

class Vst3Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(64);
    }
    void TearDown() override {
        VstHost_Free();
        VstHost_SetSampleRate(0);
        VstHost_SetTransport(-1);
        Eventint(0);
        CreateMidiEvents(0);
    }
    void RequireInstruments() {
        if (!Path_Exists(ModuleOf("Kars")) || !Path_Exists(ModuleOf("Nekobi")))
            GTEST_SKIP() << ModuleOf("Kars") << " is not built (scripts/deps.d builds Kars and Nekobi as VST 3)";
    }
};

std::string LastError() {
    char text[512] = {};
    VstHost_GetLastError(text, sizeof text);
    return text;
}

int32_t Parameter_Named(int32_t slot, const char* wanted) {
    for (int32_t p = 0; p < VstPlugin_GetParameterCount(slot); ++p) {
        char name[64] = {};
        if (VstPlugin_GetParameterName(slot, p, name, sizeof name) == 1 && std::string(name) == wanted) return p;
    }
    return -1;
}

// Frames of the first slot's left channel after a note, blocks of 2048.
// A silent block first: what was set reaches the processor before the note.
std::vector<float> Render_Note(int note, int blocks) {
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    std::vector<int16_t> before(2048 * 2);
    VstPlugin_MixerOutput(before.data(), (int32_t)(before.size() * 2));
    SendFixData(0, 0x90, 0, (uint8_t)note, 100, 0);
    std::vector<float> left;
    std::vector<int16_t> block(2048 * 2);
    for (int b = 0; b < blocks; ++b) {
        VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
        for (size_t f = 0; f < 2048; ++f) left.push_back(block[2 * f] / 32768.0f);
    }
    return left;
}

double Rms(const std::vector<float>& samples, size_t from, size_t to) {
    double energy = 0.0;
    for (size_t k = from; k < to; ++k) energy += (double)samples[k] * samples[k];
    return to > from ? std::sqrt(energy / (double)(to - from)) : 0.0;
}

struct Instrument {
    const char* name;
    int note;
};

const Instrument Instruments[] = {{"Kars", 69}, {"Nekobi", 57}};

}  // namespace

// Kars and Nekobi heard at the note's pitch, however the path names them:
// the bundle folder, the module inside it, the bundle with the class name.
TEST_F(Vst3Test, InstrumentsAreHeardAtTheNotesPitchFromEveryFormOfPath) {
    RequireInstruments();
    for (const Instrument& instrument : Instruments) {
        for (const std::string& path : {Bundle(instrument.name), ModuleOf(instrument.name),
                                        Bundle(instrument.name) + "#" + instrument.name}) {
            SCOPED_TRACE(path);
            ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), 0) << LastError();
            Expect_HeardAtPitch(Note_PlayOnFirstSlot(instrument.note), instrument.note);
            EXPECT_EQ(VstPlugin_GetActive(0), 1) << "the plug-in was switched off";
            EXPECT_EQ(VstPlugin_Free(0), -1);
        }
    }
}

TEST_F(Vst3Test, AClassNameTheModuleDoesNotHaveIsRefusedWithTheReason) {
    RequireInstruments();
    std::string path = Bundle("Kars") + "#Nekobi";
    EXPECT_EQ(VstHost_LoadPlugin(path.c_str()), -1);
    EXPECT_NE(LastError().find("no audio module class of that name"), std::string::npos) << LastError();
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}

// The names, the instrument flag and Nekobi's parameters, as VST 2 answers.
TEST_F(Vst3Test, NamesKindAndParametersAreAnsweredAsAVst2PluginWould) {
    RequireInstruments();
    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Nekobi").c_str()), 0) << LastError();
    char text[128] = {};
    VstPlugin_GetEffectName(0, text, sizeof text);
    EXPECT_STREQ(text, "Nekobi");
    OrvanePluginInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstPlugin_GetInfo(0, &info), 1);
    EXPECT_TRUE(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
    EXPECT_TRUE(info.Flags & ORVANE_PLUGIN_CHUNKS);
    EXPECT_GE(info.Outputs, 1);
    EXPECT_EQ(info.Parameters, VstPlugin_GetParameterCount(0));
    int32_t cutoff = Parameter_Named(0, "Cutoff");
    ASSERT_GE(cutoff, 0) << "Nekobi lists its Cutoff";
    char display[64] = {};
    ASSERT_EQ(VstPlugin_SetParameter(0, cutoff, 0.5f), 1);
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, cutoff), 0.5f);
    ASSERT_EQ(VstPlugin_GetParameterDisplay(0, cutoff, display, sizeof display), 1);
    EXPECT_NE(std::string(display).find("50"), std::string::npos) << display;
    char kind[256] = {};
    VstHost_DescribeFile(Bundle("Nekobi").c_str(), kind, sizeof kind);
    EXPECT_EQ(std::string(kind).find("a VST 3 plug-in"), 0u) << kind;
}

// At another engine rate the plug-in is set up for it: Kars still plays
// the note's pitch.
TEST_F(Vst3Test, AtAnotherEngineRateTheNoteKeepsItsPitch) {
    RequireInstruments();
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Kars").c_str()), 0) << LastError();
    std::vector<float> left = Note_PlayOnFirstSlot(69);
    double atPitch = PowerAtRate(left, 440.0, 48000.0);
    for (double other : {440.0 * 44100.0 / 48000.0, 415.3, 466.2})
        EXPECT_GT(atPitch, 10.0 * PowerAtRate(left, other, 48000.0)) << "against " << other << " Hz";
}

// Cutoff reaches the processor: a note with the filter nearly shut is far
// quieter in its upper harmonics than with it open.
TEST_F(Vst3Test, SettingNekobisCutoffChangesTheSound) {
    RequireInstruments();
    std::vector<double> energies;
    for (float value : {0.05f, 0.95f}) {
        ASSERT_EQ(VstHost_LoadPlugin(Bundle("Nekobi").c_str()), 0) << LastError();
        int32_t cutoff = Parameter_Named(0, "Cutoff");
        ASSERT_GE(cutoff, 0);
        ASSERT_EQ(VstPlugin_SetParameter(0, cutoff, value), 1);
        std::vector<float> left = Render_Note(57, 6);
        double harmonics = 0.0;
        for (int h = 4; h <= 12; ++h) harmonics += PowerAt(left, 220.0 * h);
        energies.push_back(harmonics);
        VstPlugin_Free(0);
    }
    EXPECT_GT(energies[1], 4.0 * energies[0]) << "an open filter lets the upper harmonics through";
}

// Component and controller state go into the program file's chunk: a
// fresh instance that loads it sounds as the one that saved it. Every
// parameter is set away from its default in the saving instance: Nekobi
// plays a default value otherwise once it is set (as a loaded state sets
// them all) than before it ever was (its Tuning by a major third).
TEST_F(Vst3Test, APresetSavedAndLoadedIntoAFreshInstanceGivesTheSameSound) {
    RequireInstruments();
    std::string preset = ScratchPath("vst3-nekobi.fxp");
    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Nekobi").c_str()), 0) << LastError();
    int32_t cutoff = Parameter_Named(0, "Cutoff");
    int32_t decay = Parameter_Named(0, "Decay");
    int32_t tuning = Parameter_Named(0, "Tuning");
    ASSERT_GE(cutoff, 0);
    ASSERT_GE(decay, 0);
    ASSERT_GE(tuning, 0);
    for (int32_t p = 0; p < VstPlugin_GetParameterCount(0); ++p) VstPlugin_SetParameter(0, p, 0.4f + 0.05f * (float)p);
    VstPlugin_SetParameter(0, cutoff, 0.8f);
    VstPlugin_SetParameter(0, decay, 0.2f);
    VstPlugin_SetParameter(0, tuning, 0.625f);
    std::vector<float> saved = Render_Note(57, 4);
    VstPlugin_SavePreset(0, preset.c_str());
    VstPlugin_Free(0);
    ASSERT_GT(File_Size(preset), 60);

    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Nekobi").c_str()), 0);
    std::vector<float> fresh = Render_Note(57, 4);
    VstPlugin_Free(0);
    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Nekobi").c_str()), 0);
    VstPlugin_LoadPreset(0, preset.c_str());
    EXPECT_NEAR(VstPlugin_GetParameter(0, cutoff), 0.8f, 1e-6);
    EXPECT_NEAR(VstPlugin_GetParameter(0, decay), 0.2f, 1e-6);
    EXPECT_NEAR(VstPlugin_GetParameter(0, tuning), 0.625f, 1e-6);
    std::vector<float> loaded = Render_Note(57, 4);
    ASSERT_EQ(loaded.size(), saved.size());
    double difference = 0.0, unlike = 0.0;
    for (size_t k = 0; k < saved.size(); ++k) {
        difference += std::fabs(loaded[k] - saved[k]);
        unlike += std::fabs(fresh[k] - saved[k]);
    }
    EXPECT_LT(difference, 1e-3 * unlike + 1e-6) << "the loaded instance sounds as the saved one";
    EXPECT_GT(unlike, 1.0) << "the saved settings differ audibly from the defaults";
}

// A note sent at a sample offset starts there, not at the block's start.
TEST_F(Vst3Test, ANoteStartsAtItsSampleOffset) {
    RequireInstruments();
    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Kars").c_str()), 0) << LastError();
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    const int32_t offset = 1500;
    SendFixData(0, 0x90, 0, 69, 100, offset);
    std::vector<int16_t> block(2048 * 2);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    std::vector<float> left;
    for (size_t f = 0; f < 2048; ++f) left.push_back(block[2 * f] / 32768.0f);
    EXPECT_EQ(Rms(left, 0, offset - 8), 0.0) << "silent before the note";
    EXPECT_GT(Rms(left, offset, 2048), 0.01) << "sounding after it";
}

// Every one of Debian's zam-plugins loads, names itself and renders
// without being switched off; ZamDelay among them.
TEST_F(Vst3Test, EveryZamPluginLoadsAndRenders) {
    const char* names[] = {"ZaMaximX2", "ZaMultiComp", "ZaMultiCompX2", "ZamAutoSat", "ZamComp", "ZamCompX2",
                           "ZamDelay", "ZamDynamicEQ", "ZamEQ2", "ZamGEQ31", "ZamGate", "ZamGateX2",
                           "ZamGrains", "ZamHeadX2", "ZamPhono", "ZamTube", "ZamVerb"};
    std::string delay = std::string(ZamFolder) + "/ZamDelay.vst3";
    if (!Path_Exists(delay + "/Contents/x86_64-linux/ZamDelay.so") && std::string(OwnBuild) == "native")
        GTEST_SKIP() << "zam-plugins is not installed";
    if (std::string(OwnBuild) != "native") GTEST_SKIP() << "zam-plugins are Linux modules";
    IGNORE_PLUGIN_LEAKS();
    for (const char* name : names) {
        std::string path = std::string(ZamFolder) + "/" + name + ".vst3";
        SCOPED_TRACE(path);
        ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), 0) << LastError();
        char effect[128] = {};
        VstPlugin_GetEffectName(0, effect, sizeof effect);
        EXPECT_STREQ(effect, name);
        VstPlugin_SetActive(0, 1);
        VstPlugin_SetVolume(0, 100);
        std::vector<int16_t> block(2048 * 2, 0);
        for (int b = 0; b < 4; ++b) VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
        EXPECT_EQ(VstPlugin_GetActive(0), 1) << "switched off while rendering";
        EXPECT_EQ(VstPlugin_Free(0), -1);
    }
}

// A block larger than the plug-in was set up for is rendered whole: the
// adapter sets the plug-in up again for it.
TEST_F(Vst3Test, ABlockLargerThanTheSetUpIsRenderedWhole) {
    RequireInstruments();
    ASSERT_EQ(VstHost_LoadPlugin(Bundle("Kars").c_str()), 0) << LastError();
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    const size_t frames = 8192;
    SendFixData(0, 0x90, 0, 69, 100, 0);
    std::vector<int16_t> block(frames * 2);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    std::vector<float> left;
    for (size_t f = 0; f < frames; ++f) left.push_back(block[2 * f] / 32768.0f);
    EXPECT_GT(Rms(left, frames - 1024, frames), 0.005) << "the block's end sounds too";
}

// Kars and Nekobi built for another kind than this build loads (64-bit
// Windows from Linux, under Wine; the other width on Windows) are served
// from a bridge: the module inside the bundle decides the kind.
struct ForeignBuild {
    const char* folder;
    const char* module;
    const char* bridge;
    const char* kind;
};

#if defined(_WIN32) && defined(_WIN64)
const ForeignBuild Foreign = {"win32", "/Contents/x86-win/", "orvane-bridge32.exe", "a 32-bit Windows DLL (x86)"};
#elif defined(_WIN32)
const ForeignBuild Foreign = {"win64", "/Contents/x86_64-win/", "orvane-bridge64.exe", "a 64-bit Windows DLL (x86-64)"};
#else
const ForeignBuild Foreign = {"win64", "/Contents/x86_64-win/", "orvane-bridge64.exe", "a 64-bit Windows DLL (x86-64)"};
#endif

TEST_F(Vst3Test, BundlesOfAnotherKindAreHeardThroughTheirBridge) {
    if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    if (!Path_Exists(Foreign.bridge)) GTEST_SKIP() << "no " << Foreign.bridge << " beside the library (scripts/place-bridges)";
    if (std::strstr(Foreign.kind, "64-bit") && !Platform_Runs64BitPrograms())
        GTEST_SKIP() << "this system runs no 64-bit programs (a 32-bit Wine prefix)";
    for (const Instrument& instrument : Instruments) {
        std::string path = std::string(ORVANE_DPF_ROOT) + "/" + Foreign.folder + "/" + instrument.name + ".vst3";
        if (!Path_Exists(path + Foreign.module + instrument.name + ".vst3"))
            GTEST_SKIP() << path << " is not built (scripts/deps.d builds Kars and Nekobi as VST 3)";
        SCOPED_TRACE(path);
        char kind[256] = {};
        EXPECT_EQ(VstHost_DescribeFile(path.c_str(), kind, sizeof kind), ORVANE_FILE_FOREIGN_LIBRARY);
        EXPECT_EQ(std::string(kind), std::string("a VST 3 plug-in (") + Foreign.kind + ")");
        ASSERT_EQ(VstHost_LoadPlugin(path.c_str()), 0) << LastError();
        Expect_HeardAtPitch(Note_PlayOnFirstSlot(instrument.note), instrument.note);
        EXPECT_EQ(VstPlugin_Free(0), -1);
    }
}

// ---- Our own module: what Debian's plug-ins do not show ----

namespace {

struct Vst3FixtureCounters {
    int32_t moduleEntries;
    int32_t moduleExits;
    int32_t componentsAlive;
    int32_t controllersAlive;
    int32_t messagesToController;
    int64_t helloValue;
    int32_t viewsAttached;
    int32_t timerTicks;
    int32_t processCalls;
    int32_t activations;
    double setupRate;
    int32_t setupBlock;
    uint32_t contextState;
    int64_t contextSamples;
    double contextRate;
    double contextTempo;
};

const char* const FixtureBundle = "fixtures/fixture_vst3.vst3";

// The fixture module, loaded by the test too (the same module the host
// loads), for its counters.
class Vst3FixtureTest : public Vst3Test {
protected:
    void SetUp() override {
        Vst3Test::SetUp();
        char module[4096];
        ASSERT_TRUE(Vst3_ModulePath(FixtureBundle, module, sizeof module));
        library = Platform_LibraryLoad(module);
        ASSERT_NE(library, nullptr);
        typedef Vst3FixtureCounters* (*CountersProc)();
        counters = ((CountersProc)Platform_LibrarySymbol(library, "Vst3Fixture_Counters"))();
    }
    void TearDown() override {
        Vst3Test::TearDown();
        if (library) Platform_LibraryFree(library);
    }
    PlatformLibrary library = nullptr;
    Vst3FixtureCounters* counters = nullptr;
};

// One block of the first slot, both channels, as floats.
void Block_Render(std::vector<float>& left, std::vector<float>& right, size_t frames) {
    std::vector<int16_t> block(frames * 2);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    left.clear();
    right.clear();
    for (size_t f = 0; f < frames; ++f) {
        left.push_back(block[2 * f] / 32767.0f);
        right.push_back(block[2 * f + 1] / 32767.0f);
    }
}

const float PcmStep = 2.0f / 32767.0f;

}  // namespace

TEST_F(Vst3FixtureTest, TheInstrumentIsChosenWithItsParametersProgramsAndConnectedController) {
    int32_t messages = counters->messagesToController;
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    char text[128] = {};
    VstPlugin_GetEffectName(0, text, sizeof text);
    EXPECT_STREQ(text, "Fixture Synth") << "the first instrument, not the first class";
    VstPlugin_GetVendorString(0, text, sizeof text);
    EXPECT_STREQ(text, "Orvane fixtures");
    EXPECT_EQ(counters->messagesToController, messages + 1) << "component and controller were connected";
    EXPECT_EQ(counters->helloValue, 42);
    OrvanePluginInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstPlugin_GetInfo(0, &info), 1);
    EXPECT_EQ(info.Outputs, 2);
    EXPECT_EQ(info.Inputs, 0);
    EXPECT_EQ(info.Version, 1203);
    EXPECT_TRUE(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
    EXPECT_TRUE(info.Flags & ORVANE_PLUGIN_EDITOR);
    // The hidden parameter is not listed.
    ASSERT_EQ(VstPlugin_GetParameterCount(0), 3);
    const char* names[] = {"Level", "Bend", "Program"};
    for (int32_t p = 0; p < 3; ++p) {
        VstPlugin_GetParameterName(0, p, text, sizeof text);
        EXPECT_STREQ(text, names[p]);
    }
    VstPlugin_GetParameterLabel(0, 0, text, sizeof text);
    EXPECT_STREQ(text, "dB");
    // A new plug-in is on program 0, whose Level is 0.1.
    VstPlugin_GetParameterDisplay(0, 0, text, sizeof text);
    EXPECT_STREQ(text, "0.10");
    ASSERT_EQ(VstPlugin_GetProgramCount(0), 3);
    const char* programs[] = {"Quiet", "Middle", "Loud"};
    for (int32_t p = 0; p < 3; ++p) {
        VstPlugin_GetProgramName(0, p, text, sizeof text);
        EXPECT_STREQ(text, programs[p]);
    }
}

// A note, a controller the plug-in maps to Level and pitch bend mapped to
// Bend, each at its own frame of one block.
TEST_F(Vst3FixtureTest, NotesControllersAndPitchBendTakeEffectAtTheirSampleOffsets) {
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, 60, 100, 100);
    SendFixData(0, 0xB0, 0, 7, 127, 1000);
    SendFixData(0, 0xE0, 0, 0x00, 0x60, 500);
    std::vector<float> left, right;
    Block_Render(left, right, 2048);
    EXPECT_NEAR(left[99], 0.0f, PcmStep) << "silent before the note";
    EXPECT_NEAR(left[100], 0.1f, PcmStep) << "the note at its frame, at program 0's Level";
    EXPECT_NEAR(left[999], 0.1f, PcmStep);
    EXPECT_NEAR(left[1000], 1.0f, PcmStep) << "controller 7 at its frame";
    EXPECT_NEAR(right[499], 0.5f, PcmStep) << "Bend at its centre before the bend";
    EXPECT_NEAR(right[500], (0x60 << 7) / 16383.0f, PcmStep) << "pitch bend at its frame";
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, 0), 1.0f) << "the mapped value is the parameter's";
}

TEST_F(Vst3FixtureTest, AProgramOfTheUnitListIsChosenThroughItsParameter) {
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    VstPlugin_SetProgram(0, 2);
    EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(0), 2);
    EXPECT_NEAR(VstPlugin_GetParameter(0, 0), 0.9f, 1e-6);
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, 60, 100, 0);
    std::vector<float> left, right;
    Block_Render(left, right, 256);
    EXPECT_NEAR(left[10], 0.9f, PcmStep) << "the processor plays the program's Level";
}

TEST_F(Vst3FixtureTest, StateGoesIntoTheProgramFileAndBackIntoAFreshInstance) {
    std::string preset = ScratchPath("vst3-fixture.fxp");
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    VstPlugin_SetParameter(0, 0, 0.3f);
    VstPlugin_SetParameter(0, 1, 0.7f);
    std::vector<float> left, right;
    VstPlugin_SetActive(0, 1);
    Block_Render(left, right, 64);  // the processor takes the values with a block
    VstPlugin_SavePreset(0, preset.c_str());
    VstPlugin_Free(0);
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0);
    EXPECT_NEAR(VstPlugin_GetParameter(0, 0), 0.1f, 1e-6) << "a fresh instance is on program 0";
    ASSERT_EQ(VstPlugin_LoadPreset(0, preset.c_str()), 0);
    EXPECT_NEAR(VstPlugin_GetParameter(0, 0), 0.3f, 1e-6) << "the controller took the component's state";
    EXPECT_NEAR(VstPlugin_GetParameter(0, 1), 0.7f, 1e-6);
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, 60, 100, 0);
    Block_Render(left, right, 64);
    EXPECT_NEAR(left[10], 0.3f, PcmStep) << "and so did the processor";
    EXPECT_NEAR(right[10], 0.7f, PcmStep);
}

// The module's entry runs once for all its instances, its exit once the
// last has closed, and every object the adapter held is released.
TEST_F(Vst3FixtureTest, TheModuleStartsOnceAndEveryObjectIsReleased) {
    int32_t entries = counters->moduleEntries;
    int32_t exits = counters->moduleExits;
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    ASSERT_EQ(VstHost_LoadPlugin((std::string(FixtureBundle) + "#Fixture Effect").c_str()), 1) << LastError();
    EXPECT_EQ(counters->moduleEntries, entries + 1);
    EXPECT_EQ(counters->componentsAlive, 2);
    EXPECT_EQ(counters->controllersAlive, 2);
    VstPlugin_OpenEditor(0, nullptr);
    VstPlugin_Free(1);
    EXPECT_EQ(counters->moduleExits, exits) << "an instance is left";
    VstPlugin_Free(0);
    EXPECT_EQ(counters->moduleExits, exits + 1);
    EXPECT_EQ(counters->componentsAlive, 0);
    EXPECT_EQ(counters->controllersAlive, 0);
}

// The engine rate and the running transport reach the processor: its
// set-up, and the process context of every block.
TEST_F(Vst3FixtureTest, TheEngineRateAndTheRunningTransportReachTheProcessor) {
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    VstPlugin_SetActive(0, 1);
    std::vector<float> left, right;
    Block_Render(left, right, 512);
    Block_Render(left, right, 512);
    EXPECT_EQ(counters->setupRate, 44100.0);
    EXPECT_EQ(counters->contextRate, 44100.0);
    EXPECT_EQ(counters->contextSamples, 0) << "the fixed transport stands at 0, as VST 2 plug-ins see it";
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    EXPECT_EQ(counters->setupRate, 48000.0) << "set up again for the new rate";
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    ASSERT_EQ(VstHost_SetTempo(90.0, 3, 4), 1);
    Block_Render(left, right, 512);
    Block_Render(left, right, 512);
    EXPECT_EQ(counters->contextRate, 48000.0);
    EXPECT_TRUE(counters->contextState & (1u << 1)) << "playing with the running transport";
    EXPECT_EQ(counters->contextSamples, 512) << "the second block starts where the first ended";
    EXPECT_EQ(counters->contextTempo, 90.0);
}

// A mono plug-in stays mono: one input and one output.
TEST_F(Vst3FixtureTest, AMonoEffectIsChosenByNameAndKeptMono) {
    ASSERT_EQ(VstHost_LoadPlugin((std::string(FixtureBundle) + "#Fixture Effect").c_str()), 0) << LastError();
    OrvanePluginInfo info = {};
    info.Size = sizeof info;
    ASSERT_EQ(VstPlugin_GetInfo(0, &info), 1);
    EXPECT_EQ(info.Inputs, 1);
    EXPECT_EQ(info.Outputs, 1);
    EXPECT_FALSE(info.Flags & ORVANE_PLUGIN_INSTRUMENT);
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    std::vector<float> left, right;
    Block_Render(left, right, 256);
    EXPECT_NEAR(left[100], 0.1f, PcmStep) << "program 0's Level over silence";
}

// The editor goes into the caller's window; its timer is served from the
// idle calls (Linux), and the size it asks for then is the one reported.
TEST_F(Vst3FixtureTest, TheEditorIsAttachedItsTimerServedAndItsNewSizeReported) {
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    EXPECT_EQ(VstPlugin_GetEditorWidth(0), 300);
    EXPECT_EQ(VstPlugin_GetEditorHeight(0), 200);
    int32_t ticks = counters->timerTicks;
    ASSERT_EQ(VstPlugin_OpenEditor(0, (void*)(uintptr_t)0x2A), -1);
    EXPECT_EQ(counters->viewsAttached, 1);
    EXPECT_TRUE(WaitFor([&] {
        VstPlugin_EditIdle(0);
        return counters->timerTicks > ticks;
    }));
    EXPECT_EQ(VstPlugin_GetEditorWidth(0), 400);
    EXPECT_EQ(VstPlugin_GetEditorHeight(0), 250);
    VstPlugin_CloseEditor(0);
    EXPECT_EQ(counters->viewsAttached, 0);
}

// Parameters are set and read from another thread while the caller's
// thread renders, as the parameter exports allow: every value set reaches
// the processor, none is lost or torn.
TEST_F(Vst3FixtureTest, ParametersSetFromAnotherThreadWhileRenderingAllArrive) {
    ASSERT_EQ(VstHost_LoadPlugin(FixtureBundle), 0) << LastError();
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, 60, 100, 0);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int k = 0; k <= 1000; ++k) {
            VstPlugin_SetParameter(0, 1, (float)k / 1000.0f);
            float read = VstPlugin_GetParameter(0, 1);
            if (read < 0.0f || read > 1.0f) ADD_FAILURE() << "a torn value " << read;
        }
        done = true;
    });
    std::vector<float> left, right;
    while (!done) Block_Render(left, right, 256);
    setter.join();
    Block_Render(left, right, 256);
    EXPECT_NEAR(right[0], 1.0f, PcmStep) << "the last value set is the one the processor plays";
    EXPECT_FLOAT_EQ(VstPlugin_GetParameter(0, 1), 1.0f);
}
