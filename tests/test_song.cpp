// The song pipeline's own parts: the song position from a tempo map, the
// blocks cut where tempo or signature change, the job schema, channel maps,
// the jobs file, and what a song render does with the caller's host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fixtures/Probe.h"
#include "include/Orvane.h"
#include "output/Output.h"
#include "platform/Platform.h"
#include "song/MidiFile.h"
#include "song/SongEngine.h"
#include "song/SongJob.h"
#include "song/SongRender.h"
#include "song/SongTime.h"

namespace {

// The answer expected of SongTime_NextChange when no change lies after the given frame. As the
// largest uint64_t it can never be mistaken for a real frame.
const uint64_t NoChange = std::numeric_limits<uint64_t>::max();

// 480 ticks a beat: 120 beats a minute to beat 4 (2 s), then 60; 4/4 from
// the start, 3/4 from beat 8 (6 s).
MidiSong TempoAndMeter() {
    MidiSong song;
    song.ticksPerQuarter = 480;
    // No tempo is given at tick 0, so the beats before tick 1920 run at MIDI's default of 500000
    // us a quarter. That makes beat 4 fall at 4 * 0.5 s = 2 s, frame 88200.
    song.tempos = {{1920, 1000000}};
    // The last field is the power of two of the denominator, as MIDI stores it: 2 means quarters.
    // Tick 3840 is beat 8: 2 s for the first four beats and 4 * 1 s for the next four, so 6 s,
    // frame 264600.
    song.signatures = {{0, 4, 2}, {3840, 3, 2}};
    song.endTick = 5760;
    return song;
}

struct PositionCase {
    const char* what;
    uint64_t frame;
    double ppq, tempo;
    int numerator, denominator;
    // Counted in quarter notes from the start of the song, like ppq; it is not a bar number.
    double barStart;
};

class SongPosition_At : public ::testing::TestWithParam<PositionCase> {};

// The tolerance of 1e-9 quarters is far below one frame, which at 120 beats a minute is 2 / 44100,
// about 4.5e-5 quarters. A position that is off by a single frame therefore fails.
TEST_P(SongPosition_At, FollowsTheTempoMapAndTheSignatures) {
    const PositionCase& c = GetParam();
    SongTimeMap map;
    SongTimeMap_Make(TempoAndMeter(), 44100, &map);
    SongPosition position = SongTime_ForBlock(map, c.frame);
    EXPECT_EQ(position.samplePos, c.frame);
    EXPECT_NEAR(position.ppqPos, c.ppq, 1e-9);
    EXPECT_DOUBLE_EQ(position.tempo, c.tempo);
    EXPECT_EQ(position.timeSigNumerator, c.numerator);
    EXPECT_EQ(position.timeSigDenominator, c.denominator);
    EXPECT_NEAR(position.barStartPos, c.barStart, 1e-9);
}

// The expected values follow from the seconds: frame 220500 is 5 s, 3 s past the tempo change at
// one beat a second, so quarter 4 + 3 = 7. Frame 396900 is 9 s, 3 s past beat 8, so quarter 11,
// one full 3/4 bar after the signature change.
INSTANTIATE_TEST_SUITE_P(
    Song, SongPosition_At,
    ::testing::Values(PositionCase{"start", 0, 0.0, 120, 4, 4, 0.0},
                      PositionCase{"one second in", 44100, 2.0, 120, 4, 4, 0.0},
                      PositionCase{"the last frame before the change", 88199, 4.0 - 2.0 / 44100, 120, 4, 4, 0.0},
                      PositionCase{"on the tempo change", 88200, 4.0, 60, 4, 4, 4.0},
                      PositionCase{"a beat after it, at the slower tempo", 132300, 5.0, 60, 4, 4, 4.0},
                      PositionCase{"inside the second bar", 220500, 7.0, 60, 4, 4, 4.0},
                      PositionCase{"on the change to 3/4", 264600, 8.0, 60, 3, 4, 8.0},
                      PositionCase{"the second 3/4 bar", 396900, 11.0, 60, 3, 4, 11.0},
                      PositionCase{"half a beat into it", 418950, 11.5, 60, 3, 4, 11.0}),
    [](const ::testing::TestParamInfo<PositionCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
        // everything else becomes an underscore. The descriptions must still differ from one
        // another after that, because duplicate names are refused.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum((unsigned char)c)) c = '_';
        return name;
    });

// The next change is strictly later than the frame asked about: at 88200, itself a change, the
// answer is 264600. A render loop can therefore ask from the start of a block and always get a
// length above zero.
TEST(SongTime, ChangesAreFoundFromAnyFrame) {
    SongTimeMap map;
    SongTimeMap_Make(TempoAndMeter(), 44100, &map);
    EXPECT_EQ(SongTime_NextChange(map, 0), 88200u);
    EXPECT_EQ(SongTime_NextChange(map, 88199), 88200u);
    EXPECT_EQ(SongTime_NextChange(map, 88200), 264600u);
    EXPECT_EQ(SongTime_NextChange(map, 264600), NoChange);
    SongTimeMap plain;
    SongTimeMap_Plain(44100, &plain);
    EXPECT_EQ(SongTime_NextChange(plain, 0), NoChange);
    // A plain map runs at 120 beats a minute from the start, so half a second, 22050 frames, is
    // one quarter.
    EXPECT_DOUBLE_EQ(SongTime_ForBlock(plain, 22050).ppqPos, 1.0);
}

// Four changes on two ticks give three segments: the start, frame 22050 and frame 22165. Of the
// two tempos on tick 96 the later entry wins, 250000 us, which is 60000000 / 250000 = 240 beats a
// minute.
TEST(SongTime, ChangesOnOneFrameMakeOneSegmentAndTheLastWordHolds) {
    MidiSong song;
    song.ticksPerQuarter = 96;
    // A tempo and a signature on one tick, then a second tempo on the same
    // tick; and a change on a tick that rounds to a frame of its own.
    song.tempos = {{96, 400000}, {96, 250000}, {97, 500000}};
    song.signatures = {{96, 6, 3}};
    SongTimeMap map;
    SongTimeMap_Make(song, 44100, &map);
    ASSERT_EQ(map.segments.size(), 3u);
    uint64_t change = MidiSong_TickToFrame(song, 96, 44100);
    // Tick 96 is one quarter at the default tempo, half a second.
    EXPECT_EQ(change, 22050u);
    SongPosition at = SongTime_ForBlock(map, change);
    EXPECT_DOUBLE_EQ(at.tempo, 240.0);
    EXPECT_EQ(at.timeSigNumerator, 6);
    EXPECT_EQ(at.timeSigDenominator, 8);
    // A signature starts a new bar where it stands, even in the middle of the old one: quarter 1
    // would otherwise belong to the bar that began at 0.
    EXPECT_DOUBLE_EQ(at.barStartPos, 1.0);
    // Tick 97 lies 250000 / 96 us later: 114.84 frames, so frame 22165; its
    // first frame is counted from the change, never before it.
    uint64_t next = SongTime_NextChange(map, change);
    EXPECT_EQ(next, 22165u);
    SongPosition after = SongTime_ForBlock(map, next);
    EXPECT_DOUBLE_EQ(after.tempo, 120.0);
    // The change at 114.84 frames is rounded up to 115, so the position may exceed 97 / 96 by the
    // remaining 0.16 frame, about 1.5e-5 quarters at 240 beats a minute. That is why one check is
    // a lower bound and the other allows 1e-4.
    EXPECT_GE(after.ppqPos, 97.0 / 96);
    EXPECT_NEAR(after.ppqPos, 97.0 / 96, 1e-4);
}

// A bar lasts numerator * 4 / denominator quarters, here 6 * 4 / 8 = 3. Taking the numerator alone
// would give bars of six, and quarter 7.5 would still start at 6, but in the second bar.
TEST(SongTime, SixEightBarsAreThreeQuartersLong) {
    MidiSong song;
    song.ticksPerQuarter = 480;
    song.signatures = {{0, 6, 3}};
    SongTimeMap map;
    SongTimeMap_Make(song, 44100, &map);
    // 120 beats a minute: quarter 7.5 lies in the third bar, which starts at 6.
    SongPosition position = SongTime_ForBlock(map, (uint64_t)(7.5 * 22050));
    EXPECT_NEAR(position.ppqPos, 7.5, 1e-9);
    EXPECT_DOUBLE_EQ(position.barStartPos, 6.0);
}

// The header's 0x01 0xE0 is 480 ticks a quarter, and the track length 21 is 8 + 9 + 4 bytes, so it
// must change with the events. The delta 0x87 0x40 is a variable-length number: 7 * 128 + 64 =
// 960.
TEST(MidiFile, ReadsTimeSignaturesAndKeepsTheSkippedCount) {
    // One track: 3/4 at tick 0, 7/8 at tick 960, an end.
    const uint8_t file[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                            'M', 'T', 'r', 'k', 0, 0, 0, 21,
                            0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8,
                            0x87, 0x40, 0xFF, 0x58, 0x04, 7, 3, 24, 8,
                            0x00, 0xFF, 0x2F, 0x00};
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Parse(file, sizeof file, &song, &error)) << error;
    ASSERT_EQ(song.signatures.size(), 2u);
    EXPECT_EQ(song.signatures[1].tick, 960u);
    EXPECT_EQ(song.signatures[1].numerator, 7);
    EXPECT_EQ(song.signatures[1].denominatorPower, 3);
    // Both signatures are stored and still count as skipped meta events, while the end of track
    // does not.
    EXPECT_EQ(song.metaSkipped, 2u);
}

// ---- the render loop, against an engine that records what it is asked ----

struct EngineLog {
    std::vector<std::pair<uint64_t, uint32_t>> blocks;  // first frame, frames
    std::vector<std::pair<uint8_t, int32_t>> events;    // status, delta
    std::vector<uint64_t> handed;                        // first frames given to the caller
    // The running position: FakeMix files each block under this frame and then moves it on, so
    // after a render it equals the number of frames mixed.
    uint64_t frame = 0;
};
// The engine's send and mix calls carry no context pointer, so the fakes can only write to a
// global. Each test that uses them assigns a fresh EngineLog first, or blocks from an earlier test
// would be counted.
EngineLog g_log;

void ORVANE_CALL FakeSend(int32_t, uint8_t status, uint8_t, uint8_t, uint8_t, int32_t delta) {
    g_log.events.push_back({status, delta});
}
// A frame is 4 bytes, two 16-bit samples, so bytes / 4 is the block's length in frames. Zeroing
// the block gives the render defined audio, which is why the result is later expected to say it
// was silent.
void ORVANE_CALL FakeMix(int16_t* block, int32_t bytes) {
    std::memset(block, 0, (size_t)bytes);
    g_log.blocks.push_back({g_log.frame, (uint32_t)bytes / 4});
    g_log.frame += (uint32_t)bytes / 4;
}
void ORVANE_CALL TakeAudio(void*, const float*, int32_t, int64_t first) { g_log.handed.push_back((uint64_t)first); }

// Starts from SongEngine_OneInstrument and replaces just the two calls that send events and mix
// audio; the other members stay as that function set them.
SongEngine FakeEngine() {
    SongEngine engine = SongEngine_OneInstrument();
    engine.SendFixData = FakeSend;
    engine.VstPlugin_MixerOutput = FakeMix;
    return engine;
}

// A format 0 file, 480 ticks a beat: a note on at beat 0 and one at beat 4,
// 60 beats a minute from beat 4 (frame 88200), 3/4 from beat 5 (frame
// 132300), the second note off at beat 6.
std::vector<uint8_t> MeteredSong() {
    // Deltas are relative, so the ticks add up: 0x8F 0x00 is 15 * 128 = 1920, and each 0x83 0x60
    // is 3 * 128 + 96 = 480, giving 2400 and 2880. The tempo 0x0F 0x42 0x40 is 1000000 us a
    // quarter.
    return MidiFile_OfTrack({0x00, 0x90, 60, 100,
                             0x8F, 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tick 1920: 1000000 us
                             0x00, 0x90, 64, 100,
                             0x83, 0x60, 0xFF, 0x58, 0x04, 3, 2, 24, 8,         // tick 2400
                             0x83, 0x60, 0x80, 64, 0,                            // tick 2880
                             0x00, 0xFF, 0x2F, 0x00});
}

// Drives the real render loop against the fake engine, so what is checked is the cutting of blocks
// and the event offsets, not any sound.
TEST(SongRender, BlocksAreCutWhereTempoOrSignatureChangesAndEventsKeepTheirFrames) {
    g_log = EngineLog();
    SongEngine engine = FakeEngine();
    std::vector<uint8_t> midi = MeteredSong();
    SongJob job;
    std::string error, result;
    ASSERT_TRUE(SongJob_Parse("{\"tail\": 0.5}", &job, &error)) << error;
    SongRequest request;
    request.midiData = midi.data();
    request.midiBytes = midi.size();
    request.audio = TakeAudio;
    ASSERT_EQ(SongRender_Run(engine, job, request, &result, &error), ORVANE_SONG_OK) << error << result;

    // Beat 6 at 60 a minute is 4 s in, and the tail half a second more.
    const uint64_t total = 4 * 44100 + 22050;
    ASSERT_FALSE(g_log.blocks.empty());
    EXPECT_EQ(g_log.frame, total);
    std::vector<uint64_t> starts;
    for (const auto& block : g_log.blocks) {
        starts.push_back(block.first);
        EXPECT_LE(block.second, 2048u);
        // Both comparisons are strict, so a change exactly on a block's first frame or just past
        // its last one is allowed; only one inside the block fails.
        for (uint64_t change : {88200u, 132300u})
            EXPECT_FALSE(block.first < change && change < block.first + block.second)
                << "the block at " << block.first << " spans the change at " << change;
    }
    // Not spanning a change is not enough, since a gap between blocks would pass as well: a block
    // must begin exactly on each change.
    for (uint64_t change : {88200u, 132300u})
        EXPECT_NE(std::find(starts.begin(), starts.end(), change), starts.end()) << change;
    // The block before the tempo change ends on it: 43 whole blocks, then 136 frames.
    EXPECT_EQ(g_log.blocks[43], std::make_pair(uint64_t(88064), 136u));
    // The caller's audio callback runs once for each mixed block, in order, and is told that
    // block's first frame.
    EXPECT_EQ(g_log.handed, starts);

    // Each note lands in its block at its offset: the second note on starts
    // the block at the tempo change, the note off sits 88200 frames on.
    ASSERT_EQ(g_log.events.size(), 3u);
    EXPECT_EQ(g_log.events[0], std::make_pair(uint8_t(0x90), 0));
    EXPECT_EQ(g_log.events[1], std::make_pair(uint8_t(0x90), 0));
    uint64_t offStart = 0;
    // The block that holds the note off is looked up, with its end excluded, rather than assumed.
    // With whole 2048-frame blocks from the cut at 132300, it starts at 132300 + 21 * 2048 =
    // 175308 and the delta is 1092.
    for (const auto& block : g_log.blocks)
        if (block.first <= 176400 && 176400 < block.first + block.second) offStart = block.first;
    EXPECT_EQ(g_log.events[2], std::make_pair(uint8_t(0x80), int32_t(176400 - offStart)));
    EXPECT_NE(result.find("\"total_frames\": " + std::to_string(total)), std::string::npos) << result;
    EXPECT_NE(result.find("\"silent\": true"), std::string::npos) << result;
}

// ---- the job schema ----

class SongJob_Schema : public ::testing::TestWithParam<JobCase> {};

// The second member of a case is nullptr for a job that must be taken, and otherwise words from
// the reason it is refused with.
TEST_P(SongJob_Schema, TakesJobsAndSaysWhatIsWrongWithOthers) {
    Expect_JobVerdict(GetParam());
}

// Many cases sit on either side of a limit: tail 600 is taken and 601 refused, period 32 taken and
// 31 refused, buffers 16 taken and 1 refused. When a range changes, move both sides. Several
// reasons name the command-line option rather than the JSON member, so rewording an option's
// message breaks cases here too.
INSTANTIATE_TEST_SUITE_P(
    Song, SongJob_Schema,
    ::testing::Values(
        JobCase{R"({"midi": "a.mid", "out": "a.wav", "plugins": [{"path": "s.so", "program": 3, "volume": -40,
                    "params": {"Cutoff": 0.4, "7": 1}, "preset": "p.fxp"}], "tail": 0, "channel_map": "1=1",
                    "threads": 2})", nullptr},
        JobCase{R"({"midi": "a.mid", "out": null, "tail": 600})", nullptr},
        JobCase{R"({"midi": "a.mid", "out": "a.MP3", "encoder": "lame.so", "bitrate": 320})", nullptr},
        JobCase{R"({"midi": "a.mid", )", "not JSON"},
        JobCase{R"(["a.mid"])", "a job is a JSON object"},
        JobCase{R"({"plugins": []})", "a non-empty list"},
        JobCase{R"({"plugins": ["s.so"]})", "plugins[0] must be an object with a \"path\""},
        JobCase{R"({"plugins": [{"path": ""}]})", "plugins[0] needs a \"path\" string"},
        JobCase{R"({"plugins": [{"path": "s.so", "colour": 1}]})", "has an unknown member \"colour\""},
        JobCase{R"({"plugins": [{"path": "s.so", "program": 1.5}]})", "plugins[0].program must be a whole number"},
        JobCase{R"({"plugins": [{"path": "s.so", "program": 100001}]})", "--program takes a whole number from 0 to 100000"},
        JobCase{R"({"plugins": [{"path": "s.so", "volume": 2000}]})", "--volume takes a whole number from -1000 to 1000"},
        JobCase{R"({"plugins": [{"path": "s.so", "params": {"Volume": 1.5}}]})",
                "--param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1, not 'Volume=1.5'"},
        JobCase{R"({"plugins": [{"path": "s.so", "params": [0.5]}]})", "params must be an object of NAME: VALUE"},
        JobCase{R"({"tail": 601})", "--tail takes seconds from 0 to 600, not '601'"},
        JobCase{R"({"tail": "long"})", "\"tail\" is not a job member or has the wrong type"},
        JobCase{R"({"colour": "red"})", "\"colour\" is not a job member"},
        JobCase{R"({"out": "a.ogg"})", "the file name must end in .wav or .mp3"},
        JobCase{R"({"out": "a.mp3"})", "MP3 output needs an encoder library"},
        JobCase{R"({"out": "a.wav", "bitrate": 192})", "--encoder and --bitrate are for MP3 output only"},
        JobCase{R"({"out": "a.mp3", "encoder": "l.so", "bitrate": 100})", "--bitrate takes an MP3 bit rate"},
        JobCase{R"({"threads": 65})", "--threads takes a whole number from 1 to 64"},
        JobCase{R"({"midi": "a.mid", "period": 32, "buffers": 16, "device": "alsa:hw:1,0"})", nullptr},
        JobCase{R"({"period": 31})", "--period takes a whole number from 32 to 8192, not '31'"},
        JobCase{R"({"period": 8193})", "--period takes a whole number from 32 to 8192"},
        JobCase{R"({"buffers": 1})", "--buffers takes a whole number from 2 to 16, not '1'"},
        JobCase{R"({"device": ""})", "--device takes a device name"},
        JobCase{R"({"device": 3})", "\"device\" is not a job member or has the wrong type"},
        JobCase{R"({"plugins": [{"path": "s.so"}], "channel_map": "1=2"})", "names plug-in 2 but only 1"},
        JobCase{R"({"plugins": [{"path": "s.so"}], "channel_map": "0=1"})", "CHANNEL=PLUGIN pairs"}));

TEST(SongRender, AnOfflineJobWithASoundDeviceIsRefused) {
    g_log = EngineLog();
    SongEngine engine = FakeEngine();
    std::vector<uint8_t> midi = MeteredSong();
    // One job for each member that concerns a sound device, so that each alone is enough for the
    // refusal.
    const char* const jobs[] = {R"({"period": 256})", R"({"buffers": 3})", R"({"device": "jack"})"};
    for (const char* text : jobs) {
        SongJob job;
        std::string error, result;
        // The schema takes these members, because a live song may use them; it is the offline
        // render that turns them down. A failure here would be a fault of the parser, not of the
        // render.
        ASSERT_TRUE(SongJob_Parse(text, &job, &error)) << error;
        SongRequest request;
        request.midiData = midi.data();
        request.midiBytes = midi.size();
        EXPECT_EQ(SongRender_Run(engine, job, request, &result, &error), ORVANE_SONG_FAILED) << text;
        EXPECT_NE(error.find("are for playing it live"), std::string::npos) << error;
        EXPECT_TRUE(g_log.blocks.empty()) << text << ": nothing rendered";
    }
}

// The export answers 1 for a good job and 0 for a bad one, unlike the exports that return -1 on
// failure. The reason is read before the null job is tried, so that it belongs to the bad tail.
TEST(SongJob, TheCheckExportAnswersWithTheReason) {
    EXPECT_EQ(VstHost_CheckSongJob(R"({"midi": "a.mid", "plugins": [{"path": "s.so"}]})"), 1);
    EXPECT_EQ(VstHost_CheckSongJob(R"({"tail": -1})"), 0);
    char reason[512];
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("--tail takes seconds from 0 to 600"), std::string::npos) << reason;
    EXPECT_EQ(VstHost_CheckSongJob(nullptr), 0);
}

// ---- channel maps ----

struct MapCase {
    const char* map;
    int plugins;
    // Plug-ins are counted from 0 here but from 1 in the map's text, so "1=1" is expected as {0}.
    std::vector<std::vector<int>> first3;  // routes of channels 1 to 3; empty: refused
    // nullptr when the map must be taken, otherwise words the error must contain.
    const char* says;
};

class SongChannelMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(SongChannelMap, RoutesChannelsToPlugins) {
    const MapCase& c = GetParam();
    std::vector<int> routes[16];
    std::string error;
    bool ok = SongChannelMap_Parse(c.map, c.plugins, routes, &error);
    if (c.says) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // A refused case leaves first3 empty, so going on to the loop below would read past its
        // end.
        return;
    }
    ASSERT_TRUE(ok) << error;
    for (int channel = 0; channel < 3; channel++) EXPECT_EQ(routes[channel], c.first3[channel]) << channel + 1;
}

// In "2-3=2,1=1,1=2,1=1" the range sends channels 2 and 3 to plug-in 2, channel 1 gathers plug-ins
// 1 and 2, and the repeated 1=1 adds nothing, so it does not play twice. In "1=1,2=2" channel 3 is
// not named and reaches no plug-in. A range that runs downwards, a plug-in 0 and a trailing comma
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Song, SongChannelMap,
    ::testing::Values(MapCase{"", 2, {{0, 1}, {0, 1}, {0, 1}}, nullptr},
                      MapCase{"1=1,2=2", 2, {{0}, {1}, {}}, nullptr},
                      MapCase{"2-3=2,1=1,1=2,1=1", 2, {{0, 1}, {1}, {1}}, nullptr},
                      MapCase{"1-16=1", 1, {{0}, {0}, {0}}, nullptr},
                      MapCase{"17=1", 1, {}, "(channels 1 to 16"},
                      MapCase{"3-2=1", 1, {}, "not '3-2=1'"},
                      MapCase{"1=1,", 1, {}, "not ''"},
                      MapCase{"1:1", 1, {}, "CHANNEL=PLUGIN pairs"},
                      MapCase{"1=0", 1, {}, "CHANNEL=PLUGIN pairs"},
                      MapCase{"1=3", 2, {}, "names plug-in 3 but only 2 are loaded"}));

// ---- the jobs file ----

void ORVANE_CALL KeepLine(void* context, int32_t line, const char* text) {
    // The context must be the very vector type the test passes, as the cast cannot check it. Each
    // text is copied into a string, so the pointer is not needed after the call.
    static_cast<std::vector<std::pair<int, std::string>>*>(context)->push_back({line, text});
}

TEST(SongJobs, AFileGivesItsJobLinesByNumber) {
    std::string path = ScratchPath("song-jobs.jsonl");
    {
        // Binary mode keeps the \r\n and \n endings as written on every platform. The last job has
        // no line ending at all and must still be read.
        std::ofstream out(path, std::ios::binary);
        out << "# two jobs\r\n{\"midi\": \"a.mid\"}\r\n\r\n   \n  # indented comment\n{\"midi\": \"b.mid\"}";
    }
    std::vector<std::pair<int, std::string>> lines;
    EXPECT_EQ(VstHost_ReadSongJobs(path.c_str(), KeepLine, &lines), 2);
    ASSERT_EQ(lines.size(), 2u);
    // The text must come without the \r that ended its line.
    EXPECT_EQ(lines[0], std::make_pair(2, std::string("{\"midi\": \"a.mid\"}")));
    EXPECT_EQ(lines[1], std::make_pair(6, std::string("{\"midi\": \"b.mid\"}")));
    // A file that cannot be found gives -1, which keeps it apart from a file with no jobs in it.
    EXPECT_EQ(VstHost_ReadSongJobs(ScratchPath("no-such-jobs.jsonl").c_str(), KeepLine, &lines), -1);
    char reason[512];
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("there is no such file"), std::string::npos) << reason;
}

// ---- the caller's host ----

std::string SongResult() {
    // The first call, with no buffer, asks only for the length; the extra byte is for the
    // terminator. The vector starts zeroed, so the text is terminated in any case.
    std::vector<char> text((size_t)VstHost_GetSongResult(nullptr, 0) + 1);
    VstHost_GetSongResult(text.data(), (int32_t)text.size());
    return text.data();
}

std::string LastError() {
    char text[512];
    VstHost_GetLastError(text, sizeof text);
    return text;
}

TEST(SongRender, AJobWithPluginsIsRefusedWhileTheCallersHostIsUpAndLeavesItAsItWas) {
    // -1 is what VstHost_Init returns on success, whereas the loading exports use -1 for failure.
    ASSERT_EQ(VstHost_Init(), -1);
    std::string plugin = FixturePath("fixture_basic");
    ASSERT_EQ(VstHost_LoadPlugin(plugin.c_str()), 0);
    std::string job = "{\"midi\": \"none.mid\", \"plugins\": [{\"path\": \"" + plugin + "\"}]}";
    EXPECT_EQ(VstHost_RenderSong(job.c_str(), nullptr), ORVANE_SONG_FAILED);
    EXPECT_NE(LastError().find("free it first (VstHost_Free)"), std::string::npos) << LastError();
    // The refusal must come before anything is loaded or freed: the caller's one plug-in is still
    // there.
    EXPECT_EQ(VstHost_GetPluginCount(), 1);
    VstHost_Free();
    // Without "plugins" the song needs the caller's plug-ins.
    EXPECT_EQ(VstHost_RenderSong("{\"midi\": \"none.mid\"}", nullptr), ORVANE_SONG_FAILED);
    // This reason is read from the song's result, not from the last error as for the refusal
    // above.
    EXPECT_NE(SongResult().find("no plug-in is loaded"), std::string::npos) << SongResult();
    // At most zero rather than exactly zero, since with no host up the count may also be negative.
    EXPECT_LE(VstHost_GetPluginCount(), 0);
}

TEST(SongPlugins, AJobsPluginsLoadIntoTheCallersHostSetUpAsTheJobSays) {
    std::string plugin = FixturePath("fixture_basic");
    std::string job = "{\"plugins\": [{\"path\": \"" + plugin + "\", \"volume\": 40}, {\"path\": \"" + plugin +
                      "\", \"volume\": -5}]}";
    // Unlike VstHost_RenderSong, which brings up a host for a job with plug-ins, this export loads
    // into the caller's host and so needs VstHost_Init first.
    EXPECT_EQ(VstHost_LoadSongPlugins(job.c_str()), -1);  // no host yet
    EXPECT_NE(LastError().find("VstHost_Init first"), std::string::npos) << LastError();
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(VstHost_LoadSongPlugins(job.c_str()), 2);
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
    EXPECT_EQ(VstPlugin_GetVolume(0), 40);
    EXPECT_EQ(VstPlugin_GetVolume(1), -5);
    // What loaded before a failure stays; the failure says which and why.
    std::string failing = "{\"plugins\": [{\"path\": \"" + plugin + "\"}, {\"path\": \"scratch/none.so\"}]}";
    EXPECT_EQ(VstHost_LoadSongPlugins(failing.c_str()), -1);
    EXPECT_NE(LastError().find("cannot load plug-in 'scratch/none.so': there is no such file"), std::string::npos)
        << LastError();
    // The two from the first job and the one that loaded before the missing file: a failed call
    // returns -1 but is not rolled back, so the caller has to look at the count.
    EXPECT_EQ(VstHost_GetPluginCount(), 3);
    EXPECT_EQ(VstHost_LoadSongPlugins("{\"midi\": \"a.mid\"}"), -1);
    // The host must go before the next test, because a job with plug-ins is refused while one is
    // up.
    VstHost_Free();
}

// The probe writes down the time every block shows it: the song's
// position, at the tempo and in the signature in force, block by block.
TEST(SongRender, PlugInsAreShownTheSongPositionOfEveryBlock) {
    std::string path = FixturePath("fixture_probe");
    // Loading the same path again gives the same module, so the log reached here is the one the
    // render's plug-in writes to. Holding this handle also keeps the log in memory after the job
    // has freed its host.
    PlatformLibrary library = Platform_LibraryLoad(path.c_str());
    ASSERT_NE(library, nullptr) << path;
    ProbeLogProc log = (ProbeLogProc)Platform_LibrarySymbol(library, "Probe_Log");
    ProbeResetProc reset = (ProbeResetProc)Platform_LibrarySymbol(library, "Probe_Reset");
    ASSERT_TRUE(log && reset);
    // The module may still hold blocks from an earlier use, which would shift every frame counted
    // below.
    reset();
    std::vector<uint8_t> midi = MeteredSong();
    std::string job = "{\"tail\": 0.5, \"plugins\": [{\"path\": \"" + path + "\"}]}";
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError();
    const ProbeLog& seen = *log();
    // The song is 198450 frames, so blocks of at most 2048 make at least 97. The upper bound shows
    // the log did not fill up, which would leave the last blocks unchecked.
    ASSERT_GT(seen.blockCount, 90);
    ASSERT_LT(seen.blockCount, ProbeLogCapacity);
    uint64_t frame = 0;
    for (int32_t k = 0; k < seen.blockCount; k++) {
        const ProbeBlock& block = seen.blocks[k];
        // Compared exactly, since a double holds these whole numbers without loss. It is an ASSERT
        // because the values below are worked out from the same frame.
        ASSERT_EQ(block.samplePos, (double)frame) << k;
        bool slow = frame >= 88200, threeFour = frame >= 132300;
        // A quarter lasts 22050 frames before the change and 44100 after it; frame 110250, for
        // example, is 4 + 22050 / 44100 = 4.5.
        double ppq = slow ? 4.0 + (frame - 88200) / 44100.0 : frame / 22050.0;
        EXPECT_NEAR(block.ppqPos, ppq, 1e-9) << k;
        EXPECT_DOUBLE_EQ(block.tempo, slow ? 60.0 : 120.0) << k;
        EXPECT_EQ(block.timeSigNumerator, threeFour ? 3 : 4) << k;
        EXPECT_EQ(block.timeSigDenominator, 4) << k;
        // Bars in 3/4 are counted from quarter 5, where the signature cuts the second 4/4 bar
        // short after one beat. The 1e-9 keeps a position that rounding left just under a bar line
        // from falling into the bar before.
        double bar = threeFour ? 5.0 + 3.0 * std::floor((ppq - 5.0) / 3.0 + 1e-9) : 4.0 * std::floor(ppq / 4.0 + 1e-9);
        EXPECT_NEAR(block.barStartPos, bar, 1e-9) << k;
        EXPECT_TRUE(block.flags & kVstTransportPlaying) << k;
        frame += (uint64_t)block.frames;
    }
    EXPECT_EQ(frame, 4u * 44100 + 22050);
    // Freed last, because seen refers to memory inside the library.
    Platform_LibraryFree(library);
}

TEST(SongRender, ARecordShorterThanTheLibrarysIsRefused) {
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    // Size is the caller's statement of how much of the record it has. One that is too small is
    // refused, so that the library does not read members an older or shorter record lacks.
    run.Size = 8;
    EXPECT_EQ(VstHost_RenderSong("{}", &run), ORVANE_SONG_FAILED);
    EXPECT_NE(LastError().find("shorter than this library's"), std::string::npos) << LastError();
}

TEST(SongRender, AJobOnAFreshHostRendersTheSameTwiceAndFreesItAll) {
    std::string plugin = FixturePath("fixture_basic");
    std::vector<uint8_t> midi = MeteredSong();
    std::string job = "{\"tail\": 0.25, \"plugins\": [{\"path\": \"" + plugin + "\"}]}";
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError() << SongResult();
    std::string first = SongResult();
    EXPECT_LE(VstHost_GetPluginCount(), 0);  // the job's host is gone again
    // The second render succeeding also shows that the first released its host, as a job with
    // plug-ins is refused while one is up.
    ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError();
    std::string second = SongResult();
    // Only the 120 characters from "file_frames" on are compared, not the whole result. If that
    // member were missing, substr would throw and fail the test.
    auto levels = [](const std::string& text) { return text.substr(text.find("\"file_frames\""), 120); };
    EXPECT_EQ(levels(first), levels(second));
    EXPECT_NE(first.find("\"status\": \"ok\""), std::string::npos) << first;
}

// A job that names no format writes the 16-bit file its outcome names,
// whatever depth the caller chose for its own recordings (export or setting).
TEST(SongRender, TheSongsFileIsSixteenBitsWhateverDepthRecordingsTake) {
    std::string plugin = FixturePath("fixture_basic");
    std::vector<uint8_t> midi = MeteredSong();
    const std::string out = "scratch/song-depth.wav";
    std::string job = "{\"tail\": 0.25, \"out\": \"" + out + "\", \"plugins\": [{\"path\": \"" + plugin + "\"}]}";
    // Each round sets the depth one way only, the environment setting first and then the export,
    // so neither can hide a failure of the other.
    for (bool byExport : {false, true}) {
        SCOPED_TRACE(byExport ? "VstHost_SetOutputSampleFormat(32, 1)" : "ORVANE_SAMPLE_FORMAT=s24");
        if (byExport)
            ASSERT_EQ(VstHost_SetOutputSampleFormat(32, 1), 1);
        else
            Environment_Set("ORVANE_SAMPLE_FORMAT", "s24");
        OrvaneSongRun run;
        std::memset(&run, 0, sizeof run);
        run.Size = (int32_t)sizeof run;
        run.MidiData = midi.data();
        run.MidiBytes = (int32_t)midi.size();
        // EXPECT rather than ASSERT, so that a failed render still reaches the two lines that undo
        // the depth; otherwise it would carry over into later tests.
        EXPECT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastError() << SongResult();
        EXPECT_NE(SongResult().find("\"sample_format\": \"s16\""), std::string::npos) << SongResult();
        Environment_Unset("ORVANE_SAMPLE_FORMAT");
        // Drops the depth chosen through the export, so that the setting decides again, after the
        // variable has been removed.
        Recording_UseSampleFormatSetting();
        std::ifstream file(out, std::ios::binary);
        std::vector<uint8_t> header(44);
        ASSERT_TRUE(file.read((char*)header.data(), (std::streamsize)header.size()));
        // In a plain 44-byte WAV header the format tag is at byte 20 and the bits per sample at
        // byte 34, both little-endian. Tag 1 is integer PCM. Reading the file itself shows that
        // the depth the result reports is the depth written.
        EXPECT_EQ(header[20] | header[21] << 8, 1) << "not PCM";
        EXPECT_EQ(header[34] | header[35] << 8, 16) << "bits per sample";
    }
}

}  // namespace
