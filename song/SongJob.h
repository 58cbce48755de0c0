// A song job: what one render does, read from its JSON description (a line
// of an `orvane batch` jobs file). Every value is checked here, in the words
// the orvane command uses for the option that says the same, before any
// file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SongParam {
    std::string name;  // as given: a name, or an index in decimal
    double value;      // 0 to 1
};

struct SongPlugin {
    std::string path;
    int program = -1;    // -1: the plug-in's program 0, as loaded
    int volume = 100;    // percent
    std::string preset;  // a program file loaded after the program is chosen; empty: none
    std::vector<SongParam> params;  // after the program and the preset, in order
    // Studio members. An effect is read as a plug-in without these: it has
    // no chain of its own and no pan.
    int pan = 0;                       // -100 left .. 100 right
    std::vector<SongPlugin> effects;   // after the instrument, in order
};

enum SongOutputKind { SongOutputNone, SongOutputWav, SongOutputMp3, SongOutputFlac };

// The samples of a job's file (WAV; FLAC holds 16 or 24 bits) and of the
// audio handed to the caller: s16 is the 16-bit mix, the deeper ones take
// the float mix before it is brought to 16 bits.
enum SongSampleFormat { SongFormatS16, SongFormatS24, SongFormatS32, SongFormatF32 };

// What a job says, checked. A member jobs take later (a rate of their own,
// an output format, a plug-in's effects or pan, automation) is read where
// its neighbours are (the job's members, a plug-in's members, in
// SongJob.cpp) and carried here, for the render to hand to the engine.
struct SongJob {
    std::string midi;
    std::string out;
    SongOutputKind outKind = SongOutputNone;
    // False: the song goes through the plug-ins of the caller's host.
    bool hasPlugins = false;
    std::vector<SongPlugin> plugins;
    double tailSeconds = 2.0;
    std::string channelMap;  // as given; empty: every channel to every plug-in
    std::string encoder;
    int bitrate = 192;       // kbit/s
    int threads = 0;         // 0: as the host has it
    // Studio members.
    int rate = 0;            // frames per second; 0: the engine's rate as it stands
    bool formatGiven = false;
    SongSampleFormat format = SongFormatS16;
    bool fixedTime = false;  // plug-ins see the fixed record, not the song's time
    std::vector<SongPlugin> masterEffects;  // over the whole mix, in order
};

// "s24" -> SongFormatS24 and so on. False for any other name.
bool SongSampleFormat_FromName(const std::string& name, SongSampleFormat* format);
const char* SongSampleFormat_Name(SongSampleFormat format);
// The pair VstHost_SetOutputSampleFormat takes for a format.
void SongSampleFormat_Bits(SongSampleFormat format, int32_t* bits, int32_t* isFloat);

// Reads and checks a job. False with a sentence in *error.
bool SongJob_Parse(const std::string& text, SongJob* job, std::string* error);

// "out.WAV" -> SongOutputWav; anything but .wav, .mp3 and .flac -> SongOutputNone.
SongOutputKind SongJob_OutputKindOf(const std::string& path);

// The plug-ins (by position) each MIDI channel 0 to 15 goes to, from a
// channel map ("1=1,10=2,2-9=1": channels 1 to 16, plug-ins numbered from 1);
// an empty map sends every channel to every plug-in. False with a sentence
// when the map is not one or names a plug-in past pluginCount.
bool SongChannelMap_Parse(const std::string& text, int pluginCount, std::vector<int> routes[16],
                          std::string* error);
