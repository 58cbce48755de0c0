// The orvane command as its users run it: the executable of this build
// folder started as a process, with the demo synth and, natively, Debian's
// own plug-ins; what it writes is measured (length, level, pitch, where notes
// start), and what it says when a user gets something wrong is checked.
// Runs with the build folder as working directory; MIDI files come from
// csvmidi at build time (e2e/), output goes to scratch/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/AudioCheck.h"
#include "tests/e2e/CommandRun.h"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
const char* const LibrarySuffix = ".dll";
#else
const char* const LibrarySuffix = ".so";
#endif

// The rate a render has when no --rate is given, as the held-note test checks. Frame positions in
// the tests are seconds times this number.
const size_t FrameRate = 44100;

std::string DemoSynth() { return std::string("demosynth") + LibrarySuffix; }
std::string ChunkSynth() { return std::string("demosynth_chunks") + LibrarySuffix; }

// Removes what an earlier run left, so a file found afterwards was written by this run. For the
// same reason, a test that wants the path of a file already written must spell out
// "scratch/e2e_..." or keep the returned string: calling this again would delete the file.
std::string Scratch(const std::string& name) {
    std::string path = "scratch/e2e_" + name;
    std::remove(path.c_str());
    return path;
}

// Each call reuses the same output file, so read the text from the RunResult, not from disk. Tests
// that start a child and signal it while it runs pass StartOrvane an output name of their own.
RunResult Orvane(const std::vector<std::string>& args, const RunSetting& setting = RunSetting()) {
    return RunOrvane(args, Scratch("output.txt"), setting);
}

// Gives failure messages the command as it could be typed, its exit code and all it printed.
// Arguments are joined by plain spaces without quoting.
std::string Describe(const std::vector<std::string>& args, const RunResult& result) {
    std::string line = "orvane";
    for (const std::string& arg : args) line += " " + arg;
    return line + "\n  exit " + std::to_string(result.code) + "\n" + result.output;
}

// Renders and loads the result; fails the test when either does not work.
Audio RenderWav(const std::vector<std::string>& args, const std::string& out, RunResult* run = nullptr) {
    // Puts the command first and --out and --quiet last, so callers pass just the plug-in, song
    // and render options.
    std::vector<std::string> full = {"render"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"--out", out, "--quiet"});
    RunResult result = Orvane(full);
    // EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
    // therefore goes on, with an Audio that may be empty.
    EXPECT_EQ(result.code, 0) << Describe(full, result);
    // Copied before the file is loaded, so the caller can check the printed summary even when
    // loading fails.
    if (run) *run = result;
    Audio audio;
    EXPECT_TRUE(Audio_Load(out, &audio)) << out;
    return audio;
}

// A plain, case-sensitive search. Most checks look for a part of a message, so text around that
// part may change without breaking a test.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the held note: A3 from 0.5 s to 2.5 s of a 3 s song ----

const size_t HeldStart = FrameRate / 2, HeldEnd = FrameRate * 5 / 2, HeldSongEnd = FrameRate * 3;
// A3 is an octave below the 440 Hz A. Pitch checks on the held note compare with this value.
const double HeldHz = 220.0;

// Program 7 is the demo synth's Test Tone, a plain sine, which makes levels and pitches
// predictable. --program and --volume come after --plugin because they apply to the plug-in named
// before them; the volume is in percent.
std::vector<std::string> TestTone(const std::string& synth, int volume = 100) {
    return {"--plugin", synth, "--program", "7", "--volume", std::to_string(volume)};
}

// Checks one render from several sides: total length, peak, RMS, pitch, equal channels, exact
// start and end, and the printed summary. The exact equalities hold because the test tone goes
// straight from silence to sound and back.
TEST(OrvaneRender, HeldNoteHasItsLengthLevelAndPitch) {
    std::vector<std::string> args = TestTone(DemoSynth());
    args.insert(args.end(), {"--midi", "e2e/held.mid", "--tail", "1"});
    RunResult run;
    Audio audio = RenderWav(args, Scratch("held.wav"), &run);
    ASSERT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.sampleRate, 44100u);
    // 3 s of song and 1 s of tail: 132300 + 44100 = 176400 frames, the number the summary must
    // show as well.
    EXPECT_EQ(audio.Frames(), HeldSongEnd + FrameRate);
    // The test tone is a sine at half full scale for velocity 127: after the
    // library's two conversions its crest is 16384.
    EXPECT_NEAR(Audio_Peak(audio), 16384, 2);
    // Starts 4410 frames, a tenth of a second, after the note does and takes one second. That is
    // 220 whole cycles of 220 Hz, so no part of a cycle shifts the RMS.
    std::vector<double> held = Audio_Channel(audio, 0, HeldStart + 4410, FrameRate);
    // A sine's RMS is its crest over the square root of two: 0.5 / 1.4142 = 0.3536.
    EXPECT_NEAR(Audio_Rms(held), 0.5 / std::sqrt(2.0), 0.002);
    EXPECT_NEAR(Audio_Pitch(held, FrameRate, 50, 2000), HeldHz, 0.2);
    EXPECT_EQ(Audio_Channel(audio, 1, HeldStart, 1000), Audio_Channel(audio, 0, HeldStart, 1000));
    // Silence exactly up to the note's frame and from its end on.
    std::vector<size_t> onsets = Audio_Onsets(audio, 1000);
    // An ASSERT, since the next line indexes the list and would read past its end if no onset were
    // found.
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_EQ(onsets[0], HeldStart);
    // Runs from 2.5 s to the end of the file. An RMS of exactly zero means that not one sample
    // after the note's end differs from zero.
    std::vector<double> after = Audio_Channel(audio, 0, HeldEnd, audio.Frames() - HeldEnd);
    EXPECT_EQ(Audio_Rms(after), 0.0);
    // The last frame before the end still sounds. With the check above this pins the note's end to
    // a single frame: neither early nor late.
    EXPECT_NE(Audio_Channel(audio, 0, HeldEnd - 1, 1)[0], 0.0);
    // The summary a user reads.
    EXPECT_TRUE(Contains(run.output, "0:04.0 (176400 frames")) << run.output;
    // The crest of 0.5 is 20 * log10(0.5) = -6.0 dB. The RMS below is taken over the whole file:
    // the note fills 2 of its 4 s, so 0.3536 * sqrt(0.5) = 0.25, which is -12.0 dB.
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
    // Each entry is the tick a tempo begins at and its microseconds per beat. These must agree
    // with the song file's tempo map, as the expected frames come from here and not from the file.
    const Tempo tempos[] = {{0, 500000}, {200, 350000}, {300, 800000}, {333, 612345}};
    // Adds up the time of each tempo stretch before the tick, at 96 ticks a beat. Tick 203 is 200
    // ticks at 500000 and 3 at 350000: 1.041667 + 0.010938 = 1.052604 s, times 44100 is 46419.8,
    // so frame 46420. Long double keeps rounding errors far from the half-frame limit.
    auto frameOf = [&](long tick) {
        long double seconds = 0;
        for (size_t i = 0; i < 4; i++) {
            long end = i + 1 < 4 ? tempos[i + 1].tick : tick;
            // A stretch that reaches beyond the wanted tick is cut there. The last tempo has no
            // successor, so its stretch ends at the tick itself.
            if (end > tick) end = tick;
            // A tempo that starts at or after the tick gives an end no later than its own start
            // and adds nothing.
            if (end > tempos[i].tick) seconds += (end - tempos[i].tick) * tempos[i].micros / 96 / 1e6L;
        }
        return (size_t)std::llround(seconds * FrameRate);
    };
    // Notes fall in all four tempo stretches, some just after a change (203 after 200, 301 after
    // 300), where a tempo applied late would show.
    const long noteTicks[] = {7, 101, 190, 203, 260, 301, 340, 350};
    std::vector<size_t> expected;
    for (long tick : noteTicks) expected.push_back(frameOf(tick));
    EXPECT_EQ(Audio_Onsets(audio, 64), expected);
    size_t offsetsInBlock = 0;
    // Guards the test itself: a note on a multiple of 2048 would come out right even if events
    // were placed by whole block, and so would prove nothing.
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
        // A controller message on channel 1: status 0xB0, controller 7 (volume), value 127. The
        // wait before it is a single byte, so neighbouring groups must be less than 128 ticks
        // apart.
        track.insert(track.end(), {(uint8_t)(group.first - tick), 0xB0, 7, 127});
        // The rest of the group uses running status: zero wait, no status byte, just controller
        // and value. It starts at 1 because the full message above is the group's first.
        for (int i = 1; i < group.second; i++) track.insert(track.end(), {0x00, 7, 127});
        tick = group.first;
    }
    // Note 69 on with velocity 100 and no wait, off 45 ticks later, then the end-of-track event.
    // The zero wait puts the note behind the whole last group on the same frame.
    track.insert(track.end(), {0x00, 0x90, 69, 100, 45, 0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00});
    // A header of 6 bytes: format 0, one track, 96 ticks a beat; then the track's tag. No tempo
    // event follows, so the MIDI default of 120 beats a minute applies.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    // The track's length as four bytes, highest first, as MIDI files store it. The track must
    // therefore be complete before this point.
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back((uint8_t)(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    std::string path = Scratch("dense.mid");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the command opens it.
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
    // The queue holds 2048 events. Tick 5 is 5 * 229.6875 = 1148.4, so frame 1148. In the cases at
    // tick 0 the onset is the number of events before the note divided by 2048, rounded down: 2047
    // gives 0, 2048 gives 1 and 5000 gives 2. In the first case 1500 events lie on an earlier
    // frame, so the second group and the note get a queue of their own.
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
        // A threshold of a single sample step, because an onset found even one frame late would
        // look like the lateness this test is about.
        std::vector<size_t> onsets = Audio_Onsets(audio, 1);
        ASSERT_FALSE(onsets.empty());
        EXPECT_EQ(onsets[0], dense.onset) << dense.groups.back().second << " events last";
        // The warning must be there when the note is late and absent when it isn't, so one
        // comparison covers both.
        EXPECT_EQ(Contains(run.output, "a frame or more late"), dense.late) << run.output;
    }
}

TEST(OrvaneRender, MixesTwoPluginsAtTheirVolumes) {
    // Plug-in 1 at 50 percent plays A3 on channel 1, plug-in 2 at 100 percent
    // E4 on channel 2: each sine is heard at its own level.
    std::vector<std::string> args = TestTone(DemoSynth(), 50);
    // Begins with its own --plugin, so the --program and --volume in it belong to the second
    // plug-in once it is appended to the first list.
    std::vector<std::string> second = TestTone(DemoSynth(), 100);
    args.insert(args.end(), second.begin(), second.end());
    args.insert(args.end(), {"--channel-map", "1=1,2=2", "--midi", "e2e/mix.mid", "--tail", "0"});
    Audio mixed = RenderWav(args, Scratch("mix.wav"));
    // Half a second from 0.25 s on. Both notes are in this window together, and the tone measure
    // picks out each by its frequency.
    std::vector<double> x = Audio_Channel(mixed, 0, FrameRate / 4, FrameRate / 2);
    // The test tone's half scale at 50 percent volume is 0.25; at 100 percent it stays 0.5.
    EXPECT_NEAR(Audio_ToneAmplitude(x, FrameRate, 220.0), 0.25, 0.003);
    EXPECT_NEAR(Audio_ToneAmplitude(x, FrameRate, 329.6276), 0.5, 0.003);

    // Without a channel map both hear everything: one A3 from both sums to
    // 0.25 + 0.5.
    std::vector<std::string> both = TestTone(DemoSynth(), 50);
    both.insert(both.end(), second.begin(), second.end());
    both.insert(both.end(), {"--midi", "e2e/held.mid", "--tail", "0"});
    Audio sum = RenderWav(both, Scratch("sum.wav"));
    // The window starts a quarter second into the held note and ends at 1.25 s, well before the
    // note does.
    std::vector<double> y = Audio_Channel(sum, 0, HeldStart + FrameRate / 4, FrameRate / 2);
    EXPECT_NEAR(Audio_ToneAmplitude(y, FrameRate, HeldHz), 0.75, 0.003);
}

// Three plug-ins with different programs and volumes run here, so state left uninitialised or an
// order that changes from run to run has room to show up as a difference.
TEST(OrvaneRender, SameRenderTwiceGivesIdenticalFiles) {
    std::vector<std::string> args = {"--plugin", DemoSynth(), "--program", "3", "--plugin", DemoSynth(),
                                     "--program", "5", "--volume", "60", "--plugin", ChunkSynth(), "--program",
                                     "4", "--channel-map", "1=1,2=2,3=3", "--midi", "e2e/demo-tune.mid"};
    Audio first = RenderWav(args, Scratch("twice1.wav"));
    Audio second = RenderWav(args, Scratch("twice2.wav"));
    // The paths are written out because another call of Scratch would remove the files.
    EXPECT_TRUE(Audio_FilesEqual("scratch/e2e_twice1.wav", "scratch/e2e_twice2.wav"));
    // Two silent files would be equal as well, so the render must also have a real level.
    EXPECT_GT(Audio_Peak(first), 3000);  // and it is heard
    EXPECT_EQ(first.Frames(), second.Frames());
}

// ---- program files: save, change the program, load back, hear the first sound ----

class OrvanePreset : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter picks the synth variant: true for the one whose program files hold its
    // own data, false for the one saved as parameter values.
    std::string Synth() const { return GetParam() ? ChunkSynth() : DemoSynth(); }
};

// Saves program 7, then renders the song with program 7, with program 2, and with program 2 after
// loading the file. Only the file can turn the third render into the first one. Both kinds of
// program file go through the same steps.
TEST_P(OrvanePreset, LoadedProgramSoundsAsTheSavedOne) {
    std::string file = Scratch(GetParam() ? "chunk.fxp" : "params.fxp");
    std::vector<std::string> save = {"preset", "save", "--plugin", Synth(), "--program", "7", file};
    RunResult saved = Orvane(save);
    ASSERT_EQ(saved.code, 0) << Describe(save, saved);
    EXPECT_TRUE(Contains(saved.output, "program 'Test Tone'")) << saved.output;
    // The command names the kind of file it wrote, which shows that each variant really took its
    // own path through the program-file code.
    EXPECT_TRUE(Contains(saved.output, GetParam() ? "plug-in's own data" : "8 parameter values")) << saved.output;

    std::vector<std::string> song = {"--midi", "e2e/held.mid", "--tail", "0.5"};
    // Takes its list by value, since it appends the song to it. The returned path is put together
    // by hand so that the fresh file isn't removed.
    auto render = [&](std::vector<std::string> plugin, const char* name) {
        plugin.insert(plugin.end(), song.begin(), song.end());
        RenderWav(plugin, Scratch(name));
        return "scratch/e2e_" + std::string(name);
    };
    std::string original = render({"--plugin", Synth(), "--program", "7"}, "original.wav");
    std::string other = render({"--plugin", Synth(), "--program", "2"}, "other.wav");
    std::string restored = render({"--plugin", Synth(), "--program", "2", "--preset", file}, "restored.wav");
    // Shows that the two programs differ in sound; without this, equal files on the next line
    // could come from programs that sound alike.
    EXPECT_FALSE(Audio_FilesEqual(original, other));
    EXPECT_TRUE(Audio_FilesEqual(original, restored));

    std::vector<std::string> load = {"preset", "load", "--plugin", Synth(), "--program", "2", file};
    RunResult loaded = Orvane(load);
    EXPECT_EQ(loaded.code, 0) << Describe(load, loaded);
    // Loading outside a render writes no audio, so the message is the evidence that the plug-in
    // took the program.
    EXPECT_TRUE(Contains(loaded.output, "Handed")) << loaded.output;

    // The other variant's file belongs to another plug-in.
    std::vector<std::string> wrong = {"preset", "load", "--plugin", GetParam() ? DemoSynth() : ChunkSynth(), file};
    // Exit 1, not 2: the command line is well formed and it is the file's content that doesn't fit
    // the plug-in.
    RunResult refused = Orvane(wrong);
    EXPECT_EQ(refused.code, 1) << Describe(wrong, refused);
    EXPECT_TRUE(Contains(refused.output, "belongs to another plug-in")) << refused.output;
}

// The name function makes failures readable: they show ParameterFile or ChunkFile instead of a
// bare number.
INSTANTIATE_TEST_SUITE_P(Kinds, OrvanePreset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ChunkFile" : "ParameterFile";
                         });

TEST(OrvaneInfo, ShowsTheDemoSynth) {
    std::vector<std::string> args = {"info", DemoSynth(), ChunkSynth()};
    RunResult result = Orvane(args);
    ASSERT_EQ(result.code, 0) << Describe(args, result);
    // The line break in the pattern matters: without it the name would also match the "(chunks)"
    // variant on the next check, and a missing first plug-in would go unseen.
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
    // The arguments of one wrong command, the exit code it must give, and a part of the message,
    // which may be in either output stream. The tables of the parameter and automation tests use
    // this type too.
    std::vector<std::string> args;
    int code;
    const char* says;
};

TEST(OrvaneErrors, EachMistakeIsNamedWithItsExitCode) {
    std::string synth = DemoSynth();
    std::vector<std::string> ok = {"--midi", "e2e/held.mid", "--out", "scratch/e2e_mistake.wav"};
    // Builds a render command. The valid song and output are appended by default, so the mistake
    // in the extra options is the sole one; cases about the song or the output pass false and give
    // their own.
    auto render = [&](std::vector<std::string> extra, bool withSong = true) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (withSong) args.insert(args.end(), ok.begin(), ok.end());
        return args;
    };
    // Exit 2 means that the command line itself is wrong, exit 1 that it could be read but the
    // work failed, for instance on a missing file, a wrong kind of file or an unknown program.
    // Each case must give the message of its own mistake, so it should contain just one.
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
        {render({"--plugin", "e2e/held.csv"}), 1, "it is not a library (a text file)"},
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
        {render({"--plugin", synth, "--period", "256"}), 2, "--period is for play: render has no sound device"},
        {{"play", "--plugin", synth, "--midi", "e2e/held.mid", "--period", "16"}, 2,
         "--period takes a whole number from 32 to 8192"},
        {{"play", "--plugin", synth, "--midi", "e2e/held.mid", "--buffers", "1"}, 2,
         "--buffers takes a whole number from 2 to 16"},
        {{"play", "--plugin", synth, "--midi", "e2e/held.mid", "--device", "pulse", "--quiet"}, 1,
         "'pulse' names no sound device"},
    };
    // EXPECT throughout, so one wrong case doesn't hide the ones after it; the description says
    // which command it was.
    for (const Mistake& mistake : mistakes) {
        RunResult result = Orvane(mistake.args);
        EXPECT_EQ(result.code, mistake.code) << Describe(mistake.args, result);
        EXPECT_TRUE(Contains(result.output, mistake.says)) << Describe(mistake.args, result);
    }
}

TEST(OrvaneErrors, EveryCommandHasHelp) {
    // A new subcommand should be added to this list; each must print its own usage line and exit
    // with 0.
    for (const char* command : {"info", "render", "play", "preset", "batch"}) {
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
    // A missing encoder fails this test instead of skipping it, so a build set up incompletely is
    // noticed. The failure tables below skip their encoder case instead.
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
    // The average rate is printed in the summary even with --quiet, so --quiet leaves the summary
    // in place.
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

// Runs once for each plug-in in the table. They have attacks and sounds of their own, so the level
// just has to be clearly above silence and the pitch close to the note.
TEST_P(OrvaneDebianPlugin, IsHeardAtTheNotesPitch) {
    const DebianPlugin& plugin = GetParam();
    // A plug-in that isn't installed skips its own case; the others still run.
    if (!std::ifstream(plugin.path).good()) GTEST_SKIP() << plugin.path << " is not installed";
    std::string name = plugin.path;
    name = name.substr(name.find_last_of('/') + 1);
    Audio audio = RenderWav({"--plugin", plugin.path, "--midi", "e2e/held.mid", "--tail", "0.5"},
                            Scratch(name + ".wav"));
    // Waits out the attack, then takes 8192 frames, about 0.19 s. With the longest wait of 0.3 s
    // the window ends near 1.0 s, well inside the held note.
    size_t from = HeldStart + (size_t)(plugin.listenFrom * FrameRate);
    std::vector<double> x = Audio_Channel(audio, 0, from, 8192);
    // Checked first because the pitch of silence says nothing; this message tells a silent plug-in
    // from a wrongly tuned one.
    EXPECT_GT(Audio_Rms(x), 0.003) << name << " is not heard";
    double pitch = Audio_Pitch(x, FrameRate, 50, 2000);
    EXPECT_NEAR(pitch, HeldHz, HeldHz * 0.015) << name;  // within a quarter tone
}

INSTANTIATE_TEST_SUITE_P(Plugins, OrvaneDebianPlugin,
                         ::testing::Values(DebianPlugin{"/usr/lib/vst/ZynAddSubFX.so", 0.3},
                                           DebianPlugin{"/usr/lib/vst/Nekobi-vst.so", 0.1},
                                           DebianPlugin{"/usr/lib/vst/Kars-vst.so", 0.05}),
                         [](const ::testing::TestParamInfo<DebianPlugin>& info) {
                             // Test names may hold letters, digits and underscores only, so the
                             // file name is cut at its first dash or dot: "Nekobi-vst.so" gives
                             // "Nekobi".
                             std::string name = info.param.path;
                             name = name.substr(name.find_last_of('/') + 1);
                             return name.substr(0, name.find_first_of("-."));
                         });
#endif

// ---- live ----

TEST(OrvanePlay, PlaysTheSongAndRecordsWhatItPlays) {
    // Plays in real time, so this test takes at least the three seconds of the song. --tail 0
    // makes the play end with the song, which gives the time checked below.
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
    // A remainder would mean that the recording was cut in the middle of a block.
    EXPECT_EQ(audio.Frames() % 2048, 0u);
}

#if !defined(_WIN32)
// Uses StartOrvane and WaitOrvane apart, since the signal has to be sent while the command runs.
TEST(OrvanePlay, InterruptStopsCleanly) {
    Child child = StartOrvane({"play", "--plugin", DemoSynth(), "--midi", "e2e/long.mid", "--quiet"},
                              Scratch("interrupt.txt"));
    // Gives the command time to load and start playing. The check on "0:0" accepts any stop within
    // the first ten seconds, so a slow start doesn't fail it.
    usleep(1500 * 1000);
    kill(child.pid, SIGINT);
    RunResult result = WaitOrvane(child);
    // Stopping a play is a normal end and gives 0, unlike an interrupted render, which gives 130.
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_TRUE(Contains(result.output, "Stopped at 0:0")) << result.output;
    EXPECT_TRUE(Contains(result.output, "of 1:02.0")) << result.output;
}
#endif

// ---- the command tells the truth: failures, interruptions and bad output ----

// Which DLLs this build loads itself: a DLL of the other width is the one
// whose kind the command must name.
#if defined(_WIN64)
const bool Loads32BitDlls = false, Loads64BitDlls = true;
#elif defined(_WIN32)
// A 32-bit build can load 32-bit libraries, so it is the 64-bit one it must refuse and name. These
// flags switch off the case that doesn't apply.
const bool Loads32BitDlls = true, Loads64BitDlls = false;
#else
// A native build loads neither width by itself, so both DLL cases run there.
const bool Loads32BitDlls = false, Loads64BitDlls = false;
#endif

#if defined(_WIN32)
// Wine does not hand a changed ALSA_CONFIG_PATH on to the Linux side of the
// command, so there the sound device cannot be taken away from it.
const bool NativeBuild = false;
// Wine's text for ERROR_DISK_FULL (Windows itself says "There is not enough
// space on the disk").
const char* const NoSpaceText = "Disk full";
#else
// Switches on the cases that need changed environment variables or the system's own error text.
const bool NativeBuild = true;
// The C library's text for a full disk on Linux. The command passes the system's reason on, so the
// expected text depends on the platform.
const char* const NoSpaceText = "No space left on device";
#endif

// Replaces an existing file; the stream is closed at the end of the statement, so the bytes are on
// disk when the function returns.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// The first bytes of a library of some kind: what the command reads to say
// what a file that does not load is.
std::string WritePeHeader(const std::string& name, uint16_t machine, uint16_t optionalMagic) {
    // Just the fields set below differ from zero, and there is no code in the file: it is enough
    // to be recognised, never to be loaded.
    std::vector<uint8_t> bytes(512, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The four bytes at offset 60 give the position of the PE header. 0x80 is below 256, so one
    // byte is enough.
    bytes[60] = 0x80;  // e_lfanew
    // The signature's four bytes, then the machine type with the low byte first: 0x8664 is stored
    // as 0x64, 0x86.
    const uint8_t pe[] = {'P', 'E', 0, 0, (uint8_t)machine, (uint8_t)(machine >> 8)};
    std::copy(pe, pe + 6, bytes.begin() + 0x80);
    // The characteristics are 22 bytes into the PE header, low byte first: 0x02 and 0x20 make
    // 0x2002, an executable image that is a DLL.
    bytes[0x80 + 22] = 0x02;  // characteristics: executable image, DLL
    bytes[0x80 + 23] = 0x20;
    // The optional header begins at 24, after the 4-byte signature and the 20-byte file header.
    // Its first field tells the width: 0x20B for 64-bit, 0x10B for 32-bit.
    bytes[0x80 + 24] = (uint8_t)optionalMagic;
    bytes[0x80 + 25] = (uint8_t)(optionalMagic >> 8);
    std::string path = Scratch(name);
    WriteBytes(path, bytes);
    return path;
}

// Makes a 64-byte file that starts like an ELF shared library of the given width and machine. As
// with the DLL, there is nothing behind the header to load.
std::string WriteElfHeader(const std::string& name, uint8_t bits, uint16_t machine) {
    std::vector<uint8_t> bytes(64, 0);
    // After the four magic bytes come the class (2 for 64-bit, 1 for 32-bit), 1 for little-endian
    // and 1 for the version.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', (uint8_t)(bits == 64 ? 2 : 1), 1, 1};
    std::copy(ident, ident + 7, bytes.begin());
    bytes[16] = 3;  // ET_DYN
    // The machine number, low byte first to match the byte order declared above. The caller's 183
    // is the number for 64-bit ARM.
    bytes[18] = (uint8_t)machine;
    bytes[19] = (uint8_t)(machine >> 8);
    std::string path = Scratch(name);
    WriteBytes(path, bytes);
    return path;
}

// A song of 24 saw voices held for an hour: it renders for half a minute or
// more, long enough to be interrupted or timed out.
std::string WriteHourSong() {
    // The long wait in this track is a variable-length number of 7 bits per byte, the high bit set
    // on all but the last: 0xAA 0x98 0x00 is 42 * 16384 + 24 * 128 + 0 = 691200 ticks.
    std::vector<uint8_t> track;
    // The notes lie a whole tone apart from 36 to 36 + 2 * 23 = 82 and all start at tick 0, so
    // every voice is busy from the first block on.
    for (int i = 0; i < 24; i++) track.insert(track.end(), {0x00, 0x90, (uint8_t)(36 + 2 * i), 100});
    // 3600 s at 120 beats a minute and 96 ticks a beat: 691200 ticks.
    track.insert(track.end(), {0xAA, 0x98, 0x00, 0x80, 36, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back((uint8_t)(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    std::string path = Scratch("hour.mid");
    WriteBytes(path, file);
    return path;
}

// True if the file can be opened for reading, whatever it holds. An empty file counts, so tests of
// content check that separately.
bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// The WAV file is whole: its header's sizes agree with its length.
bool WaveHeaderAgrees(const std::string& path) {
    std::string bytes = ReadText(path);
    // 44 bytes is a plain header without extra chunks; anything shorter can't hold the two sizes
    // read below.
    if (bytes.size() < 44) return false;
    auto little32 = [&](size_t at) {
        // Through uint8_t first: a plain char of 0x80 or more may be negative and would fill the
        // higher bytes with ones.
        return (uint32_t)(uint8_t)bytes[at] | (uint32_t)(uint8_t)bytes[at + 1] << 8 |
               (uint32_t)(uint8_t)bytes[at + 2] << 16 | (uint32_t)(uint8_t)bytes[at + 3] << 24;
    };
    // The size at 4 counts all after its own field, so the file less 8 bytes. The size at 40
    // counts the samples, so the file less the 44-byte header. This fits files whose data chunk
    // follows a 16-byte format chunk directly.
    return little32(4) == bytes.size() - 8 && little32(40) == bytes.size() - 44;
}

// A tmpfs of 160 KiB that ctest mounts at scratch/e2e_full when it runs as
// root (tests/e2e/small-disk.sh): a real disk that fills up mid-render.
const char* const SmallDisk = "scratch/e2e_full";

// Mounted: the script's mark is there, and 256 KiB do not fit.
bool SmallDiskMounted() {
    // Without the mark this is an ordinary folder or none at all, so the large write is never
    // tried on the build's own disk.
    if (!FileExists(std::string(SmallDisk) + "/.mounted")) return false;
    std::string probe = std::string(SmallDisk) + "/probe";
    std::vector<char> bytes(256 * 1024, 0);
    std::ofstream out(probe, std::ios::binary);
    // A full disk may show only when the buffer is written out, so the stream is flushed before
    // its state is read.
    out.write(bytes.data(), (std::streamsize)bytes.size());
    out.flush();
    bool fits = out.good();
    out.close();
    // Removed whether it fitted or not, as its bytes would take the room the cases need.
    std::remove(probe.c_str());
    return !fits;
}

// Checks what the exit code and the messages can't show, such as the files written. An empty one
// means that there is nothing more to check.
typedef std::function<void(const RunResult&)> ResultCheck;

// One run of the command and what must come of it. The first four arguments of the constructor are
// needed; the others have defaults, so a case that uses a late one must fill in those before it.
// The three flags at the end say when the case can't run here, and the loop reports it as skipped.
struct TruthCase {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;  // each in the output
    RunSetting setting;
    ResultCheck check;              // what must hold afterwards
    bool notHere;  // the case means nothing on this target
    bool needsSmallDisk;
    bool needsEncoder;
    TruthCase(const char* what_, std::vector<std::string> args_, int code_, std::vector<std::string> says_,
              RunSetting setting_ = RunSetting(), ResultCheck check_ = nullptr, bool notHere_ = false,
              bool needsSmallDisk_ = false, bool needsEncoder_ = false)
        : what(what_), args(args_), code(code_), says(says_), setting(setting_), check(check_),
          notHere(notHere_), needsSmallDisk(needsSmallDisk_), needsEncoder(needsEncoder_) {}
};

// Gives +1.0 on the left and -1.0 on the right from the first frame.
std::string FullScalePlugin() { return std::string("fixtures/fixture_full_scale") + LibrarySuffix; }

// Built by scripts/deps.d/lame; the build's cache variable says where.
std::string FindEncoder() {
    std::string encoder = ORVANE_LAME_LIBRARY;
    // An empty string stands for "no encoder". A case that needs one is then skipped before its
    // command runs.
    return FileExists(encoder) ? encoder : "";
}

// Runs a table of commands and checks exit code, messages and, where given, the files left behind.
// The whole table is built before the first command runs, so the files written while building it
// must have different names, while an output such as x.wav can be shared by cases that fail.
TEST(OrvaneTruth, EachFailureIsNamedAndEachResultIsWhatItSays) {
    std::string synth = DemoSynth();
    std::string faulting = std::string("fixtures/fixture_fault_midway") + LibrarySuffix;
    std::string noPrograms = std::string("fixtures/fixture_basic") + LibrarySuffix;
    std::vector<std::string> held = {"--midi", "e2e/held.mid"};
    // The plug-ins come first, then the song, the output and the extra options. No --tail is
    // given, so unless a case adds one the render has the default tail of 2 s and 220500 frames in
    // all.
    auto render = [&](std::vector<std::string> plugins, const std::string& out, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), plugins.begin(), plugins.end());
        args.insert(args.end(), held.begin(), held.end());
        args.insert(args.end(), {"--out", out, "--quiet"});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // A configuration with nothing but a line break defines no sound device, so opening one fails
    // even on a machine that has sound.
    std::string emptyAlsa = Scratch("empty-alsa.conf");
    WriteBytes(emptyAlsa, {'\n'});
    std::string encoder = FindEncoder();
    std::string noDevice = Scratch("nodevice.wav");
    std::string faulted = Scratch("faulted.wav");
    std::string fullWav = std::string(SmallDisk) + "/x.wav";
    std::string fullMp3 = std::string(SmallDisk) + "/x.mp3";
    std::string bare = Scratch("bare.wav");
    std::string fullScale = FullScalePlugin();
    std::string fullScaleOut = Scratch("full-scale.wav");
    // These paths don't come from Scratch, so leftovers are removed here; on so small a disk they
    // would also change when it fills up.
    std::remove(fullWav.c_str());
    std::remove(fullMp3.c_str());
    // With scratch as the working folder, the song is reached through "../e2e" and the output
    // "e2e_bare.wav" lands at the path held in bare. The plug-in is named without a folder, which
    // is what the case is about.
    RunSetting inScratch;
    inScratch.folder = "scratch";
    RunSetting withoutDevice;
    withoutDevice.alsaConfig = emptyAlsa;
    // Turns a list of variables into a setting, so that a case can state them in place.
    auto withEnvironment = [](std::vector<std::pair<std::string, std::string>> variables) {
        RunSetting setting;
        setting.environment = variables;
        return setting;
    };

    // The exit codes used here: 0 for success, even with a warning about clipping or silence, 1
    // for a failure, 2 for a wrong command line, 3 for a run that reached its end with a plug-in
    // switched off. At 300 percent the half-scale tone would reach 1.5, so it clips from its start
    // at 0.5 s.
    TruthCase cases[] = {
        {"play without a sound device stops at once and leaves no recording",
         {"play", "--plugin", synth, "--midi", "e2e/long.mid", "--out", noDevice, "--quiet"}, 1,
         {"the sound device did not play", "was removed"}, withoutDevice,
         [&](const RunResult&) { EXPECT_FALSE(FileExists(noDevice)); }, !NativeBuild},
        {"a plug-in that faults mid-render is named with the song time; the render goes on",
         render({"--plugin", faulting, "--plugin", synth, "--program", "7"}, faulted), 3,
         {"plug-in 1 (Fixture Effect) failed at 0:01.8 of the song and was switched off"}, RunSetting(),
         [&](const RunResult&) {
             Audio audio;
             ASSERT_TRUE(Audio_Load(faulted, &audio));
             // The full 5 s are there: losing one plug-in doesn't shorten the file.
             EXPECT_EQ(audio.Frames(), HeldSongEnd + 2 * FrameRate);
             // From the block after the fault only the demo synth's A3 at half scale sounds.
             std::vector<double> after = Audio_Channel(audio, 0, 40 * 2048, FrameRate / 2);
             // The window starts at block 40, frame 81920 or 1.86 s, just after the fault at 1.8
             // s, and ends at 2.36 s, before the note does. Amplitude and RMS together show a lone
             // sine: a remainder of the faulting plug-in would raise the RMS.
             EXPECT_NEAR(Audio_ToneAmplitude(after, FrameRate, HeldHz), 0.5, 0.003);
             EXPECT_NEAR(Audio_Rms(after), 0.5 / std::sqrt(2.0), 0.002);
         }},
        {"clipping is counted and placed", render(TestTone(synth, 300), Scratch("clip.wav")), 0,
         {"samples are at full scale (clipped), the first at 0:00.5"}},
        {"a plug-in held at both ends at unity gain reaches the file at +-32766, and each sample counts as clipped",
         render({"--plugin", fullScale}, fullScaleOut, {"--json"}), 0,
         {"441000 samples are at full scale (clipped), the first at 0:00.0"}, RunSetting(),
         [&](const RunResult& run) {
             // Samples are counted per channel: 5 s * 44100 * 2 = 441000, so each one in the file
             // is clipped.
             EXPECT_TRUE(Contains(run.standardOutput, "\"clipped_samples\": 441000")) << run.standardOutput;
             Audio audio;
             ASSERT_TRUE(Audio_Load(fullScaleOut, &audio));
             ASSERT_EQ(audio.Frames(), HeldSongEnd + 2 * FrameRate);
             // The samples are interleaved, so the first two are the left and the right of frame
             // 0.
             EXPECT_EQ(audio.samples[0], 32766);
             EXPECT_EQ(audio.samples[1], -32766);
         }},
        {"a silent render names the song's channels and the channel map",
         render({"--plugin", synth, "--channel-map", "2=1"}, Scratch("silent.wav")), 0,
         {"the output is silent: the song uses channel(s) 1, and --channel-map 2=1 sends none of them"}},
        {"a silent play says so too, with the reason",
         {"play", "--plugin", synth, "--channel-map", "2=1", "--midi", "e2e/held.mid", "--tail", "0", "--quiet"}, 0,
         {"the output is silent: the song uses channel(s) 1, and --channel-map 2=1 sends none of them", "Played 0:03.0"}},
        {"a silent render names an effect loaded as an instrument",
         render({"--plugin", std::string("fixtures/fixture_effect") + LibrarySuffix}, Scratch("effect.wav")), 0,
         {"the output is silent: plug-in 1 (Fixture Effect) is an effect, not an instrument"}},
        {"a plug-in that faults while playing is named with the song time",
         {"play", "--plugin", faulting, "--plugin", synth, "--program", "7", "--midi", "e2e/held.mid", "--tail", "0",
          "--quiet"},
         3, {"plug-in 1 (Fixture Effect) failed at 0:0", "Played 0:03.0"}},
        {"a full disk gives the system's reason; the WAV file stays valid up to what was written",
         render(TestTone(synth), fullWav), 1, {NoSpaceText, "The file is a valid WAV file of the first"}, RunSetting(),
         [&](const RunResult&) {
             Audio audio;
             ASSERT_TRUE(Audio_Load(fullWav, &audio));
             EXPECT_TRUE(WaveHeaderAgrees(fullWav));
             EXPECT_GT(audio.Frames(), 0u);
             // 160 KiB hold at most 40960 frames of 4 bytes, under a second, so the file has to
             // stop long before the song does.
             EXPECT_LT(audio.Frames(), HeldSongEnd);
             // Frees the disk for the MP3 case that comes after this one in the table.
             std::remove(fullWav.c_str());
         },
         false, true},
        {"a full disk gives the system's reason for MP3 too",
         render(TestTone(synth), fullMp3, {"--encoder", encoder, "--tail", "10"}), 1,
         {NoSpaceText, "The file keeps the"}, RunSetting(), [&](const RunResult&) { std::remove(fullMp3.c_str()); }, false,
         true, true},
        {"a 64-bit Windows DLL is named as one where it does not load",
         render({"--plugin", WritePeHeader("pe64.dll", 0x8664, 0x20B)}, Scratch("x.wav")), 1,
         {"it is a 64-bit Windows DLL (x86-64), and this orvane loads"}, RunSetting(), nullptr, Loads64BitDlls},
        {"a 32-bit Windows DLL is named as one where it does not load",
         render({"--plugin", WritePeHeader("pe32.dll", 0x014C, 0x10B)}, Scratch("x.wav")), 1,
         {"it is a 32-bit Windows DLL (x86), and this orvane loads"}, RunSetting(), nullptr, Loads32BitDlls},
        {"a Windows DLL with bridging off says so and how to turn it on",
         render({"--plugin", WritePeHeader("unbridged.dll", 0x014C, 0x10B)}, Scratch("x.wav")), 1,
         {"it is a 32-bit Windows DLL (x86), and this orvane loads",
          "; no bridge serves it: bridging is off (ORVANE_BRIDGE=off); ORVANE_BRIDGE=auto (or no ORVANE_BRIDGE) "
          "serves such plug-ins from a bridge process"},
         withEnvironment({{"ORVANE_BRIDGE", "off"}}), nullptr, !NativeBuild},
        {"a Windows DLL where ORVANE_WINE names no program says where Wine was looked for",
         render({"--plugin", WritePeHeader("winewrong.dll", 0x8664, 0x20B)}, Scratch("x.wav")), 1,
         {"it is a 64-bit Windows DLL (x86-64), and this orvane loads",
          "; no bridge serves it: Windows plug-ins are served here through Wine, which was not found: ORVANE_WINE is "
          "'scratch/no-wine', which is no program to run (No such file or directory). Install Wine, or set "
          "ORVANE_WINE to the wine program"},
         withEnvironment({{"ORVANE_WINE", "scratch/no-wine"}}), nullptr, !NativeBuild},
        {"a Windows DLL without Wine on PATH says that it looked there",
         render({"--plugin", WritePeHeader("nowine.dll", 0x014C, 0x10B)}, Scratch("x.wav")), 1,
         {"; no bridge serves it: Windows plug-ins are served here through Wine, which was not found: there is no "
          "wine in the folders of PATH (scratch)"},
         withEnvironment({{"PATH", "scratch"}, {"ORVANE_WINE", ""}}), nullptr, !NativeBuild},
        {"an ELF library of another machine is named as one",
         render({"--plugin", WriteElfHeader("arm64.so", 64, 183)}, Scratch("x.wav")), 1,
         {"it is an ELF library for ARM64, and this orvane loads"}},
        {"a file that is not a program file is not said to belong to another plug-in",
         render({"--plugin", synth, "--preset", "e2e/held.csv"}, Scratch("x.wav")), 1,
         {"'e2e/held.csv' is not a program file"}},
        {"preset load says the same", {"preset", "load", "--plugin", synth, "e2e/held.csv"}, 1,
         {"is not a program file"}},
        {"--midi given twice is refused",
         {"render", "--plugin", synth, "--midi", "e2e/held.mid", "--midi", "e2e/mix.mid", "--out", Scratch("x.wav")}, 2,
         {"option --midi is given twice"}},
        {"--out given twice is refused",
         {"render", "--plugin", synth, "--midi", "e2e/held.mid", "--out", Scratch("x.wav"), "--out", Scratch("y.wav")},
         2, {"option --out is given twice"}},
        {"--program given twice for one plug-in is refused",
         render({"--plugin", synth, "--program", "1", "--program", "2"}, Scratch("x.wav")), 2,
         {"option --program is given twice for plug-in"}},
        {"--program on a plug-in with no programs is refused",
         render({"--plugin", noPrograms, "--program", "3"}, Scratch("x.wav")), 1, {"has no programs"}},
        {"a bare plug-in name is found beside the executable from any folder",
         {"render", "--plugin", synth, "--program", "7", "--midi", "../e2e/held.mid", "--out", "e2e_bare.wav", "-q"},
         0, {"Wrote e2e_bare.wav"}, inScratch, [&](const RunResult&) { EXPECT_TRUE(FileExists(bare)); }},
        {"render's help says what -q does, which rates --bitrate takes, the --tail limit and the exit statuses",
         {"render", "--help"}, 0,
         {"drawn only when standard error is a\n                         terminal",
          "one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160,", "0 to 600", "Exit status:", "130  render interrupted",
          "3  rendered or played to the end, but a plug-in failed"}},
        {"--version names both versions", {"--version"}, 0, {"orvane 1.", "Orvane library"}},
        {"render --json puts one JSON object on standard output and the text on standard error",
         render(TestTone(synth), Scratch("json.wav"), {"--json"}), 0, {"Wrote "}, RunSetting(),
         [&](const RunResult& run) {
             // Looks at standard output alone. The combined text would also hold the messages from
             // standard error, and text in the wrong stream would go unnoticed.
             const std::string& out = run.standardOutput;
             ASSERT_FALSE(out.empty());
             EXPECT_EQ(out.front(), '{') << out;
             // The first line break is the last character, so the whole object is on one line and
             // nothing follows it. The emptiness check above is needed first, for front() and for
             // size() - 1.
             EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
             for (const char* field : {"\"status\": \"ok\"", "\"exit\": 0", "\"frames_done\": 220500",
                                       "\"file_frames\": 220500", "\"peak\": 0.5", "\"clipped_samples\": 0",
                                       "\"silent\": false", "\"plugin_failures\": []"})
                 EXPECT_TRUE(Contains(out, field)) << field << " in " << out;
             EXPECT_FALSE(Contains(out, "Wrote"));
         }},
        {"render --json tells a failure as JSON too",
         render({"--plugin", "scratch/no-such-plugin.so"}, Scratch("x.wav"), {"--json"}), 1, {"there is no such file"},
         RunSetting(),
         [&](const RunResult& run) {
             // A script that reads standard output gets the failure there as well, with a status
             // and the reason, instead of an empty stream.
             EXPECT_TRUE(Contains(run.standardOutput, "\"status\": \"failed\"")) << run.standardOutput;
             EXPECT_TRUE(Contains(run.standardOutput, "\"error\": \"cannot load plug-in")) << run.standardOutput;
         }},
        {"info --json gives name, vendor, programs, editor, inputs and outputs, path", {"info", "--json", synth}, 0,
         {"{\"plugins\": [{\"path\": \"" + synth + "\", \"name\": \"Orvane Demo Synth\", \"vendor\": \"Orvane\", "
          "\"programs\": [\"Soft Sine\", \"Bright Saw\"",
          "\"editor\": null, \"inputs\": ", "\"outputs\": "}},
        {"play --json sums up the play as JSON",
         {"play", "--plugin", synth, "--program", "7", "--midi", "e2e/held.mid", "--tail", "0", "--quiet", "--json"}, 0,
         {"Played 0:03.0"}, RunSetting(),
         [&](const RunResult& run) {
             EXPECT_TRUE(Contains(run.standardOutput, "\"command\": \"play\", \"status\": \"ok\"")) << run.standardOutput;
             // The summary for people has moved to standard error, which the expected text of this
             // case finds in the combined output.
             EXPECT_FALSE(Contains(run.standardOutput, "Played"));
         }},
        {"play plays at the period and queue asked and tells them",
         {"play", "--plugin", synth, "--program", "7", "--midi", "e2e/held.mid", "--tail", "0", "--quiet", "--json",
          "--period", "256", "--buffers", "3"},
         0, {"Played 0:03.0", "period 256 x 3, latency"}, RunSetting(),
         [&](const RunResult& run) {
             // Values that differ from run to run, such as latency and underruns, are checked by
             // name only; the period and the number of buffers must come back as asked.
             for (const char* field : {"\"device\": \"waveout\"", "\"period\": 256, \"buffers\": 3",
                                       "\"latency_ms\": ", "\"late_events\": ", "\"underruns\": ",
                                       "\"realtime\": \""})
                 EXPECT_TRUE(Contains(run.standardOutput, field)) << field << " in " << run.standardOutput;
         }},
    };
    // Tried once, as each attempt writes to the disk until it is full.
    bool smallDisk = SmallDiskMounted();
    for (const TruthCase& c : cases) {
        // Adds the case's description to each failure inside the loop, including those from its
        // own check.
        SCOPED_TRACE(c.what);
        if (c.notHere || (c.needsSmallDisk && !smallDisk) || (c.needsEncoder && encoder.empty())) {
            // GTEST_SKIP would end the whole table, so a skipped case is printed with its reason
            // and the loop goes on.
            std::printf("[ skipped  ] %s: %s\n", c.what,
                        c.notHere                           ? "not on this target"
                        : c.needsEncoder && encoder.empty() ? "no encoder library (ORVANE_LAME_LIBRARY)"
                                                            : "no small disk (ctest mounts one when run as root)");
            continue;
        }
        RunResult result = Orvane(c.args, c.setting);
        EXPECT_EQ(result.code, c.code) << Describe(c.args, result);
        // Each text may be in either stream; cases that care which one look at it in their own
        // check.
        for (const std::string& text : c.says)
            EXPECT_TRUE(Contains(result.output, text)) << text << "\n" << Describe(c.args, result);
        // Runs even when the code or the text was wrong. An ASSERT inside a check leaves that
        // check only, and the next case still runs.
        if (c.check) c.check(result);
    }
}

#if !defined(_WIN32)
// Ctrl-C and SIGTERM stop a render at the next block: the file is finished
// and holds what was rendered; a second one ends the command at once.
TEST(OrvaneTruth, InterruptedRenderFinishesItsFile) {
    std::string song = WriteHourSong();
    // Both signals go through the same checks and must give the same result.
    for (int signal : {SIGINT, SIGTERM}) {
        std::string out = Scratch("interrupted.wav");
        Child child = StartOrvane({"render", "--plugin", DemoSynth(), "--program", "1", "--midi", song, "--out", out,
                                   "--quiet"},
                                  Scratch("interrupted.txt"));
        // One second has to be enough for the command to load and render more than a second of
        // sound, and far too little to finish an hour of it.
        usleep(1000 * 1000);
        kill(child.pid, signal);
        RunResult result = WaitOrvane(child);
        // The command catches the signal and leaves by itself with 130 for both. Had SIGTERM ended
        // it directly, WaitOrvane would give 128 + 15 = 143.
        EXPECT_EQ(result.code, 130) << result.output;
        EXPECT_TRUE(Contains(result.output, "stopped  at ")) << result.output;
        // 3600 s of song and the default tail of 2 s.
        EXPECT_TRUE(Contains(result.output, " of 60:02.0: interrupted; the file holds what was rendered")) << result.output;
        Audio audio;
        ASSERT_TRUE(Audio_Load(out, &audio));
        // The sizes in the header must match what was really written, so the command has to fill
        // them in on this way out too.
        EXPECT_TRUE(WaveHeaderAgrees(out));
        EXPECT_GT(audio.Frames(), FrameRate);
        // The render stops between blocks, so no part of a 2048-frame block is in the file.
        EXPECT_EQ(audio.Frames() % 2048, 0u);
        EXPECT_GT(Audio_Peak(audio), 1000);
    }
    // An MP3 file is flushed and closed: about the bit rate's worth of
    // bytes for the time rendered, and the command calls it whole.
    std::string encoder = FindEncoder();
    // Without an encoder this half is left out, while the WAV half above has already been checked.
    if (!encoder.empty()) {
        std::string out = Scratch("interrupted.mp3");
        Child child = StartOrvane({"render", "--plugin", DemoSynth(), "--program", "1", "--midi", song, "--out", out,
                                   "--encoder", encoder, "--bitrate", "128", "--quiet", "--json"},
                                  Scratch("interrupted.txt"));
        usleep(1000 * 1000);
        kill(child.pid, SIGINT);
        RunResult result = WaitOrvane(child);
        EXPECT_EQ(result.code, 130) << result.output;
        EXPECT_TRUE(Contains(result.standardOutput, "\"status\": \"interrupted\"")) << result.output;
        size_t at = result.standardOutput.find("\"frames_done\": ");
        ASSERT_NE(at, std::string::npos) << result.output;
        // 15 is the length of the text searched for, so this points at the number; atof stops at
        // the comma after it. The frames are then turned into seconds.
        double seconds = std::atof(result.standardOutput.c_str() + at + 15) / FrameRate;
        EXPECT_GT(seconds, 1.0);
        // 128000 bits are 16000 bytes a second. The allowance is a fifth of a second's worth, 3200
        // bytes, for whole MP3 frames and what surrounds them.
        EXPECT_NEAR((double)ReadText(out).size(), seconds * 128000 / 8, 128000 / 8 * 0.2) << result.output;
    }
}

// What the render wrote up to Ctrl-C is measured as a finished render's
// file is: the clipped samples are counted and warned of. The demo synth's
// 24 saw voices, heard at volume 0, keep the render slow enough to be
// interrupted; the file holds only the full-scale plug-in.
TEST(OrvaneTruth, InterruptedRenderCountsItsClippedSamples) {
    std::string song = WriteHourSong();
    std::string out = Scratch("interrupted-clip.wav");
    Child child = StartOrvane({"render", "--plugin", FullScalePlugin(), "--plugin", DemoSynth(), "--program", "1",
                               "--volume", "0", "--midi", song, "--out", out, "--quiet", "--json"},
                              Scratch("interrupted-clip.txt"));
    // Polls instead of sleeping a fixed time: 4 * 44100 bytes are about a second of 16-bit stereo,
    // which the checks below need. The limit of about 30 s keeps a render that writes nothing from
    // hanging the test.
    for (int waited = 0; waited < 30000 && ReadText(out).size() < 4 * FrameRate; waited += 10) usleep(10 * 1000);
    kill(child.pid, SIGINT);
    RunResult result = WaitOrvane(child);
    ASSERT_EQ(result.code, 130) << result.output;
    Audio audio;
    ASSERT_TRUE(Audio_Load(out, &audio));
    ASSERT_GT(audio.Frames(), FrameRate);
    // Both channels are at full scale throughout, so the number of clipped samples must equal the
    // number of samples in the file, whatever the moment of the interruption.
    std::string count = std::to_string(audio.samples.size());
    EXPECT_TRUE(Contains(result.output, count + " samples are at full scale (clipped), the first at 0:00.0"))
        << result.output;
    EXPECT_TRUE(Contains(result.standardOutput, "\"clipped_samples\": " + count + ",")) << result.standardOutput;
    // A silence warning here would mean that the interrupted file was not measured, or that the
    // plug-in at volume 0 was taken for the whole mix.
    EXPECT_FALSE(Contains(result.output, "the output is silent")) << result.output;
}

// Interrupted, orvane batch ends its running jobs, removes their partial
// files and reports them.
TEST(OrvaneBatch, InterruptEndsTheRunningJobsAndLeavesNoPartialFile) {
    std::string hour = WriteHourSong();
    std::string out = Scratch("batch-hour.wav");
    std::string jobs = Scratch("interrupt.jsonl");
    // One job on one line. The stream closes at the end of the statement, before the command reads
    // the file.
    std::ofstream(jobs, std::ios::binary) << "{\"midi\": \"" << hour << "\", \"out\": \"" << out
                                          << "\", \"plugins\": [{\"path\": \"" << DemoSynth()
                                          << "\", \"program\": 1}]}\n";
    Child child = StartOrvane({"batch", jobs, "-q"}, Scratch("batch-interrupt.txt"));
    usleep(1000 * 1000);
    // While it runs, a job writes to a hidden file beside its output. It must be seen now, or its
    // absence at the end would prove nothing.
    EXPECT_TRUE(FileExists("scratch/.e2e_batch-hour.wav.partial.wav"));
    kill(child.pid, SIGINT);
    RunResult result = WaitOrvane(child);
    EXPECT_EQ(result.code, 130) << result.output;
    EXPECT_TRUE(Contains(result.standardOutput, "\"status\": \"interrupted\"")) << result.output;
    // The final name must not appear, so a file under that name can be taken as complete.
    EXPECT_FALSE(FileExists(out));
    EXPECT_FALSE(FileExists("scratch/.e2e_batch-hour.wav.partial.wav"));
}
#endif

// ---- parameters ----

// The demo synth's Test Tone at Volume 1.0 peaks at 16384; the parameter
// scales it.
TEST(OrvaneParameters, AreListedSetByNameOrIndexHeardAndKeptInAPreset) {
    std::vector<std::string> list = {"info", "--params", DemoSynth()};
    RunResult listed = Orvane(list);
    ASSERT_EQ(listed.code, 0) << Describe(list, listed);
    EXPECT_TRUE(Contains(listed.output, "parameters: 8\n")) << listed.output;
    EXPECT_TRUE(Contains(listed.output, "    5  Cutoff           1.000000  20000 Hz\n")) << listed.output;
    // This lists the plug-in as it starts up, with Volume at 0.7. The renders below choose program
    // 7, where it is 1.0.
    RunResult json = Orvane({"info", "--params", "--json", DemoSynth()});
    EXPECT_TRUE(Contains(json.standardOutput, "{\"index\": 7, \"name\": \"Volume\", \"label\": \"%\", \"value\": 0.7, "
                                              "\"display\": \"70\"}"))
        << json.standardOutput;

    // Options to add to the test tone and the crest they must give: 16384 times the value of
    // Volume.
    struct Setting {
        std::vector<std::string> params;
        int32_t peak;
    };
    const Setting settings[] = {
        {{}, 16384},
        {{"--param", "Volume=0.5"}, 8192},
        {{"--param", "volume=0.5"}, 8192},          // any case
        {{"--param", "7=0.25"}, 4096},              // by index
        {{"--param", "Volume=1", "--param", "Volume=0.5"}, 8192},  // in order, the last wins
    };
    for (const Setting& setting : settings) {
        std::vector<std::string> args = TestTone(DemoSynth());
        args.insert(args.end(), setting.params.begin(), setting.params.end());
        args.insert(args.end(), {"--midi", "e2e/held.mid", "--tail", "0"});
        Audio audio = RenderWav(args, Scratch("param.wav"));
        // There is no result at hand here, so an empty one is passed and just the command line in
        // the message is of use.
        EXPECT_NEAR(Audio_Peak(audio), setting.peak, 2) << Describe(args, RunResult());
    }

    // Kept in a program file: saved from program 7 at half volume, loaded
    // into program 2 it sounds the same.
    std::string file = Scratch("half.fxp");
    // The parameter is applied before saving, so the file holds the changed value and not the
    // program's own 1.0.
    std::vector<std::string> save = {"preset", "save", "--plugin", DemoSynth(), "--program", "7", "--param",
                                     "Volume=0.5", file};
    RunResult saved = Orvane(save);
    ASSERT_EQ(saved.code, 0) << Describe(save, saved);
    Audio restored = RenderWav({"--plugin", DemoSynth(), "--program", "2", "--preset", file, "--midi", "e2e/held.mid",
                                "--tail", "0"},
                               Scratch("half.wav"));
    // 16384 * 0.5. The loaded file has to bring both the test tone and its halved volume, since
    // program 2 was chosen first.
    EXPECT_NEAR(Audio_Peak(restored), 8192, 2);

    // A value out of range or an option in the wrong place shows in the command line alone and
    // gives 2. Whether a parameter exists is known once the plug-in is loaded, so that gives 1.
    const Mistake mistakes[] = {
        {{"render", "--plugin", DemoSynth(), "--param", "Brightness=0.5", "--midi", "e2e/held.mid", "--out",
          Scratch("x.wav")},
         1, "has no parameter 'Brightness': its parameters are 0 to 7 (Wave, Attack"},
        {{"render", "--plugin", DemoSynth(), "--param", "8=0.5", "--midi", "e2e/held.mid", "--out", Scratch("x.wav")},
         1, "has no parameter '8'"},
        {{"render", "--plugin", DemoSynth(), "--param", "Volume=1.5", "--midi", "e2e/held.mid", "--out",
          Scratch("x.wav")},
         2, "--param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1"},
        {{"render", "--param", "Volume=1", "--plugin", DemoSynth(), "--midi", "e2e/held.mid", "--out", Scratch("x.wav")},
         2, "give it after the --plugin"},
    };
    for (const Mistake& mistake : mistakes) {
        RunResult result = Orvane(mistake.args);
        EXPECT_EQ(result.code, mistake.code) << Describe(mistake.args, result);
        EXPECT_TRUE(Contains(result.output, mistake.says)) << Describe(mistake.args, result);
    }
}

TEST(OrvaneThreads, RenderOnSeveralThreadsWritesTheSameFile) {
    std::vector<std::string> args = {"--plugin", DemoSynth(), "--program", "3", "--plugin", DemoSynth(),
                                     "--program", "5", "--plugin", ChunkSynth(), "--program", "4",
                                     "--channel-map", "1=1,2=2,3=3", "--midi", "e2e/demo-tune.mid"};
    RenderWav(args, Scratch("threads1.wav"));
    // The same command with one option more, so a difference between the files can come from the
    // threads alone.
    args.insert(args.end(), {"--threads", "3"});
    RenderWav(args, Scratch("threads3.wav"));
    EXPECT_TRUE(Audio_FilesEqual("scratch/e2e_threads1.wav", "scratch/e2e_threads3.wav"));
}

// With --isolate each plug-in renders in a bridge process of its own; the
// file is the same.
TEST(OrvaneIsolate, RenderInBridgeProcessesWritesTheSameFile) {
    std::vector<std::string> args = {"--plugin", DemoSynth(), "--program", "3", "--plugin", ChunkSynth(),
                                     "--program", "4", "--channel-map", "1=1,2=2", "--midi", "e2e/demo-tune.mid"};
    RenderWav(args, Scratch("in_process.wav"));
    // Appended to the same list for the same reason: the bridge processes are all that changes
    // between the two renders.
    args.push_back("--isolate");
    RenderWav(args, Scratch("isolated.wav"));
    EXPECT_TRUE(Audio_FilesEqual("scratch/e2e_in_process.wav", "scratch/e2e_isolated.wav"));
}

// ---- batch ----

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns the lines without their breaks, empty ones included. Text after the last break is
// dropped: "a\nb" gives just "a", so a result line that was cut off doesn't count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The result line of a job (by its line in the jobs file), or "".
std::string ResultOf(const std::string& output, int job) {
    // Must match at the very start of the line, and the comma keeps job 1 from matching job 10.
    // Searching by number also means that the order in which parallel jobs finish doesn't matter.
    for (const std::string& line : Lines(output))
        if (line.find("{\"job\": " + std::to_string(job) + ",") == 0) return line;
    return "";
}

// Runs good, failing and malformed jobs together, three at a time, compares one output with a
// plain render, and then resumes the same file.
TEST(OrvaneBatch, RunsEachJobFreshReportsEachAndResumes) {
    std::string synth = DemoSynth();
    std::string faulting = std::string("fixtures/fixture_fault_midway") + LibrarySuffix;
    std::string outs[] = {Scratch("batch1.wav"), Scratch("batch2.wav"), Scratch("batch3.wav"),
                          Scratch("batch4.wav"), Scratch("batch5.wav")};
    std::string jobs = Scratch("jobs.jsonl");
    WriteText(jobs,
              "# the test tune through two synths, as SameRenderTwiceGivesIdenticalFiles renders it\n"
              "{\"midi\": \"e2e/demo-tune.mid\", \"out\": \"" + outs[0] + "\", \"plugins\": [{\"path\": \"" + synth +
                  "\", \"program\": 3}, {\"path\": \"" + synth + "\", \"program\": 5, \"volume\": 60}], "
                  "\"channel_map\": \"1=1,2=2\"}\n"
              "{\"midi\": \"e2e/held.mid\", \"out\": \"" + outs[1] + "\", \"plugins\": [{\"path\": \"" + synth +
                  "\", \"program\": 7, \"params\": {\"Volume\": 0.5}}], \"tail\": 0}\n"
              "\n"
              "{\"midi\": \"e2e/held.mid\", \"out\": \"" + outs[2] + "\", \"plugins\": [{\"path\": \"scratch/none.so\"}]}\n"
              "{\"midi\": \"e2e/held.mid\", \"out\": \"" + outs[3] + "\", \"plugins\": [{\"path\": \"" + faulting + "\"}]}\n"
              "{\"midi\": \"e2e/held.mid\", \"out\": \"" + outs[4] + "\", \"plugins\": [{\"path\": \"" + synth +
                  "\", \"colour\": 1}]}\n"
              "{\"midi\": \"e2e/held.mid\", \"out\":\n"
              "{\"midi\": \"e2e/held.mid\", \"out\": \"" + outs[4] + "\", \"plugins\": [{\"path\": \"" + synth +
                  "\", \"params\": {\"Volume\": 1.5}}]}\n");
    std::vector<std::string> args = {"batch", jobs, "-j", "3"};
    RunResult run = Orvane(args);
    // A single failed job is enough for exit 1, though the others were done.
    EXPECT_EQ(run.code, 1) << Describe(args, run);
    // One result line for each of the seven jobs, including those that never got as far as
    // rendering.
    EXPECT_EQ(Lines(run.standardOutput).size(), 7u) << run.standardOutput;
    struct Expected {
        int job;
        const char* says;
    };
    const Expected expected[] = {
        {2, "\"status\": \"ok\", \"seconds\": "},
        {3, "\"status\": \"ok\", \"seconds\": "},
        {5, "\"status\": \"failed\""},
        {6, "\"status\": \"plugin_failed\""},
        {7, "has an unknown member \\\"colour\\\""},
        {8, "\"status\": \"failed\""},
        {9, "--param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1, not 'Volume=1.5'"},
    };
    for (const Expected& e : expected)
        EXPECT_TRUE(Contains(ResultOf(run.standardOutput, e.job), e.says)) << e.says << "\n" << run.standardOutput;
    // The test tone's crest of 0.5 at half Volume.
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 3), "\"peak\": 0.25, ")) << run.standardOutput;
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 5), "there is no such file")) << run.standardOutput;
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 6), "'Fixture Effect' failed at 1.8")) << run.standardOutput;
    // The four failures are 5, 7, 8 and 9. Job 6 wrote its file to the end, so it has a status of
    // its own and isn't among them.
    EXPECT_TRUE(Contains(run.output, "orvane batch: 7 of 7 jobs done, 4 failed")) << run.output;

    // Byte for byte what orvane render writes for the same job.
    RenderWav({"--plugin", synth, "--program", "3", "--plugin", synth, "--program", "5", "--volume", "60",
               "--channel-map", "1=1,2=2", "--midi", "e2e/demo-tune.mid"},
              Scratch("batch-render.wav"));
    EXPECT_TRUE(Audio_FilesEqual(outs[0], "scratch/e2e_batch-render.wav"));
    EXPECT_TRUE(FileExists(outs[3]));  // rendered to the end without the failed plug-in
    // A job whose plug-in can't be loaded leaves no file, so --resume can't mistake it for done.
    EXPECT_FALSE(FileExists(outs[2]));

    // Resumed: the complete outputs are skipped, the failed jobs run again.
    RunResult resumed = Orvane({"batch", jobs, "--resume", "--quiet"});
    EXPECT_EQ(resumed.code, 1) << resumed.output;
    // Job 6 is skipped too: its file is there and complete, though a plug-in failed while it was
    // made.
    for (int job : {2, 3, 6})
        EXPECT_TRUE(Contains(ResultOf(resumed.standardOutput, job), "\"status\": \"skipped\"")) << resumed.standardOutput;
    EXPECT_TRUE(Contains(ResultOf(resumed.standardOutput, 5), "\"status\": \"failed\"")) << resumed.standardOutput;
    // The skipped output must still be what it was before resuming.
    EXPECT_TRUE(Audio_FilesEqual(outs[0], "scratch/e2e_batch-render.wav"));
}

// A jobs file names output folders as a user writes them ("out/a.wav"):
// the missing ones are made; one that cannot be made fails its job alone,
// with the system's reason.
TEST(OrvaneBatch, MakesTheFoldersItsOutputsName) {
    // Cleared first, since folders left by an earlier run would make the test pass without the
    // command making any.
    std::filesystem::remove_all("scratch/e2e_made");
    // A plain file at the place where the third job needs a folder, which no amount of
    // folder-making can get past.
    std::string blocker = Scratch("not-a-folder");
    WriteText(blocker, "a file where a folder would go\n");
    std::string jobs = Scratch("folders.jsonl");
    // The part that all jobs share, ending just before the output path. Each line adds its path
    // and closes the object.
    std::string job = "{\"midi\": \"e2e/held.mid\", \"tail\": 0, \"plugins\": [{\"path\": \"" + DemoSynth() +
                      "\"}], \"out\": ";
    WriteText(jobs, job + "\"scratch/e2e_made/songs/a.wav\"}\n" + job + "\"scratch/e2e_made/songs/b.wav\"}\n" + job +
                        "\"" + blocker + "/sub/c.wav\"}\n");
    // With two at a time, the first two jobs may need the same missing folder at the same moment;
    // both must succeed.
    std::vector<std::string> args = {"batch", jobs, "-j", "2", "-q"};
    RunResult run = Orvane(args);
    EXPECT_EQ(run.code, 1) << Describe(args, run);
    for (int line : {1, 2})
        EXPECT_TRUE(Contains(ResultOf(run.standardOutput, line), "\"status\": \"ok\"")) << run.standardOutput;
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 3), "\"status\": \"failed\"")) << run.standardOutput;
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 3), "cannot make the folder '" + blocker + "/sub' for")) <<
        run.standardOutput;
    // The reason comes from the system, and its wording is known for the native build only.
    if (NativeBuild) {
        EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 3), "Not a directory")) << run.standardOutput;
    }
    Audio audio;
    EXPECT_TRUE(Audio_Load("scratch/e2e_made/songs/a.wav", &audio));
    EXPECT_TRUE(Audio_Load("scratch/e2e_made/songs/b.wav", &audio));
    // The blocking file must not have been removed or replaced to make way for the folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
    std::filesystem::remove_all("scratch/e2e_made");
}

// Two jobs side by side: an hour-long song that can't finish within the 2 s allowed, and a short
// one that can. The limit must end the first without touching the second.
TEST(OrvaneBatch, AJobPastItsTimeoutIsEndedAndTheOthersGoOn) {
    std::string hour = WriteHourSong();
    std::string slow = Scratch("slow.wav"), quick = Scratch("quick.wav");
    std::string jobs = Scratch("timeout.jsonl");
    WriteText(jobs, "{\"midi\": \"" + hour + "\", \"out\": \"" + slow + "\", \"plugins\": [{\"path\": \"" +
                        DemoSynth() + "\", \"program\": 1}]}\n"
                    "{\"midi\": \"e2e/held.mid\", \"out\": \"" + quick + "\", \"plugins\": [{\"path\": \"" +
                        DemoSynth() + "\"}]}\n");
    std::vector<std::string> args = {"batch", jobs, "--timeout", "2", "-j", "2", "-q"};
    RunResult run = Orvane(args);
    EXPECT_EQ(run.code, 1) << Describe(args, run);
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 1), "\"status\": \"timeout\"")) << run.standardOutput;
    EXPECT_TRUE(Contains(ResultOf(run.standardOutput, 2), "\"status\": \"ok\"")) << run.standardOutput;
    // Neither the final name nor the hidden partial file is left behind by the job that was ended.
    EXPECT_FALSE(FileExists(slow));
    EXPECT_FALSE(FileExists("scratch/.e2e_slow.wav.partial.wav"));
    EXPECT_TRUE(FileExists(quick));
}

// ---- the studio: rate, sample format, effects, pan ----

// Any WAV file the command writes (16-, 24-, 32-bit PCM or 32-bit float,
// plain or extensible), as samples of full scale 1.0: PCM over the depth's
// largest value, the scale the mix was written at.
struct DeepAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    bool isFloat = false;
    std::vector<double> samples;  // interleaved
    // A file that was never loaded has no channels; 0 is returned instead of dividing by zero.
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    // The window is cut at the end of the file, so the result may be shorter than count. Tests
    // that compare two windows by index depend on both being long enough.
    std::vector<double> Channel(int channel, size_t from, size_t count) const {
        std::vector<double> x;
        for (size_t f = from; f < from + count && f < Frames(); f++) x.push_back(samples[f * channels + channel]);
        return x;
    }
};

// Reads 1 to 4 bytes stored lowest first, taking the highest first and shifting it up: 0x44 0xAC
// gives 0xAC44, which is 44100. The caller makes sure that the bytes are there.
uint32_t Le(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | (uint8_t)bytes[at + i];
    return value;
}

// Walks the chunks of a RIFF file, keeps the format when it meets it, and returns true after
// converting the samples. Unknown chunks are passed over. A file without a usable data chunk gives
// false.
bool DeepAudio_Load(const std::string& path, DeepAudio* audio) {
    std::string bytes = ReadText(path);
    // compare gives 0 for equal text, so a nonzero result means that the tag is different.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) return false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::string id = bytes.substr(at, 4);
        uint32_t size = Le(bytes, at + 4, 4);
        at += 8;
        if (id == "fmt ") {
            uint32_t tag = Le(bytes, at, 2);
            // 0xFFFE marks the extensible form; the real format code is then the first two bytes
            // of the identifier at offset 24 of the chunk.
            if (tag == 0xFFFE) tag = Le(bytes, at + 24, 2);
            audio->channels = (uint16_t)Le(bytes, at + 2, 2);
            audio->sampleRate = Le(bytes, at + 4, 4);
            audio->bits = (uint16_t)Le(bytes, at + 14, 2);
            // 3 is the code for floating-point samples. The depth alone can't tell, as both
            // integer and float files may have 32 bits.
            audio->isFloat = tag == 3;
        } else if (id == "data") {
            size_t width = audio->bits / 8;
            // The width and the channels come from the format chunk, so that has to come before
            // the data.
            if (!width || !audio->channels) return false;
            // Takes the smaller of the size given in the header and what the file really holds, so
            // a file that was cut short is read up to its end.
            size_t count = std::min<size_t>(size, bytes.size() - at) / width;
            for (size_t i = 0; i < count; i++) {
                uint32_t raw = Le(bytes, at + i * width, (int)width);
                double value;
                if (audio->isFloat) {
                    float f;
                    // Takes over the bit pattern as a float; a conversion by value would turn the
                    // pattern into a large whole number.
                    std::memcpy(&f, &raw, 4);
                    value = f;
                } else {
                    // Full scale is the depth's largest value, as the
                    // library's rule writes it (32767 for 16 bits).
                    int shift = 32 - audio->bits;
                    // Moves the sample to the top of 32 bits and back, which spreads its sign: for
                    // 16 bits, 0xFFFF becomes -1. For 24 bits the shift is 8 and the divisor
                    // 8388607.
                    value = (double)((int32_t)(raw << shift) >> shift) / (double)((1u << (audio->bits - 1)) - 1);
                }
                audio->samples.push_back(value);
            }
            return true;
        }
        // Chunks start at even positions, so an odd size is followed by one filler byte.
        at += size + (size & 1);
    }
    return false;
}

// Works like RenderWav but reads other depths and rates too, giving the samples as fractions of
// full scale. As there, a failure is noted and the caller goes on.
DeepAudio RenderDeep(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> full = {"render"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"--out", out, "--quiet"});
    RunResult result = Orvane(full);
    EXPECT_EQ(result.code, 0) << Describe(full, result);
    DeepAudio audio;
    EXPECT_TRUE(DeepAudio_Load(out, &audio)) << out;
    return audio;
}

// Paths set by the build. The tests that use them skip when the file isn't there.
const std::string StudioKars = ORVANE_STUDIO_KARS;
const std::string StudioNekobi = ORVANE_STUDIO_NEKOBI;

// Lists of different length give at least 1e9, so a comparison against a small limit fails instead
// of passing on the common part.
double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double most = a.size() == b.size() ? 0.0 : 1e9;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

// Kars played at 48000 Hz into a 48 kHz file sounds where it does at 44100:
// told the wrong rate, or its file written at another, it would be off by
// 9 percent.
TEST(OrvaneStudio, KarsAt48000IsAtItsPitchInA48kHzFile) {
    if (!FileExists(StudioKars)) GTEST_SKIP() << StudioKars << " is not here";
    DeepAudio at44 = RenderDeep({"--plugin", StudioKars, "--midi", "e2e/held.mid", "--tail", "0.5"},
                                Scratch("studio_kars44.wav"));
    DeepAudio at48 = RenderDeep({"--plugin", StudioKars, "--midi", "e2e/held.mid", "--tail", "0.5", "--rate",
                                 "48000"},
                                Scratch("studio_kars48.wav"));
    EXPECT_EQ(at44.sampleRate, 44100u);
    ASSERT_EQ(at48.sampleRate, 48000u);
    // 3 s of song and half a second of tail, counted at the file's own rate: 168000 frames.
    EXPECT_EQ(at48.Frames(), (size_t)(3.5 * 48000));
    // Both windows start 0.05 s after the note does, each in frames of its own rate: 2205 at 44100
    // and 2400 at 48000.
    double pitch44 = Audio_Pitch(at44.Channel(0, HeldStart + 2205, 8192), 44100, 50, 2000);
    double pitch48 = Audio_Pitch(at48.Channel(0, 24000 + 2400, 8192), 48000, 50, 2000);
    EXPECT_NEAR(pitch44, HeldHz, HeldHz * 0.015);
    // Compared with the other render more closely than with the ideal pitch: a mistaken rate would
    // move it by some 20 Hz, while the plug-in's own tuning is the same in both.
    EXPECT_NEAR(pitch48, pitch44, 1.0);
}

// A --format value with the depth and kind the file's header must show. The flag is needed because
// s32 and f32 both have 32 bits.
struct DepthCase {
    const char* format;
    uint16_t bits;
    bool isFloat;
};

class OrvaneStudioDepth : public ::testing::TestWithParam<DepthCase> {};

// A deeper file holds the mix before it was brought to 16 bits: each of its
// samples is within one 16-bit step of the 16-bit file's. (At half volume:
// Kars at full volume goes beyond full scale, which only the float file
// keeps.)
TEST_P(OrvaneStudioDepth, EqualsThe16BitRenderWithinOneStep) {
    if (!FileExists(StudioKars)) GTEST_SKIP() << StudioKars << " is not here";
    const DepthCase& c = GetParam();
    std::vector<std::string> song = {"--plugin", StudioKars, "--volume", "50", "--midi", "e2e/held.mid", "--tail",
                                     "0.5"};
    DeepAudio plain = RenderDeep(song, Scratch("studio_depth16.wav"));
    // The same song with one option added, so the depth is all that differs between the two
    // renders.
    song.insert(song.end(), {"--format", c.format});
    DeepAudio deep = RenderDeep(song, Scratch(std::string("studio_depth_") + c.format + ".wav"));
    EXPECT_EQ(deep.bits, c.bits);
    EXPECT_EQ(deep.isFloat, c.isFloat);
    // The samples are compared one by one, so both files must have equally many.
    ASSERT_EQ(deep.samples.size(), plain.samples.size());
    EXPECT_LE(MaxDifference(deep.samples, plain.samples), 1.0 / 32767);
    // And it is deeper: not just the 16-bit samples widened.
    size_t between = 0;
    for (double x : deep.samples) between += std::fabs(x * 32768 - std::round(x * 32768)) > 1e-3;
    EXPECT_GT(between, deep.samples.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, OrvaneStudioDepth,
                         ::testing::Values(DepthCase{"s24", 24, false}, DepthCase{"s32", 32, false},
                                           DepthCase{"f32", 32, true}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.format); });

// Kars and Nekobi have one output each: it is heard in both channels, the
// same in each at the centre, and placed by --pan.
TEST(OrvaneStudio, OneOutputPluginsAreHeardInBothChannelsAndPlacedByPan) {
    for (const std::string& synth : {StudioKars, StudioNekobi}) {
        if (!FileExists(synth)) GTEST_SKIP() << synth << " is not here";
        // The file name without its folder, for either kind of slash, keeps the output files of
        // the two plug-ins apart.
        std::string name = synth.substr(synth.find_last_of("/\\") + 1);
        DeepAudio centre = RenderDeep({"--plugin", synth, "--midi", "e2e/held.mid", "--tail", "0.2"},
                                      Scratch("studio_centre_" + name + ".wav"));
        std::vector<double> left = centre.Channel(0, HeldStart, FrameRate), right = centre.Channel(1, HeldStart, FrameRate);
        EXPECT_GT(Audio_Rms(right), 0.01) << name << ": the right channel is silent";
        // Exactly equal, not just close: at the centre the single output goes to both sides with
        // the same gain.
        EXPECT_EQ(left, right) << name;
        DeepAudio placed = RenderDeep({"--plugin", synth, "--pan", "-100", "--midi", "e2e/held.mid", "--tail", "0.2"},
                                      Scratch("studio_left_" + name + ".wav"));
        EXPECT_GT(Audio_Rms(placed.Channel(0, HeldStart, FrameRate)), 0.01) << name;
        // Over the whole file, not just the note: fully left must leave not one sample on the
        // right.
        EXPECT_EQ(Audio_Rms(placed.Channel(1, 0, placed.Frames())), 0.0) << name;
    }
}

#if !defined(_WIN32)

// The first two entries of the chain must be the option and the effect's path, as the test takes
// the path from index 1 to see if it is installed. Options for the effect follow it.
struct EffectCase {
    const char* name;
    std::vector<std::string> chain;  // after --plugin Kars
    double tailRatio;                // the tail at least this many times the dry one's
};

class OrvaneStudioEffect : public ::testing::TestWithParam<EffectCase> {};

// An effect after Kars hears it and changes what the mix gets of it: a
// reverb's or a delay's tail (echoes fed back), after the note is over, is
// well above the dry tail. VST 2, VST 3 and CLAP effects alike, each with
// its own --param.
TEST_P(OrvaneStudioEffect, GivesKarsATailWellAboveTheDryOne) {
    const EffectCase& c = GetParam();
    if (!FileExists(StudioKars)) GTEST_SKIP() << StudioKars << " is not here";
    std::string effect = c.chain[1];
    // Asks for a file or a folder, because a .vst3 plug-in is usually a folder on Linux.
    if (!std::filesystem::exists(effect)) GTEST_SKIP() << effect << " is not installed";
    std::vector<std::string> song = {"--plugin", StudioKars};
    std::vector<std::string> rest = {"--midi", "e2e/held.mid", "--tail", "2"};
    std::vector<std::string> wet = song;
    // The chain has to follow the plug-in directly, before the song's options, since --effect
    // belongs to the plug-in before it. The copy for wet is taken before the song's options are
    // added to the dry command.
    wet.insert(wet.end(), c.chain.begin(), c.chain.end());
    wet.insert(wet.end(), rest.begin(), rest.end());
    song.insert(song.end(), rest.begin(), rest.end());
    DeepAudio dry = RenderDeep(song, Scratch("studio_dry.wav"));
    DeepAudio through = RenderDeep(wet, Scratch(std::string("studio_") + c.name + ".wav"));
    // Both files must line up frame for frame, as the same window is measured in each.
    ASSERT_EQ(through.Frames(), dry.Frames());
    // The note is over at 2.5 s; Kars rings on a little, then the tail.
    size_t from = HeldEnd + FrameRate / 2;
    // The window runs from 3.0 s to 4.0 s, half a second after the note ended and a second before
    // the file does.
    double dryTail = Audio_Rms(dry.Channel(0, from, FrameRate));
    double wetTail = Audio_Rms(through.Channel(0, from, FrameRate));
    // A floor of its own: if the dry tail is nearly zero, almost anything would be several times
    // as loud.
    EXPECT_GT(wetTail, 1e-4) << c.name << " gave no tail";
    EXPECT_GT(wetTail, c.tailRatio * dryTail) << c.name << ": dry " << dryTail << ", wet " << wetTail;
}

INSTANTIATE_TEST_SUITE_P(
    Effects, OrvaneStudioEffect,
    ::testing::Values(EffectCase{"MVerb", {"--effect", "/usr/lib/vst/MVerb-vst.so"}, 4.0},
                      EffectCase{"MVerbOnTheMix", {"--master-effect", "/usr/lib/vst/MVerb-vst.so"}, 4.0},
                      EffectCase{"ZamDelayClap", {"--effect", "/usr/lib/clap/ZamDelay.clap", "--param", "Feedback=0.8"},
                                 4.0},
                      EffectCase{"ZamDelayVst3", {"--effect", "/usr/lib/vst3/ZamDelay.vst3", "--param", "Feedback=0.8"},
                                 4.0}),
    [](const ::testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

#endif

// The options after "render" and a part of the message they must give. The exit code isn't stored,
// because it is 2 for all of them.
struct StudioMistake {
    std::vector<std::string> args;
    const char* says;
};

class OrvaneStudioMistake : public ::testing::TestWithParam<StudioMistake> {};

TEST_P(OrvaneStudioMistake, IsNamedAsAWrongCommandLine) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    RunResult run = Orvane(args);
    EXPECT_EQ(run.code, 2) << Describe(args, run);
    EXPECT_TRUE(Contains(run.output, GetParam().says)) << Describe(args, run);
}

// There is no name function, so the cases are numbered from 0 in the order of this table: a
// failure in /3 is the fourth entry. New cases at the end leave the numbers alone.
INSTANTIATE_TEST_SUITE_P(
    Studio, OrvaneStudioMistake,
    ::testing::Values(
        StudioMistake{{"--plugin", "s.so", "--midi", "a.mid", "--out", "a.wav", "--rate", "8000"},
                      "option --rate takes a whole number from 22050 to 192000, not '8000'"},
        StudioMistake{{"--plugin", "s.so", "--midi", "a.mid", "--out", "a.wav", "--rate", "48000", "--rate", "44100"},
                      "option --rate is given twice"},
        StudioMistake{{"--plugin", "s.so", "--midi", "a.mid", "--out", "a.wav", "--format", "s8"},
                      "option --format takes s16, s24, s32 or f32, not 's8'"},
        StudioMistake{{"--plugin", "s.so", "--midi", "a.mid", "--out", "a.mp3", "--encoder", "l.so", "--format", "f32"},
                      "--format is for WAV and FLAC output"},
        StudioMistake{{"--plugin", "s.so", "--midi", "a.mid", "--out", "a.flac", "--format", "s32"},
                      "a FLAC file holds 16 or 24 bits"},
        StudioMistake{{"--plugin", "s.so", "--pan", "101", "--midi", "a.mid", "--out", "a.wav"},
                      "option --pan takes a whole number from -100 to 100, not '101'"},
        StudioMistake{{"--pan", "10", "--plugin", "s.so", "--midi", "a.mid", "--out", "a.wav"},
                      "option --pan belongs to a plug-in"},
        StudioMistake{{"--effect", "e.so", "--plugin", "s.so", "--midi", "a.mid", "--out", "a.wav"},
                      "option --effect belongs to a plug-in: give it after the --plugin whose sound it takes"},
        StudioMistake{{"--plugin", "s.so", "--effect", "e.so", "--pan", "10", "--midi", "a.mid", "--out", "a.wav"},
                      "an effect has none"},
        StudioMistake{{"--plugin", "s.so", "--effect", "e.so", "--volume", "50", "--volume", "40", "--midi", "a.mid",
                       "--out", "a.wav"},
                      "option --volume is given twice for plug-in 'e.so'"}));

// ---- automation ----

// The test tone's level follows its Volume parameter: a ramp from 1 to 0
// over the held note is heard as a straight fade, wherever it is measured.
TEST(OrvaneAutomation, ARampIsHeardAsItIsWrittenFromTheCommandACsvFileAndABatchJob) {
    // Both points of the ramp match the note: Volume is 1 at 0.5 s, where it starts, and 0 at 2.5
    // s, where it ends.
    std::vector<std::string> args = TestTone(DemoSynth());
    args.insert(args.end(), {"--automate", "Volume=0.5:1,2.5:0", "--midi", "e2e/held.mid", "--tail", "0"});
    Audio audio = RenderWav(args, Scratch("fade.wav"));
    for (double t : {0.6, 1.0, 1.5, 2.0, 2.4}) {
        // 441 frames are 10 ms, a little over two cycles of 220 Hz, so at least one crest is
        // inside. The ramp falls by just 0.0025 in that time, which the tolerance covers.
        std::vector<double> cycle = Audio_Channel(audio, 0, (size_t)(t * FrameRate), 441);
        double peak = 0;
        for (double x : cycle) peak = std::max(peak, std::fabs(x));
        // Half scale times what is left of the ramp: at 1.0 s a quarter of the 2 s is over, so 0.5
        // * 0.75 = 0.375; at 2.4 s it is 0.025.
        EXPECT_NEAR(peak, 0.5 * (1.0 - (t - 0.5) / 2.0), 0.003) << t << " s";
    }
    // The same points from a CSV file (by index, with a header) and from a
    // batch job give the same file.
    std::string csv = Scratch("fade.csv");
    // Has a header line and Windows line ends on purpose; the reader must pass over the first and
    // not trip on the second.
    WriteText(csv, "seconds,volume\r\n0.5,1\r\n2.5,0\r\n");
    std::vector<std::string> fromFile = TestTone(DemoSynth());
    fromFile.insert(fromFile.end(), {"--automate", "7=@" + csv, "--midi", "e2e/held.mid", "--tail", "0"});
    RenderWav(fromFile, Scratch("fade-csv.wav"));
    // Equal files mean that the points arrived with the same times and values, and that index 7
    // and the name Volume lead to the same parameter.
    EXPECT_TRUE(Audio_FilesEqual("scratch/e2e_fade.wav", "scratch/e2e_fade-csv.wav"));
    std::string jobs = Scratch("fade.jsonl");
    std::string batchOut = Scratch("fade-batch.wav");
    // In a job the points are pairs of time and value under the parameter's name, the same two
    // points as above.
    WriteText(jobs, "{\"midi\": \"e2e/held.mid\", \"out\": \"" + batchOut + "\", \"tail\": 0, \"plugins\": [{\"path\": \"" +
                        DemoSynth() + "\", \"program\": 7, \"automation\": {\"Volume\": [[0.5, 1], [2.5, 0]]}}]}\n");
    std::vector<std::string> batch = {"batch", jobs, "-q"};
    RunResult run = Orvane(batch);
    ASSERT_EQ(run.code, 0) << Describe(batch, run);
    EXPECT_TRUE(Audio_FilesEqual("scratch/e2e_fade.wav", batchOut));
}

#if !defined(_WIN32)
// Live, the values follow the clock and reach the test tone at the
// player's next block: the fade is heard within a block of where it is
// written, measured from where the note starts in the recording.
TEST(OrvaneAutomation, PlayFollowsTheRampOnTheClock) {
    std::string out = Scratch("play-fade.wav");
    std::vector<std::string> args = {"play", "--plugin", DemoSynth(), "--program", "7", "--automate",
                                     "Volume=0.5:1,2.5:0", "--midi", "e2e/held.mid", "--tail", "0", "--quiet",
                                     "--out", out};
    RunResult result = Orvane(args);
    ASSERT_EQ(result.code, 0) << Describe(args, result);
    Audio audio;
    ASSERT_TRUE(Audio_Load(out, &audio));
    // The recording is measured from its first onset, not from 0.5 s, because in a live play the
    // note may start a little later.
    std::vector<size_t> onsets = Audio_Onsets(audio, 1000);
    ASSERT_FALSE(onsets.empty());
    double last = 1.0;
    for (double t : {0.6, 1.0, 1.5, 2.0, 2.4}) {
        // The times are those of the song, so the note's own start of 0.5 s is taken off before
        // adding the onset.
        size_t from = onsets[0] + (size_t)((t - 0.5) * FrameRate);
        // A shorter recording would give a short or empty window, and a crest of zero would be
        // blamed on the fade.
        ASSERT_LT(from + 441, audio.Frames());
        double peak = 0;
        for (double x : Audio_Channel(audio, 0, from, 441)) peak = std::max(peak, std::fabs(x));
        // The tone loses 0.25 a second, so one block of 2048 frames, 46 ms, is worth about 0.012.
        // The tolerance covers a little more than three blocks.
        EXPECT_NEAR(peak, 0.5 * (1.0 - (t - 0.5) / 2.0), 0.04) << t << " s";
        // With so wide a tolerance the steps themselves are checked too: each crest must be lower
        // than the one before it.
        EXPECT_LT(peak, last) << t << " s";
        last = peak;
    }
}
#endif

TEST(OrvaneAutomation, EachMistakeIsNamedWithItsExitCode) {
    std::string csv = Scratch("bad-ramp.csv");
    WriteText(csv, "time,value\n0,0.5\n1;0.75\n");
    // The automation options come straight after the plug-in they belong to, then a valid song and
    // output, so nothing else can be refused.
    auto render = [](std::vector<std::string> automate) {
        std::vector<std::string> args = {"render", "--plugin", DemoSynth()};
        args.insert(args.end(), automate.begin(), automate.end());
        args.insert(args.end(), {"--midi", "e2e/held.mid", "--out", Scratch("x.wav")});
        return args;
    };
    // The same name given twice shows in the command line and gives 2. "Volume" and "7" turn out
    // to be one parameter only after the plug-in is loaded, so that case gives 1, like an unknown
    // parameter or a file that can't be read.
    const Mistake mistakes[] = {
        {render({"--automate", "Volume=1:0.5,0.5:1"}), 2, "not 'Volume=1:0.5,0.5:1': the times go back: 0.5 after 1"},
        {render({"--automate", "Volume=0:1.5"}), 2, "the value 1.5 at 0 s is not from 0 to 1"},
        {render({"--automate", "Volume=-1:0"}), 2, "the time -1 is not a number of seconds from 0"},
        {render({"--automate", "Volume=0.5"}), 2, "option --automate takes NAME=TIME:VALUE,TIME:VALUE,..."},
        {render({"--automate", "Volume"}), 2, "option --automate takes NAME=TIME:VALUE"},
        {render({"--automate", "Volume=@"}), 2, "name the CSV file after the @"},
        {render({"--automate", "Volume=0:1", "--automate", "Volume=1:0"}), 2, "--automate is given twice for parameter 'Volume'"},
        {{"render", "--automate", "Volume=0:1", "--plugin", DemoSynth(), "--midi", "e2e/held.mid", "--out", Scratch("x.wav")},
         2, "give it after the --plugin"},
        {{"live", "--plugin", DemoSynth(), "--automate", "Volume=0:1"}, 2, "it is for render and play, not live"},
        {{"preset", "save", "--plugin", DemoSynth(), "--automate", "Volume=0:1", Scratch("p.fxp")}, 2,
         "--automate means nothing to a program file"},
        {render({"--automate", "Brightness=0:1"}), 1, "has no parameter 'Brightness': its parameters are 0 to 7"},
        {render({"--automate", "Volume=0:1", "--automate", "7=0:0.5"}), 1, "is automated twice"},
        {render({"--automate", "Volume=@scratch/no-such-ramp.csv"}), 1,
         "cannot read automation file 'scratch/no-such-ramp.csv': there is no such file"},
        {render({"--automate", "Volume=@" + csv}), 1, "line 3: '1;0.75' is not TIME,VALUE"},
    };
    for (const Mistake& mistake : mistakes) {
        RunResult result = Orvane(mistake.args);
        EXPECT_EQ(result.code, mistake.code) << Describe(mistake.args, result);
        EXPECT_TRUE(Contains(result.output, mistake.says)) << Describe(mistake.args, result);
    }
}

#if !defined(_WIN32)
// Brightness: the energy of a signal's steps over its own, which a low-pass
// filter lowers as it closes.
double Brightness(const std::vector<double>& x) {
    // Squares the difference between neighbouring samples and divides by the squared level, so
    // loudness cancels out. A 220 Hz sine at 44100 gives about 0.001, and higher frequencies give
    // more.
    double steps = 0, level = 0;
    for (size_t i = 1; i < x.size(); i++) {
        steps += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        level += x[i] * x[i];
    }
    // Silence would divide by zero and counts as 0, the darkest value.
    return level > 0 ? steps / level : 0;
}

// Nekobi's filter opened from closed to open over the held note: its sound
// grows brighter all the way, where the note left at its own cutoff stays
// as it began.
TEST(OrvaneAutomation, NekobisCutoffOpensOverTheNote) {
    const char* nekobi = "/usr/lib/vst/Nekobi-vst.so";
    if (!std::ifstream(nekobi).good()) GTEST_SKIP() << nekobi << " is not installed";
    Audio swept = RenderWav({"--plugin", nekobi, "--automate", "Cutoff=0.5:0,2.5:1", "--midi", "e2e/held.mid",
                             "--tail", "0.5"},
                            Scratch("nekobi-swept.wav"));
    Audio held = RenderWav({"--plugin", nekobi, "--midi", "e2e/held.mid", "--tail", "0.5"}, Scratch("nekobi-held.wav"));
    double last = 0;
    for (double t : {0.6, 1.0, 1.5, 2.0, 2.4}) {
        // The windows are 4096 frames, 93 ms, so the last one from 2.4 s ends just before the note
        // does at 2.5 s.
        size_t from = (size_t)(t * FrameRate);
        double bright = Brightness(Audio_Channel(swept, 0, from, 4096));
        // Each window must be at least 1.3 times as bright as the one before. For the first this
        // just asks for some sound, as last starts at 0.
        EXPECT_GT(bright, last * 1.3) << t << " s";
        last = bright;
    }
    double heldEarly = Brightness(Audio_Channel(held, 0, (size_t)(0.6 * FrameRate), 4096));
    double heldLate = Brightness(Audio_Channel(held, 0, (size_t)(2.4 * FrameRate), 4096));
    // Near the start the swept filter is almost closed, so it must be darker than the note at the
    // plug-in's own cutoff.
    EXPECT_LT(Brightness(Audio_Channel(swept, 0, (size_t)(0.6 * FrameRate), 4096)), heldEarly);
    // At this point last is the value at 2.4 s. Comparing it with the held note at the same time
    // shows that the growth comes from the automation and not from the sound's own course.
    EXPECT_GT(last, 5 * heldLate);
}
#endif

}  // namespace
