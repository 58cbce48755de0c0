// Where a song is at any frame: the tempo map and the time signatures of its
// MIDI file turned into the position a plug-in's transport reports (sample
// position, quarter notes, tempo, signature, start of the bar). A tempo or
// signature change is placed on the frame its tick falls on, the way every
// event of the song is, and a block that would span one is cut there, so
// that each part renders under one tempo and one signature.
#pragma once

#include <cstdint>
#include <vector>

#include "song/MidiFile.h"

// From one change (or the song's start) on: what holds until the next.
struct SongTimeSegment {
    uint64_t frame;        // the change's frame, rounded as events are
    double seconds;        // the change's exact time
    double ppq;            // quarter notes from the song's start to the change
    double tempo;          // beats (quarter notes) a minute
    int32_t numerator;     // time signature in force
    int32_t denominator;
    double signaturePpq;   // where that signature began: bars count from there
};

struct SongTimeMap {
    uint32_t frameRate = 44100;
    std::vector<SongTimeSegment> segments;  // by frame; never empty once made
};

// The position handed on for one block: its first frame's place in the song.
struct SongPosition {
    uint64_t samplePos;
    double seconds;
    double ppqPos;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    double barStartPos;    // quarter notes from the start to the bar ppqPos is in
};

// A song without tempo or signature changes is 120 beats a minute in 4/4.
void SongTimeMap_Make(const MidiSong& song, uint32_t frameRate, SongTimeMap* map);
// A map for events that come with their frames and no tempo map.
void SongTimeMap_Plain(uint32_t frameRate, SongTimeMap* map);

// The position at a frame. Allocates nothing: the render loop calls it for
// every block.
SongPosition SongTime_ForBlock(const SongTimeMap& map, uint64_t frame);
// The first frame after frame at which the tempo or signature changes;
// UINT64_MAX when none does.
uint64_t SongTime_NextChange(const SongTimeMap& map, uint64_t frame);

// Hands a block's position to the host's transport before the block is
// rendered: plug-ins that ask the time (audioMasterGetTime) see where the
// song is. SongTime_End gives the transport back its own record.
void SongTime_Publish(const SongPosition& position);
// For a song rendered on the fixed record (a job's fixed_time): every block
// shows 0, 120 BPM, 4/4, whatever transport the caller chose, until
// SongTime_End.
void SongTime_PublishFixed();
void SongTime_End();
