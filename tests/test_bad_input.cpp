// What a careless caller can hand the library: every export that takes a
// plug-in index with every kind of index that names none, before the host
// is set up, while plug-ins are loaded and after teardown; every export that
// needs the host, with none (one table each, a row per export); null pointers;
// sizes that are not whole frames; and program files cut short at every
// length or carrying absurd counts. None may crash, write past what it was
// given (AddressSanitizer watches) or touch a plug-in, and each answers the
// failure result its header comment gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const int32_t LoadedPlugins = 2;

// ---- Files ----

void File_Write(const std::string& path, const uint8_t* bytes, size_t size) {
    PlatformFile file = Platform_FileCreate(path.c_str());
    ASSERT_NE(file, nullptr) << path;
    if (size > 0) Platform_FileWrite(file, bytes, (uint32_t)size);
    Platform_FileClose(file);
}

void Put32BigEndian(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + (size_t)i] = (uint8_t)(value >> (24 - 8 * i));
}

void ExpectUntouched(const char* buffer, const char* what) { EXPECT_STREQ(buffer, "untouched") << what; }

// What a careless call could reach while plug-ins are loaded: a call for no
// plug-in must leave all of it as it was.
struct Snapshot {
    int32_t logCount;
    int32_t count;
    int32_t pending[LoadedPlugins];
    int32_t volume[LoadedPlugins];
    int32_t active[LoadedPlugins];
    int32_t program[LoadedPlugins];
    int32_t editor[LoadedPlugins];
    bool operator==(const Snapshot& other) const { return std::memcmp(this, &other, sizeof other) == 0; }
};

Snapshot Snapshot_Take(const FixtureHandle& fixture) {
    Snapshot snapshot;
    std::memset(&snapshot, 0, sizeof snapshot);
    snapshot.logCount = fixture.Log()->count;
    snapshot.count = VstHost_GetPluginCount();
    for (int32_t i = 0; i < LoadedPlugins && i < snapshot.count; ++i) {
        snapshot.pending[i] = Host_FindSlot(i)->PendingEvents;
        snapshot.volume[i] = VstPlugin_GetVolume(i);
        snapshot.active[i] = VstPlugin_GetActive(i);
        snapshot.program[i] = VstPlugin_GetCurrentProgramIndex(i);
        snapshot.editor[i] = Host_FindSlot(i)->EditorOpen;
    }
    return snapshot;
}

// Loads the fixture twice, with programs and parameters enough that a
// program or parameter number in a call is a valid one: a refusal can only
// come from the index. The MIDI gate and queue are open, so a note that
// found a slot would wait there.
void Host_SetUpWithTwoPlugins(FixtureHandle& fixture) {
    ASSERT_EQ(VstHost_Init(), -1);
    fixture.Template()->numPrograms = 2;
    fixture.Template()->numParams = 8;
    for (int32_t i = 0; i < LoadedPlugins; ++i) {
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), i);
        VstPlugin_SetVolume(i, 70);
    }
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
}

std::string LastError() {
    char text[512];
    VstHost_GetLastError(text, sizeof text);
    return text;
}

// A preset file the loaded fixture would accept, for the load row: the
// refusal must come from the index, not the file.
std::string ValidPresetFile() {
    std::string path = ScratchPath("bad_input_valid.fxp");
    Bytes file(56, 0);
    std::memcpy(&file[0], "CcnK", 4);
    std::memcpy(&file[8], "FxCk", 4);
    Put32BigEndian(file, 16, 0x4F727646);  // the fixture's uniqueID
    File_Write(path, file.data(), file.size());
    return path;
}

// ---- An index that names no plug-in ----

const char Mark = '#';

// What a row's call is handed, marked so that any write shows.
struct CallScratch {
    char text[64];
    OrvanePluginInfo info;
    std::string acceptedPreset;
    std::string newPreset;  // where a save would create its file
};

CallScratch CallScratch_Make(const std::string& acceptedPreset) {
    CallScratch scratch;
    std::memset(scratch.text, Mark, sizeof scratch.text);
    std::memset(&scratch.info, Mark, sizeof scratch.info);
    scratch.info.Size = (int32_t)sizeof scratch.info;
    scratch.acceptedPreset = acceptedPreset;
    scratch.newPreset = ScratchPath("bad_input_out.fxp");
    return scratch;
}

// Beyond the plug-ins and slots, which no row may touch.
enum class Untouched { Nothing, Text, Info, NoFileCreated };

// One export with an index: its call, the answer its header comment gives
// for no plug-in (none for an export that answers nothing), what it must
// leave as it was, and whether it must also say why (the extensions name
// the index in the thread's last failure).
struct NoPluginCase {
    const char* name;
    double (*call)(int32_t index, CallScratch& scratch);
    std::optional<double> answer;
    Untouched untouched;
    bool saysWhy;
};

const NoPluginCase NoPluginCases[] = {
    {"VstPlugin_Free", [](int32_t i, CallScratch&) -> double { return VstPlugin_Free(i); }, 0, Untouched::Nothing,
     false},
    {"SendFixData",
     [](int32_t i, CallScratch&) -> double {
         SendFixData(i, 0x90, 0, 60, 100, 0);
         return 0;
     },
     std::nullopt, Untouched::Nothing, false},
    {"VstPlugin_SetVolume",
     [](int32_t i, CallScratch&) -> double {
         VstPlugin_SetVolume(i, 50);
         return 0;
     },
     std::nullopt, Untouched::Nothing, false},
    {"VstPlugin_GetVolume", [](int32_t i, CallScratch&) -> double { return VstPlugin_GetVolume(i); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_Reset",
     [](int32_t i, CallScratch&) -> double {
         VstPlugin_Reset(i);
         return 0;
     },
     std::nullopt, Untouched::Nothing, false},
    {"VstPlugin_GetVendorString",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetVendorString(i, s.text, sizeof s.text); }, 0,
     Untouched::Text, false},
    {"VstPlugin_GetEffectName",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetEffectName(i, s.text, sizeof s.text); }, 0,
     Untouched::Text, false},
    {"VstPlugin_GetProgramCount", [](int32_t i, CallScratch&) -> double { return VstPlugin_GetProgramCount(i); }, -1,
     Untouched::Nothing, false},
    {"VstPlugin_GetProgramName",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetProgramName(i, 0, s.text, sizeof s.text); }, 0,
     Untouched::Text, false},
    {"VstPlugin_SetProgram", [](int32_t i, CallScratch&) -> double { return VstPlugin_SetProgram(i, 1); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_GetCurrentProgramIndex",
     [](int32_t i, CallScratch&) -> double { return VstPlugin_GetCurrentProgramIndex(i); }, -1, Untouched::Nothing,
     false},
    {"VstPlugin_SetActive", [](int32_t i, CallScratch&) -> double { return VstPlugin_SetActive(i, 1); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_GetActive", [](int32_t i, CallScratch&) -> double { return VstPlugin_GetActive(i); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_OpenEditor_InAWindow",
     [](int32_t i, CallScratch&) -> double { return VstPlugin_OpenEditor(i, (void*)0x1234); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_OpenEditor_WithoutAWindow",
     [](int32_t i, CallScratch&) -> double { return VstPlugin_OpenEditor(i, nullptr); }, 0, Untouched::Nothing,
     false},
    {"VstPlugin_CloseEditor", [](int32_t i, CallScratch&) -> double { return VstPlugin_CloseEditor(i); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_EditIdle", [](int32_t i, CallScratch&) -> double { return VstPlugin_EditIdle(i); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_GetEditorHeight", [](int32_t i, CallScratch&) -> double { return VstPlugin_GetEditorHeight(i); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_GetEditorWidth", [](int32_t i, CallScratch&) -> double { return VstPlugin_GetEditorWidth(i); }, 0,
     Untouched::Nothing, false},
    {"VstPlugin_SavePreset",
     [](int32_t i, CallScratch& s) -> double {
         VstPlugin_SavePreset(i, s.newPreset.c_str());
         return 0;
     },
     std::nullopt, Untouched::NoFileCreated, false},
    {"VstPlugin_LoadPreset",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_LoadPreset(i, s.acceptedPreset.c_str()); }, 1,
     Untouched::Nothing, false},
    {"VstPlugin_GetParameterCount",
     [](int32_t i, CallScratch&) -> double { return VstPlugin_GetParameterCount(i); }, -1, Untouched::Nothing, true},
    {"VstPlugin_GetParameterName",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetParameterName(i, 0, s.text, sizeof s.text); },
     0, Untouched::Text, true},
    {"VstPlugin_GetParameterLabel",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetParameterLabel(i, 0, s.text, sizeof s.text); },
     0, Untouched::Text, true},
    {"VstPlugin_GetParameterDisplay",
     [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetParameterDisplay(i, 0, s.text, sizeof s.text); },
     0, Untouched::Text, true},
    {"VstPlugin_GetParameter", [](int32_t i, CallScratch&) -> double { return VstPlugin_GetParameter(i, 0); }, 0.0,
     Untouched::Nothing, true},
    {"VstPlugin_SetParameter", [](int32_t i, CallScratch&) -> double { return VstPlugin_SetParameter(i, 0, 0.5f); },
     0, Untouched::Nothing, true},
    {"VstPlugin_GetInfo", [](int32_t i, CallScratch& s) -> double { return VstPlugin_GetInfo(i, &s.info); }, 0,
     Untouched::Info, true},
};

void PrintTo(const NoPluginCase& row, std::ostream* out) { *out << row.name; }

// The indices that name no plug-in while `count` are loaded.
std::vector<int32_t> BadIndices(int32_t count) {
    return {-1, -2, INT32_MIN, INT32_MIN + 1, count, count + 1, 7, 1 << 20, INT32_MAX - 1, INT32_MAX};
}

class NoPlugin : public ::testing::TestWithParam<NoPluginCase> {
protected:
    void SetUp() override {
        fixture = Fixture_Open("fixture_basic");
        acceptedPreset = ValidPresetFile();
    }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
        Fixture_Close(fixture);
    }

    // The row's call with each index: its answer, what it leaves, its reason.
    void Expect_NoPluginAnswers(const std::vector<int32_t>& indices) {
        const NoPluginCase& row = GetParam();
        CallScratch marked = CallScratch_Make(acceptedPreset);
        for (int32_t index : indices) {
            SCOPED_TRACE(std::string(row.name) + " with index " + std::to_string(index));
            CallScratch scratch = marked;
            // Some other failure first, so a reason left from before cannot pass.
            VstHost_LoadPlugin(ScratchPath("bad_input_none.so").c_str());
            double answer = row.call(index, scratch);
            if (row.answer) {
                EXPECT_EQ(answer, *row.answer);
            }
            switch (row.untouched) {
            case Untouched::Nothing: break;
            case Untouched::Text:
                EXPECT_EQ(std::string(scratch.text, sizeof scratch.text), std::string(sizeof scratch.text, Mark));
                break;
            case Untouched::Info: EXPECT_EQ(std::memcmp(&scratch.info, &marked.info, sizeof marked.info), 0); break;
            case Untouched::NoFileCreated: EXPECT_FALSE(File_Exists(scratch.newPreset)); break;
            }
            if (row.saysWhy) {
                EXPECT_NE(LastError().find("no plug-in at index " + std::to_string(index)), std::string::npos)
                    << LastError();
            }
        }
    }
    // With no host: no plug-in is asked or made.
    void Expect_NoPluginAnswersWithoutAHost() {
        fixture.Log()->count = 0;
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(16);
        Expect_NoPluginAnswers(BadIndices(0));
        EXPECT_EQ(fixture.Log()->count, 0) << "a plug-in was asked or made";
        EXPECT_EQ(VstHost_GetPluginCount(), 0);
    }

    FixtureHandle fixture{};
    std::string acceptedPreset;
};

// ---- The host functions that need no index ----

// One export that takes EngineLock or the plug-in list, called with no
// host: the failure its header comment gives (none for an export that
// answers nothing). No plug-in is made and the count stays 0.
struct NoHostCase {
    const char* name;
    double (*call)();
    std::optional<double> answer;
};

const NoHostCase NoHostCases[] = {
    {"VstHost_GetPluginCount", []() -> double { return VstHost_GetPluginCount(); }, 0},
    {"VstHost_LoadPlugin", []() -> double { return VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()); }, -1},
    // The answer here: the samples that are not silence.
    {"VstPlugin_MixerOutput",
     []() -> double {
         int16_t block[8];
         std::memset(block, 0x55, sizeof block);
         VstPlugin_MixerOutput(block, sizeof block);
         return (double)std::count_if(std::begin(block), std::end(block), [](int16_t sample) { return sample != 0; });
     },
     0},
    {"VstHost_StartWriteOutFile", []() -> double { return VstHost_StartWriteOutFile(0); }, 0},
    {"VstHost_StopWriteOutFile", []() -> double { return VstHost_StopWriteOutFile(0); }, 0},
    {"VstHost_DoWriteOutFile",
     []() -> double {
         VstHost_DoWriteOutFile(8192);
         return 0;
     },
     std::nullopt},
    {"VstHost_CloseOutFile", []() -> double { return VstHost_CloseOutFile(); }, 0},
    {"SendFixData",
     []() -> double {
         SendFixData(0, 0x90, 0, 60, 100, 0);
         return 0;
     },
     std::nullopt},
    {"FreeMidiEvents",
     []() -> double {
         FreeMidiEvents();
         return 0;
     },
     std::nullopt},
    // A teardown with nothing to tear down.
    {"VstHost_Free",
     []() -> double {
         VstHost_Free();
         return 0;
     },
     std::nullopt},
};

void PrintTo(const NoHostCase& row, std::ostream* out) { *out << row.name; }

class NoHost : public ::testing::TestWithParam<NoHostCase> {
protected:
    void SetUp() override { fixture = Fixture_Open("fixture_basic"); }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
        Fixture_Close(fixture);
    }
    void Expect_NoHostAnswers() {
        const NoHostCase& row = GetParam();
        fixture.Log()->count = 0;
        // Open, so that a note that found a host would be queued.
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(16);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(row.name) + (round ? ", called again" : ""));
            double answer = row.call();
            if (row.answer) {
                EXPECT_EQ(answer, *row.answer);
            }
            EXPECT_EQ(VstHost_GetPluginCount(), 0);
            EXPECT_EQ(fixture.Log()->count, 0) << "a plug-in was asked or made";
        }
    }

    FixtureHandle fixture{};
};

// Playback without a host keeps the device fed (with silence) and stops
// cleanly, leaving no thread or buffer behind.
void ExpectPlaybackWithoutHost() {
    VstHost_InitSound(44100, 2, 16, 0);
    int64_t filled = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    EXPECT_TRUE(WaitFor([&] { return Player_Probe().BuffersFilled >= filled + 3; })) << "the player stalled";
    VstHost_SoundStop();
    VstHost_SoundFree();
    PlayerProbe probe = Player_Probe();
    EXPECT_EQ(probe.Thread, nullptr);
    EXPECT_EQ(probe.Device, nullptr);
    EXPECT_EQ(probe.BuffersTaken, 0);
}

// The host set up with plug-ins, then torn down: everything answers as
// before the first set-up.
void Host_SetUpAndFree(FixtureHandle& fixture) {
    Host_SetUpWithTwoPlugins(fixture);
    VstHost_Free();
}

}  // namespace

// The BeforeTheHostIsSetUp tests run a second time alone, in a fresh
// process where the host has never been set up; beside the other tests the
// host is brought down first, which leaves the same state.
TEST_P(NoPlugin, BeforeTheHostIsSetUp) {
    VstHost_Free();
    Expect_NoPluginAnswersWithoutAHost();
}

TEST_P(NoPlugin, BesideLoadedPluginsTouchesNothing) {
    Host_SetUpWithTwoPlugins(fixture);
    if (HasFatalFailure()) return;
    Snapshot before = Snapshot_Take(fixture);
    Expect_NoPluginAnswers(BadIndices(LoadedPlugins));
    EXPECT_TRUE(Snapshot_Take(fixture) == before) << "a call for no plug-in reached a plug-in or a slot";
}

TEST_P(NoPlugin, AfterTheHostIsFreed) {
    Host_SetUpAndFree(fixture);
    if (HasFatalFailure()) return;
    Expect_NoPluginAnswersWithoutAHost();
}

INSTANTIATE_TEST_SUITE_P(Exports, NoPlugin, ::testing::ValuesIn(NoPluginCases),
                         [](const ::testing::TestParamInfo<NoPluginCase>& info) { return std::string(info.param.name); });

TEST_P(NoHost, BeforeTheHostIsSetUp) {
    VstHost_Free();
    Expect_NoHostAnswers();
}

TEST_P(NoHost, AfterTheHostIsFreed) {
    Host_SetUpAndFree(fixture);
    if (HasFatalFailure()) return;
    Expect_NoHostAnswers();
}

INSTANTIATE_TEST_SUITE_P(Exports, NoHost, ::testing::ValuesIn(NoHostCases),
                         [](const ::testing::TestParamInfo<NoHostCase>& info) { return std::string(info.param.name); });

TEST(NoHostPlayback, BeforeTheHostIsSetUp) {
    VstHost_Free();
    ExpectPlaybackWithoutHost();
}

TEST(NoHostPlayback, AfterTheHostIsFreed) {
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    Host_SetUpAndFree(fixture);
    ExpectPlaybackWithoutHost();
    Eventint(0);
    CreateMidiEvents(0);
    Fixture_Close(fixture);
}

class BadInputLoaded : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture_Open("fixture_basic");
        Host_SetUpWithTwoPlugins(fixture);
    }
    void TearDown() override {
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
        Fixture_Close(fixture);
    }

    FixtureHandle fixture{};
};

// A program position that names no entry of the list read at load.
TEST_F(BadInputLoaded, ProgramPositionsBeyondTheListAnswerZero) {
    for (int32_t program : {-1, INT32_MIN, 2, 3, INT32_MAX}) {
        char buffer[64] = "untouched";
        EXPECT_EQ(VstPlugin_GetProgramName(0, program, buffer, sizeof buffer), 0) << program;
        ExpectUntouched(buffer, "program name");
    }
}

// Null pointers where a caller could pass them: refused with the failure
// result, nothing written and nothing sent that would need them.
TEST_F(BadInputLoaded, NullPointersAreRefused) {
    EXPECT_EQ(VstHost_LoadPlugin(nullptr), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), LoadedPlugins);
    EXPECT_EQ(VstPlugin_GetVendorString(0, nullptr, 64), 0);
    EXPECT_EQ(VstPlugin_GetEffectName(0, nullptr, 64), 0);
    EXPECT_EQ(VstPlugin_GetProgramName(0, 0, nullptr, 64), 0);
    EXPECT_EQ(VstPlugin_LoadPreset(0, nullptr), 1);
    VstPlugin_SavePreset(0, nullptr);
    EXPECT_EQ(VstHost_LoadLameDll(nullptr), 0);
    OrvaneOutputFormat format = {44100, 2, 128};
    EXPECT_EQ(VstHost_CreateOutFile(nullptr, 0, &format), 0);
    EXPECT_EQ(VstHost_CloseOutFile(), 0) << "no WAV file was opened";
    std::string wav = ScratchPath("bad_input_null_format.wav");
    EXPECT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, nullptr), 0);
    EXPECT_FALSE(File_Exists(wav));
    EXPECT_EQ(VstHost_CreateOutFile(nullptr, 1, &format), 0);
    VstHost_CloseOutFile();
    VstPlugin_MixerOutput(nullptr, 8192);
    // A null window is a caller's choice; the plug-in gets it as it came.
    EXPECT_EQ(VstPlugin_OpenEditor(0, nullptr), -1);
    EXPECT_EQ(VstPlugin_CloseEditor(0), -1);
}

// The mixer writes whole frames only, never past the byte count it was
// given; a count below one frame writes nothing. The blocks are exactly as
// large as the count says, so any overrun is AddressSanitizer's to report.
TEST_F(BadInputLoaded, MixSizesBelowOrBetweenFramesStayInsideTheBlock) {
    VstPlugin_SetActive(0, 1);
    for (int32_t bytes : {INT32_MIN, -8192, -4, -1, 0, 1, 2, 3, 5, 6, 7, 4094, 8190, 8191}) {
        size_t allocated = bytes > 0 ? (size_t)bytes : 1;
        std::vector<uint8_t>* block = new std::vector<uint8_t>(allocated, 0xA5);
        VstPlugin_MixerOutput((int16_t*)block->data(), bytes);
        size_t written = bytes >= 4 ? (size_t)bytes / 4 * 4 : 0;
        for (size_t i = written; i < allocated; ++i) ASSERT_EQ((*block)[i], 0xA5) << bytes << " bytes, byte " << i;
        delete block;
    }
}

// Offline blocks of no size write nothing; the file keeps its length.
TEST_F(BadInputLoaded, OfflineBlocksOfNoSizeWriteNothing) {
    std::string wav = ScratchPath("bad_input_sizes.wav");
    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, &format), 1);
    for (int32_t bytes : {INT32_MIN, -8192, -1, 0}) VstHost_DoWriteOutFile(bytes);
    VstHost_DoWriteOutFile(8192);
    ASSERT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(File_Size(wav), 44 + 8192);
}

// ---- Program files cut short, or with absurd counts ----

class BadPresetFiles : public BadInputLoaded {
protected:
    // The plug-in's calls since the mark.
    std::vector<FixtureCall> CallsSince(int32_t mark) {
        std::vector<FixtureCall> all = Fixture_Calls(fixture, nullptr);
        return std::vector<FixtureCall>(all.begin() + mark, all.end());
    }

    // Saves the plug-in's program, then loads every prefix of the file.
    // check(length, answer, calls) judges each.
    template <typename Check>
    void LoadEveryPrefix(int32_t index, const char* name, Check check) {
        std::string whole = ScratchPath((std::string(name) + "_whole.fxp").c_str());
        VstPlugin_SavePreset(index, whole.c_str());
        Bytes file = File_ReadAll(whole);
        ASSERT_GT(file.size(), 60u);
        std::string cut = ScratchPath((std::string(name) + "_cut.fxp").c_str());
        for (size_t length = 0; length <= file.size(); ++length) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length) + " bytes");
            // A file of exactly the prefix, so a read past it shows.
            File_Write(cut, file.data(), length);
            fixture.Log()->count = 0;
            int32_t answer = VstPlugin_LoadPreset(index, cut.c_str());
            check(length, answer, CallsSince(0));
        }
    }
};

// A parameter file: before its whole header nothing is sent and the answer
// is 1; from there on every value held whole is set, in order, and no
// partial one.
TEST_F(BadPresetFiles, ParameterFileCutAtEveryLength) {
    FixtureInstance* instance = fixture.Instance(Host_FindSlot(1)->Effect);
    for (int i = 0; i < 8; ++i) instance->config.params[i] = 0.0625f * (float)(i + 1);
    LoadEveryPrefix(1, "parameters", [](size_t length, int32_t answer, const std::vector<FixtureCall>& calls) {
        if (length < 56) {
            EXPECT_EQ(answer, 1);
            EXPECT_TRUE(calls.empty());
            return;
        }
        EXPECT_EQ(answer, 0);
        size_t values = (length - 56) / 4;
        std::vector<FixtureCall> set;
        for (const FixtureCall& call : calls)
            if (call.opcode == FixtureLogSetParameter) set.push_back(call);
        ASSERT_EQ(set.size(), values);
        for (size_t i = 0; i < values; ++i) {
            EXPECT_EQ(set[i].index, (int32_t)i);
            EXPECT_EQ(set[i].opt, 0.0625f * (float)(i + 1));
        }
    });
}

// A chunk file: before its whole header nothing is sent and the answer is
// 1; from there on the block is what the file holds behind the header.
TEST_F(BadPresetFiles, ChunkFileCutAtEveryLength) {
    FixtureInstance* instance = fixture.Instance(Host_FindSlot(1)->Effect);
    instance->effect.flags |= effFlagsProgramChunks;
    instance->config.chunkAnswer = 24;
    for (int i = 0; i < 24; ++i) instance->config.chunk[i] = (uint8_t)(0x40 + i);
    LoadEveryPrefix(1, "chunk", [&](size_t length, int32_t answer, const std::vector<FixtureCall>& calls) {
        if (length < 60) {
            EXPECT_EQ(answer, 1);
            EXPECT_TRUE(calls.empty());
            return;
        }
        EXPECT_EQ(answer, 0);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().opcode, effSetChunk);
        EXPECT_EQ(instance->lastChunkSetSize, (VstIntPtr)(length - 60));
        for (size_t i = 0; i < length - 60; ++i) EXPECT_EQ((int)instance->lastChunkSet[i], 0x40 + (int)i);
    });
}

struct AbsurdCount {
    const char* label;
    size_t offset;   // the field patched
    uint32_t value;
    size_t valuesSet;  // of the file's 8 values, for the plug-in's 8 parameters
};

// Counts that promise what the file or the plug-in does not have: only
// values the file holds whole and the plug-in has are set; a negative count
// sets none. Sizes the loader does not read change nothing.
TEST_F(BadPresetFiles, AbsurdCountsSetOnlyWhatIsThere) {
    const AbsurdCount cases[] = {
        {"numParams INT32_MAX", 24, 0x7FFFFFFFu, 8},
        {"numParams 9", 24, 9, 8},
        {"numParams 1000000", 24, 1000000, 8},
        {"numParams -1", 24, 0xFFFFFFFFu, 0},
        {"numParams INT32_MIN", 24, 0x80000000u, 0},
        {"byteSize 0xFFFFFFFF", 4, 0xFFFFFFFFu, 8},
        {"byteSize 0", 4, 0, 8},
    };
    std::string whole = ScratchPath("absurd_whole.fxp");
    VstPlugin_SavePreset(0, whole.c_str());
    Bytes file = File_ReadAll(whole);
    ASSERT_EQ(file.size(), 56u + 4u * 8u);
    for (const AbsurdCount& row : cases) {
        SCOPED_TRACE(row.label);
        Bytes patched = file;
        Put32BigEndian(patched, row.offset, row.value);
        std::string path = ScratchPath("absurd.fxp");
        File_Write(path, patched.data(), patched.size());
        fixture.Log()->count = 0;
        EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
        size_t set = 0;
        for (const FixtureCall& call : Fixture_Calls(fixture, nullptr)) {
            if (call.opcode != FixtureLogSetParameter) continue;
            EXPECT_LT(call.index, 8) << "an index the plug-in does not have";
            ++set;
        }
        EXPECT_EQ(set, row.valuesSet);
    }
}

// A chunk file whose chunkSize field claims far more, or less, than it holds:
// the block handed over is what the file holds.
TEST_F(BadPresetFiles, AbsurdChunkSizesHandOverWhatTheFileHolds) {
    FixtureInstance* instance = fixture.Instance(Host_FindSlot(1)->Effect);
    instance->effect.flags |= effFlagsProgramChunks;
    instance->config.chunkAnswer = 16;
    std::string whole = ScratchPath("absurd_chunk_whole.fxp");
    VstPlugin_SavePreset(1, whole.c_str());
    Bytes file = File_ReadAll(whole);
    ASSERT_EQ(file.size(), 76u);
    for (uint32_t chunkSize : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 15u, 17u}) {
        SCOPED_TRACE(chunkSize);
        Bytes patched = file;
        Put32BigEndian(patched, 56, chunkSize);
        std::string path = ScratchPath("absurd_chunk.fxp");
        File_Write(path, patched.data(), patched.size());
        EXPECT_EQ(VstPlugin_LoadPreset(1, path.c_str()), 0);
        EXPECT_EQ(instance->lastChunkSetSize, 16);
    }
}
