// The render pass made safe for plug-ins and for the library: events in
// order and inside the block, short mixes that still run every pass, what
// the mixer leaves out giving the same bits (also for the next pass), the
// channel storage across changing layouts with its guard zone, and a reset
// that waits for a mix in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "render/RenderPass.h"

namespace {

const int16_t Sentinel = 0x5A5A;

// What the test's own processing routine does for each effect.
struct Script {
    std::vector<float> left, right;  // written into outputs 0 and 1 (as far as they reach)
    int32_t overrun = 0;             // floats written past the frames of the last buffer
    // Seen at entry: whether every buffer held +0.0, and how many there were.
    bool inputsClear = true;
    int32_t buffersSeen = 0;
    int32_t calls = 0;
};
std::map<AEffect*, Script> g_scripts;

bool AllPositiveZero(const float* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        if (bits != 0) return false;
    }
    return true;
}

// Writes past its frames as a faulty plug-in would, out of reach of the
// sanitizer's checks (plug-ins are not built with it): the guard zone's
// pattern is what must see it.
__attribute__((no_sanitize_address, noinline)) void Overrun_Write(float* from, int32_t count) {
    volatile float* target = from;
    for (int32_t i = 0; i < count; ++i) target[i] = 0.25f;
}

void VST_CALL Script_Process(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    Script& script = g_scripts[effect];
    int32_t buffers = effect->numInputs > effect->numOutputs ? effect->numInputs : effect->numOutputs;
    if (buffers < 2) buffers = 2;
    script.buffersSeen = buffers;
    script.inputsClear = true;
    for (int32_t c = 0; c < buffers; ++c) script.inputsClear = script.inputsClear && AllPositiveZero(inputs[c], frames);
    for (int32_t f = 0; f < frames; ++f) {
        if ((size_t)f < script.left.size()) outputs[0][f] = script.left[f];
        if ((size_t)f < script.right.size()) outputs[1][f] = script.right[f];
    }
    if (script.overrun > 0) Overrun_Write(outputs[buffers - 1] + frames, script.overrun);
    script.calls += 1;
}

class RenderSafetyTest : public HostWithMidi {
protected:
    void TearDown() override {
        HostWithMidi::TearDown();
        g_scripts.clear();
    }
    // Loads a fixture instance that runs Script_Process.
    AEffect* LoadScripted(int32_t volumePercent = 100) {
        AEffect* effect = LoadFixture();
        EXPECT_NE(effect, nullptr);
        if (!effect) return nullptr;
        int32_t index = VstHost_GetPluginCount() - 1;
        EXPECT_EQ(VstPlugin_SetActive(index, 1), 1);
        VstPlugin_SetVolume(index, volumePercent);
        effect->processReplacing = Script_Process;
        g_scripts[effect];
        return effect;
    }
    static std::vector<int16_t> Mix(size_t frames) {
        std::vector<int16_t> block(frames * 2 + 2, Sentinel);
        VstPlugin_MixerOutput(block.data(), (int32_t)(frames * 4));
        return block;
    }
    FixtureInstance* InstanceOf(AEffect* effect) { return fixture.Instance(effect); }
};

struct OrderCase {
    int32_t frames;
    std::vector<int32_t> sent;      // offsets in the order sent
    std::vector<int32_t> order;     // the order received, as positions in sent
    std::vector<int32_t> received;  // the offsets received
};

}  // namespace

// Ordered by the offsets sent, stably, then clamped to 0 .. frames - 1.
TEST_F(RenderSafetyTest, EventsArriveOrderedByOffsetStablyAndClampedIntoTheBlock) {
    AEffect* effect = LoadFixture();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    const std::vector<OrderCase> cases = {
        {16, {0, 3, 3, 15}, {0, 1, 2, 3}, {0, 3, 3, 15}},
        {16, {5, 3, 3, 20, -2, 0}, {4, 5, 1, 2, 0, 3}, {0, 0, 3, 3, 5, 15}},
        {16, {40, 16, 17, 16}, {1, 3, 2, 0}, {15, 15, 15, 15}},
        {16, {-1, -7, -1}, {1, 0, 2}, {0, 0, 0}},
        {1, {1, 0}, {1, 0}, {0, 0}},
        {2048, {2047, 2048, 1000, 2047}, {2, 0, 3, 1}, {1000, 2047, 2047, 2047}},
        {4, {INT32_MAX, INT32_MIN, 2}, {1, 2, 0}, {0, 2, 3}},
    };
    for (const OrderCase& row : cases) {
        for (size_t k = 0; k < row.sent.size(); ++k) SendFixData(0, 0x90, 0, (uint8_t)k, 100, row.sent[k]);
        std::vector<int16_t> block(row.frames * 2 + 2);
        VstPlugin_MixerOutput(block.data(), row.frames * 4);
        FixtureInstance* instance = InstanceOf(effect);
        ASSERT_EQ(instance->lastNumEvents, (int32_t)row.sent.size());
        std::vector<int32_t> order, received;
        for (int32_t k = 0; k < instance->lastNumEvents; ++k) {
            order.push_back((uint8_t)instance->lastEvents[k].midiData[1]);
            received.push_back(instance->lastEvents[k].deltaFrames);
        }
        EXPECT_EQ(order, row.order) << row.frames << " frames, sent " << ::testing::PrintToString(row.sent);
        EXPECT_EQ(received, row.received) << row.frames << " frames, sent " << ::testing::PrintToString(row.sent);
    }
}

// The longest queue, sent in falling order: the merge puts all of it in order.
TEST_F(RenderSafetyTest, AFullQueueSentBackwardsArrivesInOrder) {
    AEffect* effect = LoadFixture();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    for (int32_t k = 0; k < MaxQueuedMidiEvents; ++k) SendFixData(0, 0x90, 0, (uint8_t)(k & 0x7F), 100, 4095 - k / 2);
    std::vector<int16_t> block(4096 * 2);
    VstPlugin_MixerOutput(block.data(), 4096 * 4);
    FixtureInstance* instance = InstanceOf(effect);
    ASSERT_EQ(instance->lastNumEvents, MaxQueuedMidiEvents);
    for (int32_t k = 1; k < MaxQueuedMidiEvents; ++k) {
        const VstMidiEvent& before = instance->lastEvents[k - 1];
        const VstMidiEvent& after = instance->lastEvents[k];
        ASSERT_LE(before.deltaFrames, after.deltaFrames) << k;
        // Two were sent at each offset; the first sent comes first.
        if (before.deltaFrames == after.deltaFrames) {
            ASSERT_EQ(((uint8_t)before.midiData[1] + 1) & 0x7F, (uint8_t)after.midiData[1]) << k;
        }
    }
}

// 0 to 3 bytes: every pass runs with 0 frames and nothing is written; the
// events of a plug-in that is on wait for a block with frames, those of one
// that is off go. A negative count does nothing at all.
TEST_F(RenderSafetyTest, ShortMixesRunEveryPassAndNegativeOnesNothing) {
    AEffect* on = LoadFixtureWithEmptyLog();
    AEffect* off = LoadFixture();
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    int32_t waiting = 0;
    for (int32_t byteCount : {0, 1, 2, 3}) {
        SendFixData(0, 0x90, 0, 60, 100, 0);
        SendFixData(1, 0x90, 0, 61, 100, 7);
        SendFixData(1, 0x80, 0, 61, 0, 9);
        ++waiting;
        int16_t block[2] = {Sentinel, Sentinel};
        int64_t processed = InstanceOf(on)->processCalls;
        VstPlugin_MixerOutput(block, byteCount);
        EXPECT_EQ(block[0], Sentinel) << byteCount;
        EXPECT_EQ(block[1], Sentinel) << byteCount;
        EXPECT_EQ(Host_FindSlot(0)->PendingEvents, waiting) << byteCount;
        EXPECT_EQ(Host_FindSlot(1)->PendingEvents, 0) << byteCount;
        EXPECT_EQ(InstanceOf(on)->lastNumEvents, 0) << byteCount;
        EXPECT_EQ(InstanceOf(off)->lastNumEvents, 0) << byteCount;
        EXPECT_EQ(InstanceOf(on)->processCalls, processed + 1) << byteCount;
        EXPECT_EQ(InstanceOf(off)->processCalls, 0) << byteCount;
    }
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, on);
    ASSERT_GE(calls.size(), 5u);
    const FixtureCall& process = calls[calls.size() - 2];
    EXPECT_EQ(process.opcode, FixtureLogProcess);
    EXPECT_EQ(process.frames, 0);
    EXPECT_EQ(calls[calls.size() - 4].opcode, effSetBlockSizeAndSampleRate);
    EXPECT_EQ(calls[calls.size() - 4].value, 0);

    SendFixData(0, 0x90, 0, 60, 100, 0);
    int32_t logged = fixture.Log()->count;
    int16_t block[2] = {Sentinel, Sentinel};
    VstPlugin_MixerOutput(block, -4);
    EXPECT_EQ(fixture.Log()->count, logged) << "no plug-in is called";
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, waiting + 1) << "the events wait for the next pass";
    int16_t frames[4] = {};
    VstPlugin_MixerOutput(frames, 8);
    EXPECT_EQ(InstanceOf(on)->lastNumEvents, waiting + 1) << "handed over with the first block of frames";
    EXPECT_EQ(block[0], Sentinel);
}

// Plug-ins that add nothing are left out of the sum: all +0.0, off, or at
// volume 0. The block is the same bits as the rule gives, and each plug-in's
// next pass starts from buffers of +0.0 as ever. -0.0 takes the full path.
TEST_F(RenderSafetyTest, WhatAddsNothingIsLeftOutWithTheSameBitsAndCleanBuffersAfter) {
    const size_t frames = 100;
    AEffect* loud = LoadScripted(100);
    AEffect* zero = LoadScripted(100);
    AEffect* negativeZero = LoadScripted(-100);
    AEffect* off = LoadScripted(70);
    AEffect* muted = LoadScripted(0);
    AEffect* quiet = LoadScripted(37);
    ASSERT_TRUE(loud && zero && negativeZero && off && muted && quiet);
    ASSERT_EQ(VstPlugin_SetActive(3, 0), 1);
    for (size_t f = 0; f < frames; ++f) {
        g_scripts[loud].left.push_back(0.25f + 0.001f * (float)f);
        g_scripts[loud].right.push_back(-0.5f);
        g_scripts[zero].left.push_back(0.0f);
        g_scripts[zero].right.push_back(0.0f);
        g_scripts[negativeZero].left.push_back(-0.0f);
        g_scripts[negativeZero].right.push_back(f % 2 ? -0.0f : 0.0f);
        g_scripts[muted].left.push_back(0.75f);
        g_scripts[muted].right.push_back(-0.75f);
        g_scripts[quiet].left.push_back(f == 50 ? 0.125f : 0.0f);
        g_scripts[quiet].right.push_back(0.0f);
    }
    const std::vector<float> volumes = {1.0f, 1.0f, -1.0f, 0.7f, 0.0f, 0.37f};
    for (int round = 0; round < 3; ++round) {
        std::vector<int16_t> block = Mix(frames);
        for (size_t f = 0; f < frames; ++f) {
            for (size_t c = 0; c < 2; ++c) {
                std::vector<int16_t> rendered;
                for (AEffect* effect : {loud, zero, negativeZero, off, muted, quiet}) {
                    const Script& script = g_scripts[effect];
                    float value = effect == off ? 0.0f : (c == 0 ? script.left[f] : script.right[f]);
                    rendered.push_back(PcmModel_Rendered(value));
                }
                ASSERT_EQ(block[2 * f + c], PcmModel_Mixed(rendered, volumes)) << "round " << round << " frame " << f;
            }
        }
        EXPECT_EQ(block[frames * 2], Sentinel);
        for (AEffect* effect : {loud, zero, negativeZero, muted, quiet}) {
            EXPECT_TRUE(g_scripts[effect].inputsClear) << "round " << round << ": a pass began on used buffers";
            EXPECT_EQ(g_scripts[effect].calls, round + 1);
        }
        EXPECT_EQ(g_scripts[off].calls, 0);
    }
}

// A plug-in's buffers across passes whose layout changes (inputs, outputs,
// frames) always start clear and stay inside the storage: the guard zone
// is untouched, and every mix gives the plug-in's constant.
TEST_F(RenderSafetyTest, ChangingLayoutsStayInsideTheStorage) {
    AEffect* effect = LoadScripted(100);
    ASSERT_NE(effect, nullptr);
    uint32_t breaches = RenderPass_GuardBreaches();
    struct Layout {
        int32_t inputs, outputs;
        size_t frames;
    };
    const Layout layouts[] = {{2, 2, 2048}, {0, 8, 2048}, {0, 1, 37}, {16, 2, 4096}, {2, 2, 1}, {0, 2, 4095},
                              {8, 0, 2048}, {2, 16, 17},  {1, 1, 8192}, {2, 2, 2048}, {0, 0, 64}};
    for (const Layout& layout : layouts) {
        effect->numInputs = layout.inputs;
        effect->numOutputs = layout.outputs;
        Script& script = g_scripts[effect];
        script.left.assign(layout.frames, 0.5f);
        script.right.assign(layout.frames, -0.25f);
        std::vector<int16_t> block = Mix(layout.frames);
        EXPECT_TRUE(script.inputsClear) << layout.inputs << " in, " << layout.outputs << " out, " << layout.frames;
        for (size_t f = 0; f < layout.frames; ++f) {
            ASSERT_EQ(block[2 * f], PcmModel_Mixed({PcmModel_Rendered(0.5f)}, {1.0f})) << f;
            // One output is heard on both channels, whatever else it wrote.
            float right = layout.outputs == 1 ? 0.5f : -0.25f;
            ASSERT_EQ(block[2 * f + 1], PcmModel_Mixed({PcmModel_Rendered(right)}, {1.0f})) << f;
        }
        EXPECT_EQ(block[2 * layout.frames], Sentinel);
    }
    EXPECT_EQ(RenderPass_GuardBreaches(), breaches) << "the library's own storage was overrun";
}

// A plug-in that writes past its frames reaches the guard zone, and the
// check after the pass sees it (in the builds that keep the check).
TEST_F(RenderSafetyTest, APluginWritingPastItsFramesIsSeenByTheGuard) {
    if (!RenderPass_GuardChecked()) GTEST_SKIP() << "this build keeps no guard pattern";
    AEffect* effect = LoadScripted(100);
    ASSERT_NE(effect, nullptr);
    uint32_t breaches = RenderPass_GuardBreaches();
    Mix(2048);
    EXPECT_EQ(RenderPass_GuardBreaches(), breaches);
    g_scripts[effect].overrun = 8;
    Mix(2048);
    EXPECT_EQ(RenderPass_GuardBreaches(), breaches + 1);
    g_scripts[effect].overrun = 0;
    Mix(2048);
    EXPECT_EQ(RenderPass_GuardBreaches(), breaches + 1) << "the pattern is restored";
}

// VstPlugin_Reset waits for EngineLock, so its two calls never meet a
// render pass on another thread.
TEST_F(RenderSafetyTest, ResetWaitsForAMixInProgress) {
    AEffect* effect = LoadFixtureWithEmptyLog();
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(EngineLock_EnterIfReady());
    std::atomic<bool> returned{false};
    std::thread resetter([&] {
        VstPlugin_Reset(0);
        returned = true;
    });
    Platform_Sleep(50);
    EXPECT_FALSE(returned.load()) << "Reset ran beside the lock holder";
    EXPECT_TRUE(Fixture_Opcodes(fixture, effect).empty());
    EngineLock_Leave();
    resetter.join();
    EXPECT_EQ(Fixture_Opcodes(fixture, effect), (std::vector<int32_t>{effMainsChanged, effMainsChanged}));
}

#if defined(__SANITIZE_ADDRESS__)
namespace {

// Writes past its frames with the sanitizer's checks on, as the library's
// own code would if it ran over the storage.
void VST_CALL Checked_Overrun(AEffect* effect, float**, float** outputs, int32_t frames) {
    int32_t buffers = effect->numOutputs > 2 ? effect->numOutputs : 2;
    volatile float* past = outputs[buffers - 1] + frames;
    for (int32_t i = 0; i < 8; ++i) past[i] = 0.5f;
}

}  // namespace

// In the sanitizer build the guard zone is poisoned: an overrun by code the
// sanitizer sees is reported where it happens.
TEST_F(RenderSafetyTest, TheGuardZoneIsPoisonedForTheSanitizer) {
    AEffect* effect = LoadScripted(100);
    ASSERT_NE(effect, nullptr);
    Mix(2048);
    effect->processReplacing = Checked_Overrun;
    EXPECT_DEATH(Mix(2048), "use-after-poison");
}
#endif
