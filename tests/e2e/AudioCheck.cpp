// See AudioCheck.h.
#include "tests/e2e/AudioCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t Little32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint16_t Little16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

const double Pi = 3.14159265358979323846;

}  // namespace

bool Audio_Load(const std::string& path, Audio* audio) {
    *audio = Audio();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
        return false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size = Little32(&bytes[pos + 4]);
        const uint8_t* body = &bytes[pos + 8];
        size_t room = bytes.size() - pos - 8;
        if (!std::memcmp(&bytes[pos], "fmt ", 4) && size >= 16 && room >= 16) {
            if (Little16(body) != 1 || Little16(body + 14) != 16) return false;
            audio->channels = Little16(body + 2);
            audio->sampleRate = Little32(body + 4);
        } else if (!std::memcmp(&bytes[pos], "data", 4)) {
            // No channel count yet means no format chunk came before the data, and the samples
            // could not be split into frames.
            if (!audio->channels) return false;
            // A declared size larger than the file is cut to the bytes present, and an odd last
            // byte is dropped.
            size_t count = (size < room ? size : room) / 2;
            audio->samples.resize(count);
            for (size_t i = 0; i < count; i++) audio->samples[i] = (int16_t)Little16(body + 2 * i);
            return true;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves pos on by 14.
        pos += 8 + (size_t)size + (size & 1);
    }
    return false;
}

std::vector<double> Audio_Channel(const Audio& audio, int channel, size_t from, size_t count) {
    std::vector<double> x;
    for (size_t f = from; f < from + count && f < audio.Frames(); f++)
        x.push_back(audio.samples[f * audio.channels + channel] / 32768.0);
    return x;
}

int32_t Audio_Peak(const Audio& audio) {
    int32_t peak = 0;
    // Widened first, because the absolute value of -32768 does not fit in 16 bits.
    for (int16_t s : audio.samples) peak = std::max(peak, std::abs((int32_t)s));
    return peak;
}

double Audio_Rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

double Audio_Pitch(const std::vector<double>& x, double sampleRate, double minHz, double maxHz) {
    size_t maxLag = (size_t)(sampleRate / minHz) + 2, minLag = (size_t)(sampleRate / maxHz);
    // With this length every lag is compared over the same window of at least maxLag samples, and
    // x[j + lag] stays inside x.
    if (x.size() < 2 * maxLag || minLag < 2) return 0.0;
    size_t window = x.size() - maxLag;
    std::vector<double> d(maxLag + 1, 0.0), normalised(maxLag + 1, 1.0);
    for (size_t lag = 1; lag <= maxLag; lag++) {
        double sum = 0;
        for (size_t j = 0; j < window; j++) {
            double diff = x[j] - x[j + lag];
            sum += diff * diff;
        }
        d[lag] = sum;
    }
    double running = 0;
    for (size_t lag = 1; lag <= maxLag; lag++) {
        running += d[lag];
        // Dividing by the mean difference so far keeps the smallest lags near 1, where a plain
        // difference would look like a match. Silence leaves running at 0, so no dip is found and
        // the pitch is 0.
        normalised[lag] = running > 0 ? d[lag] * lag / running : 1.0;
    }
    // The first dip below the threshold, followed down to its minimum.
    for (size_t lag = minLag; lag < maxLag; lag++) {
        // Multiples of the period dip as well, so taking the deepest dip instead could answer an
        // octave or more too low.
        if (normalised[lag] < 0.15) {
            while (lag + 1 < maxLag && normalised[lag + 1] < normalised[lag]) lag++;
            double a = normalised[lag - 1], b = normalised[lag], c = normalised[lag + 1];
            // A parabola through the three points places the minimum between whole lags: 0.10,
            // 0.04 and 0.06 give a shift of 0.25, so lag 100 at 44100 Hz reads as 439.9 Hz instead
            // of 441.
            double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
            return sampleRate / ((double)lag + shift);
        }
    }
    return 0.0;
}

double Audio_ToneAmplitude(const std::vector<double>& x, double sampleRate, double hz) {
    double re = 0, im = 0, weights = 0;
    size_t n = x.size();
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * Pi * i / (n - 1));
        double phase = 2 * Pi * hz * i / sampleRate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        weights += w;
    }
    // Using both cosine and sine makes the phase irrelevant. A sine of amplitude 0.5 correlates to
    // about 0.25 times weights, which the factor 2 and the division bring back to 0.5.
    return 2.0 * std::sqrt(re * re + im * im) / weights;
}

std::vector<size_t> Audio_Onsets(const Audio& audio, size_t silence) {
    std::vector<size_t> onsets;
    size_t quiet = silence;  // the start counts as after silence
    for (size_t f = 0; f < audio.Frames(); f++) {
        bool sounding = false;
        for (int c = 0; c < audio.channels; c++) sounding = sounding || audio.samples[f * audio.channels + c] != 0;
        if (sounding) {
            // With silence 3, the samples 0 0 5 0 0 0 7 give onsets at 2 and 6; with silence 4
            // only the one at 2, as three zeros are then too short a gap.
            if (quiet >= silence) onsets.push_back(f);
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return onsets;
}

bool Audio_FilesEqual(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
    std::vector<char> bb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
    // Two files that are empty or cannot be read do not count as equal.
    return !ba.empty() && ba == bb;
}
