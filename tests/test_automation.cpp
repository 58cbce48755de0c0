// Parameter automation in the song render: the points as text, CSV and job
// members; the blocks cut where a ramp needs a new value and nowhere else,
// with every MIDI event in the part it falls in; and the probe instrument
// shown each value, at every block, through the real library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "fixtures/Probe.h"
#include "include/Orvane.h"
#include "platform/Platform.h"
#include "song/Automation.h"
#include "song/SongEngine.h"
#include "song/SongJob.h"
#include "song/SongRender.h"

namespace {

// The checks climb from the parsers to the whole library. Text, CSV and job cases are tables that
// give either what is taken or a piece of the message. The cutting of blocks is watched through a
// fake engine whose functions write to one global log, stamping values and events with the first
// frame of the block about to be mixed. The last tests render through VstHost_RenderSong and look
// at the probe's own block log or at the audio handed to a callback. This rate turns the seconds
// of the fake render and the effect test into frames.
const double Rate = 44100.0;

// The value a ramp of (seconds, value) points has at a frame, worked out
// here on its own.
double Expected(const std::vector<std::pair<double, double>>& points, uint64_t frame, double rate = Rate) {
    double t = frame / rate;
    // Before the first point its value holds, as the last value does after the last point.
    if (t < points.front().first) return points.front().second;
    // The comparison is strict, so at a time given twice the later point wins: with 1.5:1 and
    // 1.5:0.2, the value at 1.5 s is 0.2. For the same reason a pair of equal times is never
    // picked as a segment, and the division below cannot be by zero.
    for (size_t i = 1; i < points.size(); i++)
        if (t < points[i].first) {
            // Between 1.5 s at 0.2 and 2.5 s at 0.8, time 2.0 has share 0.5 and so the value 0.5.
            double share = (t - points[i - 1].first) / (points[i].first - points[i - 1].first);
            return points[i - 1].second + (points[i].second - points[i - 1].second) * share;
        }
    return points.back().second;
}

// ---- the points ----

struct TextCase {
    const char* text;
    size_t points;     // when taken
    const char* says;  // nullptr: taken
};

class Automation_Text : public ::testing::TestWithParam<TextCase> {};

// One body serves both outcomes: a case with a message must be refused with that text somewhere in
// the reason, and one without must be taken with the right number of points.
TEST_P(Automation_Text, TakesPointsInOrderAndSaysWhatIsWrong) {
    const TextCase& c = GetParam();
    std::vector<AutomationPoint> points;
    std::string reason;
    bool ok = Automation_ParseText(c.text, &points, &reason);
    if (c.says) {
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
        return;
    }
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(points.size(), c.points);
}

// Equal times are taken as a step, and just a time that goes back is refused. A trailing comma
// leaves an empty last piece, which is refused like empty text. The nan case has its own row
// because comparisons with NaN are false, so a check for below 0 or above 1 would let it through.
INSTANTIATE_TEST_SUITE_P(Song, Automation_Text,
                         ::testing::Values(TextCase{"0:0.5", 1, nullptr},
                                           TextCase{"0:0,1.5:1,1.5:0.2,3:0.2", 4, nullptr},  // a step at 1.5 s
                                           TextCase{" 1 : 0.5 , 2:1", 2, nullptr},
                                           TextCase{"", 0, "'' is not TIME:VALUE"},
                                           TextCase{"1", 0, "'1' is not TIME:VALUE"},
                                           TextCase{"1:0.5,", 0, "'' is not TIME:VALUE"},
                                           TextCase{"1:0.5;2:1", 0, "is not TIME:VALUE"},
                                           TextCase{"2:0,1:1", 0, "the times go back: 1 after 2"},
                                           TextCase{"-1:0", 0, "the time -1 is not a number of seconds from 0"},
                                           TextCase{"inf:0", 0, "is not a number of seconds from 0"},
                                           TextCase{"0:1.5", 0, "the value 1.5 at 0 s is not from 0 to 1"},
                                           TextCase{"0:nan", 0, "is not from 0 to 1"}));

// The description also becomes the test's name, so two cases must still differ once their
// punctuation is replaced.
struct CsvCase {
    const char* what;
    const char* content;
    size_t points;
    const char* says;
};

class Automation_Csv : public ::testing::TestWithParam<CsvCase> {};

// Each case writes its content to the same scratch file and reads it back. A refusal must name the
// file as well as the line or the reason.
TEST_P(Automation_Csv, ReadsTimeValueLinesAndNamesTheLineThatIsWrong) {
    const CsvCase& c = GetParam();
    std::string path = ScratchPath("automation.csv");
    {
        // Binary mode keeps the CRLF of a case as written on each platform, and the inner scope
        // closes the file so that its content is on disk before it is read.
        std::ofstream out(path, std::ios::binary);
        out << c.content;
    }
    std::vector<AutomationPoint> points;
    std::string error;
    bool ok = Automation_ReadCsv(path, &points, &error);
    if (c.says) {
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(error.find("automation file '" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(points.size(), c.points);
    // Cases that are taken must end with the point 2.5, 0.75, whatever comes before it; a new row
    // has to keep to that.
    EXPECT_DOUBLE_EQ(points.back().seconds, 2.5);
    EXPECT_DOUBLE_EQ(points.back().value, 0.75);
}

INSTANTIATE_TEST_SUITE_P(
    Song, Automation_Csv,
    ::testing::Values(CsvCase{"a header, CRLF and blank lines", "time,value\r\n0,0.25\r\n\r\n 2.5 , 0.75\r\n", 2, nullptr},
                      CsvCase{"no header", "0,0\n1,1\n2.5,0.75", 3, nullptr},
                      CsvCase{"a bad line after the first", "time,value\n0,0\nabc\n", 0, "line 3: 'abc' is not TIME,VALUE"},
                      CsvCase{"times going back", "0,0\n2,1\n1,0.5\n", 0, "line 3: the times go back: 1 after 2"},
                      CsvCase{"a value past 1", "0,2\n", 0, "line 1: the value 2 at 0 s is not from 0 to 1"},
                      CsvCase{"only a header", "time,value\n", 0, "holds no TIME,VALUE lines"},
                      CsvCase{"nothing", "", 0, "holds no TIME,VALUE lines"}),
    [](const ::testing::TestParamInfo<CsvCase>& info) {
        std::string name = info.param.what;
        // GoogleTest takes letters, digits and underscores in a parameter's name, so the rest
        // becomes underscores. The cast is needed because isalnum is undefined for negative char
        // values.
        for (char& c : name)
            if (!std::isalnum((unsigned char)c)) c = '_';
        return name;
    });

TEST(AutomationCsv, AMissingFileOrAFolderIsSaidToBeOne) {
    std::vector<AutomationPoint> points;
    std::string error;
    EXPECT_FALSE(Automation_ReadCsv(ScratchPath("no-such-ramp.csv"), &points, &error));
    EXPECT_NE(error.find("cannot read automation file"), std::string::npos) << error;
    EXPECT_NE(error.find("there is no such file"), std::string::npos) << error;
    // The path is relative, so the test has to run from the directory that holds the scratch
    // folder.
    EXPECT_FALSE(Automation_ReadCsv("scratch", &points, &error));
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
}

class Automation_Job : public ::testing::TestWithParam<JobCase> {};

TEST_P(Automation_Job, TakesAutomationOnPluginsAndOnTheCallersPlugins) {
    Expect_JobVerdict(GetParam());
}

// Parsing decides what can be known without a plug-in or a file: shape, order of times, range, and
// the same key given twice. A CSV name is taken although nothing is read yet. Whether a name and a
// number mean the same parameter shows up at render time, which a later test covers.
INSTANTIATE_TEST_SUITE_P(
    Song, Automation_Job,
    ::testing::Values(
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"Cutoff": [[0, 0.1], [2, 0.9]], "3": "r.csv"}}]})",
                nullptr},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": null}]})", nullptr},
        JobCase{R"({"automation": {"1": {"Cutoff": [[0, 1]]}, "2": {"0": "ramp.csv"}}})", nullptr},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"Cutoff": [[2, 0], [1, 1]]}}]})",
                "plugins[0].automation.Cutoff: the times go back: 1 after 2"},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"Cutoff": [[0, 1.5]]}}]})",
                "plugins[0].automation.Cutoff: the value 1.5 at 0 s is not from 0 to 1"},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"Cutoff": []}}]})",
                "plugins[0].automation.Cutoff: it has no points"},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"Cutoff": [[0, 1, 2]]}}]})",
                "must be a list of [TIME, VALUE] pairs of numbers"},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"Cutoff": 0.5}}]})",
                "must be a list of [TIME, VALUE] pairs or the name of a CSV file"},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": [[0, 1]]}]})",
                "plugins[0].automation must be an object of NAME: [[TIME, VALUE], ...]"},
        JobCase{R"({"plugins": [{"path": "s.so", "automation": {"A": [[0, 1]], "A": [[0, 0]]}}]})",
                "plugins[0].automation.A is given twice"},
        JobCase{R"({"plugins": [{"path": "s.so"}], "automation": {"1": {"A": [[0, 1]]}}})",
                "gives each plug-in's automation in its own \"automation\""},
        JobCase{R"({"automation": {"0": {"A": [[0, 1]]}}})", "names plug-ins by number from 1, not '0'"},
        JobCase{R"({"automation": {"1": {"A": [[0, 2]]}}})", "automation.1.A: the value 2 at 0 s"}));

// ---- the render's parts, through an engine of the test's own ----

struct FakeLog {
    // Lengths are in frames, so each entry's first frame plus its length should be the next
    // entry's first frame.
    std::vector<std::pair<uint64_t, uint32_t>> blocks;            // first frame, frames
    std::vector<std::tuple<uint64_t, uint8_t, int32_t>> events;   // the block's first frame, note, delta
    std::vector<std::tuple<uint64_t, int32_t, float>> values;     // the block's first frame, parameter, value
    // The first frame of the next block. FakeMix alone moves it on, so values and events sent
    // before a mix carry the start of the block they belong to.
    uint64_t frame = 0;
};
// Global because the engine's entries are plain function pointers with no context argument to
// carry a log.
FakeLog g_fake;

int32_t ORVANE_CALL FakeParamCount(int32_t) { return 2; }
int32_t ORVANE_CALL FakeParamName(int32_t, int32_t param, char* buffer, int32_t) {
    std::strcpy(buffer, param == 0 ? "Depth" : "Colour");
    return 1;
}
int32_t ORVANE_CALL FakeSetParameter(int32_t, int32_t param, float value) {
    g_fake.values.emplace_back(g_fake.frame, param, value);
    return 1;
}
// Status and velocity are not kept, so a note's on and off differ in the log just by their place
// in the song.
void ORVANE_CALL FakeSend(int32_t, uint8_t, uint8_t, uint8_t note, uint8_t, int32_t delta) {
    g_fake.events.emplace_back(g_fake.frame, note, delta);
}
void ORVANE_CALL FakeMix(int16_t* block, int32_t bytes) {
    std::memset(block, 0, (size_t)bytes);
    // A frame is four bytes, two channels of 16 bits, so a block of 8192 bytes counts as 2048
    // frames.
    g_fake.blocks.push_back({g_fake.frame, (uint32_t)bytes / 4});
    g_fake.frame += (uint32_t)bytes / 4;
}

// Starts from the support code's engine with one instrument and replaces the calls the log has to
// see, along with the two that describe the parameters Depth and Colour.
SongEngine FakeEngine() {
    SongEngine engine = SongEngine_OneInstrument();
    engine.VstPlugin_GetParameterCount = FakeParamCount;
    engine.VstPlugin_GetParameterName = FakeParamName;
    engine.VstPlugin_SetParameter = FakeSetParameter;
    engine.SendFixData = FakeSend;
    engine.VstPlugin_MixerOutput = FakeMix;
    return engine;
}

// 480 ticks a beat at 120 a minute: note 60 at 0, note 62 at 3.75 s
// (frame 165375) and off at 4 s (frame 176400).
std::vector<uint8_t> PlainSong() {
    // The two long deltas, worked out: 0x9C 0x10 is 28 * 128 + 16 = 3600 ticks, 7.5 beats or 3.75
    // s; 0x81 0x70 is 128 + 112 = 240 ticks, a further 0.25 s.
    return MidiFile_OfTrack({0x00, 0x90, 60, 100, 0x9C, 0x10, 0x90, 62, 100, 0x81, 0x70, 0x80, 62, 0, 0x00, 0xFF, 0x2F, 0x00});
}

// Empties the log first, so what it holds afterwards belongs to this render alone. The fatal
// assertions need a function returning void, and they leave this helper but not the test that
// called it.
void RenderFake(const std::string& text) {
    g_fake = FakeLog();
    SongEngine engine = FakeEngine();
    std::vector<uint8_t> midi = PlainSong();
    SongJob job;
    std::string error, result;
    ASSERT_TRUE(SongJob_Parse(text, &job, &error)) << error;
    SongRequest request;
    request.midiData = midi.data();
    request.midiBytes = midi.size();
    ASSERT_EQ(SongRender_Run(engine, job, request, &result, &error), ORVANE_SONG_OK) << error << result;
}

TEST(SongAutomation, BlocksAreCutWhileARampMovesAndEventsGoToThePartTheyFallIn) {
    // Depth moves from 3.5 s to 4.25 s (frames 154350 to 187425); Colour
    // holds 0.5 and steps to 0.25 at 4.4 s (frame 194040).
    const std::vector<std::pair<double, double>> depth = {{3.5, 0.0}, {4.25, 1.0}};
    // Depth is addressed by name and Colour by its number, so both ways of naming a parameter are
    // used in one render.
    RenderFake(R"({"tail": 0.75, "automation": {"1": {"Depth": [[3.5, 0], [4.25, 1]],
                   "1": [[0, 0.5], [4.4, 0.5], [4.4, 0.25]]}}})");
    // The total is the last event at 4 s plus the tail of 0.75 s: 4.75 * 44100 = 209475.
    const uint64_t rampStart = 154350, rampEnd = 187425, step = 194040, total = 209475;
    ASSERT_EQ(g_fake.frame, total);

    // While the ramp moves no part is longer than 64 frames; elsewhere a
    // block is whole up to the next place where a value changes.
    uint64_t frame = 0;
    for (const auto& block : g_fake.blocks) {
        ASSERT_EQ(block.first, frame);
        if (frame >= rampStart && frame < rampEnd) {
            EXPECT_LE(block.second, 64u) << frame;
        } else {
            // Outside the ramp the exact length is known: 2048 frames, or less where a change or
            // the end comes first. Up to 154350 that gives 75 whole blocks, 153600 frames, and
            // then one of 750. The ramp's end is not a bound here, since blocks starting before it
            // took the branch above.
            uint64_t bound = total;
            for (uint64_t change : {rampStart, step})
                if (change > frame) bound = std::min(bound, change);
            EXPECT_EQ(block.second, std::min<uint64_t>(2048, bound - frame)) << frame;
        }
        frame += block.second;
    }

    // Every part starts with both values set, as the ramps have them there.
    ASSERT_EQ(g_fake.values.size(), 2 * g_fake.blocks.size());
    for (size_t k = 0; k < g_fake.blocks.size(); k++) {
        uint64_t start = g_fake.blocks[k].first;
        const auto& depthSet = g_fake.values[2 * k];
        const auto& colourSet = g_fake.values[2 * k + 1];
        EXPECT_EQ(std::get<0>(depthSet), start);
        EXPECT_EQ(std::get<1>(depthSet), 0);
        EXPECT_NEAR(std::get<2>(depthSet), Expected(depth, start), 1e-6) << start;
        EXPECT_EQ(std::get<1>(colourSet), 1);
        // Compared exactly, since 0.5 and 0.25 have exact float forms. A block that starts on the
        // step's own frame must already have the new value.
        EXPECT_EQ(std::get<2>(colourSet), start < step ? 0.5f : 0.25f) << start;
    }

    // The events keep their frames, each inside the part it falls in.
    const std::pair<uint8_t, uint64_t> song[] = {{60, 0}, {62, 165375}, {62, 176400}};
    ASSERT_EQ(g_fake.events.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        uint64_t start = std::get<0>(g_fake.events[i]);
        int32_t delta = std::get<2>(g_fake.events[i]);
        EXPECT_EQ(std::get<1>(g_fake.events[i]), song[i].first);
        // The delta counts from the start of the part, not of an uncut 2048-frame block, so start
        // and delta together must give back the event's frame in the song.
        EXPECT_EQ(start + (uint64_t)delta, song[i].second) << i;
        auto part = std::find_if(g_fake.blocks.begin(), g_fake.blocks.end(),
                                 [&](const std::pair<uint64_t, uint32_t>& block) { return block.first == start; });
        // Checked before the iterator is used below; the event's stamp has to be the start of a
        // real part.
        ASSERT_NE(part, g_fake.blocks.end());
        EXPECT_LT((uint32_t)delta, part->second) << i;
    }
}

TEST(SongAutomation, HeldValuesCutNoBlockAndAreStillSetAtEveryBlock) {
    RenderFake(R"({"tail": 0.75})");
    // Copied before the second render, which empties the log. It is the cutting without automation
    // that held values must reproduce.
    std::vector<std::pair<uint64_t, uint32_t>> plain = g_fake.blocks;
    EXPECT_TRUE(g_fake.values.empty());
    // One point, and points of one value: nothing moves.
    RenderFake(R"({"tail": 0.75, "automation": {"1": {"Depth": [[2, 0.3]], "Colour": [[0, 0.6], [1, 0.6], [3, 0.6]]}}})");
    EXPECT_EQ(g_fake.blocks, plain);
    ASSERT_EQ(g_fake.values.size(), 2 * plain.size());
    // Compared exactly: a held value must arrive unchanged at each block, also in those before
    // Depth's single point at 2 s.
    for (const auto& value : g_fake.values) EXPECT_EQ(std::get<2>(value), std::get<1>(value) == 0 ? 0.3f : 0.6f);
}

TEST(SongAutomation, UnknownParametersAndPluginsAreRefusedBeforeAnythingRenders) {
    struct Case {
        const char* job;
        const char* says;
    };
    // These jobs are well formed and fail just against the loaded engine. With two parameters,
    // number 2 is the first one out of range; Depth and 0 are the same parameter under two keys,
    // which the parser cannot tell.
    const Case cases[] = {
        {R"({"automation": {"1": {"Brightness": [[0, 1]]}}})",
         "plug-in 1 has no parameter 'Brightness': its parameters are 0 to 1 (Depth, Colour"},
        {R"({"automation": {"1": {"2": [[0, 1]]}}})", "has no parameter '2'"},
        {R"({"automation": {"2": {"Depth": [[0, 1]]}}})", "names plug-in 2 but only 1 are loaded"},
        {R"({"automation": {"1": {"Depth": [[0, 1]], "0": [[0, 0.5]]}}})", "is automated twice"},
        {R"({"automation": {"1": {"Depth": "scratch/no-such-ramp.csv"}}})",
         "cannot read automation file 'scratch/no-such-ramp.csv': there is no such file"},
    };
    for (const Case& c : cases) {
        g_fake = FakeLog();
        SongEngine engine = FakeEngine();
        std::vector<uint8_t> midi = PlainSong();
        SongJob job;
        std::string error, result;
        ASSERT_TRUE(SongJob_Parse(c.job, &job, &error)) << error;
        SongRequest request;
        request.midiData = midi.data();
        request.midiBytes = midi.size();
        EXPECT_EQ(SongRender_Run(engine, job, request, &result, &error), ORVANE_SONG_FAILED) << c.job;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // No block may have been mixed, so the refusal comes before rendering starts and not part
        // of the way through.
        EXPECT_TRUE(g_fake.blocks.empty()) << c.job;
    }
}

// ---- the probe, through the real library ----

// 480 ticks a beat: 120 a minute, 60 from beat 4 (2 s); note 60 at 0, note
// 64 at 2.25 s, off at 3 s.
std::vector<uint8_t> SlowingSong() {
    // 0x8F 0x00 is 1920 ticks, four beats or 2 s. The tempo bytes 0F 42 40 are 1000000
    // microseconds a beat, 60 a minute. From there 0x78, 120 ticks, lasts 0.25 s, and 0x82 0x68,
    // 360 ticks, lasts 0.75 s.
    return MidiFile_OfTrack({0x00, 0x90, 60, 100, 0x8F, 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x78, 0x90, 64, 100,
                     0x82, 0x68, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00});
}

std::string LastErrorText() {
    char text[1024];
    VstHost_GetLastError(text, sizeof text);
    return text;
}

double SongPpq(uint64_t frame, double rate) {
    // Two beats a second up to 2 s and one a second after it: at 44100, frame 132300 is 3 s and
    // beat 4 + 1 = 5.
    return frame < 2 * rate ? frame / (rate / 2) : 4.0 + (frame - 2 * rate) / rate;
}

// At the engine's own rate and at a job's: the points are seconds, placed
// on the frames of the rate the song renders at.
class SongAutomation_Probe : public ::testing::TestWithParam<int> {};

TEST_P(SongAutomation_Probe, ARampReachesTheProbeAtEveryBlockWithItsValue) {
    const int rate = GetParam();
    const uint64_t second = (uint64_t)rate;
    std::string path = FixturePath("fixture_probe");
    // The test holds its own handle to the library the job names. That gives it the probe's log
    // and keeps the library, and so the log, in memory after the render whatever the host
    // releases.
    PlatformLibrary library = Platform_LibraryLoad(path.c_str());
    ASSERT_NE(library, nullptr) << path;
    ProbeLogProc log = (ProbeLogProc)Platform_LibrarySymbol(library, "Probe_Log");
    ProbeResetProc reset = (ProbeResetProc)Platform_LibrarySymbol(library, "Probe_Reset");
    ASSERT_TRUE(log && reset);
    reset();
    // Depth from the job across the tempo change; Colour from a CSV file,
    // moving from the start to 3 s.
    std::string csv = ScratchPath("colour.csv");
    {
        // The scope closes the file before the render, which reads it by name from the job.
        std::ofstream out(csv, std::ios::binary);
        out << "time,value\n0,0\n3,1\n";
    }
    const std::vector<std::pair<double, double>> depth = {{1.5, 0.2}, {2.5, 0.8}};
    const std::vector<std::pair<double, double>> colour = {{0.0, 0.0}, {3.0, 1.0}};
    // The key colour is written in lower case on purpose of the match: the probe's second
    // parameter has to follow this ramp, so names are found regardless of case.
    std::string job = "{\"tail\": 0.5, \"rate\": " + std::to_string(rate) + ", \"plugins\": [{\"path\": \"" + path +
                      "\", \"automation\": {\"Depth\": [[1.5, 0.2], [2.5, 0.8]], \"colour\": \"" + csv + "\"}}]}";
    std::vector<uint8_t> midi = SlowingSong();
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK);

    const ProbeLog& seen = *log();
    // The log must not be full, or blocks past its capacity could be missing and the frame count
    // below would mean nothing.
    ASSERT_LT(seen.blockCount, ProbeLogCapacity);
    // Colour moves until 3 s and Depth's ramp lies within that time, so one bound covers both. The
    // total adds the tail of 0.5 s to the last event at 3 s.
    const uint64_t moving = 3 * second, total = 3 * second + second / 2;
    uint64_t frame = 0;
    std::vector<std::pair<int32_t, uint64_t>> notes;
    for (int32_t k = 0; k < seen.blockCount; k++) {
        const ProbeBlock& block = seen.blocks[k];
        ASSERT_EQ(block.samplePos, (double)frame) << k;
        EXPECT_DOUBLE_EQ(block.sampleRate, rate) << k;
        EXPECT_NEAR(block.ppqPos, SongPpq(frame, rate), 1e-9) << k;
        // A block has one tempo, judged by its first frame, and the block that starts exactly at 2
        // s already has the new one.
        EXPECT_DOUBLE_EQ(block.tempo, frame < 2 * second ? 120.0 : 60.0) << k;
        EXPECT_NEAR(block.params[0], Expected(depth, frame, rate), 1e-6) << k;
        EXPECT_NEAR(block.params[1], Expected(colour, frame, rate), 1e-6) << k;
        if (frame < moving)
            EXPECT_LE(block.frames, 64) << k;
        else
            EXPECT_EQ(block.frames, (int32_t)std::min<uint64_t>(2048, total - frame)) << k;
        // The events are at least 0.75 s apart, so a block can hold no more than one, and its
        // first event is the whole of what it was sent.
        if (block.events) {
            EXPECT_EQ(block.events, 1) << k;
            EXPECT_LT(block.firstEventDelta, block.frames) << k;
            notes.push_back({block.firstEventNote, frame + (uint64_t)block.firstEventDelta});
        }
        frame += (uint64_t)block.frames;
    }
    EXPECT_EQ(frame, total);
    // In frames at 44100: 0, then 2.25 s or 99225, then 3 s or 132300.
    const std::vector<std::pair<int32_t, uint64_t>> song = {{60, 0}, {64, 2 * second + second / 4}, {64, 3 * second}};
    EXPECT_EQ(notes, song);
    // Freed last, because the log read above lives in the library's memory.
    Platform_LibraryFree(library);
}

// The same seconds fall on different frames at 48000, so a render that placed points by a fixed
// 44100 would fail here.
INSTANTIATE_TEST_SUITE_P(Song, SongAutomation_Probe, ::testing::Values(44100, 48000));


// ---- an effect's automation ----

struct Heard {
    std::vector<float> left;
};

void ORVANE_CALL KeepLeft(void* context, const float* samples, int32_t frames, int64_t) {
    Heard* heard = static_cast<Heard*>(context);
    // Samples are interleaved in stereo, so frame i has its left sample at 2 * i. Successive calls
    // append, building the whole song in order.
    for (int32_t i = 0; i < frames; i++) heard->left.push_back(samples[2 * i]);
}

// The affine effect after the probe's sine (half full scale) plays it at
// four times its first parameter: a ramp of that parameter from 0.25 to 0
// over two seconds is a fade from 0.5 to silence.
TEST(SongAutomation, AnEffectsParameterIsAutomatedAfterItsInstrument) {
    std::string probe = FixturePath("fixture_probe"), affine = FixturePath("fixture_affine");
    // With no tail the song ends at the last event, 3 s, which is the 132300 frames asserted
    // below.
    std::string job = "{\"tail\": 0, \"plugins\": [{\"path\": \"" + probe + "\", \"effects\": [{\"path\": \"" + affine +
                      "\", \"automation\": {\"0\": [[0, 0.25], [2, 0]]}}]}]}";
    std::vector<uint8_t> midi = SlowingSong();
    Heard heard;
    OrvaneSongRun run;
    std::memset(&run, 0, sizeof run);
    run.Size = (int32_t)sizeof run;
    run.MidiData = midi.data();
    run.MidiBytes = (int32_t)midi.size();
    run.Audio = KeepLeft;
    run.Context = &heard;
    ASSERT_EQ(VstHost_RenderSong(job.c_str(), &run), ORVANE_SONG_OK) << LastErrorText();
    ASSERT_EQ(heard.left.size(), 132300u);
    // Each peak is taken over 441 frames, 10 ms, in which the fade falls by 0.0025, half the
    // tolerance. At 1 s the parameter is 0.125, four times that is 0.5, and half full scale gives
    // 0.25. At 2.5 s the last point's 0 still holds, so silence is expected.
    for (double t : {0.1, 0.5, 1.0, 1.5, 1.9, 2.5}) {
        size_t from = (size_t)(t * Rate);
        float peak = 0;
        for (size_t i = from; i < from + 441; i++) peak = std::max(peak, std::fabs(heard.left[i]));
        EXPECT_NEAR(peak, 0.5 * std::max(0.0, 1.0 - t / 2.0), 0.005) << t << " s";
    }
    // An effect's unknown parameter is refused too, and the message must say which effect and
    // which instrument it follows.
    std::string unknown = "{\"plugins\": [{\"path\": \"" + probe + "\", \"effects\": [{\"path\": \"" + affine +
                          "\", \"automation\": {\"Nothing\": [[0, 1]]}}]}]}";
    EXPECT_EQ(VstHost_RenderSong(unknown.c_str(), &run), ORVANE_SONG_FAILED);
    EXPECT_NE(LastErrorText().find("effect '" + affine + "' after plug-in 1 has no parameter 'Nothing'"),
              std::string::npos)
        << LastErrorText();
}

}  // namespace
