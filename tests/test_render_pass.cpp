// The render pass over one plug-in: the calls it makes, the conversions in
// and out, the buffer count, odd byte counts and the fault path, against the
// fixture plug-in loaded through the real loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "render/Render.h"

namespace {

// Filled into blocks before a pass so that an unwritten sample shows. As a number it is 23130,
// which no test here expects as a rendered result.
const int16_t Sentinel = 0x5A5A;

// Runs single passes over the plug-in in slot 0 and reads back what the fixture logged. Settings
// in fixture.Template() must be made before Load(); those in Instance()->config change the loaded
// plug-in and count from its next pass.
class RenderPassTest : public HostWithMidi {
protected:
    // The helpers below all address slot 0, so this expects an empty host: any other index is a
    // failure and gives nullptr. A test that loads twice must free the first plug-in in between.
    AEffect* Load() {
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        EXPECT_EQ(index, 0);
        return index == 0 ? Host_FindSlot(0)->Effect : nullptr;
    }
    FixtureInstance* Instance() { return fixture.Instance(Host_FindSlot(0)->Effect); }
    // RenderPlugin is called with the engine lock held. byteCount is in bytes, not samples or
    // frames: 4096 is 1024 stereo frames. If the lock can't be entered, the ASSERT leaves only
    // this helper, and the test goes on with a block that was never rendered.
    void Pass(const int16_t* input, int16_t* output, uint32_t byteCount, int32_t rate = 44100, int32_t channels = 2) {
        ASSERT_TRUE(EngineLock_EnterIfReady());
        RenderPlugin(0, input, output, byteCount, rate, channels);
        EngineLock_Leave();
    }
    // Take the mark right before the pass under test, so that calls made by loading, switching on
    // or sending events are left out.
    int32_t Mark() { return fixture.Log()->count; }
    // Gives the calls logged from mark on that went to slot 0's plug-in, in order. The log's count
    // is cut to the array's capacity, so calls past it are missing from the result. Slot 0 must
    // still be loaded.
    std::vector<FixtureCall> CallsSince(int32_t mark) {
        std::vector<FixtureCall> calls;
        FixtureLog* log = fixture.Log();
        int32_t count = log->count < FixtureLogCapacity ? log->count : FixtureLogCapacity;
        for (int32_t i = mark; i < count; ++i)
            if (log->calls[i].effect == Host_FindSlot(0)->Effect) calls.push_back(log->calls[i]);
        return calls;
    }
    // Processing calls stand in the same list as the dispatcher's, under FixtureLogProcess, so one
    // comparison checks the order of both kinds.
    static std::vector<int32_t> Opcodes(const std::vector<FixtureCall>& calls) {
        std::vector<int32_t> opcodes;
        for (const FixtureCall& call : calls) opcodes.push_back(call.opcode);
        return opcodes;
    }

};

// Builds a float from its exact bits, for values where one unit in the last place decides the
// rounding. The memcpy avoids reading an integer through a float pointer, which is undefined.
float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

// Switched off, a plug-in still gets its event table and block size; switched on, processing
// follows between a start and a stop. The 4096 bytes at four bytes a frame make the 1024 frames
// expected in both cases.
TEST_F(RenderPassTest, CallsInOrderSwitchedOnAndOff) {
    AEffect* effect = Load();
    ASSERT_NE(effect, nullptr);
    std::vector<int16_t> block(2048, 0);

    int32_t mark = Mark();
    Pass(block.data(), block.data(), 4096);
    std::vector<FixtureCall> off = CallsSince(mark);
    ASSERT_EQ(Opcodes(off), (std::vector<int32_t>{effProcessEvents, effSetBlockSizeAndSampleRate}));
    EXPECT_EQ(off[0].ptr, &Host_FindSlot(0)->EventBlock);
    EXPECT_EQ(off[0].frames, 0) << "numEvents with nothing queued";
    EXPECT_EQ(off[1].value, 1024);
    EXPECT_EQ(off[1].opt, 44100.0f);

    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    SendFixData(0, 0x90, 0, 60, 100, 7);
    mark = Mark();
    Pass(block.data(), block.data(), 4096, 48000);
    std::vector<FixtureCall> on = CallsSince(mark);
    ASSERT_EQ(Opcodes(on), (std::vector<int32_t>{effProcessEvents, effSetBlockSizeAndSampleRate, effStartProcess,
                                                  FixtureLogProcess, effStopProcess}));
    EXPECT_EQ(on[0].frames, 1);
    EXPECT_EQ(on[1].value, 1024);
    EXPECT_EQ(on[1].opt, 48000.0f);
    EXPECT_EQ(on[3].frames, 1024);
    EXPECT_EQ(on[3].channels, 1) << "one table as inputs and outputs";
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 0);
}

// Input is divided by 32768 and the result multiplied by 32767, so a sample loses about its own
// size / 32768. Above half scale that rounds to one step: 32767 becomes 32766.00003, so 32766. At
// 16384 the result is 16383.5, a tie that goes to the even 16384, and smaller values such as 12345
// (12344.62) come back unchanged.
TEST_F(RenderPassTest, SwitchedOffPassesTheInputThroughOneStepQuieter) {
    ASSERT_NE(Load(), nullptr);
    const int16_t in[][2] = {{32767, 32766}, {-32768, -32767}, {16384, 16384}, {0, 0},
                             {-16384, -16384}, {1, 1}, {-1, -1}, {-32767, -32766}, {12345, 12345}};
    const size_t count = sizeof in / sizeof in[0];
    // Seven frames: the vector path and the frame-by-frame tail both run.
    std::vector<int16_t> input(14), output(14, Sentinel);
    // Steps of 5 through nine rows share no factor with 9, so the first nine samples use every row
    // once and the other five repeat rows at other places in the block.
    for (size_t i = 0; i < input.size(); ++i) input[i] = in[(i * 5) % count][0];
    std::vector<int16_t> kept = input;
    Pass(input.data(), output.data(), (uint32_t)(input.size() * 2));
    EXPECT_EQ(input, kept);
    for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(output[i], in[(i * 5) % count][1]) << "sample " << i;
}

// Values are clamped to -1 to 1 before scaling, so the lowest sample is -32767, not -32768, and
// NaN comes out at the low end. The -0.5 row tells the rounding apart: -16383.5 goes to the even
// -16384, where rounding half up would give -16383.
TEST_F(RenderPassTest, OutputValuesAreClampedScaledAndRoundedHalfToEven) {
    ASSERT_NE(Load(), nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    FixtureInstance* instance = Instance();
    instance->config.outputKind = FixtureOutputConstant;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 0x3F000400 times 32767 is 16385.49994: a float product would round
    // to the tie 16385.5 and then to 16386.
    const struct {
        float value;
        int16_t expected;
    } table[] = {{1.0f, 32767},   {1.5f, 32767},   {-1.0f, -32767}, {-2.0f, -32767},
                 {0.5f, 16384},   {-0.5f, -16384}, {nan, -32767},   {inf, 32767},
                 {-inf, -32767},  {0.0f, 0},       {1e-40f, 0},     {FloatFromBits(0x3F000400), 16385},
                 {-FloatFromBits(0x3F000400), -16385}};
    for (const auto& row : table) {
        // Set on the loaded instance, so every row runs on the same plug-in without a reload.
        instance->config.outputValues[0] = row.value;
        instance->config.outputValues[1] = row.value;
        std::vector<int16_t> block(10, Sentinel);  // five frames
        Pass(block.data(), block.data(), 20);
        for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(block[i], row.expected) << row.value << " sample " << i;
    }
}

TEST_F(RenderPassTest, EightOutputsStartAtZeroAndOnlyTwoReachTheBlock) {
    FixtureConfig* config = fixture.Template();
    config->numInputs = 0;
    config->numOutputs = 8;
    config->outputKind = FixtureOutputConstant;
    // Outputs play 0.125, 0.25 and so on up to 1.0. The first two give 4095.875 and 8191.75, hence
    // 4096 and 8192 below; a higher value in the block would mean that a later output had leaked
    // in.
    for (int c = 0; c < 8; ++c) config->outputValues[c] = 0.125f * (float)(c + 1);
    ASSERT_NE(Load(), nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    std::vector<int16_t> block(2 * 64, 0);
    Pass(block.data(), block.data(), (uint32_t)(block.size() * 2));
    for (size_t f = 0; f < 64; ++f) {
        ASSERT_EQ(block[2 * f], 4096);
        ASSERT_EQ(block[2 * f + 1], 8192);
    }

    // The pass before left every buffer non-zero; this one must start the
    // six beyond the block at 0.0 and the first two at the converted input.
    FixtureInstance* instance = Instance();
    // The plug-in now writes nothing, so its buffers keep just what the pass put there before
    // calling it.
    instance->config.outputKind = FixtureOutputUntouched;
    for (size_t f = 0; f < 64; ++f) {
        block[2 * f] = (int16_t)(f * 100);
        block[2 * f + 1] = (int16_t)-16384;
    }
    int32_t mark = Mark();
    Pass(block.data(), block.data(), (uint32_t)(block.size() * 2));
    std::vector<FixtureCall> calls = CallsSince(mark);
    // Must hold before calls[3] is read: events, block size, start, process, stop.
    ASSERT_EQ(calls.size(), 5u);
    ASSERT_EQ(calls[3].opcode, FixtureLogProcess);
    // The pass keeps its buffers for the next one, so what the plug-in was
    // handed beyond the two channels can still be read.
    float** buffers = (float**)calls[3].ptr;
    for (size_t f = 0; f < 64; ++f) {
        // Buffer 2 held 0.375 after the first pass and buffer 7 held 1.0, so a buffer that isn't
        // cleared shows here.
        for (int c = 2; c < 8; ++c) ASSERT_EQ(buffers[c][f], 0.0f) << "buffer " << c << " frame " << f;
        EXPECT_EQ(block[2 * f], (int16_t)std::nearbyint(f * 100 * (32767.0 / 32768.0)));
        EXPECT_EQ(block[2 * f + 1], -16384);
    }
}

// This holds for the single pass only: the mixer plays a one-output instrument on both channels.
// Here the right channel keeps the converted input, and the two input values differ so that a copy
// of the left channel would be noticed.
TEST_F(RenderPassTest, OneOutputLeavesTheSecondChannelWithItsInput) {
    FixtureConfig* config = fixture.Template();
    config->numInputs = 0;
    config->numOutputs = 1;
    config->outputKind = FixtureOutputConstant;
    config->outputValues[0] = 0.25f;
    config->outputValues[1] = 0.75f;  // not written: the plug-in has one output
    ASSERT_NE(Load(), nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    std::vector<int16_t> block(2 * 5);
    for (size_t f = 0; f < 5; ++f) {
        block[2 * f] = 1000;
        block[2 * f + 1] = -2000;
    }
    Pass(block.data(), block.data(), 20);
    for (size_t f = 0; f < 5; ++f) {
        EXPECT_EQ(block[2 * f], 8192);       // 0.25 x 32767 = 8191.75
        EXPECT_EQ(block[2 * f + 1], -2000);  // -2000 / 32768 x 32767 = -1999.94
    }
}

// No event can lie inside a block of no frame: they wait, in their order,
// for the next pass that has frames.
TEST_F(RenderPassTest, ByteCountZeroRunsThePassAndKeepsTheEventsForTheNextBlock) {
    ASSERT_NE(Load(), nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    SendFixData(0, 0x90, 0, 60, 100, 0);
    SendFixData(0, 0x80, 0, 60, 0, 0);
    int16_t block[4] = {Sentinel, Sentinel, Sentinel, Sentinel};
    int32_t mark = Mark();
    Pass(block, block, 0);
    std::vector<FixtureCall> calls = CallsSince(mark);
    ASSERT_EQ(Opcodes(calls), (std::vector<int32_t>{effProcessEvents, effSetBlockSizeAndSampleRate, effStartProcess,
                                                     FixtureLogProcess, effStopProcess}));
    EXPECT_EQ(calls[0].frames, 0);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_EQ(calls[3].frames, 0);
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 2);
    // With no frame to write, even a pass that calls the plug-in's processing leaves the block
    // alone.
    for (int16_t sample : block) EXPECT_EQ(sample, Sentinel);

    mark = Mark();
    // Eight bytes are two frames, enough for both waiting events to be handed over and the queue
    // emptied.
    Pass(block, block, 8);
    calls = CallsSince(mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].frames, 2) << "handed over with the next block";
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 0);
}

// Six bytes hold one whole frame and half of another. The third sample lies inside the byte count,
// yet it must stay as it was.
TEST_F(RenderPassTest, OddByteCountsWriteWholeFramesOnly) {
    ASSERT_NE(Load(), nullptr);
    int16_t block[3] = {32767, -32768, Sentinel};
    Pass(block, block, 6);
    EXPECT_EQ(block[0], 32766);
    EXPECT_EQ(block[1], -32767);
    EXPECT_EQ(block[2], Sentinel);
}

// The frame count is the byte count / 4, limited to the frames that really fit. Mono: 8 / 4 = 2
// frames of one sample, so two of four samples change. Four channels: 16 / 4 = 4 frames would need
// 32 bytes, so the count drops to 16 / 8 = 2.
TEST_F(RenderPassTest, ChannelCountsOtherThanStereoStayInsideTheBlock) {
    ASSERT_NE(Load(), nullptr);
    // Mono: a frame is counted as four bytes whatever the channels, so only
    // the first half of the block is converted.
    int16_t mono[5] = {32767, 32767, 32767, 32767, Sentinel};
    Pass(mono, mono, 8, 44100, 1);
    EXPECT_EQ(mono[0], 32766);
    EXPECT_EQ(mono[1], 32766);
    EXPECT_EQ(mono[2], 32767);
    EXPECT_EQ(mono[3], 32767);

    // Four channels: only the frames the 16 bytes hold, two, are processed.
    int16_t quad[10];
    for (int16_t& sample : quad) sample = 32767;
    quad[8] = quad[9] = Sentinel;
    int32_t mark = Mark();
    Pass(quad, quad, 16, 44100, 4);
    std::vector<FixtureCall> calls = CallsSince(mark);
    ASSERT_EQ(calls.size(), 2u);
    // The plug-in is told the limited count, 2, and not the 4 that the bytes alone would give.
    EXPECT_EQ(calls[1].value, 2);
    // Channels three and four pass through converted as well, not just the first two.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(quad[i], 32766) << i;
    EXPECT_EQ(quad[8], Sentinel);
    EXPECT_EQ(quad[9], Sentinel);
}

// A pass that faults writes nothing to the output and switches the plug-in off, and the host
// carries on. A missing processReplacing routine takes the same path as a crash or an exception.
TEST_F(RenderPassTest, FaultInProcessingSwitchesThePluginOffAndKeepsTheOutput) {
    const struct {
        const char* name;
        int32_t fault;
        bool noProcessReplacing;
    } cases[] = {
        {"access violation", FixtureFaultAccessViolation, false},
        {"illegal instruction", FixtureFaultIllegalInstruction, false},
        {"C++ exception", FixtureFaultCppException, false},
        {"no processReplacing", FixtureFaultNone, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FixtureConfig* config = fixture.Template();
        config->outputKind = FixtureOutputConstant;
        config->outputValues[0] = config->outputValues[1] = 0.5f;
        config->faultSite = row.fault ? FixtureSiteProcess : FixtureSiteNone;
        config->faultKind = row.fault;
        // Only the first processing call faults. The switched-off pass below makes none, so the
        // pass after switching on again is the second call and succeeds.
        config->faultOnCall = 1;
        config->noProcessReplacing = row.noProcessReplacing;
        ASSERT_NE(Load(), nullptr);
        ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);

        std::vector<int16_t> input(16, 1000), output(16, Sentinel);
        Pass(input.data(), output.data(), 32);
        EXPECT_EQ(VstPlugin_GetActive(0), 0);
        // Output is separate from input here, so samples copied through after the fault would show
        // as 1000.
        for (int16_t sample : output) ASSERT_EQ(sample, Sentinel);

        // Switched off: the (empty) event table and the block size still go,
        // processing not; the queued event is dropped.
        SendFixData(0, 0x90, 0, 60, 100, 0);
        int32_t mark = Mark();
        Pass(input.data(), output.data(), 32);
        std::vector<FixtureCall> calls = CallsSince(mark);
        ASSERT_EQ(Opcodes(calls), (std::vector<int32_t>{effProcessEvents, effSetBlockSizeAndSampleRate}));
        EXPECT_EQ(calls[0].frames, 0);
        EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 0);
        EXPECT_EQ(output[0], 1000) << "the converted input passes through";

        // Switched on again: a plug-in that faulted once is heard, one
        // without a routine faults again and the block keeps its samples.
        ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
        Pass(input.data(), output.data(), 32);
        // The recovered plug-in plays 0.5, which is 16384. The one without a routine leaves the
        // 1000 written by the switched-off pass before.
        EXPECT_EQ(output[0], row.noProcessReplacing ? 1000 : 16384);
        EXPECT_EQ(VstPlugin_GetActive(0), row.noProcessReplacing ? 0 : 1);
        // Empties slot 0, since Load() in the next row expects index 0 again.
        ASSERT_EQ(VstPlugin_Free(0), -1);
        fixture.Reset();
    }
}
