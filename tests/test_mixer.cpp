// The mixer: silence without plug-ins, the per-plug-in volume, clamping,
// odd byte counts, the sum against a per-sample model, volume read-back and
// reset, and real instruments heard at the pitch of the note sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

// Fills a block before the mixer runs, so a sample the mixer skipped shows up instead of passing
// for silence.
const int16_t Sentinel = 0x5A5A;

// The host, the open gate and the event limit come from the base class; the helpers here load
// fixture plug-ins into consecutive slots, so a test can name them by index 0, 1, 2.
class MixerTest : public HostWithMidi {
protected:
    // Loads an instance that plays constant left and right values.
    int32_t LoadConstant(float left, float right, int32_t volumePercent = 100) {
        // The template must be filled in before the load, which is when a new instance takes its
        // setup. Only the output fields are set here, so a fault site or channel count the caller
        // wrote earlier still applies.
        FixtureConfig* config = fixture.Template();
        config->outputKind = FixtureOutputConstant;
        config->outputValues[0] = left;
        config->outputValues[1] = right;
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        EXPECT_GE(index, 0);
        if (index < 0) return index;
        // A plug-in that is switched off is neither heard nor handed events, so the helper
        // switches each one on.
        EXPECT_EQ(VstPlugin_SetActive(index, 1), 1);
        VstPlugin_SetVolume(index, volumePercent);
        return index;
    }
    std::vector<int16_t> Mix(size_t frames) {
        std::vector<int16_t> block(frames * 2, Sentinel);
        // The mixer counts bytes: two 16-bit channels make four bytes per frame.
        VstPlugin_MixerOutput(block.data(), (int32_t)(frames * 4));
        return block;
    }
    FixtureInstance* InstanceAt(int32_t index) { return fixture.Instance(Host_FindSlot(index)->Effect); }

};

}  // namespace

TEST_F(MixerTest, WithoutPluginsTheBlockIsSilentAndOnlyWholeFramesAreWritten) {
    EXPECT_EQ(Mix(2), std::vector<int16_t>(4, 0));

    // Ten bytes: two frames, the last two bytes untouched.
    int16_t block[5] = {Sentinel, Sentinel, Sentinel, Sentinel, Sentinel};
    VstPlugin_MixerOutput(block, 10);
    EXPECT_EQ(std::vector<int16_t>(block, block + 5), (std::vector<int16_t>{0, 0, 0, 0, Sentinel}));

    // None of these counts holds a whole frame: 3 bytes fall one short, and a negative count must
    // not turn into a huge unsigned size.
    for (int32_t byteCount : {0, 3, -4}) {
        int16_t untouched[2] = {Sentinel, Sentinel};
        VstPlugin_MixerOutput(untouched, byteCount);
        EXPECT_EQ(untouched[0], Sentinel) << byteCount;
        EXPECT_EQ(untouched[1], Sentinel) << byteCount;
    }
}

TEST_F(MixerTest, VolumeScalesAFullScalePlugin) {
    ASSERT_EQ(LoadConstant(1.0f, -1.0f), 0);  // renders 32767 and -32767
    // Unity scales by 32767/32768, so 32767 at 100% gives 32766.00003 and lands on 32766. At 101%
    // the result is about 33093.7 and clamps to 32767. The lower clamp is -32767, not -32768.
    const struct {
        int32_t percent;
        int16_t left, right;
    } table[] = {{100, 32766, -32766}, {50, 16383, -16383}, {-100, -32766, 32766},
                 {101, 32767, -32767}, {0, 0, 0},           {1000, 32767, -32767}};
    for (const auto& row : table) {
        VstPlugin_SetVolume(0, row.percent);
        std::vector<int16_t> block = Mix(5);
        for (size_t f = 0; f < 5; ++f) {
            EXPECT_EQ(block[2 * f], row.left) << row.percent << "% frame " << f;
            EXPECT_EQ(block[2 * f + 1], row.right) << row.percent << "% frame " << f;
        }
    }
}

TEST_F(MixerTest, SumsAboveFullScaleClampAndHalfwayCasesGoToEven) {
    // Dividing by 32767 undoes the render scale; the assertion below makes sure that rounding
    // really brings back 20000.
    const float at20000 = 20000.0f / 32767.0f;
    ASSERT_EQ(PcmModel_Rendered(at20000), 20000);
    ASSERT_EQ(LoadConstant(at20000, at20000), 0);
    ASSERT_EQ(LoadConstant(at20000, -at20000), 1);
    std::vector<int16_t> block = Mix(6);
    for (size_t f = 0; f < 6; ++f) {
        // Each plug-in adds about 19999.39, so the left sum of 39998.78 clamps, while the right
        // terms cancel exactly.
        EXPECT_EQ(block[2 * f], 32767);
        EXPECT_EQ(block[2 * f + 1], 0);
    }

    // 16384 at unity gives 16383.5, which rounds to the even 16384.
    VstPlugin_SetVolume(1, 0);
    // The instance is already loaded, so its own config is changed, not the template. Two ties
    // follow each other: 0.5 x 32767 = 16383.5 renders to the even 16384, and the mix of that at
    // unity is 16383.5 again.
    fixture.Instance(Host_FindSlot(0)->Effect)->config.outputValues[0] = 0.5f;
    fixture.Instance(Host_FindSlot(0)->Effect)->config.outputValues[1] = -0.5f;
    block = Mix(6);
    EXPECT_EQ(block[0], 16384);
    EXPECT_EQ(block[1], -16384);
}

TEST_F(MixerTest, MixMatchesThePerSampleRuleAcrossBlocks) {
    // Two running counters sweep the whole range; a third plug-in clamps.
    FixtureConfig* config = fixture.Template();
    // Both counters must be loaded before LoadConstant, which sets the template's output kind to
    // constant.
    config->outputKind = FixtureOutputCounter;
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 1);
    ASSERT_EQ(LoadConstant(0.7f, -0.9f), 2);
    const int32_t percents[] = {37, -123, 250};
    std::vector<float> volumes;
    for (int32_t i = 0; i < 3; ++i) {
        // The first two were loaded without the helper and still need switching on; for the third
        // this repeats the call, which must again return 1.
        ASSERT_EQ(VstPlugin_SetActive(i, 1), 1);
        VstPlugin_SetVolume(i, percents[i]);
        // The percentage is multiplied in double and then narrowed to float; the model needs the
        // same float, since its last bit can decide a rounding.
        volumes.push_back((float)(percents[i] * 0.01));
    }
    // Runs on across the three blocks, as the plug-ins' counters do, so a frame lost or processed
    // twice at a block border shifts all later samples.
    uint32_t counter = 0;
    for (size_t frames : {1023u, 2048u, 7u}) {
        std::vector<int16_t> block = Mix(frames);
        for (size_t f = 0; f < frames; ++f, ++counter) {
            // The cast to a signed type comes before the subtraction, so low counts go negative
            // instead of wrapping: frame 0 gives -32768 / 32768 = -1.0, rendered as -32767.
            int16_t count = PcmModel_Rendered((float)((int32_t)(counter % 65536u) - 32768) / 32768.0f);
            // The samples are listed in slot order, matching the volumes; each addition rounds, so
            // the order is part of the rule.
            ASSERT_EQ(block[2 * f], PcmModel_Mixed({count, count, PcmModel_Rendered(0.7f)}, volumes)) << "frame " << counter;
            ASSERT_EQ(block[2 * f + 1], PcmModel_Mixed({count, count, PcmModel_Rendered(-0.9f)}, volumes)) << "frame " << counter;
        }
    }
}

TEST_F(MixerTest, EachTermIsExactAndEachAdditionRoundsToFloat) {
    // Pairs where a term rounded to float first, or a sum kept in double,
    // gives a neighbouring sample.
    const struct {
        int16_t first;
        int32_t firstPercent;
        int16_t second;
        int32_t secondPercent;
        int16_t mixed;
    } table[] = {
        {9194, 51, -31572, 106, -28777},   {-8655, -35, -4002, -178, 10152}, {13869, 32, -4397, -78, 7867},
        {89, -86, 15970, 177, 28189},      {15619, 149, 7443, 119, 32128},   {-9069, -195, 184, -153, 17403},
        {-3894, 7, 22391, -104, -23558},   {-31116, -56, 25025, -173, -25867},
    };
    ASSERT_EQ(LoadConstant(0.0f, 0.0f), 0);
    ASSERT_EQ(LoadConstant(0.0f, 0.0f), 1);
    for (const auto& row : table) {
        SCOPED_TRACE(row.mixed);
        // The table holds rendered samples, so each is turned into a float that renders back to
        // it; the assertions stop the row if it does not. In the first row, 9194 at 51% and -31572
        // at 106% sum to about -28777.38, which the 32767/32768 scale brings to about -28776.50,
        // so close to a tie that the last bit decides.
        float first = (float)row.first / 32767.0f, second = (float)row.second / 32767.0f;
        ASSERT_EQ(PcmModel_Rendered(first), row.first);
        ASSERT_EQ(PcmModel_Rendered(second), row.second);
        InstanceAt(0)->config.outputValues[0] = InstanceAt(0)->config.outputValues[1] = first;
        InstanceAt(1)->config.outputValues[0] = InstanceAt(1)->config.outputValues[1] = second;
        VstPlugin_SetVolume(0, row.firstPercent);
        VstPlugin_SetVolume(1, row.secondPercent);
        // 21 frames: whole chunks of the vector path and a tail.
        EXPECT_EQ(Mix(21), std::vector<int16_t>(42, row.mixed));
    }
}

TEST_F(MixerTest, SilentPluginsStillReceiveTheirEvents) {
    ASSERT_EQ(LoadConstant(0.5f, 0.5f), 0);
    const struct {
        const char* name;
        bool switchOff;
        bool fault;
    } cases[] = {{"switched off", true, false}, {"faulting", false, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FixtureConfig* config = fixture.Template();
        // The template outlives a pass of the loop, so the fault site is written in both cases,
        // and before the load that reads it.
        config->faultSite = row.fault ? FixtureSiteProcess : FixtureSiteNone;
        config->faultKind = FixtureFaultAccessViolation;
        ASSERT_EQ(LoadConstant(1.0f, 1.0f), 1);
        if (row.switchOff) {
            // This has to follow LoadConstant, which switches the plug-in on. The events below are
            // sent afterwards, so they are queued for a plug-in that is already off.
            ASSERT_EQ(VstPlugin_SetActive(1, 0), 1);
        }
        SendFixData(1, 0x90, 0, 60, 100, 0);
        SendFixData(1, 0x80, 0, 60, 0, 0);
        std::vector<int16_t> block = Mix(4);
        EXPECT_EQ(block, std::vector<int16_t>(8, 16384)) << "only the first plug-in is heard";
        // One that faults in the pass was handed its events before; one
        // switched off is handed none, and its queue goes all the same.
        EXPECT_EQ(InstanceAt(1)->lastNumEvents, row.switchOff ? 0 : 2);
        EXPECT_EQ(Host_FindSlot(1)->PendingEvents, 0);
        // Holds in both cases: a fault during processing also leaves the plug-in switched off.
        EXPECT_EQ(VstPlugin_GetActive(1), 0);
        // Gives slot 1 back, so the next case loads at index 1 again.
        ASSERT_EQ(VstPlugin_Free(1), -1);
    }
}

// Centred: its one channel on both, at its own level in each.
TEST_F(MixerTest, OneOutputPluginIsHeardOnBothChannels) {
    FixtureConfig* config = fixture.Template();
    config->numInputs = 0;
    config->numOutputs = 1;
    // The 0.75 belongs to a second output this plug-in does not have; if it were used, the right
    // channel would be near 24575.
    ASSERT_EQ(LoadConstant(0.25f, 0.75f), 0);
    std::vector<int16_t> block = Mix(5);
    for (size_t f = 0; f < 5; ++f) {
        EXPECT_EQ(block[2 * f], 8192);  // 0.25 x 32767 = 8191.75
        EXPECT_EQ(block[2 * f + 1], 8192);
    }
}

TEST_F(MixerTest, VolumeReadsBackTruncatedPercent) {
    ASSERT_EQ(LoadConstant(0.0f, 0.0f, 100), 0);
    // The stored float decides the result: 70% is kept as 0.69999999, which times 100 falls just
    // short of 70 and truncates to 69, while 10% is kept slightly above 0.1 and reads back as 10.
    // Truncation goes toward zero, so -70 gives -69.
    const int32_t table[][2] = {{1, 0},   {70, 69}, {101, 100}, {-70, -69}, {0, 0},   {10, 10},   {25, 25},
                                {50, 50}, {75, 75}, {80, 80},   {99, 99},   {100, 100}, {150, 150}, {200, 200}};
    for (const auto& row : table) {
        VstPlugin_SetVolume(0, row[0]);
        EXPECT_EQ(VstPlugin_GetVolume(0), row[1]) << row[0];
    }
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 1);
    EXPECT_EQ(VstPlugin_GetVolume(1), 100) << "a new plug-in starts at unity";
}

TEST_F(MixerTest, ResetSendsMainsOffThenOnAndNothingElse) {
    // A volume other than the default, so a reset that restored unity would be noticed at the end.
    ASSERT_EQ(LoadConstant(0.0f, 0.0f, 70), 0);
    SendFixData(0, 0x90, 0, 60, 100, 0);
    AEffect* effect = Host_FindSlot(0)->Effect;
    // Loading and switching on have already logged calls, so only those after this count belong to
    // the reset.
    size_t before = Fixture_Calls(fixture, effect).size();
    VstPlugin_Reset(0);
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    ASSERT_EQ(calls.size(), before + 2);
    for (size_t i = 0; i < 2; ++i) {
        const FixtureCall& call = calls[before + i];
        EXPECT_EQ(call.opcode, effMainsChanged);
        // The value is 0 in the first call and 1 in the second: off, then on.
        EXPECT_EQ(call.value, (VstIntPtr)i);
        EXPECT_EQ(call.index, 0);
        EXPECT_EQ(call.ptr, nullptr);
        EXPECT_EQ(call.opt, 0.0f);
    }
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 1);
    EXPECT_EQ(VstPlugin_GetActive(0), 1);
    EXPECT_EQ(VstPlugin_GetVolume(0), 69);
}

// Debian's plug-ins: installed natively, built for Windows by scripts/deps.d/dpf.
#if defined(_WIN32)
#define DEBIAN_PLUGIN(name) ORVANE_DPF_DIR "/" name "-vst.dll"
#else
// Joins adjacent string literals, so the name must itself be a literal.
#define DEBIAN_PLUGIN(name) "/usr/lib/vst/" name "-vst.so"
#endif

namespace {

struct Instrument {
    const char* path;
    int note;
};

class RealInstrumentTest : public ::testing::TestWithParam<Instrument> {
protected:
    // A skip returns before the host is started, but googletest still runs TearDown, so
    // VstHost_Free is then called without a VstHost_Init from this test.
    void SetUp() override {
        FILE* file = std::fopen(GetParam().path, "rb");
        if (!file) GTEST_SKIP() << GetParam().path << " is not installed";
        std::fclose(file);
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(16);
    }
    void TearDown() override {
        VstHost_Free();
        // The gate and the limit are set outside any plug-in, so they are closed again here for
        // the tests that follow.
        Eventint(0);
        CreateMidiEvents(0);
    }
};

}  // namespace

TEST_P(RealInstrumentTest, NoteIsHeardAtItsPitch) {
    const Instrument& instrument = GetParam();
    // The helper below plays on the first slot, so the instrument has to land at index 0.
    ASSERT_EQ(VstHost_LoadPlugin(instrument.path), 0);
    Expect_HeardAtPitch(Note_PlayOnFirstSlot(instrument.note), instrument.note);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealInstrumentTest,
                         ::testing::Values(Instrument{DEBIAN_PLUGIN("Kars"), 69},
                                           Instrument{DEBIAN_PLUGIN("Nekobi"), 57}));

// Events sent late (beyond the block) and out of order reach the plug-in
// inside the block and in order: Debian's DPF plug-ins check both and print
// an assertion failure otherwise. The notes still sound.
TEST_P(RealInstrumentTest, LateAndOutOfOrderEventsReachItInsideTheBlockInOrder) {
    const Instrument& instrument = GetParam();
    ASSERT_EQ(VstHost_LoadPlugin(instrument.path), 0);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    const int32_t frames = 256;
    std::vector<int16_t> block(frames * 2);
    double energy = 0.0;
    ::testing::internal::CaptureStderr();
    for (int b = 0; b < 16; ++b) {
        // Out of order, one far past the block, one before it.
        SendFixData(0, 0x90, 0, (uint8_t)instrument.note, 100, 9000);
        // Sent before the note-on at 10 that it ends; put in order, that note sounds from frame 10
        // to 200.
        SendFixData(0, 0x80, 0, (uint8_t)(instrument.note + 7), 0, 200);
        SendFixData(0, 0x90, 0, (uint8_t)(instrument.note + 7), 90, 10);
        SendFixData(0, 0x80, 0, (uint8_t)(instrument.note + 12), 0, -50);
        VstPlugin_MixerOutput(block.data(), frames * 4);
        for (int16_t sample : block) energy += (double)sample * sample;
    }
    // A block of 0 bytes, and one of a single frame, with events queued.
    SendFixData(0, 0x80, 0, (uint8_t)instrument.note, 0, 300);
    SendFixData(0, 0x90, 0, (uint8_t)instrument.note, 100, 3);
    VstPlugin_MixerOutput(block.data(), 0);
    SendFixData(0, 0x90, 0, (uint8_t)instrument.note, 100, 5);
    SendFixData(0, 0x80, 0, (uint8_t)instrument.note, 0, 1);
    // Four bytes are one frame, so offset 0 is the only one inside the block, and both 5 and 1 lie
    // beyond it.
    VstPlugin_MixerOutput(block.data(), 4);
    // Capturing began after the load and the switch-on, so only what is printed while sending and
    // mixing counts.
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "") << "the plug-in complained";
    // The root mean square over 16 blocks of 512 samples, as a fraction of full scale; 0.005 is
    // about 164 sample steps.
    EXPECT_GT(std::sqrt(energy / (16.0 * frames * 2)) / 32768.0, 0.005) << "the notes are heard";
}
