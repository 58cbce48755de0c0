// The help texts of the orvane command.
#include <cstdio>

#include "tools/Commands.h"

namespace {

// Holds the command's help texts, hands out the one asked for and prints the error lines that
// point to them. Some texts are returned as they stand; render, play, batch and the general text
// are printf formats that Command_Help completes with blocks they have in common. The completed
// texts share one static buffer, so each replaces the one before. Command_Fail and
// Command_UsageError write to standard error and give back an exit code, so a command can report
// and return in one statement.
const char OverviewHelp[] =
    "orvane: host VST 2 instrument plug-ins, play MIDI songs through them and record the\n"
    "mix as WAV or MP3, with the Orvane library.\n"
    "\n"
    "Usage:\n"
    "  orvane info [--params] [--json] PLUGIN...   what each plug-in says about itself\n"
    "  orvane render --plugin PATH [...] --midi SONG.mid --out OUT.wav|OUT.mp3\n"
    "                                              render a song offline to a file\n"
    "  orvane play --plugin PATH [...] --midi SONG.mid [--out REC.wav]\n"
    "                                              play a song live on the sound device\n"
    "  orvane preset save|load --plugin PATH FILE.fxp\n"
    "                                              save or load a plug-in's program file\n"
    "  orvane live --plugin PATH [...] [--device jack] [--record REC.wav]\n"
    "                                              play the plug-ins from MIDI input until Ctrl-C\n"
    "  orvane devices [--json]                     the sound devices and MIDI inputs here\n"
    "  orvane scan [FOLDER...] [--json] [--rescan] the VST 2, VST 3 and CLAP plug-ins installed\n"
    "  orvane batch JOBS.jsonl [-j N] [--timeout SECONDS] [--resume]\n"
    "                                              render many songs, each in a fresh process\n"
    "  orvane --version                            the versions of orvane and of the library\n"
    "\n"
    "Each command has its own help: orvane render --help, and so on.\n"
    "The Orvane library is loaded from the folder of this executable. A plug-in given\n"
    "by a bare file name is looked for beside this executable, then in the current\n"
    "folder; a path is taken as it is.\n"
    "\n"
    "%s";

// Fills the last %s of the general, render, play and batch texts, so a change to the exit codes is
// written once for all four. It goes in as an argument and not as a format, so a percent sign here
// would need no doubling. Status 2 is what Command_UsageError answers.
const char ExitHelp[] =
    "Exit status:\n"
    "    0  done\n"
    "    1  something could not be done: a plug-in, MIDI file or encoder that does not\n"
    "       load, an output that cannot be written whole (the reason is given), no\n"
    "       sound device for play\n"
    "    2  a wrong command line\n"
    "    3  rendered or played to the end, but a plug-in failed on the way and was\n"
    "       switched off (its name and the song time are given)\n"
    "  130  render interrupted by Ctrl-C or SIGTERM: the file is finished properly and\n"
    "       holds what was rendered until then (a second Ctrl-C ends at once)\n"
    "  For play, Ctrl-C is the way to stop early: it stops cleanly with status 0.\n"
    "  For batch: 0 every job done, 1 some job failed or timed out, 3 some job's\n"
    "  plug-in failed (and no job failed otherwise), 130 interrupted.\n";

// Returned without formatting, so it has no %s slot and states its own exit status instead of
// taking in ExitHelp. The promises at its end are kept by the loop in Command_Info, which records
// a plug-in that fails and goes on to the next; the plugins key is the one that loop's list is
// written under.
const char InfoHelp[] =
    "Usage: orvane info PLUGIN...\n"
    "\n"
    "       orvane info [--params] [--json] PLUGIN...\n"
    "\n"
    "Loads each plug-in and prints its name, vendor, kind, audio inputs and outputs,\n"
    "programs and editor size.\n"
    "  --params   also each parameter: index, name, value (0 to 1), display and unit\n"
    "  --json     one JSON object on standard output: {\"plugins\": [...]}\n"
    "A plug-in that does not load is reported (what the file is, when it is not a\n"
    "library this orvane can load) and the others are still shown; the exit status\n"
    "is then 1.\n";

// The options that render and play have in common, put in the first %s of both texts. An option
// that just one of the two accepts belongs in RenderHelp or PlayHelp instead, as --period and
// --buffers do. The block ends with its own newline, and the blank line after it comes from the
// text around it.
const char SongOptionsHelp[] =
    "Plug-ins (give one or more; the options after a --plugin are its own):\n"
    "  --plugin PATH          a VST 2 instrument plug-in library\n"
    "    --program N          its program N (from 0; see orvane info), else program 0\n"
    "    --volume PERCENT     its level in the mix, 100 unchanged (default), 0 silent,\n"
    "                         negative inverts\n"
    "    --preset FILE.fxp    a program file loaded into the chosen program\n"
    "    --param NAME=VALUE   a parameter set to VALUE (0 to 1) after the program and\n"
    "                         the preset; by name (as orvane info --params lists it,\n"
    "                         any case) or by index: --param Cutoff=0.4 --param 0=0.9.\n"
    "                         Give it as often as needed\n"
    "    --pan N              its place from -100 (left) to 100 (right), constant\n"
    "                         power; 0, the centre, as loaded\n"
    "    --effect PATH        an effect plug-in after it (VST 2, VST 3 or CLAP), hearing\n"
    "                         its sound; give it as often as needed, in order. The\n"
    "                         --program, --preset, --param and --volume (its wet level)\n"
    "                         after an --effect are the effect's own\n"
    "  --master-effect PATH   an effect on the whole mix, in order, with its own options\n"
    "                         as --effect\n"
    "\n"
    "Song:\n"
    "  --midi SONG.mid        a Standard MIDI File, format 0 or 1\n"
    "  --channel-map MAP      which plug-in hears which MIDI channel, as CHANNEL=PLUGIN\n"
    "                         pairs: --channel-map 1=1,10=2 or 1-9=1,10=2 (channels 1 to\n"
    "                         16, plug-ins numbered from 1 in the order given). Channels\n"
    "                         not named go nowhere. Without it every plug-in hears every\n"
    "                         channel.\n"
    "  --tail SECONDS         how long to go on after the song's end, for releases and\n"
    "                         echoes: 0 to 600 (default 2)\n"
    "  --fixed-time           plug-ins see the fixed time record (position 0, 120 BPM,\n"
    "                         4/4) instead of the song's position, tempo and signature\n"
    "  --rate N               the engine rate, 22050 to 192000 frames a second (default\n"
    "                         44100): plug-ins run at it and the file is written at it\n"
    "\n"
    "Running:\n"
    "  --threads N            render the plug-ins of each block on N threads (1 to 64;\n"
    "                         the file is the same with any N)\n"
    "  --isolate              run every plug-in in a process of its own (a bridge\n"
    "                         program beside the library), so one that crashes or hangs\n"
    "                         is switched off and the song goes on without it\n"
    "  --json                 one JSON object on standard output with the outcome; the\n"
    "                         text meant for people goes to standard error\n"
    "  --quiet, -q            no progress bar (it is drawn only when standard error is a\n"
    "                         terminal); warnings and the summary are still printed\n"
    "\n"
    "Options that take one value may be given once. Warnings (on standard error): a\n"
    "plug-in that failed and was switched off, samples at full scale (clipping), a\n"
    "silent result and why it may be silent.\n";

// A printf format with two slots, the song options first and the exit status last. Both are %s, so
// swapping them would still compile and would print the blocks under the wrong headings. A percent
// sign meant to be printed has to be written twice here.
const char RenderHelp[] =
    "Usage: orvane render --plugin PATH [plug-in options] [--plugin PATH ...]\n"
    "                     --midi SONG.mid --out OUT.wav|OUT.mp3 [options]\n"
    "\n"
    "Renders the song offline, as fast as the plug-ins allow, into a WAV, FLAC or MP3\n"
    "file (44100 Hz 16-bit stereo unless --rate and --format say otherwise), and\n"
    "prints its length, level and render speed. Plug-ins see the song's position,\n"
    "tempo and time signature at every block.\n"
    "Ctrl-C or SIGTERM stops at the next block: the file is finished properly and\n"
    "holds the song up to there (exit status 130).\n"
    "\n"
    "%s"
    "\n"
    "Output:\n"
    "  --out FILE             .wav, .flac (lossless) or .mp3, chosen by the file name\n"
    "  --format FORMAT        the samples of a WAV file: s16 (the default), s24, s32\n"
    "                         (PCM) or f32 (float, the mix as made); FLAC takes s16\n"
    "                         or s24\n"
    "  --encoder LIBRARY      for MP3: an encoder library with the BladeEnc interface\n"
    "  --bitrate KBPS         for MP3: one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160,\n"
    "                         192, 224, 256, 320 kbit/s (default 192)\n"
    "\n"
    "%s";

// Has the same two slots in the same order as RenderHelp, because one snprintf call in
// Command_Help serves both. A slot added to one text must be added to the other as well, or the
// call's arguments no longer fit. The recording options repeat render's encoder and bitrate lines,
// so the two lists have to be changed together.
const char PlayHelp[] =
    "Usage: orvane play --plugin PATH [plug-in options] [--plugin PATH ...]\n"
    "                   --midi SONG.mid [options]\n"
    "\n"
    "Plays the song live on the system's sound device, sending each MIDI event as its\n"
    "time comes. Ctrl-C stops at once and cleanly (exit status 0). When the device\n"
    "does not play (none, or it cannot be opened), play stops at once with status 1\n"
    "and removes the recording, which would hold nothing.\n"
    "\n"
    "%s"
    "\n"
    "The sound device:\n"
    "  --device NAME          waveout (the default; on Linux ALSA's default PCM),\n"
    "                         waveout:N, alsa, alsa:PCM (e.g. alsa:hw:1,0), jack,\n"
    "                         wasapi or wasapi:NAME\n"
    "  --period FRAMES        the block the plug-ins render, 32 to 8192 (default 2048)\n"
    "  --buffers N            blocks queued on the device, 2 to 16 (default 2)\n"
    "Every event is stamped for its own frame, so the song keeps the timing of its\n"
    "offline render on any device and period; --json tells the period, buffers,\n"
    "latency, late events, device underruns and real-time priority granted.\n"
    "\n"
    "Recording while playing:\n"
    "  --out FILE             also record what is played, to .wav, .flac or .mp3\n"
    "  --format FORMAT        the recording's samples: s16, s24, s32 or f32, as render's\n"
    "  --encoder LIBRARY      for MP3: an encoder library with the BladeEnc interface\n"
    "  --bitrate KBPS         for MP3: one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160,\n"
    "                         192, 224, 256, 320 kbit/s (default 192)\n"
    "\n"
    "%s";

// Returned as it stands, like InfoHelp. What it says of load follows LoadPreset, which checks that
// the file exists and holds one program before the library sees it, and reports a file made for
// another plug-in as an error.
const char PresetHelp[] =
    "Usage: orvane preset save --plugin PATH [--program N] [--preset IN.fxp]\n"
    "                          [--param NAME=VALUE ...] FILE.fxp\n"
    "       orvane preset load --plugin PATH [--program N] FILE.fxp\n"
    "\n"
    "save writes the plug-in's current program (program N if given, after loading\n"
    "IN.fxp and setting the parameters if given) to a VST 2 program file.\n"
    "load hands a program file to the plug-in (into program N if given) and says\n"
    "whether the library could: the file must be there and made for this plug-in.\n"
    "To render with a program file: orvane render --plugin PATH --preset FILE.fxp ...\n";

// A printf format with one slot, at the end, for the exit status. The job example is plain text to
// printf, as braces and escaped quotes mean nothing to it, but a percent sign added to the example
// would have to be doubled.
const char BatchHelp[] =
    "Usage: orvane batch JOBS.jsonl [-j N] [--timeout SECONDS] [--resume] [--quiet]\n"
    "\n"
    "Renders every job of JOBS.jsonl, one JSON object a line (blank lines and lines\n"
    "starting with # are skipped):\n"
    "  {\"midi\": \"song.mid\", \"out\": \"song.wav\",\n"
    "   \"plugins\": [{\"path\": \"demosynth.so\", \"program\": 3, \"preset\": \"pad.fxp\",\n"
    "                \"params\": {\"Cutoff\": 0.4, \"0\": 0.9}, \"volume\": 80}],\n"
    "   \"tail\": 2, \"channel_map\": \"1=1,10=1\"}\n"
    "Only midi, out and plugins (each with a path) are needed; \"encoder\" and\n"
    "\"bitrate\" are for MP3 output. The studio's: \"rate\", \"format\" (s16, s24, s32,\n"
    "f32), \"fixed_time\" (true/false), \"master_effects\", and a plug-in's \"pan\" and\n"
    "\"effects\" (each effect as a plug-in: path, program, preset, params, volume),\n"
    "as the render options --rate, --format, --fixed-time, --master-effect, --pan and\n"
    "--effect. Relative paths are taken from the current folder;\n"
    "the folders an out names are made when they are missing.\n"
    "Each job is rendered in a fresh process of its own, by the song pipeline that\n"
    "orvane render uses, so nothing carries over from one job to the next, and its\n"
    "file is byte for byte what orvane render writes for the same options. A job's\n"
    "file appears under its name only once it is complete.\n"
    "\n"
    "  -j N, --jobs N         how many jobs run at once (default: one per core)\n"
    "  --timeout SECONDS      a job still running after this long is ended and\n"
    "                         reported; the others go on\n"
    "  --resume               skip jobs whose output file exists and is complete\n"
    "  --quiet, -q            no progress on standard error\n"
    "\n"
    "Standard output gets one JSON object a line as each job ends: job (its line\n"
    "number), out, status (ok, plugin_failed, failed, timeout, skipped,\n"
    "interrupted), seconds, peak and rms (full scale 1.0; null for MP3 and FLAC),\n"
    "error.\n"
    "Progress goes to standard error.\n"
    "\n"
    "%s";

}  // namespace

// The pointer is good for the whole run, but for render, play, batch and the general text its
// contents last just until the next call that builds one of these. A caller that wants two of them
// at once must copy the first.
const char* Command_Help(const std::string& command) {
    // Static because the function returns a pointer into it; a local array would be gone on
    // return. With a single buffer, two threads must not build texts at the same time.
    static char text[16384];
    // These five need no filling in and bypass the buffer, so their pointers keep their contents
    // whatever is asked for later. They are not read as formats either, so a percent sign in them
    // stands for itself.
    if (command == "info") return InfoHelp;
    if (command == "preset") return PresetHelp;
    if (command == "live") return LiveHelpText;
    if (command == "devices") return DevicesHelpText;
    if (command == "scan") return ScanHelpText;
    // Both texts are built by the same call, with just the format chosen by name.
    if (command == "render" || command == "play") {
        char options[8192];
        // Passing the block through "%s" copies it literally. The local copy needs to live no
        // longer than the next call, which copies it again into the static buffer.
        std::snprintf(options, sizeof options, "%s", SongOptionsHelp);
        // snprintf stops at the size of the buffer and still ends the text with a zero, so a text
        // that outgrew its 16384 bytes would lose its end, the exit status first, without an
        // error. The sizes need a look when much is added to the help.
        std::snprintf(text, sizeof text, command == "render" ? RenderHelp : PlayHelp, options, ExitHelp);
        return text;
    }
    if (command == "batch") {
        // The single slot takes ExitHelp, whose last lines explain how batch uses the codes.
        std::snprintf(text, sizeof text, BatchHelp, ExitHelp);
        return text;
    }
    // Reached for the empty name and also for one that matches no command, so a caller gets a
    // usable text and not a null pointer.
    std::snprintf(text, sizeof text, OverviewHelp, ExitHelp);
    return text;
}

// Handing back the code it was given lets callers write return Command_Fail(...). Command_Info
// instead ignores the answer for a plug-in that does not load, keeps the status itself and carries
// on.
int Command_Fail(int code, const std::string& text) {
    // The text goes in as an argument, so a percent sign in a file name is printed and not taken
    // for a conversion.
    std::fprintf(stderr, "orvane: %s\n", text.c_str());
    return code;
}

int Command_UsageError(const std::string& command, const std::string& text) {
    // The space is part of the inserted name: "devices" gives "see orvane devices --help", and an
    // empty name gives "see orvane --help" without a double space. The joined string is a
    // temporary that lives until the end of this statement, long enough for fprintf to read it.
    std::fprintf(stderr, "orvane: %s\n(see orvane %s--help)\n", text.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    // The same 2 that ExitHelp lists for a wrong command line.
    return 2;
}
