// Host state, loading and unloading, the guarded dispatcher and the host
// callback, against fixture plug-ins loaded through the real loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

// Drives the real loader against fixture plug-ins that log what they receive, and checks the
// host's answers, its slot list and that log. Most tests follow one path: change the fixture's
// template, load, then read the log either for one effect or from a count noted beforehand. The
// guarded dispatcher and the host callback are also called directly, with faults set off inside
// the plug-in. Later tests load and unload on a second thread, and compare the error text for
// files that cannot load. The host, its time information and the process environment are shared
// state, so a test that frees the host or changes a variable puts it back before it ends.
class HostTest : public HostWithFixture {
protected:
    // Gives the new slot's index. Later loads append, so tests that load several times expect 0,
    // 1, 2 in turn.
    int32_t Load() { return VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()); }
    // Null for an index with no slot. Slots shift down when one before them is freed, so tests
    // fetch the effects they want to follow before unloading anything.
    AEffect* EffectAt(int32_t index) { return Host_FindSlot(index) ? Host_FindSlot(index)->Effect : nullptr; }
};

// Turns a braced list into a vector inside a call's parentheses. The EXPECT macros would otherwise
// split the bare list at its commas.
std::vector<int32_t> Expected(std::initializer_list<int32_t> opcodes) { return opcodes; }

}  // namespace

TEST(HostLifecycle, CountAndTimeInformationAcrossInitAndFree) {
    // Garbage in every field first, so a value found after VstHost_Init was written by it and is
    // not left over from an earlier test. The flags start from 0, so the bits checked below come
    // from the init alone.
    std::memset(&HostTimeInfo, 0x5A, sizeof HostTimeInfo);
    HostTimeInfo.flags = 0;
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
    EXPECT_EQ(HostTimeInfo.samplePos, 0.0);
    EXPECT_EQ(HostTimeInfo.sampleRate, 44100.0);
    EXPECT_EQ(HostTimeInfo.ppqPos, 0.0);
    EXPECT_EQ(HostTimeInfo.tempo, 120.0);
    EXPECT_EQ(HostTimeInfo.timeSigNumerator, 4);
    EXPECT_EQ(HostTimeInfo.timeSigDenominator, 4);
    EXPECT_EQ(HostTimeInfo.smpteFrameRate, 1);
    EXPECT_EQ(HostTimeInfo.flags, 0xEF02);

    FixtureHandle fixture = Fixture_Open("fixture_basic");
    EXPECT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
    // The answer is -1 again, as for the first init, so only the kept plug-in count shows that
    // nothing was started over.
    EXPECT_EQ(VstHost_Init(), -1) << "a second init keeps the host";
    EXPECT_EQ(VstHost_GetPluginCount(), 1);
    EXPECT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 1);
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
    VstHost_Free();
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
    // With the host freed a slot lookup must still be possible and answer null.
    EXPECT_EQ(Host_FindSlot(0), nullptr);
    Fixture_Close(fixture);
}

TEST_F(HostTest, LoadSendsTheSetUpInOrderForThreePrograms) {
    FixtureConfig* config = fixture.Template();
    // The template is set before the load, because the entry function and the set-up requests
    // already run by it. Once loaded, a plug-in is steered through its instance's own config.
    config->numPrograms = 3;
    ASSERT_EQ(Load(), 0);
    AEffect* effect = EffectAt(0);
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    // One effOpen, a select and a name request for each of three programs, a last select, then
    // sample rate, block size and switch-on: 1 + 6 + 1 + 3 = 11 calls.
    EXPECT_EQ(Fixture_Opcodes(fixture, effect),
              Expected({effOpen, effSetProgram, effGetProgramName, effSetProgram, effGetProgramName, effSetProgram,
                        effGetProgramName, effSetProgram, effSetSampleRate, effSetBlockSize, effMainsChanged}));
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_EQ(calls[3].value, 1);
    EXPECT_EQ(calls[5].value, 2);
    // Reading the names walks the plug-in through its programs 0, 1 and 2, so the load has to
    // select program 0 again or the plug-in would stay on its last one.
    EXPECT_EQ(calls[7].value, 0);
    EXPECT_EQ(calls[8].opt, 44100.0f);
    EXPECT_EQ(calls[9].value, 2048);
    EXPECT_EQ(calls[10].value, 1);
    for (const FixtureCall& call : calls) EXPECT_EQ(call.index, 0);
    PluginSlot* slot = Host_FindSlot(0);
    EXPECT_EQ(slot->ProgramNames, (std::vector<std::string>{"Program 0", "Program 1", "Program 2"}));
    EXPECT_EQ(slot->CurrentProgram, 0);
    // effMainsChanged was sent with 1, yet the slot starts inactive: loading switches the plug-in
    // on without making the slot active.
    EXPECT_EQ(slot->Active, 0);
    EXPECT_EQ(slot->EditorOpen, 0);
    EXPECT_EQ(slot->PendingEvents, 0);
    EXPECT_EQ(slot->Volume, 1.0f);
    EXPECT_EQ(HostTimeInfo.tempo, 120.0);
}

TEST_F(HostTest, LoadWithoutProgramsStillSelectsProgramZero) {
    ASSERT_EQ(Load(), 0);
    // Without programs there are no name requests, but the one closing effSetProgram is still
    // sent.
    EXPECT_EQ(Fixture_Opcodes(fixture, EffectAt(0)),
              Expected({effOpen, effSetProgram, effSetSampleRate, effSetBlockSize, effMainsChanged}));
    EXPECT_TRUE(Host_FindSlot(0)->ProgramNames.empty());
}

TEST_F(HostTest, ProgramNamesSkipRefusedAndNeverRepeatStaleText) {
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 4;
    config->programNameAnswer[1] = 1;      // refused: no entry
    config->programNameWrites[2] = false;  // answers 0 without writing
    std::memset(config->programNames[3], 'x', 300);
    config->programNames[3][300] = 0;  // longer than the 255 characters a name may have
    ASSERT_EQ(Load(), 0);
    // Program 1 refused, so four programs give three names and the list closes up: entry 1 belongs
    // to program 2 and entry 2 to program 3. An index into the names is therefore not a program
    // number once one has been refused.
    const std::vector<std::string>& names = Host_FindSlot(0)->ProgramNames;
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Program 0");
    EXPECT_EQ(names[1], "") << "a name not written is empty, not the previous one";
    EXPECT_EQ(names[2], std::string(255, 'x')) << "cut, and the plug-in's overlong write stayed in bounds";
}

TEST_F(HostTest, EntryThroughMainWhenBothExist) {
    ASSERT_EQ(Load(), 0);
    // A null effect reads the log without picking one plug-in. The entry function runs before
    // there is an effect, so its record comes first.
    std::vector<int32_t> all = Fixture_Opcodes(fixture, nullptr);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], FixtureLogEntryMain);

    FixtureHandle vstmain = Fixture_Open("fixture_vstmain");
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_vstmain").c_str()), 1);
    EXPECT_EQ(Fixture_Opcodes(vstmain, nullptr)[0], FixtureLogEntryVstPluginMain);
    Fixture_Close(vstmain);
}

TEST_F(HostTest, FailedLoadsLeaveNothingBehind) {
    ASSERT_EQ(Load(), 0);
    struct Case {
        const char* what;
        std::string path;
        void (*configure)(FixtureConfig*);
    };
    // A fixture library the test itself does not hold, so "not loaded" can be seen.
    FixtureHandle vstmain = Fixture_Open("fixture_vstmain");
    vstmain.Template()->nullEffect = true;
    Platform_LibraryFree(vstmain.library);
    const Case cases[] = {
        {"no such library", "fixtures/no-such-plugin.so", nullptr},
        {"no entry function", FixturePath("fixture_noentry"), nullptr},
    };
    for (const Case& c : cases) {
        // The plug-in loaded at the start stays in slot 0 throughout, so a failed load has to
        // leave the count at 1, neither adding a slot nor dropping the one there.
        EXPECT_EQ(VstHost_LoadPlugin(c.path.c_str()), -1) << c.what;
        EXPECT_EQ(VstHost_GetPluginCount(), 1) << c.what;
        EXPECT_FALSE(Platform_LibraryIsLoaded(c.path.c_str())) << c.what;
    }
    // A null path is refused like a missing file, with -1.
    EXPECT_EQ(VstHost_LoadPlugin(nullptr), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 1);
}

TEST_F(HostTest, EntryReturningNoEffectOrFaultingFailsAndReleasesTheLibrary) {
    ASSERT_EQ(Load(), 0);
    const int32_t kinds[] = {FixtureFaultNone, FixtureFaultAccessViolation, FixtureFaultIllegalInstruction,
                             FixtureFaultCppException};
    // FixtureFaultNone stands for the entry that returns normally but gives no effect; the other
    // kinds fault inside the entry itself. Both ways have to end in the same clean-up.
    for (int32_t kind : kinds) {
        FixtureHandle other = Fixture_Open("fixture_vstmain");
        if (kind == FixtureFaultNone) {
            other.Template()->nullEffect = true;
        } else {
            other.Template()->faultSite = FixtureSiteEntry;
            other.Template()->faultKind = kind;
        }
        std::string path = FixturePath("fixture_vstmain");
        EXPECT_EQ(VstHost_LoadPlugin(path.c_str()), -1) << kind;
        // The single record is the entry call. With no effect to talk to, not even effClose may
        // follow.
        EXPECT_TRUE(Fixture_Opcodes(other, nullptr).size() == 1) << "no request after a failed entry";
        // The test's own handle keeps the library in memory, so it has to be closed before asking
        // whether the host let go of its own.
        Fixture_Close(other);
        EXPECT_FALSE(Platform_LibraryIsLoaded(path.c_str())) << kind;
        EXPECT_EQ(VstHost_GetPluginCount(), 1);
    }
}

TEST_F(HostTest, UnloadingTheMiddleShiftsTheRest) {
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(Load(), 1);
    ASSERT_EQ(Load(), 2);
    // Both pointers are taken before the unload, since afterwards index 1 means the former slot 2.
    AEffect* last = EffectAt(2);
    AEffect* middle = EffectAt(1);
    // The log also holds this plug-in's set-up, so its length now marks where the calls made by
    // the unload begin.
    size_t before = Fixture_Opcodes(fixture, middle).size();
    // VstPlugin_Free answers -1 when it freed a slot and 0 when the index names none.
    EXPECT_EQ(VstPlugin_Free(1), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
    EXPECT_EQ(EffectAt(1), last);
    EXPECT_EQ(Host_FindSlot(2), nullptr);
    std::vector<int32_t> calls = Fixture_Opcodes(fixture, middle);
    EXPECT_EQ(std::vector<int32_t>(calls.begin() + (long)before, calls.end()), Expected({effClose}))
        << "closed with no switch-off first";
    // Index 2 was valid a moment ago; with the count down from 3 to 2 it is the first one past the
    // end.
    for (int32_t index : {2, -1, 99}) EXPECT_EQ(VstPlugin_Free(index), 0) << index;
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
}

TEST_F(HostTest, EditorIsClosedBeforeClosingOnlyWhenOpen) {
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(Load(), 1);
    AEffect* open = EffectAt(0);
    AEffect* closed = EffectAt(1);
    // The flag is set by hand, with no editor really opened, because the flag alone decides
    // whether effEditClose is sent.
    Host_FindSlot(0)->EditorOpen = 1;
    size_t openBefore = Fixture_Opcodes(fixture, open).size();
    size_t closedBefore = Fixture_Opcodes(fixture, closed).size();
    // One plug-in goes through VstPlugin_Free and the other through VstHost_Free, so both ways of
    // unloading are checked for the editor rule.
    EXPECT_EQ(VstPlugin_Free(0), -1);
    VstHost_Free();
    std::vector<int32_t> openCalls = Fixture_Opcodes(fixture, open);
    std::vector<int32_t> closedCalls = Fixture_Opcodes(fixture, closed);
    EXPECT_EQ(std::vector<int32_t>(openCalls.begin() + (long)openBefore, openCalls.end()),
              Expected({effEditClose, effClose}));
    EXPECT_EQ(std::vector<int32_t>(closedCalls.begin() + (long)closedBefore, closedCalls.end()),
              Expected({effClose}));
    ASSERT_EQ(VstHost_Init(), -1);  // for TearDown
}

TEST_F(HostTest, FreeClosesTheLastFirst) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Load(), i);
    AEffect* effects[3] = {EffectAt(0), EffectAt(1), EffectAt(2)};
    Host_FindSlot(1)->EditorOpen = 1;
    FixtureLog* log = fixture.Log();
    int32_t start = log->count;
    VstHost_Free();
    std::vector<std::pair<AEffect*, int32_t>> closing;
    // Reads the whole log in order instead of one effect's part, since the order between the
    // plug-ins is what counts here.
    for (int32_t i = start; i < log->count; ++i) closing.push_back({log->calls[i].effect, log->calls[i].opcode});
    // Slots 2, 1, 0 in turn. Slot 1 alone has its editor marked open, so its effEditClose comes
    // directly before its own effClose and not ahead of all the closing.
    std::vector<std::pair<AEffect*, int32_t>> expected = {
        {effects[2], effClose}, {effects[1], effEditClose}, {effects[1], effClose}, {effects[0], effClose}};
    EXPECT_EQ(closing, expected);
    EXPECT_FALSE(g_host.Ready.load()) << "the lock lives on; the host is down";
    ASSERT_EQ(VstHost_Init(), -1);
}

TEST_F(HostTest, DispatcherFaultsAnswerZeroAndLoadingCarriesOn) {
    // With no effect to call, the dispatcher guard answers 0.
    EXPECT_EQ(CallDispatcher(nullptr, effOpen, 0, 0, nullptr, 0.0), 0);
    FixtureConfig* config = fixture.Template();
    config->numPrograms = 2;
    config->faultSite = effGetProgramName;
    config->faultKind = FixtureFaultAccessViolation;
    ASSERT_EQ(Load(), 0) << "a faulting request during load is absorbed";
    // An absorbed name request counts as answered 0, so the (empty) buffer's text is kept.
    EXPECT_EQ(Host_FindSlot(0)->ProgramNames.size(), 2u);
    // effMainsChanged is the last request of a load, so finding it at the end shows that the
    // faults in the name requests cut nothing short.
    EXPECT_EQ(Fixture_Opcodes(fixture, EffectAt(0)).back(), effMainsChanged);

    const int32_t kinds[] = {FixtureFaultAccessViolation, FixtureFaultIllegalInstruction,
                             FixtureFaultDivideByZero,    FixtureFaultCppException,
                             FixtureFaultStructured,      FixtureFaultPrivileged};
    FixtureInstance* instance = fixture.Instance(EffectAt(0));
    for (int32_t kind : kinds) {
        instance->config.faultSite = effGetProgram;
        instance->config.faultKind = kind;
        // The plug-in would answer 7, so a 0 can only come from the guard. With the fault taken
        // away the same instance answers 7 again, which shows that one fault does not shut a
        // plug-in out of the dispatcher.
        instance->config.getProgramAnswer = 7;
        EXPECT_EQ(CallDispatcher(EffectAt(0), effGetProgram, 0, 0, nullptr, 0.0), 0) << kind;
        // The floating-point control word has to be the host's again after a fault. Bit 0x40 is
        // masked out, so it may be set or clear.
        EXPECT_EQ(Platform_FpGetControlWord() & ~0x40, 0x133F);
        instance->config.faultKind = FixtureFaultNone;
        EXPECT_EQ(CallDispatcher(EffectAt(0), effGetProgram, 0, 0, nullptr, 0.0), 7) << "still answers";
    }
    ASSERT_TRUE(Platform_LockTryEnter(g_host.EngineLock));
    Platform_LockLeave(g_host.EngineLock);
}

TEST_F(HostTest, AFaultThePluginHandlesItselfIsNotTakenFromIt) {
    ASSERT_EQ(Load(), 0);
    FixtureInstance* instance = fixture.Instance(EffectAt(0));
    instance->config.faultSite = effGetProgram;
    instance->config.faultKind = FixtureFaultHandledInside;
    instance->config.getProgramAnswer = 5;
    // The plug-in's own handler has to run first: an answer of 5 means its code went on after the
    // fault, where the host's guard would have given 0. The repeats show that handling one fault
    // does not spoil the next.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(CallDispatcher(EffectAt(0), effGetProgram, 0, 0, nullptr, 0.0), 5);
    EXPECT_EQ(instance->faultsHandledInside, 50);
}

TEST_F(HostTest, HostCallbackAnswersByTheLowByte) {
    FixtureConfig* config = fixture.Template();
    // These are sent while the entry function is still running, when the host has no effect for
    // the plug-in yet, so the callback has to cope with that.
    config->entryRequests[0] = audioMasterVersion;
    config->entryRequests[1] = audioMasterCurrentId;
    config->entryRequestCount = 2;
    ASSERT_EQ(Load(), 0);
    AEffect* effect = EffectAt(0);
    FixtureInstance* instance = fixture.Instance(effect);
    EXPECT_EQ(instance->entryAnswers[0], 2300) << "asked with no effect, from inside the entry";
    EXPECT_EQ(instance->entryAnswers[1], 0);
    AudioMasterCallback host = instance->hostCallback;
    ASSERT_EQ(host, (AudioMasterCallback)HostCallback);

    struct Row {
        int32_t opcode;
        VstIntPtr answer;
    };
    // Only the low byte of the opcode counts: 257 is 0x101 and answers as audioMasterVersion (1),
    // 256 answers as audioMasterAutomate (0), and -1 ends in 255, which has no answer. The tempo
    // is in units of 1/10000 beat per minute, so 120 gives 1200000.
    const Row rows[] = {{audioMasterAutomate, 0},       {audioMasterVersion, 2300},
                        {257, 2300},                    {256, 0},
                        {-1, 0},                        {audioMasterPinConnected, 0},
                        {audioMasterTempoAt, 1200000},  {audioMasterGetSampleRate, 44100},
                        {audioMasterGetBlockSize, 2048}, {audioMasterGetVendorVersion, 16908288},
                        {audioMasterVendorSpecific, 0}, {audioMasterWantMidi, 0},
                        {audioMasterCanDo, 0},          {audioMasterSizeWindow, 0}};
    // The 5, 6 and 7.0 are arbitrary arguments; none of them may change an answer.
    for (const Row& row : rows) EXPECT_EQ(host(effect, row.opcode, 5, 6, nullptr, 7.0f), row.answer) << row.opcode;
    for (int32_t opcode = 36; opcode < 256; ++opcode) EXPECT_EQ(host(effect, opcode, 0, 0, nullptr, 0.0f), 0) << opcode;

    // The answer is the address of the shared HostTimeInfo itself, so plug-ins read the live
    // structure. It is the same for a null effect and whatever the value argument asks for.
    EXPECT_EQ(host(effect, audioMasterGetTime, 0, 0, nullptr, 0.0f), (VstIntPtr)&HostTimeInfo);
    EXPECT_EQ(host(nullptr, audioMasterGetTime, 0, 0xFFFF, nullptr, 0.0f), (VstIntPtr)&HostTimeInfo);

    char vendor[16];
    // Filled with 'z' so that a missing terminator would show: the comparison holds only if the
    // host wrote the seven letters and the zero after them.
    std::memset(vendor, 'z', sizeof vendor);
    EXPECT_EQ(host(effect, audioMasterGetVendorString, 0, 0, vendor, 0.0f), 0);
    EXPECT_STREQ(vendor, "Velmora");
    std::memset(vendor, 'z', sizeof vendor);
    EXPECT_EQ(host(effect, audioMasterGetProductString, 0, 0, vendor, 0.0f), 0);
    EXPECT_STREQ(vendor, "Velmora");
    EXPECT_EQ(host(effect, audioMasterGetVendorString, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(host(effect, audioMasterGetVendorString, 0, 0, (void*)8, 0.0f), 0) << "unwritable ptr absorbed";

    size_t before = Fixture_Opcodes(fixture, effect).size();
    // Each of these makes the callback call the plug-in: audioMasterCurrentId sends effIdentify,
    // audioMasterIdle sends effEditIdle and audioMasterNeedIdle sends effIdle. The fourth call has
    // no effect to send to, so three records are expected and not four.
    EXPECT_EQ(host(effect, audioMasterCurrentId, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(host(effect, audioMasterIdle, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(host(effect, audioMasterNeedIdle, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(host(nullptr, audioMasterIdle, 0, 0, nullptr, 0.0f), 0);
    std::vector<int32_t> sent = Fixture_Opcodes(fixture, effect);
    EXPECT_EQ(std::vector<int32_t>(sent.begin() + (long)before, sent.end()),
              Expected({effIdentify, effEditIdle, effIdle}));
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    for (size_t i = before; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].index, 0);
        EXPECT_EQ(calls[i].value, 0);
        EXPECT_EQ(calls[i].ptr, nullptr);
    }

    instance->config.faultSite = effIdle;
    instance->config.faultKind = FixtureFaultAccessViolation;
    EXPECT_EQ(host(effect, audioMasterNeedIdle, 0, 0, nullptr, 0.0f), 0) << "a fault in the request sent back";
}

TEST_F(HostTest, HostRequestFromInsideADispatcherCallReachesThePluginAgain) {
    FixtureConfig* config = fixture.Template();
    config->hostRequestOnOpcode = effMainsChanged;
    config->hostRequest = audioMasterIdle;
    ASSERT_EQ(Load(), 0);
    std::vector<int32_t> calls = Fixture_Opcodes(fixture, EffectAt(0));
    // effMainsChanged ends the load, so effEditIdle can come after it in the log only if it was
    // sent while that request was still being handled.
    EXPECT_EQ(calls.back(), effEditIdle) << "answered on the same thread, inside the plug-in's call";
}

#if !defined(_WIN32)
#include <dirent.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Several of Debian's plug-ins leak a small block from their entry function
// of their own; once they are unloaded the leak
// checker can no longer name them, so their allocations are not tracked.
// The host's own load and unload paths are leak-checked with the fixtures.
#define IGNORE_PLUGIN_LEAKS() __lsan::ScopedDisabler disabler
#else
// Expands to nothing without AddressSanitizer, so the test can use it in every build.
#define IGNORE_PLUGIN_LEAKS()
#endif

// Every Linux VST 2 plug-in Debian ships in /usr/lib/vst loads, reports a
// sensible program count and unloads cleanly (leaks show under the sanitizer).
TEST(DebianPlugins, EachLoadsAndUnloads) {
    DIR* folder = opendir("/usr/lib/vst");
    if (!folder) GTEST_SKIP() << "no /usr/lib/vst";
    std::vector<std::string> paths;
    auto endsWith = [](const std::string& name, const char* tail) {
        size_t length = std::strlen(tail);
        // The name has to be longer than the ending, so a file called just ".so" or ".vst" is not
        // taken.
        return name.size() > length && name.compare(name.size() - length, length, tail) == 0;
    };
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (endsWith(name, ".so")) paths.push_back("/usr/lib/vst/" + name);
        // A bundle folder holds the library under the bundle's own name.
        if (endsWith(name, ".vst")) paths.push_back("/usr/lib/vst/" + name + "/" + name.substr(0, name.size() - 4) + ".so");
    }
    closedir(folder);
    if (paths.empty()) GTEST_SKIP() << "no plug-ins installed";
    // With AddressSanitizer this declares an object that acts until the end of the scope, so it
    // has to stand before the first load.
    IGNORE_PLUGIN_LEAKS();
    ASSERT_EQ(VstHost_Init(), -1);
    int loaded = 0;
    for (const std::string& path : paths) {
        int32_t index = VstHost_LoadPlugin(path.c_str());
        if (index < 0) {
            ADD_FAILURE() << path << " did not load";
            // Goes on to the next plug-in, so one run reports every library that fails. The count
            // compared after the loop fails as well.
            continue;
        }
        ++loaded;
        PluginSlot* slot = Host_FindSlot(index);
        EXPECT_EQ(slot->Effect->magic, kEffectMagic) << path;
        EXPECT_GE(slot->Effect->numPrograms, 0) << path;
        // Fewer names than programs is allowed, as refused names are left out. The max keeps a
        // negative program count from turning into a huge size_t.
        EXPECT_LE(slot->ProgramNames.size(), (size_t)std::max(0, slot->Effect->numPrograms)) << path;
        EXPECT_EQ(VstPlugin_Free(index), -1) << path;
    }
    EXPECT_EQ(loaded, (int)paths.size());
    EXPECT_GE(loaded, 20) << "dpf-plugins-vst and zynaddsubfx-vst install over twenty";
    VstHost_Free();
}
#endif

namespace {

bool LoggedSince(FixtureHandle& fixture, int32_t from, int32_t opcode) {
    FixtureLog* log = fixture.Log();
    // Starts at a count noted earlier, so the same opcode from an earlier load is not found. The
    // capacity bound keeps the scan inside the array even if the count runs past it.
    for (int32_t i = from; i < log->count && i < FixtureLogCapacity; ++i)
        if (log->calls[i].opcode == opcode) return true;
    return false;
}

bool EngineLockIsFree() {
    // Tells something only when called on another thread than the one loading or unloading: the
    // try fails while that thread holds the lock. A successful try is undone at once, so asking
    // does not hold up the host.
    if (!Platform_LockTryEnter(g_host.EngineLock)) return false;
    Platform_LockLeave(g_host.EngineLock);
    return true;
}

}  // namespace

// A plug-in that takes its time to open and to close: meanwhile the engine
// lock is free (a mix or the player goes on), and the plug-in is in the list
// only once it is set up, and out of it before it closes.
TEST_F(HostTest, APluginStartsUpAndClosesOutsideTheEngineLock) {
    ASSERT_EQ(Load(), 0);
    // Set after the first load, so only the second plug-in is slow. The 400 milliseconds are the
    // window in which the checks below have to run.
    fixture.Template()->openCloseDelayMilliseconds = 400;
    int32_t start = fixture.Log()->count;
    // Neither a slot index nor the -1 of a failed load, so the 1 expected below must have been
    // written by the thread.
    int32_t index = -2;
    PlatformThread loader = Platform_ThreadStart([](void* result) {
        *(int32_t*)result = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
    }, &index, nullptr);
    // Once effOpen is in the log the plug-in is inside its delay, so the lock and the count are
    // looked at in the middle of opening.
    ASSERT_TRUE(WaitFor([&] { return LoggedSince(fixture, start, effOpen); }));
    EXPECT_TRUE(EngineLockIsFree()) << "effOpen runs under the engine lock";
    EXPECT_EQ(VstHost_GetPluginCount(), 1) << "a plug-in still opening is in the list";
    int16_t block[64];
    // A mix has to go through while the other plug-in is still opening. The size is in bytes: 64
    // samples of two bytes make 128.
    VstPlugin_MixerOutput(block, sizeof block);
    // The thread writes to a local variable of this test, so it has to be finished before the
    // index is read or the test returns.
    ASSERT_TRUE(Platform_ThreadWait(loader, 10000));
    Platform_ThreadClose(loader);
    ASSERT_EQ(index, 1);

    start = fixture.Log()->count;
    int32_t freed = 0;
    PlatformThread unloader = Platform_ThreadStart([](void* result) { *(int32_t*)result = VstPlugin_Free(1); },
                                                   &freed, nullptr);
    ASSERT_TRUE(WaitFor([&] { return LoggedSince(fixture, start, effClose); }));
    EXPECT_TRUE(EngineLockIsFree()) << "effClose runs under the engine lock";
    // Back at 1 while effClose is still running: the slot is taken out of the list first and the
    // plug-in closed after it.
    EXPECT_EQ(VstHost_GetPluginCount(), 1) << "a closing plug-in is still in the list";
    ASSERT_TRUE(Platform_ThreadWait(unloader, 10000));
    Platform_ThreadClose(unloader);
    EXPECT_EQ(freed, -1);
}

namespace {

int g_strangerCalls = 0;

// Counts what reaches it; the count has to stay 0, since the host never loaded the effect that
// carries this dispatcher.
VstIntPtr VST_CALL Stranger_Dispatcher(AEffect*, int32_t, int32_t, VstIntPtr, void*, float) {
    ++g_strangerCalls;
    return 0;
}

}  // namespace

// The callback answers what needs no plug-in for anyone, but sends requests
// back only to a plug-in of its own: not to an effect it never loaded, nor
// to one already unloaded whose thread still calls.
TEST_F(HostTest, TheCallbackSendsRequestsBackOnlyToItsOwnPlugins) {
    AEffect stranger = {};
    // A correct magic and a working dispatcher, so nothing in the structure itself gives the
    // stranger away. What matters is that it is not in the host's list.
    stranger.magic = kEffectMagic;
    stranger.dispatcher = Stranger_Dispatcher;
    ASSERT_EQ(Load(), 0);
    AEffect* unloaded = EffectAt(0);
    ASSERT_EQ(VstPlugin_Free(0), -1);
    // Noted after the unload, so the effClose just sent is not counted. The fixture holds the
    // library itself, which keeps the log readable with the plug-in gone.
    int32_t start = fixture.Log()->count;
    AEffect* effects[] = {&stranger, unloaded};
    for (AEffect* effect : effects) {
        EXPECT_EQ(HostCallback(effect, audioMasterVersion, 0, 0, nullptr, 0.0f), 2300);
        EXPECT_EQ(HostCallback(effect, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f), 2048);
        EXPECT_EQ(HostCallback(effect, audioMasterGetTime, 0, 0, nullptr, 0.0f), (VstIntPtr)&HostTimeInfo);
        for (int32_t request : {audioMasterCurrentId, audioMasterIdle, audioMasterNeedIdle})
            EXPECT_EQ(HostCallback(effect, request, 0, 0, nullptr, 0.0f), 0);
    }
    EXPECT_EQ(g_strangerCalls, 0);
    EXPECT_EQ(fixture.Log()->count, start) << "a request reached the unloaded plug-in";
}

namespace {

std::string WriteScratch(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = ScratchPath(name);
    PlatformFile file = Platform_FileCreate(path.c_str());
    if (file) {
        Platform_FileWrite(file, bytes.data(), (uint32_t)bytes.size());
        Platform_FileClose(file);
    }
    // The path comes back whether or not the file could be created; success is not reported.
    return path;
}

// The first bytes of a Windows DLL for the given machine, enough for its kind.
std::vector<uint8_t> PeDllHeader(uint16_t machine, uint16_t optionalMagic) {
    // Ends with the last field needed: 0x80 bytes before the PE header, a 4-byte signature, the
    // 20-byte file header and the 2-byte magic of the optional header, 154 bytes in all.
    std::vector<uint8_t> bytes(0x80 + 26, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset of the PE header is a 32-bit little-endian number at 0x3C. 0x80 fits its lowest
    // byte and the others are already zero.
    bytes[0x3C] = 0x80;
    std::memcpy(&bytes[0x80], "PE\0\0", 4);
    // Low byte first: machine 0x014C is stored as 4C 01.
    bytes[0x84] = (uint8_t)machine;
    bytes[0x85] = (uint8_t)(machine >> 8);
    // The DLL flag is 0x2000 in a 16-bit field at offset 22, so its high byte, 0x20, goes to
    // offset 23.
    bytes[0x80 + 23] = 0x20;  // characteristics: a DLL
    bytes[0x80 + 24] = (uint8_t)optionalMagic;
    bytes[0x80 + 25] = (uint8_t)(optionalMagic >> 8);
    return bytes;
}

std::string LastErrorText() {
    // Zeroed, so the text is empty if nothing is written. Tests call this several times after one
    // load, so reading the error must not clear it.
    char text[800] = {};
    VstHost_GetLastError(text, sizeof text);
    return text;
}

}  // namespace

// A file that does not load says what it is, or what the system said.
TEST_F(HostTest, ALoadThatFailsSaysWhatTheFileIsOrWhatTheSystemSaid) {
#if defined(_WIN64)
    std::string foreign = WriteScratch("foreign.dll", PeDllHeader(0x014C, 0x010B));
    const char* foreignText = "not a plug-in library this build can load: it is a 32-bit Windows DLL (x86)";
#else
    std::string foreign = WriteScratch("foreign.dll", PeDllHeader(0x8664, 0x020B));
    const char* foreignText = "not a plug-in library this build can load: it is a 64-bit Windows DLL (x86-64)";
#endif
    EXPECT_EQ(VstHost_LoadPlugin(foreign.c_str()), -1);
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix. What follows it, such as why no bridge serves the file, is left open.
    EXPECT_EQ(LastErrorText().rfind(foreignText, 0), 0u) << LastErrorText();
#if !defined(_WIN32)
    // The header of a library of this build's kind, and nothing behind it:
    // only the system can say what is wrong.
    std::vector<uint8_t> elf(64, 0);
    // The literal is split because a hex escape takes every hex digit after it, and the E of ELF
    // is one. The bytes after the name mean 64-bit, little-endian and version 1.
    std::memcpy(elf.data(), "\x7F" "ELF\x02\x01\x01", 7);
    elf[16] = 3;   // a shared object
    elf[18] = 62;  // for x86-64
    std::string cut = WriteScratch("cut.so", elf);
    EXPECT_EQ(VstHost_LoadPlugin(cut.c_str()), -1);
    EXPECT_EQ(LastErrorText().rfind("not a plug-in library: the system could not load it: ", 0), 0u) << LastErrorText();
    EXPECT_NE(LastErrorText().find("cut.so"), std::string::npos) << "the system's words name the file";
#endif
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}

namespace {

// One variable set for a scope, and put back as it was.
struct EnvironmentScope {
    const char* name;
    // Keeps a variable that was not set apart from one set to an empty text, so the destructor can
    // unset the first and restore the second.
    bool had;
    std::string before;
    EnvironmentScope(const char* name_, const char* value) : name(name_), had(std::getenv(name_) != nullptr) {
        // Copied into a string before the variable is changed, because the pointer from getenv may
        // not stay valid after that.
        if (had) before = std::getenv(name_);
        if (value)
            Environment_Set(name, value);
        else
            Environment_Unset(name);
    }
    ~EnvironmentScope() {
        if (had)
            Environment_Set(name, before);
        else
            Environment_Unset(name);
    }
};

// The Windows DLL that a bridge, and only a bridge, serves in this build.
#if defined(_WIN64)
const uint16_t BridgedMachine = 0x014C, BridgedMagic = 0x010B;
// Goes into the expected error text, so it has to be the program for the machine named beside it.
const char BridgedProgram[] = "orvane-bridge32.exe";
#elif defined(_WIN32)
const uint16_t BridgedMachine = 0x8664, BridgedMagic = 0x020B;
const char BridgedProgram[] = "orvane-bridge64.exe";
#else
const uint16_t BridgedMachine = 0x014C, BridgedMagic = 0x010B;
const char BridgedProgram[] = "orvane-bridge32.exe";
#endif

// The loop sets the environment first, then the mode if there is one, loads the same DLL, and
// looks for the text of `says` behind the words that introduce the reason.
struct UnservedCase {
    const char* what;
    std::vector<std::pair<const char*, std::string>> environment;  // an empty value unsets the variable
    const char* bridgeMode;  // through the export; null: none
    std::string says;        // after "; no bridge serves it: ", not always at once
};

}  // namespace

// A DLL that only a bridge could serve, loaded where none does, is named
// for what it is and for what stands in the way, with where to change it.
TEST_F(HostTest, AWindowsPluginNoBridgeServesSaysWhatStandsInTheWay) {
    // One file serves every case, so a difference in the error text comes from the settings alone.
    std::string dll = WriteScratch("unserved.dll", PeDllHeader(BridgedMachine, BridgedMagic));
    std::string emptyFolder = ScratchPath("no-programs");
    // Created but left empty. It serves as a bridge folder without programs, as a PATH folder
    // without wine and as an ORVANE_WINE that is a folder.
    std::filesystem::create_directories(emptyFolder);
    std::string bridgeMissing = "its bridge program " + emptyFolder + "/" + BridgedProgram + " is not there";
    // Only the path is made up and nothing is created there, as its case expects the system's text
    // for a missing file.
    std::string noWine = ScratchPath("no-wine");
    std::vector<UnservedCase> cases = {
        {"bridging switched off in the environment", {{"ORVANE_BRIDGE", "off"}}, nullptr,
         "bridging is off (ORVANE_BRIDGE=off); ORVANE_BRIDGE=auto (or no ORVANE_BRIDGE) serves such plug-ins"},
        {"bridging switched off through the export, over the environment", {{"ORVANE_BRIDGE", "all"}}, "off",
         "bridging is off (VstHost_SetBridgeMode(\"off\")); VstHost_SetBridgeMode(\"auto\") serves such plug-ins"},
        {"a bridge setting that names other files", {{"ORVANE_BRIDGE", "Other*.dll"}}, nullptr,
         "the bridge setting (ORVANE_BRIDGE=Other*.dll) names other files; add this one's name to it, or use "
         "ORVANE_BRIDGE=auto"},
#if defined(_WIN32)
        {"no bridge program", {{"ORVANE_BRIDGE_FOLDER", emptyFolder}}, nullptr,
         BridgedMachine == 0x8664 && !Platform_Runs64BitPrograms()
             ? "this 32-bit Windows runs no 64-bit programs, so no 64-bit bridge can serve it"
             : bridgeMissing},
#else
        {"ORVANE_WINE naming nothing", {{"ORVANE_WINE", noWine}}, nullptr,
         "Windows plug-ins are served here through Wine, which was not found: ORVANE_WINE is '" + noWine +
             "', which is no program to run (No such file or directory). Install Wine, or set ORVANE_WINE to the "
             "wine program"},
        {"ORVANE_WINE naming a folder", {{"ORVANE_WINE", emptyFolder}}, nullptr,
         "ORVANE_WINE is '" + emptyFolder + "', which is no program to run (it is a folder)"},
        {"no wine on PATH", {{"ORVANE_WINE", ""}, {"PATH", emptyFolder + ":" + emptyFolder + "/none"}}, nullptr,
         "Wine, which was not found: there is no wine in the folders of PATH (" + emptyFolder + ":" + emptyFolder +
             "/none). Install Wine"},
        {"Wine there, no bridge program", {{"ORVANE_WINE", "/bin/sh"}, {"ORVANE_BRIDGE_FOLDER", emptyFolder}},
         nullptr, bridgeMissing},
#endif
    };
    const std::string prefix = "not a plug-in library this build can load: it is a ";
    for (const UnservedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Held by pointer because a copied scope would put the variable back as soon as the copy
        // was destroyed, before the load.
        std::vector<EnvironmentScope*> scopes;
        for (const auto& variable : c.environment)
            scopes.push_back(new EnvironmentScope(variable.first, variable.second.empty() ? nullptr
                                                                                          : variable.second.c_str()));
        if (c.bridgeMode) {
            // The exported mode wins over the environment: its case has ORVANE_BRIDGE=all, and the
            // text still has to say that bridging is off through the export.
            EXPECT_EQ(VstHost_SetBridgeMode(c.bridgeMode), 1);
        }
        EXPECT_EQ(VstHost_LoadPlugin(dll.c_str()), -1);
        std::string text = LastErrorText();
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        size_t reason = text.find("; no bridge serves it: ");
        // Checked without stopping the test, because returning here would skip the clean-up below
        // and leave the variables changed for later tests. If the words are missing, the next
        // search starts at npos, finds nothing and fails as well.
        EXPECT_NE(reason, std::string::npos) << text;
        EXPECT_NE(text.find(c.says, reason), std::string::npos) << text;
        // Drops the exported mode, so that the next case is decided by its environment again.
        VstHost_SetBridgeMode(nullptr);
        // Undone last to first, so a variable set twice in a case would end with its oldest value.
        // The test comes before the decrement, which lets the unsigned index stop at 0: two scopes
        // are deleted as 1, then 0.
        for (size_t i = scopes.size(); i-- > 0;) delete scopes[i];
    }
    // A library of another machine is what it is: no setting would serve it.
    std::vector<uint8_t> arm(64, 0);
    std::memcpy(arm.data(), "\x7F" "ELF\x02\x01\x01", 7);
    arm[16] = 3;
    // 183 is the ELF machine number for ARM64.
    arm[18] = 183;
    std::string other = WriteScratch("arm64.so", arm);
    EnvironmentScope off("ORVANE_BRIDGE", "off");
    EXPECT_EQ(VstHost_LoadPlugin(other.c_str()), -1);
    // Compared whole and not as a prefix: although bridging is off, nothing about bridges may be
    // added for a file that no setting would help.
    EXPECT_EQ(LastErrorText(), "not a plug-in library this build can load: it is an ELF library for ARM64");
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}
