// Program files: saving a plug-in's current program as parameter values or
// as its chunk, byte for byte, and loading files back, well-formed or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

// Builds program files in memory at fixed offsets, writes them to scratch files and compares what
// the host's save, load and read calls do with the bytes on disk and the calls the fixture plug-in
// logged. Numbers are stored big-endian; a parameter file has a 56-byte header followed by floats,
// a chunk file a 60-byte header followed by the plug-in's block. The fixture tests fill the
// template first, then load the plug-in, which leaves the log empty, so that what is logged
// afterwards belongs to the save or load under test. The last test takes the same path with an
// installed plug-in in place of the fixture.
typedef std::vector<uint8_t> Bytes;

const int32_t FixtureId = 0x4F727646;  // "OrvF", the fixture's default uniqueID

// The stream is binary, so no byte is translated as a line end, and truncating, so a short file
// leaves no tail of a longer one written earlier to the same path. It closes when the function
// returns, before the host opens the file.
void File_Put(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Reads a big-endian value: 0, 0, 0, 60 gives 60. Each byte is widened before the shift, since a
// byte of 0x80 or more shifted by 24 would not fit a signed int. There is no bounds check, so
// tests assert the file size before they read a field.
uint32_t Get32(const Bytes& bytes, size_t at) {
    return ((uint32_t)bytes[at] << 24) | ((uint32_t)bytes[at + 1] << 16) | ((uint32_t)bytes[at + 2] << 8) |
           bytes[at + 3];
}

// Overwrites four existing bytes, the highest first (shifts 24, 16, 8, 0). It does not grow the
// vector, so callers resize before they append.
void Put32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + (size_t)i] = (uint8_t)(value >> (24 - 8 * i));
}

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN equal itself, neither of which a float
// comparison does. The copy through memcpy avoids reading a float through a pointer of another
// type.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// The inverse of Bits; it makes values that are awkward to write as literals, such as a NaN with a
// payload.
float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::string Magic(const Bytes& bytes, size_t at) { return std::string((const char*)&bytes[at], 4); }

// A file's first 56 bytes, as another program may have written them.
Bytes Header(const char* fxMagic, int32_t fxId, int32_t numParams, const char* name, uint32_t fxVersion = 1) {
    // Zero filling leaves the rest of the name field empty and the size at offset 4 at 0 until the
    // caller sets it. The fields are kind at 8, format version at 12, plug-in id at 16, plug-in
    // version at 20, parameter count at 24 and name at 28 to 55.
    Bytes bytes(56, 0);
    std::memcpy(&bytes[0], "CcnK", 4);
    std::memcpy(&bytes[8], fxMagic, 4);
    Put32(bytes, 12, 1);
    Put32(bytes, 16, (uint32_t)fxId);
    Put32(bytes, 20, fxVersion);
    Put32(bytes, 24, (uint32_t)numParams);
    // A name of 28 or more characters fills the field and leaves no terminating zero in it.
    std::memcpy(&bytes[28], name, std::min<size_t>(std::strlen(name), 28));
    return bytes;
}

// The announced count is separate from the number of values stored, so a test can write a header
// that promises more or fewer values than follow, or a negative count.
Bytes ParameterFile(int32_t fxId, const std::vector<float>& values, int32_t announced, const char* name = "Pad") {
    Bytes bytes = Header("FxCk", fxId, announced, name);
    // The size field leaves out the first eight bytes of the file: three values give 48 + 12 = 60
    // in a file of 68 bytes.
    Put32(bytes, 4, 48 + 4 * (uint32_t)values.size());
    for (float value : values) {
        bytes.resize(bytes.size() + 4);
        Put32(bytes, bytes.size() - 4, Bits(value));
    }
    return bytes;
}

// Both size fields follow the claimed chunkSize, not the block, so a file can announce 1000 bytes
// and carry 37. With a claim of 300 the field at offset 4 is 352.
Bytes ChunkFile(int32_t fxId, const Bytes& block, uint32_t chunkSize, const char* fxMagic = "FPCh") {
    Bytes bytes = Header(fxMagic, fxId, 0, "Chunky");
    bytes.resize(60);
    Put32(bytes, 56, chunkSize);
    Put32(bytes, 4, 52 + chunkSize);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

class PresetTest : public HostWithFixture {
protected:
    std::vector<int32_t> Opcodes(AEffect* effect) { return Fixture_Opcodes(fixture, effect); }
    FixtureInstance* Instance(AEffect* effect) { return fixture.Instance(effect); }
};

// Lets a list of opcodes stand inside a gtest macro: the parentheses of the call keep the
// preprocessor from splitting the braced list at its commas.
std::vector<int32_t> Expected(std::initializer_list<int32_t> opcodes) { return opcodes; }

}  // namespace

// Three parameters 0.0, 0.5 and 1.0 give the 68-byte file below; the plug-in
// is asked for its program, re-selects it, names it and gives its values.
TEST_F(PresetTest, SavesParameterFileByteForByte) {
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 4;
    config->numParams = 3;
    config->version = 7;
    config->params[0] = 0.0f;
    config->params[1] = 0.5f;
    config->params[2] = 1.0f;
    // The plug-in answers 2 while the host has 0 recorded. Just program 2 is given the name "Lead"
    // here, so that name in the file shows that the save went by the plug-in's answer.
    config->getProgramAnswer = 2;
    std::strcpy(config->programNames[2], "Lead");
    AEffect* effect = LoadFixtureWithEmptyLog();
    std::string path = ScratchPath("three.fxp");
    VstPlugin_SavePreset(0, path.c_str());

    // The size is 68 - 8 = 60. The name field is "Lead" and 24 zeros, and the three values are the
    // bit patterns of 0.0, 0.5 (3F000000) and 1.0 (3F800000).
    const uint8_t expected[68] = {
        'C', 'c', 'n', 'K', 0, 0, 0, 60, 'F', 'x', 'C', 'k', 0, 0, 0, 1, 'O', 'r', 'v', 'F', 0, 0, 0, 7,
        0, 0, 0, 3, 'L', 'e', 'a', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(File_ReadAll(path), Bytes(expected, expected + 68));
    EXPECT_EQ(Opcodes(effect), Expected({effGetProgram, effSetProgram, effGetProgramName, FixtureLogGetParameter,
                                         FixtureLogGetParameter, FixtureLogGetParameter}));
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    EXPECT_EQ(calls[1].value, 2) << "the plug-in's own current program";
    // Calls 0 to 2 are the program and name requests, so call 4 is the second getParameter and
    // must carry index 1.
    EXPECT_EQ(calls[4].index, 1);
    EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(0), 0) << "the save does not move the recorded program";
}

struct EmptyFileCase {
    const char* label;
    bool chunks;
    // The size the plug-in returns for its chunk, which may be negative or, with nullPointer set,
    // come without a block.
    int32_t chunkAnswer;
    bool nullPointer;
};

// Without parameters, or with a chunk of no bytes (also one the plug-in
// announces but does not hand out, or a negative size), the file is only
// its header.
TEST_F(PresetTest, EmptyProgramsSaveAsTheBareHeader) {
    const EmptyFileCase cases[] = {
        {"no parameters", false, 0, false},
        {"chunk of 0 bytes", true, 0, false},
        {"chunk size but no pointer", true, 100, true},
        {"negative chunk size", true, -5, false},
    };
    for (const EmptyFileCase& row : cases) {
        SCOPED_TRACE(row.label);
        fixture.Reset();
        FixtureConfig* config = fixture.Template();
        if (row.chunks) config->flags |= effFlagsProgramChunks;
        // Chunk rows have five parameters although no value is written, so the count at offset 24
        // can be told from a default 0.
        config->numParams = row.chunks ? 5 : 0;
        config->chunkAnswer = row.chunkAnswer;
        config->chunkNullPointer = row.nullPointer;
        LoadFixtureWithEmptyLog();
        std::string path = ScratchPath("empty.fxp");
        // The loop loads a plug-in for each row and frees none itself, so the newest one is
        // addressed as count - 1 and not by a fixed index.
        VstPlugin_SavePreset(VstHost_GetPluginCount() - 1, path.c_str());
        Bytes bytes = File_ReadAll(path);
        // A chunk file has four more header bytes than a parameter file, for the chunk size at
        // offset 56. The size at offset 4 is again eight less than the file: 52 or 48.
        ASSERT_EQ(bytes.size(), row.chunks ? 60u : 56u);
        EXPECT_EQ(Magic(bytes, 0), "CcnK");
        EXPECT_EQ(Magic(bytes, 8), row.chunks ? "FPCh" : "FxCk");
        EXPECT_EQ(Get32(bytes, 4), row.chunks ? 52u : 48u);
        EXPECT_EQ(Get32(bytes, 12), 1u);
        EXPECT_EQ(Get32(bytes, 24), row.chunks ? 5u : 0u);
        if (row.chunks) {
            // The stored size is what was really written: 0 also where the plug-in answered 100
            // without a pointer, or -5.
            EXPECT_EQ(Get32(bytes, 56), 0u);
        }
    }
}

// A chunk plug-in is asked for one program's block (index 1) and it lands
// byte for byte behind the 60-byte header; numParams is still recorded.
TEST_F(PresetTest, SavesChunkFileWithThePluginsBlock) {
    FixtureConfig* config = fixture.Template();
    config->flags |= effFlagsProgramChunks;
    config->numPrograms = 16;
    config->numParams = 5;
    // Four different bytes, so a version stored in the wrong byte order would not compare equal.
    config->version = 0x01020304;
    config->chunkAnswer = 300;
    // Neighbouring bytes differ by 7 and wrap at 256 (index 36 gives 253, index 37 gives 4). No
    // value repeats within 256 bytes, so a shifted or misplaced block shows up in the comparison.
    for (int i = 0; i < 300; ++i) config->chunk[i] = (uint8_t)(i * 7 + 1);
    std::strcpy(config->programNames[0], "Bells");
    AEffect* effect = LoadFixtureWithEmptyLog();
    std::string path = ScratchPath("chunk.fxp");
    VstPlugin_SavePreset(0, path.c_str());

    Bytes bytes = File_ReadAll(path);
    ASSERT_EQ(bytes.size(), 360u);
    EXPECT_EQ(Magic(bytes, 8), "FPCh");
    // 52 + 300, that is the 360 bytes of the file less the first eight.
    EXPECT_EQ(Get32(bytes, 4), 352u);
    EXPECT_EQ(Get32(bytes, 16), (uint32_t)FixtureId);
    EXPECT_EQ(Get32(bytes, 20), 0x01020304u);
    EXPECT_EQ(Get32(bytes, 24), 5u);
    // Six bytes are compared so that the zero behind the name counts too; the explicit length
    // keeps the string constructor from stopping at that zero.
    EXPECT_EQ(std::string((const char*)&bytes[28], 6), std::string("Bells\0", 6));
    EXPECT_EQ(Get32(bytes, 56), 300u);
    EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.end()), Bytes(config->chunk, config->chunk + 300));
    // Unlike a parameter save, a chunk save neither asks for the current program nor selects it
    // again.
    EXPECT_EQ(Opcodes(effect), Expected({effGetProgramName, effGetChunk}));
    EXPECT_EQ(Fixture_Calls(fixture, effect)[1].index, 1);
}

struct NameCase {
    const char* label;
    const char* name;
    // 0 grants the name request; the row that answers 1 expects a field of zeros, although the
    // plug-in has a name set.
    int32_t answer;
    std::string stored;  // the 28 bytes of prgName
};

TEST_F(PresetTest, ProgramNameIsCutAt26CharactersOrLeftEmpty) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    const std::string threeHundred(300, 'q');
    // The expected fields are built with explicit counts, so their zeros are part of the strings:
    // 26 characters and 2 zeros, or 4 characters and 24 zeros.
    const NameCase cases[] = {
        {"30 characters", thirty.c_str(), 0, thirty.substr(0, 26) + std::string(2, '\0')},
        {"300 characters", threeHundred.c_str(), 0, std::string(26, 'q') + std::string(2, '\0')},
        {"four characters", "Abcd", 0, "Abcd" + std::string(24, '\0')},
        {"request declined", "Ignored", 1, std::string(28, '\0')},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.label);
        fixture.Reset();
        std::strcpy(fixture.Template()->programNames[0], row.name);
        LoadFixtureWithEmptyLog();
        // The answer is changed on the loaded instance, not on the template, so it governs the
        // name request of the save and cannot disturb the load before it.
        fixture.Instance(Host_FindSlot(VstHost_GetPluginCount() - 1)->Effect)->config.programNameAnswer[0] =
            row.answer;
        std::string path = ScratchPath("named.fxp");
        VstPlugin_SavePreset(VstHost_GetPluginCount() - 1, path.c_str());
        Bytes bytes = File_ReadAll(path);
        ASSERT_EQ(bytes.size(), 56u);
        EXPECT_EQ(std::string((const char*)&bytes[28], 28), row.stored);
    }
}

// Without a plug-in no file appears; a file that cannot be created leaves
// the plug-in unasked.
TEST_F(PresetTest, SaveWithoutPluginOrFileDoesNothing) {
    std::string path = ScratchPath("nobody.fxp");
    VstPlugin_SavePreset(0, path.c_str());
    EXPECT_FALSE(File_Exists(path));
    // With one plug-in loaded, 0 is the valid index, so 1 and -1 lie just outside on either side.
    LoadFixtureWithEmptyLog();
    VstPlugin_SavePreset(1, path.c_str());
    VstPlugin_SavePreset(-1, path.c_str());
    EXPECT_FALSE(File_Exists(path));
    // The index is valid here, so it is the path that stops the save. The empty log below shows
    // that the file is created before the plug-in is asked for anything: a failed save does not
    // make it re-select its program.
    VstPlugin_SavePreset(0, "scratch/no-such-folder/x.fxp");
    VstPlugin_SavePreset(0, nullptr);
    EXPECT_TRUE(CallsLogged().empty());
}

// A parameter file: patch information with the plug-in's own version and
// count, then the name, then the values; no program is selected.
TEST_F(PresetTest, LoadsParameterFileIntoTheCurrentProgram) {
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 2;
    config->numParams = 4;
    config->version = 9;
    AEffect* effect = LoadFixtureWithEmptyLog();
    std::string path = ScratchPath("load.fxp");
    // The file differs from the plug-in on purpose, with 3 values against 4 parameters and version
    // 99 against 9, so the checks below can tell which side the patch information came from.
    Bytes file = ParameterFile(FixtureId, {0.25f, -1.5f, 3.0f}, 3, "Pad");
    Put32(file, 20, 99);  // fxVersion: not the plug-in's
    File_Put(path, file);

    EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
    EXPECT_EQ(Opcodes(effect), Expected({effBeginLoadProgram, effSetProgramName, FixtureLogSetParameter,
                                         FixtureLogSetParameter, FixtureLogSetParameter}));
    FixtureInstance* instance = Instance(effect);
    EXPECT_EQ(instance->lastPatchInfo.version, 1);
    EXPECT_EQ(instance->lastPatchInfo.pluginUniqueID, FixtureId);
    EXPECT_EQ(instance->lastPatchInfo.pluginVersion, 9);
    EXPECT_EQ(instance->lastPatchInfo.numElements, 4);
    EXPECT_STREQ(instance->lastProgramNameSet, "Pad");
    EXPECT_EQ(instance->config.params[0], 0.25f);
    // -1.5 and 3.0 lie outside 0 to 1 and arrive unchanged: the load does not clamp values.
    EXPECT_EQ(instance->config.params[1], -1.5f);
    EXPECT_EQ(instance->config.params[2], 3.0f);
    EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(0), 0);
    char name[32] = {};
    EXPECT_EQ(VstPlugin_GetProgramName(0, 0, name, 32), -1);
    EXPECT_STREQ(name, "Program 0") << "the list read at load is kept";
}

struct CountCase {
    const char* label;
    int32_t announced;
    size_t stored;       // values in the file
    size_t truncateTo;   // 0: the file whole
    // The parameter indices expected to be set, in call order.
    std::vector<int32_t> set;
};

// The file's count says how many values to read, but only indices below the
// plug-in's own count are set, and only values read whole.
TEST_F(PresetTest, LoadSetsOnlyValuesThePluginHasAndTheFileHolds) {
    // The plug-in has four parameters in each row. In "file ends early" the file has 56 + 8 + 3 =
    // 67 bytes: two whole values and three bytes of a third, which must be dropped and not set
    // from a partial read.
    const CountCase cases[] = {
        {"more values than parameters", 6, 6, 0, {0, 1, 2, 3}},
        {"fewer values", 2, 2, 0, {0, 1}},
        {"file ends early", 4, 4, 56 + 4 * 2 + 3, {0, 1}},
        {"file ends after the header", 4, 4, 56, {}},
        {"zero announced", 0, 2, 0, {}},
        {"negative count", -3, 2, 0, {}},
    };
    for (const CountCase& row : cases) {
        SCOPED_TRACE(row.label);
        fixture.Reset();
        fixture.Template()->numParams = 4;
        AEffect* effect = LoadFixtureWithEmptyLog();
        std::vector<float> values;
        // Index 0 gets 0.125 and index 3 gets 0.5. Each value follows from its index and is exact
        // in binary, so the loop below can check with plain equality that a value reached its own
        // parameter.
        for (size_t i = 0; i < row.stored; ++i) values.push_back(0.125f * (float)(i + 1));
        Bytes file = ParameterFile(FixtureId, values, row.announced);
        if (row.truncateTo) file.resize(row.truncateTo);
        std::string path = ScratchPath("counts.fxp");
        File_Put(path, file);
        EXPECT_EQ(VstPlugin_LoadPreset(VstHost_GetPluginCount() - 1, path.c_str()), 0);
        std::vector<int32_t> set;
        for (const FixtureCall& call : Fixture_Calls(fixture, effect))
            if (call.opcode == FixtureLogSetParameter) {
                set.push_back(call.index);
                EXPECT_EQ(call.opt, 0.125f * (float)(call.index + 1));
            }
        EXPECT_EQ(set, row.set);
    }
}

struct RefusalCase {
    const char* label;
    Bytes file;
    int32_t answer;
};

// 1 for a file that is missing or has no whole header, 2 for another
// plug-in's file; in every case the plug-in is sent nothing.
TEST_F(PresetTest, LoadRefusalsSendNothing) {
    fixture.Template()->numParams = 4;
    LoadFixtureWithEmptyLog();
    Bytes parameter = ParameterFile(FixtureId, {0.5f}, 1);
    Bytes chunk = ChunkFile(FixtureId, Bytes(8, 0xAB), 8);
    // The cuts lie one byte below each header size, 55 of 56 and 59 of 60. Nine bytes end just
    // before offset 9, the byte that decides the kind.
    const RefusalCase cases[] = {
        {"another plug-in's parameter file", ParameterFile(FixtureId + 1, {0.5f}, 1), 2},
        {"another plug-in's chunk file", ChunkFile(0x12345678, Bytes(8, 1), 8), 2},
        {"empty file", Bytes(), 1},
        {"nine bytes", Bytes(parameter.begin(), parameter.begin() + 9), 1},
        {"parameter header cut at 55", Bytes(parameter.begin(), parameter.begin() + 55), 1},
        {"chunk header cut at 59", Bytes(chunk.begin(), chunk.begin() + 59), 1},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::string path = ScratchPath("refused.fxp");
        File_Put(path, row.file);
        EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), row.answer);
        EXPECT_TRUE(CallsLogged().empty());
    }
    EXPECT_EQ(VstPlugin_LoadPreset(0, ScratchPath("missing.fxp").c_str()), 1);
    EXPECT_EQ(VstPlugin_LoadPreset(0, nullptr), 1);
    // A refusal comes before the first call to the plug-in, so its current program is left as it
    // was.
    EXPECT_TRUE(CallsLogged().empty());
}

// The block is everything behind the header, whatever chunkSize claims, and
// goes to the plug-in with its real length; no patch information is sent.
TEST_F(PresetTest, ChunkFileHandsOverEverythingBehindTheHeader) {
    AEffect* effect = LoadFixtureWithEmptyLog();
    Bytes block;
    for (int i = 0; i < 37; ++i) block.push_back((uint8_t)(200 - i));
    // A claim that is too large, one that is right and one of zero must all hand over the same 37
    // bytes.
    for (uint32_t chunkSize : {1000u, 37u, 0u}) {
        SCOPED_TRACE(chunkSize);
        std::string path = ScratchPath("chunk-in.fxp");
        File_Put(path, ChunkFile(FixtureId, block, chunkSize));
        fixture.Log()->count = 0;
        EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
        EXPECT_EQ(Opcodes(effect), Expected({effSetProgramName, effSetChunk}));
        FixtureInstance* instance = Instance(effect);
        EXPECT_STREQ(instance->lastProgramNameSet, "Chunky");
        EXPECT_EQ(instance->lastChunkSetIndex, 1);
        // This check has to stop the test on failure, because the next line reads 37 bytes from
        // the recorded block.
        ASSERT_EQ(instance->lastChunkSetSize, 37);
        EXPECT_EQ(Bytes(instance->lastChunkSet, instance->lastChunkSet + 37), block);
    }
    std::string path = ScratchPath("chunk-empty.fxp");
    // The header claims 50 bytes but nothing follows it. The plug-in is still called, with size 0
    // and a pointer that is not null.
    File_Put(path, ChunkFile(FixtureId, Bytes(), 50));
    fixture.Log()->count = 0;
    EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].opcode, effSetChunk);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_NE(calls[1].ptr, nullptr);
}

// A name that fills all 28 bytes arrives as those 28 characters.
TEST_F(PresetTest, LoadedNameIsTheWholeFieldAtMost) {
    AEffect* effect = LoadFixtureWithEmptyLog();
    Bytes file = ChunkFile(FixtureId, Bytes(4, 9), 4);
    // Offsets 28 to 55 are the whole name field, so it holds no zero of its own; the plug-in must
    // still receive a terminated string.
    std::memset(&file[28], 'N', 28);
    std::string path = ScratchPath("longname.fxp");
    File_Put(path, file);
    EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
    EXPECT_STREQ(Instance(effect)->lastProgramNameSet, std::string(28, 'N').c_str());
}

struct KindCase {
    const char* fxMagic;
    bool parameters;
};

// Only the byte at offset 9 decides: an 'x' is a parameter file.
TEST_F(PresetTest, ByteAtOffset9ChoosesTheKind) {
    fixture.Template()->numParams = 2;
    AEffect* effect = LoadFixtureWithEmptyLog();
    // The unusual markers show that the other three letters are not checked: "Fxyz" loads as
    // parameters and "zzzz" as a chunk.
    const KindCase cases[] = {{"FxCk", true}, {"FxBk", true}, {"FPCh", false}, {"FBCh", false}, {"Fxyz", true},
                              {"zzzz", false}};
    for (const KindCase& row : cases) {
        SCOPED_TRACE(row.fxMagic);
        // Two values make the file 64 bytes long, enough for either reading. Taken as a chunk
        // file, the first value falls on the chunk size field and the second is a block of four
        // bytes.
        Bytes file = ParameterFile(FixtureId, {0.75f, 0.25f}, 2);
        std::memcpy(&file[8], row.fxMagic, 4);
        std::string path = ScratchPath("kind.fxp");
        File_Put(path, file);
        fixture.Log()->count = 0;
        EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
        std::vector<int32_t> want = Expected({effSetProgramName, effSetChunk});
        if (row.parameters)
            want = Expected({effBeginLoadProgram, effSetProgramName, FixtureLogSetParameter, FixtureLogSetParameter});
        EXPECT_EQ(Opcodes(effect), want);
    }
}

// Every parameter comes back with the bit pattern that was saved, through
// the file and a second instance; saving that one gives the same file.
TEST_F(PresetTest, RoundTripKeepsEveryParametersBits) {
    // Both zeros, denormals at both ends of their range, the largest finite and smallest normal
    // value, both infinities and NaNs with payloads: patterns that arithmetic or a conversion on
    // the way could change.
    const uint32_t patterns[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x00000001, 0x807FFFFF,
                                 0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7FC12345, 0xFFC00001,
                                 0x3EAAAAAB, 0x12345678, 0xC2F6E979, 0x00800000};
    FixtureConfig* config = fixture.Template();
    config->numParams = FixtureMaxParams;
    // The first 16 parameters take the patterns above, the others a value that grows with the
    // index: parameter 16 gets 0x3C123450. Swapped parameters would therefore not go unnoticed.
    for (int i = 0; i < FixtureMaxParams; ++i)
        config->params[i] = FromBits(i < 16 ? patterns[i] : 0x3C000000u + 0x00012345u * (uint32_t)i);
    std::strcpy(config->programNames[0], "Bits");
    AEffect* saved = LoadFixtureWithEmptyLog();
    std::string first = ScratchPath("bits-1.fxp");
    VstPlugin_SavePreset(0, first.c_str());
    ASSERT_EQ(File_ReadAll(first).size(), 56u + 4u * FixtureMaxParams);

    // Clears the template before the second load, so matching values in the second instance have
    // to come from the file.
    std::memset(config->params, 0, sizeof config->params);
    AEffect* loaded = LoadFixtureWithEmptyLog();
    ASSERT_EQ(VstPlugin_LoadPreset(1, first.c_str()), 0);
    for (int i = 0; i < FixtureMaxParams; ++i)
        EXPECT_EQ(Bits(Instance(loaded)->config.params[i]), Bits(Instance(saved)->config.params[i])) << i;
    std::string second = ScratchPath("bits-2.fxp");
    // The name the load sent becomes the answer to the next save's name request, so the name makes
    // the round trip as well and the two files can be compared whole.
    std::strcpy(Instance(loaded)->config.programNames[0], Instance(loaded)->lastProgramNameSet);
    VstPlugin_SavePreset(1, second.c_str());
    EXPECT_EQ(File_ReadAll(second), File_ReadAll(first));
}

// A plug-in that faults in getParameter or setParameter does not bring the
// caller down: the save writes the rest (0.0 for the faulted value) and the
// load sets the rest.
TEST_F(PresetTest, FaultsInParameterCallsAreAbsorbed) {
    FixtureConfig* config = fixture.Template();
    config->numParams = 3;
    config->params[0] = 0.1f;
    config->params[1] = 0.2f;
    config->params[2] = 0.3f;
    config->faultSite = FixtureSiteGetParameter;
    config->faultKind = FixtureFaultAccessViolation;
    // The second getParameter call is the one for index 1, whose value lies at offset 60.
    config->faultOnCall = 2;
    AEffect* effect = LoadFixtureWithEmptyLog();
    std::string path = ScratchPath("faulty.fxp");
    VstPlugin_SavePreset(0, path.c_str());
    Bytes bytes = File_ReadAll(path);
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(Get32(bytes, 56), Bits(0.1f));
    // The faulted value still takes up its four bytes; without them the third value would move
    // from offset 64 to 60 and load into the wrong parameter.
    EXPECT_EQ(Get32(bytes, 60), 0u);
    EXPECT_EQ(Get32(bytes, 64), Bits(0.3f));

    FixtureInstance* instance = Instance(effect);
    instance->config.faultSite = FixtureSiteSetParameter;
    instance->config.faultOnCall = 0;
    instance->config.faultKind = FixtureFaultCppException;
    File_Put(path, ParameterFile(FixtureId, {0.7f, 0.8f, 0.9f}, 3));
    fixture.Log()->count = 0;
    EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 0);
    int setCalls = 0;
    for (const FixtureCall& call : Fixture_Calls(fixture, effect)) setCalls += call.opcode == FixtureLogSetParameter;
    // Faulting calls are logged too, so three calls mean that the load went on to the last value
    // after an exception.
    EXPECT_EQ(setCalls, 3);
}

// A block of over 2 GiB cannot be handed to the plug-in (its size is a
// signed 32-bit value), nor held by a 32-bit process: refused, nothing sent.
TEST_F(PresetTest, ChunkTooLargeToHoldIsRefused) {
    LoadFixtureWithEmptyLog();
    std::string path = ScratchPath("huge.fxp");
    Bytes header = ChunkFile(FixtureId, Bytes(), 0);
    // The file is written through the platform calls because File_Put would need the whole block
    // in memory.
    PlatformFile file = Platform_FileCreate(path.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(Platform_FileWrite(file, header.data(), 60), 60u);
    // The block is 2147483648 + 16 = 2147483664 bytes, just above 2147483647, the largest size a
    // signed 32-bit value holds.
    const int64_t end = 60 + 0x80000000LL + 16;
    // Writing a single byte at end - 1 makes the file exactly end bytes long.
    ASSERT_EQ(Platform_FileSeek(file, end - 1, PlatformSeekBegin), end - 1);
    const uint8_t last = 0x5A;
    ASSERT_EQ(Platform_FileWrite(file, &last, 1), 1u);  // sparse: the rest takes no space
    Platform_FileClose(file);
    EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()), 1);
    EXPECT_TRUE(CallsLogged().empty());
    std::remove(path.c_str());
}

struct ReadCase {
    const char* label;
    Bytes file;
    int32_t answer;  // of VstHost_ReadPresetFile
    int32_t kind;
    int32_t marked;
    // The number of values for a parameter file, the number of block bytes for a chunk file; -1
    // skips the check, as a null name does below.
    int32_t values;
    const char* name;
};

// Leaves out the terminating zero, so the file is exactly as long as the text.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// What the reader reports is what a load does: a file it reads is one a
// load hands over (or refuses as another plug-in's), and one it cannot read
// a load refuses as unreadable. The marks tell a saved file from others.
TEST_F(PresetTest, ReadingAFileTellsWhatALoadWouldDoWithIt) {
    LoadFixtureWithEmptyLog();
    Bytes parameter = ParameterFile(FixtureId, {0.5f, 0.25f, 1.0f}, 3);
    Bytes chunk = ChunkFile(FixtureId, Bytes(37, 0xAB), 1000);
    Bytes bank = ParameterFile(FixtureId, {0.5f}, 1);
    // The second letter is still 'x', so a bank reads as a parameter file, but it does not count
    // as marked.
    std::memcpy(&bank[8], "FxBk", 4);
    Bytes chunkBank = ChunkFile(0x12345678, Bytes(5, 1), 5, "FBCh");
    // The byte at offset 9 is the 'd' of "Header", so the text is taken for a chunk file and its
    // length less 60 is the block.
    const char* csv = "0, 0, Header, 1, 1, 480\n1, 0, Start_track\n1, 0, Note_on_c, 0, 57, 100\n"
                      "1, 1440, Note_off_c, 0, 57, 0\n1, 1440, End_track\n0, 0, End_of_file\n";
    Bytes xAtNine = Text("some words x more words that run on past the fifty-six bytes of a header\n");
    xAtNine[9] = 'x';
    const int32_t P = ORVANE_PRESET_PARAMETERS, C = ORVANE_PRESET_CHUNK;
    const ReadCase cases[] = {
        {"parameter file", parameter, 1, P, 1, 3, "Pad"},
        {"chunk file: the block to the end, whatever chunkSize says", chunk, 1, C, 1, 37, "Chunky"},
        {"parameter bank", bank, 1, P, 0, 1, "Pad"},
        {"chunk bank of another plug-in", chunkBank, 1, C, 0, 5, "Chunky"},
        {"a CSV text", Text(csv), 1, C, 0, (int32_t)std::strlen(csv) - 60, nullptr},
        {"a text with an x at offset 9", xAtNine, 1, P, 0, -1, nullptr},
        {"parameter header cut at 55", Bytes(parameter.begin(), parameter.begin() + 55), 0, 0, 0, 0, nullptr},
        {"chunk header cut at 59", Bytes(chunk.begin(), chunk.begin() + 59), 0, 0, 0, 0, nullptr},
        {"nine bytes", Bytes(parameter.begin(), parameter.begin() + 9), 0, 0, 0, 0, nullptr},
        {"empty file", Bytes(), 0, 0, 0, 0, nullptr},
    };
    for (const ReadCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::string path = ScratchPath("read.fxp");
        File_Put(path, row.file);
        OrvanePresetFileInfo info;
        // A field the reader forgets to fill keeps 0x55 bytes and fails its check, where a zeroed
        // record could match by chance. Size is set afterwards because the reader checks it.
        std::memset(&info, 0x55, sizeof info);
        info.Size = (int32_t)sizeof info;
        ASSERT_EQ(VstHost_ReadPresetFile(path.c_str(), &info), row.answer);
        // A load answer of 2 also counts as readable: the chunk bank with the other id is read
        // here and refused there just for its id.
        EXPECT_EQ(VstPlugin_LoadPreset(0, path.c_str()) != 1, row.answer == 1) << "the load follows the same rule";
        if (row.answer != 1) continue;
        EXPECT_EQ(info.Size, (int32_t)sizeof info);
        EXPECT_EQ(info.Kind, row.kind);
        EXPECT_EQ(info.Marked, row.marked);
        EXPECT_EQ(info.UniqueId, (int32_t)Get32(row.file, 16));
        if (row.values >= 0) {
            EXPECT_EQ(info.Values, row.values);
        }
        if (row.name) {
            EXPECT_STREQ(info.Name, row.name);
        }
        // The name must be terminated even when, as in the text files, the 28 bytes read for it
        // contain no zero.
        EXPECT_EQ(info.Name[sizeof info.Name - 1], 0);
    }
}

TEST_F(PresetTest, ReadingRefusesAMissingFileOrAShortRecord) {
    std::string path = ScratchPath("read-good.fxp");
    File_Put(path, ParameterFile(FixtureId, {0.5f}, 1));
    OrvanePresetFileInfo info;
    std::memset(&info, 0, sizeof info);
    info.Size = (int32_t)sizeof info;
    EXPECT_EQ(VstHost_ReadPresetFile(ScratchPath("missing.fxp").c_str(), &info), 0);
    EXPECT_EQ(VstHost_ReadPresetFile(nullptr, &info), 0);
    EXPECT_EQ(VstHost_ReadPresetFile(path.c_str(), nullptr), 0);
    // Size tells the reader how large the caller's record is. One byte too few is refused with the
    // record untouched; 16 too many is accepted, and Size comes back as the real size.
    info.Size = (int32_t)sizeof info - 1;
    EXPECT_EQ(VstHost_ReadPresetFile(path.c_str(), &info), 0);
    EXPECT_EQ(info.Kind, 0) << "nothing filled";
    info.Size = (int32_t)sizeof info + 16;
    EXPECT_EQ(VstHost_ReadPresetFile(path.c_str(), &info), 1) << "no host needed";
    EXPECT_EQ(info.Size, (int32_t)sizeof info);
}

struct SavedCase {
    const char* label;
    bool chunks;
    int32_t kind;
    int32_t values;
};

// What a save writes reads back as a marked file of the plug-in's kind.
TEST_F(PresetTest, ASavedFileReadsBackMarked) {
    // Both rows have five parameters; the chunk row expects 300 because there Values counts the
    // bytes of the block.
    const SavedCase cases[] = {{"parameters", false, ORVANE_PRESET_PARAMETERS, 5},
                               {"chunk", true, ORVANE_PRESET_CHUNK, 300}};
    for (const SavedCase& row : cases) {
        SCOPED_TRACE(row.label);
        FixtureConfig* config = fixture.Template();
        // The flag is added and the template is not reset between rows, so the chunk row has to
        // come after the parameter row.
        if (row.chunks) config->flags |= effFlagsProgramChunks;
        config->numParams = 5;
        config->chunkAnswer = 300;
        std::strcpy(config->programNames[0], "Bells");
        LoadFixtureWithEmptyLog();
        std::string path = ScratchPath("saved-read.fxp");
        VstPlugin_SavePreset(0, path.c_str());
        OrvanePresetFileInfo info;
        std::memset(&info, 0, sizeof info);
        info.Size = (int32_t)sizeof info;
        ASSERT_EQ(VstHost_ReadPresetFile(path.c_str(), &info), 1);
        EXPECT_EQ(info.Kind, row.kind);
        EXPECT_EQ(info.Marked, 1);
        EXPECT_EQ(info.UniqueId, FixtureId);
        EXPECT_EQ(info.Values, row.values);
        EXPECT_STREQ(info.Name, "Bells");
        // Frees index 0 again, since the next row saves from that index too.
        VstPlugin_Free(0);
    }
}

#if !defined(_WIN32)
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Declares a local object that turns leak reporting off until the enclosing scope ends, so it has
// to stand as a statement in the test body, ahead of the plug-in loads.
#define IGNORE_PLUGIN_LEAKS() __lsan::ScopedDisabler disabler
#else
#define IGNORE_PLUGIN_LEAKS()
#endif

// A real chunk plug-in: change a parameter, save, load the file into a
// second instance, save that one. Both files must match.
TEST(DebianZynAddSubFX, ChunkPresetRoundTripsThroughASecondInstance) {
    const char* path = "/usr/lib/vst/ZynAddSubFX.so";
    if (!File_Exists(path)) GTEST_SKIP() << "zynaddsubfx-vst is not installed";
    IGNORE_PLUGIN_LEAKS();
    // This is a plain TEST without the fixture class, so it starts the host itself and frees it at
    // the end.
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_EQ(VstHost_LoadPlugin(path), 0);
    ASSERT_EQ(VstHost_LoadPlugin(path), 1);
    AEffect* first = Host_FindSlot(0)->Effect;
    // The offsets checked below are those of a chunk file, so a plug-in that saves parameter
    // values would not do here.
    ASSERT_NE(first->flags & effFlagsProgramChunks, 0);
    ASSERT_GT(first->numParams, 0);
    // Set directly on the plug-in, not through the host. 0.3125 is 5/16 and exact in binary, so it
    // can be compared with plain equality after the load.
    first->setParameter(first, 0, 0.3125f);
    AEffect* second = Host_FindSlot(1)->Effect;
    std::string saved = ScratchPath("zyn-1.fxp");
    std::string untouched = ScratchPath("zyn-0.fxp");
    std::string again = ScratchPath("zyn-2.fxp");
    VstPlugin_SavePreset(0, saved.c_str());
    // The second instance is saved before it loads anything. That its file differs from the first
    // shows that the final match comes from the load and not from two instances being alike
    // anyway.
    VstPlugin_SavePreset(1, untouched.c_str());
    EXPECT_NE(File_ReadAll(untouched), File_ReadAll(saved)) << "the changed parameter is part of the chunk";
    EXPECT_EQ(VstPlugin_LoadPreset(1, saved.c_str()), 0);
    EXPECT_EQ(second->getParameter(second, 0), 0.3125f);
    VstPlugin_SavePreset(1, again.c_str());
    Bytes a = File_ReadAll(saved);
    Bytes b = File_ReadAll(again);
    // Guards the read at offset 56 and makes sure that there is a block to compare.
    ASSERT_GT(a.size(), 60u);
    EXPECT_EQ(Magic(a, 8), "FPCh");
    EXPECT_EQ(Get32(a, 56), a.size() - 60);
    // Nothing in this plug-in's chunk differs between instances: the whole
    // file is compared.
    EXPECT_EQ(a, b);
    VstHost_Free();
}
#endif
