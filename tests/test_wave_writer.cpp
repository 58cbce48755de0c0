// The WAV writer against real files: the header at creation and after the
// patch at close, data in uneven blocks, truncation, a path that cannot be
// created, other channel counts, sharing, the 32-bit size limit, and every
// write that can fail, through the platform's write seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "RecordingSupport.h"
#include "output/Output.h"

namespace {

struct HeaderField {
    size_t offset;
    int width;  // 2 or 4; 0 for a four-letter tag
    uint32_t value;
    const char* tag;
};

void ExpectHeader(const std::vector<uint8_t>& file, uint16_t channels, uint32_t rate, uint32_t dataBytes) {
    ASSERT_GE(file.size(), 44u);
    uint32_t align = channels * 2u;
    const HeaderField fields[] = {
        {0, 0, 0, "RIFF"},        {4, 4, dataBytes + 36, nullptr}, {8, 0, 0, "WAVE"},
        {12, 0, 0, "fmt "},       {16, 4, 16, nullptr},            {20, 2, 1, nullptr},
        {22, 2, channels, nullptr}, {24, 4, rate, nullptr},        {28, 4, align * rate, nullptr},
        {32, 2, align, nullptr},  {34, 2, 16, nullptr},            {36, 0, 0, "data"},
        {40, 4, dataBytes, nullptr},
    };
    for (const HeaderField& field : fields) {
        if (field.width == 0)
            EXPECT_EQ(std::string(file.begin() + field.offset, file.begin() + field.offset + 4), field.tag)
                << "offset " << field.offset;
        else if (field.width == 2)
            EXPECT_EQ(Le16(file, field.offset), field.value) << "offset " << field.offset;
        else
            EXPECT_EQ(Le32(file, field.offset), field.value) << "offset " << field.offset;
    }
}

std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)(i * 7 + i / 251);
    return bytes;
}

}  // namespace

TEST(WaveWriter, EmptyFileIsAValidHeaderBeforeAndAfterClose) {
    std::string path = ScratchPath("wave_empty.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->BytesWritten, 0u);
    // Never closed, the file already reads as an empty WAV.
    std::vector<uint8_t> open = File_ReadAll(path);
    EXPECT_EQ(open.size(), 44u);
    ExpectHeader(open, 2, 44100, 0);

    WaveWriter_Close(writer);
    std::vector<uint8_t> closed = File_ReadAll(path);
    EXPECT_EQ(closed.size(), 44u);
    ExpectHeader(closed, 2, 44100, 0);
    WaveWriter_Close(nullptr);
}

TEST(WaveWriter, OneSecondInUnevenBlocks) {
    std::string path = ScratchPath("wave_second.wav");
    const size_t total = 44100 * 4;
    std::vector<uint8_t> data = Pattern(total);
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    const size_t sizes[] = {1, 3, 8192, 4095, 0, 17, 30000};
    size_t at = 0;
    for (int i = 0; at < total; ++i) {
        size_t size = sizes[i % 7];
        if (size > total - at) size = total - at;
        EXPECT_EQ(WaveWriter_Write(writer, data.data() + at, (uint32_t)size), size);
        at += size;
    }
    EXPECT_EQ(writer->BytesWritten, total);
    WaveWriter_Close(writer);

    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_EQ(file.size(), 44 + total);
    ExpectHeader(file, 2, 44100, (uint32_t)total);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 44));
}

TEST(WaveWriter, TruncatesAnExistingFileAndFailsWithoutItsDirectory) {
    std::string path = ScratchPath("wave_existing.wav");
    WriteBytes(path, Pattern(100000));
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(File_ReadAll(path).size(), 44u);
    WaveWriter_Close(writer);
    ExpectHeader(File_ReadAll(path), 2, 44100, 0);

    EXPECT_EQ(WaveWriter_Create("scratch/no such folder/out.wav", 44100, 2), nullptr);
    EXPECT_FALSE(File_Exists("scratch/no such folder/out.wav"));
}

TEST(WaveWriter, ChannelCountsAndRatesAreWrittenUnchanged) {
    struct Case {
        uint16_t channels;
        int32_t rate;
    };
    const Case cases[] = {{1, 44100}, {6, 44100}, {2, 22050}, {6, 48000}};
    for (const Case& c : cases) {
        std::string path = ScratchPath("wave_channels.wav");
        WaveWriter* writer = WaveWriter_Create(path.c_str(), c.rate, c.channels);
        ASSERT_NE(writer, nullptr);
        std::vector<uint8_t> block = Pattern(1000);
        WaveWriter_Write(writer, block.data(), 1000);
        WaveWriter_Close(writer);
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        ExpectHeader(File_ReadAll(path), c.channels, (uint32_t)c.rate, 1000);
    }
}

// Nothing is held back in a buffer of the writer's own, and the sharing
// lets a reader in while the file is open for writing.
TEST(WaveWriter, AReaderSeesEveryBlockAsSoonAsItIsWritten) {
    std::string path = ScratchPath("wave_shared.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> block = Pattern(1000);
    ASSERT_EQ(WaveWriter_Write(writer, block.data(), 1000), 1000u);
    std::vector<uint8_t> seen = File_ReadAll(path);
    ASSERT_EQ(seen.size(), 44u + 1000u);
    ExpectHeader(seen, 2, 44100, 0);  // not patched before the close
    EXPECT_TRUE(std::equal(block.begin(), block.end(), seen.begin() + 44));
    WaveWriter_Close(writer);
}

// The RIFF size is 32-bit: of a block that would take the data past the
// limit only the whole frames that fit are written, and nothing after them.
TEST(WaveWriter, StopsAtTheHeaderLimit) {
    EXPECT_EQ(WaveMaxDataBytes, 4294967259ull);  // 2^32 - 37
    std::string path = ScratchPath("wave_limit.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> block = Pattern(8192);
    writer->BytesWritten = WaveMaxDataBytes - 8003;  // stands for hours already written
    EXPECT_EQ(WaveWriter_Write(writer, block.data(), 8000), 8000u);
    EXPECT_EQ(WaveWriter_Write(writer, block.data(), 8192), 0u) << "3 bytes left: no whole frame fits";
    EXPECT_EQ(WaveWriter_Write(writer, block.data(), 1), 0u) << "nothing after the limit was reached";
    EXPECT_EQ(writer->BytesWritten, WaveMaxDataBytes - 3);
    OutputFailure failure;
    EXPECT_FALSE(WaveWriter_Close(writer, &failure));
    char text[128];
    OutputFailure_Describe(&failure, text, sizeof text);
    EXPECT_NE(std::string(text).find("size limit"), std::string::npos) << text;
    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_EQ(file.size(), 44u + 8000u);
    ExpectHeader(file, 2, 44100, 8000);
}

TEST(WaveWriter, TakesAllOfABlockWhenTheSystemWritesShort) {
    std::string path = ScratchPath("wave_short.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> block = Pattern(8192);
    {
        ScopedWriteFault fault(1, WriteFaultShort);
        EXPECT_EQ(WaveWriter_Write(writer, block.data(), 8192), 8192u);
        EXPECT_EQ(fault.Calls(), 2) << "the rest asked for again";
    }
    EXPECT_TRUE(WaveWriter_Close(writer));
    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_EQ(file.size(), 44u + 8192u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + 44));
}

// ---- Writes that fail ----

namespace {

struct WriteFailureCase {
    const char* name;
    int failingWrite;  // system writes from the create: 1 the header, 2-4 the blocks, 5 and 6 the patch
    WriteFaultKind kind;
    bool created;
    bool whole;                // WaveWriter_Close's answer
    uint32_t fileData;         // bytes behind the header
    uint32_t riffSize, dataSize;  // as the file's header says
};

class WaveWriterFailure : public ::testing::TestWithParam<WriteFailureCase> {};

const uint32_t BlockBytes = 1000;

}  // namespace

// Three blocks of 1000 bytes, one system write failing: the file keeps all
// that came before the fault and a header that says so.
TEST_P(WaveWriterFailure, KeepsWhatCameBeforeTheFault) {
    const WriteFailureCase& c = GetParam();
    std::string path = ScratchPath("wave_failure.wav");
    std::vector<uint8_t> data = Pattern(3 * BlockBytes);
    ScopedWriteFault fault(c.failingWrite, c.kind);
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_EQ(writer != nullptr, c.created);
    if (!writer) {
        EXPECT_EQ(std::remove(path.c_str()), 0) << "no handle is left open on the file";
        return;
    }
    for (uint32_t block = 0; block < 3; ++block) WaveWriter_Write(writer, data.data() + block * BlockBytes, BlockBytes);
    OutputFailure failure;
    EXPECT_EQ(WaveWriter_Close(writer, &failure), c.whole);
    char text[256];
    OutputFailure_Describe(&failure, text, sizeof text);
    EXPECT_EQ(std::string(text), c.whole ? std::string() : DiskFullText());

    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_EQ(file.size(), 44u + c.fileData);
    EXPECT_EQ(Le32(file, 4), c.riffSize);
    EXPECT_EQ(Le32(file, 40), c.dataSize);
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveWriterFailure,
    ::testing::Values(WriteFailureCase{"HeaderAtCreate", 1, WriteFaultOnce, false, false, 0, 0, 0},
                      WriteFailureCase{"HeaderAtCreateShortThenFull", 1, WriteFaultShortThenFail, false, false, 0, 0, 0},
                      WriteFailureCase{"NoFault", 99, WriteFaultOnce, true, true, 3000, 3036, 3000},
                      WriteFailureCase{"ShortWriteIsFinished", 3, WriteFaultShort, true, true, 3000, 3036, 3000},
                      // A block that fails ends the data: the third is refused
                      // although the disk would take it again.
                      WriteFailureCase{"SecondBlockOnce", 3, WriteFaultOnce, true, false, 1000, 1036, 1000},
                      WriteFailureCase{"SecondBlockHalfThenFull", 3, WriteFaultShortThenFail, true, false, 1500, 1536, 1500},
                      WriteFailureCase{"FirstBlockDiskStaysFull", 2, WriteFaultPersistent, true, false, 0, 36, 0},
                      // The patch that fails leaves the header of creation.
                      WriteFailureCase{"RiffSizeAtClose", 5, WriteFaultOnce, true, false, 3000, 36, 0},
                      WriteFailureCase{"DataSizeAtClose", 6, WriteFaultOnce, true, false, 3000, 3036, 0}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return std::string(info.param.name); });
