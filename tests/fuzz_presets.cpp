// libFuzzer target: VstPlugin_LoadPreset over arbitrary file contents,
// against the fixture plug-in loaded through the real loader. Besides
// crashes and memory errors it checks what every load must keep to: an
// answer of 0, 1 or 2; nothing sent unless the answer is 0; parameter
// indices below the plug-in's count; a block handed over whole.
//
// At start it saves one program file of each kind from the fixture into the
// corpus folder, so the fuzzer begins from real files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/Fixture.h"
#include "host/Host.h"
#include "include/Orvane.h"

#ifndef ORVANE_FUZZ_FIXTURE
#error "ORVANE_FUZZ_FIXTURE names the fixture plug-in library"
#endif
#ifndef ORVANE_FUZZ_DIR
#error "ORVANE_FUZZ_DIR names the folder for the corpus and the input file"
#endif

namespace {

// One state object is filled before the first input and reused by each later one: the bytes go to
// a single file, the fixture's call log is emptied, the file is loaded into slot 0 and the log is
// read back. Slot 0 is set up with parameters and receives the inputs; slot 1 is the same library
// with a chunk, loaded to save the second kind of seed. A broken expectation aborts, which
// libFuzzer reports as a crash together with the input that caused it.
const int32_t FuzzParams = 8;

struct FuzzState {
    FixtureLogProc Log;
    FixtureInstanceProc Instance;
    AEffect* Effect;
    std::string InputPath;
};

FuzzState g_fuzz;

// Does not return, so the checks that call it need no way back and the code after them may rely on
// what was checked.
void Fuzz_Fail(const char* what) {
    std::fprintf(stderr, "fuzz_presets: %s\n", what);
    std::abort();
}

void Fuzz_SetUpPlugins() {
    PlatformLibrary library = Platform_LibraryLoad(ORVANE_FUZZ_FIXTURE);
    if (!library) Fuzz_Fail("the fixture library does not load");
    FixtureTemplateProc templateOf = (FixtureTemplateProc)Platform_LibrarySymbol(library, "Fixture_Template");
    g_fuzz.Log = (FixtureLogProc)Platform_LibrarySymbol(library, "Fixture_Log");
    g_fuzz.Instance = (FixtureInstanceProc)Platform_LibrarySymbol(library, "Fixture_Instance");
    if (!templateOf || !g_fuzz.Log || !g_fuzz.Instance) Fuzz_Fail("the fixture lacks its control exports");
    if (VstHost_Init() != -1) Fuzz_Fail("no host");

    FixtureConfig* config = templateOf();
    config->numPrograms = 2;
    config->numParams = FuzzParams;
    // Eight different values from 0 to 0.7, so the parameters can be told apart in the saved seed.
    for (int32_t i = 0; i < FuzzParams; ++i) config->params[i] = 0.1f * (float)i;
    std::snprintf(config->programNames[0], sizeof config->programNames[0], "Seed program");
    if (VstHost_LoadPlugin(ORVANE_FUZZ_FIXTURE) != 0) Fuzz_Fail("the fixture does not load");
    // The flag and the chunk are set after the first load and before the second, so that slot 0 is
    // created from a template without them.
    config->flags |= effFlagsProgramChunks;
    config->chunkAnswer = 200;
    // 13 is odd, so the 200 bytes are all different modulo 256: byte 19 is 247, byte 20 wraps to
    // 4.
    for (int i = 0; i < 200; ++i) config->chunk[i] = (uint8_t)(i * 13);
    if (VstHost_LoadPlugin(ORVANE_FUZZ_FIXTURE) != 1) Fuzz_Fail("the chunk fixture does not load");
    g_fuzz.Effect = Host_FindSlot(0)->Effect;
}

void Fuzz_SaveSeeds() {
    std::string corpus = std::string(ORVANE_FUZZ_DIR) + "/presets-corpus/";
    VstPlugin_SavePreset(0, (corpus + "seed-parameters.fxp").c_str());
    VstPlugin_SavePreset(1, (corpus + "seed-chunk.fxp").c_str());
}

// The file is closed before the load opens it. The count written is compared with the uncast size,
// so an input too long for 32 bits fails here instead of being tested cut short.
void Fuzz_WriteInput(const uint8_t* data, size_t size) {
    PlatformFile file = Platform_FileCreate(g_fuzz.InputPath.c_str());
    if (!file) Fuzz_Fail("the input file cannot be created");
    if (Platform_FileWrite(file, data, (uint32_t)size) != size) Fuzz_Fail("the input file was not written");
    Platform_FileClose(file);
}

void Fuzz_CheckCalls(int32_t answer, size_t size) {
    FixtureLog* log = g_fuzz.Log();
    // The count is held to the array's capacity, so the loop stays inside the array even when the
    // count is higher.
    int32_t count = log->count < FixtureLogCapacity ? log->count : FixtureLogCapacity;
    if (answer != 0 && count != 0) Fuzz_Fail("a refused file reached the plug-in");
    for (int32_t i = 0; i < count; ++i) {
        const FixtureCall& call = log->calls[i];
        if (call.effect != g_fuzz.Effect) Fuzz_Fail("another plug-in was sent a request");
        if (call.opcode == effSetProgram) Fuzz_Fail("a load selected a program");
        if (call.opcode == FixtureLogSetParameter && (call.index < 0 || call.index >= FuzzParams))
            Fuzz_Fail("a parameter index beyond the plug-in's count");
        // The size is tested first because size - 60 is unsigned and would wrap on a shorter
        // input. A 260-byte input must hand over exactly 200 bytes.
        if (call.opcode == effSetChunk && (size < 60 || call.value != (VstIntPtr)(size - 60)))
            Fuzz_Fail("the block was not handed over whole");
    }
}

}  // namespace

// The order matters: seeds are saved from the two loaded slots. libFuzzer calls this before it
// reads the corpus folder, so the seeds are already there for the same run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fuzz.InputPath = std::string(ORVANE_FUZZ_DIR) + "/input.fxp";
    Fuzz_SetUpPlugins();
    Fuzz_SaveSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz_WriteInput(data, size);
    // Emptied just before the load, so calls from set-up or an earlier input are not blamed on
    // this one.
    g_fuzz.Log()->count = 0;
    int32_t answer = VstPlugin_LoadPreset(0, g_fuzz.InputPath.c_str());
    if (answer < 0 || answer > 2) Fuzz_Fail("an answer other than 0, 1 or 2");
    Fuzz_CheckCalls(answer, size);
    return 0;
}
