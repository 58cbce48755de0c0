// The song pipeline's Standard MIDI File reader: formats 0 and 1, ticks
// per quarter note, running status and tempo changes. Everything a file says
// about a length is checked against the bytes really there, so a damaged or
// hostile file yields an error, never a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One channel message (note, controller, program, pressure, pitch bend).
struct MidiEvent {
    uint64_t tick;    // from the start of the song
    uint8_t status;   // 0x80 to 0xEF
    uint8_t data1;
    uint8_t data2;    // 0 for the one-data-byte messages (program, channel pressure)
    uint16_t track;   // the MTrk chunk it came from, counting from 0
};

struct MidiTempo {
    uint64_t tick;
    uint32_t microsPerQuarter;
};

// A time signature: numerator over 2 to the power denominatorPower (6/8 is
// 6 and 3). Only the song position reads it; it changes no event's frame.
struct MidiSignature {
    uint64_t tick;
    uint8_t numerator;
    uint8_t denominatorPower;
};

struct MidiSong {
    uint16_t format = 0;
    uint16_t trackCount = 0;     // MTrk chunks read
    uint16_t ticksPerQuarter = 0;
    // Sorted by tick; events of one tick keep the order of their tracks and,
    // inside a track, of the file.
    std::vector<MidiEvent> events;
    // Sorted by tick; the last change of a tick wins. Empty: 120 beats a minute.
    std::vector<MidiTempo> tempos;
    // Sorted by tick; the last change of a tick wins. Empty: 4/4.
    std::vector<MidiSignature> signatures;
    uint64_t endTick = 0;        // the latest end of any track
    uint32_t sysexSkipped = 0;   // system exclusive messages left out
    // Meta events other than tempo and end of track: time signatures count
    // here too, as nothing they say moves an event.
    uint32_t metaSkipped = 0;
};

const uint32_t MidiDefaultMicrosPerQuarter = 500000;

// Reads a whole file from memory. False with a sentence in *error when the
// bytes are not a Standard MIDI File this reader takes.
bool MidiFile_Parse(const uint8_t* data, size_t size, MidiSong* song, std::string* error);
// The same from a file on disk (at most 64 MiB).
bool MidiFile_Read(const char* path, MidiSong* song, std::string* error);

// The position of a tick in sample frames at a frame rate, with every tempo
// change of the song before it counted, rounded to the nearest frame.
uint64_t MidiSong_TickToFrame(const MidiSong& song, uint64_t tick, uint32_t frameRate);

// An event placed in time.
struct MidiTimedEvent {
    uint64_t frame;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// Every event of the song at its frame, in song order, and the song's end.
void MidiSong_Schedule(const MidiSong& song, uint32_t frameRate,
                       std::vector<MidiTimedEvent>* events, uint64_t* endFrame);
