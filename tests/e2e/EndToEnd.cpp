// The orvane command as its users run it: the executable of this build
// folder started as a process, with the demo synth and, natively, Debian's
// own plug-ins; what it writes is measured (length, level, pitch, where notes
// start), and what it says when a user gets something wrong is checked.
// Runs with the build folder as working directory; MIDI files come from
// csvmidi at build time (e2e/), output goes to scratch/.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/AudioCheck.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
const char* const OrvaneCommand = "orvane.exe";
const char* const LibrarySuffix = ".dll";
#else
const char* const OrvaneCommand = "./orvane";
const char* const LibrarySuffix = ".so";
#endif

const size_t FrameRate = 44100;

std::string DemoSynth() { return std::string("demosynth") + LibrarySuffix; }
std::string ChunkSynth() { return std::string("demosynth_chunks") + LibrarySuffix; }

std::string Scratch(const std::string& name) {
    std::string path = "scratch/e2e_" + name;
    std::remove(path.c_str());
    return path;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunResult {
    int code;
    std::string output;  // standard output and standard error together
};

// ---- starting the command ----

#if defined(_WIN32)

std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

struct Child {
    PROCESS_INFORMATION process;
    std::string outputPath;
};

Child StartOrvane(const std::vector<std::string>& args, const std::string& outputPath) {
    std::string line = OrvaneCommand;
    for (const std::string& arg : args) line += " " + QuoteArgument(arg);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    Child child = {};
    child.outputPath = outputPath;
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child.process))
        child.process.hProcess = nullptr;
    CloseHandle(output);
    return child;
}

RunResult WaitOrvane(Child& child) {
    if (!child.process.hProcess) return {-1, "could not start " + std::string(OrvaneCommand)};
    WaitForSingleObject(child.process.hProcess, 600000);
    DWORD code = 0;
    GetExitCodeProcess(child.process.hProcess, &code);
    CloseHandle(child.process.hProcess);
    CloseHandle(child.process.hThread);
    // Standard output is in text mode on Windows: lines end in CR LF.
    std::string output = ReadText(child.outputPath), text;
    for (char c : output)
        if (c != '\r') text += c;
    return {(int)code, text};
}

#else

struct Child {
    pid_t pid;
    std::string outputPath;
};

Child StartOrvane(const std::vector<std::string>& args, const std::string& outputPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(OrvaneCommand));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child = {fork(), outputPath};
    if (child.pid == 0) {
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, 1);
        dup2(output, 2);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        execv(OrvaneCommand, argv.data());
        _exit(127);
    }
    return child;
}

RunResult WaitOrvane(Child& child) {
    if (child.pid < 0) return {-1, "could not start " + std::string(OrvaneCommand)};
    int status = 0;
    waitpid(child.pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, ReadText(child.outputPath)};
}

#endif

RunResult Orvane(const std::vector<std::string>& args) {
    Child child = StartOrvane(args, Scratch("output.txt"));
    return WaitOrvane(child);
}

std::string Describe(const std::vector<std::string>& args, const RunResult& result) {
    std::string line = "orvane";
    for (const std::string& arg : args) line += " " + arg;
    return line + "\n  exit " + std::to_string(result.code) + "\n" + result.output;
}

// Renders and loads the result; fails the test when either does not work.
Audio RenderWav(const std::vector<std::string>& args, const std::string& out, RunResult* run = nullptr) {
    std::vector<std::string> full = {"render"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"--out", out, "--quiet"});
    RunResult result = Orvane(full);
    EXPECT_EQ(result.code, 0) << Describe(full, result);
    if (run) *run = result;
    Audio audio;
    EXPECT_TRUE(Audio_Load(out, &audio)) << out;
    return audio;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the held note: A3 from 0.5 s to 2.5 s of a 3 s song ----

const size_t HeldStart = FrameRate / 2, HeldEnd = FrameRate * 5 / 2, HeldSongEnd = FrameRate * 3;
const double HeldHz = 220.0;

std::vector<std::string> TestTone(const std::string& synth, int volume = 100) {
    return {"--plugin", synth, "--program", "7", "--volume", std::to_string(volume)};
}

TEST(OrvaneRender, HeldNoteHasItsLengthLevelAndPitch) {
    std::vector<std::string> args = TestTone(DemoSynth());
    args.insert(args.end(), {"--midi", "e2e/held.mid", "--tail", "1"});
    RunResult run;
    Audio audio = RenderWav(args, Scratch("held.wav"), &run);
    ASSERT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.Frames(), HeldSongEnd + FrameRate);
    // The test tone is a sine at half full scale for velocity 127: after the
    // library's two conversions its crest is 16384.
    EXPECT_NEAR(Audio_Peak(audio), 16384, 2);
    std::vector<double> held = Audio_Channel(audio, 0, HeldStart + 4410, FrameRate);
    EXPECT_NEAR(Audio_Rms(held), 0.5 / std::sqrt(2.0), 0.002);
    EXPECT_NEAR(Audio_Pitch(held, FrameRate, 50, 2000), HeldHz, 0.2);
    EXPECT_EQ(Audio_Channel(audio, 1, HeldStart, 1000), Audio_Channel(audio, 0, HeldStart, 1000));
    // Silence exactly up to the note's frame and from its end on.
    std::vector<size_t> onsets = Audio_Onsets(audio, 1000);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_EQ(onsets[0], HeldStart);
    std::vector<double> after = Audio_Channel(audio, 0, HeldEnd, audio.Frames() - HeldEnd);
    EXPECT_EQ(Audio_Rms(after), 0.0);
    EXPECT_NE(Audio_Channel(audio, 0, HeldEnd - 1, 1)[0], 0.0);
    // The summary a user reads.
    EXPECT_TRUE(Contains(run.output, "0:04.0 (176400 frames")) << run.output;
    EXPECT_TRUE(Contains(run.output, "peak     -6.0 dBFS")) << run.output;
    EXPECT_TRUE(Contains(run.output, "rms      -12.0 dBFS")) << run.output;
    EXPECT_TRUE(Contains(run.output, "times faster than real time")) << run.output;
}

// Onsets at frames worked out by hand from the CSV's tempo map: each event
// must sound at its own frame inside its 2048-frame block.
TEST(OrvaneRender, EveryNoteStartsOnItsFrameAcrossTempoChanges) {
    std::vector<std::string> args = TestTone(DemoSynth());
    args.insert(args.end(), {"--midi", "e2e/tempo.mid", "--tail", "0.1"});
    Audio audio = RenderWav(args, Scratch("tempo.wav"));
    struct Tempo {
        long tick;
        long double micros;
    };
    const Tempo tempos[] = {{0, 500000}, {200, 350000}, {300, 800000}, {333, 612345}};
    auto frameOf = [&](long tick) {
        long double seconds = 0;
        for (size_t i = 0; i < 4; i++) {
            long end = i + 1 < 4 ? tempos[i + 1].tick : tick;
            if (end > tick) end = tick;
            if (end > tempos[i].tick) seconds += (end - tempos[i].tick) * tempos[i].micros / 96 / 1e6L;
        }
        return (size_t)std::llround(seconds * FrameRate);
    };
    const long noteTicks[] = {7, 101, 190, 203, 260, 301, 340, 350};
    std::vector<size_t> expected;
    for (long tick : noteTicks) expected.push_back(frameOf(tick));
    EXPECT_EQ(Audio_Onsets(audio, 64), expected);
    size_t offsetsInBlock = 0;
    for (size_t frame : expected) offsetsInBlock += frame % 2048 != 0;
    EXPECT_EQ(offsetsInBlock, expected.size());  // none falls on a block's start
}

// A format 0 file of one track: groups of channel volume messages, each
// group on one tick, then a note-on on the last group's tick, held for 45
// ticks. 96 ticks a beat at 120 beats a minute: a tick is 229.6875 frames.
std::string WriteDenseSong(const std::vector<std::pair<int, int>>& groups) {
    std::vector<uint8_t> track;
    int tick = 0;
    for (const auto& group : groups) {
        track.insert(track.end(), {(uint8_t)(group.first - tick), 0xB0, 7, 127});
        for (int i = 1; i < group.second; i++) track.insert(track.end(), {0x00, 7, 127});
        tick = group.first;
    }
    track.insert(track.end(), {0x00, 0x90, 69, 100, 45, 0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back((uint8_t)(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    std::string path = Scratch("dense.mid");
    std::ofstream(path, std::ios::binary).write((const char*)file.data(), (std::streamsize)file.size());
    return path;
}

// More events in one block than a plug-in's queue holds between two render
// passes: the block is cut where the overflow starts, so the note after
// them keeps its frame. Only events piled up on one frame beyond the queue
// sound late, a frame for every queue-full.
TEST(OrvaneRender, MoreEventsThanTheQueueHoldsKeepTheirFrames) {
    struct Dense {
        std::vector<std::pair<int, int>> groups;  // (tick, events)
        size_t onset;
        bool late;
    };
    const Dense cases[] = {
        {{{3, 1500}, {5, 1000}}, 1148, false},  // cut at tick 5's frame
        {{{0, 2047}}, 0, false},                // with the note, exactly a queue-full
        {{{0, 2048}}, 1, true},
        {{{0, 5000}}, 2, true},
    };
    for (const Dense& dense : cases) {
        std::vector<std::string> args = TestTone(DemoSynth());
        args.insert(args.end(), {"--midi", WriteDenseSong(dense.groups), "--tail", "0"});
        RunResult run;
        Audio audio = RenderWav(args, Scratch("dense.wav"), &run);
        std::vector<size_t> onsets = Audio_Onsets(audio, 1);
        ASSERT_FALSE(onsets.empty());
        EXPECT_EQ(onsets[0], dense.onset) << dense.groups.back().second << " events last";
        EXPECT_EQ(Contains(run.output, "a frame or more late"), dense.late) << run.output;
    }
}

TEST(OrvaneRender, MixesTwoPluginsAtTheirVolumes) {
    // Plug-in 1 at 50 percent plays A3 on channel 1, plug-in 2 at 100 percent
    // E4 on channel 2: each sine is heard at its own level.
    std::vector<std::string> args = TestTone(DemoSynth(), 50);
    std::vector<std::string> second = TestTone(DemoSynth(), 100);
    args.insert(args.end(), second.begin(), second.end());
    args.insert(args.end(), {"--channel-map", "1=1,2=2", "--midi", "e2e/mix.mid", "--tail", "0"});
    Audio mixed = RenderWav(args, Scratch("mix.wav"));
    std::vector<double> x = Audio_Channel(mixed, 0, FrameRate / 4, FrameRate / 2);
    EXPECT_NEAR(Audio_ToneAmplitude(x, FrameRate, 220.0), 0.25, 0.003);
    EXPECT_NEAR(Audio_ToneAmplitude(x, FrameRate, 329.6276), 0.5, 0.003);

    // Without a channel map both hear everything: one A3 from both sums to
    // 0.25 + 0.5.
    std::vector<std::string> both = TestTone(DemoSynth(), 50);
    both.insert(both.end(), second.begin(), second.end());
    both.insert(both.end(), {"--midi", "e2e/held.mid", "--tail", "0"});
    Audio sum = RenderWav(both, Scratch("sum.wav"));
    std::vector<double> y = Audio_Channel(sum, 0, HeldStart + FrameRate / 4, FrameRate / 2);
    EXPECT_NEAR(Audio_ToneAmplitude(y, FrameRate, HeldHz), 0.75, 0.003);
}

TEST(OrvaneRender, SameRenderTwiceGivesIdenticalFiles) {
    std::vector<std::string> args = {"--plugin", DemoSynth(), "--program", "3", "--plugin", DemoSynth(),
                                     "--program", "5", "--volume", "60", "--plugin", ChunkSynth(), "--program",
                                     "4", "--channel-map", "1=1,2=2,3=3", "--midi", "e2e/demo-tune.mid"};
    Audio first = RenderWav(args, Scratch("twice1.wav"));
    Audio second = RenderWav(args, Scratch("twice2.wav"));
    EXPECT_TRUE(Audio_FilesEqual("scratch/e2e_twice1.wav", "scratch/e2e_twice2.wav"));
    EXPECT_GT(Audio_Peak(first), 3000);  // and it is heard
    EXPECT_EQ(first.Frames(), second.Frames());
}

// ---- program files: save, change the program, load back, hear the first sound ----

class OrvanePreset : public ::testing::TestWithParam<bool> {
protected:
    std::string Synth() const { return GetParam() ? ChunkSynth() : DemoSynth(); }
};

TEST_P(OrvanePreset, LoadedProgramSoundsAsTheSavedOne) {
    std::string file = Scratch(GetParam() ? "chunk.fxp" : "params.fxp");
    std::vector<std::string> save = {"preset", "save", "--plugin", Synth(), "--program", "7", file};
    RunResult saved = Orvane(save);
    ASSERT_EQ(saved.code, 0) << Describe(save, saved);
    EXPECT_TRUE(Contains(saved.output, "program 'Test Tone'")) << saved.output;
    EXPECT_TRUE(Contains(saved.output, GetParam() ? "plug-in's own data" : "8 parameter values")) << saved.output;

    std::vector<std::string> song = {"--midi", "e2e/held.mid", "--tail", "0.5"};
    auto render = [&](std::vector<std::string> plugin, const char* name) {
        plugin.insert(plugin.end(), song.begin(), song.end());
        RenderWav(plugin, Scratch(name));
        return "scratch/e2e_" + std::string(name);
    };
    std::string original = render({"--plugin", Synth(), "--program", "7"}, "original.wav");
    std::string other = render({"--plugin", Synth(), "--program", "2"}, "other.wav");
    std::string restored = render({"--plugin", Synth(), "--program", "2", "--preset", file}, "restored.wav");
    EXPECT_FALSE(Audio_FilesEqual(original, other));
    EXPECT_TRUE(Audio_FilesEqual(original, restored));

    std::vector<std::string> load = {"preset", "load", "--plugin", Synth(), "--program", "2", file};
    RunResult loaded = Orvane(load);
    EXPECT_EQ(loaded.code, 0) << Describe(load, loaded);
    EXPECT_TRUE(Contains(loaded.output, "Handed")) << loaded.output;

    // The other variant's file belongs to another plug-in.
    std::vector<std::string> wrong = {"preset", "load", "--plugin", GetParam() ? DemoSynth() : ChunkSynth(), file};
    RunResult refused = Orvane(wrong);
    EXPECT_EQ(refused.code, 1) << Describe(wrong, refused);
    EXPECT_TRUE(Contains(refused.output, "belongs to another plug-in")) << refused.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrvanePreset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ChunkFile" : "ParameterFile";
                         });

TEST(OrvaneInfo, ShowsTheDemoSynth) {
    std::vector<std::string> args = {"info", DemoSynth(), ChunkSynth()};
    RunResult result = Orvane(args);
    ASSERT_EQ(result.code, 0) << Describe(args, result);
    EXPECT_TRUE(Contains(result.output, "name:     Orvane Demo Synth\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "name:     Orvane Demo Synth (chunks)\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "vendor:   Orvane\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "programs: 8\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "      0  Soft Sine\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "      7  Test Tone\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "editor:   none reported")) << result.output;
}

// ---- what users get wrong ----

struct Mistake {
    std::vector<std::string> args;
    int code;
    const char* says;
};

TEST(OrvaneErrors, EachMistakeIsNamedWithItsExitCode) {
    std::string synth = DemoSynth();
    std::vector<std::string> ok = {"--midi", "e2e/held.mid", "--out", "scratch/e2e_mistake.wav"};
    auto render = [&](std::vector<std::string> extra, bool withSong = true) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (withSong) args.insert(args.end(), ok.begin(), ok.end());
        return args;
    };
    const Mistake mistakes[] = {
        {{}, 2, "Usage"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {render({"--plugin", synth, "--frobnicate"}), 2, "unknown option '--frobnicate'"},
        {render({}), 2, "no plug-in given"},
        {render({"--program", "1", "--plugin", synth}), 2, "give it after the --plugin"},
        {render({"--plugin", synth, "--volume", "loud"}), 2, "--volume takes a whole number"},
        {render({"--plugin", synth, "--midi"}, false), 2, "--midi needs a value"},
        {render({"--plugin", synth, "--midi", "e2e/held.mid"}, false), 2, "no output file given"},
        {render({"--plugin", synth, "--tail", "-1"}), 2, "--tail takes seconds"},
        {render({"--plugin", synth, "--channel-map", "17=1"}), 2, "--channel-map takes"},
        {render({"--plugin", synth, "--channel-map", "1=3"}), 2, "names plug-in 3 but only 1"},
        {render({"--plugin", synth, "--midi", "e2e/held.mid", "--out", "scratch/e2e_x.ogg"}, false), 2,
         "must end in .wav or .mp3"},
        {render({"--plugin", synth, "--midi", "e2e/held.mid", "--out", "scratch/e2e_x.mp3"}, false), 2,
         "needs an encoder library"},
        {render({"--plugin", synth, "--bitrate", "128"}), 2, "for MP3 output only"},
        {render({"--plugin", "scratch/no-such-plugin.so"}), 1, "there is no such file"},
        {render({"--plugin", "e2e/held.csv"}), 1, "cannot tell why"},
        {render({"--plugin", "scratch"}), 1, "it is a folder"},
        {render({"--plugin", synth, "--program", "99"}), 1, "there is no program 99"},
        {render({"--plugin", synth, "--preset", "scratch/no-such.fxp"}), 1, "no such file"},
        {render({"--plugin", synth, "--midi", "e2e/held.csv", "--out", "scratch/e2e_x.wav"}, false), 1,
         "is not a MIDI file orvane can play: it does not start with a MIDI file header"},
        {render({"--plugin", synth, "--midi", "e2e/smpte.mid", "--out", "scratch/e2e_x.wav"}, false), 1, "SMPTE"},
        {render({"--plugin", synth, "--midi", "e2e/none.mid", "--out", "scratch/e2e_x.wav"}, false), 1,
         "there is no such file"},
        {render({"--plugin", synth, "--midi", "e2e/held.mid", "--out", "scratch/no/folder/x.wav"}, false), 1,
         "its folder does not exist"},
        {render({"--plugin", synth, "--midi", "e2e/held.mid", "--out", "scratch/e2e_x.mp3", "--encoder",
                 "scratch/no-encoder.dll"}, false),
         1, "cannot load encoder library 'scratch/no-encoder.dll': there is no such file"},
        {render({"--plugin", synth, "--midi", "e2e/held.mid", "--out", "scratch/e2e_x.mp3", "--encoder",
                 "e2e/held.csv"}, false),
         1, "lacks one of the BladeEnc entry points"},
        {{"info"}, 2, "name one or more plug-in files"},
        {{"info", DemoSynth(), "scratch/no-such-plugin.so"}, 1, "there is no such file"},
        {{"preset", "--plugin", synth, "scratch/e2e_p.fxp"}, 2, "say what to do"},
        {{"preset", "save", "--plugin", synth}, 2, "no program file given"},
        {{"preset", "save", "--plugin", synth, "scratch/no/folder/p.fxp"}, 1, "cannot write program file"},
        {{"preset", "load", "--plugin", synth, "scratch/no-such.fxp"}, 1, "there is no such file"},
        {{"play", "--plugin", synth, "--midi", "e2e/held.csv"}, 1, "is not a MIDI file"},
    };
    for (const Mistake& mistake : mistakes) {
        RunResult result = Orvane(mistake.args);
        EXPECT_EQ(result.code, mistake.code) << Describe(mistake.args, result);
        EXPECT_TRUE(Contains(result.output, mistake.says)) << Describe(mistake.args, result);
    }
}

TEST(OrvaneErrors, EveryCommandHasHelp) {
    for (const char* command : {"info", "render", "play", "preset"}) {
        std::vector<std::string> args = {command, "--help"};
        RunResult result = Orvane(args);
        EXPECT_EQ(result.code, 0) << Describe(args, result);
        EXPECT_TRUE(Contains(result.output, std::string("Usage: orvane ") + command)) << Describe(args, result);
    }
    RunResult overview = Orvane({"--help"});
    EXPECT_EQ(overview.code, 0);
    EXPECT_TRUE(Contains(overview.output, "orvane render --plugin PATH")) << overview.output;
}

// ---- MP3, with the real encoder library ----

TEST(OrvaneRender, WritesMp3ThroughTheEncoderLibrary) {
    // Built by scripts/deps.d/lame; the build's cache variable says where.
    std::string encoder = ORVANE_LAME_LIBRARY;
    ASSERT_TRUE(std::ifstream(encoder).good()) << encoder << " is missing: run scripts/deps";
    std::vector<std::string> args = TestTone(DemoSynth());
    std::string out = Scratch("held.mp3");
    args.insert(args.end(), {"--midi", "e2e/held.mid", "--out", out, "--encoder", encoder, "--bitrate", "128",
                             "--quiet"});
    std::vector<std::string> full = {"render"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult result = Orvane(full);
    ASSERT_EQ(result.code, 0) << Describe(full, result);
    std::string bytes = ReadText(out);
    // 5 s (the song and the default tail) at a constant 128 kbit/s are
    // 80000 bytes, give or take a frame.
    EXPECT_GT(bytes.size(), 78000u);
    EXPECT_LT(bytes.size(), 82000u);
    EXPECT_TRUE(Contains(result.output, "kbit/s on average")) << result.output;
}

// ---- Debian's plug-ins, natively: each heard at the note's pitch ----

// Linux libraries: the win32 build has no Debian plug-ins to load.
#if !defined(_WIN32)

struct DebianPlugin {
    const char* path;
    double listenFrom;  // seconds after the note's start
};

class OrvaneDebianPlugin : public ::testing::TestWithParam<DebianPlugin> {};

TEST_P(OrvaneDebianPlugin, IsHeardAtTheNotesPitch) {
    const DebianPlugin& plugin = GetParam();
    if (!std::ifstream(plugin.path).good()) GTEST_SKIP() << plugin.path << " is not installed";
    std::string name = plugin.path;
    name = name.substr(name.find_last_of('/') + 1);
    Audio audio = RenderWav({"--plugin", plugin.path, "--midi", "e2e/held.mid", "--tail", "0.5"},
                            Scratch(name + ".wav"));
    size_t from = HeldStart + (size_t)(plugin.listenFrom * FrameRate);
    std::vector<double> x = Audio_Channel(audio, 0, from, 8192);
    EXPECT_GT(Audio_Rms(x), 0.003) << name << " is not heard";
    double pitch = Audio_Pitch(x, FrameRate, 50, 2000);
    EXPECT_NEAR(pitch, HeldHz, HeldHz * 0.015) << name;  // within a quarter tone
}

INSTANTIATE_TEST_SUITE_P(Plugins, OrvaneDebianPlugin,
                         ::testing::Values(DebianPlugin{"/usr/lib/vst/ZynAddSubFX.so", 0.3},
                                           DebianPlugin{"/usr/lib/vst/Nekobi-vst.so", 0.1},
                                           DebianPlugin{"/usr/lib/vst/Kars-vst.so", 0.05}),
                         [](const ::testing::TestParamInfo<DebianPlugin>& info) {
                             std::string name = info.param.path;
                             name = name.substr(name.find_last_of('/') + 1);
                             return name.substr(0, name.find_first_of("-."));
                         });
#endif

// ---- live ----

TEST(OrvanePlay, PlaysTheSongAndRecordsWhatItPlays) {
    std::string out = Scratch("live.wav");
    std::vector<std::string> args = {"play", "--plugin", DemoSynth(), "--program", "7", "--midi", "e2e/held.mid",
                                     "--tail", "0", "--quiet", "--out", out};
    RunResult result = Orvane(args);
    ASSERT_EQ(result.code, 0) << Describe(args, result);
    EXPECT_TRUE(Contains(result.output, "Played 0:03.0")) << result.output;
    Audio audio;
    ASSERT_TRUE(Audio_Load(out, &audio));
    // The player renders whole 2048-frame blocks, from the start to the stop.
    EXPECT_GT(audio.Frames(), 0u);
    EXPECT_EQ(audio.Frames() % 2048, 0u);
}

#if !defined(_WIN32)
TEST(OrvanePlay, InterruptStopsCleanly) {
    Child child = StartOrvane({"play", "--plugin", DemoSynth(), "--midi", "e2e/long.mid", "--quiet"},
                              Scratch("interrupt.txt"));
    usleep(1500 * 1000);
    kill(child.pid, SIGINT);
    RunResult result = WaitOrvane(child);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_TRUE(Contains(result.output, "Stopped at 0:0")) << result.output;
    EXPECT_TRUE(Contains(result.output, "of 1:02.0")) << result.output;
}
#endif

}  // namespace
