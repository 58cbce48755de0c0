// The studio members of a song job: its schema, the time the plug-ins are
// shown block by block at the job's rate (the song's, or the fixed record),
// and the rate and sample format a job sets aside and gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fixtures/Probe.h"
#include "host/Transport.h"
#include "include/Orvane.h"
#include "output/Output.h"
#include "platform/Platform.h"
#include "song/SongJob.h"
#include "vst/Vst2.h"

namespace {

// ---- the schema ----

class SongJob_Studio : public ::testing::TestWithParam<JobCase> {};

TEST_P(SongJob_Studio, TakesTheStudioMembersAndSaysWhatIsWrong) {
    Expect_JobVerdict(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Song, SongJob_Studio,
    ::testing::Values(
        JobCase{R"({"midi": "a.mid", "out": "a.wav", "rate": 192000, "format": "f32", "fixed_time": true,
                          "plugins": [{"path": "s.so", "pan": -100, "effects": [{"path": "e.so", "volume": 30,
                          "params": {"Mix": 0.5}, "program": 1}]}], "master_effects": [{"path": "m.so"}]})",
                      nullptr},
        JobCase{R"({"out": "a.flac", "format": "s24", "rate": 22050})", nullptr},
        JobCase{R"({"out": "a.FLAC", "format": "s16"})", nullptr},
        JobCase{R"({"rate": 22049})", "option --rate takes a whole number from 22050 to 192000, not '22049'"},
        JobCase{R"({"rate": 48000.5})", "\"rate\" is not a job member or has the wrong type"},
        JobCase{R"({"format": "s8"})", "option --format takes s16, s24, s32 or f32, not 's8'"},
        JobCase{R"({"format": 24})", "\"format\" is not a job member or has the wrong type"},
        JobCase{R"({"out": "a.flac", "format": "f32"})", "a FLAC file holds 16 or 24 bits"},
        JobCase{R"({"out": "a.mp3", "encoder": "l.so", "format": "s24"})", "--format is for WAV and FLAC"},
        JobCase{R"({"fixed_time": 1})", "\"fixed_time\" is not a job member or has the wrong type"},
        JobCase{R"({"plugins": [{"path": "s.so", "pan": 101}]})", "--pan takes a whole number from -100 to 100"},
        JobCase{R"({"plugins": [{"path": "s.so", "pan": 0.5}]})", "plugins[0].pan must be a whole number"},
        JobCase{R"({"plugins": [{"path": "s.so", "effects": {"path": "e.so"}}]})",
                      "plugins[0].effects is a list of {\"path\": ...}"},
        JobCase{R"({"plugins": [{"path": "s.so", "effects": [{"path": "e.so", "pan": 3}]}]})",
                      "plugins[0].effects[0] is an effect: it has no \"pan\""},
        JobCase{R"({"plugins": [{"path": "s.so", "effects": [{"path": "e.so", "effects": []}]}]})",
                      "plugins[0].effects[0] is an effect: it has no \"effects\""},
        JobCase{R"({"plugins": [{"path": "s.so", "effects": [{"volume": 3}]}]})",
                      "plugins[0].effects[0] needs a \"path\" string"},
        JobCase{R"({"plugins": [{"path": "s.so"}], "master_effects": [{"path": "m.so", "colour": 1}]})",
                      "master_effects[0] has an unknown member \"colour\""},
        JobCase{R"({"master_effects": [{"path": "m.so"}]})",
                      "\"master_effects\" load with the job's \"plugins\""}));

// ---- the time shown to the plug-ins ----

// 480 ticks a beat, in 3/4 from the start: 120 beats a minute for two bars
// (beat 6, 3 s), then 80; a note from beat 0 to beat 9 (5.25 s).
std::vector<uint8_t> WaltzSlowingDown() {
    return MidiFile_OfTrack({0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8,           // 3/4
                             0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,      // 500000 us: 120
                             0x00, 0x90, 69, 100,
                             0x96, 0x40, 0xFF, 0x51, 0x03, 0x0B, 0x71, 0xB0, // tick 2880: 750000 us: 80
                             0x8B, 0x20, 0x80, 69, 0,                       // tick 4320
                             0x00, 0xFF, 0x2F, 0x00});
}

struct TimeCase {
    const char* name;
    int32_t rate;
    bool fixedTime;
    bool callerRuns;  // the caller's transport is running (VstHost_SetTransport(1))
};

class SongStudioTime : public ::testing::TestWithParam<TimeCase> {
protected:
    void TearDown() override {
        VstHost_SetTransport(-1);
        if (library) Platform_LibraryFree(library);
    }
    PlatformLibrary library = nullptr;
};

const int32_t PositionFlags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;

// Every block the probe renders is shown the song's time at the job's rate:
// its frame, quarter notes by the tempo map, tempo, signature and bar start,
// with the flags of what is filled; with fixed_time, the fixed record,
// whatever transport the caller runs.
TEST_P(SongStudioTime, EveryBlockIsShownTheTimeTheJobAsksFor) {
    const TimeCase& c = GetParam();
    std::string path = FixturePath("fixture_probe");
    library = Platform_LibraryLoad(path.c_str());
    ASSERT_NE(library, nullptr) << path;
    ProbeLogProc log = (ProbeLogProc)Platform_LibrarySymbol(library, "Probe_Log");
    ProbeResetProc reset = (ProbeResetProc)Platform_LibrarySymbol(library, "Probe_Reset");
    ASSERT_TRUE(log && reset);
    reset();
    if (c.callerRuns) {
        ASSERT_EQ(VstHost_SetTransport(1), 1);
    }
    std::vector<uint8_t> midi = WaltzSlowingDown();
    std::string job = "{\"tail\": 0.5, \"rate\": " + std::to_string(c.rate) +
                      (c.fixedTime ? ", \"fixed_time\": true" : "") + ", \"plugins\": [{\"path\": \"" + path + "\"}]}";
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK);
    const ProbeLog& seen = *log();
    ASSERT_LT(seen.blockCount, ProbeLogCapacity);
    const double rate = c.rate;
    const uint64_t change = (uint64_t)(3 * c.rate);
    bool sawChange = false;
    uint64_t frame = 0;
    for (int32_t k = 0; k < seen.blockCount; k++) {
        const ProbeBlock& block = seen.blocks[k];
        ASSERT_EQ(block.sampleRate, rate) << k;
        ASSERT_TRUE((block.flags & PositionFlags) == PositionFlags) << k << ": flags " << block.flags;
        EXPECT_TRUE(block.flags & kVstTransportPlaying) << k;
        if (c.fixedTime) {
            EXPECT_EQ(block.samplePos, 0.0) << k;
            EXPECT_EQ(block.ppqPos, 0.0) << k;
            EXPECT_EQ(block.tempo, 120.0) << k;
            EXPECT_EQ(block.timeSigNumerator, 4) << k;
            EXPECT_EQ(block.timeSigDenominator, 4) << k;
        } else {
            ASSERT_EQ(block.samplePos, (double)frame) << k;
            bool slow = frame >= change;
            sawChange = sawChange || frame == change;
            double ppq = slow ? 6.0 + (frame - change) / rate * 80.0 / 60.0 : frame / rate * 2.0;
            EXPECT_NEAR(block.ppqPos, ppq, 1e-9) << k;
            EXPECT_DOUBLE_EQ(block.tempo, slow ? 80.0 : 120.0) << k;
            EXPECT_EQ(block.timeSigNumerator, 3) << k;
            EXPECT_EQ(block.timeSigDenominator, 4) << k;
            EXPECT_NEAR(block.barStartPos, 3.0 * std::floor(ppq / 3.0 + 1e-9), 1e-9) << k;
        }
        frame += (uint64_t)block.frames;
    }
    // The note ends at 5.25 s; the tail half a second more.
    EXPECT_EQ(frame, (uint64_t)(5.75 * c.rate));
    if (!c.fixedTime) {
        EXPECT_TRUE(sawChange) << "no block starts on the change of tempo";
    }
}

INSTANTIATE_TEST_SUITE_P(Song, SongStudioTime,
                         ::testing::Values(TimeCase{"SongTimeAt44100", 44100, false, false},
                                           TimeCase{"SongTimeAt48000", 48000, false, false},
                                           TimeCase{"SongTimeWhileTheCallerRuns", 44100, false, true},
                                           TimeCase{"FixedTime", 44100, true, false},
                                           TimeCase{"FixedTimeWhileTheCallerRuns", 96000, true, true}),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// ---- what a job gives back ----

std::string LastError() {
    char text[512];
    VstHost_GetLastError(text, sizeof text);
    return text;
}

// A job's rate and format are its own: the caller's choices (or the
// settings') are in force again once it is done, also after a job that
// failed to load its plug-in.
TEST(SongStudio, AJobsRateAndFormatAreGivenBackAsTheCallerHadThem) {
    std::vector<uint8_t> midi = WaltzSlowingDown();
    std::string probe = FixturePath("fixture_probe");
    std::string out = ScratchPath("studio_giveback.wav");
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    for (int32_t callerRate : {0, 32000}) {
        ASSERT_EQ(VstHost_SetSampleRate(callerRate), 1);
        int32_t before = Host_SampleRate();
        std::string job = "{\"tail\": 0, \"rate\": 96000, \"format\": \"s24\", \"out\": \"" + out +
                          "\", \"plugins\": [{\"path\": \"" + probe + "\"}]}";
        EXPECT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError();
        EXPECT_EQ(Host_SampleRate(), before);
        EXPECT_EQ(Clock_RateChoice(), callerRate);
        EXPECT_EQ(Recording_SampleFormatChoice(), -1);
        std::string failing = "{\"tail\": 0, \"rate\": 48000, \"format\": \"f32\", \"out\": \"" + out +
                              "\", \"plugins\": [{\"path\": \"scratch/none.so\"}]}";
        EXPECT_EQ(VstHost_RenderSong(failing.c_str(), &run), ORVANE_SONG_FAILED);
        EXPECT_EQ(Host_SampleRate(), before);
    }
    ASSERT_EQ(VstHost_SetSampleRate(0), 1);
    ASSERT_EQ(VstHost_SetOutputSampleFormat(32, 1), 1);
    std::string job = "{\"tail\": 0, \"format\": \"s16\", \"out\": \"" + out + "\", \"plugins\": [{\"path\": \"" +
                      probe + "\"}]}";
    EXPECT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError();
    EXPECT_EQ(Recording_SampleFormatChoice(), (int32_t)SampleF32);
    Recording_UseSampleFormatSetting();
}

// A job without plug-ins renders on the caller's host at its rate: a job
// that asks another is refused, and one that asks the same is taken.
TEST(SongStudio, AJobOnTheCallersHostRendersAtTheCallersRate) {
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_GE(VstHost_LoadPlugin(FixturePath("fixture_probe").c_str()), 0);
    VstPlugin_SetActive(0, 1);
    std::vector<uint8_t> midi = WaltzSlowingDown();
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    EXPECT_EQ(VstHost_RenderSong("{\"tail\": 0, \"rate\": 44100}", &run), ORVANE_SONG_FAILED);
    EXPECT_NE(LastError().find("renders at the caller's engine rate (48000)"), std::string::npos) << LastError();
    EXPECT_EQ(VstHost_RenderSong("{\"tail\": 0, \"rate\": 48000}", &run), ORVANE_SONG_OK) << LastError();
    std::vector<char> text((size_t)VstHost_GetSongResult(nullptr, 0) + 1);
    VstHost_GetSongResult(text.data(), (int32_t)text.size());
    EXPECT_NE(std::string(text.data()).find("\"rate\": 48000"), std::string::npos) << text.data();
    EXPECT_NE(std::string(text.data()).find("\"total_frames\": 252000"), std::string::npos) << text.data();
    VstHost_Free();
    VstHost_SetSampleRate(0);
}

// An effect that faults is switched off and passes its input on: the song
// renders to its end through the instrument alone, and the result says so.
TEST(SongStudio, AnEffectThatFaultsIsSwitchedOffAndTheResultSaysSo) {
    std::vector<uint8_t> midi = WaltzSlowingDown();
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    std::string job = "{\"tail\": 0, \"plugins\": [{\"path\": \"" + FixturePath("fixture_probe") +
                      "\", \"effects\": [{\"path\": \"" + FixturePath("fixture_faulting_effect") + "\"}]}]}";
    EXPECT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError();
    std::vector<char> text((size_t)VstHost_GetSongResult(nullptr, 0) + 1);
    VstHost_GetSongResult(text.data(), (int32_t)text.size());
    std::string result = text.data();
    EXPECT_NE(result.find("effect '" + FixturePath("fixture_faulting_effect") +
                          "' after plug-in 1 failed at 0:00.1 of the song and was switched off"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("\"frames_done\": 231525"), std::string::npos) << result;
    EXPECT_NE(result.find("\"silent\": false"), std::string::npos) << result;
}

}  // namespace
