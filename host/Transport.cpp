// The engine's clock: its rate, and the time information every plug-in
// reads for the block being rendered (fixed, running, or a song's).
#include "host/Transport.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/Host.h"
#include "host/Settings.h"

namespace {

enum ShownRecord { ShownFixed, ShownRunning, ShownSong };

// All under EngineLock but the rate, which plug-ins and the player read
// from any thread.
struct ClockState {
    std::atomic<int32_t> rate;
    int32_t chosenRate;  // the export's; 0: the setting's
    int32_t chosenMode;  // the export's TransportMode
    int32_t mode;        // in effect: TransportFixed or TransportRunning
    double tempo;
    int32_t numerator;
    int32_t denominator;
    // The running transport: frames rendered since it started, and where
    // the last change of tempo, signature or rate left it, so positions
    // after it are reckoned from there.
    uint64_t frames;
    uint64_t anchorFrames;
    double anchorPpq;
    double barAnchorPpq;
    bool songSet;
    TransportPosition song;
    ShownRecord shown;
    bool songFixed;  // the song asked for the fixed record
};

ClockState g_clock = {{(int32_t)HostSampleRate}, 0, TransportFromSetting, TransportFixed, 120.0, 4, 4, 0, 0, 0.0,
                      0.0, false, {}, ShownFixed, false};

const size_t SettingTextSize = 64;

bool Rate_InRange(int32_t rate) { return rate >= EngineSampleRateLowest && rate <= EngineSampleRateHighest; }

// The export's rate, else the setting's when it is a rate in range, else 44100.
int32_t Rate_Resolve() {
    if (g_clock.chosenRate != 0) return g_clock.chosenRate;
    char text[SettingTextSize];
    if (Setting_Read("ORVANE_SAMPLE_RATE", "sample_rate", text, sizeof text) == SettingAbsent)
        return (int32_t)HostSampleRate;
    char* end = nullptr;
    long rate = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || !Rate_InRange((int32_t)rate)) return (int32_t)HostSampleRate;
    return (int32_t)rate;
}

bool Text_EqualsIgnoringCase(const char* text, const char* word) {
    for (; *text && *word; ++text, ++word)
        if (std::tolower((unsigned char)*text) != *word) return false;
    return *text == 0 && *word == 0;
}

int32_t Mode_Resolve() {
    if (g_clock.chosenMode != TransportFromSetting) return g_clock.chosenMode;
    char text[SettingTextSize];
    if (Setting_Read("ORVANE_TRANSPORT", "transport", text, sizeof text) == SettingAbsent) return TransportFixed;
    return Text_EqualsIgnoringCase(text, "running") ? TransportRunning : TransportFixed;
}

double Rate_Current() { return (double)g_clock.rate.load(std::memory_order_relaxed); }

double Running_Ppq(uint64_t frames) {
    return g_clock.anchorPpq + (double)(frames - g_clock.anchorFrames) / Rate_Current() * g_clock.tempo / 60.0;
}

double Bar_Quarters() { return (double)g_clock.numerator * 4.0 / (double)g_clock.denominator; }

// The start of the bar holding ppq, counting whole bars from the last
// change of signature. A position a rounding short of a bar line belongs
// to the bar it begins.
double Running_BarStart(double ppq) {
    double bar = Bar_Quarters();
    double bars = std::floor((ppq - g_clock.barAnchorPpq) / bar + 1e-9);
    return g_clock.barAnchorPpq + (bars < 0.0 ? 0.0 : bars) * bar;
}

// Later positions are reckoned from where the transport stands now.
void Running_Rebase() {
    double ppq = Running_Ppq(g_clock.frames);
    g_clock.barAnchorPpq = Running_BarStart(ppq);
    g_clock.anchorPpq = ppq;
    g_clock.anchorFrames = g_clock.frames;
}

void Running_Restart() {
    g_clock.frames = 0;
    g_clock.anchorFrames = 0;
    g_clock.anchorPpq = 0.0;
    g_clock.barAnchorPpq = 0.0;
}

const int32_t PositionFlags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;

void TimeInfo_WritePosition(double samplePos, double ppq, double tempo, double barStart, int32_t numerator,
                            int32_t denominator, bool playing) {
    VstTimeInfo info = {};
    info.samplePos = samplePos;
    info.sampleRate = Rate_Current();
    info.ppqPos = ppq;
    info.tempo = tempo;
    info.barStartPos = barStart;
    info.timeSigNumerator = numerator;
    info.timeSigDenominator = denominator;
    info.flags = PositionFlags | (playing ? kVstTransportPlaying : 0);
    HostTimeInfo = info;
}

// The record as the host has always shown it. Only the low half of the
// flags belongs to the host's set-up.
void TimeInfo_WriteFixed() {
    HostTimeInfo.samplePos = 0.0;
    HostTimeInfo.sampleRate = Rate_Current();
    HostTimeInfo.ppqPos = 0.0;
    HostTimeInfo.tempo = 120.0;
    HostTimeInfo.timeSigNumerator = 4;
    HostTimeInfo.timeSigDenominator = 4;
    HostTimeInfo.smpteFrameRate = kVstSmpte25fps;
    const int32_t hostFlags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
                              kVstBarsValid | kVstTimeSigValid | kVstSmpteValid | kVstClockValid;
    HostTimeInfo.flags = (int32_t)(((uint32_t)HostTimeInfo.flags & 0xFFFF0000u) | ((uint32_t)hostFlags & 0xFFFFu));
    g_clock.shown = ShownFixed;
}

// Every loaded plug-in hears the new rate the way a host that changes its
// device's rate tells it: switched off, told, switched on again.
void Slots_AnnounceRate(float rate) ORVANE_REQUIRES(g_host.EngineLock) {
    int32_t count = Host_SlotCount();
    for (int32_t index = 0; index < count; ++index) {
        PluginSlot* slot = Host_FindSlot(index);
        if (!slot) continue;
        Platform_LockEnter(slot->CallLock);
        CallDispatcher(slot->Effect, effMainsChanged, 0, 0, nullptr, 0.0);
        CallDispatcher(slot->Effect, effSetSampleRate, 0, 0, nullptr, rate);
        CallDispatcher(slot->Effect, effMainsChanged, 0, 1, nullptr, 0.0);
        Platform_LockLeave(slot->CallLock);
    }
}

void Rate_Apply(int32_t rate) ORVANE_REQUIRES(g_host.EngineLock) {
    if (rate == g_clock.rate.load(std::memory_order_relaxed)) return;
    if (g_clock.mode == TransportRunning) Running_Rebase();
    g_clock.rate.store(rate, std::memory_order_relaxed);
    HostTimeInfo.sampleRate = (double)rate;
    if (g_host.Ready.load(std::memory_order_relaxed)) Slots_AnnounceRate((float)rate);
}

bool Denominator_IsValid(int32_t denominator) {
    for (int32_t allowed = 1; allowed <= 32; allowed *= 2)
        if (denominator == allowed) return true;
    return false;
}

}  // namespace

int32_t Host_SampleRate() { return g_clock.rate.load(std::memory_order_relaxed); }

int32_t Clock_RateChoice() {
    EngineLock_Enter();
    int32_t rate = g_clock.chosenRate;
    EngineLock_Leave();
    return rate;
}

int32_t Clock_SetSampleRate(int32_t rate) {
    if (rate != 0 && !Rate_InRange(rate)) return 0;
    EngineLock_Enter();
    g_clock.chosenRate = rate;
    Rate_Apply(Rate_Resolve());
    EngineLock_Leave();
    return 1;
}

void Clock_FollowSampleRate(double rate) {
    if (rate >= EngineSampleRateLowest && rate <= EngineSampleRateHighest && rate == std::floor(rate))
        g_clock.rate.store((int32_t)rate, std::memory_order_relaxed);
}

int32_t Transport_SetMode(int32_t mode) {
    if (mode != TransportFixed && mode != TransportRunning && mode != TransportFromSetting) return 0;
    EngineLock_Enter();
    g_clock.chosenMode = mode;
    g_clock.mode = Mode_Resolve();
    Running_Restart();
    EngineLock_Leave();
    return 1;
}

int32_t Transport_SetTempo(double bpm, int32_t numerator, int32_t denominator) {
    if (!(bpm > 0.0 && bpm <= 999.0) || numerator < 1 || numerator > 64 || !Denominator_IsValid(denominator))
        return 0;
    EngineLock_Enter();
    if (g_clock.mode == TransportRunning) Running_Rebase();
    g_clock.tempo = bpm;
    g_clock.numerator = numerator;
    g_clock.denominator = denominator;
    EngineLock_Leave();
    return 1;
}

void Transport_SetSongPosition(const TransportPosition& position) {
    g_clock.song = position;
    g_clock.songSet = true;
}

void Transport_EndSong() { g_clock.songSet = g_clock.songFixed = false; }

void Transport_SetSongFixed() {
    g_clock.songSet = false;
    g_clock.songFixed = true;
}

void Clock_Start() {
    g_clock.rate.store(Rate_Resolve(), std::memory_order_relaxed);
    g_clock.mode = Mode_Resolve();
    g_clock.songSet = g_clock.songFixed = false;
    Running_Restart();
    TimeInfo_WriteFixed();
}

void Transport_RestoreFixed() {
    if (g_clock.shown == ShownFixed && HostTimeInfo.tempo != 120.0) HostTimeInfo.tempo = 120.0;
}

void Transport_BeginBlock() {
    if (g_clock.songFixed) {
        if (g_clock.shown != ShownFixed) TimeInfo_WriteFixed();
    } else if (g_clock.songSet) {
        const TransportPosition& song = g_clock.song;
        TimeInfo_WritePosition(song.samplePos, song.ppqPos, song.tempo, song.barStartPos, song.timeSigNumerator,
                               song.timeSigDenominator, song.playing);
        g_clock.shown = ShownSong;
    } else if (g_clock.mode == TransportRunning) {
        double ppq = Running_Ppq(g_clock.frames);
        TimeInfo_WritePosition((double)g_clock.frames, ppq, g_clock.tempo, Running_BarStart(ppq), g_clock.numerator,
                               g_clock.denominator, true);
        g_clock.shown = ShownRunning;
    } else if (g_clock.shown != ShownFixed) {
        TimeInfo_WriteFixed();
    }
}

void Transport_EndBlock(uint64_t frames) {
    if (g_clock.mode == TransportRunning) g_clock.frames += frames;
}
