// The orvane command's MIDI file reader, against files written by Debian's
// csvmidi from the CSV texts in tests/e2e/midi (each once with running status
// and once without, the -x switch), and against damaged files of our own.
// The expected events are read from the same CSV text, so the reader is
// checked against the independent tool's input, not against itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "song/MidiFile.h"

namespace {

// Checks the MIDI reader in two ways: against expectations taken from CSV text, and against byte
// vectors put together in the tests. For the first, ReadCsv turns a text into a CsvSong that uses
// the reader's own event and tempo types, so the two sides can be compared field by field. For the
// second, Header, AddChunk and OneTrack build files whose lengths may be false, and the tests look
// at the error text or at the ticks and frames that result. The sample files are opened by
// relative paths under e2e/, so the working directory matters.
struct CsvSong {
    int format = 0, tracks = 0, division = 0;
    std::vector<MidiEvent> events;
    std::vector<MidiTempo> tempos;
    uint64_t endTick = 0;
};

// Cuts at each comma and strips leading spaces only, so "2, 0, Tempo, 500000" gives "2", "0",
// "Tempo", "500000". Quotes are not understood: a text with a comma in it falls into several
// fields, which does no harm while ReadCsv takes nothing from text records. An empty line gives no
// fields at all.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, ',')) {
        size_t first = field.find_first_not_of(' ');
        fields.push_back(first == std::string::npos ? "" : field.substr(first));
    }
    return fields;
}

// The channel messages, tempos and track ends of a midicsv text.
CsvSong ReadCsv(const std::string& path) {
    CsvSong song;
    std::ifstream in(path);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one. After a failed open the song comes back empty.
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = SplitFields(line);
        // Keeps f[2] below within the vector; a blank line ends here too.
        if (f.size() < 3) continue;
        int track = std::stoi(f[0]);
        uint64_t tick = std::stoull(f[1]);
        const std::string& kind = f[2];
        // at() throws on a record with too few fields, so a malformed text stops the test instead
        // of reading past the vector.
        auto number = [&](size_t i) { return std::stoi(f.at(i)); };
        auto add = [&](int status, int a, int b) {
            // The text numbers its tracks from 1 and MidiEvent from 0, so track 1 is stored as 0.
            // The casts are needed because braces do not allow an int to be narrowed silently.
            song.events.push_back({tick, (uint8_t)status, (uint8_t)a, (uint8_t)b, (uint16_t)(track - 1)});
        };
        if (kind == "Header") {
            song.format = number(3);
            song.tracks = number(4);
            song.division = number(5);
        } else if (kind == "Note_on_c") {
            // The low four bits of a status byte are the channel: channel 9 gives 0x99.
            add(0x90 | number(3), number(4), number(5));
        } else if (kind == "Note_off_c") {
            add(0x80 | number(3), number(4), number(5));
        } else if (kind == "Control_c") {
            add(0xB0 | number(3), number(4), number(5));
        } else if (kind == "Program_c") {
            // A program change has one data byte. The second is set to 0, and the reader has to do
            // the same, since the test compares data2 for every event.
            add(0xC0 | number(3), number(4), 0);
        } else if (kind == "Channel_aftertouch_c") {
            add(0xD0 | number(3), number(4), 0);
        } else if (kind == "Poly_aftertouch_c") {
            add(0xA0 | number(3), number(4), number(5));
        } else if (kind == "Pitch_bend_c") {
            // The bend is one 14-bit number in the text but two 7-bit data bytes in the event, low
            // part first: the centre, 8192, becomes 0 and 64.
            add(0xE0 | number(3), number(4) & 0x7F, number(4) >> 7);
        } else if (kind == "Tempo") {
            song.tempos.push_back({tick, (uint32_t)number(3)});
        } else if (kind == "End_track") {
            // The song ends with its longest track: ends at 960 and 1920 give 1920, in whatever
            // order the tracks come.
            song.endTick = std::max(song.endTick, tick);
        }
    }
    // The text lists one track after the other, while the reader's events are compared in order of
    // tick. The sort must be stable: events of the same tick keep the order of their tracks, and
    // within a track the order in which they were written. The tempos are not sorted and stay as
    // listed.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    return song;
}

// The stream buffer iterators take every byte as it is, without skipping white space, and binary
// mode keeps Windows from translating line ends. A file that cannot be opened gives an empty
// vector and no failure, so callers have to check the size.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FileCase {
    const char* name;
    const char* suffix;  // "" running status as csvmidi writes it by default; "-x" without
};

class MidiFileFromCsvmidi : public ::testing::TestWithParam<FileCase> {};

// Both encodings of a song are held against the same CSV text, so leaving out repeated status
// bytes must make no difference to the events.
TEST_P(MidiFileFromCsvmidi, ReadsWhatTheCsvSays) {
    std::string name = GetParam().name;
    CsvSong expected = ReadCsv("e2e/" + name + ".csv");
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Read(("e2e/" + name + GetParam().suffix + ".mid").c_str(), &song, &error)) << error;
    EXPECT_EQ(song.format, expected.format);
    EXPECT_EQ(song.trackCount, expected.tracks);
    EXPECT_EQ(song.ticksPerQuarter, expected.division);
    EXPECT_EQ(song.endTick, expected.endTick);
    // The sizes must agree before the loop, which uses one index for both vectors.
    ASSERT_EQ(song.events.size(), expected.events.size());
    for (size_t i = 0; i < song.events.size(); i++) {
        const MidiEvent& got = song.events[i];
        const MidiEvent& want = expected.events[i];
        EXPECT_EQ(got.tick, want.tick) << "event " << i;
        EXPECT_EQ(got.status, want.status) << "event " << i;
        EXPECT_EQ(got.data1, want.data1) << "event " << i;
        EXPECT_EQ(got.data2, want.data2) << "event " << i;
        EXPECT_EQ(got.track, want.track) << "event " << i;
    }
    ASSERT_EQ(song.tempos.size(), expected.tempos.size());
    for (size_t i = 0; i < song.tempos.size(); i++) {
        EXPECT_EQ(song.tempos[i].tick, expected.tempos[i].tick);
        EXPECT_EQ(song.tempos[i].microsPerQuarter, expected.tempos[i].microsPerQuarter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MidiFileFromCsvmidi,
    ::testing::Values(FileCase{"held", ""}, FileCase{"held", "-x"}, FileCase{"mix", ""}, FileCase{"mix", "-x"},
                      FileCase{"tempo", ""}, FileCase{"tempo", "-x"}, FileCase{"kinds", ""},
                      FileCase{"kinds", "-x"}, FileCase{"demo-tune", ""}, FileCase{"demo-tune", "-x"}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        // GoogleTest wants parameter names that are unique and made of letters, digits and
        // underscores. The suffix therefore becomes a word, and the dash in "demo-tune" is
        // replaced: "demo-tune" with "-x" is named demo_tune_full_status.
        std::string name = std::string(info.param.name) + (info.param.suffix[0] ? "_full_status" : "_running_status");
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(MidiFile, SkipsMetaAndSystemExclusive) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Read("e2e/kinds.mid", &song, &error)) << error;
    EXPECT_EQ(song.sysexSkipped, 2u);
    // Title, copyright, time and key signature, SMPTE offset, marker, sequencer
    // data, instrument name: everything but the tempos and track ends.
    EXPECT_EQ(song.metaSkipped, 8u);
}

// Frames worked out from the tempo map by hand, in long double seconds.
TEST(MidiFile, PlacesEveryEventAtItsFrameAcrossTempoChanges) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Read("e2e/tempo.mid", &song, &error)) << error;
    CsvSong csv = ReadCsv("e2e/tempo.csv");
    // Adds up each finished stretch at the tempo that held in it, then the rest at the last one.
    // With 96 ticks a quarter and a tempo of 1000000 at tick 96, tick 192 is 0.5 s + 1 s = 1.5 s,
    // which is frame 66150 at 44100 Hz.
    auto seconds = [&](uint64_t tick) {
        // 500000 microseconds a quarter, or 120 beats a minute, is what the MIDI file format
        // assumes until the first tempo event.
        long double total = 0, micros = 500000;
        uint64_t at = 0;
        for (const MidiTempo& tempo : csv.tempos) {
            // Stopping here relies on tempos in ascending order of tick. A tempo exactly on the
            // tick is still taken in, but changes nothing, since the stretch after it has no
            // length.
            if (tempo.tick > tick) break;
            total += (long double)(tempo.tick - at) * micros / csv.division / 1e6L;
            at = tempo.tick;
            micros = tempo.microsPerQuarter;
        }
        return total + (long double)(tick - at) * micros / csv.division / 1e6L;
    };
    std::vector<MidiTimedEvent> events;
    uint64_t end = 0;
    MidiSong_Schedule(song, 44100, &events, &end);
    ASSERT_EQ(events.size(), csv.events.size());
    for (size_t i = 0; i < events.size(); i++) {
        uint64_t want = (uint64_t)std::llround(seconds(csv.events[i].tick) * 44100.0L);
        EXPECT_EQ(events[i].frame, want) << "tick " << csv.events[i].tick;
        // Scheduling the whole song and converting a single tick are separate calls, and both must
        // land on the same frame.
        EXPECT_EQ(MidiSong_TickToFrame(song, csv.events[i].tick, 44100), want);
    }
    // The end comes from the last track end and not from the last event, so silence after the
    // final note counts.
    EXPECT_EQ(end, (uint64_t)std::llround(seconds(csv.endTick) * 44100.0L));
}

TEST(MidiFile, RefusesSmpteTime) {
    MidiSong song;
    std::string error;
    EXPECT_FALSE(MidiFile_Read("e2e/smpte.mid", &song, &error));
    // The reason must be the time format: a refusal for some other cause, such as a missing file,
    // should not pass. The search minds upper and lower case, so the "smpte" in the path does not
    // satisfy it.
    EXPECT_NE(error.find("SMPTE"), std::string::npos) << error;
}

TEST(MidiFile, EveryCutOfAFileIsRefused) {
    std::vector<uint8_t> bytes = ReadBytes("e2e/kinds.mid");
    // With an empty vector the loop below would run no turn and the test would pass without
    // checking anything.
    ASSERT_GT(bytes.size(), 100u);
    // Stops one byte short of the full size, because the whole file is valid and is read
    // successfully in the test of skipped events.
    for (size_t size = 0; size < bytes.size(); size++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);  // exact size, for ASan to see past it
        MidiSong song;
        std::string error;
        EXPECT_FALSE(MidiFile_Parse(cut.data(), cut.size(), &song, &error)) << "cut at " << size;
        EXPECT_FALSE(error.empty());
    }
}

// ---- files of our own making ----

std::vector<uint8_t> Header(uint16_t format, uint16_t tracks, uint16_t division, uint32_t length = 6) {
    // Numbers in a MIDI file have their high byte first. Each cast keeps the low eight bits of the
    // shifted value, so a division of 96 is written as 0, 96. The length takes bytes 4 to 7 and
    // the three fields bytes 8 to 13.
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', (uint8_t)(length >> 24), (uint8_t)(length >> 16),
                                  (uint8_t)(length >> 8), (uint8_t)length, (uint8_t)(format >> 8), (uint8_t)format,
                                  (uint8_t)(tracks >> 8), (uint8_t)tracks, (uint8_t)(division >> 8),
                                  (uint8_t)division};
    // The eight bytes of type and length are not part of the length. With 6 the vector keeps its
    // 14 bytes; with 8 it gains two zero bytes after the division.
    bytes.resize(8 + length, 0);
    return bytes;
}

void AddChunk(std::vector<uint8_t>& bytes, const char* type, const std::vector<uint8_t>& body,
              uint32_t claimed = UINT32_MAX) {
    // UINT32_MAX stands for the body's real size; any other value is written as given, even if it
    // does not match the body.
    uint32_t length = claimed == UINT32_MAX ? (uint32_t)body.size() : claimed;
    bytes.insert(bytes.end(), type, type + 4);
    // High byte first again: 400 is written as 0, 0, 1, 144.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((uint8_t)(length >> shift));
    bytes.insert(bytes.end(), body.begin(), body.end());
}

// The body is written as it is, with no end-of-track event added, so a test that wants one has to
// include it.
std::vector<uint8_t> OneTrack(const std::vector<uint8_t>& body, uint16_t format = 0) {
    std::vector<uint8_t> bytes = Header(format, 1, 96);
    AddChunk(bytes, "MTrk", body);
    return bytes;
}

struct BadFile {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;  // a word the error must contain
};

TEST(MidiFile, RefusesDamagedFilesWithAReason) {
    std::vector<uint8_t> missingTrack = Header(1, 2, 96);
    AddChunk(missingTrack, "MTrk", {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> longTrack = Header(0, 1, 96);
    // The chunk announces 400 bytes and holds 4.
    AddChunk(longTrack, "MTrk", {0x00, 0x90, 60, 100}, 400);
    std::vector<uint8_t> longOther = Header(0, 1, 96);
    AddChunk(longOther, "XFIH", {1, 2, 3}, 9999);
    // In the five-byte delta each 0x81 has its top bit set, meaning another byte follows, and the
    // format allows four at most. The meta event announces 0x20 = 32 bytes and has two. In the
    // last case a note sets running status, the system exclusive message cancels it, and the 62
    // that follows has no status to belong to.
    const BadFile cases[] = {
        {"empty", {}, "header"},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0}, "header"},
        {"header longer than the file", Header(0, 1, 96, 6) /* resized below */, "header"},
        {"format 2", OneTrack({0x00, 0xFF, 0x2F, 0x00}, 2), "format 2"},
        {"no tracks", Header(0, 0, 96), "no track"},
        {"zero division", Header(0, 1, 0), "0 ticks"},
        {"a track missing", missingTrack, "1 of the 2"},
        {"track longer than the file", longTrack, "claims"},
        {"other chunk longer than the file", longOther, "chunk"},
        {"data byte with no status", OneTrack({0x00, 60, 100}), "no status"},
        {"five-byte delta", OneTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}), "four bytes"},
        {"meta past its track", OneTrack({0x00, 0xFF, 0x01, 0x20, 'a', 'b'}), "meta"},
        {"sysex past its track", OneTrack({0x00, 0xF0, 0x7F, 1, 2}), "system exclusive"},
        {"status where data belongs", OneTrack({0x00, 0x90, 60, 0x80, 0x00}), "status byte"},
        {"message cut by the track's end", OneTrack({0x00, 0x90, 60}), "ends inside"},
        {"delta with no event", OneTrack({0x00, 0x90, 60, 100, 0x10}), "no event"},
        {"tempo of zero", OneTrack({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo"},
        {"running status across sysex", OneTrack({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 62, 100}),
         "no status"},
    };
    // Taken by value, since the table is const and one case is altered in its copy.
    for (BadFile bad : cases) {
        if (std::string(bad.what) == "header longer than the file") {
            // Byte 7 is the lowest byte of the header's length, which now says 200 in a file of 14
            // bytes.
            bad.bytes[7] = 200;
        }
        MidiSong song;
        std::string error;
        EXPECT_FALSE(MidiFile_Parse(bad.bytes.data(), bad.bytes.size(), &song, &error)) << bad.what;
        // Checking the word as well as the refusal shows that the file failed for the damage meant
        // and not for something earlier in it.
        EXPECT_NE(error.find(bad.says), std::string::npos) << bad.what << ": " << error;
    }
}

TEST(MidiFile, TakesWhatTheFormatAllows) {
    // A longer header, an unknown chunk before the track, running status,
    // a system real-time byte, no end-of-track event, and bytes after the
    // announced tracks.
    std::vector<uint8_t> bytes = Header(1, 1, 96, 8);
    AddChunk(bytes, "XUNK", {1, 2, 3, 4, 5});
    // The deltas add up to the ticks checked below: 0, then 0x10 to 16, nothing for the 0xF8 byte,
    // 0x20 more to 48 and 5 more to 53. The second and fourth notes have no status byte and take
    // over 0x90 and 0x80.
    AddChunk(bytes, "MTrk", {0x00, 0x90, 60, 100, 0x10, 62, 101, 0x00, 0xF8, 0x20, 0x80, 60, 0, 0x05, 62, 0});
    bytes.push_back(0xAB);
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Parse(bytes.data(), bytes.size(), &song, &error)) << error;
    ASSERT_EQ(song.events.size(), 4u);
    EXPECT_EQ(song.events[1].tick, 16u);
    EXPECT_EQ(song.events[1].status, 0x90);
    EXPECT_EQ(song.events[1].data1, 62);
    EXPECT_EQ(song.events[2].tick, 48u);
    EXPECT_EQ(song.events[3].status, 0x80);
    EXPECT_EQ(song.events[3].tick, 53u);
    // With no end-of-track event the song ends at the tick of its last event.
    EXPECT_EQ(song.endTick, 53u);
    // No tempo given: 120 beats a minute, 96 ticks a beat.
    EXPECT_EQ(MidiSong_TickToFrame(song, 96, 44100), 22050u);
}

TEST(MidiFile, LaterTempoOfTheSameTickWins) {
    std::vector<uint8_t> bytes = OneTrack({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // 500000
                                           0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,   // 1000000
                                           0x60, 0x90, 60, 100});
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Parse(bytes.data(), bytes.size(), &song, &error)) << error;
    // Tick 96 is one quarter. At the second tempo that is a full second, 44100 frames; the first
    // would give 22050.
    EXPECT_EQ(MidiSong_TickToFrame(song, 96, 44100), 44100u);
}

TEST(MidiFile, HugeTimesSaturateInsteadOfWrapping) {
    // Delta times of 2^28 - 1 ticks at the slowest tempo, many times over.
    std::vector<uint8_t> body = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};
    // Each turn adds one delta of four bytes, 268435455 ticks, and one note. After 2000 turns the
    // song is about 5.4e11 ticks long. Its last frame, near 4e17, fits in 64 bits, but ticks times
    // microseconds times sample rate, near 4e23, does not.
    for (int i = 0; i < 2000; i++) body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1});
    // One tick a quarter makes every tick last the full 16.777215 seconds of the tempo above.
    std::vector<uint8_t> bytes = Header(0, 1, 1);
    AddChunk(bytes, "MTrk", body);
    MidiSong song;
    std::string error;
    ASSERT_TRUE(MidiFile_Parse(bytes.data(), bytes.size(), &song, &error)) << error;
    std::vector<MidiTimedEvent> events;
    uint64_t end = 0;
    MidiSong_Schedule(song, 44100, &events, &end);
    ASSERT_EQ(events.size(), 2000u);
    // A time that wrapped round would show as a frame smaller than the one before it.
    for (size_t i = 1; i < events.size(); i++) EXPECT_GE(events[i].frame, events[i - 1].frame);
    EXPECT_GE(end, events.back().frame);
}

}  // namespace
