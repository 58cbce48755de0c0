// Plug-ins served from a bridge process: the fixture hears exactly the calls
// through the bridge that it hears in process, sounds the same, and the
// faults that would take any process down end only its bridge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "TestSupport.h"
#include "bridge/Bridge.h"
#include "host/Settings.h"
#include "bridge/BridgeProtocol.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

// What the fixture logs of a call, less the addresses, which differ
// between processes.
struct LoggedCall {
    int32_t opcode;
    int32_t index;
    VstIntPtr value;
    float opt;
    int32_t frames;
    int32_t channels;
    bool operator==(const LoggedCall& other) const {
        return opcode == other.opcode && index == other.index && value == other.value &&
               (opt == other.opt || (std::isnan(opt) && std::isnan(other.opt))) && frames == other.frames &&
               channels == other.channels;
    }
};

std::ostream& operator<<(std::ostream& out, const LoggedCall& call) {
    return out << "{op " << call.opcode << ", index " << call.index << ", value " << (long long)call.value
               << ", opt " << call.opt << ", frames " << call.frames << ", channels " << call.channels << "}";
}

std::vector<LoggedCall> Calls_Of(const FixtureLog& log) {
    std::vector<LoggedCall> calls;
    int32_t count = log.count < FixtureLogCapacity ? log.count : FixtureLogCapacity;
    for (int32_t k = 0; k < count; ++k) {
        const FixtureCall& call = log.calls[k];
        calls.push_back({call.opcode, call.index, call.value, call.opt, call.frames, call.channels});
    }
    return calls;
}

#if defined(_WIN32)
// Handles: a bridge's section, events and process handle among them.
size_t OpenDescriptors() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

bool Process_Exists(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}
#else
size_t OpenDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Alive: there, and not a zombie waiting for whoever inherited it.
bool Process_Exists(uint32_t pid) {
    if (pid == 0) return false;
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return false;
    char text[512] = "";
    size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = 0;
    const char* state = std::strrchr(text, ')');
    return state && state[1] == ' ' && state[2] != 'Z' && state[2] != 'X';
}
#endif

// The suites run from the build folder, where the bridge is built; the test
// programs themselves live further down, so the library's own look beside
// its module would miss it.
class BridgeEnvironment : public ::testing::Environment {
    void SetUp() override {
        if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    }
};
::testing::Environment* const g_bridgeEnvironment = ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture_Open("fixture_basic");
        ASSERT_EQ(VstHost_Init(), -1);
        Environment_Set("ORVANE_BRIDGE_TEST", "1");
        descriptorsBefore = OpenDescriptors();
    }
    void TearDown() override {
        VstHost_Free();
        VstHost_SetBridgeMode(nullptr);
        Eventint(0);
        CreateMidiEvents(0);
        Environment_Unset("ORVANE_BRIDGE_TEST_POKE");
        Environment_Unset("ORVANE_BRIDGE_TEST_LIE");
        Environment_Unset("ORVANE_BRIDGE_TEST");
        *Bridge_Deadlines() = deadlinesBefore;
        Environment_Unset("ORVANE_FIXTURE_EDITOR_WINDOW");
        EXPECT_EQ(Bridge_Running(), 0) << "a bridge outlived the host";
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a bridge's memory or pipe stayed open";
        Fixture_Close(fixture);
    }

    // Loads from the template as it stands: in process, or through a bridge
    // whose fixture starts from a copy of the template.
    int32_t Load(bool bridged) {
        std::string reason;
        int32_t index = TryLoad(bridged, &reason);
        EXPECT_GE(index, 0) << reason;
        return index;
    }

    // The same, for a load that may fail: -1 and the reason then.
    int32_t TryLoad(bool bridged, std::string* reason) {
        VstHost_SetBridgeMode(bridged ? "all" : "off");
        if (bridged) {
            std::string file = ScratchPath(("bridge-template-" + std::to_string(templates++)).c_str());
            FILE* out = std::fopen(file.c_str(), "wb");
            std::fwrite(fixture.Template(), sizeof(FixtureConfig), 1, out);
            std::fclose(out);
            Environment_Set("ORVANE_BRIDGE_TEST_POKE", "Fixture_Template=" + file);
        }
        std::string path = bridged && !bridgedPath.empty() ? bridgedPath : FixturePath("fixture_basic");
        int32_t index = VstHost_LoadPlugin(path.c_str());
        char text[512] = "";
        if (index < 0) VstHost_GetLastError(text, sizeof text);
        *reason = text;
        VstHost_SetBridgeMode("off");
        return index;
    }

    // From Linux, the bridged fixture may be the 64-bit Windows one, under
    // Wine: its template and log have the same layout as ours. False (the
    // test skipped) when Wine or the Windows build is missing.
    bool BridgeThroughWine() {
#if defined(_WIN32)
        return false;
#else
        char wine[4096];
        bridgedPath = "../win64/fixtures/fixture_basic.dll";
        return Platform_WineFind(wine, sizeof wine) && std::filesystem::exists(bridgedPath);
#endif
    }

    // The calls the fixture logged, wherever it runs (in process: only one
    // instance may be loaded, the log being shared by all).
    std::vector<LoggedCall> Log(int32_t index) {
        AEffect* effect = Host_FindSlot(index)->Effect;
        if (!Bridge_IsProxy(effect)) return Calls_Of(*fixture.Log());
        static FixtureLog log;
        EXPECT_TRUE(Bridge_ReadPluginBlock(effect, "Fixture_Log", &log, sizeof log));
        return Calls_Of(log);
    }

    FixtureHandle fixture;
    size_t descriptorsBefore = 0;
    BridgeDeadlines deadlinesBefore = *Bridge_Deadlines();
    int templates = 0;
    std::string bridgedPath;  // empty: the fixture of this build
};

// One session of calls on plug-in 0, whatever it is; what it answers and
// renders is kept to compare.
typedef void (*Session)(std::vector<int64_t>& answers, const std::string& scratch);

void Session_Load(std::vector<int64_t>& answers, const std::string&) {
    char text[256];
    for (int32_t k = 0; k < VstPlugin_GetProgramCount(0); ++k) {
        std::memset(text, 0, sizeof text);
        answers.push_back(VstPlugin_GetProgramName(0, k, text, sizeof text));
        for (char c : std::string(text)) answers.push_back(c);
    }
}

void Block_Keep(std::vector<int64_t>& answers, int32_t frames) {
    std::vector<int16_t> block((size_t)frames * 2);
    VstPlugin_MixerOutput(block.data(), frames * 4);
    answers.insert(answers.end(), block.begin(), block.end());
}

void Session_RenderWithEvents(std::vector<int64_t>& answers, const std::string&) {
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(64);
    VstPlugin_SetActive(0, 1);
    SendFixData(0, 0x90, 0, 69, 100, 0);
    SendFixData(0, 0x90, 0, 72, 90, 700);
    Block_Keep(answers, 2048);
    SendFixData(0, 0x80, 0, 69, 0, 5);
    Block_Keep(answers, 512);
    VstPlugin_SetActive(0, 0);
    SendFixData(0, 0x90, 0, 60, 80, 0);
    Block_Keep(answers, 256);
    VstPlugin_SetActive(0, 1);
    Block_Keep(answers, 1000);
}

void Session_Programs(std::vector<int64_t>& answers, const std::string&) {
    answers.push_back(VstPlugin_SetProgram(0, 2));
    answers.push_back(VstPlugin_GetCurrentProgramIndex(0));
    char vendor[256] = "untouched";
    char name[256] = "untouched";
    answers.push_back(VstPlugin_GetVendorString(0, vendor, sizeof vendor));
    answers.push_back(VstPlugin_GetEffectName(0, name, sizeof name));
    for (char c : std::string(vendor) + "|" + name) answers.push_back(c);
    answers.push_back(VstPlugin_GetEditorWidth(0));
    answers.push_back(VstPlugin_GetEditorHeight(0));
}

void File_Keep(std::vector<int64_t>& answers, const std::string& path) {
    std::vector<uint8_t> bytes = File_ReadAll(path);
    answers.push_back((int64_t)bytes.size());
    answers.insert(answers.end(), bytes.begin(), bytes.end());
}

void Session_Presets(std::vector<int64_t>& answers, const std::string& scratch) {
    VstPlugin_SavePreset(0, scratch.c_str());
    File_Keep(answers, scratch);
    answers.push_back(VstPlugin_LoadPreset(0, scratch.c_str()));
}

void Session_Parameters(std::vector<int64_t>& answers, const std::string&) {
    answers.push_back(VstPlugin_GetParameterCount(0));
    answers.push_back(VstPlugin_SetParameter(0, 1, 0.75f));
    float value = VstPlugin_GetParameter(0, 1);
    answers.push_back((int64_t)(value * 1e6));
    char text[64] = {0};
    answers.push_back(VstPlugin_GetParameterName(0, 2, text, sizeof text));
    for (char c : std::string(text)) answers.push_back(c);
}

void Session_Editor(std::vector<int64_t>& answers, const std::string&) {
    void* window = (void*)(intptr_t)0x4D0C;  // only passed on: the fixture makes no window here
    answers.push_back(VstPlugin_OpenEditor(0, window));
    answers.push_back(VstPlugin_EditIdle(0));
    answers.push_back(VstPlugin_GetEditorWidth(0));
    answers.push_back(VstPlugin_GetEditorHeight(0));
    answers.push_back(VstPlugin_CloseEditor(0));
}

struct SessionCase {
    const char* name;
    Session session;
    int32_t flags;  // the template's
    bool throughWine;
};

const SessionCase Sessions[] = {
    {"Load", Session_Load, 0, false},
    {"RenderWithEvents", Session_RenderWithEvents, 0, false},
    {"Programs", Session_Programs, effFlagsHasEditor, false},
    {"ParameterPreset", Session_Presets, 0, false},
    {"ChunkPreset", Session_Presets, effFlagsProgramChunks, false},
    {"Parameters", Session_Parameters, 0, false},
    {"Editor", Session_Editor, effFlagsHasEditor, false},
};

// The same cases, with the bridged fixture the Windows one under Wine.
template <typename Case, size_t Count>
std::vector<Case> Cases_ThroughWine(const Case (&cases)[Count]) {
    std::vector<Case> through(cases, cases + Count);
    for (Case& c : through) c.throughWine = true;
    return through;
}

class BridgeSessionTest : public BridgeTest, public ::testing::WithParamInterface<SessionCase> {};

void Template_Fill(FixtureConfig* config, int32_t flags) {
    config->numPrograms = 3;
    config->numParams = 4;
    config->flags |= flags;
    config->programNameAnswer[1] = 1;
    config->writeNames = true;
    std::strcpy(config->vendor, "Fixture Vendor");
    std::strcpy(config->effectName, "Fixture Effect");
    config->editorRect = ERect{0, 0, 300, 400};
    for (int k = 0; k < 4; ++k) config->params[k] = 0.125f * (float)k;
    config->chunkAnswer = 100;
    for (int k = 0; k < 100; ++k) config->chunk[k] = (uint8_t)(k * 7);
    config->outputKind = FixtureOutputNoteSine;
}

}  // namespace

// Each session runs in process, then through a bridge; the fixture's log
// of calls and everything the exports answered and rendered are the same.
TEST_P(BridgeSessionTest, TheFixtureHearsTheSameCallsThroughTheBridge) {
    if (GetParam().throughWine && !BridgeThroughWine()) GTEST_SKIP() << "no Wine or no Windows build here";
    std::vector<LoggedCall> logs[2];
    std::vector<int64_t> answers[2];
    for (int bridged = 0; bridged < 2; ++bridged) {
        fixture.Reset();
        Template_Fill(fixture.Template(), GetParam().flags);
        ASSERT_EQ(Load(bridged != 0), 0);
        EXPECT_EQ(Bridge_IsProxy(Host_FindSlot(0)->Effect), bridged != 0);
        GetParam().session(answers[bridged], ScratchPath("bridge-session.fxp"));
        logs[bridged] = Log(0);
        ASSERT_EQ(VstPlugin_Free(0), -1);
        Eventint(0);
    }
    EXPECT_GT(logs[0].size(), 5u);
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(answers[1], answers[0]);
}

INSTANTIATE_TEST_SUITE_P(Sessions, BridgeSessionTest, ::testing::ValuesIn(Sessions),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });
#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(WineSessions, BridgeSessionTest, ::testing::ValuesIn(Cases_ThroughWine(Sessions)),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });
#endif

namespace {

struct FatalCase {
    const char* name;
    int32_t site;  // a dispatcher opcode or FixtureSiteProcess
    int32_t kind;
    bool throughWine;
};

const FatalCase FatalCases[] = {
    {"EndlessProcess", FixtureSiteProcess, FixtureFaultEndlessLoop, false},
    {"EndlessRequest", effGetVendorString, FixtureFaultEndlessLoop, false},
    {"Exit", FixtureSiteProcess, FixtureFaultExit, false},
    {"ExitInRequest", effGetEffectName, FixtureFaultExit, false},
    {"Abort", FixtureSiteProcess, FixtureFaultAbort, false},
    {"StackOverflow", FixtureSiteProcess, FixtureFaultStackOverflow, false},
    {"StackOverflowInRequest", effGetVendorString, FixtureFaultStackOverflow, false},
    {"HeapGarbage", FixtureSiteProcess, FixtureFaultHeapGarbage, false},
};

class BridgeFaultTest : public BridgeTest, public ::testing::WithParamInterface<FatalCase> {};

void Template_Constant(FixtureConfig* config, float value) {
    config->outputKind = FixtureOutputConstant;
    for (int c = 0; c < FixtureMaxChannels; ++c) config->outputValues[c] = value;
    config->numParams = 2;
    config->writeNames = true;
}

// Windows's fault guard meets a stack overflow as an exception like any
// other, and so do the sanitizers' alternate signal stacks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
const bool SanitizerStack = true;
#else
const bool SanitizerStack = false;
#endif
#if defined(__SANITIZE_THREAD__)
const bool SanitizerHeap = true;
#else
const bool SanitizerHeap = false;
#endif

bool Fault_MayBeAbsorbed(int32_t kind) {
    return (kind == FixtureFaultStackOverflow && SanitizerStack) || (kind == FixtureFaultHeapGarbage && SanitizerHeap);
}

// What the site's call is made of, from the caller's side.
void Site_Call(int32_t site, int32_t index) {
    std::vector<int16_t> block(2048 * 2);
    char text[256];
    switch (site) {
    case FixtureSiteProcess: VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2)); break;
    // Below 256 bytes, or the plug-in is not asked.
    case effGetVendorString: VstPlugin_GetVendorString(index, text, 200); break;
    case effGetEffectName: VstPlugin_GetEffectName(index, text, 200); break;
    default: FAIL() << "no call for site " << site;
    }
}

}  // namespace

// Three plug-ins, the middle one bridged and fatally broken: its call comes
// back within the deadline, it is switched off and answers with failures
// from then on, and the other two (one in process, one in a bridge of its
// own) are heard exactly.
TEST_P(BridgeFaultTest, OnlyTheBridgeEnds) {
    const FatalCase& fatal = GetParam();
    if (fatal.throughWine && !BridgeThroughWine()) GTEST_SKIP() << "no Wine or no Windows build here";
    Template_Constant(fixture.Template(), 0.25f);
    ASSERT_EQ(Load(false), 0);
    fixture.Template()->faultSite = fatal.site;
    fixture.Template()->faultKind = fatal.kind;
    fixture.Template()->faultOnCall = 1;
    ASSERT_EQ(Load(true), 1);
    Template_Constant(fixture.Template(), 0.125f);
    fixture.Template()->faultSite = FixtureSiteNone;
    ASSERT_EQ(Load(true), 2);
    uint32_t pid = Bridge_ProcessId(Host_FindSlot(1)->Effect);
    ASSERT_TRUE(Process_Exists(pid));
    for (int32_t k = 0; k < 3; ++k) VstPlugin_SetActive(k, 1);

    double start = Platform_NowSeconds();
    Site_Call(fatal.site, 1);
    double took = Platform_NowSeconds() - start;
    EXPECT_LT(took, Bridge_Deadlines()->requestMilliseconds / 1000.0 + 0.5);
    if (fatal.site == FixtureSiteProcess || Bridge_HasFailed(Host_FindSlot(1)->Effect)) {
        EXPECT_EQ(VstPlugin_GetActive(1), 0);
    }
    // A stack overflow is absorbed in the bridge when its fault guard has an
    // alternate signal stack (the sanitizers give it one) or on Windows, and heap garbage
    // when the allocator meets it as an access violation (ThreadSanitizer's
    // does): then the plug-in is only switched off, as after any absorbed
    // fault.
    bool ended = Bridge_HasFailed(Host_FindSlot(1)->Effect);
    // Under Wine the bridge's fault guard is Windows's.
    bool mayBeAbsorbed = Fault_MayBeAbsorbed(fatal.kind) || (fatal.throughWine && fatal.kind == FixtureFaultStackOverflow);
    if (!mayBeAbsorbed) {
        EXPECT_TRUE(ended);
    }
    if (!ended) {
        // Absorbed in a request, the plug-in stays on, as in process; it is
        // switched off here so the others can be heard alone.
        EXPECT_EQ(VstPlugin_SetParameter(1, 0, 0.5f), 1) << "the bridge serves on";
        VstPlugin_SetActive(1, 0);
    } else {
        EXPECT_FALSE(Process_Exists(pid)) << "the broken bridge was ended and reaped";
        // Switched on again, it still gives nothing, and every request fails.
        VstPlugin_SetActive(1, 1);
    }
    std::vector<int16_t> block(1024 * 2, 1);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    int16_t expected = PcmModel_Mixed({PcmModel_Rendered(0.25f), PcmModel_Rendered(0.125f)}, {1.0f, 1.0f});
    for (int16_t sample : block) ASSERT_EQ(sample, expected);
    EXPECT_EQ(VstPlugin_GetActive(1), 0);
    if (ended) {
        EXPECT_EQ(VstPlugin_GetParameter(1, 0), 0.0f);
        EXPECT_EQ(VstPlugin_SetParameter(1, 0, 0.5f), 0);
        char name[64] = "untouched";
        EXPECT_EQ(VstPlugin_GetEffectName(1, name, sizeof name), -1);
        EXPECT_STREQ(name, "untouched");
    }
    EXPECT_EQ(VstPlugin_GetActive(0), 1);
    EXPECT_EQ(VstPlugin_GetActive(2), 1);

    EXPECT_EQ(VstPlugin_Free(1), -1);
    EXPECT_EQ(VstHost_GetPluginCount(), 2);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    for (int16_t sample : block) ASSERT_EQ(sample, expected);
}

INSTANTIATE_TEST_SUITE_P(Fatal, BridgeFaultTest, ::testing::ValuesIn(FatalCases),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });
#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(WineFatal, BridgeFaultTest, ::testing::ValuesIn(Cases_ThroughWine(FatalCases)),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });
#endif

namespace {

#if defined(_WIN32)
// A window of the test's own for an editor to live in; null where no window
// can be made (Wine without a display).
void* CallerWindow_Create() {
    return CreateWindowExA(0, "STATIC", "caller", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}
void CallerWindow_Destroy(void* window) {
    if (window) DestroyWindow((HWND)window);
}

// The process of the first child window of window; 0 for none.
uint32_t ChildWindow_Process(void* window) {
    HWND child = window ? GetWindow((HWND)window, GW_CHILD) : nullptr;
    DWORD process = 0;
    if (child) GetWindowThreadProcessId(child, &process);
    return process;
}
#else
void* CallerWindow_Create() { return nullptr; }
void CallerWindow_Destroy(void*) {}
uint32_t ChildWindow_Process(void*) { return 0; }
#endif

// The window the bridged fixture in slot index was handed at its last
// effEditOpen, into window (left as it is when none was logged); false when
// the log cannot be read.
bool EditorWindow_Handed(int32_t index, void** window) {
    static FixtureLog log;
    if (!Bridge_ReadPluginBlock(Host_FindSlot(index)->Effect, "Fixture_Log", &log, sizeof log)) return false;
    for (int32_t k = 0; k < log.count && k < FixtureLogCapacity; ++k)
        if (log.calls[k].opcode == effEditOpen) *window = log.calls[k].ptr;
    return true;
}

}  // namespace

// Window handles are global (an X11 window id; an HWND, to either width), so
// the bridge hands the plug-in the caller's window itself: its editor is a
// child of that window, made by the bridge's process.
TEST_F(BridgeTest, TheEditorIsHandedTheCallersWindow) {
    fixture.Template()->flags |= effFlagsHasEditor;
    fixture.Template()->editorRect = ERect{0, 0, 120, 200};
    fixture.Template()->editorMakesWindow = true;
    ASSERT_EQ(Load(true), 0);
    void* real = CallerWindow_Create();
#if defined(_WIN32)
    // The test runs set this where windows can be made without a display.
    if (!real && std::getenv("ORVANE_WINE_WINDOWS")) ADD_FAILURE() << "no window could be made";
#endif
    void* window = real ? real : (void*)(intptr_t)0x4D0C;
    EXPECT_EQ(VstPlugin_OpenEditor(0, window), -1);
    void* handed = nullptr;
    ASSERT_TRUE(EditorWindow_Handed(0, &handed));
    EXPECT_TRUE(handed == window) << "the plug-in was not handed the caller's window";
    if (real) {
        EXPECT_EQ(ChildWindow_Process(real), Bridge_ProcessId(Host_FindSlot(0)->Effect));
    }
    EXPECT_EQ(VstPlugin_EditIdle(0), -1);
    EXPECT_EQ(VstPlugin_CloseEditor(0), -1);
    if (real) {
        EXPECT_EQ(ChildWindow_Process(real), 0u) << "the editor's window outlived its closing";
    }
    CallerWindow_Destroy(real);
}

// A Linux caller's window cannot be the parent of a Windows editor under
// Wine: the bridge gives the editor a window of its own instead.
TEST_F(BridgeTest, UnderWineTheEditorGetsAWindowOfTheBridgesOwn) {
    if (!BridgeThroughWine()) GTEST_SKIP() << "no Wine or no Windows build here";
    fixture.Template()->flags |= effFlagsHasEditor;
    fixture.Template()->editorRect = ERect{0, 0, 120, 200};
    ASSERT_EQ(Load(true), 0);
    void* callersWindow = (void*)(intptr_t)0x4D0C;
    EXPECT_EQ(VstPlugin_OpenEditor(0, callersWindow), -1);
    EXPECT_EQ(VstPlugin_GetEditorWidth(0), 200);
    void* handed = callersWindow;
    ASSERT_TRUE(EditorWindow_Handed(0, &handed));
    EXPECT_NE(handed, callersWindow);
    // The test runs set this where Wine can make windows without a display.
    if (std::getenv("ORVANE_WINE_WINDOWS")) {
        EXPECT_NE(handed, nullptr) << "the bridge made no window";
    }
    EXPECT_EQ(VstPlugin_CloseEditor(0), -1);
    EXPECT_FALSE(Bridge_HasFailed(Host_FindSlot(0)->Effect));
}

// A fault the fault guard absorbs in process is absorbed in the bridge just
// the same: the slot goes off as it would, the bridge lives on.
TEST_F(BridgeTest, AnAbsorbedFaultInProcessingSwitchesTheSlotOffAndKeepsTheBridge) {
    fixture.Template()->faultSite = FixtureSiteProcess;
    fixture.Template()->faultKind = FixtureFaultAccessViolation;
    fixture.Template()->faultOnCall = 1;
    fixture.Template()->numParams = 2;
    ASSERT_EQ(Load(true), 0);
    VstPlugin_SetActive(0, 1);
    std::vector<int16_t> block(256 * 2, 7);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    EXPECT_EQ(VstPlugin_GetActive(0), 0);
    EXPECT_FALSE(Bridge_HasFailed(Host_FindSlot(0)->Effect));
    EXPECT_EQ(VstPlugin_SetParameter(0, 0, 0.5f), 1);
}

// Nothing of a bridge is left after VstPlugin_Free or VstHost_Free: no
// process, no shared memory, no descriptor (TearDown counts them too).
TEST_F(BridgeTest, NothingIsLeftAfterFreeingOneOrAll) {
    ASSERT_EQ(Load(true), 0);
    ASSERT_EQ(Load(true), 1);
    ASSERT_EQ(Load(true), 2);
    EXPECT_EQ(Bridge_Running(), 3);
    std::vector<uint32_t> pids;
    for (int32_t k = 0; k < 3; ++k) pids.push_back(Bridge_ProcessId(Host_FindSlot(k)->Effect));
    for (uint32_t pid : pids) EXPECT_TRUE(Process_Exists(pid));
    ASSERT_EQ(VstPlugin_Free(1), -1);
    EXPECT_FALSE(Process_Exists(pids[1]));
    EXPECT_EQ(Bridge_Running(), 2);
    VstHost_Free();
    for (uint32_t pid : pids) EXPECT_FALSE(Process_Exists(pid));
    EXPECT_EQ(Bridge_Running(), 0);
    ASSERT_EQ(VstHost_Init(), -1);
}

// A bridged plug-in's memory is what it uses: only the block's head before
// any render and with no request's data in it.
const size_t IdleBlockBytes = BridgeBlock_Size(0, 0);

// Sixty-four bridged plug-ins load and render together: each bridge's
// block is only as large as its plug-in needs, so even a 32-bit caller has
// room for all of them.
TEST_F(BridgeTest, SixtyFourBridgedPlugInsLoadAndRenderTogether) {
    const int32_t count = 64;
    fixture.Template()->outputKind = FixtureOutputConstant;
    fixture.Template()->outputValues[0] = fixture.Template()->outputValues[1] = 1.0f / 128;
    for (int32_t k = 0; k < count; ++k) {
        ASSERT_EQ(Load(true), k);
        VstPlugin_SetActive(k, 1);
    }
    EXPECT_EQ(Bridge_Running(), count);
    std::vector<int16_t> block(512 * 2);
    for (int pass = 0; pass < 3; ++pass) VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    for (int32_t k = 0; k < count; ++k) {
        EXPECT_EQ(VstPlugin_GetActive(k), 1) << "plug-in " << k;
        EXPECT_EQ(Bridge_BlockSize(Host_FindSlot(k)->Effect), BridgeBlock_Size(512 * 2, 0)) << "plug-in " << k;
    }
    // Each gives 1/128 of full scale on both channels.
    EXPECT_NEAR(block[0], count * 256, count);
    EXPECT_NEAR(block[block.size() - 1], count * 256, count);
}

// The room for audio grows when a larger block comes, by remapping the
// block on both sides, and the sound through the bridge stays what the
// plug-in makes in process, block for block (the counter shows a block lost
// or repeated).
TEST_F(BridgeTest, TheAudioRoomGrowsWithTheBlockAndTheSoundStaysTheSame) {
    const int32_t frames[] = {64, 4096, 300, 16384, 1, 8192};
    fixture.Template()->outputKind = FixtureOutputCounter;
    std::vector<std::vector<int16_t>> heard[2];
    for (bool bridged : {false, true}) {
        ASSERT_EQ(Load(bridged), 0);
        VstPlugin_SetActive(0, 1);
        AEffect* effect = Host_FindSlot(0)->Effect;
        size_t largest = 0;
        for (int32_t count : frames) {
            std::vector<int16_t> block((size_t)count * 2);
            VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
            heard[bridged].push_back(block);
            if (!bridged) continue;
            size_t size = Bridge_BlockSize(effect);
            EXPECT_GE(size, BridgeSharedSize + (size_t)count * 2 * sizeof(float)) << count << " frames";
            EXPECT_GE(size, largest) << "the room for audio shrank";
            largest = size;
        }
        EXPECT_EQ(VstPlugin_GetActive(0), 1);
        ASSERT_EQ(VstPlugin_Free(0), -1);
    }
    for (size_t k = 0; k < heard[0].size(); ++k) EXPECT_EQ(heard[1][k], heard[0][k]) << frames[k] << " frames";
}

// Chunks of any size cross both ways: a small one inline, a larger one
// through room made for it and released after, up to many megabytes.
struct ChunkCase {
    const char* name;
    int32_t bytes;
    bool throughWine;
};

const ChunkCase ChunkCases[] = {
    {"Inline", 64 << 10, false},
    {"JustTooLargeForInline", (64 << 10) + 1, false},
    {"Megabytes", 3 << 20, false},
    {"MoreThanTheBlockEverHeld", 40 << 20, false},
    {"InlineUnderWine", 1000, true},
    {"MegabytesUnderWine", 5 << 20, true},
};

class BridgeChunkTest : public BridgeTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(BridgeChunkTest, CrossesBothWaysAndItsRoomIsReleased) {
    const ChunkCase& chunk = GetParam();
    if (chunk.throughWine && !BridgeThroughWine()) GTEST_SKIP() << "no Wine or no Windows build here";
    fixture.Template()->flags |= effFlagsProgramChunks;
    fixture.Template()->largeChunkBytes = chunk.bytes;
    ASSERT_EQ(Load(true), 0);
    AEffect* effect = Host_FindSlot(0)->Effect;
    size_t idle = Bridge_BlockSize(effect);
    EXPECT_LE(idle, IdleBlockBytes);

    std::vector<uint8_t> expected((size_t)chunk.bytes);
    for (size_t k = 0; k < expected.size(); ++k) expected[k] = FixtureChunk_Byte(k);
    void* got = nullptr;
    ASSERT_EQ(effect->dispatcher(effect, effGetChunk, 0, 0, &got, 0.0f), chunk.bytes);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, expected.data(), expected.size()), 0);
    EXPECT_EQ(Bridge_BlockSize(effect), idle) << "the room made for the chunk was kept";

    std::vector<uint8_t> sent(expected.rbegin(), expected.rend());
    effect->dispatcher(effect, effSetChunk, 0, chunk.bytes, sent.data(), 0.0f);
    EXPECT_EQ(Bridge_BlockSize(effect), idle) << "the room made for the chunk was kept";
    static FixtureLog log;
    ASSERT_TRUE(Bridge_ReadPluginBlock(effect, "Fixture_Log", &log, sizeof log));
    EXPECT_EQ(log.lastChunkSetHash, FixtureChunk_Hash(sent.data(), sent.size()));
    EXPECT_EQ(Bridge_BlockSize(effect), idle);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BridgeChunkTest, ::testing::ValuesIn(ChunkCases),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// A caller killed outright, with no chance to free anything, takes its
// bridges with it.
#if defined(_WIN32)
// The caller to kill: this program run again for this test alone, which
// loads a bridged plug-in, writes its bridge's id to the file named in the
// environment, and waits.
TEST_F(BridgeTest, DISABLED_CallerToKill) {
    // A copy: loading changes the environment.
    const char* named = std::getenv("ORVANE_TEST_KILLED_CALLER_FILE");
    if (!named) GTEST_SKIP();
    std::string file = named;
    uint32_t pid = Load(true) == 0 ? Bridge_ProcessId(Host_FindSlot(0)->Effect) : 0;
    FILE* out = std::fopen((file + ".part").c_str(), "wb");
    ASSERT_NE(out, nullptr) << file;
    std::fwrite(&pid, sizeof pid, 1, out);
    std::fclose(out);
    std::rename((file + ".part").c_str(), file.c_str());
    for (;;) Platform_Sleep(1000);
}

const unsigned CallerLifetimeSeconds = 120;

TEST_F(BridgeTest, NoBridgeOutlivesAKilledCaller) {
    std::string file = ScratchPath("killed-caller-bridge");
    Environment_Set("ORVANE_TEST_KILLED_CALLER_FILE", file);
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string line = std::string("\"") + program +
                       "\" --gtest_also_run_disabled_tests --gtest_filter=BridgeTest.DISABLED_CallerToKill";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION caller = {};
    ASSERT_TRUE(CreateProcessA(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &caller));
    Environment_Unset("ORVANE_TEST_KILLED_CALLER_FILE");
    CloseHandle(caller.hThread);
    EXPECT_TRUE(WaitFor([&] { return File_Size(file) == (int64_t)sizeof(uint32_t); }, 60.0));
    std::vector<uint8_t> bytes = File_ReadAll(file);
    uint32_t bridge = 0;
    if (bytes.size() == sizeof bridge) std::memcpy(&bridge, bytes.data(), sizeof bridge);
    EXPECT_TRUE(Process_Exists(bridge));
    TerminateProcess(caller.hProcess, 9);
    WaitForSingleObject(caller.hProcess, INFINITE);
    CloseHandle(caller.hProcess);
    EXPECT_TRUE(WaitFor([&] { return !Process_Exists(bridge); }, 5.0)) << "bridge " << bridge << " lives on";
}
#else
namespace {

// The Windows builds beside this one, whose bridges make build copies here.
std::string WindowsBuild_Path(const char* build, const std::string& relative) {
    return std::string("../") + build + "/" + relative;
}

bool Wine_Found() {
    char wine[4096];
    return Platform_WineFind(wine, sizeof wine);
}

// The plug-ins a killed caller had bridged: ours, and Windows ones under Wine
// where the Windows builds and Wine are there.
std::vector<std::string> KillablePlugins() {
    std::vector<std::string> paths = {FixturePath("fixture_basic")};
    std::string windows = WindowsBuild_Path("win64", "fixtures/fixture_basic.dll");
    if (Wine_Found() && std::filesystem::exists(windows)) paths.push_back(windows);
    return paths;
}

}  // namespace

namespace {

const unsigned CallerLifetimeSeconds = 120;

// A caller of its own: a child that loads path with every plug-in bridged,
// writes what report makes of the load's answer to a pipe, and waits to be
// killed (or, should the test fail before it kills, ends by an alarm, so no
// caller is left for ctest to wait on). The child, with the pipe's reading
// end in *reportEnd; -1 when no child could be made.
template <typename Report>
pid_t Caller_ForkLoading(const std::string& path, int* reportEnd, Report report) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    pid_t caller = fork();
    if (caller == 0) {
        close(pipeEnds[0]);
        VstHost_SetBridgeMode("all");
        uint32_t value = report(VstHost_LoadPlugin(path.c_str()));
        if (write(pipeEnds[1], &value, sizeof value) != (ssize_t)sizeof value) _exit(1);
        alarm(CallerLifetimeSeconds);
        for (;;) pause();
    }
    close(pipeEnds[1]);
    if (caller < 0) close(pipeEnds[0]);
    *reportEnd = pipeEnds[0];
    return caller;
}

}  // namespace

TEST_F(BridgeTest, NoBridgeOutlivesAKilledCaller) {
    for (const std::string& path : KillablePlugins()) {
        int reportEnd = -1;
        pid_t caller = Caller_ForkLoading(path, &reportEnd, [](int32_t index) {
            return index == 0 ? Bridge_ProcessId(Host_FindSlot(0)->Effect) : 0u;
        });
        ASSERT_GE(caller, 0);
        uint32_t bridge = 0;
        ASSERT_EQ(read(reportEnd, &bridge, sizeof bridge), (ssize_t)sizeof bridge);
        close(reportEnd);
        ASSERT_TRUE(Process_Exists(bridge)) << path;
        kill(caller, SIGKILL);
        waitpid(caller, nullptr, 0);
        EXPECT_TRUE(WaitFor([&] { return !Process_Exists(bridge); }, 5.0)) << "bridge " << bridge << " of " << path << " lives on";
    }
}

// The block files in /dev/shm that name the process.
std::vector<std::string> SharedFiles_Of(pid_t pid) {
    std::vector<std::string> found;
    std::string prefix = "orvane-bridge-" + std::to_string(pid) + "-";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    return found;
}

// A process's start in clock ticks after boot, as its stat gives it.
std::string Process_Start(pid_t pid) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    char text[1024] = "";
    size_t length = stat ? std::fread(text, 1, sizeof text - 1, stat) : 0;
    if (stat) std::fclose(stat);
    text[length] = 0;
    const char* at = std::strrchr(text, ')');
    for (int field = 2; at && field < 22; ++field) at = std::strchr(at + 1, ' ');
    return at ? std::string(at + 1, std::strcspn(at + 1, " ")) : "";
}

pid_t Process_Ended() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Making a block for Wine removes the files its makers left when they died
// (their process is gone, or its id now names a later process) and leaves
// those of living callers and every other file alone.
TEST(BridgeSharedFiles, TheFilesOfDeadCallersAreSweptAndNoOthers) {
    std::string dead = std::to_string(Process_Ended());
    std::string self = std::to_string(getpid());
    struct {
        std::string name;
        bool swept;
    } files[] = {
        {"orvane-bridge-" + dead + "-" + Process_Start(getpid()) + "-0", true},
        {"orvane-bridge-" + self + "-1-7", true},  // an earlier process of our id
        {"orvane-bridge-" + self + "-" + Process_Start(getpid()) + "-4000000000", false},
        {"orvane-bridge-" + dead + "-1-7.saved", false},
        {"orvane-bridge-notes", false},
    };
    for (const auto& file : files) {
        FILE* made = std::fopen(("/dev/shm/" + file.name).c_str(), "wb");
        ASSERT_NE(made, nullptr) << file.name;
        std::fclose(made);
    }
    PlatformSharedMemory* memory = Platform_SharedMemoryCreateForWine(4096, 4096);
    ASSERT_NE(memory, nullptr);
    Platform_SharedMemoryDestroy(memory);
    for (const auto& file : files) {
        std::string path = "/dev/shm/" + file.name;
        EXPECT_EQ(std::filesystem::exists(path), !file.swept) << file.name;
        std::filesystem::remove(path);
    }
}

// A caller killed at any moment of a Wine bridge's start leaves no file in
// /dev/shm once the next caller has made its block: the file goes as soon
// as both sides have mapped it, and one left by a caller killed before is
// swept. A caller whose plug-in has loaded has none left at all.
TEST_F(BridgeTest, NoBlockFileOutlivesACallerKilledWhileItsWineBridgeStarts) {
    std::string path = WindowsBuild_Path("win64", "fixtures/fixture_basic.dll");
    if (!Wine_Found() || !std::filesystem::exists(path)) GTEST_SKIP() << "no Wine or no Windows build here";
    const int32_t killAfterMilliseconds[] = {0, 2, 20, 100, 400, 1500, -1};  // -1: once it has loaded
    for (int32_t milliseconds : killAfterMilliseconds) {
        int reportEnd = -1;
        pid_t caller = Caller_ForkLoading(path, &reportEnd, [](int32_t index) { return (uint32_t)index; });
        ASSERT_GE(caller, 0);
        if (milliseconds >= 0) {
            Platform_Sleep((uint32_t)milliseconds);
        } else {
            int32_t index = -1;
            ASSERT_EQ(read(reportEnd, &index, sizeof index), (ssize_t)sizeof index);
            EXPECT_EQ(index, 0);
            EXPECT_EQ(SharedFiles_Of(caller), std::vector<std::string>()) << "the loaded bridge's file is still there";
        }
        close(reportEnd);
        kill(caller, SIGKILL);
        waitpid(caller, nullptr, 0);
        PlatformSharedMemory* next = Platform_SharedMemoryCreateForWine(4096, 4096);
        ASSERT_NE(next, nullptr);
        Platform_SharedMemoryDestroy(next);
        EXPECT_EQ(SharedFiles_Of(caller), std::vector<std::string>()) << "killed after " << milliseconds << " ms";
    }
}

// Windows plug-ins of both widths are served through Wine without being
// asked: each loads, renders, and leaves no process, no descriptor and no
// file behind (TearDown counts the descriptors).
TEST_F(BridgeTest, AutoServesWindowsFixturesThroughWine) {
    if (!Wine_Found()) GTEST_SKIP() << "Wine is not installed";
    for (const char* build : {"win32", "win64"}) {
        std::string path = WindowsBuild_Path(build, "fixtures/fixture_basic.dll");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not built";
        VstHost_SetBridgeMode("auto");
        EXPECT_TRUE(Bridge_ShouldIsolate(path.c_str())) << path;
        int32_t index = VstHost_LoadPlugin(path.c_str());
        char reason[256] = "";
        VstHost_GetLastError(reason, sizeof reason);
        ASSERT_EQ(index, 0) << path << ": " << reason;
        AEffect* effect = Host_FindSlot(0)->Effect;
        ASSERT_TRUE(Bridge_IsProxy(effect));
        uint32_t pid = Bridge_ProcessId(effect);
        EXPECT_TRUE(Process_Exists(pid));
        VstPlugin_SetActive(0, 1);
        std::vector<int16_t> block(512 * 2);
        VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
        EXPECT_EQ(VstPlugin_GetActive(0), 1) << "the render went through";
        ASSERT_EQ(VstPlugin_Free(0), -1);
        EXPECT_FALSE(Process_Exists(pid));
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
            EXPECT_EQ(entry.path().filename().string().find("orvane-bridge-" + std::to_string(getpid()) + "-"),
                      std::string::npos)
                << entry.path() << " was left";
    }
}
#endif

TEST_F(BridgeTest, ALibraryTheBridgeCannotServeFailsTheLoadWithItsReason) {
    VstHost_SetBridgeMode("all");
    EXPECT_EQ(VstHost_LoadPlugin(FixturePath("fixture_noentry").c_str()), -1);
    char reason[256];
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("no entry point"), std::string::npos) << reason;
    EXPECT_EQ(VstHost_LoadPlugin("/nonexistent/plugin.so"), -1);
    // A file of no library kind goes to this build's own bridge, which says
    // why it cannot load it.
    std::string text = ScratchPath("not-a-plugin.dll");
    FILE* out = std::fopen(text.c_str(), "wb");
    std::fputs("plain text", out);
    std::fclose(out);
    EXPECT_EQ(VstHost_LoadPlugin(text.c_str()), -1);
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("in the bridge"), std::string::npos) << reason;
#if defined(_WIN32)
    // A kind no bridge here serves is named.
    std::string elfPath = ScratchPath("linux-plugin.so");
    std::vector<uint8_t> elf(64, 0);
    std::memcpy(elf.data(), "\x7F" "ELF\x02\x01\x01", 7);
    elf[16] = 3;   // a shared object
    elf[18] = 62;  // for x86-64
    out = std::fopen(elfPath.c_str(), "wb");
    std::fwrite(elf.data(), 1, elf.size(), out);
    std::fclose(out);
    EXPECT_EQ(VstHost_LoadPlugin(elfPath.c_str()), -1);
    VstHost_GetLastError(reason, sizeof reason);
    EXPECT_STREQ(reason, "no bridge program here serves a 64-bit ELF library for x86-64");
#endif
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}

// ---- What a bridge writes into the block is untrusted ----

namespace {

// A fixture that answers every kind of request whose answer carries a
// size, an offset or a count: names, programs, parameters, a chunk, an
// editor rectangle and audio.
void Template_Untrusted(FixtureConfig* config) {
    Template_Constant(config, 0.25f);
    config->numPrograms = 3;
    config->flags |= effFlagsHasEditor | effFlagsProgramChunks;
    config->editorRect = ERect{0, 0, 120, 200};
    config->chunkAnswer = 64;
    for (int k = 0; k < 64; ++k) config->chunk[k] = (uint8_t)(k + 1);
}

// Every such request once, on the plug-in in slot index, switched on.
void Session_EveryAnswerKind(int32_t index) {
    char text[256];
    VstPlugin_GetVendorString(index, text, 200);
    VstPlugin_GetEffectName(index, text, 200);
    for (int32_t program = 0; program < 3; ++program) VstPlugin_GetProgramName(index, program, text, 255);
    VstPlugin_SetProgram(index, 1);
    for (int32_t param = 0; param < 2; ++param) {
        VstPlugin_GetParameterName(index, param, text, 200);
        VstPlugin_GetParameterDisplay(index, param, text, 200);
        VstPlugin_SetParameter(index, param, 0.5f);
        VstPlugin_GetParameter(index, param);
    }
    VstPlugin_SetActive(index, 1);
    std::vector<int16_t> block(512 * 2);
    for (int k = 0; k < 2; ++k) VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    VstPlugin_GetEditorWidth(index);
    VstPlugin_GetEditorHeight(index);
    std::string preset = ScratchPath("untrusted.fxp");
    VstPlugin_SavePreset(index, preset.c_str());
    VstPlugin_LoadPreset(index, preset.c_str());
}

void Call_VendorString(int32_t index) {
    char text[200];
    VstPlugin_GetVendorString(index, text, sizeof text);
}
void Call_SavePreset(int32_t index) { VstPlugin_SavePreset(index, ScratchPath("lie.fxp").c_str()); }
void Call_EditorWidth(int32_t index) { VstPlugin_GetEditorWidth(index); }

struct LieCase {
    const char* name;
    const char* lie;  // ORVANE_BRIDGE_TEST_LIE; @47 is effGetVendorString
    void (*call)(int32_t index);  // null: the lie comes during the load, which fails
    const char* reason;           // in the load's reason or the bridge's failure
};

const LieCase LieCases[] = {
    {"TextPastTheBufferInTheProgramScan", "text-past-buffer", nullptr, "(an answer outside its buffer) during its start-up"},
    {"TextPastTheBuffer", "text-past-buffer@47", Call_VendorString, "broke the protocol (an answer outside its buffer)"},
    {"TextBeforeTheBuffer", "text-before-buffer@47", Call_VendorString, "(an answer outside its buffer)"},
    {"ChunkPastTheBlock", "chunk-past-block", Call_SavePreset, "(a chunk past the block)"},
    {"ChunkOfAnotherSize", "chunk-size", Call_SavePreset, "(a chunk of another size than its answer)"},
    {"RectangleOfSevenBytes", "rect-size", Call_EditorWidth, "(an editor rectangle of another size)"},
    {"AMillionOutputsAtTheStart", "channels", nullptr, "the plug-in's bridge broke the protocol (absurd"},
    {"AMillionOutputsLater", "channels@47", Call_VendorString, "the plug-in's bridge broke the protocol (absurd"},
    {"EndlessProgramsAtTheStart", "programs", nullptr, "(absurd channel, program or parameter counts) during"},
    {"ARefusalWithoutAnEnd", "hello-text", nullptr, "in the bridge: xxxxxxxx"},
};

class BridgeLieTest : public BridgeTest, public ::testing::WithParamInterface<LieCase> {};

}  // namespace

// A bridge whose answer does not fit what was asked is ended and its slot
// switched off (the sanitizer builds see that nothing was written or read
// past a buffer); during the load, the load fails with the reason.
TEST_P(BridgeLieTest, ABridgeThatLiesIsEndedAndItsSlotSwitchedOff) {
    const LieCase& lie = GetParam();
    Template_Untrusted(fixture.Template());
    Environment_Set("ORVANE_BRIDGE_TEST_LIE", lie.lie);
    std::string reason;
    int32_t index = TryLoad(true, &reason);
    if (!lie.call) {
        EXPECT_EQ(index, -1);
        EXPECT_NE(reason.find(lie.reason), std::string::npos) << reason;
        EXPECT_LE(reason.size(), 15u + 255u) << "a text from the block was not cut";
        EXPECT_EQ(VstHost_GetPluginCount(), 0);
        return;
    }
    ASSERT_EQ(index, 0) << reason;
    AEffect* effect = Host_FindSlot(0)->Effect;
    uint32_t pid = Bridge_ProcessId(effect);
    VstPlugin_SetActive(0, 1);
    lie.call(0);
    ASSERT_TRUE(Bridge_HasFailed(effect));
    EXPECT_NE(std::string(Bridge_Failure(effect)).find(lie.reason), std::string::npos) << Bridge_Failure(effect);
    EXPECT_EQ(VstPlugin_GetActive(0), 0);
    EXPECT_FALSE(Process_Exists(pid)) << "the lying bridge was ended and reaped";
    // Switched on again it stays silent, and every other kind of request fails.
    Session_EveryAnswerKind(0);
    std::vector<int16_t> block(256 * 2, 1);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    for (int16_t sample : block) ASSERT_EQ(sample, 0);
    EXPECT_EQ(VstPlugin_GetActive(0), 0);
    EXPECT_EQ(VstPlugin_Free(0), -1);
}

INSTANTIATE_TEST_SUITE_P(Lies, BridgeLieTest, ::testing::ValuesIn(LieCases),
                         [](const ::testing::TestParamInfo<LieCase>& info) { return std::string(info.param.name); });

// The render pass counts a plug-in's buffers before it renders, without the
// proxy's lock: a bridged plug-in's raised output count (here first in its
// answer to a name request) takes effect only once its next render has been
// copied out, so an answer in between, to a request on another thread, can
// never have the proxy fill more buffers than the pass made.
TEST_F(BridgeTest, ARaisedChannelCountWaitsForTheNextRender) {
    Template_Constant(fixture.Template(), 0.25f);
    Environment_Set("ORVANE_BRIDGE_TEST_LIE", "more-outputs@47");
    ASSERT_EQ(Load(true), 0);
    AEffect* effect = Host_FindSlot(0)->Effect;
    int32_t loaded = effect->numOutputs;
    ASSERT_LT(loaded, 16);
    VstPlugin_SetActive(0, 1);
    Call_VendorString(0);
    EXPECT_EQ(effect->numOutputs, loaded) << "raised before a render";
    int16_t expected = PcmModel_Mixed({PcmModel_Rendered(0.25f)}, {1.0f});
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int16_t> block(256 * 2);
        VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
        for (int16_t sample : block) ASSERT_EQ(sample, expected) << "pass " << pass;
        EXPECT_EQ(effect->numOutputs, 16) << "pass " << pass;
    }
    EXPECT_FALSE(Bridge_HasFailed(effect));
    EXPECT_EQ(VstPlugin_GetActive(0), 1);
}

// A text merely too long is no lie: a bridge that fills a text's whole
// buffer, with no end in it, is served on, and every caller gets the text
// cut within its own buffer.
TEST_F(BridgeTest, ATextThatFillsItsWholeBufferIsCut) {
    Template_Untrusted(fixture.Template());
    Environment_Set("ORVANE_BRIDGE_TEST_LIE", "text-unended");
    ASSERT_EQ(Load(true), 0);
    char vendor[200];
    std::memset(vendor, 'a', sizeof vendor);
    EXPECT_EQ(VstPlugin_GetVendorString(0, vendor, sizeof vendor), -1);
    EXPECT_EQ(std::string(vendor), std::string(sizeof vendor - 1, 'x'));
    char display[64];
    EXPECT_EQ(VstPlugin_GetParameterDisplay(0, 1, display, sizeof display), 1);
    EXPECT_EQ(std::string(display), std::string(sizeof display - 1, 'x'));
    char name[256] = {};
    EXPECT_EQ(VstPlugin_GetProgramName(0, 2, name, 255), -1);
    EXPECT_EQ(std::string(name), std::string(255, 'x')) << "the program scan cuts names to 255 characters";
    EXPECT_FALSE(Bridge_HasFailed(Host_FindSlot(0)->Effect));
}

// A plug-in that names its programs with 2,000 characters loads in process
// and bridged alike, its names cut to 255 characters.
TEST_F(BridgeTest, ProgramNamesOfTwoThousandCharactersAreCut) {
    for (bool bridged : {false, true}) {
        fixture.Template()->numPrograms = 3;
        fixture.Template()->longProgramNameLength = 2000;
        ASSERT_EQ(Load(bridged), 0);
        EXPECT_EQ(VstPlugin_GetProgramCount(0), 3);
        for (int32_t program = 0; program < 3; ++program) {
            char name[256] = {};
            EXPECT_EQ(VstPlugin_GetProgramName(0, program, name, 255), -1);
            std::string expected = "Program " + std::to_string(program) + " ";
            expected.resize(255, 'x');
            EXPECT_EQ(std::string(name), expected) << (bridged ? "bridged" : "in process");
        }
        std::string preset = ScratchPath("long-name.fxp");
        VstPlugin_SavePreset(0, preset.c_str());
        std::vector<uint8_t> file = File_ReadAll(preset);
        ASSERT_GE(file.size(), 56u);
        EXPECT_EQ(std::string((const char*)file.data() + 28), "Program 0 xxxxxxxxxxxxxxxx") << "cut to the field";
        if (bridged) {
            EXPECT_FALSE(Bridge_HasFailed(Host_FindSlot(0)->Effect));
        }
        EXPECT_EQ(VstPlugin_Free(0), -1);
    }
}

// A plug-in whose start-up takes longer than a request's deadline loads
// bridged and plays: its start-up and teardown have the long deadline.
TEST_F(BridgeTest, ASlowStartUpLoadsBridgedAndPlays) {
    Template_Constant(fixture.Template(), 0.25f);
    fixture.Template()->openCloseDelayMilliseconds = 1500;
    ASSERT_GT(1500u, Bridge_Deadlines()->requestMilliseconds);
    ASSERT_EQ(Load(true), 0);
    EXPECT_FALSE(Bridge_HasFailed(Host_FindSlot(0)->Effect));
    VstPlugin_SetActive(0, 1);
    std::vector<int16_t> block(256 * 2);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    int16_t expected = PcmModel_Mixed({PcmModel_Rendered(0.25f)}, {1.0f});
    for (int16_t sample : block) ASSERT_EQ(sample, expected);
    EXPECT_EQ(VstPlugin_Free(0), -1);
}

namespace {

struct StartUpDeathCase {
    const char* name;
    int32_t site;
    int32_t kind;
    uint32_t longMilliseconds;  // 0: as it is
    const char* reason;
};

const StartUpDeathCase StartUpDeaths[] = {
    {"ExitInEffOpen", effOpen, FixtureFaultExit, 0, "the plug-in's bridge ended during its start-up"},
    {"AbortInTheProgramScan", effGetProgramName, FixtureFaultAbort, 0, "the plug-in's bridge ended during its start-up"},
    {"HangInEffOpen", effOpen, FixtureFaultEndlessLoop, 300,
     "the plug-in's bridge did not answer within 0.3 s during its start-up"},
    {"HangInMainsChanged", effMainsChanged, FixtureFaultEndlessLoop, 300,
     "the plug-in's bridge did not answer within 0.3 s during its start-up"},
};

class BridgeStartUpDeathTest : public BridgeTest, public ::testing::WithParamInterface<StartUpDeathCase> {};

}  // namespace

// A bridge that dies or hangs while its plug-in starts up fails the load
// with the reason, and leaves nothing behind (TearDown counts).
TEST_P(BridgeStartUpDeathTest, FailsTheLoadWithItsReason) {
    const StartUpDeathCase& death = GetParam();
    fixture.Template()->numPrograms = 2;
    fixture.Template()->faultSite = death.site;
    fixture.Template()->faultKind = death.kind;
    fixture.Template()->faultOnCall = 1;
    if (death.longMilliseconds) Bridge_Deadlines()->longMilliseconds = death.longMilliseconds;
    std::string reason;
    EXPECT_EQ(TryLoad(true, &reason), -1);
    EXPECT_EQ(reason, death.reason);
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
    EXPECT_EQ(Bridge_Running(), 0);
}

INSTANTIATE_TEST_SUITE_P(StartUp, BridgeStartUpDeathTest, ::testing::ValuesIn(StartUpDeaths),
                         [](const ::testing::TestParamInfo<StartUpDeathCase>& info) {
                             return std::string(info.param.name);
                         });

#if !defined(_WIN32)
namespace {

// The bridge among this process's children, by its name; 0 for none.
uint32_t BridgeChild_Find() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!stat) continue;
        char text[512] = "";
        size_t length = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        text[length] = 0;
        const char* end = std::strrchr(text, ')');
        int parent = 0;
        char state = 0;
        if (!end || std::sscanf(end + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent == getpid() && std::strstr(text, "(orvane-bridge)")) return (uint32_t)std::stoul(name);
    }
    return 0;
}

}  // namespace

// A bridge killed from outside while its plug-in starts up fails the load.
TEST_F(BridgeTest, ABridgeKilledDuringItsLoadFailsTheLoad) {
    fixture.Template()->openCloseDelayMilliseconds = 5000;
    std::thread killer([] {
        uint32_t pid = 0;
        if (WaitFor([&] { return (pid = BridgeChild_Find()) != 0; })) kill((pid_t)pid, SIGKILL);
    });
    std::string reason;
    EXPECT_EQ(TryLoad(true, &reason), -1);
    killer.join();
    EXPECT_EQ(reason, "the plug-in's bridge ended during its start-up");
    EXPECT_EQ(VstHost_GetPluginCount(), 0);
}
#endif

// Random values in random fields of the answers (random:<seed>), and sizes,
// offsets and counts changed all the time (flicker): whatever a bridge
// writes, nothing is written or read past a buffer of the library's (the
// sanitizer builds see every byte), a load either succeeds or fails with a
// reason, and a slot whose bridge was ended is off.
TEST_F(BridgeTest, NoAnswerReachesPastABuffer) {
#if defined(_WIN32)
    const int Seeds = 8;  // a Wine process is slow to start
#else
    const int Seeds = 64;
#endif
    const int Flickers = 4;
    int refused = 0, ended = 0;
    for (int run = 1; run <= Seeds + Flickers; ++run) {
        std::string lie = run <= Seeds ? "random:" + std::to_string(run) : "flicker";
        Template_Untrusted(fixture.Template());
        Environment_Set("ORVANE_BRIDGE_TEST_LIE", lie);
        std::string reason;
        int32_t index = TryLoad(true, &reason);
        if (index < 0) {
            EXPECT_FALSE(reason.empty()) << lie;
            ++refused;
            continue;
        }
        Session_EveryAnswerKind(index);
        AEffect* effect = Host_FindSlot(index)->Effect;
        if (Bridge_HasFailed(effect)) {
            ++ended;
            EXPECT_EQ(VstPlugin_GetActive(index), 0) << lie;
            EXPECT_NE(Bridge_Failure(effect), nullptr) << lie;
        }
        EXPECT_EQ(VstPlugin_Free(index), -1) << lie;
    }
    std::printf("%d runs: %d loads refused, %d bridges ended after the load\n", Seeds + Flickers, refused, ended);
}

// The setting: the export's mode first, then ORVANE_BRIDGE, then the file;
// patterns match the file name, or with a slash the whole path.
TEST(BridgeSetting, ModesAndPatternsChooseWhatIsBridged) {
    struct Case {
        const char* mode;
        const char* path;
        bool bridged;
    };
    const Case cases[] = {
        {"off", "/x/Zyn.so", false},        {"all", "/x/Zyn.so", true},
        {"auto", "/x/Zyn.so", false},       {"Zyn*", "/x/ZynAddSubFX.so", true},
        {"Zyn*", "/x/Kars-vst.so", false},  {"Kars*, Zyn?.so", "/x/Zyn2.so", true},
        {"a.so:b.so", "/x/b.so", true},     {"a.so:b.so", "/x/ab.so", false},
        {"/x/*", "/x/any.so", true},        {"/x/*", "/y/any.so", false},
        {"*", "/x/any.so", true},           {"?", "/x/ab", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(VstHost_SetBridgeMode(c.mode), 1) << c.mode;
        EXPECT_EQ(Bridge_ShouldIsolate(c.path), c.bridged) << c.mode << " for " << c.path;
    }
    EXPECT_EQ(VstHost_SetBridgeMode(" ,: "), 0);
    EXPECT_TRUE(Bridge_ShouldIsolate("/x/a")) << "a refused mode changes nothing";
    ASSERT_EQ(VstHost_SetBridgeMode(nullptr), 1);
    Environment_Set("ORVANE_BRIDGE", "Kars*");
    EXPECT_TRUE(Bridge_ShouldIsolate("/x/Kars-vst.so"));
    EXPECT_FALSE(Bridge_ShouldIsolate("/x/Zyn.so"));
    Environment_Unset("ORVANE_BRIDGE");
    EXPECT_FALSE(Bridge_ShouldIsolate("/x/Kars-vst.so"));
}

TEST(Setting, TheEnvironmentComesFirstAndAnEmptyOneIsUnset) {
    char value[8];
    Environment_Set("ORVANE_TEST_SETTING", "  stamped \t");
    EXPECT_EQ(Setting_Read("ORVANE_TEST_SETTING", "orvane_test_setting", value, sizeof value), SettingFromEnvironment);
    EXPECT_STREQ(value, "stamped");
    Environment_Set("ORVANE_TEST_SETTING", "a value longer than eight");
    Setting_Read("ORVANE_TEST_SETTING", nullptr, value, sizeof value);
    EXPECT_STREQ(value, "a value") << "cut to the buffer";
    Environment_Set("ORVANE_TEST_SETTING", " ");
    EXPECT_EQ(Setting_Read("ORVANE_TEST_SETTING", "orvane_test_setting", value, sizeof value), SettingAbsent);
    EXPECT_STREQ(value, "");
    Environment_Unset("ORVANE_TEST_SETTING");
}

TEST(BridgeSetting, TheFileGivesOnlyItsBridgeKey) {
    struct Case {
        const char* text;
        const char* mode;  // null: none
    };
    const Case cases[] = {
        {"bridge=all\n", "all"},
        {"# isolation\n  bridge = Zyn*.so, Kars* \r\nother=1\n", "Zyn*.so, Kars*"},
        {"bridges=all\nbridge_mode=off\n", nullptr},
        {"other=all", nullptr},
        {"bridge=\n", nullptr},
        {"bridge=off\nbridge=all", "all"},
    };
    for (const Case& c : cases) {
        std::string path = ScratchPath("orvane.conf");
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fputs(c.text, file);
        std::fclose(file);
        char mode[1024] = "";
        EXPECT_EQ(BridgeConfig_Read(path.c_str(), mode, sizeof mode), c.mode != nullptr) << c.text;
        if (c.mode) {
            EXPECT_STREQ(mode, c.mode);
        }
    }
    char mode[16];
    EXPECT_FALSE(BridgeConfig_Read(ScratchPath("absent.conf").c_str(), mode, sizeof mode));
}

namespace {

// Plays the note on the plug-in at path, bridged by the setting in effect,
// and expects to hear it at its pitch.
void Bridged_ExpectHeardAtPitch(const char* path, int note) {
    ASSERT_EQ(VstHost_Init(), -1);
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(16);
    int32_t index = VstHost_LoadPlugin(path);
    char reason[256] = "";
    VstHost_GetLastError(reason, sizeof reason);
    ASSERT_EQ(index, 0) << reason;
    EXPECT_TRUE(Bridge_IsProxy(Host_FindSlot(0)->Effect));
    Expect_HeardAtPitch(Note_PlayOnFirstSlot(note), note);
    VstHost_Free();
    Eventint(0);
    CreateMidiEvents(0);
    EXPECT_EQ(Bridge_Running(), 0);
}

}  // namespace

#if !defined(_WIN32)
// Debian's Kars and Nekobi built for Windows, both widths, as VST 2 and as
// CLAP plug-ins, are heard at the note's pitch from Linux through Wine.
TEST(BridgeRealPlugin, WindowsKarsAndNekobiAreHeardThroughWine) {
    if (!Wine_Found()) GTEST_SKIP() << "Wine is not installed";
    struct Instrument {
        const char* name;
        int note;
    };
    for (const char* build : {"win32", "win64"})
        for (const char* format : {"-vst.dll", ".clap"})
        for (Instrument instrument : {Instrument{"Kars", 69}, Instrument{"Nekobi", 57}}) {
            std::string path = std::string(ORVANE_DPF_ROOT) + "/" + build + "/" + instrument.name + format;
            if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not built";
            SCOPED_TRACE(path);
            VstHost_SetBridgeMode("auto");
            Bridged_ExpectHeardAtPitch(path.c_str(), instrument.note);
            VstHost_SetBridgeMode(nullptr);
        }
}

// Debian's ZynAddSubFX, served from a bridge, plays a note at its pitch.
TEST(BridgeRealPlugin, ZynAddSubFXIsHeardAtTheNotesPitch) {
    const char* path = "/usr/lib/vst/ZynAddSubFX.so";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    Environment_Set("ORVANE_BRIDGE", "all");
    Bridged_ExpectHeardAtPitch(path, 69);
    Environment_Unset("ORVANE_BRIDGE");
}
#endif

#if defined(_WIN32)
namespace {

#if defined(_WIN64)
const char OwnWidthBuild[] = "win64";
const char OtherWidthBuild[] = "win32";
#else
const char OwnWidthBuild[] = "win32";
const char OtherWidthBuild[] = "win64";
#endif

// The other Windows build sits beside this one; its bridge was copied here.
std::string OtherWidth_Path(const std::string& relative) { return std::string("../") + OtherWidthBuild + "/" + relative; }

bool OtherWidth_CanRun() { return Platform_Runs64BitPrograms(); }

}  // namespace

// A DLL of the other width is bridged without being asked: it loads,
// answers for itself, renders, and leaves nothing behind.
TEST_F(BridgeTest, AutoServesAFixtureOfTheOtherWidth) {
    if (!OtherWidth_CanRun()) GTEST_SKIP() << "this system runs no 64-bit program";
    std::string path = OtherWidth_Path(FixturePath("fixture_basic"));
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not built";
    VstHost_SetBridgeMode("auto");
    EXPECT_TRUE(Bridge_ShouldIsolate(path.c_str()));
    EXPECT_FALSE(Bridge_ShouldIsolate(FixturePath("fixture_basic").c_str()));
    // Its bridge is started with this, for the editor below.
    Environment_Set("ORVANE_FIXTURE_EDITOR_WINDOW", "1");
    int32_t index = VstHost_LoadPlugin(path.c_str());
    char reason[256] = "";
    VstHost_GetLastError(reason, sizeof reason);
    ASSERT_EQ(index, 0) << reason;
    AEffect* effect = Host_FindSlot(0)->Effect;
    ASSERT_TRUE(Bridge_IsProxy(effect));
    EXPECT_TRUE(Process_Exists(Bridge_ProcessId(effect)));
    VstPlugin_SetActive(0, 1);
    std::vector<int16_t> block(512 * 2);
    VstPlugin_MixerOutput(block.data(), (int32_t)(block.size() * 2));
    EXPECT_EQ(VstPlugin_GetActive(0), 1) << "the render went through";
    uint32_t pid = Bridge_ProcessId(effect);
    // Its editor is a child of our window across the widths.
    void* window = CallerWindow_Create();
    if (window) {
        EXPECT_EQ(VstPlugin_OpenEditor(0, window), -1);
        EXPECT_EQ(ChildWindow_Process(window), pid);
        EXPECT_EQ(VstPlugin_CloseEditor(0), -1);
        EXPECT_EQ(ChildWindow_Process(window), 0u);
        CallerWindow_Destroy(window);
    } else if (std::getenv("ORVANE_WINE_WINDOWS")) {
        ADD_FAILURE() << "no window could be made";
    }
    ASSERT_EQ(VstPlugin_Free(0), -1);
    EXPECT_FALSE(Process_Exists(pid));
}

// Debian's Kars, built for the other width as VST 2 and as CLAP, plays a
// note at its pitch.
TEST(BridgeRealPlugin, KarsOfTheOtherWidthIsHeardAtTheNotesPitch) {
    if (!OtherWidth_CanRun()) GTEST_SKIP() << "this system runs no 64-bit program";
    for (const char* file : {"/Kars-vst.dll", "/Kars.clap"}) {
        std::string path = std::string(ORVANE_DPF_ROOT) + "/" + OtherWidthBuild + file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not built";
        SCOPED_TRACE(path);
        if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
        VstHost_SetBridgeMode("auto");
        Bridged_ExpectHeardAtPitch(path.c_str(), 69);
        VstHost_SetBridgeMode(nullptr);
    }
}

// And Kars of this build's own width, when every plug-in is bridged.
TEST(BridgeRealPlugin, KarsOfThisWidthIsHeardThroughItsBridge) {
    std::string path = std::string(ORVANE_DPF_ROOT) + "/" + OwnWidthBuild + "/Kars-vst.dll";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not built";
    if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
    VstHost_SetBridgeMode("all");
    Bridged_ExpectHeardAtPitch(path.c_str(), 69);
    VstHost_SetBridgeMode(nullptr);
}
#endif
