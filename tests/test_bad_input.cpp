// What a careless caller can hand the library: every export that takes a
// plug-in index with every kind of index that names none, before the host
// is set up, while plug-ins are loaded and after teardown; null pointers;
// sizes that are not whole frames; and program files cut short at every
// length or carrying absurd counts. None may crash, write past what it was
// given (AddressSanitizer watches) or touch a plug-in, and each answers the
// failure result its header comment gives.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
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

// ---- Calls that take a plug-in index ----

// Each makes its call with the index and checks the answer for no plug-in.
struct IndexCall {
    const char* name;
    void (*call)(int32_t index, const std::string& scratch);
};

void ExpectUntouched(const char* buffer, const char* what) { EXPECT_STREQ(buffer, "untouched") << what; }

const IndexCall IndexCalls[] = {
    {"VstPlugin_Free", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_Free(i), 0); }},
    {"SendFixData", [](int32_t i, const std::string&) { SendFixData(i, 0x90, 0, 60, 100, 0); }},
    {"VstPlugin_SetVolume", [](int32_t i, const std::string&) { VstPlugin_SetVolume(i, 50); }},
    {"VstPlugin_GetVolume", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_GetVolume(i), 0); }},
    {"VstPlugin_Reset", [](int32_t i, const std::string&) { VstPlugin_Reset(i); }},
    {"VstPlugin_GetVendorString",
     [](int32_t i, const std::string&) {
         char buffer[64] = "untouched";
         EXPECT_EQ(VstPlugin_GetVendorString(i, buffer, sizeof buffer), 0);
         ExpectUntouched(buffer, "vendor");
     }},
    {"VstPlugin_GetEffectName",
     [](int32_t i, const std::string&) {
         char buffer[64] = "untouched";
         EXPECT_EQ(VstPlugin_GetEffectName(i, buffer, sizeof buffer), 0);
         ExpectUntouched(buffer, "effect name");
     }},
    {"VstPlugin_GetProgramCount", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_GetProgramCount(i), -1); }},
    {"VstPlugin_GetProgramName",
     [](int32_t i, const std::string&) {
         char buffer[64] = "untouched";
         EXPECT_EQ(VstPlugin_GetProgramName(i, 0, buffer, sizeof buffer), 0);
         ExpectUntouched(buffer, "program name");
     }},
    {"VstPlugin_SetProgram", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_SetProgram(i, 1), 0); }},
    {"VstPlugin_GetCurrentProgramIndex",
     [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(i), -1); }},
    {"VstPlugin_SetActive", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_SetActive(i, 1), 0); }},
    {"VstPlugin_GetActive", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_GetActive(i), 0); }},
    {"VstPlugin_OpenEditor", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_OpenEditor(i, nullptr), 0); }},
    {"VstPlugin_CloseEditor", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_CloseEditor(i), 0); }},
    {"VstPlugin_EditIdle", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_EditIdle(i), 0); }},
    {"VstPlugin_GetEditorHeight", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_GetEditorHeight(i), 0); }},
    {"VstPlugin_GetEditorWidth", [](int32_t i, const std::string&) { EXPECT_EQ(VstPlugin_GetEditorWidth(i), 0); }},
    {"VstPlugin_SavePreset",
     [](int32_t i, const std::string& scratch) {
         VstPlugin_SavePreset(i, scratch.c_str());
         EXPECT_FALSE(File_Exists(scratch)) << "no file is created";
     }},
    {"VstPlugin_LoadPreset",
     [](int32_t i, const std::string& scratch) { EXPECT_EQ(VstPlugin_LoadPreset(i, scratch.c_str()), 1); }},
};

// The indices that name no plug-in while `count` are loaded.
std::vector<int32_t> BadIndices(int32_t count) {
    return {-1, -2, INT32_MIN, INT32_MIN + 1, count, count + 1, 1 << 20, INT32_MAX - 1, INT32_MAX};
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

void CallEveryIndexExport(const std::vector<int32_t>& indices) {
    std::string valid = ValidPresetFile();
    for (const IndexCall& call : IndexCalls)
        for (int32_t index : indices) {
            SCOPED_TRACE(std::string(call.name) + " with index " + std::to_string(index));
            std::string scratch = std::string(call.name) == "VstPlugin_LoadPreset" ? valid
                                                                                   : ScratchPath("bad_input_out.fxp");
            call.call(index, scratch);
        }
}

// ---- The host functions that need no index ----

// Each export that takes EngineLock or the plug-in list, with no host: it
// answers its failure and leaves nothing behind.
void ExpectNoHostAnswers() {
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
    EXPECT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
    int16_t block[8];
    std::memset(block, 0x55, sizeof block);
    VstPlugin_MixerOutput(block, sizeof block);
    for (int16_t sample : block) EXPECT_EQ(sample, 0) << "silence without a host";
    EXPECT_EQ(VstHost_StartWriteOutFile(0), 0);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 0);
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(VstHost_CloseOutFile(), 0);
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(16);
    SendFixData(0, 0x90, 0, 60, 100, 0);
    FreeMidiEvents();
    VstHost_Free();  // a teardown with nothing to tear down
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}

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

}  // namespace

// Registered a second time to run alone in a fresh process, where the host
// has never been set up; beside the other tests the host is brought down
// first, which leaves the same state.
TEST(BadInput, BeforeInitEveryExportAnswersNoPlugin) {
    VstHost_Free();
    ExpectNoHostAnswers();
    std::vector<int32_t> indices = BadIndices(0);
    indices.push_back(0);
    CallEveryIndexExport(indices);
    ExpectPlaybackWithoutHost();
}

class BadInputLoaded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VstHost_Init(), -1);
        fixture = Fixture_Open("fixture_basic");
        fixture.Template()->numPrograms = 2;
        fixture.Template()->numParams = 8;
        for (int32_t i = 0; i < LoadedPlugins; ++i) {
            ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), i);
            VstPlugin_SetVolume(i, 70);
        }
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(2048);
    }
    void TearDown() override {
        VstHost_Free();
        Fixture_Close(fixture);
    }

    // What a call that names no plug-in must leave as it was.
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

    Snapshot Take() {
        Snapshot snapshot;
        std::memset(&snapshot, 0, sizeof snapshot);
        snapshot.logCount = fixture.Log()->count;
        snapshot.count = VstHost_GetPluginCount();
        for (int32_t i = 0; i < LoadedPlugins; ++i) {
            snapshot.pending[i] = Host_FindSlot(i)->PendingEvents;
            snapshot.volume[i] = VstPlugin_GetVolume(i);
            snapshot.active[i] = VstPlugin_GetActive(i);
            snapshot.program[i] = VstPlugin_GetCurrentProgramIndex(i);
            snapshot.editor[i] = Host_FindSlot(i)->EditorOpen;
        }
        return snapshot;
    }

    FixtureHandle fixture{};
};

TEST_F(BadInputLoaded, EveryIndexThatNamesNoPluginTouchesNothing) {
    Snapshot before = Take();
    CallEveryIndexExport(BadIndices(LoadedPlugins));
    EXPECT_TRUE(Take() == before) << "a call for no plug-in reached a plug-in or a slot";
}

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

// After teardown everything answers as before the first set-up.
TEST(BadInput, AfterFreeEveryExportAnswersNoPlugin) {
    ASSERT_EQ(VstHost_Init(), -1);
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
    VstHost_Free();
    ExpectNoHostAnswers();
    std::vector<int32_t> indices = BadIndices(0);
    indices.push_back(0);
    CallEveryIndexExport(indices);
    ExpectPlaybackWithoutHost();
    Fixture_Close(fixture);
}
