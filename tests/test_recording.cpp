// Recording control through the exports: start and stop with their silence
// argument, the output-file answers, offline rendering into WAV and MP3, the
// live write, the ends of streams and files left open, and one second of a
// sine recorded offline through a real encoder library.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include "RecordingSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/Output.h"

namespace {

const OrvaneOutputFormat CdFormat = {44100, 2, 128};

using Kinds = std::vector<int32_t>;
const int32_t Init = FixtureEncoderInit, Enc = FixtureEncoderEncode, Deinit = FixtureEncoderDeinit,
              Close = FixtureEncoderClose;

std::vector<uint8_t> Repeat(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture_Open("fixture_basic");
        encoder = Encoder_Open();
        ASSERT_EQ(VstHost_Init(), -1);
    }
    void TearDown() override {
        VstHost_Free();
        Recording_Reset();  // finishes whatever a failed test left open
        VstHost_UnLoadLameDll();
        Encoder_Close(encoder);
        Fixture_Close(fixture);
    }
    // One plug-in, switched on, writing a constant frame or a sine.
    void LoadPlugin(int32_t kind = FixtureOutputConstant) {
        FixtureConfig* config = fixture.Template();
        config->outputKind = kind;
        config->outputValues[0] = 0.25f;
        config->outputValues[1] = -0.5f;
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
        ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    }
    int64_t FramesRendered() { return fixture.Instance(Host_FindSlot(0)->Effect)->framesRendered; }
    // What the mix of the constant plug-in is, block for block.
    std::vector<uint8_t> ReferenceBlock(int32_t bytes) {
        std::vector<uint8_t> block(bytes);
        VstPlugin_MixerOutput((int16_t*)block.data(), bytes);
        return block;
    }
    void LoadEncoder() { ASSERT_EQ(VstHost_LoadLameDll(FixturePath("fixture_encoder").c_str()), 1); }
    void LiveBlock(const std::vector<uint8_t>& block) {
        ASSERT_TRUE(EngineLock_EnterIfReady());
        Recording_WriteLiveBlock((const int16_t*)block.data(), (int32_t)block.size());
        EngineLock_Leave();
    }

    FixtureHandle fixture;
    EncoderHandle encoder;
};

}  // namespace

TEST_F(RecordingTest, StartAndStopAnswersApplyTheirSilenceArgument) {
    struct Step {
        int32_t(ORVANE_CALL* command)(int32_t);
        int32_t silenceLive;
        int32_t answer;
        bool recording;
        bool silenced;
    };
    auto start = VstHost_StartWriteOutFile;
    auto stop = VstHost_StopWriteOutFile;
    const Step steps[] = {
        {stop, 1, 0, false, true},   // a stop without a start still applies it
        {stop, 2, 0, false, true},   // 2 leaves it
        {stop, 0, 0, false, false},
        {start, 1, 1, true, true},
        {start, 0, 0, true, false},  // the second start answers 0 and applies it
        {start, 2, 0, true, false},
        {start, 1, 0, true, true},
        {stop, 2, 1, false, true},   // stopped, still silenced afterwards
        {stop, 0, 0, false, false},
    };
    LoadEncoder();
    ASSERT_EQ(VstHost_CreateOutFile(ScratchPath("rec_starts.mp3").c_str(), 1, &CdFormat), 1);
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << i++);
        EXPECT_EQ(step.command(step.silenceLive), step.answer);
        EXPECT_EQ(g_recording.RecordingOn != 0, step.recording);
        EXPECT_EQ(Recording_IsLiveSilenced(), step.silenced);
    }
    // Three starts while on opened one stream, and the stop ended it.
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Deinit, Close}));
}

TEST_F(RecordingTest, OutsideAnInitialisedHostCommandsDoNothing) {
    std::string path = ScratchPath("rec_uninitialised.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &CdFormat), 1);
    VstHost_Free();
    EXPECT_EQ(VstHost_StartWriteOutFile(1), 0);
    EXPECT_FALSE(g_recording.RecordingOn);
    EXPECT_FALSE(Recording_IsLiveSilenced());
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(VstHost_StopWriteOutFile(1), 0);
    EXPECT_FALSE(Recording_IsLiveSilenced());
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(File_ReadAll(path).size(), 44u);
}

TEST_F(RecordingTest, CreateAndCloseAnswers) {
    LoadPlugin();
    std::string first = ScratchPath("rec_first.wav");
    std::string second = ScratchPath("rec_second.wav");
    EXPECT_EQ(VstHost_CloseOutFile(), 0);  // nothing to close
    EXPECT_EQ(g_recording.OutputMode, -1);
    EXPECT_EQ(VstHost_CreateOutFile("scratch/no such folder/a.wav", 0, &CdFormat), 0);
    EXPECT_EQ(VstHost_CloseOutFile(), 0);

    // A second WAV create leaves the first file open and in use.
    ASSERT_EQ(VstHost_CreateOutFile(first.c_str(), 0, &CdFormat), 1);
    EXPECT_EQ(VstHost_CreateOutFile(second.c_str(), 0, &CdFormat), 0);
    EXPECT_FALSE(File_Exists(second));
    VstHost_DoWriteOutFile(400);

    // Mode 7 is stored and selects nothing: no write, no close, until a
    // valid mode comes back.
    EXPECT_EQ(VstHost_CreateOutFile(second.c_str(), 7, &CdFormat), 0);
    EXPECT_EQ(g_recording.OutputMode, 7);
    VstHost_DoWriteOutFile(400);
    EXPECT_EQ(VstHost_CloseOutFile(), 0);
    EXPECT_EQ(VstHost_CreateOutFile(second.c_str(), 0, &CdFormat), 0);  // the writer is still there
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(g_recording.OutputMode, -1);
    EXPECT_EQ(File_ReadAll(first).size(), 44u + 400u);
    EXPECT_FALSE(File_Exists(second));

    // MP3: a second create answers 0; a failed one still closes with 1.
    LoadEncoder();
    ASSERT_EQ(VstHost_CreateOutFile(second.c_str(), 1, &CdFormat), 1);
    EXPECT_EQ(VstHost_CreateOutFile(first.c_str(), 1, &CdFormat), 0);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(VstHost_CreateOutFile("scratch/no such folder/a.mp3", 1, &CdFormat), 0);
    EXPECT_EQ(g_recording.OutputMode, 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(g_recording.OutputMode, -1);
    EXPECT_EQ(VstHost_CloseOutFile(), 0);
}

TEST_F(RecordingTest, WaveIsWrittenWithoutAStartMp3OnlyWithAStream) {
    LoadPlugin();
    std::string wav = ScratchPath("rec_nostart.wav");
    ASSERT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, &CdFormat), 1);
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(FramesRendered(), 2048);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    std::vector<uint8_t> file = File_ReadAll(wav);
    ASSERT_EQ(file.size(), 44u + 8192u);
    EXPECT_EQ(Le32(file, 40), 8192u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), ReferenceBlock(8192));

    LoadEncoder();
    std::string mp3 = ScratchPath("rec_nostart.mp3");
    ASSERT_EQ(VstHost_CreateOutFile(mp3.c_str(), 1, &CdFormat), 1);
    int64_t before = FramesRendered();
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(FramesRendered(), before + 2048);  // rendered, but nothing to write into
    EXPECT_TRUE(encoder.Kinds().empty());
    EXPECT_EQ(VstHost_StartWriteOutFile(0), 1);
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Enc, Enc}));
}

// The offline sequence: the encoder echoes what it is given, so the file
// shows exactly which blocks reached it, then the flush.
TEST_F(RecordingTest, OfflineMp3HoldsEveryRenderedFrameThenTheFlush) {
    LoadPlugin();
    encoder.state->config.echoInput = true;
    LoadEncoder();
    std::string path = ScratchPath("rec_offline.mp3");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 1, &CdFormat), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(1), 1);
    EXPECT_TRUE(Recording_IsLiveSilenced());
    const int blocks = 5;
    for (int i = 0; i < blocks; ++i) VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(FramesRendered(), blocks * 2048);
    EXPECT_EQ(File_ReadAll(path).size(), blocks * 8192u);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_FALSE(Recording_IsLiveSilenced());
    // The stop has written the last bytes before it answered.
    EXPECT_EQ(File_ReadAll(path).size(), blocks * 8192u + 8u);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);

    std::vector<uint8_t> expected;
    std::vector<uint8_t> block = ReferenceBlock(8192);
    for (int i = 0; i < blocks; ++i) expected.insert(expected.end(), block.begin(), block.end());
    std::vector<uint8_t> flush = Repeat(FixtureEncoderFlushByte, 8);
    expected.insert(expected.end(), flush.begin(), flush.end());
    EXPECT_EQ(File_ReadAll(path), expected);
    Kinds calls = {Init};
    for (int i = 0; i < blocks; ++i) calls.insert(calls.end(), {Enc, Enc});
    calls.insert(calls.end(), {Deinit, Close});
    EXPECT_EQ(encoder.Kinds(), calls);
    EXPECT_EQ(encoder.EncodedSamples()[0] + encoder.EncodedSamples()[1], 4096u);
}

// Every size that is not negative runs the render passes (a queued event is
// handed over even with no whole frame to render) and writes exactly its
// whole frames, so the channels of every later frame stay in place.
TEST_F(RecordingTest, OfflineBlockSizes) {
    struct Case {
        int32_t bytes;
        bool renders;
        uint32_t written;
    };
    const Case cases[] = {{8192, true, 8192}, {0, true, 0}, {1, true, 0}, {3, true, 0}, {4 * 10 + 3, true, 40},
                          {4 * 10 + 1, true, 40}, {-4, false, 0}, {-8192, false, 0}, {8, true, 8}};
    LoadPlugin();
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(16);
    std::string path = ScratchPath("rec_sizes.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &CdFormat), 1);
    FixtureInstance* instance = fixture.Instance(Host_FindSlot(0)->Effect);
    std::vector<uint8_t> expected;
    int64_t waiting = 0;  // events queued and not yet handed over: a block of no frame keeps them
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
        int64_t passes = instance->processCalls, events = instance->eventsReceived;
        SendFixData(0, 0x90, 0, 60, 100, 0);
        ++waiting;
        VstHost_DoWriteOutFile(c.bytes);
        EXPECT_EQ(instance->processCalls - passes, c.renders ? 1 : 0);
        EXPECT_EQ(instance->eventsReceived - events, c.written > 0 ? waiting : 0);
        if (c.written > 0) waiting = 0;
        std::vector<uint8_t> reference = ReferenceBlock((int32_t)c.written);
        expected.insert(expected.end(), reference.begin(), reference.end());
        EXPECT_EQ(File_Size(path), (int64_t)(44 + expected.size()));
    }
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    Eventint(0);
    CreateMidiEvents(0);
    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_EQ(file.size(), 44u + expected.size());
    EXPECT_EQ(Le32(file, 40), (uint32_t)expected.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), expected);
}

TEST_F(RecordingTest, LiveBlocksAreWrittenOnlyWhileRecording) {
    std::vector<uint8_t> block(8192, 0x11);
    std::string path = ScratchPath("rec_live.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &CdFormat), 1);
    LiveBlock(block);
    VstHost_StartWriteOutFile(0);
    LiveBlock(block);
    VstHost_StopWriteOutFile(0);
    LiveBlock(block);
    VstHost_CloseOutFile();
    EXPECT_EQ(File_ReadAll(path).size(), 44u + 8192u);

    LoadEncoder();
    ASSERT_EQ(VstHost_CreateOutFile(ScratchPath("rec_live.mp3").c_str(), 1, &CdFormat), 1);
    LiveBlock(block);
    VstHost_StartWriteOutFile(0);
    LiveBlock(block);
    VstHost_StopWriteOutFile(0);
    LiveBlock(block);
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Enc, Enc, Deinit, Close}));
}

// A stream open when its file goes away, or when another output replaces
// it, is ended with its flush; recording stays on with nothing to write to.
TEST_F(RecordingTest, OpenStreamEndsWithItsFile) {
    LoadPlugin();
    LoadEncoder();
    std::string path = ScratchPath("rec_closed.mp3");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 1, &CdFormat), 1);
    VstHost_StartWriteOutFile(0);
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Enc, Enc, Deinit, Close}));
    EXPECT_EQ(File_ReadAll(path).size(), 16u + 16u + 8u);
    EXPECT_TRUE(g_recording.RecordingOn);
    VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(encoder.state->openStreams, 0);

    encoder.state->count = 0;
    ASSERT_EQ(VstHost_CreateOutFile(ScratchPath("rec_replaced.mp3").c_str(), 1, &CdFormat), 1);
    VstHost_StartWriteOutFile(0);
    std::string wav = ScratchPath("rec_replacing.wav");
    ASSERT_EQ(VstHost_CreateOutFile(wav.c_str(), 0, &CdFormat), 1);
    EXPECT_EQ(encoder.Kinds(), (Kinds{Init, Deinit, Close}));
    EXPECT_FALSE(g_mp3.Streaming);
    VstHost_DoWriteOutFile(8192);
    VstHost_StopWriteOutFile(0);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(File_ReadAll(wav).size(), 44u + 8192u);
}

// A file the caller left open across teardown is finished when the host is
// set up again: a true header, no handle left behind.
TEST_F(RecordingTest, InitFinishesAFileLeftOpen) {
    LoadPlugin();
    std::string path = ScratchPath("rec_left_open.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &CdFormat), 1);
    VstHost_StartWriteOutFile(1);
    VstHost_DoWriteOutFile(8192);
    VstHost_Free();
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(g_recording.OutputMode, -1);
    EXPECT_EQ(g_recording.Writer, nullptr);
    EXPECT_FALSE(g_recording.RecordingOn);
    EXPECT_FALSE(Recording_IsLiveSilenced());
    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_EQ(file.size(), 44u + 8192u);
    EXPECT_EQ(Le32(file, 4), 8192u + 36u);
    EXPECT_EQ(Le32(file, 40), 8192u);
}

// ---- Writes that fail ----

namespace {

struct RecordingFailureCase {
    const char* name;
    int32_t mode;
    int failingWrite;  // WAV: 1 header, 2-4 blocks, 5-6 patch; MP3: 1-6 chunks (two a block), 7 flush
    int32_t created, closed;
    bool lostWhileRecording;  // known before the stop
    int kept;                 // WAV: blocks behind the header; MP3: chunks of the fixture encoder
    uint32_t riffSize, dataSize;  // WAV: what the header says
    bool flushed;                 // MP3: the final flush reached the file
};

class RecordingFailure : public RecordingTest, public ::testing::WithParamInterface<RecordingFailureCase> {};

// The fixture encoder writes 16 bytes of the call's number for every chunk
// and 8 flush bytes.
std::vector<uint8_t> Mp3File(int chunks, bool flush) {
    std::vector<uint8_t> file;
    for (int i = 1; i <= chunks; ++i) file.insert(file.end(), 16, (uint8_t)i);
    if (flush) file.insert(file.end(), 8, FixtureEncoderFlushByte);
    return file;
}

}  // namespace

// Three blocks recorded offline, one system write failing: the answers,
// the reason kept, and what the file holds.
TEST_P(RecordingFailure, CloseTellsThatPartOfTheRecordingIsLost) {
    const RecordingFailureCase& c = GetParam();
    LoadPlugin();
    LoadEncoder();
    std::string path = ScratchPath(c.mode == 0 ? "rec_failure.wav" : "rec_failure.mp3");
    std::vector<uint8_t> block = ReferenceBlock(8192);
    char reason[256];
    {
        ScopedWriteFault fault(c.failingWrite, WriteFaultOnce);
        ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), c.mode, &CdFormat), c.created);
        if (c.created) {
            VstHost_StartWriteOutFile(1);
            for (int i = 0; i < 3; ++i) VstHost_DoWriteOutFile(8192);
            EXPECT_EQ(Recording_DescribeFailure(reason, sizeof reason), c.lostWhileRecording);
            VstHost_StopWriteOutFile(0);
        }
        EXPECT_EQ(VstHost_CloseOutFile(), c.closed);
    }
    bool failed = c.created == 0 || c.closed == 2;
    EXPECT_EQ(Recording_DescribeFailure(reason, sizeof reason), failed);
    EXPECT_EQ(std::string(reason), failed ? DiskFullText() : std::string());
    if (failed) {
        char last[400] = {};
        VstHost_GetLastError(last, sizeof last);
        EXPECT_NE(std::string(last).find(DiskFullText()), std::string::npos) << "the caller can ask why: " << last;
    }
    EXPECT_EQ(g_recording.Writer, nullptr);
    EXPECT_EQ(g_mp3.OutputFile, nullptr) << "nothing is left open";

    std::vector<uint8_t> file = File_ReadAll(path);
    if (c.mode == 1) {
        EXPECT_EQ(file, Mp3File(c.kept, c.flushed));
    } else if (c.created) {
        ASSERT_EQ(file.size(), 44u + c.kept * 8192u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(Le32(file, 4), c.riffSize);
        EXPECT_EQ(Le32(file, 40), c.dataSize);
        for (int i = 0; i < c.kept; ++i)
            EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + 44 + i * 8192)) << "block " << i;
    } else {
        EXPECT_TRUE(file.empty());
    }

    // The next file starts with a clean record.
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &CdFormat), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_FALSE(Recording_DescribeFailure(reason, sizeof reason));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingFailure,
    ::testing::Values(RecordingFailureCase{"WaveNoFault", 0, 99, 1, 1, false, 3, 36 + 3 * 8192, 3 * 8192, false},
                      RecordingFailureCase{"WaveHeaderAtCreate", 0, 1, 0, 0, false, 0, 0, 0, false},
                      RecordingFailureCase{"WaveSecondBlock", 0, 3, 1, 2, true, 1, 36 + 8192, 8192, false},
                      // The header of creation stays: a valid file that says it is empty.
                      RecordingFailureCase{"WaveHeaderPatchAtClose", 0, 5, 1, 2, false, 3, 36, 0, false},
                      RecordingFailureCase{"Mp3NoFault", 1, 99, 1, 1, false, 6, 0, 0, true},
                      RecordingFailureCase{"Mp3EncodedBlock", 1, 3, 1, 2, true, 2, 0, 0, false},
                      RecordingFailureCase{"Mp3FinalFlush", 1, 7, 1, 2, false, 6, 0, 0, false}),
    [](const ::testing::TestParamInfo<RecordingFailureCase>& info) { return std::string(info.param.name); });

#if defined(__linux__)
// A device that is always full: the header cannot be written, so the
// create answers 0 and leaves nothing open.
TEST_F(RecordingTest, OnAFullDeviceTheCreateFails) {
    if (!File_Exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    EXPECT_EQ(VstHost_CreateOutFile("/dev/full", 0, &CdFormat), 0);
    EXPECT_EQ(g_recording.Writer, nullptr);
    EXPECT_EQ(VstHost_CloseOutFile(), 0);
    char reason[256];
    EXPECT_TRUE(Recording_DescribeFailure(reason, sizeof reason));
    EXPECT_EQ(std::string(reason), DiskFullText());
}

// A small tmpfs for as long as it is in scope.
struct SmallFilesystem {
    const char* folder = "scratch/full_fs";
    bool mounted = false;
    SmallFilesystem() {
        mkdir(folder, 0755);
        mounted = mount("orvane-full", folder, "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallFilesystem() {
        if (mounted) umount2(folder, MNT_DETACH);
    }
};

// A real filesystem that fills up during the recording (a 64 KiB tmpfs,
// mounted here when the tests run as root).
TEST_F(RecordingTest, OnAFilesystemThatFillsUpTheFileStaysValid) {
    SmallFilesystem filesystem;
    if (!filesystem.mounted) GTEST_SKIP() << "cannot mount a small tmpfs (not root?): " << std::strerror(errno);
    const char* folder = filesystem.folder;
    LoadPlugin();
    std::string path = std::string(folder) + "/rec.wav";
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &CdFormat), 1);
    const int blocks = 12;  // 96 KiB of audio
    for (int i = 0; i < blocks; ++i) VstHost_DoWriteOutFile(8192);
    EXPECT_EQ(VstHost_CloseOutFile(), 2);
    char reason[256];
    EXPECT_TRUE(Recording_DescribeFailure(reason, sizeof reason));
    EXPECT_EQ(std::string(reason), DiskFullText());

    std::vector<uint8_t> file = File_ReadAll(path);
    ASSERT_GT(file.size(), 44u + 8192u);
    ASSERT_LT(file.size(), 44u + blocks * 8192u);
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    EXPECT_EQ(Le32(file, 40), file.size() - 44);
    std::vector<uint8_t> block = ReferenceBlock(8192);
    for (size_t at = 44; at < file.size(); at += 8192)
        ASSERT_TRUE(std::equal(file.begin() + at, file.begin() + std::min(file.size(), at + 8192), block.begin()))
            << "the audio before the fault is kept, at " << at;
}
#endif

// ---- A real encoder ----

namespace {

struct Mp3Frame {
    uint32_t header;
    size_t length;
};

// MPEG-1 Layer III frame headers from the start of the file to its end; an
// empty list when anything but whole frames is found.
std::vector<Mp3Frame> Mp3_Frames(const std::vector<uint8_t>& file) {
    static const uint32_t kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const uint32_t rates[4] = {44100, 48000, 32000, 0};
    std::vector<Mp3Frame> frames;
    size_t at = 0;
    while (at + 4 <= file.size()) {
        uint32_t header = (uint32_t)file[at] << 24 | (uint32_t)file[at + 1] << 16 | (uint32_t)file[at + 2] << 8 |
                          file[at + 3];
        uint32_t bitrate = kbps[(header >> 12) & 15], rate = rates[(header >> 10) & 3];
        if ((header & 0xFFFE0000u) != 0xFFFA0000u || bitrate == 0 || rate == 0) return {};
        size_t length = 144000 * bitrate / rate + ((header >> 9) & 1);
        frames.push_back({header, length});
        at += length;
    }
    if (at != file.size()) return {};
    return frames;
}

}  // namespace

// One second of a 440 Hz sine recorded offline at 128 kbit/s. Every frame
// header must show what the configuration block asked for; the decoding
// check (duration, pitch) runs after this test in tests/check-mp3.sh.
TEST_F(RecordingTest, RealEncoderRecordsOneSecondOfSine) {
    ASSERT_TRUE(File_Exists(ORVANE_LAME_LIBRARY)) << ORVANE_LAME_LIBRARY << " is missing: run scripts/deps";
    LoadPlugin(FixtureOutputSine);
    ASSERT_EQ(VstHost_LoadLameDll(ORVANE_LAME_LIBRARY), 1);
    std::string path = ScratchPath("real_sine.mp3");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 1, &CdFormat), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(1), 1);
    ASSERT_TRUE(g_mp3.Streaming);
    EXPECT_EQ(g_mp3.SamplesPerChunk, 2304u);
    const int32_t second = 44100 * 4;
    for (int32_t done = 0; done < second; done += 8192) VstHost_DoWriteOutFile(second - done < 8192 ? second - done : 8192);
    EXPECT_EQ(FramesRendered(), 44100);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(VstHost_UnLoadLameDll(), 1);

    std::vector<Mp3Frame> frames = Mp3_Frames(File_ReadAll(path));
    ASSERT_FALSE(frames.empty()) << "not a sequence of MPEG-1 Layer III frames";
    // One second plus the encoder's delay and padding, in frames of 1152.
    EXPECT_GE(frames.size() * 1152, 44100u);
    EXPECT_LE(frames.size() * 1152, 44100u + 3 * 1152u);
    for (size_t i = 0; i < frames.size(); ++i) {
        uint32_t h = frames[i].header;
        SCOPED_TRACE(testing::Message() << "frame " << i << " header " << std::hex << h);
        EXPECT_EQ((h >> 19) & 3, 3u);    // MPEG-1
        EXPECT_EQ((h >> 17) & 3, 1u);    // Layer III
        EXPECT_EQ((h >> 16) & 1, 1u);    // no CRC
        EXPECT_EQ((h >> 12) & 15, 9u);   // 128 kbit/s
        EXPECT_EQ((h >> 10) & 3, 0u);    // 44100 Hz
        EXPECT_EQ((h >> 8) & 1, 0u);     // private bit clear
        EXPECT_EQ((h >> 6) & 3, 0u);     // stereo
        EXPECT_EQ((h >> 3) & 1, 1u);     // copyright
        EXPECT_EQ((h >> 2) & 1, 1u);     // original
        EXPECT_EQ(h & 3, 0u);            // no emphasis
        if (HasFailure()) break;
    }
}
