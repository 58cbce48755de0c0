// See SongJob.h. Members may come in any order; null stands for a member
// that is not given.
#include "song/SongJob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "song/Json.h"

namespace {

// Passes ok straight back, so a check reads as one statement: return false when it fails, or
// return Expect(false, ...) to refuse outright. *error is written only on failure, so a sentence
// already there survives a check that holds.
bool Expect(bool ok, const std::string& text, std::string* error) {
    if (!ok) *error = text;
    return ok;
}

// The 1e9 limit keeps a later cast to int within range, and it also turns away infinity, which
// equals its own floor. NaN fails the comparison with floor. 3.0 counts as whole, 3.5 does not.
bool IsWholeNumber(const JsonValue& value) {
    return value.type == JsonNumber && value.number == std::floor(value.number) && std::fabs(value.number) < 1e9;
}

// A whole number within limits, in the words of the option that sets it.
bool WholeInRange(const JsonValue& value, const char* option, long minimum, long maximum, int* out,
                  std::string* error) {
    // *out is written only when the value passes, so a refused value leaves the default from
    // SongJob.h in place.
    if (IsWholeNumber(value) && value.number >= minimum && value.number <= maximum) {
        *out = (int)value.number;
        return true;
    }
    *error = std::string("option ") + option + " takes a whole number from " + std::to_string(minimum) + " to " +
             std::to_string(maximum) + ", not '" + (value.type == JsonNumber ? Json_ExactNumber(value.number) : "?") + "'";
    return false;
}

// The comparison is exact, on a double: 128 matches, 100 does not, though it lies between two
// listed rates.
bool IsMp3Bitrate(double kbps) {
    static const int rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    return std::find(std::begin(rates), std::end(rates), kbps) != std::end(rates);
}

bool ParseInteger(const std::string& text, long minimum, long maximum, long* out) {
    if (text.empty()) return false;
    // strtol reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // *end must be the terminator, so the whole text has to be the number: "2x" stops at the x and
    // is refused. Text with no digits leaves end at the start and is refused the same way. Leading
    // blanks and a sign are taken, as strtol takes them.
    if (errno || *end || value < minimum || value > maximum) return false;
    *out = value;
    return true;
}

// Declared ahead because the calls form a ring: ParsePlugin calls this for an instrument, this
// calls ParseEffects, and that calls ParsePlugin again with isEffect true. The ring ends there,
// since an effect is refused "effects" of its own.
bool ParseChainMember(const std::string& which, const std::string& key, const JsonValue& value, SongPlugin* out,
                      bool* known, std::string* error);

// A plug-in of "plugins", or an effect (isEffect) of a plug-in's "effects"
// or of "master_effects"; which names it in messages.
bool ParsePlugin(const JsonValue& plugin, const std::string& which, bool isEffect, SongPlugin* out,
                 std::string* error) {
    if (!Expect(plugin.type == JsonObject, which + " must be an object with a \"path\"", error)) return false;
    // The path is looked up before the loop, so a plug-in without one is refused first, wherever
    // its other members stand. The loop then skips it.
    const JsonValue* path = Json_Member(plugin, "path");
    if (!Expect(path && path->type == JsonString && !path->string.empty(), which + " needs a \"path\" string", error))
        return false;
    out->path = path->string;
    for (const auto& member : plugin.members) {
        const std::string& key = member.first;
        const JsonValue& value = member.second;
        if (key == "path") continue;
        if (key == "program") {
            // Null leaves program at -1, which SongJob.h reads as not chosen. Writing -1 in the
            // job is refused by the range below.
            if (value.type == JsonNull) continue;
            // Two checks give two messages: 1.5 or "3" fails here and is told in terms of the JSON
            // member, while -1 passes here and fails the range check, told in terms of the
            // command's option.
            if (!Expect(IsWholeNumber(value), which + ".program must be a whole number", error)) return false;
            if (!WholeInRange(value, "--program", 0, 100000, &out->program, error)) return false;
        } else if (key == "preset") {
            if (value.type == JsonNull) continue;
            if (!Expect(value.type == JsonString, which + ".preset must be a file name", error)) return false;
            out->preset = value.string;
        } else if (key == "volume") {
            if (value.type == JsonNull) continue;
            if (!Expect(IsWholeNumber(value), which + ".volume must be a whole number of percent", error))
                return false;
            if (!WholeInRange(value, "--volume", -1000, 1000, &out->volume, error)) return false;
        } else if (key == "params") {
            if (value.type == JsonNull) continue;
            if (!Expect(value.type == JsonObject, which + ".params must be an object of NAME: VALUE", error))
                return false;
            for (const auto& param : value.members) {
                if (!Expect(param.second.type == JsonNumber,
                            which + ".params." + param.first + " must be a number from 0 to 1", error))
                    return false;
                double number = param.second.number;
                // Written as a negated range so that a NaN, for which both comparisons are false,
                // is refused as well. An empty name is refused here too, as it could name no
                // parameter.
                if (param.first.empty() || !(number >= 0.0 && number <= 1.0)) {
                    *error = "option --param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1, not '" +
                             param.first + "=" + Json_ExactNumber(number) + "'";
                    return false;
                }
                // Appended in the order the members are held, which is the order SongParam entries
                // are meant to be applied in.
                out->params.push_back({param.first, number});
            }
        } else if (key == "automation") {
            if (value.type == JsonNull) continue;
            if (!Automation_ParseJson(value, which + ".automation", &out->automation, error)) return false;
        } else {
            bool known = false;
            // An effect skips this call, so its "pan" or "effects" reaches the refusal below, even
            // when the value is null. For an instrument, known comes back true for those two keys,
            // and any other key falls through to the unknown member message.
            if (!isEffect && !ParseChainMember(which, key, value, out, &known, error)) return false;
            if (known) continue;
            if (isEffect && (key == "pan" || key == "effects")) {
                *error = which + " is an effect: it has no \"" + key + "\" (an effect follows its instrument's pan, "
                                 "and has no chain of its own)";
                return false;
            }
            *error = which + " has an unknown member \"" + key + "\" (path, program, preset, params, volume, " +
                     (isEffect ? "automation)" : "automation, pan, effects)");
            return false;
        }
    }
    return true;
}

// A job's own "automation", for the caller's plug-ins: {"1": {NAME: ...}},
// plug-ins numbered from 1 as the channel map numbers them.
bool ParseCallerAutomation(const JsonValue& item, SongJob* job, std::string* error) {
    if (!Expect(item.type == JsonObject, "a job's \"automation\" is an object of PLUGIN: {NAME: [[TIME, VALUE], ...]}, "
                                         "plug-ins numbered from 1", error))
        return false;
    for (const auto& member : item.members) {
        long plugin = 0;
        // 9999 is just a ceiling here, as the number of plug-ins in the caller's host is not known
        // while parsing. SongRamps_Make compares the position with the session's plug-ins later.
        if (!ParseInteger(member.first, 1, 9999, &plugin))
            return Expect(false, "a job's \"automation\" names plug-ins by number from 1, not '" + member.first + "'",
                          error);
        SongPluginAutomation automation;
        // Stored from 0: the key "1" becomes position 0. "1" and "01" would give two entries for
        // one plug-in; a parameter named in both is then refused by AddRamps as automated twice.
        automation.plugin = (int)plugin - 1;
        if (!Automation_ParseJson(member.second, "automation." + member.first, &automation.params, error))
            return false;
        job->automation.push_back(automation);
    }
    return true;
}

// A list of effects: "effects" of a plug-in, or the job's "master_effects".
bool ParseEffects(const JsonValue& value, const std::string& which, std::vector<SongPlugin>* effects,
                  std::string* error) {
    if (!Expect(value.type == JsonArray, which + " is a list of {\"path\": ...}", error)) return false;
    // Sized before the loop so that each effect is parsed in place. An empty list passes and means
    // no effects, unlike "plugins", which must hold at least one entry.
    effects->resize(value.items.size());
    for (size_t i = 0; i < value.items.size(); i++)
        if (!ParsePlugin(value.items[i], which + "[" + std::to_string(i) + "]", true, &(*effects)[i], error))
            return false;
    return true;
}

// A plug-in's place in the mix and the effects after it.
bool ParseChainMember(const std::string& which, const std::string& key, const JsonValue& value, SongPlugin* out,
                      bool* known, std::string* error) {
    *known = key == "pan" || key == "effects";
    // Null returns with *known still true, so the caller takes the member as dealt with: pan stays
    // 0 and the chain stays empty.
    if (!*known || value.type == JsonNull) return true;
    if (key == "pan") {
        if (!Expect(IsWholeNumber(value), which + ".pan must be a whole number from -100 (left) to 100 (right)",
                    error))
            return false;
        return WholeInRange(value, "--pan", -100, 100, &out->pan, error);
    }
    return ParseEffects(value, which + ".effects", &out->effects, error);
}

// The job's members of rate, sample format, transport and master chain.
// False with *error set; *known false for a member that is none of these.
bool ParseStudioMember(const std::string& key, const JsonValue& item, SongJob* job, bool* known,
                       std::string* error) {
    *known = true;
    // The type is part of the condition. A "rate" of 44100.5 or "44100" therefore matches nothing
    // here, ends with *known false, and gets ParseMember's message about an unknown member or
    // wrong type. A whole number out of range, such as 8000, gets the option's message instead.
    if (key == "rate" && IsWholeNumber(item)) return WholeInRange(item, "--rate", 22050, 192000, &job->rate, error);
    if (key == "format" && item.type == JsonString) {
        // Records that the job named a format, since s16 is also the default and the value alone
        // could not tell the two apart.
        job->formatGiven = true;
        if (SongSampleFormat_FromName(item.string, &job->format)) return true;
        return Expect(false, "option --format takes s16, s24, s32 or f32, not '" + item.string + "'", error);
    }
    if (key == "fixed_time" && item.type == JsonBool) {
        job->fixedTime = item.boolean;
        return true;
    }
    if (key == "master_effects") return ParseEffects(item, "master_effects", &job->masterEffects, error);
    *known = false;
    return true;
}

// What the output file can hold of the sample format asked.
bool CheckFormat(const SongJob& job, std::string* error) {
    // Relies on outKind being set already, so SongJob_Parse calls this after working it out from
    // the file name. A job without an output file has SongOutputNone and may ask for any of the
    // four formats.
    if (!job.formatGiven) return true;
    if (job.outKind == SongOutputMp3 && job.format != SongFormatS16)
        return Expect(false, "--format is for WAV and FLAC output: an MP3 file is encoded from the 16-bit mix", error);
    if (job.outKind == SongOutputFlac && job.format != SongFormatS16 && job.format != SongFormatS24)
        return Expect(false, std::string("a FLAC file holds 16 or 24 bits: --format s16 or s24, not ") +
                                 SongSampleFormat_Name(job.format),
                      error);
    return true;
}

// The members of a job other than the plug-ins. False with *error set.
bool ParseMember(const std::string& key, const JsonValue& item, SongJob* job, std::string* error) {
    bool studio = false;
    // A false return means a studio member was recognized but its value refused, with *error set.
    // studio false with a true return means the key is still to be matched below.
    if (!ParseStudioMember(key, item, job, &studio, error)) return false;
    if (studio) return true;
    if (key == "midi" && item.type == JsonString) {
        job->midi = item.string;
    } else if (key == "out" && item.type == JsonString) {
        job->out = item.string;
    } else if (key == "tail" && item.type == JsonNumber) {
        // The negated form refuses NaN along with values outside 0 to 600. Fractions such as 2.5
        // are accepted, as the tail is kept as a double.
        if (!(item.number >= 0.0 && item.number <= 600.0))
            return Expect(false, "option --tail takes seconds from 0 to 600, not '" + Json_ExactNumber(item.number) + "'",
                          error);
        job->tailSeconds = item.number;
    } else if (key == "channel_map" && item.type == JsonString) {
        job->channelMap = item.string;
    } else if (key == "encoder" && item.type == JsonString) {
        job->encoder = item.string;
    } else if (key == "bitrate" && IsWholeNumber(item)) {
        if (!IsMp3Bitrate(item.number))
            return Expect(false, "option --bitrate takes an MP3 bit rate in kbit/s (32, 40, 48, 56, 64, 80, 96, 112, "
                                 "128, 160, 192, 224, 256 or 320), not '" + Json_ExactNumber(item.number) + "'",
                          error);
        job->bitrate = (int)item.number;
    } else if (key == "threads" && IsWholeNumber(item)) {
        return WholeInRange(item, "--threads", 1, 64, &job->threads, error);
    } else if (key == "period" && IsWholeNumber(item)) {
        return WholeInRange(item, "--period", 32, 8192, &job->period, error);
    } else if (key == "buffers" && IsWholeNumber(item)) {
        return WholeInRange(item, "--buffers", 2, 16, &job->buffers, error);
    } else if (key == "device" && item.type == JsonString) {
        if (!Expect(!item.string.empty(), "option --device takes a device name (waveout, waveout:N, alsa, alsa:PCM, "
                                          "jack, wasapi or wasapi:NAME)", error))
            return false;
        job->device = item.string;
    } else if (key == "automation") {
        return ParseCallerAutomation(item, job, error);
    } else if (key == "fresh" && item.type == JsonBool) {
        job->fresh = item.boolean;
    } else {
        *error = "\"" + key + "\" is not a job member or has the wrong type (midi, out, plugins, tail: seconds, "
                 "channel_map: text, encoder: text, bitrate: kbit/s, threads, rate: frames a second, "
                 "format: s16/s24/s32/f32, fixed_time: true/false, master_effects: a list, automation, "
                 "fresh: true/false, period: frames, buffers, device: text)";
        return false;
    }
    return true;
}

}  // namespace

SongOutputKind SongJob_OutputKindOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "takes.wav/song" has no extension and gives
    // SongOutputNone.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return SongOutputNone;
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char of a non-ASCII
    // name can be, hence the cast to unsigned char.
    for (char& c : extension) c = (char)std::tolower((unsigned char)c);
    if (extension == "wav") return SongOutputWav;
    if (extension == "mp3") return SongOutputMp3;
    if (extension == "flac") return SongOutputFlac;
    return SongOutputNone;
}

bool SongSampleFormat_FromName(const std::string& name, SongSampleFormat* format) {
    static const SongSampleFormat formats[] = {SongFormatS16, SongFormatS24, SongFormatS32, SongFormatF32};
    for (SongSampleFormat candidate : formats)
        if (name == SongSampleFormat_Name(candidate)) {
            *format = candidate;
            return true;
        }
    return false;
}

const char* SongSampleFormat_Name(SongSampleFormat format) {
    switch (format) {
    case SongFormatS24: return "s24";
    case SongFormatS32: return "s32";
    case SongFormatF32: return "f32";
    default: return "s16";
    }
}

// s32 and f32 both give 32 bits, and only isFloat tells them apart: 32 and 0 against 32 and 1.
void SongSampleFormat_Bits(SongSampleFormat format, int32_t* bits, int32_t* isFloat) {
    *bits = format == SongFormatS16 ? 16 : format == SongFormatS24 ? 24 : 32;
    *isFloat = format == SongFormatF32 ? 1 : 0;
}

// Works in two stages. Each member is first checked alone, in whatever order it comes; then the
// rules between members are applied, which need all of them read. On failure *job may be partly
// filled and should not be used.
bool SongJob_Parse(const std::string& text, SongJob* job, std::string* error) {
    *job = SongJob();
    JsonValue value;
    std::string reason;
    if (!Json_Parse(text, &value, &reason)) return Expect(false, "not JSON: " + reason, error);
    if (value.type != JsonObject) return Expect(false, "a job is a JSON object", error);
    const JsonValue* plugins = Json_Member(value, "plugins");
    // A null "plugins" counts as not given: hasPlugins stays false and the song goes through the
    // caller's host. An empty list is refused rather than taken to mean the same.
    if (plugins && plugins->type != JsonNull) {
        if (!Expect(plugins->type == JsonArray && !plugins->items.empty(),
                    "a job's \"plugins\" is a non-empty list of {\"path\": ...}", error))
            return false;
        job->hasPlugins = true;
        job->plugins.resize(plugins->items.size());
        for (size_t i = 0; i < plugins->items.size(); i++)
            if (!ParsePlugin(plugins->items[i], "plugins[" + std::to_string(i) + "]", false, &job->plugins[i], error))
                return false;
    }
    for (const auto& member : value.members) {
        // Null is skipped before the key is looked at, so at this level even an unknown name
        // passes when its value is null.
        if (member.first == "plugins" || member.second.type == JsonNull) continue;
        if (!ParseMember(member.first, member.second, job, error)) return false;
    }
    // An empty "out" is treated like a missing one, leaving outKind at SongOutputNone.
    if (!job->out.empty()) {
        job->outKind = SongJob_OutputKindOf(job->out);
        if (job->outKind == SongOutputNone)
            return Expect(false, "cannot tell the output format of '" + job->out +
                                     "': the file name must end in .wav or .mp3 (or .flac, lossless)", error);
    }
    if (!CheckFormat(*job, error)) return false;
    if (job->outKind == SongOutputMp3 && job->encoder.empty())
        return Expect(false, "MP3 output needs an encoder library: name it with --encoder LIBRARY (a library "
                             "with the BladeEnc interface)", error);
    // Looked up in the JSON because job->bitrate is 192 by default and cannot show whether the job
    // gave it. An encoder needs no such lookup, as its default is empty.
    bool bitrateGiven = Json_Member(value, "bitrate") && Json_Member(value, "bitrate")->type != JsonNull;
    if (job->outKind != SongOutputMp3 && (bitrateGiven || !job->encoder.empty()))
        return Expect(false, "--encoder and --bitrate are for MP3 output only", error);
    if (job->hasPlugins && !job->automation.empty())
        return Expect(false, "a job with \"plugins\" gives each plug-in's automation in its own \"automation\"",
                      error);
    if (!job->hasPlugins && !job->masterEffects.empty())
        return Expect(false, "\"master_effects\" load with the job's \"plugins\": a job without \"plugins\" "
                             "renders through the caller's host as it is set up (VstHost_AddMasterEffect)", error);
    if (job->hasPlugins) {
        // The routes are thrown away: the map is parsed here just to have a bad one refused along
        // with the job's other mistakes. Without "plugins" the count to check against is not known
        // yet, so the map is left unchecked.
        std::vector<int> routes[16];
        if (!SongChannelMap_Parse(job->channelMap, (int)job->plugins.size(), routes, error)) return false;
    }
    return true;
}

bool SongChannelMap_Parse(const std::string& text, int pluginCount, std::vector<int> routes[16],
                          std::string* error) {
    // Old contents are dropped first, so the same array can be used again. After a failure it may
    // hold the pairs read before the bad one.
    for (int c = 0; c < 16; c++) routes[c].clear();
    if (text.empty()) {
        for (int c = 0; c < 16; c++)
            for (int i = 0; i < pluginCount; i++) routes[c].push_back(i);
        return true;
    }
    size_t start = 0;
    // With "1=1,10=2,2-9=1" and two plug-ins, channel 1 and channels 2 to 9 (routes[0] to
    // routes[8]) get {0}, and channel 10 (routes[9]) gets {1}. Channels 11 to 16 are not named and
    // stay empty. The <= matters for a trailing comma: start then equals the size, the item is
    // empty, and the map is refused instead of the comma being ignored.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t equals = item.find('=');
        long first = 0, last = 0, plugin = 0;
        bool ok = equals != std::string::npos;
        if (ok) {
            std::string channels = item.substr(0, equals);
            size_t dash = channels.find('-');
            if (dash == std::string::npos) {
                ok = ParseInteger(channels, 1, 16, &first);
                last = first;
            } else {
                // Both ends are needed and must rise: "2-9" passes, "9-2" and "-3" do not. "4-4"
                // is one channel.
                ok = ParseInteger(channels.substr(0, dash), 1, 16, &first) &&
                     ParseInteger(channels.substr(dash + 1), 1, 16, &last) && first <= last;
            }
            ok = ok && ParseInteger(item.substr(equals + 1), 1, 9999, &plugin);
        }
        if (!ok) {
            *error = "--channel-map takes CHANNEL=PLUGIN pairs separated by commas (channels 1 to 16, "
                     "or a range like 2-9; plug-ins numbered from 1 in the order given), not '" + item + "'";
            return false;
        }
        if (plugin > pluginCount) {
            *error = "--channel-map names plug-in " + std::to_string(plugin) + " but only " +
                     std::to_string(pluginCount) + " are loaded";
            return false;
        }
        for (long channel = first; channel <= last; channel++) {
            std::vector<int>& route = routes[channel - 1];
            // A channel may be named more than once: "1=1,1=2" sends it to both plug-ins in that
            // order, while a repeated "1=1" adds nothing, so no plug-in is listed twice for one
            // channel.
            if (std::find(route.begin(), route.end(), (int)plugin - 1) == route.end()) route.push_back((int)plugin - 1);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}
