// A job's automation as the render plays it: each automated parameter found
// on its plug-in, its points placed on frames, and the values handed to the
// plug-ins before every part of a block.
//
// A block is cut into parts where the automation needs it: where a ramp
// starts, bends or stops, and every RampStepFrames frames while one moves,
// so that a plug-in never renders more than that many frames on a stale
// value. Where every value holds, blocks stay whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/SongJob.h"
#include "song/SongSession.h"

const uint32_t RampStepFrames = 64;

struct SongRamp {
    int32_t plugin;  // the library's index
    int32_t param;
    std::vector<uint64_t> frames;  // each point's frame, rounded as events are
    std::vector<double> seconds;   // each point's exact time
    std::vector<double> values;
    // From each point on, the first around which the value is not constant
    // (the count of points when none is): where a part must end.
    std::vector<size_t> nextChange;
};

struct SongRamps {
    uint32_t frameRate = 44100;
    std::vector<SongRamp> ramps;
};

// Finds every automated parameter of the session's plug-ins and effects (the
// job's, or for a job without plug-ins the caller's by number) and reads the CSV files
// the automation names. False with a sentence, in the words --param and
// --automate use.
bool SongRamps_Make(SongSession* session, const SongJob& job, uint32_t frameRate, SongRamps* ramps,
                    std::string* error);
// How many of the frames from start the next part may have: frames, or
// fewer where a ramp needs a new value.
uint32_t SongRamps_PartLength(const SongRamps& ramps, uint64_t start, uint32_t frames);
// Hands every automated parameter its value at frame. Allocates nothing.
void SongRamps_Set(const SongRamps& ramps, SongSession* session, uint64_t frame);
// A parameter's value at frame: linear between the points, held before the
// first and after the last.
double SongRamp_ValueAt(const SongRamp& ramp, uint32_t frameRate, uint64_t frame);
