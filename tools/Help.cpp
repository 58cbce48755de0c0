// The help texts of the orvane command.
#include <cstdio>

#include "tools/Commands.h"

namespace {

const char OverviewHelp[] =
    "orvane: host VST 2 instrument plug-ins, play MIDI songs through them and record the\n"
    "mix as WAV or MP3, with the Orvane library.\n"
    "\n"
    "Usage:\n"
    "  orvane info PLUGIN...                       what each plug-in says about itself\n"
    "  orvane render --plugin PATH [...] --midi SONG.mid --out OUT.wav|OUT.mp3\n"
    "                                              render a song offline to a file\n"
    "  orvane play --plugin PATH [...] --midi SONG.mid [--out REC.wav]\n"
    "                                              play a song live on the sound device\n"
    "  orvane preset save|load --plugin PATH FILE.fxp\n"
    "                                              save or load a plug-in's program file\n"
    "\n"
    "Each command has its own help: orvane render --help, and so on.\n"
    "The Orvane library is loaded from the folder of this executable.\n"
    "Exit status: 0 done, 1 something could not be done, 2 a wrong command line.\n";

const char InfoHelp[] =
    "Usage: orvane info PLUGIN...\n"
    "\n"
    "Loads each plug-in and prints its name, vendor, programs and editor size.\n"
    "A plug-in that does not load is reported and the others are still shown;\n"
    "the exit status is then 1.\n";

const char SongOptionsHelp[] =
    "Plug-ins (give one or more; the options after a --plugin are its own):\n"
    "  --plugin PATH          a VST 2 instrument plug-in library\n"
    "    --program N          its program N (from 0; see orvane info), else program 0\n"
    "    --volume PERCENT     its level in the mix, 100 unchanged (default), 0 silent,\n"
    "                         negative inverts\n"
    "    --preset FILE.fxp    a program file loaded into the chosen program\n"
    "\n"
    "Song:\n"
    "  --midi SONG.mid        a Standard MIDI File, format 0 or 1\n"
    "  --channel-map MAP      which plug-in hears which MIDI channel, as CHANNEL=PLUGIN\n"
    "                         pairs: --channel-map 1=1,10=2 or 1-9=1,10=2 (channels 1 to\n"
    "                         16, plug-ins numbered from 1 in the order given). Channels\n"
    "                         not named go nowhere. Without it every plug-in hears every\n"
    "                         channel.\n"
    "  --tail SECONDS         how long to go on after the song's end, for releases and\n"
    "                         echoes (default 2)\n"
    "  --quiet, -q            no progress bar\n";

const char RenderHelp[] =
    "Usage: orvane render --plugin PATH [plug-in options] [--plugin PATH ...]\n"
    "                     --midi SONG.mid --out OUT.wav|OUT.mp3 [options]\n"
    "\n"
    "Renders the song offline, as fast as the plug-ins allow, into a WAV or MP3 file\n"
    "of 44100 Hz 16-bit stereo, and prints its length, level and render speed.\n"
    "\n"
    "%s"
    "\n"
    "Output:\n"
    "  --out FILE             .wav or .mp3, chosen by the file name\n"
    "  --encoder LIBRARY      for MP3: an encoder library with the BladeEnc interface\n"
    "  --bitrate KBPS         for MP3: 32 to 320 kbit/s (default 192)\n";

const char PlayHelp[] =
    "Usage: orvane play --plugin PATH [plug-in options] [--plugin PATH ...]\n"
    "                   --midi SONG.mid [options]\n"
    "\n"
    "Plays the song live on the system's sound device, sending each MIDI event as its\n"
    "time comes. Ctrl-C stops at once and cleanly.\n"
    "\n"
    "%s"
    "\n"
    "Recording while playing:\n"
    "  --out FILE             also record what is played, to .wav or .mp3\n"
    "  --encoder LIBRARY      for MP3: an encoder library with the BladeEnc interface\n"
    "  --bitrate KBPS         for MP3: 32 to 320 kbit/s (default 192)\n";

const char PresetHelp[] =
    "Usage: orvane preset save --plugin PATH [--program N] [--preset IN.fxp] FILE.fxp\n"
    "       orvane preset load --plugin PATH [--program N] FILE.fxp\n"
    "\n"
    "save writes the plug-in's current program (program N if given, after loading\n"
    "IN.fxp if given) to a VST 2 program file.\n"
    "load hands a program file to the plug-in (into program N if given) and says\n"
    "whether the library could: the file must be there and made for this plug-in.\n"
    "To render with a program file: orvane render --plugin PATH --preset FILE.fxp ...\n";

}  // namespace

const char* Command_Help(const std::string& command) {
    static char text[8192];
    if (command == "info") return InfoHelp;
    if (command == "preset") return PresetHelp;
    if (command == "render") {
        std::snprintf(text, sizeof text, RenderHelp, SongOptionsHelp);
        return text;
    }
    if (command == "play") {
        std::snprintf(text, sizeof text, PlayHelp, SongOptionsHelp);
        return text;
    }
    return OverviewHelp;
}

int Command_Fail(int code, const std::string& text) {
    std::fprintf(stderr, "orvane: %s\n", text.c_str());
    return code;
}

int Command_UsageError(const std::string& command, const std::string& text) {
    std::fprintf(stderr, "orvane: %s\n(see orvane %s--help)\n", text.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return 2;
}
