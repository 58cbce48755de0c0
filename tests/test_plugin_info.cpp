// Names, program lists, program selection and the processing switch, on
// fixture plug-ins loaded through the real loader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

const char Untouched = '#';

class PluginInfoTest : public HostWithFixture {};

std::string Filled(size_t size) { return std::string(size, Untouched); }

}  // namespace

struct NameCase {
    const char* label;
    int32_t len;
    bool asked;
    size_t copied;  // characters that arrive, followed by a zero byte
};

// The plug-in writes into the library's own buffer: however long its name,
// the caller's buffer receives at most len bytes, zero-terminated.
TEST_F(PluginInfoTest, NamesArriveBoundedByLenAndOnlyBelow256) {
    std::string longName(1100, 'v');
    std::strcpy(fixture.Template()->vendor, longName.c_str());
    std::strcpy(fixture.Template()->effectName, "Fixture Effect");
    AEffect* effect = LoadFixtureWithEmptyLog();
    const NameCase cases[] = {
        {"len 255 asks", 255, true, 254}, {"len 256 does not", 256, false, 0}, {"len 1000", 1000, false, 0},
        {"len 0 asks, copies nothing", 0, true, 0}, {"negative len", -4, true, 0}, {"len 1", 1, true, 0},
        {"len 6", 6, true, 5},
    };
    for (const NameCase& row : cases) {
        for (bool vendor : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.label << (vendor ? ", vendor" : ", effect name"));
            const char* name = vendor ? longName.c_str() : "Fixture Effect";
            size_t expected = std::min(row.copied, std::strlen(name));
            std::string buffer = Filled(300);
            fixture.Log()->count = 0;
            int32_t result = vendor ? VstPlugin_GetVendorString(0, &buffer[0], row.len)
                                    : VstPlugin_GetEffectName(0, &buffer[0], row.len);
            EXPECT_EQ(result, -1);
            std::vector<FixtureCall> calls = CallsLogged();
            ASSERT_EQ(calls.size(), row.asked ? 1u : 0u);
            if (row.asked) {
                EXPECT_EQ(calls[0].effect, effect);
                EXPECT_EQ(calls[0].opcode, vendor ? effGetVendorString : effGetEffectName);
                EXPECT_NE(calls[0].ptr, (void*)&buffer[0]) << "never the caller's buffer";
            }
            bool written = row.asked && row.len > 0;
            std::string want = Filled(300);
            if (written) {
                want.replace(0, expected, name, expected);
                want[expected] = 0;
            }
            EXPECT_EQ(buffer, want);
        }
    }
}

TEST_F(PluginInfoTest, PluginThatWritesNoNameLeavesTheBufferAndNullBufferIsRefused) {
    fixture.Template()->writeNames = false;
    LoadFixtureWithEmptyLog();
    std::string buffer = Filled(32);
    EXPECT_EQ(VstPlugin_GetVendorString(0, &buffer[0], 32), -1);
    EXPECT_EQ(VstPlugin_GetEffectName(0, &buffer[0], 32), -1);
    EXPECT_EQ(buffer, Filled(32));
    EXPECT_EQ(CallsLogged().size(), 2u) << "asked all the same";

    fixture.Log()->count = 0;
    EXPECT_EQ(VstPlugin_GetVendorString(0, nullptr, 32), 0);
    EXPECT_EQ(VstPlugin_GetEffectName(0, nullptr, 0), 0);
    EXPECT_EQ(VstPlugin_GetProgramName(0, 0, nullptr, 32), 0);
    EXPECT_TRUE(CallsLogged().empty());
}

// Program 2 of four declined its name at load, so the list has three
// entries and position 2 is program 3.
TEST_F(PluginInfoTest, ProgramListSkipsAProgramWhoseNameRequestFailed) {
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 4;
    config->programNameAnswer[2] = 1;
    LoadFixtureWithEmptyLog();
    EXPECT_EQ(VstPlugin_GetProgramCount(0), 3);
    std::string buffer = Filled(32);
    ASSERT_EQ(VstPlugin_GetProgramName(0, 2, &buffer[0], 32), -1);
    EXPECT_STREQ(buffer.c_str(), "Program 3");
    for (int32_t program : {3, -1, 100}) {
        std::string untouched = Filled(32);
        EXPECT_EQ(VstPlugin_GetProgramName(0, program, &untouched[0], 32), 0) << program;
        EXPECT_EQ(untouched, Filled(32)) << program;
    }
    EXPECT_TRUE(CallsLogged().empty()) << "names come from the list read at load";
}

TEST_F(PluginInfoTest, PluginWithoutProgramsHasAnEmptyList) {
    LoadFixtureWithEmptyLog();
    EXPECT_EQ(VstPlugin_GetProgramCount(0), 0);
    std::string buffer = Filled(16);
    EXPECT_EQ(VstPlugin_GetProgramName(0, 0, &buffer[0], 16), 0);
    EXPECT_EQ(buffer, Filled(16));
}

struct ProgramNameCase {
    int32_t count;
    size_t bytes;  // bytes of the name (with its zero) that arrive
};

// A seven-character name: count 4 gives four characters and no zero, 8 and
// 20 give the name and its zero; bytes behind stay as they were. A name of
// 300 characters arrives as 255 characters without a zero.
TEST_F(PluginInfoTest, ProgramNameCopiesAtMostCountBytesCappedAt255) {
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 1;
    std::strcpy(config->programNames[0], "Seven77");
    LoadFixtureWithEmptyLog();
    const std::string seven("Seven77", 8);
    const ProgramNameCase cases[] = {{4, 4}, {7, 7}, {8, 8}, {20, 8}, {0, 0}, {-3, 0}};
    for (const ProgramNameCase& row : cases) {
        std::string buffer = Filled(40);
        EXPECT_EQ(VstPlugin_GetProgramName(0, 0, &buffer[0], row.count), -1) << row.count;
        std::string want = Filled(40);
        want.replace(0, row.bytes, seven, 0, row.bytes);
        EXPECT_EQ(buffer, want) << row.count;
    }

    // No fixture name can be longer than the loader's buffer, so the list
    // gets its long entry directly.
    const std::string longName(300, 'n');
    Host_FindSlot(0)->ProgramNames.push_back(longName);
    for (int32_t count : {300, 256, 255}) {
        std::string buffer = Filled(400);
        EXPECT_EQ(VstPlugin_GetProgramName(0, 1, &buffer[0], count), -1) << count;
        EXPECT_EQ(buffer, std::string(255, 'n') + Filled(145)) << count;
    }
}

// The number goes to the plug-in unchecked and is recorded even when the
// plug-in faults; reading the current program asks nothing.
TEST_F(PluginInfoTest, SetProgramSendsAnyNumberAndRecordsIt) {
    fixture.Template()->numPrograms = 3;
    AEffect* effect = LoadFixtureWithEmptyLog();
    EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(0), 0);
    fixture.Instance(effect)->config.faultSite = effSetProgram;
    fixture.Instance(effect)->config.faultKind = FixtureFaultAccessViolation;
    fixture.Instance(effect)->config.faultOnCall = 0;
    for (int32_t program : {2, -5, 1000}) {
        fixture.Log()->count = 0;
        EXPECT_EQ(VstPlugin_SetProgram(0, program), -1);
        std::vector<FixtureCall> calls = CallsLogged();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].opcode, effSetProgram);
        EXPECT_EQ(calls[0].value, program);
        EXPECT_EQ(calls[0].index, 0);
        EXPECT_EQ(calls[0].ptr, nullptr);
        fixture.Log()->count = 0;
        EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(0), program);
        EXPECT_TRUE(CallsLogged().empty());
    }
    EXPECT_EQ(VstPlugin_GetProgramCount(0), 3) << "the list is fixed at load";
}

struct ActiveCase {
    int32_t argument;
    uint8_t stored;
};

// Only the low byte counts: 256 is false, 257 and -1 are true. The switch
// answers 1, not -1, and tells the plug-in nothing.
TEST_F(PluginInfoTest, SetActiveReadsTheLowByteAndAnswersOne) {
    LoadFixtureWithEmptyLog();
    EXPECT_EQ(VstPlugin_GetActive(0), 0) << "off after load";
    const ActiveCase cases[] = {{1, 1}, {0, 0}, {256, 0}, {257, 1}, {-1, 0xFF}, {0x7F00, 0}, {2, 2}};
    for (const ActiveCase& row : cases) {
        EXPECT_EQ(VstPlugin_SetActive(0, row.argument), 1) << row.argument;
        EXPECT_EQ(Host_FindSlot(0)->Active.load(), row.stored) << row.argument;
        EXPECT_EQ(VstPlugin_GetActive(0), row.stored ? 1 : 0) << row.argument;
    }
    EXPECT_TRUE(CallsLogged().empty());
}
