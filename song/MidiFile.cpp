// Standard MIDI File reader. The file is a header chunk "MThd" followed by
// chunks of which only "MTrk" is read; every other chunk type is skipped, as
// the format asks readers to do. Integers are big-endian; times inside a track
// are variable-length quantities of at most four bytes.
#include "song/MidiFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const size_t MaxFileBytes = 64u << 20;

// A cursor over one span of bytes that refuses to step outside it.
struct Reader {
    // The bytes are borrowed. pos never passes size, and the remaining length, size - pos, relies
    // on that: it is unsigned and would wrap to a huge number otherwise.
    const uint8_t* data;
    size_t size;
    size_t pos;
};

bool Reader_Byte(Reader& reader, uint8_t* out) {
    if (reader.pos >= reader.size) return false;
    *out = reader.data[reader.pos++];
    return true;
}

bool Reader_Skip(Reader& reader, uint64_t count) {
    // Compared with what remains rather than by adding count to pos, so a very large count cannot
    // overflow the test. A refused skip leaves the position alone.
    if (count > reader.size - reader.pos) return false;
    reader.pos += (size_t)count;
    return true;
}

// The caller must have checked that four bytes are there. Each byte is widened before its shift,
// as a first byte of 0x80 or more would overflow a signed int.
uint32_t ReadBig32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

uint16_t ReadBig16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

// A variable-length quantity: seven bits a byte, high bit set on all but the
// last, at most four bytes (28 bits).
bool Reader_Quantity(Reader& reader, uint32_t* out) {
    // The first byte ends up highest: 0x81 0x48 gives (1 << 7) + 72 = 200. A fourth byte that
    // still has its high bit set drops out of the loop as an error.
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t byte;
        if (!Reader_Byte(reader, &byte)) return false;
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) {
            *out = value;
            return true;
        }
    }
    return false;
}

// Data bytes that follow a channel status byte.
int ChannelDataBytes(uint8_t status) {
    // The low four bits are the channel and play no part in the length: 0x93 and 0x90 both take
    // two data bytes.
    uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// Data bytes of the system common and real-time messages, which have no
// business in a file but cost nothing to step over.
int SystemDataBytes(uint8_t status) {
    switch (status) {
    case 0xF1: return 1;
    case 0xF2: return 2;
    case 0xF3: return 1;
    default: return 0;
    }
}

// The arguments are all unsigned, so a format may only use conversions such as %u and %X, at most
// three of them. Text beyond 199 characters is cut.
std::string Describe(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// A null error is allowed and drops the sentence. The false result lets callers report and return
// at once.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Appends one track's events to the song, with ticks counted from the track's own start. Tracks
// therefore follow each other unsorted in the lists until MidiFile_Parse sorts them. On failure,
// what was read before the bad byte stays in the song.
bool ParseTrack(const uint8_t* bytes, size_t size, uint16_t track, MidiSong* song,
                std::string* error) {
    Reader reader = {bytes, size, 0};
    uint64_t tick = 0;
    // Zero means that no status is in force, which is unambiguous because a real status byte is at
    // least 0x80.
    uint8_t runningStatus = 0;
    while (reader.pos < reader.size) {
        size_t eventStart = reader.pos;
        uint32_t delta;
        if (!Reader_Quantity(reader, &delta))
            return Fail(error, Describe("track %u: a delta time at byte %u is cut short or longer "
                                        "than four bytes", track + 1u, (unsigned)eventStart));
        // A delta has at most 28 bits but a track may hold many, so the sum is kept in 64 bits.
        tick += delta;
        uint8_t first;
        if (!Reader_Byte(reader, &first))
            return Fail(error, Describe("track %u ends after a delta time, with no event", track + 1u));

        if (first == 0xFF) {
            uint8_t type;
            uint32_t length;
            // The order of the tests matters: the length is read only once the type is, and it is
            // compared with what remains before payload is used or pos moves.
            if (!Reader_Byte(reader, &type) || !Reader_Quantity(reader, &length) ||
                length > reader.size - reader.pos)
                return Fail(error, Describe("track %u: a meta event at byte %u runs past the end "
                                            "of its track", track + 1u, (unsigned)eventStart));
            const uint8_t* payload = reader.data + reader.pos;
            reader.pos += length;
            runningStatus = 0;
            // The delta before this event has been added already, so silence after the last note
            // counts towards endTick.
            if (type == 0x2F) break;  // end of track: whatever follows is not read
            // The payload is microseconds per quarter note: 07 A1 20 is 500000, or 120 beats a
            // minute. A tempo event of another length is counted with the skipped ones.
            if (type == 0x51 && length == 3) {
                uint32_t micros = ((uint32_t)payload[0] << 16) | ((uint32_t)payload[1] << 8) | payload[2];
                if (micros == 0)
                    return Fail(error, Describe("track %u sets a tempo of 0 microseconds per beat",
                                                track + 1u));
                song->tempos.push_back({tick, micros});
            } else {
                // A signature of 0 beats, or of a beat finer than 1/128, is no
                // bar anyone counts: the song position keeps the one before.
                if (type == 0x58 && length >= 2 && payload[0] > 0 && payload[1] <= 7)
                    song->signatures.push_back({tick, payload[0], payload[1]});
                song->metaSkipped++;
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            uint32_t length;
            if (!Reader_Quantity(reader, &length) || !Reader_Skip(reader, length))
                return Fail(error, Describe("track %u: a system exclusive message at byte %u runs "
                                            "past the end of its track", track + 1u, (unsigned)eventStart));
            runningStatus = 0;
            song->sysexSkipped++;
            continue;
        }
        if (first > 0xF0) {
            if (!Reader_Skip(reader, (uint64_t)SystemDataBytes(first)))
                return Fail(error, Describe("track %u ends inside a system message", track + 1u));
            continue;
        }

        uint8_t status = first;
        uint8_t data[2] = {0, 0};
        int have = 0;
        // A byte below 0x80 is the first data byte of a message that reuses the last status. After
        // 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another 0x90 message with data 3E 40;
        // the 3E has been consumed already, so it is stored here.
        if (first < 0x80) {
            if (!runningStatus)
                return Fail(error, Describe("track %u: data byte 0x%02X at byte %u with no status "
                                            "before it", track + 1u, first, (unsigned)eventStart));
            status = runningStatus;
            data[have++] = first;
        }
        runningStatus = status;
        int needed = ChannelDataBytes(status);
        while (have < needed) {
            uint8_t byte;
            if (!Reader_Byte(reader, &byte))
                return Fail(error, Describe("track %u ends inside a channel message", track + 1u));
            // A byte with the high bit set cannot be data. Accepting it would swallow the start of
            // another message and put the rest of the track out of step.
            if (byte & 0x80)
                return Fail(error, Describe("track %u: status byte 0x%02X at byte %u where a data "
                                            "byte belongs", track + 1u, byte, (unsigned)(reader.pos - 1)));
            data[have++] = byte;
        }
        song->events.push_back({tick, status, data[0], data[1], track});
    }
    // The song ends with its longest track, whichever order the tracks come in.
    song->endTick = std::max(song->endTick, tick);
    return true;
}

}  // namespace

// Starts from an empty song, so a reused one keeps nothing. After a failure the song may be partly
// filled, with its lists unsorted.
bool MidiFile_Parse(const uint8_t* data, size_t size, MidiSong* song, std::string* error) {
    *song = MidiSong();
    // The 14 bytes are the two chunk header fields and the three 16-bit numbers read below. They
    // also keep size - 8 in the next check from wrapping.
    if (!data || size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return Fail(error, "it does not start with a MIDI file header (\"MThd\")");
    uint32_t headerLength = ReadBig32(data + 4);
    if (headerLength < 6 || headerLength > size - 8)
        return Fail(error, Describe("its header claims %u bytes, which do not fit", headerLength));
    uint16_t format = ReadBig16(data + 8);
    uint16_t declaredTracks = ReadBig16(data + 10);
    uint16_t division = ReadBig16(data + 12);
    if (format > 1)
        return Fail(error, Describe("it is a format %u file; only formats 0 and 1 are read", format));
    if (division & 0x8000)
        return Fail(error, "it counts time in SMPTE frames (frames per second and ticks per frame); "
                           "only files that count ticks per quarter note are read");
    if (division == 0) return Fail(error, "its header gives 0 ticks per quarter note");
    if (declaredTracks == 0) return Fail(error, "its header announces no track");
    song->format = format;
    song->ticksPerQuarter = division;

    // Follows the length the header claims rather than a fixed 14, so a longer header is stepped
    // over whole.
    size_t pos = 8 + headerLength;
    uint16_t tracksRead = 0;
    // Chunks of other types do not count towards the declared tracks, and nothing after the last
    // declared track is looked at. pos stays within size on each round, which keeps size - pos
    // from wrapping.
    while (tracksRead < declaredTracks) {
        if (size - pos < 8)
            return Fail(error, Describe("it ends after %u of the %u tracks its header announces",
                                        tracksRead, declaredTracks));
        uint32_t length = ReadBig32(data + pos + 4);
        bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        pos += 8;
        if (length > size - pos) {
            if (isTrack)
                return Fail(error, Describe("track %u claims %u bytes but only %u remain in the file",
                                            tracksRead + 1u, length, (unsigned)(size - pos)));
            return Fail(error, "a chunk claims more bytes than remain in the file");
        }
        if (isTrack) {
            if (!ParseTrack(data + pos, length, tracksRead, song, error)) return false;
            tracksRead++;
        }
        pos += length;
    }
    song->trackCount = tracksRead;

    // Tracks were appended one after another: a stable sort by tick keeps the
    // track order, and the file order within a track, for events of one tick.
    std::stable_sort(song->events.begin(), song->events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    // The clock below walks the tempos once, forwards, so it needs them in tick order whichever
    // track they came from. Stability makes the later of two changes on one tick the one that
    // holds.
    std::stable_sort(song->tempos.begin(), song->tempos.end(),
                     [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
    std::stable_sort(song->signatures.begin(), song->signatures.end(),
                     [](const MidiSignature& a, const MidiSignature& b) { return a.tick < b.tick; });
    return true;
}

bool MidiFile_Read(const char* path, MidiSong* song, std::string* error) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return Fail(error, "it cannot be opened for reading");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before the bytes are added, so the buffer never holds more than the limit; a file
        // of exactly 64 MiB still passes.
        if (bytes.size() + got > MaxFileBytes) {
            std::fclose(file);
            return Fail(error, "it is larger than 64 MiB, far beyond any song");
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. It has to be asked before the file is closed.
    bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) return Fail(error, "it could not be read");
    return MidiFile_Parse(bytes.data(), bytes.size(), song, error);
}

namespace {

// Time is carried as microseconds times ticks per quarter note, an exact
// integer for any song shorter than some thousand years; it saturates beyond.
struct SongClock {
    // The song is borrowed and must outlive the clock. nextTempo is the first change not yet
    // applied, and microTicks is the time from the start up to tick.
    const MidiSong* song;
    uint32_t frameRate;
    size_t nextTempo;
    uint64_t tick;
    uint64_t microTicks;
    uint32_t microsPerQuarter;
};

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    // The test on a keeps the division from dividing by zero; a product with zero goes on to the
    // plain multiplication.
    if (a && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// toTick must not lie before the clock's tick, as the unsigned difference would wrap. The whole
// stretch is counted at the current tempo.
void SongClock_Advance(SongClock& clock, uint64_t toTick) {
    clock.microTicks = SaturatingAdd(clock.microTicks,
                                     SaturatingMultiply(toTick - clock.tick, clock.microsPerQuarter));
    clock.tick = toTick;
}

// Moves the clock to a tick, applying every tempo change at or before it.
void SongClock_MoveTo(SongClock& clock, uint64_t tick) {
    const std::vector<MidiTempo>& tempos = clock.song->tempos;
    while (clock.nextTempo < tempos.size() && tempos[clock.nextTempo].tick <= tick) {
        // The time up to the change is added at the old tempo before the new one takes over. With
        // 480 ticks a quarter and 250000 set at tick 480, tick 960 is 480 * 500000 + 480 * 250000
        // = 360000000, which is 36000 frames at 48000 a second.
        SongClock_Advance(clock, tempos[clock.nextTempo].tick);
        clock.microsPerQuarter = tempos[clock.nextTempo].microsPerQuarter;
        clock.nextTempo++;
    }
    SongClock_Advance(clock, tick);
}

// Divides only here, so rounding never builds up from one event to the next. Adding half the
// denominator rounds to the nearest frame. ticksPerQuarter must not be 0, which both callers rule
// out first.
uint64_t SongClock_Frame(const SongClock& clock) {
    uint64_t denominator = (uint64_t)clock.song->ticksPerQuarter * 1000000u;
    if (clock.microTicks <= (std::numeric_limits<uint64_t>::max() - denominator) / clock.frameRate)
        return (clock.microTicks * clock.frameRate + denominator / 2) / denominator;
    // Reached when the integer product might overflow; precision is given up for range. The limit
    // is tested before the cast because converting a value too large for the integer is undefined.
    long double frames = (long double)clock.microTicks * clock.frameRate / denominator + 0.5L;
    if (frames >= (long double)std::numeric_limits<uint64_t>::max())
        return std::numeric_limits<uint64_t>::max();
    return (uint64_t)frames;
}

SongClock SongClock_Start(const MidiSong& song, uint32_t frameRate) {
    // A frame rate of 0 is taken as 1, as SongClock_Frame divides by it.
    SongClock clock = {&song, frameRate ? frameRate : 1, 0, 0, 0, MidiDefaultMicrosPerQuarter};
    return clock;
}

}  // namespace

// Starts a new clock on each call and walks the tempos from the beginning, so ticks may be asked
// for in any order. MidiSong_Schedule shares one clock for a whole song instead.
uint64_t MidiSong_TickToFrame(const MidiSong& song, uint64_t tick, uint32_t frameRate) {
    if (!song.ticksPerQuarter) return 0;
    SongClock clock = SongClock_Start(song, frameRate);
    SongClock_MoveTo(clock, tick);
    return SongClock_Frame(clock);
}

void MidiSong_Schedule(const MidiSong& song, uint32_t frameRate, std::vector<MidiTimedEvent>* events,
                       uint64_t* endFrame) {
    events->clear();
    if (!song.ticksPerQuarter) {
        *endFrame = 0;
        return;
    }
    events->reserve(song.events.size());
    SongClock clock = SongClock_Start(song, frameRate);
    // One clock runs through all events and cannot go back, so this relies on the events being
    // sorted by tick, as MidiFile_Parse leaves them.
    for (const MidiEvent& event : song.events) {
        SongClock_MoveTo(clock, event.tick);
        events->push_back({SongClock_Frame(clock), event.status, event.data1, event.data2});
    }
    // The larger of the two ticks keeps the clock from running backwards when endTick lies before
    // the last event.
    SongClock_MoveTo(clock, std::max(song.endTick, clock.tick));
    *endFrame = SongClock_Frame(clock);
}
