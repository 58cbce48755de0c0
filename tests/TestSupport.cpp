/*
 * Runs the shared work of the suites: opening fixture libraries, starting a host around a test,
 * modelling sample conversion and judging a mix's pitch. A fixture handle and the host load the
 * same library path, so calls the host makes turn up in the log that Fixture_Calls reads. For a
 * pitch check, Note_PlayOnFirstSlot yields the samples and Expect_HeardAtPitch weighs them with
 * PowerAt. Song engines begin as the library's exports, with some calls then swapped for stubs.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/Host.h"
#include "include/Orvane.h"
#include "platform/Platform.h"
#include "song/SongJob.h"

#if defined(_WIN32)
// _putenv_s changes both the run-time's copy and the process's.
void Environment_Set(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
void Environment_Unset(const char* name) { _putenv_s(name, ""); }
#else
void Environment_Set(const char* name, const std::string& value) {
    // setenv would keep a variable whose value is empty, so the empty case becomes a removal, as
    // _putenv_s treats it on Windows.
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}
void Environment_Unset(const char* name) { unsetenv(name); }
#endif

std::string FixturePath(const char* name) {
#if defined(_WIN32)
    return std::string("fixtures/") + name + ".dll";
#else
    return std::string("fixtures/") + name + ".so";
#endif
}

std::string ScratchPath(const char* name) {
    std::string path = std::string("scratch/") + name;
    std::remove(path.c_str());
    return path;
}

std::vector<uint8_t> File_ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (!file) return bytes;
    uint8_t buffer[4096];
    uint32_t got;
    while ((got = Platform_FileRead(file, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    Platform_FileClose(file);
    return bytes;
}

int64_t File_Size(const std::string& path) {
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (!file) return -1;
    int64_t size = Platform_FileSeek(file, 0, PlatformSeekEnd);
    Platform_FileClose(file);
    return size;
}

bool File_Exists(const std::string& path) { return File_Size(path) >= 0; }

FixtureHandle Fixture_Open(const char* name) {
    FixtureHandle fixture{};
    std::string path = FixturePath(name);
    fixture.library = Platform_LibraryLoad(path.c_str());
    EXPECT_NE(fixture.library, nullptr) << path;
    if (!fixture.library) return fixture;
    fixture.Template = (FixtureTemplateProc)Platform_LibrarySymbol(fixture.library, "Fixture_Template");
    fixture.Log = (FixtureLogProc)Platform_LibrarySymbol(fixture.library, "Fixture_Log");
    fixture.Instance = (FixtureInstanceProc)Platform_LibrarySymbol(fixture.library, "Fixture_Instance");
    fixture.Reset = (FixtureResetProc)Platform_LibrarySymbol(fixture.library, "Fixture_Reset");
    fixture.HostCallbackSeen = (FixtureHostProc)Platform_LibrarySymbol(fixture.library, "Fixture_HostCallback");
    // HostCallbackSeen is not required here: a library without that export still opens, and the
    // pointer stays null.
    EXPECT_TRUE(fixture.Template && fixture.Log && fixture.Instance && fixture.Reset) << path;
    if (fixture.Reset) fixture.Reset();
    return fixture;
}

void Fixture_Close(FixtureHandle& fixture) {
    if (fixture.library) Platform_LibraryFree(fixture.library);
    // The pointers lead into a library that may now be unloaded; clearing them also makes a second
    // close do nothing.
    fixture = FixtureHandle{};
}

std::vector<FixtureCall> Fixture_Calls(const FixtureHandle& fixture, AEffect* effect) {
    std::vector<FixtureCall> calls;
    FixtureLog* log = fixture.Log();
    int count = log->count < FixtureLogCapacity ? log->count : FixtureLogCapacity;
    for (int i = 0; i < count; ++i)
        if (effect == nullptr) {
            calls.push_back(log->calls[i]);
        } else if (log->calls[i].effect == effect && log->calls[i].opcode != FixtureLogEntryMain &&
                   log->calls[i].opcode != FixtureLogEntryVstPluginMain) {
            calls.push_back(log->calls[i]);  // the entry call is no request to the instance
        }
    return calls;
}

std::vector<int32_t> Fixture_Opcodes(const FixtureHandle& fixture, AEffect* effect) {
    std::vector<int32_t> opcodes;
    for (const FixtureCall& call : Fixture_Calls(fixture, effect)) opcodes.push_back(call.opcode);
    return opcodes;
}

void HostWithFixture::SetUp() {
    fixture = Fixture_Open("fixture_basic");
    // An answer other than -1 is a fatal failure: gtest then skips the test's body but still runs
    // TearDown.
    ASSERT_EQ(VstHost_Init(), -1);
}

void HostWithFixture::TearDown() {
    // The host goes first, while the fixture's own reference still keeps the plug-in's code
    // loaded.
    VstHost_Free();
    Fixture_Close(fixture);
}

AEffect* HostWithFixture::LoadFixture() {
    int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
    EXPECT_GE(index, 0);
    PluginSlot* slot = Host_FindSlot(index);
    return slot ? slot->Effect : nullptr;
}

void HostWithMidi::SetUp() {
    HostWithFixture::SetUp();
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
}

void HostWithMidi::TearDown() {
    HostWithFixture::TearDown();
    Eventint(0);
    CreateMidiEvents(0);
}

AEffect* HostWithFixture::LoadFixtureWithEmptyLog() {
    AEffect* effect = LoadFixture();
    // Only the count is rewound; Fixture_Reset would also put back the template a test may have
    // changed.
    fixture.Log()->count = 0;
    return effect;
}

int16_t PcmModel_Rendered(float value) {
    // NaN fails the first comparison and so becomes -1.0, which gives -32767; -32768 never comes
    // out. The product is exact in double, and nearbyint rounds halves to even in the default
    // mode: 0.5 gives 16383.5, then 16384.
    double clamped = value >= -1.0f ? (value > 1.0f ? 1.0 : (double)value) : -1.0;
    return (int16_t)std::nearbyint(clamped * 32767.0);
}

int16_t PcmModel_Mixed(const std::vector<int16_t>& samples, const std::vector<float>& volumes) {
    float sum = 0.0f;
    // Rounding to float at each addition makes the order of the sources matter. Clamping waits for
    // the finished sum: three samples of 16384 at volume 1 reach 1.5 and give 32767. volumes needs
    // an entry for each sample.
    for (size_t s = 0; s < samples.size(); ++s) sum = (float)((double)sum + samples[s] / 32768.0 * volumes[s]);
    return PcmModel_Rendered(sum);
}

double PowerAt(const std::vector<float>& samples, double frequency) { return PowerAtRate(samples, frequency, 44100.0); }

double PowerAtRate(const std::vector<float>& samples, double frequency, double sampleRate) {
    const double pi = 3.141592653589793;
    double coefficient = 2.0 * std::cos(2.0 * pi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    size_t n = samples.size();
    for (size_t i = 0; i < n; ++i) {
        // The window fades both ends to 0, so a strong tone leaks less into nearby frequencies. It
        // divides by n - 1, so at least two samples are needed.
        double window = 0.5 - 0.5 * std::cos(2.0 * pi * (double)i / (double)(n - 1));
        double s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude, not divided by the length, so compare only results from
    // equally long stretches.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

std::vector<float> Note_PlayOnFirstSlot(int note) {
    EXPECT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    SendFixData(0, 0x90, 0, (uint8_t)note, 100, 0);
    std::vector<float> left;
    std::vector<int16_t> block(2048 * 2);
    for (int b = 0; b < 8; ++b) {
        // The size is in bytes: 2048 frames of two 16-bit samples make 8192.
        VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
        if (b == 0) continue;
        for (size_t f = 0; f < 2048; ++f) left.push_back(block[2 * f] / 32768.0f);
    }
    return left;
}

void Expect_HeardAtPitch(const std::vector<float>& left, int note) {
    double energy = 0.0;
    for (float sample : left) energy += (double)sample * sample;
    double rms = left.empty() ? 0.0 : std::sqrt(energy / (double)left.size());
    EXPECT_GT(rms, 0.005) << "the mix is silent";
    double pitch = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    double atPitch = PowerAt(left, pitch);
    // None of these ratios is a whole number, so a note's overtones do not count against it. Over
    // the 14336 frames of Note_PlayOnFirstSlot the window spreads a tone about 6 Hz either way; at
    // note 45 (110 Hz) the semitone below is just 6.2 Hz off, so lower notes are harder to tell
    // apart.
    for (double ratio : {0.5, std::pow(2.0, -1.0 / 12.0), std::pow(2.0, 1.0 / 12.0), 1.5})
        EXPECT_GT(atPitch, 10.0 * PowerAt(left, pitch * ratio)) << "against " << pitch * ratio << " Hz";
}

void Expect_JobVerdict(const JobCase& jobCase) {
    SongJob job;
    std::string error;
    bool ok = SongJob_Parse(jobCase.job, &job, &error);
    if (!jobCase.says) {
        EXPECT_TRUE(ok) << error;
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(jobCase.says), std::string::npos) << error;
}

std::vector<uint8_t> MidiFile_OfTrack(const std::vector<uint8_t>& track) {
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    // The length goes in high byte first: 300 bytes become 0, 0, 1, 44. Nothing is added to the
    // track, so it must bring its own end-of-track event.
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back((uint8_t)(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

namespace {
bool HostAlwaysReady() { return true; }
int32_t ORVANE_CALL OnePlugin() { return 1; }
int32_t ORVANE_CALL AlwaysActive(int32_t) { return 1; }
int32_t ORVANE_CALL InstrumentInfo(int32_t, OrvanePluginInfo* info) {
    info->Flags = ORVANE_PLUGIN_INSTRUMENT;
    return 1;
}
}  // namespace

SongEngine SongEngine_OfLibrary() {
    SongEngine engine;
// The list macro applies this to each name it holds, so a call added there is filled in without an
// edit here.
#define TEST_ENGINE_CALL(name) engine.name = &::name;
    SONG_ENGINE_CALLS(TEST_ENGINE_CALL)
#undef TEST_ENGINE_CALL
    engine.HostReady = HostAlwaysReady;
    return engine;
}

SongEngine SongEngine_OneInstrument() {
    SongEngine engine = SongEngine_OfLibrary();
    engine.VstHost_GetPluginCount = OnePlugin;
    engine.VstPlugin_GetActive = AlwaysActive;
    engine.VstPlugin_GetInfo = InstrumentInfo;
    return engine;
}
