// One row per call the library makes into a plug-in, one column per kind of
// fault. The faulting plug-in sits between two healthy ones and loads a
// floating-point setting of its own before it faults. After each fault: the
// host answers as it promises (an absorbed request reads 0, a render fault
// switches the plug-in off), the engine lock is free for another thread, the
// floating-point setting is the library's, and the healthy plug-ins go on
// sounding, in the mix where the fault happened and in the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/PlayerTesting.h"

namespace {

// 0.25 and 0.125 through the render pass and the mix give 0.375 of full scale.
const float FirstHealthyLevel = 0.25f;
const float LastHealthyLevel = 0.125f;
const int16_t HealthyMix = 12288;
const int MixFrames = 256;

// fnstcw reads the reserved bit 6 as 1.
const uint16_t DefaultControlWordRead = PlatformFpControlWord | 0x0040;

struct MatrixContext {
    FixtureHandle fixture;
    int32_t faulty;  // -1 once the row has unloaded it
    std::string scratch;
};

FixtureInstance* FaultyInstance(MatrixContext& context) {
    return context.fixture.Instance(Host_FindSlot(context.faulty)->Effect);
}

std::vector<int32_t> FaultyOpcodes(MatrixContext& context) {
    return Fixture_Opcodes(context.fixture, Host_FindSlot(context.faulty)->Effect);
}

// The position of the last call of that opcode, or -1.
int LastIndexOf(const std::vector<int32_t>& opcodes, int32_t opcode) {
    for (int i = (int)opcodes.size() - 1; i >= 0; --i)
        if (opcodes[(size_t)i] == opcode) return i;
    return -1;
}

// Every healthy sample of a mix of the two healthy plug-ins.
void ExpectHealthyMix(const int16_t* block, int samples, const char* when) {
    int wrong = 0;
    for (int i = 0; i < samples; ++i) wrong += block[i] != HealthyMix;
    EXPECT_EQ(wrong, 0) << when << ": first sample " << block[0];
}

void MixAndExpectHealthy(const char* when) {
    int16_t block[2 * MixFrames];
    std::memset(block, 0x55, sizeof block);
    VstPlugin_MixerOutput(block, sizeof block);
    ExpectHealthyMix(block, 2 * MixFrames, when);
}

// A plug-in that plays a constant level on both channels and does nothing
// else, loaded from the template after whatever an earlier load left in it.
int32_t LoadHealthy(FixtureConfig* config, float level) {
    config->faultSite = FixtureSiteNone;
    config->faultKind = FixtureFaultNone;
    config->hostRequestOnOpcode = -1;
    config->numPrograms = 0;
    config->numParams = 0;
    config->flags &= ~effFlagsProgramChunks;
    config->outputKind = FixtureOutputConstant;
    config->outputValues[0] = config->outputValues[1] = level;
    int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
    VstPlugin_SetActive(index, 1);
    VstPlugin_SetVolume(index, 100);
    return index;
}

// ---- What each row does after the faulting plug-in is loaded ----

// Loading went on to its last request after the absorbed fault.
void ActLoadWentOn(MatrixContext& context) {
    std::vector<int32_t> opcodes = FaultyOpcodes(context);
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.back(), effMainsChanged);
}

// Programs whose name request is declined get no entry; a faulting request
// reads as the answer 0, so each program gets one.
void ActProgramNamesAtLoad(MatrixContext& context) { EXPECT_EQ(VstPlugin_GetProgramCount(context.faulty), 2); }

void ActSetProgram(MatrixContext& context) {
    EXPECT_EQ(VstPlugin_SetProgram(context.faulty, 3), -1);
    EXPECT_EQ(VstPlugin_GetCurrentProgramIndex(context.faulty), 3);
}

void ActReset(MatrixContext& context) {
    size_t before = FaultyOpcodes(context).size();
    VstPlugin_Reset(context.faulty);
    std::vector<int32_t> opcodes = FaultyOpcodes(context);
    ASSERT_EQ(opcodes.size(), before + 2);
    EXPECT_EQ(opcodes[before], effMainsChanged);
    EXPECT_EQ(opcodes[before + 1], effMainsChanged);
}

void ActFree(MatrixContext& context) {
    EXPECT_EQ(VstPlugin_Free(context.faulty), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
    context.faulty = -1;
}

void ActFreeWithEditorOpen(MatrixContext& context) {
    ASSERT_EQ(VstPlugin_OpenEditor(context.faulty, nullptr), -1);
    AEffect* effect = Host_FindSlot(context.faulty)->Effect;
    ActFree(context);
    std::vector<int32_t> opcodes = Fixture_Opcodes(context.fixture, effect);
    ASSERT_GE(opcodes.size(), 2u);
    EXPECT_EQ(opcodes[opcodes.size() - 2], effEditClose);
    EXPECT_EQ(opcodes.back(), effClose) << "the close is sent after the faulting editor close";
}

// Teardown goes on past the fault; the host comes up again with the healthy
// plug-ins alone.
void ActTeardown(MatrixContext& context) {
    AEffect* effect = Host_FindSlot(context.faulty)->Effect;
    VstHost_Free();
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
    std::vector<int32_t> opcodes = Fixture_Opcodes(context.fixture, effect);
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.back(), effClose);
    context.faulty = -1;
    ASSERT_EQ(VstHost_Init(), -1);
    FixtureConfig* config = context.fixture.Template();
    EXPECT_EQ(LoadHealthy(config, FirstHealthyLevel), 0);
    EXPECT_EQ(LoadHealthy(config, LastHealthyLevel), 1);
}

void ActTeardownWithEditorOpen(MatrixContext& context) {
    ASSERT_EQ(VstPlugin_OpenEditor(context.faulty, nullptr), -1);
    ActTeardown(context);
}

// The plug-in's current program is selected again before the values are
// read: a faulting effGetProgram reads as program 0.
void ActSaveAfterGetProgram(MatrixContext& context) {
    VstPlugin_SavePreset(context.faulty, context.scratch.c_str());
    std::vector<int32_t> opcodes = FaultyOpcodes(context);
    std::vector<FixtureCall> calls = Fixture_Calls(context.fixture, Host_FindSlot(context.faulty)->Effect);
    int get = LastIndexOf(opcodes, effGetProgram);
    ASSERT_GE(get, 0);
    ASSERT_LT((size_t)get + 1, calls.size());
    EXPECT_EQ(calls[(size_t)get + 1].opcode, effSetProgram);
    EXPECT_EQ(calls[(size_t)get + 1].value, 0);
    EXPECT_EQ(File_ReadAll(context.scratch).size(), 56u + 4u * 4u);
}

// A faulting name request leaves the program name empty.
void ActSaveAfterProgramName(MatrixContext& context) {
    VstPlugin_SavePreset(context.faulty, context.scratch.c_str());
    std::vector<uint8_t> file = File_ReadAll(context.scratch);
    ASSERT_EQ(file.size(), 56u + 4u * 4u);
    EXPECT_EQ(file[28], 0);
}

// A faulting chunk request reads as size 0: a header and no block.
void ActSaveAfterGetChunk(MatrixContext& context) {
    VstPlugin_SavePreset(context.faulty, context.scratch.c_str());
    std::vector<uint8_t> file = File_ReadAll(context.scratch);
    ASSERT_EQ(file.size(), 60u);
    EXPECT_EQ(file[59], 0);
}

// A value whose read faults is saved as 0.0; the other reads go on.
void ActSaveAfterGetParameter(MatrixContext& context) {
    VstPlugin_SavePreset(context.faulty, context.scratch.c_str());
    std::vector<uint8_t> file = File_ReadAll(context.scratch);
    ASSERT_EQ(file.size(), 56u + 4u * 4u);
    for (size_t i = 56; i < file.size(); ++i) EXPECT_EQ(file[i], 0) << "byte " << i;
    std::vector<int32_t> opcodes = FaultyOpcodes(context);
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), (int32_t)FixtureLogGetParameter), 4);
}

// The load still answers 0 (handed over) and sends everything it has.
void ActSaveThenLoad(MatrixContext& context) {
    FixtureInstance* instance = FaultyInstance(context);
    int32_t site = instance->config.faultSite;
    instance->config.faultSite = FixtureSiteNone;
    VstPlugin_SavePreset(context.faulty, context.scratch.c_str());
    instance->config.faultSite = site;
    EXPECT_EQ(VstPlugin_LoadPreset(context.faulty, context.scratch.c_str()), 0);
    std::vector<int32_t> opcodes = FaultyOpcodes(context);
    if (instance->config.flags & effFlagsProgramChunks) {
        EXPECT_EQ(opcodes.back(), effSetChunk);
    } else {
        EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), (int32_t)FixtureLogSetParameter), 4);
        EXPECT_EQ(opcodes.back(), FixtureLogSetParameter);
    }
}

void ActEditorSize(MatrixContext& context) {
    EXPECT_EQ(VstPlugin_GetEditorHeight(context.faulty), 0);
    EXPECT_EQ(VstPlugin_GetEditorWidth(context.faulty), 0);
}

void ActOpenEditor(MatrixContext& context) {
    EXPECT_EQ(VstPlugin_OpenEditor(context.faulty, nullptr), -1);
    EXPECT_EQ(Host_FindSlot(context.faulty)->EditorOpen, 1);
}

void ActCloseEditor(MatrixContext& context) {
    ASSERT_EQ(VstPlugin_OpenEditor(context.faulty, nullptr), -1);
    EXPECT_EQ(VstPlugin_CloseEditor(context.faulty), -1);
    EXPECT_EQ(Host_FindSlot(context.faulty)->EditorOpen, 0);
    EXPECT_EQ(VstPlugin_CloseEditor(context.faulty), 0);
}

// With the editor open both idle requests are sent, whichever faults.
void ActEditIdle(MatrixContext& context) {
    ASSERT_EQ(VstPlugin_OpenEditor(context.faulty, nullptr), -1);
    EXPECT_EQ(VstPlugin_EditIdle(context.faulty), -1);
    std::vector<int32_t> opcodes = FaultyOpcodes(context);
    ASSERT_GE(opcodes.size(), 2u);
    EXPECT_EQ(opcodes[opcodes.size() - 2], effEditIdle);
    EXPECT_EQ(opcodes.back(), effIdle);
}

// The faulting name request writes nothing: the caller's buffer keeps its text.
void ActEffectName(MatrixContext& context) {
    char name[64] = "untouched";
    EXPECT_EQ(VstPlugin_GetEffectName(context.faulty, name, sizeof name), -1);
    EXPECT_STREQ(name, "untouched");
}

void ActVendorString(MatrixContext& context) {
    char name[64] = "untouched";
    EXPECT_EQ(VstPlugin_GetVendorString(context.faulty, name, sizeof name), -1);
    EXPECT_STREQ(name, "untouched");
}

// The plug-in asks the host from inside its effect-name request; the request
// the host sends back faults. The host callback answers 0 and the plug-in's
// own request completes.
void ActHostRequestSentBack(MatrixContext& context) {
    FixtureInstance* instance = FaultyInstance(context);
    instance->hostRequestAnswer = 12345;
    char name[64] = "untouched";
    EXPECT_EQ(VstPlugin_GetEffectName(context.faulty, name, sizeof name), -1);
    EXPECT_EQ(instance->hostRequestAnswer, 0);
    EXPECT_STREQ(name, "Fixture Effect");
}

void MixInto(int16_t* block, int samples) {
    std::memset(block, 0x55, (size_t)samples * sizeof(int16_t));
    VstPlugin_MixerOutput(block, samples * (int)sizeof(int16_t));
}

// A faulting dispatcher request while rendering switches nothing off; the
// queue is emptied all the same.
void ActMixStillOn(MatrixContext& context) {
    SendFixData(context.faulty, 0x90, 0, 60, 100, 0);
    int16_t block[2 * MixFrames];
    MixInto(block, 2 * MixFrames);
    ExpectHealthyMix(block, 2 * MixFrames, "the mix with the fault");
    EXPECT_EQ(VstPlugin_GetActive(context.faulty), 1);
    EXPECT_EQ(Host_FindSlot(context.faulty)->PendingEvents, 0);
}

// A fault in the audio routine switches the plug-in off; later mixes do not
// call it again.
void ActMixSwitchedOff(MatrixContext& context) {
    int16_t block[2 * MixFrames];
    MixInto(block, 2 * MixFrames);
    ExpectHealthyMix(block, 2 * MixFrames, "the mix with the fault");
    EXPECT_EQ(VstPlugin_GetActive(context.faulty), 0);
    FixtureInstance* instance = FaultyInstance(context);
    int32_t calls = instance->siteCalls[FixtureSiteProcess];
    MixInto(block, 2 * MixFrames);
    EXPECT_EQ(instance->siteCalls[FixtureSiteProcess], calls);
}

// ---- How each row's plug-in is set up ----

void NoPreparation(FixtureConfig&) {}
void DeclinedProgramNames(FixtureConfig& config) {
    config.numPrograms = 2;
    config.programNameAnswer[0] = config.programNameAnswer[1] = 1;
}
void WithParameters(FixtureConfig& config) {
    config.numParams = 4;
    for (int i = 0; i < 4; ++i) config.params[i] = 0.5f;
    config.getProgramAnswer = 5;
}
void WithChunks(FixtureConfig& config) {
    config.flags |= effFlagsProgramChunks;
    config.chunkAnswer = 16;
}
void AskCurrentIdFromEffectName(FixtureConfig& config) {
    config.hostRequestOnOpcode = effGetEffectName;
    config.hostRequest = audioMasterCurrentId;
}
void AskIdleFromEffectName(FixtureConfig& config) {
    config.hostRequestOnOpcode = effGetEffectName;
    config.hostRequest = audioMasterIdle;
}
void AskNeedIdleFromEffectName(FixtureConfig& config) {
    config.hostRequestOnOpcode = effGetEffectName;
    config.hostRequest = audioMasterNeedIdle;
}

struct Row {
    const char* name;
    int32_t site;
    void (*prepare)(FixtureConfig& config);
    void (*act)(MatrixContext& context);
};

const Row Rows[] = {
    // Loading.
    {"effOpen", effOpen, NoPreparation, ActLoadWentOn},
    {"effGetProgramName_at_load", effGetProgramName, DeclinedProgramNames, ActProgramNamesAtLoad},
    {"effSetSampleRate", effSetSampleRate, NoPreparation, ActLoadWentOn},
    {"effSetBlockSize", effSetBlockSize, NoPreparation, ActLoadWentOn},
    {"effMainsChanged", effMainsChanged, NoPreparation, ActReset},
    // Unloading and teardown.
    {"effClose", effClose, NoPreparation, ActFree},
    {"effEditClose_at_unload", effEditClose, NoPreparation, ActFreeWithEditorOpen},
    {"effClose_at_teardown", effClose, NoPreparation, ActTeardown},
    {"effEditClose_at_teardown", effEditClose, NoPreparation, ActTeardownWithEditorOpen},
    // Programs and presets.
    {"effSetProgram", effSetProgram, NoPreparation, ActSetProgram},
    {"effGetProgram", effGetProgram, WithParameters, ActSaveAfterGetProgram},
    {"effGetProgramName_at_save", effGetProgramName, WithParameters, ActSaveAfterProgramName},
    {"effGetChunk", effGetChunk, WithChunks, ActSaveAfterGetChunk},
    {"effSetChunk", effSetChunk, WithChunks, ActSaveThenLoad},
    {"effSetProgramName", effSetProgramName, WithParameters, ActSaveThenLoad},
    {"effBeginLoadProgram", effBeginLoadProgram, WithParameters, ActSaveThenLoad},
    {"getParameter", FixtureSiteGetParameter, WithParameters, ActSaveAfterGetParameter},
    {"setParameter", FixtureSiteSetParameter, WithParameters, ActSaveThenLoad},
    // Names and editor.
    {"effGetEffectName", effGetEffectName, NoPreparation, ActEffectName},
    {"effGetVendorString", effGetVendorString, NoPreparation, ActVendorString},
    {"effEditGetRect", effEditGetRect, NoPreparation, ActEditorSize},
    {"effEditOpen", effEditOpen, NoPreparation, ActOpenEditor},
    {"effEditClose", effEditClose, NoPreparation, ActCloseEditor},
    {"effEditIdle", effEditIdle, NoPreparation, ActEditIdle},
    {"effIdle", effIdle, NoPreparation, ActEditIdle},
    // Requests the host callback sends back to the asking plug-in.
    {"effIdentify_for_audioMasterCurrentId", effIdentify, AskCurrentIdFromEffectName, ActHostRequestSentBack},
    {"effEditIdle_for_audioMasterIdle", effEditIdle, AskIdleFromEffectName, ActHostRequestSentBack},
    {"effIdle_for_audioMasterNeedIdle", effIdle, AskNeedIdleFromEffectName, ActHostRequestSentBack},
    // Rendering.
    {"effProcessEvents", effProcessEvents, NoPreparation, ActMixStillOn},
    {"effSetBlockSizeAndSampleRate", effSetBlockSizeAndSampleRate, NoPreparation, ActMixStillOn},
    {"effStartProcess", effStartProcess, NoPreparation, ActMixStillOn},
    {"effStopProcess", effStopProcess, NoPreparation, ActMixStillOn},
    {"processReplacing", FixtureSiteProcess, NoPreparation, ActMixSwitchedOff},
};

struct Kind {
    const char* name;
    int32_t kind;
};

const Kind Kinds[] = {
    {"access_violation", FixtureFaultAccessViolation},
    {"illegal_instruction", FixtureFaultIllegalInstruction},
    {"division_by_zero", FixtureFaultDivideByZero},
    {"cpp_exception", FixtureFaultCppException},
#if defined(_WIN32)
    {"structured_exception", FixtureFaultStructured},
#endif
};

// ---- The invariants ----

struct LockProbe {
    std::atomic<int> taken{-1};
};

void TryTakeEngineLock(void* argument) {
    bool taken = Platform_LockTryEnter(g_host.EngineLock);
    if (taken) Platform_LockLeave(g_host.EngineLock);
    ((LockProbe*)argument)->taken = taken ? 1 : 0;
}

bool EngineLockIsFree() {
    LockProbe probe;
    PlatformThread thread = Platform_ThreadStart(TryTakeEngineLock, &probe, nullptr);
    if (!thread) return false;
    bool ended = Platform_ThreadWait(thread, 5000);
    Platform_ThreadClose(thread);
    return ended && probe.taken == 1;
}

void ExpectLibraryFpSetting() {
    EXPECT_EQ(Platform_FpGetControlWord(), DefaultControlWordRead);
    EXPECT_EQ(Platform_FpGetSseControl(), PlatformFpSseControl);
}

}  // namespace

class FaultMatrix : public ::testing::TestWithParam<std::tuple<Row, Kind>> {};

TEST_P(FaultMatrix, HostAnswersLockIsFreeFpIsTheLibrarysAndTheOthersPlayOn) {
    const Row& row = std::get<0>(GetParam());
    const Kind& kind = std::get<1>(GetParam());
    ASSERT_EQ(VstHost_Init(), -1);
    MatrixContext context;
    context.fixture = Fixture_Open("fixture_basic");
    context.scratch = ScratchPath((std::string("matrix_") + row.name + ".fxp").c_str());
    FixtureConfig* config = context.fixture.Template();

    ASSERT_EQ(LoadHealthy(config, FirstHealthyLevel), 0);

    config->outputKind = FixtureOutputUntouched;
    row.prepare(*config);
    config->faultSite = row.site;
    config->faultKind = kind.kind | FixtureFaultWithForeignFp;
    context.faulty = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
    ASSERT_EQ(context.faulty, 1) << "a fault during a loading request is absorbed";
    VstPlugin_SetActive(context.faulty, 1);
    ExpectLibraryFpSetting();

    ASSERT_EQ(LoadHealthy(config, LastHealthyLevel), 2);

    row.act(context);

    EXPECT_TRUE(EngineLockIsFree());
    ExpectLibraryFpSetting();
    MixAndExpectHealthy("the next mix");
    VstHost_Free();
    Fixture_Close(context.fixture);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultMatrix, ::testing::Combine(::testing::ValuesIn(Rows), ::testing::ValuesIn(Kinds)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Kind>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The entry function runs before there is an instance: a fault there fails
// the load with nothing left behind, and the plug-ins already loaded play on.
TEST(FaultMatrixEntry, AFaultInTheEntryFailsTheLoadAndTheOthersPlayOn) {
    ASSERT_EQ(VstHost_Init(), -1);
    FixtureHandle healthy = Fixture_Open("fixture_basic");
    ASSERT_EQ(LoadHealthy(healthy.Template(), FirstHealthyLevel), 0);
    ASSERT_EQ(LoadHealthy(healthy.Template(), LastHealthyLevel), 1);
    for (const Kind& kind : Kinds) {
        FixtureHandle fixture = Fixture_Open("fixture_vstmain");
        fixture.Template()->faultSite = FixtureSiteEntry;
        fixture.Template()->faultKind = kind.kind | FixtureFaultWithForeignFp;
        EXPECT_EQ(VstHost_LoadPlugin(FixturePath("fixture_vstmain").c_str()), -1) << kind.name;
        EXPECT_EQ(VstHost_GetPluginCount(), 2) << kind.name;
        EXPECT_TRUE(EngineLockIsFree()) << kind.name;
        ExpectLibraryFpSetting();
        MixAndExpectHealthy(kind.name);
        Fixture_Close(fixture);
    }
    VstHost_Free();
    Fixture_Close(healthy);
}

// A fault while the host callback answers (here: a vendor-string request with
// a pointer that cannot be written) is absorbed as the answer 0.
TEST(FaultMatrixHostCallback, AnUnwritablePointerIsAnsweredWithZero) {
    for (int32_t opcode : {audioMasterGetVendorString, audioMasterGetProductString}) {
        Platform_FpSet(FixtureForeignFpControlWord, FixtureForeignFpSseControl);
        EXPECT_EQ(HostCallback(nullptr, opcode, 0, 0, (void*)16, 0.0f), 0) << opcode;
        ExpectLibraryFpSetting();
    }
}


// During live playback a render fault happens on the player thread: the
// plug-in is switched off there, the thread's floating-point setting is the
// library's again when the next pass asks the plug-in anything, and the
// other plug-ins go on playing.
TEST(FaultMatrixLive, ARenderFaultOnThePlayerThreadSwitchesOnlyThatPluginOff) {
    for (const Kind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(VstHost_Init(), -1);
        FixtureHandle fixture = Fixture_Open("fixture_basic");
        ASSERT_EQ(LoadHealthy(fixture.Template(), FirstHealthyLevel), 0);
        FixtureConfig* config = fixture.Template();
        config->outputKind = FixtureOutputUntouched;
        config->faultSite = FixtureSiteProcess;
        config->faultKind = kind.kind | FixtureFaultWithForeignFp;
        config->faultOnCall = 3;
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 1);
        VstPlugin_SetActive(1, 1);
        FixtureInstance* healthy = fixture.Instance(Host_FindSlot(0)->Effect);
        FixtureInstance* faulty = fixture.Instance(Host_FindSlot(1)->Effect);

        VstHost_InitSound(44100, 2, 16, 0);
        VstHost_SoundPlay();
        EXPECT_TRUE(WaitFor([&] { return VstPlugin_GetActive(1) == 0; }, 10.0)) << "switched off";
        int64_t healthyCalls = healthy->processCalls;
        int64_t filled = Player_Probe().BuffersFilled;
        // The pass that met the fault may still be finishing: one more.
        EXPECT_TRUE(WaitFor([&] { return Player_Probe().BuffersFilled >= filled + 4; }, 10.0));
        VstHost_SoundStop();

        EXPECT_GE(healthy->processCalls, healthyCalls + 3) << "the healthy plug-in plays on";
        EXPECT_EQ(faulty->siteCalls[FixtureSiteProcess], 3) << "not called again after its fault";
        EXPECT_EQ(faulty->fpControlWordSeen, DefaultControlWordRead);
        EXPECT_EQ(faulty->fpSseControlSeen, PlatformFpSseControl);
        EXPECT_TRUE(EngineLockIsFree());
        VstHost_Free();
        Fixture_Close(fixture);
    }
}
