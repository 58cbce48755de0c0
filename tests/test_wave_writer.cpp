// The WAV writer against real files: the header at creation and after the
// patch at close, data in uneven blocks, truncation, a path that cannot be
// created, other channel counts, sharing, and the 32-bit size limit.
#include <gtest/gtest.h>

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
    std::vector<uint8_t> open = ReadBytes(path);
    EXPECT_EQ(open.size(), 44u);
    ExpectHeader(open, 2, 44100, 0);

    WaveWriter_Close(writer);
    std::vector<uint8_t> closed = ReadBytes(path);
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

    std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 44 + total);
    ExpectHeader(file, 2, 44100, (uint32_t)total);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 44));
}

TEST(WaveWriter, TruncatesAnExistingFileAndFailsWithoutItsDirectory) {
    std::string path = ScratchPath("wave_existing.wav");
    WriteBytes(path, Pattern(100000));
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(ReadBytes(path).size(), 44u);
    WaveWriter_Close(writer);
    ExpectHeader(ReadBytes(path), 2, 44100, 0);

    EXPECT_EQ(WaveWriter_Create("scratch/no such folder/out.wav", 44100, 2), nullptr);
    EXPECT_FALSE(FileExists("scratch/no such folder/out.wav"));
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
        ExpectHeader(ReadBytes(path), c.channels, (uint32_t)c.rate, 1000);
    }
}

TEST(WaveWriter, OthersMayOpenTheFileWhileItIsWritten) {
    std::string path = ScratchPath("wave_shared.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    PlatformFile reader = Platform_FileOpenExisting(path.c_str());
    EXPECT_NE(reader, nullptr);
    PlatformFile second = Platform_FileCreate(path.c_str());  // read and write, truncating
    EXPECT_NE(second, nullptr);
    Platform_FileClose(second);
    Platform_FileClose(reader);
    WaveWriter_Close(writer);
}

// The RIFF size is 32-bit: a block that would take the data past the limit
// is refused whole, one that reaches it exactly is taken.
TEST(WaveWriter, RefusesDataPastTheHeaderLimit) {
    EXPECT_EQ(WaveMaxDataBytes, 4294967259ull);  // 2^32 - 37
    std::string path = ScratchPath("wave_limit.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> block = Pattern(8192);
    writer->BytesWritten = WaveMaxDataBytes - 8000;  // stands for hours already written
    EXPECT_EQ(WaveWriter_Write(writer, block.data(), 8192), 0u);
    EXPECT_EQ(writer->BytesWritten, WaveMaxDataBytes - 8000);
    EXPECT_EQ(WaveWriter_Write(writer, block.data(), 8000), 8000u);
    EXPECT_EQ(writer->BytesWritten, WaveMaxDataBytes);
    EXPECT_EQ(WaveWriter_Write(writer, block.data(), 1), 0u);
    WaveWriter_Close(writer);
    // Only what reached the file counts in the header.
    std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 44u + 8000u);
    ExpectHeader(file, 2, 44100, 8000);
}
