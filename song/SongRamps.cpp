// See SongRamps.h.
#include "song/SongRamps.h"

#include <algorithm>
#include <cmath>

namespace {

// The frame an instant falls on, as a MIDI event's time is placed.
uint64_t FrameOf(double seconds, uint32_t frameRate) { return (uint64_t)std::llround(seconds * frameRate); }

// The points of an automation: as given, or read from its file now.
bool PointsOf(const SongAutomation& automation, std::vector<AutomationPoint>* points, std::string* error) {
    if (automation.file.empty()) {
        *points = automation.points;
        return true;
    }
    return Automation_ReadCsv(automation.file, points, error);
}

// A plug-in's (effect false) or an effect's automation, by its position in
// the session.
bool AddRamps(SongSession* session, size_t position, bool effect, const std::vector<SongAutomation>& automation,
              uint32_t frameRate, SongRamps* ramps, std::string* error) {
    for (const SongAutomation& item : automation) {
        int32_t param = effect ? SongSession_FindEffectParameter(session, position, item.name, error)
                               : SongSession_FindParameter(session, position, item.name, error);
        if (param < 0) return false;
        SongRamp ramp;
        ramp.plugin = effect ? session->effects[position] : session->plugins[position];
        ramp.param = param;
        for (const SongRamp& earlier : ramps->ramps)
            if (earlier.plugin == ramp.plugin && earlier.param == param) {
                std::string who = effect ? session->effectNames[position] : "plug-in " + std::to_string(position + 1);
                *error = "parameter '" + item.name + "' of " + who +
                         " is automated twice (by name and by index?): give it one automation";
                return false;
            }
        std::vector<AutomationPoint> points;
        if (!PointsOf(item, &points, error)) return false;
        for (const AutomationPoint& point : points) {
            ramp.frames.push_back(FrameOf(point.seconds, frameRate));
            ramp.seconds.push_back(point.seconds);
            ramp.values.push_back(point.value);
        }
        // From each point on, the first point around which the value is
        // not constant: a part must end there.
        size_t count = points.size();
        ramp.nextChange.assign(count + 1, count);
        for (size_t j = count; j-- > 0;) {
            bool changes = (j > 0 && ramp.values[j - 1] != ramp.values[j]) ||
                           (j + 1 < count && ramp.values[j] != ramp.values[j + 1]);
            ramp.nextChange[j] = changes ? j : ramp.nextChange[j + 1];
        }
        ramps->ramps.push_back(ramp);
    }
    return true;
}

// The number of points at or before frame.
size_t PointsUpTo(const SongRamp& ramp, uint64_t frame) {
    return (size_t)(std::upper_bound(ramp.frames.begin(), ramp.frames.end(), frame) - ramp.frames.begin());
}

}  // namespace

bool SongRamps_Make(SongSession* session, const SongJob& job, uint32_t frameRate, SongRamps* ramps,
                    std::string* error) {
    ramps->frameRate = frameRate;
    ramps->ramps.clear();
    if (job.hasPlugins) {
        // The session holds the effects in the job's order: each plug-in's
        // chain, then the master chain.
        std::vector<const SongPlugin*> effects;
        for (size_t plugin = 0; plugin < job.plugins.size() && plugin < session->plugins.size(); plugin++) {
            if (!AddRamps(session, plugin, false, job.plugins[plugin].automation, frameRate, ramps, error))
                return false;
            for (const SongPlugin& effect : job.plugins[plugin].effects) effects.push_back(&effect);
        }
        for (const SongPlugin& effect : job.masterEffects) effects.push_back(&effect);
        for (size_t effect = 0; effect < effects.size() && effect < session->effects.size(); effect++)
            if (!AddRamps(session, effect, true, effects[effect]->automation, frameRate, ramps, error)) return false;
        return true;
    }
    for (const SongPluginAutomation& automation : job.automation) {
        if ((size_t)automation.plugin >= session->plugins.size()) {
            *error = "the job's \"automation\" names plug-in " + std::to_string(automation.plugin + 1) + " but only " +
                     std::to_string(session->plugins.size()) + " are loaded";
            return false;
        }
        if (!AddRamps(session, (size_t)automation.plugin, false, automation.params, frameRate, ramps, error))
            return false;
    }
    return true;
}

uint32_t SongRamps_PartLength(const SongRamps& ramps, uint64_t start, uint32_t frames) {
    uint64_t end = start + frames;
    for (const SongRamp& ramp : ramps.ramps) {
        size_t after = PointsUpTo(ramp, start);
        size_t change = ramp.nextChange[after];
        if (change < ramp.frames.size()) end = std::min(end, ramp.frames[change]);
        bool moving = after > 0 && after < ramp.values.size() && ramp.values[after - 1] != ramp.values[after];
        if (moving) end = std::min(end, start + RampStepFrames);
    }
    return (uint32_t)(end - start);
}

double SongRamp_ValueAt(const SongRamp& ramp, uint32_t frameRate, uint64_t frame) {
    size_t upTo = PointsUpTo(ramp, frame);
    if (upTo == 0) return ramp.values.front();
    if (upTo == ramp.values.size()) return ramp.values.back();
    size_t from = upTo - 1;
    double span = ramp.seconds[upTo] - ramp.seconds[from];
    // A point's exact time may lie up to half a frame from the frame it is
    // placed on: the value never overshoots its neighbours.
    double share = span > 0 ? ((double)frame / frameRate - ramp.seconds[from]) / span : 1.0;
    share = std::min(1.0, std::max(0.0, share));
    return ramp.values[from] + (ramp.values[upTo] - ramp.values[from]) * share;
}

void SongRamps_Set(const SongRamps& ramps, SongSession* session, uint64_t frame) {
    for (const SongRamp& ramp : ramps.ramps)
        session->engine->VstPlugin_SetParameter(ramp.plugin, ramp.param,
                                                (float)SongRamp_ValueAt(ramp, ramps.frameRate, frame));
}
