// The fixture plug-in itself, driven directly through its exports (no host),
// so a fault in another test can be told apart from a fault in the fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TestSupport.h"

namespace {

// Calls the fixture library's exports by hand, with RecordingHost in the host's place. A test
// fills in the template, makes an effect with Load, sends it requests and then reads the effect's
// FixtureInstance, the call log and g_seen. The template has to be set before the entry call,
// because an effect already made keeps what it was built with. Requests meant to fault go through
// Platform_CallGuarded, which reports whether the call returned.
struct SeenRequest {
    AEffect* effect;
    int32_t opcode;
    void* ptr;
};

// The callback gets no pointer to the test object, so its record is a global; SetUp empties it to
// keep one test's requests out of the next.
std::vector<SeenRequest> g_seen;

// The answer differs for each opcode, so a stored answer shows which request it belongs to: opcode
// 1 would read back as 1001.
VstIntPtr VST_CALL RecordingHost(AEffect* effect, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    g_seen.push_back({effect, opcode, ptr});
    return 1000 + opcode;
}

class FixtureSelfTest : public ::testing::Test {
protected:
    // Fatal assertions here keep the test body from running, so the tests can use entry without
    // checking it again.
    void SetUp() override {
        g_seen.clear();
        fixture = Fixture_Open("fixture_basic");
        ASSERT_NE(fixture.library, nullptr);
        entry = (VstPluginEntry)Platform_LibrarySymbol(fixture.library, "VSTPluginMain");
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override { Fixture_Close(fixture); }

    // Each call enters the plug-in again and builds from the template as it stands at that moment;
    // the result is null when the template asks for that.
    AEffect* Load() { return entry(RecordingHost); }

    FixtureHandle fixture{};
    VstPluginEntry entry = nullptr;
};

// The entry calls that created this effect: the log names the effect on
// them, though Fixture_Calls leaves them out of an effect's requests.
std::vector<int32_t> EntryCalls(const FixtureHandle& fixture, AEffect* effect) {
    std::vector<int32_t> entries;
    // Passing null instead of the effect gets the log with the entry calls still in it, so the
    // effect has to be matched here.
    for (const FixtureCall& call : Fixture_Calls(fixture, nullptr))
        if (call.effect == effect && (call.opcode == FixtureLogEntryMain || call.opcode == FixtureLogEntryVstPluginMain))
            entries.push_back(call.opcode);
    return entries;
}

// Calls straight through the effect's own pointer with no guard around it. A request set up to
// fault must go through RunDispatch instead.
VstIntPtr Dispatch(AEffect* effect, int32_t opcode, int32_t index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

TEST(FixtureExports, EachVariantExportsItsEntryNames) {
    struct Case {
        const char* name;
        bool main;
        bool vstPluginMain;
    };
    const Case cases[] = {
        {"fixture_basic", true, true}, {"fixture_vstmain", false, true}, {"fixture_noentry", false, false}};
    for (const Case& c : cases) {
        FixtureHandle fixture = Fixture_Open(c.name);
        ASSERT_NE(fixture.library, nullptr) << c.name;
        void* main = Platform_LibrarySymbol(fixture.library, "main");
        void* vstMain = Platform_LibrarySymbol(fixture.library, "VSTPluginMain");
        EXPECT_EQ(main != nullptr, c.main) << c.name;
        EXPECT_EQ(vstMain != nullptr, c.vstPluginMain) << c.name;
        EXPECT_EQ(Platform_LibrarySymbol(fixture.library, "_main"), nullptr) << c.name;
        // Where both names are exported, both are called. Each makes its own effect, and the
        // opcode logged for it tells which of the two exports ran.
        if (main) {
            AEffect* effect = ((VstPluginEntry)main)(RecordingHost);
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(EntryCalls(fixture, effect), std::vector<int32_t>{FixtureLogEntryMain});
        }
        if (vstMain) {
            AEffect* effect = ((VstPluginEntry)vstMain)(RecordingHost);
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(EntryCalls(fixture, effect), std::vector<int32_t>{FixtureLogEntryVstPluginMain});
            // The entry call is not counted as a request to the effect, so a new effect's list
            // starts empty and later tests can index it from 0.
            EXPECT_TRUE(Fixture_Opcodes(fixture, effect).empty());
        }
        Fixture_Close(fixture);
    }
}

TEST_F(FixtureSelfTest, EntryBuildsTheEffectFromTheTemplate) {
    AEffect* first = Load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->magic, kEffectMagic);
    EXPECT_EQ(first->numPrograms, 0);
    EXPECT_EQ(first->numOutputs, 2);
    EXPECT_EQ(first->flags, effFlagsCanReplacing | effFlagsIsSynth);
    EXPECT_EQ(first->uniqueID, 0x4F727646);
    EXPECT_NE(first->processReplacing, nullptr);
    EXPECT_EQ(fixture.Instance(first), first->object);
    EXPECT_EQ(fixture.HostCallbackSeen(), (AudioMasterCallback)RecordingHost);

    // Changes made now reach only the next effect: the second gets 3 programs and no
    // processReplacing, while the first still reports 0 programs.
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 3;
    config->noProcessReplacing = true;
    config->entryRequests[0] = audioMasterVersion;
    config->entryRequests[1] = audioMasterGetSampleRate;
    config->entryRequestCount = 2;
    AEffect* second = Load();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->numPrograms, 3);
    EXPECT_EQ(second->processReplacing, nullptr);
    EXPECT_EQ(first->numPrograms, 0);
    ASSERT_EQ(g_seen.size(), 2u);
    // During the entry call the host has not been given an effect yet, so these requests carry
    // null.
    EXPECT_EQ(g_seen[0].effect, nullptr);
    EXPECT_EQ(g_seen[0].opcode, audioMasterVersion);
    EXPECT_EQ(fixture.Instance(second)->entryAnswers[0], 1000 + audioMasterVersion);
    EXPECT_EQ(fixture.Instance(second)->entryAnswers[1], 1000 + audioMasterGetSampleRate);

    config->nullEffect = true;
    EXPECT_EQ(Load(), nullptr);
    // Reset empties the log and puts the template back to its defaults, which is why nullEffect
    // reads false again without being cleared here.
    fixture.Reset();
    EXPECT_EQ(fixture.Log()->count, 0);
    EXPECT_FALSE(fixture.Template()->nullEffect);
    // Instances from before the reset still answer.
    EXPECT_EQ(Dispatch(first, effGetProgram), 0);
    int dummy = 0;
    EXPECT_EQ(fixture.Instance((AEffect*)&dummy), nullptr);
}

TEST_F(FixtureSelfTest, DispatcherAnswersAsConfigured) {
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 3;
    // Program 1 is made to decline its name: it writes nothing and answers 1, where program 2
    // writes a name and answers 0.
    config->programNameWrites[1] = false;
    config->programNameAnswer[1] = 1;
    config->getProgramAnswer = 7;
    config->chunk[0] = 0xAB;
    config->chunkAnswer = 100;
    AEffect* effect = Load();
    FixtureInstance* instance = fixture.Instance(effect);

    char name[320] = "untouched";
    // A name request carries no program number; it answers for the program selected last, so each
    // check selects first.
    Dispatch(effect, effSetProgram, 0, 2);
    EXPECT_EQ(Dispatch(effect, effGetProgramName, 0, 0, name), 0);
    EXPECT_STREQ(name, "Program 2");
    Dispatch(effect, effSetProgram, 0, 1);
    std::strcpy(name, "untouched");
    EXPECT_EQ(Dispatch(effect, effGetProgramName, 0, 0, name), 1);
    EXPECT_STREQ(name, "untouched");
    // One past the highest program index the fixture keeps settings for: the answer is 0 and the
    // buffer is left alone.
    Dispatch(effect, effSetProgram, 0, FixtureMaxPrograms);
    EXPECT_EQ(Dispatch(effect, effGetProgramName, 0, 0, name), 0);
    EXPECT_STREQ(name, "untouched");
    // The configured answer comes back, not the program selected just before, so a test can make
    // the plug-in disagree with its host.
    EXPECT_EQ(Dispatch(effect, effGetProgram), 7);

    Dispatch(effect, effGetVendorString, 0, 0, name);
    EXPECT_STREQ(name, "Fixture Vendor");
    Dispatch(effect, effGetEffectName, 0, 0, name);
    EXPECT_STREQ(name, "Fixture Effect");

    ERect* rect = nullptr;
    // The plug-in is handed the address of a pointer and points it at a rectangle of its own; the
    // caller allocates nothing.
    Dispatch(effect, effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->bottom, 300);
    EXPECT_EQ(rect->right, 400);

    void* chunk = nullptr;
    // The size is simply the configured answer, 100, and the pointer leads to the configured
    // bytes.
    EXPECT_EQ(Dispatch(effect, effGetChunk, 0, 0, &chunk), 100);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(*(uint8_t*)chunk, 0xAB);
    uint8_t sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The index is 1 because Dispatch defaults to 0, so an index lost on the way would be noticed.
    // The value carries the size in bytes, 8.
    Dispatch(effect, effSetChunk, 1, sizeof(sent), sent);
    EXPECT_EQ(std::memcmp(instance->lastChunkSet, sent, sizeof(sent)), 0);
    EXPECT_EQ(instance->lastChunkSetSize, (VstIntPtr)sizeof(sent));
    EXPECT_EQ(instance->lastChunkSetIndex, 1);

    char longName[200];
    std::memset(longName, 'x', sizeof(longName) - 1);
    longName[sizeof(longName) - 1] = 0;
    Dispatch(effect, effSetProgramName, 0, 0, longName);
    // The 199 characters are cut to fit the field, with its last byte kept for the terminator.
    EXPECT_EQ(std::strlen(instance->lastProgramNameSet), sizeof(instance->lastProgramNameSet) - 1);

    VstPatchChunkInfo info{};
    info.pluginUniqueID = 0x1234;
    EXPECT_EQ(Dispatch(effect, effBeginLoadProgram, 0, 0, &info), 1);
    EXPECT_EQ(instance->lastPatchInfo.pluginUniqueID, 0x1234);

    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].opcode, effSetProgram);
    EXPECT_EQ(calls[0].value, 2);
}

TEST_F(FixtureSelfTest, EventsDriveTheNoteSine) {
    FixtureConfig* config = fixture.Template();
    config->outputKind = FixtureOutputNoteSine;
    config->sineAmplitude = 1.0f;
    AEffect* effect = Load();
    FixtureInstance* instance = fixture.Instance(effect);

    // Status 0x90 is a note-on, 81 the key and 100 the velocity. Key 69 is 440 Hz, so 81, twelve
    // semitones higher, is 880 Hz. The offset of 5 frames is there to be found again in
    // lastEvents.
    VstMidiEvent noteOn{kVstMidiType, sizeof(VstMidiEvent), 5, 0, 0, 0, {(char)0x90, 81, 100, 0}, 0, 0, 0, 0};
    VstEvents events{};
    events.numEvents = 1;
    events.reserved = 77;
    events.events[0] = (VstEvent*)&noteOn;
    Dispatch(effect, effProcessEvents, 0, 0, &events);
    EXPECT_EQ(instance->lastNote, 81);
    EXPECT_EQ(instance->lastNumEvents, 1);
    EXPECT_EQ(instance->lastEventsReserved, 77);
    EXPECT_EQ(instance->lastEvents[0].deltaFrames, 5);
    // For an event request the log's frames field holds the number of events.
    EXPECT_EQ(Fixture_Calls(fixture, effect).back().frames, 1);

    // 880 Hz at 44100: a quarter period is 12.53 frames, so the peak is near 1.
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, outputs, outputs, 64);
    float peak = 0.0f;
    for (float v : left) peak = std::fmax(peak, v);
    EXPECT_GT(peak, 0.99f);
    // Frame 1 is one phase step in, about 0.125, so the sine starts at phase 0 on the block's
    // first frame; the event's offset of 5 does not delay it.
    EXPECT_NEAR(left[1], std::sin(6.283185307179586 * 880.0 / 44100.0), 1e-5);

    VstMidiEvent noteOff = noteOn;
    // Status 0x80 releases the same key. lastNote falls back to -1 and the next block is exactly
    // 0, while eventsReceived adds up over both requests.
    noteOff.midiData[0] = (char)0x80;
    events.events[0] = (VstEvent*)&noteOff;
    Dispatch(effect, effProcessEvents, 0, 0, &events);
    EXPECT_EQ(instance->lastNote, -1);
    EXPECT_EQ(instance->eventsReceived, 2);
    effect->processReplacing(effect, outputs, outputs, 64);
    for (float v : right) EXPECT_EQ(v, 0.0f);
}

TEST_F(FixtureSelfTest, OutputsRunOnAcrossBlocks) {
    FixtureConfig* config = fixture.Template();
    config->outputKind = FixtureOutputCounter;
    // Three outputs are declared but two are written, so the 9.0 put into the third buffer must
    // survive both blocks.
    config->numOutputs = 3;
    config->outputChannelsWritten = 2;
    AEffect* effect = Load();
    std::vector<float> a(40000), b(40000), c(40000, 9.0f);
    float* outputs[3] = {a.data(), b.data(), c.data()};
    effect->processReplacing(effect, outputs, outputs, 30000);
    // The second block is written right behind the first, so a counter that restarted with each
    // block would show as a jump at frame 30000.
    float* later[3] = {a.data() + 30000, b.data() + 30000, c.data() + 30000};
    effect->processReplacing(effect, nullptr, later, 10000);
    for (int k = 0; k < 40000; ++k) {
        // The ramp starts at -1.0, passes 0.0 at frame 32768 and reaches 7231/32768 at frame
        // 39999. A float holds each of these values exactly, so equality is a fair test.
        ASSERT_EQ(a[k], (float)(k % 65536 - 32768) / 32768.0f) << k;
        ASSERT_EQ(b[k], a[k]) << k;
        ASSERT_EQ(c[k], 9.0f) << k;
    }
    FixtureInstance* instance = fixture.Instance(effect);
    EXPECT_EQ(instance->processCalls, 2);
    EXPECT_EQ(instance->framesRendered, 40000);
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].frames, 30000);
    // For a render call, channels records whether inputs came with it: 1 for the first block, 0
    // for the second, which passed null.
    EXPECT_EQ(calls[0].channels, 1);
    EXPECT_EQ(calls[1].channels, 0);

    // The reset also brings back the default of two outputs, so two pointers are enough below. The
    // config pointer stays good across it.
    fixture.Reset();
    config->outputKind = FixtureOutputSine;
    effect = Load();
    std::vector<float> sine(200);
    float* one[2] = {sine.data(), sine.data() + 100};
    effect->processReplacing(effect, one, one, 100);
    // The first block's right channel filled 100 to 199. Writing the second block's left channel
    // over 100 to 149 leaves one unbroken left signal in 0 to 149, the range checked.
    float* next[2] = {sine.data() + 100, sine.data() + 150};
    effect->processReplacing(effect, next, next, 50);
    for (int k = 0; k < 150; ++k)
        ASSERT_NEAR(sine[k], 0.5 * std::sin(6.283185307179586 * 440.0 * k / 44100.0), 1e-4) << k;
}

TEST_F(FixtureSelfTest, HostRequestFromInsideADispatcherCall) {
    FixtureConfig* config = fixture.Template();
    char buffer[64];
    config->hostRequestOnOpcode = effEditIdle;
    config->hostRequest = audioMasterGetVendorString;
    // RecordingHost never writes through the pointer; the buffer serves only as an address to
    // recognise in g_seen.
    config->hostRequestPtr = buffer;
    AEffect* effect = Load();
    Dispatch(effect, effEditIdle);
    ASSERT_EQ(g_seen.size(), 1u);
    // Unlike a request made during the entry call, this one names the effect that is asking.
    EXPECT_EQ(g_seen[0].effect, effect);
    EXPECT_EQ(g_seen[0].ptr, (void*)buffer);
    EXPECT_EQ(fixture.Instance(effect)->hostRequestAnswer, 1000 + audioMasterGetVendorString);
}

// Carries the arguments in and the answer out through the single pointer a guarded call passes on.
// After a fault, answer keeps the value it was given before the call.
struct GuardedDispatch {
    AEffect* effect;
    int32_t opcode;
    VstIntPtr answer;
};

void RunDispatch(void* context) {
    GuardedDispatch* call = (GuardedDispatch*)context;
    call->answer = Dispatch(call->effect, call->opcode);
}

struct GuardedParameter {
    AEffect* effect;
    float value;
};

void RunGetParameter(void* context) {
    GuardedParameter* call = (GuardedParameter*)context;
    call->value = call->effect->getParameter(call->effect, 0);
}

// Takes the library and entry from FixtureSelfTest and adds the kind of fault as the parameter.
class FixtureFaultTest : public FixtureSelfTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FixtureFaultTest, FaultsOnlyOnTheConfiguredCall) {
    FixtureConfig* config = fixture.Template();
    config->faultSite = effGetProgram;
    config->faultKind = GetParam();
    config->faultOnCall = 2;
    config->getProgramAnswer = 5;
    AEffect* effect = Load();
    // With this kind the plug-in deals with the fault itself, so the second call returns 5 like
    // the others and only the instance's counter shows that it happened.
    bool handledInside = GetParam() == FixtureFaultHandledInside;
    // With faultOnCall at 2, call 1 answers 5, call 2 faults and call 3 answers 5 again: the fault
    // strikes once and the effect stays usable.
    for (int call = 1; call <= 3; ++call) {
        GuardedDispatch request{effect, effGetProgram, -1};
        bool returned = Platform_CallGuarded(RunDispatch, &request);
        bool faulted = call == 2 && !handledInside;
        EXPECT_EQ(returned, !faulted) << "call " << call;
        if (!faulted) {
            EXPECT_EQ(request.answer, 5) << "call " << call;
        }
    }
    EXPECT_EQ(fixture.Instance(effect)->faultsHandledInside, handledInside ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FixtureFaultTest,
                         ::testing::Values(FixtureFaultAccessViolation, FixtureFaultIllegalInstruction,
                                           FixtureFaultDivideByZero, FixtureFaultCppException,
                                           FixtureFaultStructured, FixtureFaultHandledInside,
                                           FixtureFaultPrivileged));

TEST_F(FixtureSelfTest, FaultSitesOutsideTheDispatcher) {
    FixtureConfig* config = fixture.Template();
    config->params[0] = 0.25f;
    config->faultSite = FixtureSiteGetParameter;
    config->faultKind = FixtureFaultAccessViolation;
    config->faultOnCall = 1;
    AEffect* effect = Load();
    GuardedParameter read{effect, -1.0f};
    // The first read faults and the second returns the configured 0.25, so the call count for this
    // site includes the faulting call.
    EXPECT_FALSE(Platform_CallGuarded(RunGetParameter, &read));
    EXPECT_TRUE(Platform_CallGuarded(RunGetParameter, &read));
    EXPECT_EQ(read.value, 0.25f);
    effect->setParameter(effect, 0, 0.75f);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.75f);
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    // Two reads, one write and one read make four. The faulting read is among them, so a call is
    // logged before it faults, and the write sits at index 2.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].opcode, FixtureLogSetParameter);
    EXPECT_EQ(calls[2].opt, 0.75f);

    config->faultSite = FixtureSiteEntry;
    // Here 0 takes the place of a call number, and the next entry faults although Load has already
    // entered the library once.
    config->faultOnCall = 0;
    struct Entry {
        VstPluginEntry entry;
        AEffect* effect;
    } enter{entry, effect};
    // The lambda captures nothing, so it can be passed as a plain function pointer; what it needs
    // travels in the Entry structure.
    EXPECT_FALSE(Platform_CallGuarded(
        [](void* context) {
            Entry* e = (Entry*)context;
            e->effect = e->entry(RecordingHost);
        },
        &enter));
    // The assignment happens only if the entry returns, so finding the earlier effect still there
    // shows that it did not.
    EXPECT_EQ(enter.effect, effect);
}

}  // namespace
