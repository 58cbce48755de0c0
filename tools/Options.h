// The orvane command's options: what each command takes, parsed and checked
// before anything is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Exit codes.
const int ExitOk = 0;
const int ExitFailure = 1;        // something the command was asked to do did not work
const int ExitUsage = 2;          // the command line itself is wrong
const int ExitPluginFailed = 3;   // rendered to the end, but a plug-in failed and was switched off
const int ExitInterrupted = 130;  // render stopped by Ctrl-C or SIGTERM; the file holds what was rendered

// One --param: a parameter named or numbered, and the value it gets.
struct ParamSetting {
    std::string name;  // as given: a name, or an index in decimal
    double value;      // 0 to 1
};

struct PluginOptions {
    std::string path;
    int program = -1;      // -1: the plug-in's program 0, as loaded
    int volume = 100;      // percent
    std::string preset;    // a program file loaded after the program is chosen; empty: none
    std::vector<ParamSetting> params;  // applied after the program and the preset, in order
    std::vector<std::string> given;    // the single-value options given for it, to refuse a second
    int pan = 0;                       // --pan: -100 left .. 100 right
    std::vector<PluginOptions> effects;  // --effect after it, in order
};

enum OutputKind { OutputNone, OutputWav, OutputMp3, OutputFlac };

struct SongOptions {
    std::vector<PluginOptions> plugins;
    std::string midiPath;
    std::string outPath;
    OutputKind outKind = OutputNone;
    std::string encoderPath;
    int bitrate = 192;       // kbit/s
    double tailSeconds = 2.0;
    bool channelMapGiven = false;
    std::string channelMap;  // as given: the song pipeline reads it
    int threads = 0;         // 0: the library's default
    // play: the player's block and queue (0: the library's setting) and device ("": its setting).
    int period = 0;
    int buffers = 0;
    std::string device;
    bool isolate = false;    // every plug-in in a bridge process of its own
    bool quiet = false;
    bool json = false;
    bool help = false;
    // The studio's: engine rate (0: the library's), file format ("": the
    // library's), the fixed record instead of the song's time, the effects
    // on the whole mix.
    int rate = 0;
    std::string format;
    bool fixedTime = false;
    std::vector<PluginOptions> masterEffects;
};

struct PresetOptions {
    std::string action;     // "save" or "load"
    PluginOptions plugin;
    std::string file;
    bool help = false;
};

struct InfoOptions {
    std::vector<std::string> plugins;
    bool params = false;
    bool json = false;
    bool help = false;
};

struct BatchOptions {
    std::string jobsPath;
    int workers = 0;         // 0: one per core
    double timeoutSeconds = 0;  // 0: none
    bool resume = false;
    bool quiet = false;
    bool help = false;
};

struct LiveOptions {
    std::vector<PluginOptions> plugins;
    std::vector<int> routes[16];  // as SongOptions's
    bool channelMapGiven = false;
    std::string recordPath;       // --record: empty none
    OutputKind recordKind = OutputNone;
    std::string encoderPath;
    int bitrate = 192;
    std::string device;           // --device: empty the library's choice
    std::string jackName;         // --jack-name: empty the library's choice
    bool noConnect = false;
    std::string midiIn;           // --midi-in: empty a port of its own
    int threads = 0;
    bool isolate = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
};

struct DevicesOptions {
    bool json = false;
    bool help = false;
};

// Each parser gets the arguments after the command's name. False with a
// sentence in *error for a command line that cannot be carried out.
// needOutput: render wants --out, play may go without.
bool Options_ParseSong(const std::vector<std::string>& args, bool needOutput, SongOptions* options,
                       std::string* error);
bool Options_ParsePreset(const std::vector<std::string>& args, PresetOptions* options,
                         std::string* error);
bool Options_ParseInfo(const std::vector<std::string>& args, InfoOptions* options, std::string* error);
bool Options_ParseLive(const std::vector<std::string>& args, LiveOptions* options, std::string* error);
bool Options_ParseDevices(const std::vector<std::string>& args, DevicesOptions* options, std::string* error);
bool Options_ParseBatch(const std::vector<std::string>& args, BatchOptions* options, std::string* error);

// "out.WAV" -> OutputWav; anything but .wav, .mp3 and .flac -> OutputNone.
OutputKind Options_OutputKindOf(const std::string& path);
// The MP3 bit rates the encoder takes, in kbit/s, as a sentence's list.
const char* Options_BitrateList();
