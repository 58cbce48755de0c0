// The engine's clock: the rate every plug-in renders at, and the time
// information a plug-in reads (audioMasterGetTime) for the block being
// rendered.
//
// HostTimeInfo (host/Host.h) is the one record every plug-in is handed. It
// is written only between blocks, by the mix that is about to render one
// (under EngineLock, before any pass starts), so every plug-in of a mix, on
// whatever render thread, and every bridge that is sent a copy with the
// block, sees the same record for it. Three sources fill it:
//   fixed    the record as the host has always shown it (0, 120 BPM, 4/4),
//            written at VstHost_Init and at loads, never advanced;
//   running  a transport that counts the frames every mix renders, with the
//            tempo and signature of Transport_SetTempo;
//   song     a position the library's own song renderer sets for each block.
#pragma once

#include <cstdint>

const int32_t EngineSampleRateLowest = 22050;
const int32_t EngineSampleRateHighest = 192000;

// ---- The engine rate ----

// The rate the engine renders at, in frames per second: what plug-ins are
// set up and told at every pass, what the mix, the player and recordings
// take their audio to be. HostSampleRate (44100) until set; read without a
// lock.
int32_t Host_SampleRate();
// VstHost_SetSampleRate: rate in [EngineSampleRateLowest,
// EngineSampleRateHighest], or 0 to hand the choice back to the setting
// (ORVANE_SAMPLE_RATE / sample_rate =, else 44100). With the host up it
// takes effect at once under EngineLock, and every loaded plug-in is told
// again (effMainsChanged 0, effSetSampleRate, effMainsChanged 1); before
// VstHost_Init it is kept for it. 1 taken; 0 out of range (nothing changes).
int32_t Clock_SetSampleRate(int32_t rate);
// What Clock_SetSampleRate last chose (0: the setting decides), so that a
// song with a rate of its own can give the choice back as it found it.
int32_t Clock_RateChoice();
// The bridge program follows the rate the library sends with every request
// (in its time information); a rate out of range is left.
void Clock_FollowSampleRate(double rate);

// ---- The transport ----

enum TransportMode : int32_t {
    TransportFixed = 0,
    TransportRunning = 1,
    TransportFromSetting = -1,  // ORVANE_TRANSPORT / transport = (running or fixed), else fixed
};

// VstHost_SetTransport: 1 running (counting from frame 0 again), 0 fixed,
// -1 hands the choice back to the setting. Takes effect at the next block.
// 1 taken; 0 any other mode.
int32_t Transport_SetMode(int32_t mode);
// VstHost_SetTempo: the running transport's tempo (quarter notes per
// minute, above 0 and at most 999) and signature (numerator 1 to 64, a
// denominator of 1, 2, 4, 8, 16 or 32). A change while running starts from
// where the transport stands, so ppqPos never jumps. 1 taken; 0 out of range.
int32_t Transport_SetTempo(double bpm, int32_t numerator, int32_t denominator);

// Where a song stands at the start of the block about to be rendered, as
// the song renderer works it out from its MIDI file.
struct TransportPosition {
    double samplePos;           // frames since the song's start, at the engine rate
    double ppqPos;              // quarter notes since the song's start
    double tempo;               // quarter notes per minute
    double barStartPos;         // ppqPos at which the bar holding ppqPos began
    int32_t timeSigNumerator;   // beats in a bar
    int32_t timeSigDenominator; // the note value of a beat (4: a quarter)
    bool playing;               // kVstTransportPlaying
};

// The song renderer's own: the position of the next block (shown from the
// next mix on, until another is set); Transport_EndSong gives the record
// back to the fixed or running transport. Both under EngineLock.
void Transport_SetSongPosition(const TransportPosition& position);
void Transport_EndSong();
// A song that asks for the fixed record: every block shows it (0, 120 BPM,
// 4/4), whatever transport the caller runs, until Transport_EndSong.
void Transport_SetSongFixed();

// ---- For the host and the mixer ----

// Host_Init (under EngineLock, the host not yet ready): the rate and mode in
// effect from the export or the settings, and the fixed record written.
void Clock_Start();
// A load has entered the list (under EngineLock): the fixed record is put
// back where a plug-in changed it (only what differs is written, so a
// plug-in reading it meanwhile meets no write).
void Transport_RestoreFixed();
// The mix, under EngineLock: the record for the block about to be rendered,
// then, once it is mixed, the frames it rendered.
void Transport_BeginBlock();
void Transport_EndBlock(uint64_t frames);
