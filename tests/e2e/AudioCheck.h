// Measurements on the WAV files the orvane command writes: length, level,
// pitch, the strength of one frequency and where notes start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Audio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Any 16-bit PCM WAV file; false when it is not one.
bool Audio_Load(const std::string& path, Audio* audio);

// One channel from a frame on, scaled to full scale 1.0.
std::vector<double> Audio_Channel(const Audio& audio, int channel, size_t from, size_t count);

int32_t Audio_Peak(const Audio& audio);           // largest absolute sample
double Audio_Rms(const std::vector<double>& x);   // full scale 1.0

// The fundamental frequency of a steady stretch (autocorrelation with the
// cumulative mean normalisation of the YIN method), or 0 when none is found
// between minHz and maxHz.
double Audio_Pitch(const std::vector<double>& x, double sampleRate, double minHz, double maxHz);

// The amplitude of the sinusoid at exactly hz (Hann-windowed correlation):
// 0.5 for a sine of half full scale.
double Audio_ToneAmplitude(const std::vector<double>& x, double sampleRate, double hz);

// Frames at which sound starts: a non-zero sample (either channel) after at
// least `silence` zero frames, or at frame 0.
std::vector<size_t> Audio_Onsets(const Audio& audio, size_t silence);

bool Audio_FilesEqual(const std::string& a, const std::string& b);
