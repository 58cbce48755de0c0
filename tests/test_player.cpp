// The real-time player on the real wave-out device (ALSA's null PCM stands in
// for a sound card on Linux and under Wine): start and stop, the format,
// ownership of the thread and its buffers, the refused format with its error
// box, silenced and recorded live rendering; and the wave-out device itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/Output.h"
#include "output/PlayerTesting.h"
#include "platform/Platform.h"

namespace {

const int WaveBadFormat = 32;
const int WaveStillPlaying = 33;
// One player buffer: 4096 samples, or 2048 stereo 16-bit frames, about 46 ms at 44100 Hz.
const int BlockBytes = 8192;
const int WavHeaderBytes = 44;

// ---- Waiting for the player thread ----

bool WaitForBuffers(int64_t count) {
    // The target is relative because BuffersFilled carries on counting from one play to the next;
    // an absolute number could already have been reached.
    int64_t target = Player_Probe().BuffersFilled + count;
    return WaitFor([&] { return Player_Probe().BuffersFilled >= target; });
}

// ---- The error box, seen instead of shown ----

const int MaxBoxes = 8;
// Counts boxes past MaxBoxes as well, so a test that expects one box still notices a flood whose
// texts were not kept.
std::atomic<int> g_boxCount{0};
char g_boxText[MaxBoxes][256];
char g_boxCaption[MaxBoxes][64];

// Runs on the thread that reports the error. The texts are written before the count is stored, so
// a reader that sees the new count finds them complete. Load and store are separate steps, so
// boxes must come one at a time.
void RecordBox(const char* text, const char* caption) {
    int i = g_boxCount.load();
    if (i < MaxBoxes) {
        std::snprintf(g_boxText[i], sizeof g_boxText[i], "%s", text);
        std::snprintf(g_boxCaption[i], sizeof g_boxCaption[i], "%s", caption);
    }
    g_boxCount.store(i + 1);
}

std::string WaveErrorText(uint32_t code) {
    // Zeroed, so a code without a text gives an empty string and not stray bytes.
    char text[128] = {};
    Platform_WaveOutGetErrorText(code, text, sizeof text);
    return text;
}

// What a finished stop must leave behind: no device, handle, thread, pool or buffer. The format
// and the installed fill are left out because they outlive a stop.
void ExpectIdle(const PlayerProbe& probe) {
    EXPECT_FALSE(probe.Playing);
    EXPECT_EQ(probe.Device, nullptr) << "the device is closed";
    EXPECT_EQ(probe.Thread, nullptr) << "the handle is closed and cleared";
    EXPECT_EQ(probe.ThreadId, 0u) << "the thread has ended";
    EXPECT_EQ(probe.PoolsAllocated, 0) << "no buffer pool left";
    EXPECT_EQ(probe.BuffersTaken, 0) << "no data block or header left";
}

// BuffersTaken is not checked, since just after a start it depends on how far the player has got.
void ExpectRunning(const PlayerProbe& probe) {
    EXPECT_TRUE(probe.Playing);
    EXPECT_NE(probe.Device, nullptr);
    EXPECT_NE(probe.Thread, nullptr);
    EXPECT_NE(probe.ThreadId, 0u);
    EXPECT_EQ(probe.PoolsAllocated, 1);
}

// Gives each test an initialised host with a 44100 Hz stereo 16-bit format that is not yet
// playing, and checks after each one that the player has left nothing behind.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VstHost_Init(), -1);
        g_boxCount = 0;
        // Installed before any play, so a refused device is recorded and no real box holds up the
        // run.
        Player_SetErrorBox(RecordBox);
        VstHost_InitSound(44100, 2, 16, 0);
    }
    void TearDown() override {
        // The stop comes first: the player may still call the box recorder, the host and the
        // plug-in, so it must be gone before they are taken away. The fixture library is closed
        // last.
        VstHost_SoundStop();
        ExpectIdle(Player_Probe());
        Player_SetErrorBox(nullptr);
        VstHost_Free();
        // The library is null in tests that did not call LoadSine, or where opening the fixture
        // failed.
        if (fixture.library) Fixture_Close(fixture);
    }
    // A fixture plug-in at index 0, switched on, playing a sine.
    FixtureInstance* LoadSine() {
        fixture = Fixture_Open("fixture_basic");
        if (!fixture.library) return nullptr;
        // The template is filled in before the load, so that the plug-in starts out with these
        // settings.
        fixture.Template()->outputKind = FixtureOutputSine;
        fixture.Template()->sineFrequency = 440.0f;
        fixture.Template()->sineAmplitude = 0.5f;
        // The tests assume slot 0, so any other index counts as a failure. A null return means the
        // fixture is not usable, and callers assert on it.
        if (VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()) != 0) return nullptr;
        VstPlugin_SetActive(0, 1);
        return fixture.Instance(Host_FindSlot(0)->Effect);
    }

    // Value-initialised so that TearDown can tell from a null library that nothing was opened.
    FixtureHandle fixture{};
};

}  // namespace

// The first four values go into VstHost_InitSound as they are; the want fields are what must be
// left of them in the stored format.
struct FormatCase {
    int32_t rate, channels, bits, startNow;
    uint16_t wantChannels, wantBits, wantAlign;
    uint32_t wantBytesPerSecond;
};

class PlayerFormatTest : public PlayerTest, public ::testing::WithParamInterface<FormatCase> {};

// Channels and bits are 16-bit values and start-now a byte in 32-bit slots.
TEST_P(PlayerFormatTest, InitSoundFillsTheFormatAndStartsNothing) {
    const FormatCase& c = GetParam();
    VstHost_InitSound(c.rate, c.channels, c.bits, c.startNow);
    PlayerProbe probe = Player_Probe();
    // Tag 1 is plain PCM.
    EXPECT_EQ(probe.Format.formatTag, 1);
    EXPECT_EQ(probe.Format.channels, c.wantChannels);
    EXPECT_EQ(probe.Format.bitsPerSample, c.wantBits);
    EXPECT_EQ(probe.Format.blockAlign, c.wantAlign);
    EXPECT_EQ(probe.Format.samplesPerSec, (uint32_t)c.rate);
    EXPECT_EQ(probe.Format.avgBytesPerSec, c.wantBytesPerSecond);
    EXPECT_EQ(probe.Format.cbSize, 0);
    EXPECT_TRUE(probe.FillInstalled);
    // The start-now values in the table, 0 and 0x100, both have a low byte of 0, so nothing may
    // have started.
    ExpectIdle(probe);
}

// In the third case only the low bits count: 0x10002 gives 2 channels, 0x70010 gives 16 bits and
// 0x100 gives no start. In the last, 3 channels of 12 bits are 36 bits or 4.5 bytes, cut to an
// align of 4, and 8000 * 4 is 32000 bytes per second.
INSTANTIATE_TEST_SUITE_P(Formats, PlayerFormatTest,
                         ::testing::Values(FormatCase{44100, 2, 16, 0, 2, 16, 4, 176400},
                                           FormatCase{22050, 1, 8, 0, 1, 8, 1, 22050},
                                           FormatCase{48000, 0x10002, 0x70010, 0x100, 2, 16, 4, 192000},
                                           FormatCase{8000, 3, 12, 0, 3, 12, 4, 32000}));

TEST_F(PlayerTest, InitSoundWithStartNowStartsUnlessPlaying) {
    VstHost_InitSound(44100, 2, 16, 1);
    PlayerProbe first = Player_Probe();
    ExpectRunning(first);
    // The low byte of 0x201 is 1, so this asks for a start again; the unchanged handle and device
    // show that the running player was kept.
    VstHost_InitSound(44100, 2, 16, 0x201);
    PlayerProbe second = Player_Probe();
    EXPECT_EQ(second.Thread, first.Thread);
    EXPECT_EQ(second.Device, first.Device);
}

TEST_F(PlayerTest, TwoPlaysStartOneThreadAndStopsAreIdempotent) {
    double before = Platform_NowSeconds();
    VstHost_SoundStop();
    // A stop that waited on a player that is not there would take its full 5 s, so a bound of 2 s
    // tells the two apart.
    EXPECT_LT(Platform_NowSeconds() - before, 2.0) << "a stop without a play waits for nothing";
    ExpectIdle(Player_Probe());

    VstHost_SoundPlay();
    PlayerProbe first = Player_Probe();
    ExpectRunning(first);
    VstHost_SoundPlay();
    PlayerProbe second = Player_Probe();
    EXPECT_EQ(second.Thread, first.Thread);
    EXPECT_EQ(second.ThreadId, first.ThreadId);
    EXPECT_EQ(second.Device, first.Device);

    // The device hands buffers back and the player replaces them from one pool.
    ASSERT_TRUE(WaitForBuffers(6));
    PlayerProbe steady = Player_Probe();
    EXPECT_EQ(steady.PoolsAllocated, 1);
    // Buffers come and go while the player runs, so a snapshot can only be held to a range. More
    // than 3 would mean that returned buffers are not released.
    EXPECT_GE(steady.BuffersTaken, 1);
    EXPECT_LE(steady.BuffersTaken, 3);

    VstHost_SoundStop();
    ExpectIdle(Player_Probe());
    before = Platform_NowSeconds();
    VstHost_SoundStop();
    EXPECT_LT(Platform_NowSeconds() - before, 2.0);
    ExpectIdle(Player_Probe());
}

TEST_F(PlayerTest, StopRightAfterPlayAlwaysReachesThePlayer) {
    // No wait between play and stop, so the stop can arrive before the player has settled into its
    // loop. Ten rounds give that timing several chances to go wrong.
    for (int round = 0; round < 10; ++round) {
        VstHost_SoundPlay();
        ExpectRunning(Player_Probe());
        VstHost_SoundStop();
        ExpectIdle(Player_Probe());
        // A player left in a bad state would only repeat the same failures in later rounds.
        if (HasFailure()) break;
    }
}

// A player that ends on its own leaves its handle to the stopping side and
// Playing set: a start does nothing until a stop has closed the handle.
TEST_F(PlayerTest, PlayerEndedByQuitLeavesItsHandleToTheStop) {
    VstHost_SoundPlay();
    PlayerProbe running = Player_Probe();
    ASSERT_NE(running.ThreadId, 0u);
    // Posts the quit directly and so goes round VstHost_SoundStop, which would also have cleared
    // Playing and closed the handle.
    ASSERT_TRUE(Platform_PostThreadMessage(running.ThreadId, PlatformQuitMessage, 0, 0));
    ASSERT_TRUE(WaitFor([] { return Player_Probe().ThreadId == 0; }));
    // ThreadId is state that the player clears while it shuts down; waiting on the handle shows
    // that the thread itself has ended.
    ASSERT_TRUE(Platform_ThreadWait(running.Thread, 5000));
    PlayerProbe ended = Player_Probe();
    EXPECT_TRUE(ended.Playing);
    EXPECT_EQ(ended.Device, nullptr);
    EXPECT_EQ(ended.Thread, running.Thread) << "the handle is the stop's to close";
    EXPECT_EQ(ended.PoolsAllocated, 0);
    EXPECT_EQ(ended.BuffersTaken, 0);

    VstHost_SoundPlay();
    EXPECT_EQ(Player_Probe().ThreadId, 0u) << "already playing: no new thread";
    // Only this stop closes the handle and clears Playing, which is why the play after it can
    // start a thread again.
    VstHost_SoundStop();
    ExpectIdle(Player_Probe());
    VstHost_SoundPlay();
    ExpectRunning(Player_Probe());
    EXPECT_TRUE(WaitForBuffers(2));
}

TEST_F(PlayerTest, FreeThenPlayPlaysAgainWithTheOldFormat) {
    // A rate other than the 44100 of SetUp, so that a format put back to the earlier one would
    // show.
    VstHost_InitSound(48000, 2, 16, 0);
    VstHost_SoundPlay();
    ASSERT_TRUE(WaitForBuffers(2));
    // Freeing stops the player and gives up its buffers but keeps the format and the fill, so the
    // next play needs no new VstHost_InitSound.
    VstHost_SoundFree();
    PlayerProbe freed = Player_Probe();
    ExpectIdle(freed);
    EXPECT_TRUE(freed.FillInstalled);
    EXPECT_EQ(freed.Format.samplesPerSec, 48000u);
    EXPECT_EQ(freed.Format.avgBytesPerSec, 192000u);

    VstHost_SoundPlay();
    ExpectRunning(Player_Probe());
    EXPECT_TRUE(WaitForBuffers(3));
    EXPECT_EQ(Player_Probe().Format.samplesPerSec, 48000u);
    EXPECT_EQ(g_boxCount.load(), 0);
}

TEST_F(PlayerTest, RefusedFormatShowsTheErrorOnceAndEndsTheThread) {
    VstHost_InitSound(44100, 2, 0, 0);  // no bits per sample: no device takes it
    VstHost_SoundPlay();
    // The play returns once the thread has failed, shown its box and ended.
    ExpectIdle(Player_Probe());
    ASSERT_EQ(g_boxCount.load(), 1);
    // Compared as escaped bytes, so the result does not hang on the encoding of this source file.
    EXPECT_STREQ(g_boxCaption[0], "\xB3\xF6\xB4\xED\xC0\xB2!");
    EXPECT_EQ(std::string(g_boxText[0]), WaveErrorText(WaveBadFormat));
    // The comparison above would also hold if both texts were empty; this rules that out.
    EXPECT_FALSE(std::string(g_boxText[0]).empty());

    // Playing went back to false, so a later start tries again.
    VstHost_InitSound(44100, 2, 16, 0);
    VstHost_SoundPlay();
    ExpectRunning(Player_Probe());
    EXPECT_TRUE(WaitForBuffers(2));
    // Still the one box from the refused format: the second start added none.
    EXPECT_EQ(g_boxCount.load(), 1);
}

#if !defined(_WIN32)
// Without a window system the box is a line on standard error, in UTF-8.
TEST_F(PlayerTest, RefusedFormatWritesTheBoxToStandardError) {
    // Takes out the recorder that SetUp installed, so the player falls back to its own box.
    Player_SetErrorBox(nullptr);
    VstHost_InitSound(44100, 2, 0, 0);
    ::testing::internal::CaptureStderr();
    VstHost_SoundPlay();
    // The capture can end here because the play returns only after the failed thread has shown its
    // box and ended.
    std::string printed = ::testing::internal::GetCapturedStderr();
    ExpectIdle(Player_Probe());
    EXPECT_NE(printed.find("\xE5\x87\xBA\xE9\x94\x99\xE5\x95\xA6!"), std::string::npos) << printed;
    EXPECT_NE(printed.find(WaveErrorText(WaveBadFormat)), std::string::npos) << printed;
}
#endif

TEST_F(PlayerTest, LiveSilencedRendersNoPluginAndRecordsNothing) {
    FixtureInstance* instance = LoadSine();
    ASSERT_NE(instance, nullptr);
    std::string path = ScratchPath("player_silenced.wav");
    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    // The argument 1 asks for silenced live output; the recording test below passes 0.
    ASSERT_EQ(VstHost_StartWriteOutFile(1), 1);

    VstHost_SoundPlay();
    ASSERT_TRUE(WaitForBuffers(4));
    // The player must be stopped before processCalls and the file are looked at, or both could
    // still change.
    VstHost_SoundStop();
    EXPECT_EQ(instance->processCalls, 0) << "no plug-in rendered while silenced";

    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    // The file was open for writing through at least four buffers, so a size of just the header
    // shows that none of them reached it.
    EXPECT_EQ(File_Size(path), WavHeaderBytes) << "nothing recorded while silenced";
}

TEST_F(PlayerTest, RecordingGrowsTheWavByOneBlockPerRenderedBuffer) {
    FixtureInstance* instance = LoadSine();
    ASSERT_NE(instance, nullptr);
    std::string path = ScratchPath("player_recorded.wav");
    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);

    // The counter is not reset by a play, so only the difference belongs to this recording.
    int64_t filledBefore = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    ASSERT_TRUE(WaitForBuffers(5));
    VstHost_SoundStop();
    // Read after the stop, when no fill can be under way. More than the five buffers waited for
    // may have been rendered by then.
    int64_t rendered = Player_Probe().BuffersFilled - filledBefore;
    EXPECT_EQ(instance->processCalls, rendered) << "one plug-in block per buffer";

    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    // Five buffers, for example, give 44 + 5 * 8192 = 41004 bytes. The header is counted once,
    // however many blocks follow.
    EXPECT_EQ(File_Size(path), WavHeaderBytes + rendered * BlockBytes);

    // What was recorded is the sine, not silence.
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> block(BlockBytes / 2);
    Platform_FileSeek(file, WavHeaderBytes, PlatformSeekBegin);
    EXPECT_EQ(Platform_FileRead(file, block.data(), BlockBytes), (uint32_t)BlockBytes);
    Platform_FileClose(file);
    int peak = 0;
    for (int16_t sample : block) peak = sample > peak ? sample : peak;
    // The sine has an amplitude of 0.5, about 16384 in 16-bit samples, and one block holds some 20
    // of its cycles. A limit of 8000 leaves room for scaling and still fails on silence.
    EXPECT_GT(peak, 8000);
}

// ---- Notices, stalls and odd sizes ----

// A notice the player's queue refuses is not lost: the buffer it was for is
// handed back all the same, and two buffers stay on the device. The player
// is held inside a render (EngineLock taken here) while its queue is filled
// to the brim, so the device's next notice cannot be posted.
TEST_F(PlayerTest, ANoticeTheFullQueueRefusesIsNotLost) {
    const uint32_t FillerMessage = 0x5001;
    // Ends the filling on a system whose queue does not refuse messages; the test is then skipped,
    // as it cannot create its situation there.
    const int MaxFillers = 20000;
    VstHost_SoundPlay();
    ASSERT_TRUE(WaitForBuffers(4));
    ASSERT_TRUE(EngineLock_EnterIfReady());
    // FillsStarted ahead of BuffersFilled means a fill has begun and not finished, so the player
    // is now waiting for the lock held here.
    bool inRender = WaitFor([] {
        PlayerProbe probe = Player_Probe();
        return probe.FillsStarted > probe.BuffersFilled;
    });
    // Taken while the player is stuck, so its counts stand still and serve as the base for the
    // comparisons below.
    PlayerProbe held = Player_Probe();
    int posted = 0;
    while (posted < MaxFillers && Platform_PostThreadMessage(held.ThreadId, FillerMessage, 0, 0)) ++posted;
    // The buffer still on the device plays out and its notice is refused.
    bool refused = posted < MaxFillers &&
                   WaitFor([&] { return Player_Probe().NoticesUnposted > held.NoticesUnposted; }, 2.0);
    // Released before any fatal check: an ASSERT returns from the test, and a lock still held
    // would leave the player stuck when TearDown stops it.
    EngineLock_Leave();
    ASSERT_TRUE(inRender);
    if (posted == MaxFillers) GTEST_SKIP() << "this system's queue took " << posted << " messages without refusing one";
    ASSERT_TRUE(refused) << "no notice was refused";

    ASSERT_TRUE(WaitForBuffers(3)) << "playback stalled";
    PlayerProbe after = Player_Probe();
    // Buffers are numbered in the order they were filled. If 10 were filled when the player was
    // held, the oldest still queued must now be later than 10, so those from before the hold have
    // been released.
    EXPECT_GT(after.OldestQueued, held.BuffersFilled) << "a buffer the device handed back is still on the books";
    EXPECT_EQ(after.PoolsAllocated, 1);
    EXPECT_LE(after.BuffersTaken, 3);
}

// A player held up past the stop's wait is left to finish alone: the stop
// returns after its 5 s, a start meanwhile only asks for playback, and the
// thread, once free, shuts down and clears its own state.
TEST_F(PlayerTest, AStopThatTimesOutLeavesThePlayerToFinishAlone) {
    VstHost_SoundPlay();
    ASSERT_TRUE(WaitForBuffers(2));
    ASSERT_TRUE(EngineLock_EnterIfReady());
    // The stop must meet a player that is inside a render; one waiting for messages would answer
    // at once.
    ASSERT_TRUE(WaitFor([] {
        PlayerProbe probe = Player_Probe();
        return probe.FillsStarted > probe.BuffersFilled;
    }));
    double before = Platform_NowSeconds();
    VstHost_SoundStop();
    double waited = Platform_NowSeconds() - before;
    PlayerProbe stopped = Player_Probe();
    // Both probes are taken with the lock still held, since the old thread may end and clear its
    // state as soon as it is released.
    VstHost_SoundPlay();
    PlayerProbe restarted = Player_Probe();
    EngineLock_Leave();

    // Slightly under 5 s allows for coarse clocks, and the upper bound leaves room for a busy
    // machine.
    EXPECT_GE(waited, 4.9);
    EXPECT_LT(waited, 8.0);
    EXPECT_FALSE(stopped.Playing);
    EXPECT_EQ(stopped.Thread, nullptr) << "the stop closed its handle after the wait";
    EXPECT_NE(stopped.ThreadId, 0u) << "the thread is still running";
    EXPECT_NE(stopped.Device, nullptr);
    EXPECT_TRUE(restarted.Playing);
    EXPECT_EQ(restarted.ThreadId, stopped.ThreadId) << "no second player beside the first";

    ASSERT_TRUE(WaitFor([] { return Player_Probe().ThreadId == 0; }));
    PlayerProbe ended = Player_Probe();
    EXPECT_EQ(ended.Device, nullptr);
    EXPECT_EQ(ended.PoolsAllocated, 0);
    EXPECT_EQ(ended.BuffersTaken, 0);
    EXPECT_TRUE(ended.Playing) << "asked for while the old player was ending";
    // Playing is set though no thread runs, so a play alone would do nothing. The stop clears it
    // first, as after a player ended by a quit message.
    VstHost_SoundStop();
    VstHost_SoundPlay();
    ExpectRunning(Player_Probe());
    EXPECT_TRUE(WaitForBuffers(2));
}

// Every size that is not negative runs the render passes; what is played
// and recorded is the block's whole frames.
TEST_F(PlayerTest, PlaybackRenderPlaysAndRecordsWholeFrames) {
    // The size passed in, the bytes the render must report as played, and the plug-in calls it
    // must cause.
    struct Case {
        int32_t bytes;
        int32_t played;
        int passes;
    };
    // A frame is 4 bytes here, so 43 bytes hold 10 whole frames and play 40. Sizes 3 and 0 play
    // nothing but still run one pass; -4 runs none.
    const Case cases[] = {{8192, 8192, 1}, {43, 40, 1}, {3, 0, 1}, {0, 0, 1}, {-4, 0, 0}};
    FixtureInstance* instance = LoadSine();
    ASSERT_NE(instance, nullptr);
    std::string path = ScratchPath("player_sizes.wav");
    OrvaneOutputFormat format = {44100, 2, 0};
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);
    std::vector<int16_t> block(BlockBytes / 2);
    int64_t recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
        int64_t passes = instance->processCalls;
        // Called directly on this thread with no player running, so the changes in the counter and
        // the file come from this call alone.
        EXPECT_EQ(PlaybackRender(block.data(), c.bytes), c.played);
        EXPECT_EQ(instance->processCalls - passes, c.passes);
        recorded += c.played;
        // Checked after each case and not just at the close: the size goes from 44 to 8236, then
        // to 8276, and stays there for the last three.
        EXPECT_EQ(File_Size(path), WavHeaderBytes + recorded);
    }
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
}

// A plain TEST without the PlayerTest fixture, so no VstHost_Init has been called here. The render
// still reports the full block as played.
TEST(PlaybackRenderWithoutHost, IsSilence) {
    // Filled with a value other than zero, so a sample the render leaves untouched is caught.
    std::vector<int16_t> block(BlockBytes / 2, 0x5555);
    EXPECT_EQ(PlaybackRender(block.data(), BlockBytes), BlockBytes);
    for (int16_t sample : block) ASSERT_EQ(sample, 0);
}

// ---- The wave-out device ----

namespace {

// Written by the device callback and read by the test. An entry of order may be read once count
// has passed it.
struct DoneLog {
    std::atomic<int> count{0};
    PlatformWaveHeader* order[16];
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
};

// The device calls this with the DoneLog address given at open. The header is stored before count
// goes up, so a test waiting on count finds order filled in. Headers past the 16th are counted but
// not kept.
void LogDone(PlatformWaveOut, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    DoneLog* log = (DoneLog*)instance;
    if (message == PlatformWaveOpenMessage) log->opens++;
    if (message == PlatformWaveCloseMessage) log->closes++;
    if (message != PlatformWaveDoneMessage) return;
    int i = log->count.load();
    if (i < 16) log->order[i] = (PlatformWaveHeader*)param1;
    log->count.store(i + 1);
}

// Tag, channels, rate, bytes per second, block align, bits and extra size, in that order; 44100
// frames of 4 bytes make 176400.
PlatformWaveFormat CdFormat() { return PlatformWaveFormat{1, 2, 44100, 176400, 4, 16, 0}; }

const uint32_t DeviceFlags = PlatformWaveCallbackFunction | PlatformWaveMapped;

// The headers point into the vectors beside them, so the object must not be copied or its data
// resized, and it has to outlive the time its headers spend on the device.
struct DeviceBuffers {
    std::vector<int16_t> data[4];
    PlatformWaveHeader headers[4];
    DeviceBuffers() {
        for (int i = 0; i < 4; ++i) {
            // Has to come before data() is taken, because assign allocates the memory that the
            // header will point to.
            data[i].assign(BlockBytes / 2, 0);
            headers[i] = PlatformWaveHeader{};
            headers[i].data = (char*)data[i].data();
            headers[i].bufferLength = BlockBytes;
        }
    }
};

}  // namespace

TEST(WaveOutDevice, PlaysHeadersInOrderAndHandsThemBack) {
    DoneLog log;
    PlatformWaveFormat format = CdFormat();
    PlatformWaveOut device = nullptr;
    // The address of log goes to the device as the callback's instance value, so log must live
    // until the device is closed.
    ASSERT_EQ(Platform_WaveOutOpen(&device, 0, &format, LogDone, (uintptr_t)&log, DeviceFlags), 0u);
    ASSERT_NE(device, nullptr);
    DeviceBuffers buffers;
    for (int i = 0; i < 3; ++i) {
        // A header has to be prepared before it is written, and it is unprepared only after the
        // device has handed it back.
        ASSERT_EQ(Platform_WaveOutPrepareHeader(device, &buffers.headers[i], sizeof(PlatformWaveHeader)), 0u);
        EXPECT_TRUE(buffers.headers[i].flags & PlatformWaveHeaderPrepared);
        ASSERT_EQ(Platform_WaveOutWrite(device, &buffers.headers[i], sizeof(PlatformWaveHeader)), 0u);
    }
    // Queued, so it may not be unprepared yet.
    EXPECT_EQ(Platform_WaveOutUnprepareHeader(device, &buffers.headers[2], sizeof(PlatformWaveHeader)),
              (uint32_t)WaveStillPlaying);
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.order[i], &buffers.headers[i]) << "handed back in the order queued";
        EXPECT_TRUE(buffers.headers[i].flags & PlatformWaveHeaderDone);
        EXPECT_EQ(Platform_WaveOutUnprepareHeader(device, &buffers.headers[i], sizeof(PlatformWaveHeader)), 0u);
        EXPECT_FALSE(buffers.headers[i].flags & PlatformWaveHeaderPrepared);
    }
    // Closed after the last header is unprepared, since unpreparing needs the open device.
    EXPECT_EQ(Platform_WaveOutClose(device), 0u);
    EXPECT_EQ(log.opens.load(), 1);
    EXPECT_EQ(log.closes.load(), 1);
}

TEST(WaveOutDevice, ResetHandsBackEverythingQueued) {
    DoneLog log;
    PlatformWaveFormat format = CdFormat();
    PlatformWaveOut device = nullptr;
    ASSERT_EQ(Platform_WaveOutOpen(&device, 0, &format, LogDone, (uintptr_t)&log, DeviceFlags), 0u);
    DeviceBuffers buffers;
    for (PlatformWaveHeader& header : buffers.headers) {
        ASSERT_EQ(Platform_WaveOutPrepareHeader(device, &header, sizeof(PlatformWaveHeader)), 0u);
        ASSERT_EQ(Platform_WaveOutWrite(device, &header, sizeof(PlatformWaveHeader)), 0u);
    }
    EXPECT_EQ(Platform_WaveOutReset(device), 0u);
    // Playing out would also hand the four blocks back, after about 186 ms; the reset just before
    // has to leave none of them queued.
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 4; }, 2.0));
    for (PlatformWaveHeader& header : buffers.headers) {
        EXPECT_TRUE(header.flags & PlatformWaveHeaderDone);
        // Headers returned by a reset need the same unprepare as those that were played.
        EXPECT_EQ(Platform_WaveOutUnprepareHeader(device, &header, sizeof(PlatformWaveHeader)), 0u);
    }
    EXPECT_EQ(Platform_WaveOutClose(device), 0u);
}

TEST(WaveOutDevice, RefusesAFormatWithoutSampleBitsAndNamesTheError) {
    PlatformWaveFormat format = {1, 2, 44100, 0, 0, 0, 0};
    PlatformWaveOut device = nullptr;
    // The instance value is 0, which LogDone would use as a log pointer, so this relies on a
    // refused open making no callback.
    EXPECT_EQ(Platform_WaveOutOpen(&device, 0, &format, LogDone, 0, DeviceFlags), (uint32_t)WaveBadFormat);
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(WaveErrorText(WaveBadFormat).empty());
    // Two codes with different texts show that the lookup follows the code and does not give one
    // general message.
    EXPECT_NE(WaveErrorText(WaveBadFormat), WaveErrorText(WaveStillPlaying));
}
