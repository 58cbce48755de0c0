// The MIDI event queue: the gate and the limit, the event records as the
// plug-in receives them, and queues kept apart per plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

class MidiQueueTest : public HostWithMidi {
protected:
    // Switched on: only a plug-in that processes is handed its events.
    FixtureInstance* LoadInstance() {
        int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
        EXPECT_GE(index, 0);
        if (index < 0) return nullptr;
        VstPlugin_SetActive(index, 1);
        return fixture.Instance(Host_FindSlot(index)->Effect);
    }
    // One mix: a render pass for every plug-in, over a block long enough
    // that every offset sent here lies inside it.
    void RenderAll() {
        std::vector<int16_t> block(2 * 4096);
        VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * sizeof(int16_t)));
    }
    // deltaFrames numbers the events, so the order is visible.
    void Send(int32_t index, int32_t count, int32_t first = 0) {
        for (int32_t k = first; k < first + count; ++k) SendFixData(index, 0x90, 0x00, 60, 100, k);
    }
    static std::vector<int32_t> DeltaFrames(const FixtureInstance* instance) {
        std::vector<int32_t> frames;
        for (int32_t k = 0; k < instance->lastNumEvents; ++k) frames.push_back(instance->lastEvents[k].deltaFrames);
        return frames;
    }
    static std::vector<int32_t> Range(int32_t first, int32_t count) {
        std::vector<int32_t> values;
        for (int32_t k = first; k < first + count; ++k) values.push_back(k);
        return values;
    }

};

}  // namespace

TEST_F(MidiQueueTest, EventRecordIsFilledFieldByFieldAndHandedOverInPlace) {
    FixtureInstance* instance = LoadInstance();
    ASSERT_NE(instance, nullptr);
    PluginSlot* slot = Host_FindSlot(0);
    std::memset(&slot->MidiEvents[0], 0xFF, sizeof slot->MidiEvents[0]);
    slot->EventBlock.reserved = 77;
    SendFixData(0, 0x90, 0x01, 200, 0x7F, -5);  // data bytes are not range-tested
    ASSERT_EQ(slot->PendingEvents, 1);

    const VstMidiEvent& event = slot->MidiEvents[0];
    EXPECT_EQ(event.type, kVstMidiType);
    EXPECT_EQ(event.byteSize, 24);
    EXPECT_EQ(event.deltaFrames, -5);
    EXPECT_EQ(event.flags, 0);
    EXPECT_EQ(event.noteLength, 0);
    EXPECT_EQ(event.noteOffset, 0);
    EXPECT_EQ((uint8_t)event.midiData[0], 0x91);
    EXPECT_EQ((uint8_t)event.midiData[1], 200);
    EXPECT_EQ((uint8_t)event.midiData[2], 0x7F);
    EXPECT_EQ(event.midiData[3], 0);
    EXPECT_EQ(event.detune, 0);
    EXPECT_EQ(event.noteOffVelocity, 0);
    EXPECT_EQ(event.reserved1, 0);
    EXPECT_EQ(event.reserved2, 0);

    RenderAll();
    EXPECT_EQ(slot->PendingEvents, 0);
    EXPECT_EQ(slot->EventBlock.numEvents, 1);
    EXPECT_EQ(slot->EventBlock.reserved, 0);
    EXPECT_EQ(slot->EventBlock.events[0], (VstEvent*)&slot->MidiEvents[0]);
    ASSERT_EQ(instance->lastNumEvents, 1);
    EXPECT_EQ(instance->lastEventsReserved, 0);
    EXPECT_EQ(std::memcmp(&instance->lastEvents[0], &event, sizeof event), 0);
}

TEST_F(MidiQueueTest, StatusByteIsTheSumOfTheTwoPartsModulo256) {
    ASSERT_NE(LoadInstance(), nullptr);
    const uint8_t table[][3] = {{0x90, 0x01, 0x91}, {0xF0, 0x20, 0x10}, {0x00, 0xC5, 0xC5}, {0xFF, 0xFF, 0xFE}};
    for (const auto& row : table) SendFixData(0, row[0], row[1], 1, 2, 0);
    PluginSlot* slot = Host_FindSlot(0);
    ASSERT_EQ(slot->PendingEvents, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ((uint8_t)slot->MidiEvents[k].midiData[0], table[k][2]) << k;
}

TEST_F(MidiQueueTest, LimitKeepsTheFirstEventsInCallOrder) {
    FixtureInstance* instance = LoadInstance();
    ASSERT_NE(instance, nullptr);
    CreateMidiEvents(3);
    Send(0, 4);
    RenderAll();
    EXPECT_EQ(DeltaFrames(instance), Range(0, 3));
    RenderAll();
    EXPECT_EQ(instance->lastNumEvents, 0) << "the fourth event is lost, not held back";

    // Above the capacity the limit is 2048: the first 2048 of 2100 arrive.
    CreateMidiEvents(5000);
    Send(0, 2100, 10);
    RenderAll();
    EXPECT_EQ(DeltaFrames(instance), Range(10, 2048));
}

TEST_F(MidiQueueTest, ClosedGateOrNoLimitQueuesNothing) {
    ASSERT_NE(LoadInstance(), nullptr);
    const struct {
        const char* name;
        uint32_t gate;
        int32_t limit;
    } cases[] = {
        {"gate never opened", 0, 10},
        {"another gate value", ORVANE_EVENT_GATE + 1, 10},
        {"limit 0", ORVANE_EVENT_GATE, 0},
        {"negative limit", ORVANE_EVENT_GATE, -1},
    };
    for (const auto& row : cases) {
        Eventint(row.gate);
        CreateMidiEvents(row.limit);
        Send(0, 3);
        EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 0) << row.name;
    }
}

TEST_F(MidiQueueTest, QueuesAndLimitsArePerPlugin) {
    FixtureInstance* first = LoadInstance();
    FixtureInstance* second = LoadInstance();
    ASSERT_TRUE(first && second);
    CreateMidiEvents(2);
    Send(0, 1, 0);
    Send(1, 1, 100);
    Send(0, 2, 1);  // the second of these is over plug-in 0's limit
    RenderAll();
    EXPECT_EQ(DeltaFrames(first), Range(0, 2));
    EXPECT_EQ(DeltaFrames(second), Range(100, 1));
}

// A plug-in keeps what it is handed for the next block it processes: one
// that is off would get a later block's events with offsets not its own.
TEST_F(MidiQueueTest, SwitchedOffPluginIsHandedAnEmptyTableAndItsQueueIsDropped) {
    FixtureInstance* instance = LoadInstance();
    ASSERT_NE(instance, nullptr);
    VstPlugin_SetActive(0, 0);
    Send(0, 2);
    RenderAll();
    EXPECT_EQ(instance->lastNumEvents, 0);
    EXPECT_EQ(Host_FindSlot(0)->PendingEvents, 0);
    EXPECT_EQ(instance->processCalls, 0);
    VstPlugin_SetActive(0, 1);
    Send(0, 1, 7);
    RenderAll();
    EXPECT_EQ(DeltaFrames(instance), Range(7, 1)) << "nothing from the pass it was off";
}

TEST_F(MidiQueueTest, LoweredLimitAndFreeMidiEventsKeepWhatIsQueued) {
    FixtureInstance* instance = LoadInstance();
    ASSERT_NE(instance, nullptr);
    CreateMidiEvents(10);
    Send(0, 5);
    CreateMidiEvents(2);
    Send(0, 1, 5);  // refused: five already wait
    FreeMidiEvents();
    RenderAll();
    EXPECT_EQ(DeltaFrames(instance), Range(0, 5));
}

