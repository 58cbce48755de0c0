// The extensions: parameters, a plug-in's facts, the thread's last failure
// and the version, through the exports, on fixtures and the demo synth
// loaded by the real loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"

namespace {

const char Untouched = '#';

std::string LastError() {
    char text[512];
    VstHost_GetLastError(text, sizeof text);
    return text;
}

class ParametersTest : public HostWithFixture {
protected:
    // A fixture instance with three parameters, loaded with an empty log.
    FixtureInstance* LoadWithParameters(int32_t count = 3) {
        fixture.Template()->numParams = count;
        AEffect* effect = LoadFixtureWithEmptyLog();
        return effect ? fixture.Instance(effect) : nullptr;
    }
};

}  // namespace

// A parameter number outside the plug-in's own count is refused before the
// plug-in hears of it.
TEST_F(ParametersTest, ParameterOutsideTheCountIsRefusedUnasked) {
    ASSERT_NE(LoadWithParameters(3), nullptr);
    EXPECT_EQ(VstPlugin_GetParameterCount(0), 3);
    for (int32_t param : {-1, 3, 1000}) {
        SCOPED_TRACE(param);
        char buffer[32] = "untouched";
        EXPECT_EQ(VstPlugin_GetParameterName(0, param, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(VstPlugin_GetParameter(0, param), 0.0f);
        EXPECT_EQ(VstPlugin_SetParameter(0, param, 0.5f), 0);
        EXPECT_NE(LastError().find("parameters 0 to 2; there is no parameter " + std::to_string(param)),
                  std::string::npos)
            << LastError();
    }
    EXPECT_TRUE(CallsLogged().empty());
}

// A negative count, as a careless plug-in may declare, is no parameters
// rather than the "no plug-in" answer.
TEST_F(ParametersTest, APluginWithoutParametersSaysSo) {
    for (int32_t declared : {0, -3}) {
        SCOPED_TRACE(declared);
        fixture.Template()->numParams = declared;
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        ASSERT_GE(index, 0);
        EXPECT_EQ(VstPlugin_GetParameterCount(index), 0);
        EXPECT_EQ(VstPlugin_SetParameter(index, 0, 1.0f), 0);
        EXPECT_NE(LastError().find("has no parameters"), std::string::npos) << LastError();
        OrvanePluginInfo info = {sizeof info, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(VstPlugin_GetInfo(index, &info), 1);
        EXPECT_EQ(info.Parameters, 0);
    }
}

// Each text request goes to the plug-in with the parameter as index and its
// own opcode.
TEST_F(ParametersTest, NameLabelAndDisplayAskTheirOwnOpcodeForTheParameter) {
    ASSERT_NE(LoadWithParameters(), nullptr);
    struct Case {
        int32_t(ORVANE_CALL* get)(int32_t, int32_t, char*, int32_t);
        int32_t opcode;
        const char* text;
    } cases[] = {
        {VstPlugin_GetParameterName, 8, "Name 2"},
        {VstPlugin_GetParameterLabel, 6, "Label 2"},
        {VstPlugin_GetParameterDisplay, 7, "Display 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fixture.Log()->count = 0;
        char buffer[64];
        std::memset(buffer, Untouched, sizeof buffer);
        EXPECT_EQ(c.get(0, 2, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, c.text);
        std::vector<FixtureCall> calls = CallsLogged();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].opcode, c.opcode);
        EXPECT_EQ(calls[0].index, 2);
    }
}

// However long the plug-in's text, the caller receives at most len bytes,
// zero-terminated, and nothing beyond them; from 256 on, and for no room at
// all, the plug-in is not asked.
TEST_F(ParametersTest, TextsArriveBoundedByLen) {
    FixtureInstance* instance = LoadWithParameters();
    ASSERT_NE(instance, nullptr);
    std::memset(instance->config.parameterText, 'p', 1100);
    instance->config.parameterText[1100] = 0;
    struct Case {
        int32_t len;
        int32_t result;
        size_t copied;
    } cases[] = {{1, 1, 0}, {2, 1, 1}, {10, 1, 9}, {255, 1, 254}, {256, 0, 0}, {0, 0, 0}, {-4, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        fixture.Log()->count = 0;
        std::string buffer(300, Untouched);
        EXPECT_EQ(VstPlugin_GetParameterDisplay(0, 1, &buffer[0], c.len), c.result);
        std::string expected(300, Untouched);
        if (c.result) {
            expected.replace(0, c.copied, c.copied, 'p');
            expected[c.copied] = 0;
        }
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(CallsLogged().size(), c.result ? 1u : 0u);
    }
    char dummy[4];
    EXPECT_EQ(VstPlugin_GetParameterName(0, 1, nullptr, 4), 0);
    EXPECT_EQ(VstPlugin_GetParameterName(0, 1, dummy, 256), 0);
    EXPECT_NE(LastError().find("1 to 255"), std::string::npos) << LastError();
}

// Values reach the plug-in clamped to 0..1; what it holds comes back.
TEST_F(ParametersTest, SetClampsAndGetReadsThePluginsValue) {
    FixtureInstance* instance = LoadWithParameters();
    ASSERT_NE(instance, nullptr);
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        float given;
        float stored;
    } cases[] = {{0.25f, 0.25f}, {0.0f, 0.0f}, {1.0f, 1.0f},       {-0.5f, 0.0f},      {1.5f, 1.0f},
                 {infinity, 1.0f}, {-infinity, 0.0f}, {std::nanf(""), 0.0f}, {-0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(VstPlugin_SetParameter(0, 2, c.given), 1);
        EXPECT_EQ(instance->config.params[2], c.stored);
        EXPECT_FALSE(std::signbit(instance->config.params[2]));
        EXPECT_EQ(VstPlugin_GetParameter(0, 2), c.stored);
    }
    instance->config.params[0] = 0.75f;  // as the plug-in's own editor would change it
    EXPECT_EQ(VstPlugin_GetParameter(0, 0), 0.75f);
}

// A fault inside getParameter or setParameter is absorbed: the failure
// result, the reason, and the plug-in still answers afterwards.
TEST_F(ParametersTest, AFaultInsideGetOrSetIsAbsorbed) {
    struct Case {
        int32_t site;
        const char* reason;
    } cases[] = {{FixtureSiteGetParameter, "faulted while reading parameter 1"},
                 {FixtureSiteSetParameter, "faulted while setting parameter 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fixture.Reset();
        fixture.Template()->numParams = 3;
        fixture.Template()->faultSite = c.site;
        fixture.Template()->faultKind = FixtureFaultAccessViolation;
        fixture.Template()->faultOnCall = 1;
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        ASSERT_GE(index, 0);
        if (c.site == FixtureSiteGetParameter)
            EXPECT_EQ(VstPlugin_GetParameter(index, 1), 0.0f);
        else
            EXPECT_EQ(VstPlugin_SetParameter(index, 1, 0.5f), 0);
        EXPECT_NE(LastError().find(c.reason), std::string::npos) << LastError();
        EXPECT_EQ(VstPlugin_SetParameter(index, 1, 0.5f), 1);
        EXPECT_EQ(VstPlugin_GetParameter(index, 1), 0.5f);
        EXPECT_EQ(VstPlugin_Free(index), -1);
    }
}

// The record holds the plug-in's own declarations; its size says how much
// was filled, and bytes beyond the library's record stay the caller's.
TEST_F(ParametersTest, InfoHoldsThePluginsDeclarationsAndItsOwnSize) {
    FixtureConfig* config = fixture.Template();
    config->uniqueID = 0x41424344;
    config->version = 1234;
    config->numInputs = 2;
    config->numOutputs = 6;
    config->numParams = 5;
    config->numPrograms = 16;
    config->flags = effFlagsIsSynth | effFlagsHasEditor | effFlagsProgramChunks | effFlagsCanReplacing;
    config->categoryAnswer = ORVANE_CATEGORY_SYNTH;
    LoadFixtureWithEmptyLog();
    struct {
        OrvanePluginInfo info;
        int32_t beyond[4];
    } grown;
    std::memset(&grown, 0x5A, sizeof grown);
    grown.info.Size = (int32_t)sizeof grown;
    ASSERT_EQ(VstPlugin_GetInfo(0, &grown.info), 1);
    EXPECT_EQ(grown.info.Size, 36);
    EXPECT_EQ(sizeof(OrvanePluginInfo), 36u);
    EXPECT_EQ(grown.info.UniqueId, 0x41424344);
    EXPECT_EQ(grown.info.Version, 1234);
    EXPECT_EQ(grown.info.Inputs, 2);
    EXPECT_EQ(grown.info.Outputs, 6);
    EXPECT_EQ(grown.info.Parameters, 5);
    EXPECT_EQ(grown.info.Programs, 16);
    EXPECT_EQ(grown.info.Flags, ORVANE_PLUGIN_INSTRUMENT | ORVANE_PLUGIN_EDITOR | ORVANE_PLUGIN_CHUNKS);
    EXPECT_EQ(grown.info.Category, ORVANE_CATEGORY_SYNTH);
    for (int32_t word : grown.beyond) EXPECT_EQ(word, 0x5A5A5A5A);

    config->flags = effFlagsCanReplacing;
    config->categoryAnswer = ORVANE_CATEGORY_EFFECT;
    LoadFixture();
    OrvanePluginInfo effect = {sizeof effect, 0, 0, 0, 0, 0, 0, -1, 0};
    ASSERT_EQ(VstPlugin_GetInfo(1, &effect), 1);
    EXPECT_EQ(effect.Flags, 0);
    EXPECT_EQ(effect.Category, ORVANE_CATEGORY_EFFECT);

    OrvanePluginInfo tooSmall;
    std::memset(&tooSmall, 0x5A, sizeof tooSmall);
    tooSmall.Size = 35;
    EXPECT_EQ(VstPlugin_GetInfo(0, &tooSmall), 0);
    EXPECT_EQ(tooSmall.UniqueId, 0x5A5A5A5A);
    EXPECT_EQ(VstPlugin_GetInfo(0, nullptr), 0);
    EXPECT_NE(LastError().find("Size"), std::string::npos) << LastError();
}

// Each thread keeps its own text; a call that succeeds leaves it; the copy
// is bounded and the result is the text's whole length.
TEST_F(ParametersTest, LastErrorIsPerThreadBoundedAndKeptBySuccess) {
    ASSERT_NE(LoadWithParameters(), nullptr);
    EXPECT_EQ(VstPlugin_SetParameter(0, 9, 0.5f), 0);
    std::string mine = LastError();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(VstPlugin_SetParameter(0, 1, 0.5f), 1);
    EXPECT_EQ(LastError(), mine);

    std::string other = "unset";
    int32_t otherLength = -1;
    std::thread([&] {
        char text[64] = "unset";
        otherLength = VstHost_GetLastError(text, sizeof text);
        other = text;
    }).join();
    EXPECT_EQ(otherLength, 0);
    EXPECT_EQ(other, "");

    char small[8];
    std::memset(small, Untouched, sizeof small);
    EXPECT_EQ(VstHost_GetLastError(small, 5), (int32_t)mine.size());
    EXPECT_EQ(std::string(small, 5), mine.substr(0, 4) + '\0');
    EXPECT_EQ(small[5], Untouched);
    EXPECT_EQ(VstHost_GetLastError(nullptr, 100), (int32_t)mine.size());
    EXPECT_EQ(VstHost_GetLastError(small, 0), (int32_t)mine.size());
    EXPECT_EQ(small[0], mine[0]);
}

// Why a load failed, for each way it fails.
TEST_F(ParametersTest, AFailedLoadSaysWhy) {
    std::string text = ScratchPath("not-a-plugin.txt");
    FILE* file = std::fopen(text.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("just words, no library\n", file);
    std::fclose(file);
    struct Case {
        const char* label;
        std::string path;
        void (*configure)(FixtureConfig*);
        const char* reason;
    } cases[] = {
        {"missing", "scratch/there-is-no-such-plugin", nullptr, "no such file"},
        {"text file", text, nullptr, "not a library"},
        {"no entry", FixturePath("fixture_noentry"), nullptr, "no entry point"},
        {"no instance", FixturePath("fixture_basic"), [](FixtureConfig* c) { c->nullEffect = true; },
         "no instance"},
        {"entry faults", FixturePath("fixture_basic"),
         [](FixtureConfig* c) {
             c->faultSite = FixtureSiteEntry;
             c->faultKind = FixtureFaultAccessViolation;
         },
         "faulted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture.Reset();
        if (c.configure) c.configure(fixture.Template());
        EXPECT_EQ(VstHost_LoadPlugin(c.path.c_str()), -1);
        EXPECT_NE(LastError().find(c.reason), std::string::npos) << LastError();
    }
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}

TEST(Version, IsPackedAndMatchesTheHeader) {
    int32_t version = VstHost_GetVersion();
    EXPECT_EQ(version, ORVANE_VERSION);
    EXPECT_GE(version >> 16, 1);
    EXPECT_EQ(version & ~0xFFFFFF, 0);
}

// The demo synth, a real plug-in: its eight parameters by name, unit and
// display, and a value set through the export heard in the display.
TEST(DemoSynthParameters, NamesUnitsAndDisplaysComeFromThePlugin) {
    ASSERT_EQ(VstHost_Init(), -1);
#if defined(_WIN32)
    int32_t index = VstHost_LoadPlugin("demosynth.dll");
#else
    int32_t index = VstHost_LoadPlugin("./demosynth.so");
#endif
    ASSERT_GE(index, 0) << LastError();
    ASSERT_EQ(VstPlugin_GetParameterCount(index), 8);
    const char* names[] = {"Wave", "Attack", "Decay", "Sustain", "Release", "Cutoff", "Detune", "Volume"};
    for (int32_t p = 0; p < 8; ++p) {
        char name[64];
        ASSERT_EQ(VstPlugin_GetParameterName(index, p, name, sizeof name), 1);
        EXPECT_STREQ(name, names[p]);
    }
    ASSERT_EQ(VstPlugin_SetParameter(index, 3, 0.5f), 1);
    EXPECT_EQ(VstPlugin_GetParameter(index, 3), 0.5f);
    char display[64], label[64];
    ASSERT_EQ(VstPlugin_GetParameterDisplay(index, 3, display, sizeof display), 1);
    ASSERT_EQ(VstPlugin_GetParameterLabel(index, 3, label, sizeof label), 1);
    EXPECT_STREQ(display, "50");
    EXPECT_STREQ(label, "%");
    OrvanePluginInfo info = {sizeof info, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(VstPlugin_GetInfo(index, &info), 1);
    EXPECT_EQ(info.Parameters, 8);
    EXPECT_EQ(info.Programs, 8);
    EXPECT_EQ(info.Outputs, 2);
    EXPECT_EQ(info.Flags & ORVANE_PLUGIN_INSTRUMENT, ORVANE_PLUGIN_INSTRUMENT);
    EXPECT_EQ(info.Category, ORVANE_CATEGORY_SYNTH);
    VstHost_Free();
}
