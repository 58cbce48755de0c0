// How long and how loud a render is: a WAV file read back (16-, 24- or
// 32-bit PCM, or 32-bit float), or the samples of a render to the caller as
// they come. Levels are on the 16-bit scale whatever the depth, so that a
// deeper render reads as the 16-bit one of the same mix.
#pragma once

#include <cstdint>
#include <string>

struct WaveStats {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint64_t frames = 0;
    int32_t peak = 0;        // largest absolute sample, 0 to 32768
    double rms = 0.0;        // root mean square of every sample, full scale 1.0
    uint64_t clipped = 0;    // samples pinned at full scale (WaveStats_IsPinned): clipped on the way in
    uint64_t firstClipFrame = 0;
    uint64_t dataBytes = 0;        // the data there is, to the end of the file
    uint64_t headerDataBytes = 0;  // the data the header says there is
    bool headerMatches = false;    // the header's sizes agree with the file's
    uint64_t samplesSeen = 0;      // so far, while samples are added
    double sumSquares = 0.0;
    uint16_t sampleBytes = 2;      // of the file's samples: 2, 3 or 4
};

// Whether a sample sits where only a clamp puts it. The render clamps to
// +-32767: the mix's own clamp writes that, and a plug-in held at its clamp
// reaches the file one step lower at unity gain (its 32767 mixed back is
// 32767 * 32767 / 32768, which rounds to 32766). -32768 is the format's
// floor, which other writers reach. A magnitude of 32766 or more is all of
// these and nothing a plug-in plays below full scale.
bool WaveStats_IsPinned(int32_t sample);

bool WaveStats_Read(const char* path, WaveStats* stats, std::string* error);

// The same measure of samples as they are rendered: set channels, add every
// block in order, and finish to have frames and rms.
void WaveStats_Add(WaveStats* stats, const int16_t* samples, size_t count);
// Samples of a deeper mix, +1.0 full scale: measured as the 16-bit mix of
// them would be (clamped, so a float sample beyond full scale is clipped).
void WaveStats_AddUnit(WaveStats* stats, const float* samples, size_t count);
void WaveStats_Finish(WaveStats* stats);

// Level in decibels relative to full scale; silence reads as -inf.
double WaveStats_PeakDb(const WaveStats& stats);
double WaveStats_RmsDb(const WaveStats& stats);
