// Parsing of the orvane command line. Options take their value either as the
// next argument ("--tail 3") or after an equals sign ("--tail=3"). Options that
// belong to a plug-in follow the --plugin they belong to.
#include "tools/Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "song/SongJob.h"

namespace {

// A read position in the caller's argument list, which it does not own. next is the first argument
// not yet taken, and TakeValue moves it on when a value stands apart from its option.
struct ArgCursor {
    const std::vector<std::string>* args;
    size_t next;
};

// Splits "--name=value" into name and an inline value.
void SplitOption(const std::string& arg, std::string* name, std::string* value, bool* hasValue) {
    // Cuts at the first equals sign, so --param=Cutoff=0.5 gives --param and Cutoff=0.5. A short
    // option is never cut: -j=4 stays whole.
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        *name = arg.substr(0, equals);
        *value = arg.substr(equals + 1);
        *hasValue = true;
    } else {
        *name = arg;
        value->clear();
        *hasValue = false;
    }
}

// With an inline value there is nothing to do, as *value already holds it. Otherwise the next
// argument is taken whatever it looks like, so --volume -6 works although -6 starts with a dash.
bool TakeValue(ArgCursor& cursor, const std::string& name, std::string* value, bool hasValue,
               std::string* error) {
    if (hasValue) return true;
    if (cursor.next >= cursor.args->size()) {
        *error = "option " + name + " needs a value";
        return false;
    }
    *value = (*cursor.args)[cursor.next++];
    return true;
}

// Writes straight into the option's field. An inline value is put there first because TakeValue
// leaves it alone; a separate one overwrites it.
bool StringOption(ArgCursor& cursor, const std::string& name, const std::string& value, bool hasValue,
                  std::string* target, std::string* error) {
    *target = value;
    if (!TakeValue(cursor, name, target, hasValue, error)) return false;
    // Catches --out= and an empty quoted argument, which TakeValue lets through.
    if (target->empty()) {
        *error = "option " + name + " needs a value";
        return false;
    }
    return true;
}

// Accepts a decimal number only if the whole text is used up, so 12x is refused, and leaves *out
// alone on failure.
bool ParseInteger(const std::string& text, long minimum, long maximum, long* out) {
    // strtol would read an empty text as 0 and stop at its end, which would look like a good
    // number.
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would spoil
    // the test below.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || value < minimum || value > maximum) return false;
    *out = value;
    return true;
}

// The same rules as ParseInteger, for fractions.
bool ParseNumber(const std::string& text, double minimum, double maximum, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also reads nan and inf. A nan fails every comparison and would slip through the range
    // test, hence isfinite.
    if (errno || *end || !std::isfinite(value) || value < minimum || value > maximum) return false;
    *out = value;
    return true;
}

// Adds the message for the user to ParseInteger; the limits in the text are the ones tested, so
// the two cannot drift apart.
bool IntegerOption(const std::string& name, const std::string& text, long minimum, long maximum,
                   long* out, std::string* error) {
    if (ParseInteger(text, minimum, maximum, out)) return true;
    *error = "option " + name + " takes a whole number from " + std::to_string(minimum) + " to " +
             std::to_string(maximum) + ", not '" + text + "'";
    return false;
}

// Options_BitrateList gives the same fourteen rates as text, so a change here needs one there.
bool IsMp3Bitrate(long kbps) {
    static const long rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    return std::find(std::begin(rates), std::end(rates), kbps) != std::end(rates);
}

// A single-value option given a second time is refused: which one was meant
// cannot be told.
bool FirstTime(std::vector<std::string>* given, const std::string& name, const std::string& owner,
               std::string* error) {
    // The list is the caller's: each plug-in has its own, and the options of the whole command
    // share another. owner is only wording for the message.
    if (std::find(given->begin(), given->end(), name) != given->end()) {
        *error = "option " + name + " is given twice" + owner + ": give it once";
        return false;
    }
    given->push_back(name);
    return true;
}

// "Cutoff=0.5" or "3=0.25": a parameter by name or index, and a value from 0 to 1.
bool ParseParam(const std::string& text, ParamSetting* setting, std::string* error) {
    // Cuts at the last equals sign, since a value never holds one but a name may: A=B=0.5 sets the
    // parameter A=B to 0.5.
    size_t equals = text.rfind('=');
    double value = 0;
    // The order of the tests matters: a missing sign or an empty name is found before the text
    // after the sign is read as a number.
    if (equals == std::string::npos || equals == 0 || !ParseNumber(text.substr(equals + 1), 0.0, 1.0, &value)) {
        *error = "option --param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1, not '" + text + "'";
        return false;
    }
    setting->name = text.substr(0, equals);
    setting->value = value;
    return true;
}

// "Cutoff=0:0.1,2:0.9" or "Cutoff=@ramp.csv": a parameter's automation, by
// name or index; a file's points are read when the song renders.
bool ParseAutomate(const std::string& text, PluginOptions* plugin, std::string* error) {
    // The last equals sign divides name and points, as for --param.
    size_t equals = text.rfind('=');
    std::string usage = std::string(AutomationUsage) + ", not '" + text + "'";
    // Both sides must be non-empty, and this is also what makes reading points[0] below valid.
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        *error = usage;
        return false;
    }
    SongAutomation automation;
    automation.name = text.substr(0, equals);
    std::string points = text.substr(equals + 1);
    std::string reason;
    // An @ marks a file, and only its name is kept. Points given inline are parsed now, so
    // mistakes in them show before anything runs.
    if (points[0] == '@') {
        automation.file = points.substr(1);
        if (automation.file.empty()) {
            *error = usage + ": name the CSV file after the @";
            return false;
        }
    } else if (!Automation_ParseText(points, &automation.points, &reason)) {
        *error = usage + ": " + reason;
        return false;
    }
    // One parameter may have one set of points per plug-in. The names are compared as typed.
    for (const SongAutomation& earlier : plugin->automation)
        if (earlier.name == automation.name) {
            *error = "option --automate is given twice for parameter '" + automation.name + "' of plug-in '" +
                     plugin->path + "': give its points in one";
            return false;
        }
    plugin->automation.push_back(automation);
    return true;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Always returns false, so that a parser can end with it in one line. The wording depends on
// whether the argument starts with a dash.
bool UnknownOption(const std::string& arg, std::string* error) {
    if (!arg.empty() && arg[0] == '-')
        *error = "unknown option '" + arg + "'";
    else
        *error = "unexpected argument '" + arg + "'";
    return false;
}

// Options that belong to the last --plugin. True when arg was one of them
// (with *error set if it was wrong).
bool ParsePluginOption(ArgCursor& cursor, const std::string& name, std::string value, bool hasValue,
                       std::vector<PluginOptions>* plugins, bool* handled, std::string* error,
                       PluginOptions* target = nullptr) {
    *handled = true;
    // Opens a new entry at the back of the list, which is the one the options after it go to.
    if (name == "--plugin") {
        if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
        PluginOptions plugin;
        plugin.path = value;
        plugins->push_back(plugin);
        return true;
    }
    if (name != "--program" && name != "--volume" && name != "--preset" && name != "--param" &&
        name != "--automate") {
        *handled = false;
        // True with *handled false means the option belongs to someone else and the caller should
        // try its next parser; false is kept for errors.
        return true;
    }
    // A target given by the caller, an effect for instance, can take these options even while no
    // plug-in has been named, as after a leading --master-effect.
    if (plugins->empty() && !target) {
        *error = "option " + name + " belongs to a plug-in: give it after the --plugin it is for";
        return false;
    }
    if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
    // This reference points into a vector, so it holds only until the next entry is added; nothing
    // is added below.
    PluginOptions& plugin = target ? *target : plugins->back();
    // --param and --automate may be repeated and so are dealt with before the test for a second
    // use.
    if (name == "--param") {
        ParamSetting setting;
        if (!ParseParam(value, &setting, error)) return false;
        plugin.params.push_back(setting);
        return true;
    }
    if (name == "--automate") return ParseAutomate(value, &plugin, error);
    // The list of options seen lies in the entry itself, so two plug-ins can each have a --volume
    // but one cannot have two.
    if (!FirstTime(&plugin.given, name, " for plug-in '" + plugin.path + "'", error)) return false;
    long number;
    if (name == "--program") {
        if (!IntegerOption(name, value, 0, 100000, &number, error)) return false;
        plugin.program = (int)number;
    } else if (name == "--volume") {
        if (!IntegerOption(name, value, -1000, 1000, &number, error)) return false;
        plugin.volume = (int)number;
    } else {
        plugin.preset = value;
    }
    return true;
}

// ---- effects, pan, rate, format, transport ----

// Which plug-in the options that follow belong to: the last --plugin, the
// last --effect after it, or the last --master-effect.
enum ChainTarget { TargetPlugin, TargetEffect, TargetMasterEffect };

// Null stands for the last plug-in and lets ParsePluginOption pick it. The pointer goes into a
// vector that may grow, so it is worked out afresh for every argument.
PluginOptions* ChainTarget_Resolve(SongOptions* options, ChainTarget target) {
    if (target == TargetEffect && !options->plugins.empty() && !options->plugins.back().effects.empty())
        return &options->plugins.back().effects.back();
    if (target == TargetMasterEffect && !options->masterEffects.empty()) return &options->masterEffects.back();
    return nullptr;
}

// --effect, --master-effect and --pan. True when arg was one of them (with
// *error set if it was wrong).
bool ParseChainOption(ArgCursor& cursor, const std::string& name, std::string value, bool hasValue,
                      SongOptions* options, ChainTarget* target, bool* handled, std::string* error) {
    *handled = name == "--effect" || name == "--master-effect" || name == "--pan";
    // --plugin is not handled here, but it has to end the reach of an earlier effect. In --plugin
    // a --effect b --plugin c --volume 50 the volume therefore goes to c and not to b.
    if (name == "--plugin") *target = TargetPlugin;
    if (!*handled) return true;
    // --master-effect is let through because it acts on the whole mix and may come before the
    // first --plugin.
    if (name != "--master-effect" && options->plugins.empty()) {
        *error = name == "--effect" ? "option --effect belongs to a plug-in: give it after the --plugin whose sound it "
                                      "takes (--master-effect is for the whole mix)"
                                    : "option --pan belongs to a plug-in: give it after the --plugin it is for";
        return false;
    }
    // After an effect the target is no longer the plug-in, so a --pan there is refused instead of
    // being applied to the plug-in before it.
    if (name == "--pan" && *target != TargetPlugin) {
        *error = "option --pan places a plug-in in the mix, and an effect has none: give it after the --plugin, "
                 "before its first --effect";
        return false;
    }
    if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
    if (name == "--pan") {
        PluginOptions& plugin = options->plugins.back();
        // Shares the plug-in's own list with --program, --volume and --preset, so each plug-in can
        // be placed once.
        if (!FirstTime(&plugin.given, name, " for plug-in '" + plugin.path + "'", error)) return false;
        long number;
        if (!IntegerOption(name, value, -100, 100, &number, error)) return false;
        plugin.pan = (int)number;
        return true;
    }
    if (value.empty()) {
        *error = "option " + name + " needs a value";
        return false;
    }
    // An effect is kept as the same type as a plug-in, which is how it can take --program,
    // --volume, --preset, --param and --automate of its own.
    PluginOptions effect;
    effect.path = value;
    if (name == "--effect") {
        // The effect joins the last plug-in's chain in the order typed, and the options that
        // follow now go to it.
        options->plugins.back().effects.push_back(effect);
        *target = TargetEffect;
    } else {
        // The options that follow go to this effect until a --plugin or an --effect comes along.
        options->masterEffects.push_back(effect);
        *target = TargetMasterEffect;
    }
    return true;
}

// --rate, --format and --fixed-time. True when arg was one of them.
bool ParseStudioOption(ArgCursor& cursor, const std::string& name, std::string value, bool hasValue,
                       SongOptions* options, std::vector<std::string>* given, bool* handled, std::string* error) {
    *handled = name == "--rate" || name == "--format" || name == "--fixed-time";
    if (!*handled) return true;
    // A plain switch: it takes no value, and giving it twice changes nothing, so it skips the test
    // for repeats below.
    if (name == "--fixed-time") {
        options->fixedTime = true;
        return true;
    }
    if (!FirstTime(given, name, "", error) || !TakeValue(cursor, name, &value, hasValue, error)) return false;
    if (name == "--rate") {
        long number;
        if (!IntegerOption(name, value, 22050, 192000, &number, error)) return false;
        options->rate = (int)number;
        return true;
    }
    // Parsed only to check the name; the text itself is what is stored.
    SongSampleFormat format;
    if (!SongSampleFormat_FromName(value, &format)) {
        *error = "option --format takes s16, s24, s32 or f32, not '" + value + "'";
        return false;
    }
    options->format = value;
    return true;
}

// What the output file can hold of the format asked.
bool CheckFormat(const SongOptions& options, std::string* error) {
    // No format and s16 suit each kind of file, so only the others need checking.
    if (options.format.empty() || options.format == "s16") return true;
    if (options.outKind == OutputMp3) {
        *error = "--format is for WAV and FLAC output: an MP3 file is encoded from the 16-bit mix";
        return false;
    }
    // s16 has already returned, which leaves s24 as the only format a FLAC file can take; s32 and
    // f32 end here.
    if (options.outKind == OutputFlac && options.format != "s24") {
        *error = "a FLAC file holds 16 or 24 bits: --format s16 or s24, not " + options.format;
        return false;
    }
    // WAV takes every format, and so does play without an output file.
    return true;
}

// The options a song and a live session take alike: Options is SongOptions
// or LiveOptions, whose members of these names mean the same. The channel
// map goes to channelMap as given.
template <typename Options>
bool ParseSessionOption(ArgCursor& cursor, const std::string& name, std::string value, bool hasValue,
                        Options* options, std::string* channelMap, bool* bitrateGiven, bool* handled,
                        std::string* error) {
    *handled = true;
    // Every branch either fills in its option or returns an error; a name that matches none leaves
    // through the last else with *handled false. Refusing repeats is left to the caller, before
    // this is called.
    long number;
    if (name == "--quiet" || name == "-q") {
        options->quiet = true;
    } else if (name == "--json") {
        options->json = true;
    } else if (name == "--isolate") {
        options->isolate = true;
    } else if (name == "--threads") {
        if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
        if (!IntegerOption(name, value, 1, 64, &number, error)) return false;
        options->threads = (int)number;
    } else if (name == "--device") {
        return StringOption(cursor, name, value, hasValue, &options->device, error);
    } else if (name == "--encoder") {
        return StringOption(cursor, name, value, hasValue, &options->encoderPath, error);
    } else if (name == "--bitrate") {
        if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
        // The range only bounds the number, and the list decides: 100 lies within 8 to 640 but is
        // refused, while 128 passes.
        if (!ParseInteger(value, 8, 640, &number) || !IsMp3Bitrate(number)) {
            *error = std::string("option --bitrate takes an MP3 bit rate in kbit/s (") + Options_BitrateList() +
                     "), not '" + value + "'";
            return false;
        }
        options->bitrate = (int)number;
        *bitrateGiven = true;
    } else if (name == "--channel-map") {
        // The library's song pipeline reads the map: the command checks its
        // job before anything is loaded.
        if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
        // Kept apart from the text so that an empty map can be told from none at all.
        options->channelMapGiven = true;
        *channelMap = value;
    } else {
        *handled = false;
    }
    return true;
}

}  // namespace

const char* Options_BitrateList() {
    return "32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320";
}

// An ending that the song code does not know becomes OutputNone, which the parsers turn into an
// error of their own.
OutputKind Options_OutputKindOf(const std::string& path) {
    switch (SongJob_OutputKindOf(path)) {
        case SongOutputWav: return OutputWav;
        case SongOutputMp3: return OutputMp3;
        case SongOutputFlac: return OutputFlac;
        default: return OutputNone;
    }
}

// Serves both render and play: needOutput is true for render, which must have --out and takes none
// of the sound device options. Each argument is offered to the parsers in turn, and what depends
// on several options is checked after the loop, so their order on the line matters only for those
// tied to a plug-in.
bool Options_ParseSong(const std::vector<std::string>& args, bool needOutput, SongOptions* options,
                       std::string* error) {
    *options = SongOptions();
    std::vector<std::string> given;
    bool bitrateGiven = false;
    ChainTarget target = TargetPlugin;
    ArgCursor cursor = {&args, 0};
    while (cursor.next < args.size()) {
        const std::string& arg = args[cursor.next++];
        // Help wins as soon as it is met: the arguments after it are not read, and the checks for
        // missing options are skipped.
        if (IsHelp(arg)) {
            options->help = true;
            return true;
        }
        std::string name, value;
        bool hasValue, handled;
        SplitOption(arg, &name, &value, &hasValue);
        // Has to come before ParsePluginOption, because it moves the target back to the plug-in
        // when it sees --plugin.
        if (!ParseChainOption(cursor, name, value, hasValue, options, &target, &handled, error)) return false;
        if (handled) continue;
        if (!ParseStudioOption(cursor, name, value, hasValue, options, &given, &handled, error)) return false;
        if (handled) continue;
        // The target is resolved here, after the chain parser may have changed it.
        if (!ParsePluginOption(cursor, name, value, hasValue, &options->plugins, &handled, error,
                               ChainTarget_Resolve(options, target)))
            return false;
        if (handled) continue;
        long number;
        // These may be given once. The test comes before any value is taken, so a repeat is
        // reported as such even if its value is bad.
        bool single = name == "--midi" || name == "--out" || name == "--encoder" || name == "--bitrate" ||
                      name == "--tail" || name == "--channel-map" || name == "--threads" ||
                      name == "--period" || name == "--buffers" || name == "--device";
        bool liveOnly = name == "--period" || name == "--buffers" || name == "--device";
        // Tested before the value is read, so that render names the real reason and does not
        // complain about the number.
        if (liveOnly && needOutput) {
            *error = "option " + name + " is for play: render has no sound device";
            return false;
        }
        if (single && !FirstTime(&given, name, "", error)) return false;
        if (!ParseSessionOption(cursor, name, value, hasValue, options, &options->channelMap, &bitrateGiven,
                                &handled, error))
            return false;
        if (handled) continue;
        if (name == "--period") {
            if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
            if (!IntegerOption(name, value, 32, 8192, &number, error)) return false;
            options->period = (int)number;
        } else if (name == "--buffers") {
            if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
            if (!IntegerOption(name, value, 2, 16, &number, error)) return false;
            options->buffers = (int)number;
        } else if (name == "--midi") {
            if (!StringOption(cursor, name, value, hasValue, &options->midiPath, error)) return false;
        } else if (name == "--out") {
            if (!StringOption(cursor, name, value, hasValue, &options->outPath, error)) return false;
        } else if (name == "--tail") {
            if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
            // The text comes straight from --tail, so 2.5 is fine while nan, a negative number or
            // anything past 600 is not.
            if (!ParseNumber(value, 0.0, 600.0, &options->tailSeconds)) {
                *error = "option --tail takes seconds from 0 to 600, not '" + value + "'";
                return false;
            }
        } else {
            // Uses the argument as typed, with any =value still on it.
            return UnknownOption(arg, error);
        }
    }

    if (options->plugins.empty()) {
        *error = "no plug-in given: name one or more with --plugin PATH";
        return false;
    }
    if (options->midiPath.empty()) {
        *error = "no song given: name a MIDI file with --midi SONG.mid";
        return false;
    }
    if (options->outPath.empty() && needOutput) {
        *error = "no output file given: name one with --out OUT.wav or --out OUT.mp3";
        return false;
    }
    // Play may have no output file, and outKind then keeps the value it started with.
    if (!options->outPath.empty()) {
        options->outKind = Options_OutputKindOf(options->outPath);
        if (options->outKind == OutputNone) {
            *error = "cannot tell the output format of '" + options->outPath +
                     "': the file name must end in .wav or .mp3 (or .flac, lossless)";
            return false;
        }
    }
    // Needs outKind, so it cannot move above the block that sets it.
    if (!CheckFormat(*options, error)) return false;
    if (options->outKind == OutputMp3 && options->encoderPath.empty()) {
        *error = "MP3 output needs an encoder library: name it with --encoder LIBRARY (a library "
                 "with the BladeEnc interface)";
        return false;
    }
    // bitrateGiven is needed because the stored number does not tell a rate that was typed from
    // one that was already there.
    if (options->outKind != OutputMp3 && (bitrateGiven || !options->encoderPath.empty())) {
        *error = "--encoder and --bitrate are for MP3 output only";
        return false;
    }
    return true;
}

// Collects plug-ins and bare words into lists first and counts them afterwards, so that too many
// can be told from none in the message.
bool Options_ParsePreset(const std::vector<std::string>& args, PresetOptions* options,
                         std::string* error) {
    *options = PresetOptions();
    std::vector<PluginOptions> plugins;
    std::vector<std::string> files;
    ArgCursor cursor = {&args, 0};
    while (cursor.next < args.size()) {
        const std::string& arg = args[cursor.next++];
        if (IsHelp(arg)) {
            options->help = true;
            return true;
        }
        // Only the first save or load is the action. A later one falls through and is taken as the
        // program file's name.
        if (options->action.empty() && (arg == "save" || arg == "load")) {
            options->action = arg;
            continue;
        }
        std::string name, value;
        bool hasValue, handled;
        SplitOption(arg, &name, &value, &hasValue);
        // No target is passed, so the options go to the last --plugin.
        if (!ParsePluginOption(cursor, name, value, hasValue, &plugins, &handled, error)) return false;
        if (handled) continue;
        // Tested only after the plug-in options had their turn; a bare word that is left is a
        // file.
        if (!arg.empty() && arg[0] == '-') return UnknownOption(arg, error);
        files.push_back(arg);
    }
    if (options->action.empty()) {
        *error = "say what to do: orvane preset save ... or orvane preset load ...";
        return false;
    }
    if (plugins.size() != 1) {
        *error = plugins.empty() ? "no plug-in given: name it with --plugin PATH"
                                 : "orvane preset works on one plug-in at a time";
        return false;
    }
    if (files.size() != 1) {
        *error = files.empty() ? "no program file given: name it last, as FILE.fxp"
                               : "one program file at a time, not " + std::to_string(files.size());
        return false;
    }
    // Looks at the value and not at whether the option was typed, so --volume 100 passes.
    if (plugins[0].volume != 100) {
        *error = "--volume means nothing to a program file";
        return false;
    }
    if (!plugins[0].automation.empty()) {
        *error = "--automate means nothing to a program file: it is for render and play";
        return false;
    }
    // Saving can apply parameters before it writes the file, while loading passes the file on
    // unchanged.
    if (!plugins[0].params.empty() && options->action == "load") {
        *error = "orvane preset load hands the file over as it is: --param is for save and render";
        return false;
    }
    if (options->action == "load" && !plugins[0].preset.empty()) {
        *error = "orvane preset load takes the file to load as its last argument, not --preset";
        return false;
    }
    // The tests above guarantee exactly one entry in each list.
    options->plugin = plugins[0];
    options->file = files[0];
    return true;
}

// Takes its words whole, without SplitOption, as neither switch has a value. Plug-in files keep
// the order they were given in.
bool Options_ParseInfo(const std::vector<std::string>& args, InfoOptions* options, std::string* error) {
    *options = InfoOptions();
    for (const std::string& arg : args) {
        if (IsHelp(arg)) {
            options->help = true;
            return true;
        }
        if (arg == "--params") {
            options->params = true;
            continue;
        }
        if (arg == "--json") {
            options->json = true;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') return UnknownOption(arg, error);
        options->plugins.push_back(arg);
    }
    if (options->plugins.empty()) {
        *error = "name one or more plug-in files: orvane info PLUGIN...";
        return false;
    }
    return true;
}

bool Options_ParseBatch(const std::vector<std::string>& args, BatchOptions* options, std::string* error) {
    *options = BatchOptions();
    std::vector<std::string> given;
    ArgCursor cursor = {&args, 0};
    while (cursor.next < args.size()) {
        const std::string& arg = args[cursor.next++];
        if (IsHelp(arg)) {
            options->help = true;
            return true;
        }
        std::string name, value;
        bool hasValue;
        SplitOption(arg, &name, &value, &hasValue);
        if (name == "-j" || name == "--jobs" || name == "--timeout") {
            // -j and --jobs are noted under one name, so -j 2 --jobs 4 is refused as a repeat.
            if (!FirstTime(&given, name == "-j" ? "--jobs" : name, "", error)) return false;
            if (!TakeValue(cursor, name, &value, hasValue, error)) return false;
            long number;
            if (name == "--timeout") {
                // The lower limit of 0.001 keeps out 0, and 86400 seconds is one day.
                if (!ParseNumber(value, 0.001, 86400.0, &options->timeoutSeconds)) {
                    *error = "option --timeout takes seconds, more than 0 and at most 86400, not '" + value + "'";
                    return false;
                }
            } else {
                if (!IntegerOption(name, value, 1, 256, &number, error)) return false;
                options->workers = (int)number;
            }
        } else if (name == "--resume") {
            options->resume = true;
        } else if (name == "--quiet" || name == "-q") {
            options->quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return UnknownOption(arg, error);
        } else if (options->jobsPath.empty()) {
            options->jobsPath = arg;
        } else {
            return UnknownOption(arg, error);
        }
    }
    if (options->jobsPath.empty()) {
        *error = "name the jobs file: orvane batch JOBS.jsonl (one JSON object a line)";
        return false;
    }
    return true;
}

// Reads a live session's options the way Options_ParseSong reads a song's, but without effects,
// pan or studio options, which end up as unknown here. The checks that join several options wait
// until the end of the loop.
bool Options_ParseLive(const std::vector<std::string>& args, LiveOptions* options, std::string* error) {
    *options = LiveOptions();
    // The map stays text until the end, since reading it takes the number of plug-ins and more may
    // still follow.
    std::string channelMap;
    std::vector<std::string> given;
    bool bitrateGiven = false;
    ArgCursor cursor = {&args, 0};
    while (cursor.next < args.size()) {
        const std::string& arg = args[cursor.next++];
        if (IsHelp(arg)) {
            options->help = true;
            return true;
        }
        std::string name, value;
        bool hasValue, handled;
        SplitOption(arg, &name, &value, &hasValue);
        if (!ParsePluginOption(cursor, name, value, hasValue, &options->plugins, &handled, error)) return false;
        if (handled) continue;
        bool single = name == "--record" || name == "--encoder" || name == "--bitrate" || name == "--channel-map" ||
                      name == "--threads" || name == "--device" || name == "--jack-name" || name == "--midi-in";
        // Covers the options that take one value for the whole session; --no-connect may be
        // repeated without harm.
        if (single && !FirstTime(&given, name, "", error)) return false;
        if (!ParseSessionOption(cursor, name, value, hasValue, options, &channelMap, &bitrateGiven, &handled,
                                error))
            return false;
        if (handled) continue;
        if (name == "--no-connect") {
            options->noConnect = true;
        } else if (name == "--record") {
            if (!StringOption(cursor, name, value, hasValue, &options->recordPath, error)) return false;
        } else if (name == "--jack-name") {
            if (!StringOption(cursor, name, value, hasValue, &options->jackName, error)) return false;
            // size() counts bytes, so a name with accented letters in UTF-8 reaches the limit with
            // fewer than 63 characters.
            if (options->jackName.size() > 63) {
                *error = "--jack-name takes a JACK client name of at most 63 bytes";
                return false;
            }
        } else if (name == "--midi-in") {
            if (!StringOption(cursor, name, value, hasValue, &options->midiIn, error)) return false;
        } else {
            return UnknownOption(arg, error);
        }
    }
    if (options->plugins.empty()) {
        *error = "no plug-in given: name one or more with --plugin PATH";
        return false;
    }
    // ParsePluginOption accepts --automate for every command, so it has to be refused here, where
    // there is no song time to follow.
    for (const PluginOptions& plugin : options->plugins)
        if (!plugin.automation.empty()) {
            *error = "--automate follows a song's time: it is for render and play, not live";
            return false;
        }
    if (!options->recordPath.empty()) {
        options->recordKind = Options_OutputKindOf(options->recordPath);
        if (options->recordKind == OutputNone) {
            *error = "cannot tell the format of '" + options->recordPath + "': the file name must end in .wav or .mp3";
            return false;
        }
    }
    // Runs after the recording's kind is known. The test below covers the reverse case, MP3
    // options without an MP3 recording.
    if (options->recordKind == OutputMp3 && options->encoderPath.empty()) {
        *error = "an MP3 recording needs an encoder library: name it with --encoder LIBRARY";
        return false;
    }
    if (options->recordKind != OutputMp3 && (bitrateGiven || !options->encoderPath.empty())) {
        *error = "--encoder and --bitrate are for an MP3 recording only";
        return false;
    }
    bool jack = options->device == "jack";
    // Refused rather than ignored, so nobody believes they named a client that will not exist.
    if (!jack && (!options->jackName.empty() || options->noConnect)) {
        *error = "--jack-name and --no-connect are for --device jack";
        return false;
    }
    if (jack && !options->midiIn.empty()) {
        *error = "with --device jack MIDI comes in on the client's midi_in port: connect to it instead of --midi-in";
        return false;
    }
    // Called even when no map was given, with an empty text, so the routes are filled in by the
    // same code either way. Its result is the result of the whole parse.
    return SongChannelMap_Parse(channelMap, (int)options->plugins.size(), options->routes, error);
}

// Knows only help and --json; a bare word is refused too, by the same call as an unknown option.
bool Options_ParseDevices(const std::vector<std::string>& args, DevicesOptions* options, std::string* error) {
    *options = DevicesOptions();
    for (const std::string& arg : args) {
        if (IsHelp(arg)) {
            options->help = true;
            return true;
        }
        if (arg == "--json") {
            options->json = true;
            continue;
        }
        return UnknownOption(arg, error);
    }
    return true;
}
