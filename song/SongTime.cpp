// See SongTime.h. Segment starts are worked out from the exact tick times,
// and only their frames are rounded; positions inside a segment run on from
// the exact start at the segment's tempo.
#include "song/SongTime.h"

#include "host/Host.h"
#include "host/Transport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double DefaultTempo = 60000000.0 / MidiDefaultMicrosPerQuarter;

struct Change {
    uint64_t tick;
    bool tempo;  // else a signature
    uint32_t micros;
    int32_t numerator, denominator;
};

SongTimeSegment FirstSegment() {
    return {0, 0.0, 0.0, DefaultTempo, 4, 4, 0.0};
}

double BarLength(const SongTimeSegment& segment) {
    return segment.numerator * 4.0 / segment.denominator;
}

}  // namespace

void SongTimeMap_Plain(uint32_t frameRate, SongTimeMap* map) {
    map->frameRate = frameRate ? frameRate : 1;
    map->segments.assign(1, FirstSegment());
}

void SongTimeMap_Make(const MidiSong& song, uint32_t frameRate, SongTimeMap* map) {
    SongTimeMap_Plain(frameRate, map);
    if (!song.ticksPerQuarter) return;
    std::vector<Change> changes;
    for (const MidiTempo& tempo : song.tempos) changes.push_back({tempo.tick, true, tempo.microsPerQuarter, 0, 0});
    for (const MidiSignature& signature : song.signatures)
        changes.push_back({signature.tick, false, 0, signature.numerator, 1 << signature.denominatorPower});
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.tick < b.tick; });

    const double ticksPerQuarter = song.ticksPerQuarter;
    // Exact time is carried as a sum of ticks times microseconds, as the
    // events' frames are; a long double keeps it exact for any real song.
    long double microTicks = 0;
    uint64_t lastTick = 0;
    uint32_t micros = MidiDefaultMicrosPerQuarter;
    for (const Change& change : changes) {
        microTicks += (long double)(change.tick - lastTick) * micros;
        lastTick = change.tick;
        SongTimeSegment segment = map->segments.back();
        segment.frame = MidiSong_TickToFrame(song, change.tick, map->frameRate);
        segment.seconds = (double)(microTicks / (ticksPerQuarter * 1e6L));
        segment.ppq = change.tick / ticksPerQuarter;
        if (change.tempo) {
            micros = change.micros;
            segment.tempo = 60000000.0 / micros;
        } else {
            segment.numerator = change.numerator;
            segment.denominator = change.denominator;
            segment.signaturePpq = segment.ppq;
        }
        // Changes of one tick, or of ticks that round to one frame, make one
        // segment: the last word on each holds.
        if (map->segments.back().frame == segment.frame) map->segments.back() = segment;
        else map->segments.push_back(segment);
    }
}

SongPosition SongTime_ForBlock(const SongTimeMap& map, uint64_t frame) {
    auto after = std::upper_bound(map.segments.begin(), map.segments.end(), frame,
                                  [](uint64_t at, const SongTimeSegment& s) { return at < s.frame; });
    const SongTimeSegment& segment = after == map.segments.begin() ? map.segments.front() : *(after - 1);
    SongPosition position;
    position.samplePos = frame;
    position.seconds = (double)frame / map.frameRate;
    // The frame of a change is rounded: its first frame may lie a hair before
    // the change's exact time, and is still counted from the change.
    double beats = std::max(0.0, position.seconds - segment.seconds) * segment.tempo / 60.0;
    position.ppqPos = segment.ppq + beats;
    position.tempo = segment.tempo;
    position.timeSigNumerator = segment.numerator;
    position.timeSigDenominator = segment.denominator;
    double bar = BarLength(segment);
    double bars = std::floor((position.ppqPos - segment.signaturePpq) / bar + 1e-9);
    position.barStartPos = segment.signaturePpq + std::max(0.0, bars) * bar;
    return position;
}

uint64_t SongTime_NextChange(const SongTimeMap& map, uint64_t frame) {
    auto after = std::upper_bound(map.segments.begin(), map.segments.end(), frame,
                                  [](uint64_t at, const SongTimeSegment& s) { return at < s.frame; });
    return after == map.segments.end() ? std::numeric_limits<uint64_t>::max() : after->frame;
}

void SongTime_Publish(const SongPosition& position) {
    TransportPosition shown = {(double)position.samplePos, position.ppqPos, position.tempo, position.barStartPos,
                               position.timeSigNumerator, position.timeSigDenominator, true};
    EngineLock_Enter();
    Transport_SetSongPosition(shown);
    EngineLock_Leave();
}

void SongTime_PublishFixed() {
    EngineLock_Enter();
    Transport_SetSongFixed();
    EngineLock_Leave();
}

void SongTime_End() {
    EngineLock_Enter();
    Transport_EndSong();
    EngineLock_Leave();
}
