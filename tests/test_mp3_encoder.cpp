// The encoder bridge against the fixture encoder loaded through the real
// loader: load answers, refused libraries, the configuration block byte for
// byte, chunk cutting, stream lifecycles, encoder failures, the ends of
// streams left open, and writes of the encoder's output that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RecordingSupport.h"
#include "output/Output.h"

namespace {

// Counted in 16-bit samples, so a full chunk is 2304 * 2 = 4608 bytes. The tests expect
// Mp3Encoder_StartStream to answer with the byte figure and the encoder to be handed the sample
// figure.
const uint32_t ChunkSamples = 2304;
const uint32_t ChunkBytes = ChunkSamples * 2;

// Since i * 13 alone repeats every 256 bytes and a chunk is 18 * 256 bytes, all chunks would look
// alike without the i / 256 term. With it byte 0 is 0, byte 256 is 1 and byte 4608 is 18, so a
// chunk that is swapped, lost or written twice shows in the comparison.
std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)(i * 13 + i / 256);
    return bytes;
}

std::vector<uint8_t> Repeat(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class Mp3EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        encoder = Encoder_Open();
        ASSERT_NE(encoder.state, nullptr);
        path = ScratchPath("mp3_bridge.mp3");
    }
    // Closing the file or unloading the library ends a stream that a test left open, which calls
    // into the fixture encoder. Its shared state must therefore outlive both and is released last.
    // With nothing open or loaded the first two calls just answer 0.
    void TearDown() override {
        Mp3Encoder_CloseFile();
        Mp3Encoder_UnloadLibrary();
        Encoder_Close(encoder);
    }
    // Library loaded, file open, configured for 44100 Hz stereo at 128 kbit/s.
    void Open() {
        // An ASSERT in a helper returns from the helper only, so after a failure here the calling
        // test still runs on.
        ASSERT_EQ(Mp3Encoder_LoadLibrary(FixturePath("fixture_encoder").c_str()), 1);
        ASSERT_EQ(Mp3Encoder_OpenFile(path.c_str()), 1);
        Mp3Encoder_Configure(44100, 2, 128);
    }
    // Empties the call log only. The fixture's settings and its encodeCalls counter, which decides
    // the byte value of the next encoded output, stay as they are.
    void ClearLog() { encoder.state->count = 0; }
    void Encode(const std::vector<uint8_t>& block) {
        // For an empty vector data() may be null, so the cutting case of 0 bytes can pass a null
        // pointer with a size of 0.
        Mp3Encoder_EncodeBlock(block.data(), (int32_t)block.size());
    }
    // The close has to come before the read: it also ends a stream still open, whose flush belongs
    // to the file.
    std::vector<uint8_t> FileAfterClose() {
        Mp3Encoder_CloseFile();
        return File_ReadAll(path);
    }
    // Checks both sides: the bridge's own record of the stream and its buffers, and the encoder's
    // count of streams opened but not closed.
    void ExpectNoStream() {
        EXPECT_FALSE(g_mp3.Streaming);
        EXPECT_EQ(g_mp3.InputBuffer, nullptr);
        EXPECT_EQ(g_mp3.OutputBuffer, nullptr);
        EXPECT_EQ(encoder.state->openStreams, 0);
    }

    EncoderHandle encoder;
    std::string path;
};

using Kinds = std::vector<int32_t>;
const int32_t Init = FixtureEncoderInit, Enc = FixtureEncoderEncode, Deinit = FixtureEncoderDeinit,
              Close = FixtureEncoderClose;

}  // namespace

TEST_F(Mp3EncoderTest, LoadAndUnloadAnswers) {
    EXPECT_EQ(Mp3Encoder_LoadLibrary("fixtures/no_such_encoder.lib"), 0);
    EXPECT_EQ(g_mp3.EncoderLibrary, nullptr);
    EXPECT_EQ(Mp3Encoder_LoadLibrary(FixturePath("fixture_encoder").c_str()), 1);
    PlatformLibrary first = g_mp3.EncoderLibrary;
    EXPECT_NE(first, nullptr);
    // This variant is refused with 0 when loaded on its own. The answer 3 shows that a library
    // already loaded is noticed first, and the one in use must stay untouched.
    EXPECT_EQ(Mp3Encoder_LoadLibrary(FixturePath("fixture_encoder_no_version").c_str()), 3);
    EXPECT_EQ(g_mp3.EncoderLibrary, first);
    EXPECT_FALSE(Platform_LibraryIsLoaded(FixturePath("fixture_encoder_no_version").c_str()));
    EXPECT_EQ(Mp3Encoder_UnloadLibrary(), 1);
    EXPECT_EQ(g_mp3.EncoderLibrary, nullptr);
    EXPECT_EQ(Mp3Encoder_UnloadLibrary(), 0);
    EXPECT_TRUE(encoder.Kinds().empty());  // beVersion is looked up, never called
}

class Mp3EncoderMissingEntry : public Mp3EncoderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Mp3EncoderMissingEntry, IsRefusedAndReleased) {
    std::string variant = FixturePath(GetParam());
    EXPECT_EQ(Mp3Encoder_LoadLibrary(variant.c_str()), 0);
    EXPECT_EQ(g_mp3.EncoderLibrary, nullptr);
    EXPECT_FALSE(Platform_LibraryIsLoaded(variant.c_str()));
    EXPECT_EQ(Mp3Encoder_UnloadLibrary(), 0);
    // Had the refused library been kept as the loaded one, this load would answer 3 instead of 1.
    EXPECT_EQ(Mp3Encoder_LoadLibrary(FixturePath("fixture_encoder").c_str()), 1);
    EXPECT_EQ(Mp3Encoder_UnloadLibrary(), 1);
    EXPECT_EQ(Mp3Encoder_UnloadLibrary(), 0);
}

INSTANTIATE_TEST_SUITE_P(FourOfFive, Mp3EncoderMissingEntry,
                         ::testing::Values("fixture_encoder_no_init", "fixture_encoder_no_encode",
                                           "fixture_encoder_no_deinit", "fixture_encoder_no_close",
                                           "fixture_encoder_no_version"));

TEST_F(Mp3EncoderTest, OutputFileAnswers) {
    EXPECT_EQ(Mp3Encoder_CloseFile(), 0);
    EXPECT_EQ(Mp3Encoder_OpenFile("scratch/no such folder/out.mp3"), 2);
    EXPECT_EQ(g_mp3.OutputFile, nullptr);
    // Old content of 5000 bytes makes the truncation visible: the open must discard it, or the
    // last check finds it again.
    WriteBytes(path, Pattern(5000));
    EXPECT_EQ(Mp3Encoder_OpenFile(path.c_str()), 1);
    // A second open answers 0 while a file is open, and must do so before it creates anything
    // under the new name.
    EXPECT_EQ(Mp3Encoder_OpenFile(ScratchPath("mp3_other.mp3").c_str()), 0);
    EXPECT_FALSE(File_Exists("scratch/mp3_other.mp3"));
    EXPECT_EQ(Mp3Encoder_CloseFile(), 1);
    EXPECT_EQ(Mp3Encoder_CloseFile(), 0);
    EXPECT_TRUE(File_ReadAll(path).empty());  // truncated, and nothing of our own written
}

// The block the encoder receives, compared byte for byte with offsets
// written out here, independent of our own structure.
TEST_F(Mp3EncoderTest, ConfigurationBlockBytes) {
    struct Case {
        int32_t rate;
        uint16_t channels;
        uint32_t bitrate;
        uint32_t mode;
    };
    // Only a channel count of exactly 1 gives mode 3; 2, 6 and even 0 give mode 0. The rates
    // differ so that the value at offset 12 can be told from the constant 44100 at offset 16.
    const Case cases[] = {{44100, 2, 128, 0}, {44100, 1, 64, 3}, {48000, 6, 320, 0}, {22050, 0, 8, 0}};
    ASSERT_EQ(Mp3Encoder_LoadLibrary(FixturePath("fixture_encoder").c_str()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.bitrate);
        ASSERT_EQ(Mp3Encoder_OpenFile(path.c_str()), 1);
        Mp3Encoder_Configure(c.rate, c.channels, c.bitrate);
        // Without this fill, a start that handed over no block, or only part of one, could pass on
        // bytes left from the case before.
        std::memset(encoder.state->lastConfig, 0xEE, BeConfigSize);
        EXPECT_EQ(Mp3Encoder_StartStream(), (int32_t)ChunkBytes);
        // Starting from zeros makes every offset not set below part of the check: those bytes must
        // arrive as 0.
        std::vector<uint8_t> expected(BeConfigSize, 0);
        auto put = [&](size_t at, uint32_t value) {
            // Lowest byte first, whatever the machine running the test: 332 is 0x14C and becomes
            // 4C 01 00 00 at offsets 8 to 11.
            for (int i = 0; i < 4; ++i) expected[at + i] = (uint8_t)(value >> (8 * i));
        };
        put(0, 256);   // dwConfig: the LAME form
        put(4, 1);     // dwStructVersion
        put(8, 332);   // dwStructSize
        put(12, (uint32_t)c.rate);
        put(16, 44100);  // dwReSampleRate
        put(20, c.mode);
        put(24, c.bitrate);
        put(28, c.bitrate);
        put(32, 2);           // nPreset: high quality
        put(36, 1);           // dwMpegVersion: MPEG-1
        put(56, 0xFFFFFFFF);  // bCopyright
        put(60, 0xFFFFFFFF);  // bOriginal
        std::vector<uint8_t> received(encoder.state->lastConfig, encoder.state->lastConfig + BeConfigSize);
        EXPECT_EQ(received, expected);
        Mp3Encoder_StopStream();
        Mp3Encoder_CloseFile();
    }
}

struct CutCase {
    uint32_t bytes;
    std::vector<uint32_t> samples;  // per beEncodeChunk call
};

class Mp3EncoderCutting : public Mp3EncoderTest, public ::testing::WithParamInterface<CutCase> {};

// Echoing its input, the encoder shows both the cuts and that every whole
// sample reaches the file once, in order; an odd last byte is not encoded.
TEST_P(Mp3EncoderCutting, CutsBlocksByTheChunkSize) {
    const CutCase& c = GetParam();
    encoder.state->config.echoInput = true;
    Open();
    ASSERT_EQ(Mp3Encoder_StartStream(), (int32_t)ChunkBytes);
    std::vector<uint8_t> block = Pattern(c.bytes);
    Encode(block);
    EXPECT_EQ(encoder.EncodedSamples(), c.samples);
    // The flush at the stop would otherwise append its own bytes behind the echoed input and break
    // the comparison.
    encoder.state->config.flushBytes = 0;
    Mp3Encoder_StopStream();
    // Clearing the lowest bit rounds down to whole samples: 7 bytes leave 6 in the file, 9219
    // leave 9218.
    std::vector<uint8_t> expected(block.begin(), block.begin() + (c.bytes & ~1u));
    EXPECT_EQ(FileAfterClose(), expected);
}

// A block of 8192 bytes is cut into 4608 and 3584, which is 2304 and 1792 samples. A block that
// ends on a chunk edge gets no extra empty call, but a single byte left over does: 1 / 2 is 0
// samples.
INSTANTIATE_TEST_SUITE_P(Blocks, Mp3EncoderCutting,
                         ::testing::Values(CutCase{ChunkBytes, {2304}},                  // one chunk
                                           CutCase{ChunkBytes * 3 / 2, {2304, 1152}},    // one and a half
                                           CutCase{ChunkBytes * 5 / 2, {2304, 2304, 1152}},
                                           CutCase{0, {0}},                              // still one call
                                           CutCase{8192, {2304, 1792}},                  // a live block
                                           CutCase{7, {3}},                              // odd, below a chunk
                                           CutCase{ChunkBytes * 2 + 3, {2304, 2304, 1}},
                                           CutCase{ChunkBytes + 1, {2304, 0}}));

TEST_F(Mp3EncoderTest, TwoStreamsFollowEachOtherInOneFile) {
    Open();
    Mp3Encoder_StopStream();  // no stream yet: nothing happens
    EXPECT_TRUE(encoder.Kinds().empty());

    EXPECT_EQ(Mp3Encoder_StartStream(), (int32_t)ChunkBytes);
    EXPECT_TRUE(g_mp3.Streaming);
    Encode(Pattern(8192));
    Mp3Encoder_StopStream();
    ExpectNoStream();

    encoder.state->config.flushBytes = 0;  // a flush of nothing writes nothing
    EXPECT_EQ(Mp3Encoder_StartStream(), (int32_t)ChunkBytes);
    Encode(Pattern(100));
    Mp3Encoder_StopStream();
    ExpectNoStream();

    // The 8192-byte block makes two encode calls and the 100-byte block one. The first five
    // entries thus belong to the first stream and the other four to the second, which must get a
    // handle of its own.
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Enc, Enc, Deinit, Close, Init, Enc, Deinit, Close}));
    std::vector<FixtureEncoderCall> calls = encoder.Calls();
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].stream, FixtureEncoderFirstStream);
    for (size_t i = 5; i < calls.size(); ++i) EXPECT_EQ(calls[i].stream, FixtureEncoderFirstStream + 1);
    // The fixture fills each encoded chunk with the number of its encode call, and the count runs
    // on across streams, so the second stream's only chunk holds 3s. The 8 flush bytes between
    // them come from the first stop.
    EXPECT_EQ(FileAfterClose(), Join({Repeat(1, 16), Repeat(2, 16), Repeat(FixtureEncoderFlushByte, 8), Repeat(3, 16)}));
}

TEST_F(Mp3EncoderTest, StreamOperationsNeedALibraryAndAFile) {
    EXPECT_EQ(Mp3Encoder_LoadLibrary(FixturePath("fixture_encoder").c_str()), 1);
    EXPECT_EQ(Mp3Encoder_StartStream(), 0);  // no file
    Mp3Encoder_UnloadLibrary();
    ASSERT_EQ(Mp3Encoder_OpenFile(path.c_str()), 1);
    EXPECT_EQ(Mp3Encoder_StartStream(), 0);  // no library
    // With no stream running, encoding and stopping must be ignored without reaching the encoder.
    Encode(Pattern(100));
    Mp3Encoder_StopStream();
    EXPECT_TRUE(encoder.Kinds().empty());
    ExpectNoStream();
}

// A refused start leaves no stream and no buffers; a stream the encoder did
// open with a size of 0 is closed again at once.
TEST_F(Mp3EncoderTest, FailedStartsLeaveNoStream) {
    struct Case {
        const char* name;
        BE_ERR initResult;
        uint32_t samples;
        uint32_t bufferBytes;
        Kinds calls;
    };
    // When init fails there is no stream to close, so Init stands alone. In the other two cases
    // init succeeded and the stream must be closed, but without a Deinit, as nothing was encoded
    // that could be flushed.
    const Case cases[] = {
        {"init fails", BE_ERR_INVALID_FORMAT_PARAMETERS, ChunkSamples, 16384, {Init}},
        {"chunk of 0 samples", BE_ERR_SUCCESS, 0, 16384, {Init, Close}},
        {"output buffer of 0 bytes", BE_ERR_SUCCESS, ChunkSamples, 0, {Init, Close}},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        encoder.state->config.initResult = c.initResult;
        encoder.state->config.samplesPerChunk = c.samples;
        encoder.state->config.outputBufferSize = c.bufferBytes;
        EXPECT_EQ(Mp3Encoder_StartStream(), 0);
        ExpectNoStream();
        // A block sent after the refused start must add no call to the log compared below.
        Encode(Pattern(8192));
        Mp3Encoder_StopStream();
        EXPECT_EQ(encoder.Kinds(), c.calls);
    }
    EXPECT_TRUE(FileAfterClose().empty());
}

TEST_F(Mp3EncoderTest, FailingChunkEndsTheStreamWithoutFlush) {
    encoder.state->config.failEncodeOnCall = 2;
    Open();
    Mp3Encoder_StartStream();
    // 11520 bytes make pieces of 4608, 4608 and 2304. The second call fails, so the log shows two
    // Enc and no Deinit, and the file keeps just the 16 bytes of the first piece.
    Encode(Pattern(ChunkBytes * 5 / 2));  // the third piece is skipped
    ExpectNoStream();
    Encode(Pattern(100));
    Mp3Encoder_StopStream();
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Enc, Enc, Close}));
    EXPECT_EQ(encoder.Calls().back().stream, FixtureEncoderFirstStream);
    EXPECT_EQ(FileAfterClose(), Repeat(1, 16));
}

TEST_F(Mp3EncoderTest, FailingFlushWritesNothingAndStillCloses) {
    encoder.state->config.deinitResult = BE_ERR_INVALID_HANDLE;
    Open();
    Mp3Encoder_StartStream();
    Encode(Pattern(100));
    Mp3Encoder_StopStream();
    ExpectNoStream();
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Enc, Deinit, Close}));
    EXPECT_EQ(FileAfterClose(), Repeat(1, 16));
}

TEST_F(Mp3EncoderTest, AnOverstatedCountWritesAtMostTheBuffer) {
    encoder.state->config.outputBufferSize = 64;
    encoder.state->config.encodedBytes = 64;
    // The encoder claims far more bytes than its 64-byte buffer holds. Each chunk must still add
    // exactly 64 to the file, since trusting the count would read past the buffer.
    encoder.state->config.extraReportedBytes = 100000;
    Open();
    Mp3Encoder_StartStream();
    Encode(Pattern(8192));
    Mp3Encoder_StopStream();
    EXPECT_EQ(FileAfterClose(), Join({Repeat(1, 64), Repeat(2, 64), Repeat(FixtureEncoderFlushByte, 8)}));
}

// A stream is never left open behind the bridge's back: closing the file,
// unloading the library or starting again ends it with its flush first.
TEST_F(Mp3EncoderTest, OpenStreamIsEndedProperly) {
    struct Case {
        const char* name;
        void (*end)();
        Kinds calls;
    };
    const Case cases[] = {
        {"file closed", [] { Mp3Encoder_CloseFile(); }, {Init, Enc, Deinit, Close}},
        {"library unloaded", [] { Mp3Encoder_UnloadLibrary(); }, {Init, Enc, Deinit, Close}},
        {"started again", [] { Mp3Encoder_StartStream(); }, {Init, Enc, Deinit, Close, Init}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        encoder.state->config.encodedBytes = 4;
        Open();
        ClearLog();
        Mp3Encoder_StartStream();
        Encode(Pattern(10));
        c.end();
        EXPECT_EQ(encoder.Kinds(), c.calls);
        // Starting again leaves the new stream open, while the other two endings leave none, so
        // both 0 and 1 are right here.
        EXPECT_LE(encoder.state->openStreams, 1);
        Mp3Encoder_StopStream();
        // The next case calls Open() again, which expects a load answer of 1; a library still
        // loaded would answer 3.
        Mp3Encoder_UnloadLibrary();
        ExpectNoStream();
        // Read before the file is closed, so in the cases that leave it open the bytes must
        // already have reached the disk.
        std::vector<uint8_t> file = File_ReadAll(path);
        Mp3Encoder_CloseFile();
        // Compares the first 12 bytes only, 4 encoded and 8 flushed, because stopping the
        // restarted stream may add a flush of its own behind them.
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 12),
                  Join({Repeat(1, 4), Repeat(FixtureEncoderFlushByte, 8)}));
        // ClearLog() does not reset this counter. Left alone, the next case's chunk would be
        // filled with 2s instead of 1s.
        encoder.state->encodeCalls = 0;
    }
}

// ---- Writes that fail ----

namespace {

struct Mp3WriteCase {
    const char* name;
    int failingWrite;  // 1 to 3 the chunks of three blocks, 4 the final flush
    WriteFaultKind kind;
    Kinds calls;
    std::vector<uint8_t> file;
    bool whole;
};

class Mp3EncoderWriteFailure : public Mp3EncoderTest, public ::testing::WithParamInterface<Mp3WriteCase> {};

}  // namespace

// After the first write that fails nothing more is encoded or written, and
// the stream is still ended with its flush and close; the close of the file
// tells what happened and why.
TEST_P(Mp3EncoderWriteFailure, EndsTheFileAtTheFault) {
    const Mp3WriteCase& c = GetParam();
    Open();
    ASSERT_EQ(Mp3Encoder_StartStream(), (int32_t)ChunkBytes);
    {
        // Set up after the stream has started and gone before the file is closed, so write 1 is
        // the first chunk and later file work is not disturbed.
        ScopedWriteFault fault(c.failingWrite, c.kind);
        // Each 100-byte block is smaller than a chunk and so gives one encode call and one 16-byte
        // write, which ties the number of the failing write to a block.
        for (int block = 0; block < 3; ++block) Encode(Pattern(100));
        Mp3Encoder_StopStream();
    }
    ExpectNoStream();
    EXPECT_EQ(encoder.Kinds(), c.calls);
    OutputFailure failure;
    // The close answers 1 even after a failed write; only the failure record tells that the file
    // is incomplete.
    EXPECT_EQ(Mp3Encoder_CloseFile(&failure), 1);
    EXPECT_EQ(failure.Happened, !c.whole);
    char text[256];
    OutputFailure_Describe(&failure, text, sizeof text);
    EXPECT_EQ(std::string(text), c.whole ? std::string() : DiskFullText());
    EXPECT_EQ(File_ReadAll(path), c.file);

    // The next file starts with a clean record.
    ASSERT_EQ(Mp3Encoder_OpenFile(path.c_str()), 1);
    // The record filled by the earlier close is passed in again, so this close must overwrite what
    // it held.
    EXPECT_EQ(Mp3Encoder_CloseFile(&failure), 1);
    EXPECT_FALSE(failure.Happened);
}

// Write 99 is never reached, so nothing fails. In SecondChunk the second block is encoded before
// its write fails and the third is not, hence two Enc. The half write keeps 8 of the second
// chunk's 16 bytes, and FinalFlush keeps all 48 encoded bytes but loses the 8 flushed ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3EncoderWriteFailure,
    ::testing::Values(
        Mp3WriteCase{"NoFault", 99, WriteFaultOnce, {Init, Enc, Enc, Enc, Deinit, Close},
                     Join({Repeat(1, 16), Repeat(2, 16), Repeat(3, 16), Repeat(FixtureEncoderFlushByte, 8)}), true},
        Mp3WriteCase{"ShortWriteIsFinished", 2, WriteFaultShort, {Init, Enc, Enc, Enc, Deinit, Close},
                     Join({Repeat(1, 16), Repeat(2, 16), Repeat(3, 16), Repeat(FixtureEncoderFlushByte, 8)}), true},
        Mp3WriteCase{"SecondChunk", 2, WriteFaultOnce, {Init, Enc, Enc, Deinit, Close}, Repeat(1, 16), false},
        Mp3WriteCase{"SecondChunkHalfThenFull", 2, WriteFaultShortThenFail, {Init, Enc, Enc, Deinit, Close},
                     Join({Repeat(1, 16), Repeat(2, 8)}), false},
        Mp3WriteCase{"FinalFlush", 4, WriteFaultOnce, {Init, Enc, Enc, Enc, Deinit, Close},
                     Join({Repeat(1, 16), Repeat(2, 16), Repeat(3, 16)}), false}),
    [](const ::testing::TestParamInfo<Mp3WriteCase>& info) { return std::string(info.param.name); });
