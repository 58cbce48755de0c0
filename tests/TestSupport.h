// What every test shares: paths of the fixture libraries, a handle on a
// fixture's control exports, and scratch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/Fixture.h"
#include "platform/Platform.h"
#include "song/SongEngine.h"

// Tests run with the build folder as the working directory.
std::string FixturePath(const char* name);  // "fixture_basic" -> fixtures/fixture_basic.dll|.so
std::string ScratchPath(const char* name);  // a file under scratch/, removed first if present

// A whole file's bytes; empty when it cannot be opened.
std::vector<uint8_t> File_ReadAll(const std::string& path);
// Its length in bytes; -1 when it cannot be opened.
int64_t File_Size(const std::string& path);
bool File_Exists(const std::string& path);

// The process's environment, as a child started now inherits it; an empty
// value removes the variable.
void Environment_Set(const char* name, const std::string& value);
void Environment_Unset(const char* name);

// Polls until condition() holds; false when the time ran out first.
template <typename Condition>
bool WaitFor(Condition condition, double seconds = 10.0) {
    double deadline = Platform_NowSeconds() + seconds;
    while (!condition()) {
        if (Platform_NowSeconds() > deadline) return false;
        Platform_Sleep(1);
    }
    return true;
}

// The sample rule, stated plainly for tests to compare against: a plug-in's
// float through the render pass (clamp, exact product with 32767, half to
// even), and one mixed sample (sum of sample / 32768 x volume, rounded to
// float after each addition, then the same conversion).
int16_t PcmModel_Rendered(float value);
int16_t PcmModel_Mixed(const std::vector<int16_t>& samples, const std::vector<float>& volumes);

// Power of the samples at one frequency (Goertzel, Hann window).
double PowerAt(const std::vector<float>& samples, double frequency);
// The same for samples at another rate.
double PowerAtRate(const std::vector<float>& samples, double frequency, double sampleRate);
// Plays the note on the plug-in in slot 0, switched on at full volume, and
// gives the mix's left channel over seven 2048-frame blocks after the first
// (the attack). The MIDI gate and queue are the caller's to open.
std::vector<float> Note_PlayOnFirstSlot(int note);
// The mix is not silent, and the note's frequency stands far above an
// octave below, a fifth above and the semitones either side.
void Expect_HeardAtPitch(const std::vector<float>& left, int note);

// A format 0 MIDI file of the one track, 480 ticks a beat.
std::vector<uint8_t> MidiFile_OfTrack(const std::vector<uint8_t>& track);

// The song pipeline's engine on the library's own exports, the host ready:
// a test puts its fakes over the calls it watches.
SongEngine SongEngine_OfLibrary();
// The same with one instrument loaded and switched on, as far as the song
// pipeline asks; a test fakes the sending and mixing it watches.
SongEngine SongEngine_OneInstrument();

// A song job's text and what its check says of it.
struct JobCase {
    const char* job;
    const char* says;  // nullptr: a job
};
// The job is taken, or refused with says in the reason.
void Expect_JobVerdict(const JobCase& jobCase);

// The control exports of one fixture library, looked up in a reference of
// our own on the same library the host loads (both share its state).
struct FixtureHandle {
    PlatformLibrary library;
    FixtureTemplateProc Template;
    FixtureLogProc Log;
    FixtureInstanceProc Instance;
    FixtureResetProc Reset;
    FixtureHostProc HostCallbackSeen;
};

// Loads the fixture, resets its template and log; fails the test if missing.
FixtureHandle Fixture_Open(const char* name);
void Fixture_Close(FixtureHandle& fixture);

// The calls of one effect in the log, in order (opcodes or FixtureLogKind
// values); with an effect, its entry call is left out. Null: every call.
std::vector<int32_t> Fixture_Opcodes(const FixtureHandle& fixture, AEffect* effect);
std::vector<FixtureCall> Fixture_Calls(const FixtureHandle& fixture, AEffect* effect);

// A ready host with the basic fixture library open: where most suites start.
class HostWithFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads one more instance from the current template; null when it did not load.
    AEffect* LoadFixture();
    // The same, and empties the log, so it holds only what is sent afterwards.
    AEffect* LoadFixtureWithEmptyLog();
    std::vector<FixtureCall> CallsLogged() { return Fixture_Calls(fixture, nullptr); }

    FixtureHandle fixture;
};

// The same, with the MIDI gate open and the full queue limit; both are
// closed again afterwards, as the library starts.
class HostWithMidi : public HostWithFixture {
protected:
    void SetUp() override;
    void TearDown() override;
};
