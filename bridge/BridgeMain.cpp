// orvane-bridge: serves one plug-in to the library that started it, through
// the block of memory the two share (bridge/BridgeProtocol.h).
//
// The plug-in is loaded and called as the library would call it in its own
// process: with the library's loader order ("main" before "VSTPluginMain"),
// its host callback, its fault guard and its floating-point setting. What
// the plug-in asks of the host is answered here, from the time information
// sent with each request; nothing it does can reach the library's process.
// When that process ends, so does this one (Platform_ProcessWatchParent).
//
// With its test hooks on, it can also be a bridge that lies
// (ORVANE_BRIDGE_TEST_LIE), for the tests of the library's checks on what
// a bridge writes into the block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bridge/BridgeProtocol.h"
#include "host/Host.h"
#include "host/Transport.h"

namespace {

const double SpinSeconds = 50e-6;
const uint32_t IdleWaitMicroseconds = 1000000;

// ORVANE_BRIDGE_TEST_LIE=<lie>[@<opcode>]: every answer the lie applies to
// is rewritten after the plug-in gave its own (with @, only the answers to
// that dispatcher opcode). The lies:
enum BridgeLie {
    LieNone,
    LieTextPastBuffer,    // "text-past-buffer": a text that runs past the buffer it was asked for
    LieTextBeforeBuffer,  // "text-before-buffer": a text that starts before it
    LieTextUnended,       // "text-unended": the whole buffer written, no zero in it (fits)
    LieChunkPastBlock,    // "chunk-past-block": a chunk larger than the block
    LieChunkSize,         // "chunk-size": a chunk of another size than the answer says
    LieRectSize,          // "rect-size": an editor rectangle of 7 bytes
    LieChannels,          // "channels": a million outputs
    LieMoreOutputs,       // "more-outputs": 16 outputs, from the first answer it applies to on
    LiePrograms,          // "programs": 2^31 - 1 programs
    LieHelloText,         // "hello-text": a refusal whose text has no end
    LieRandom,            // "random:<seed>": from answer seed % 24 on, random values in random fields of half the answers
    LieFlicker,           // "flicker": sizes, offsets and counts changed all the time, answered or not
};

struct LieSetting {
    BridgeLie lie;
    int32_t opcode;  // -1: every answer
    uint64_t random; // LieRandom's state
    uint32_t honest; // LieRandom: answers left before the first lie
    bool started;    // LieMoreOutputs: applied once, so from then on
};

struct BridgeServer {
    PlatformSharedMemory* memory;
    BridgeShared* shared;
    size_t mapped;     // bytes of the block mapped here
    bool blockFits;    // the request's sizes fit them
    const void* kept;  // a block the plug-in handed over, too large for the request's data
    size_t keptSize;
    PlatformLibrary library;
    AEffect* effect;
    // After effClose the effect's memory is the plug-in's to have freed:
    // its facts are read no more.
    bool effectClosed;
    bool testHooks;
    VstEventBlock eventBlock;
    VstMidiEvent events[BridgeMaxEventsPerCall];
    uint8_t outBuffer[PluginTextBufferSize];
    PlatformWindow ownWindow;  // the editor's, when the caller's window cannot be its parent
    bool ownWindowHidden;      // made for the caller to take in (BridgeRequestEditorWindow), not yet shown
    bool ownWindowEmbedded;    // that window, shown inside the caller's
    const char* title;         // the plug-in's file name, for that window
    float* channels[BridgeAudioCapacity / 1024 + 64];
    LieSetting lie;
};

BridgeServer g_server;

void Answer_Text(BridgeShared* shared, const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(shared->data, text, length + 1);
    shared->answerSize = (uint32_t)length;
}

void Answer_Publish(BridgeServer* server, uint32_t number) {
    BridgeShared* shared = server->shared;
    BridgeWord_Publish(server->memory, BridgeWordAnswer, shared->answer, shared->librarySleeping, number);
}

void Facts_Publish(BridgeShared* shared, const AEffect* effect) {
    BridgeEffectFacts& facts = shared->facts;
    facts.numPrograms = effect->numPrograms;
    facts.numParams = effect->numParams;
    facts.numInputs = effect->numInputs;
    facts.numOutputs = effect->numOutputs;
    facts.flags = effect->flags;
    facts.initialDelay = effect->initialDelay;
    facts.uniqueID = effect->uniqueID;
    facts.version = effect->version;
    facts.hasProcessReplacing = effect->processReplacing != nullptr;
    facts.hasGetParameter = effect->getParameter != nullptr;
    facts.hasSetParameter = effect->setParameter != nullptr;
}

typedef void* (*BlockGetter)();

void* Block_Of(PlatformLibrary library, const char* getter) {
    BlockGetter proc = (BlockGetter)Platform_LibrarySymbol(library, getter);
    void* block = nullptr;
    if (proc && !Guarded_Call([&] { block = proc(); })) block = nullptr;
    return block;
}

// ORVANE_BRIDGE_TEST_POKE=<getter>=<file>: a test's template for the plug-in.
void Test_Poke(PlatformLibrary library) {
    const char* poke = std::getenv("ORVANE_BRIDGE_TEST_POKE");
    const char* equals = poke ? std::strchr(poke, '=') : nullptr;
    if (!equals || (size_t)(equals - poke) >= 256) return;
    char getter[256];
    std::memcpy(getter, poke, (size_t)(equals - poke));
    getter[equals - poke] = 0;
    void* block = Block_Of(library, getter);
    PlatformFile file = block ? Platform_FileOpenExisting(equals + 1) : nullptr;
    if (!file) return;
    int64_t size = Platform_FileSeek(file, 0, PlatformSeekEnd);
    Platform_FileSeek(file, 0, PlatformSeekBegin);
    if (size > 0) Platform_FileRead(file, block, (uint32_t)size);
    Platform_FileClose(file);
}

// ---- Lies, for tests ----

struct LieName {
    const char* name;
    BridgeLie lie;
};

const LieName LieNames[] = {
    {"text-past-buffer", LieTextPastBuffer}, {"text-before-buffer", LieTextBeforeBuffer},
    {"text-unended", LieTextUnended},         {"chunk-past-block", LieChunkPastBlock},
    {"chunk-size", LieChunkSize},             {"rect-size", LieRectSize},
    {"channels", LieChannels},                {"more-outputs", LieMoreOutputs},
    {"programs", LiePrograms},                {"hello-text", LieHelloText},
    {"random", LieRandom},                    {"flicker", LieFlicker},
};

LieSetting Lie_Parse(const char* text) {
    LieSetting setting = {LieNone, -1, 0, 0, false};
    if (!text) return setting;
    size_t length = std::strcspn(text, ":@");
    for (const LieName& known : LieNames)
        if (std::strlen(known.name) == length && std::strncmp(known.name, text, length) == 0) setting.lie = known.lie;
    const char* seed = std::strchr(text, ':');
    const char* opcode = std::strchr(text, '@');
    if (seed) setting.random = std::strtoull(seed + 1, nullptr, 10);
    setting.honest = (uint32_t)(setting.random % 24);
    setting.random = setting.random * 2654435761u + 0x9E3779B97F4A7C15ull;
    if (setting.random == 0) setting.random = 1;  // xorshift stays at 0
    if (opcode) setting.opcode = (int32_t)std::strtol(opcode + 1, nullptr, 10);
    return setting;
}

uint64_t Lie_Next(LieSetting* setting) {
    uint64_t& x = setting->random;  // xorshift64
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Values at and around the edges the library checks, and any at all.
int64_t Lie_Value(LieSetting* setting) {
    const int64_t edges[] = {0, 1, 2, -1, 7, 255, 256, (int64_t)PluginTextBufferSize - 1,
                             (int64_t)PluginTextBufferSize, (int64_t)PluginTextBufferSize + 1, 0x7FFFFFFF,
                             -0x7FFFFFFF - 1, (int64_t)BridgeDataCapacity, (int64_t)BridgeDataCapacity + 1,
                             1 << 20, 65536};
    uint64_t pick = Lie_Next(setting);
    size_t count = sizeof edges / sizeof edges[0];
    if (pick % (count + 4) < count) return edges[pick % (count + 4)];
    return (int64_t)(int32_t)Lie_Next(setting);
}

void Lie_Fill(BridgeShared* shared, size_t size, uint8_t byte) { std::memset(shared->data, byte, size); }

// Half the answers, once the honest ones are through, get one to three
// fields of the answer (or of the request, which the library must not read
// back) set to edge values.
void Lie_Random(LieSetting* setting, BridgeShared* shared) {
    if (setting->honest > 0) {
        --setting->honest;
        return;
    }
    if (Lie_Next(setting) % 2 == 0) return;
    int fields = 1 + (int)(Lie_Next(setting) % 3);
    for (int k = 0; k < fields; ++k) {
        int64_t value = Lie_Value(setting);
        switch (Lie_Next(setting) % 12) {
        case 0: shared->result = value; break;
        case 1: shared->answerSize = (uint32_t)value; break;
        case 2: shared->answerOffset = (int32_t)value; break;
        case 3: shared->faulted = (int32_t)value; break;
        case 4: std::memcpy(&shared->parameter, &value, sizeof shared->parameter); break;
        case 5: shared->facts.numInputs = (int32_t)value; break;
        case 6: shared->facts.numOutputs = (int32_t)value; break;
        case 7: shared->facts.numPrograms = (int32_t)value; break;
        case 8: shared->facts.numParams = (int32_t)value; break;
        case 9: Lie_Fill(shared, 2 * PluginTextBufferSize, (uint8_t)(1 + Lie_Next(setting) % 255)); break;
        case 10: shared->deferredCount = (int32_t)value; break;
        default:
            shared->frames = (int32_t)value;
            shared->channels = (int32_t)Lie_Value(setting);
            break;
        }
    }
}

// Changes what the library may read at any moment, between honest and
// absurd, from a thread of its own until the bridge ends.
void Lie_Flicker(void* argument) {
    volatile BridgeShared* block = (BridgeShared*)argument;
    for (uint32_t k = 0;; ++k) {
        bool absurd = (k & 1) != 0;
        block->answerSize = absurd ? (uint32_t)BridgeDataCapacity + 4096 : k % 64;
        block->answerOffset = absurd ? -4096 : (int32_t)(k % 2);
        block->facts.numOutputs = absurd ? 1 << 20 : 2;
        block->facts.numPrograms = absurd ? 0x7FFFFFFF : 2;
        if (k % 64 == 0) std::this_thread::yield();
    }
}

// The honest answer to the request in the block, rewritten as the lie says.
void Lie_Apply(BridgeServer* server, bool hello) {
    LieSetting* setting = &server->lie;
    BridgeShared* shared = server->shared;
    if (setting->lie == LieNone) return;
    bool dispatch = !hello && shared->kind == BridgeRequestDispatch;
    bool matches = setting->opcode < 0 || (dispatch && shared->opcode == setting->opcode);
    if (!matches && !setting->started) return;
    setting->started = setting->lie == LieMoreOutputs;
    int32_t pointer = dispatch ? shared->pointerKind : BridgePointerNone;
    switch (setting->lie) {
    case LieTextPastBuffer:
        if (pointer != BridgePointerOut) break;
        Lie_Fill(shared, 2000, 'x');
        shared->answerOffset = (int32_t)PluginTextBufferSize - 16;
        shared->answerSize = 2000;
        break;
    case LieTextBeforeBuffer:
        if (pointer != BridgePointerOut) break;
        Lie_Fill(shared, 64, 'x');
        shared->answerOffset = -64;
        shared->answerSize = 64;
        break;
    case LieTextUnended:
        if (pointer != BridgePointerOut) break;
        Lie_Fill(shared, PluginTextBufferSize, 'x');
        shared->answerOffset = 0;
        shared->answerSize = (uint32_t)PluginTextBufferSize;
        break;
    case LieChunkPastBlock:
        if (pointer != BridgePointerChunkOut) break;
        shared->answerOffset = BridgeCellWritten;
        shared->answerSize = (uint32_t)BridgeDataCapacity + 1;
        shared->result = (int64_t)BridgeDataCapacity + 1;
        break;
    case LieChunkSize:
        if (pointer != BridgePointerChunkOut) break;
        shared->answerOffset = BridgeCellWritten;
        if (shared->answerSize == 0) shared->answerSize = 16;
        shared->result = (int64_t)shared->answerSize + 4096;
        break;
    case LieRectSize:
        if (pointer != BridgePointerRect) break;
        shared->answerOffset = BridgeCellWritten;
        shared->answerSize = 7;
        break;
    case LieChannels: shared->facts.numOutputs = 1 << 20; break;
    case LieMoreOutputs: shared->facts.numOutputs = 16; break;
    case LiePrograms: shared->facts.numPrograms = 0x7FFFFFFF; break;
    case LieHelloText:
        if (!hello) break;
        Lie_Fill(shared, PluginTextBufferSize, 'x');
        shared->result = 0;
        shared->answerSize = 0xFFFFFFFFu;
        break;
    case LieRandom: Lie_Random(setting, shared); break;
    default: break;
    }
}

// The plug-in reads the library's time information for this request, and
// the host callback answers with the library's engine rate.
void TimeInfo_Take(const BridgeShared* shared) {
    HostTimeInfo = shared->timeInfo;
    Clock_FollowSampleRate(HostTimeInfo.sampleRate);
}

// Loads the plug-in and answers the first request with its instance.
bool Plugin_Start(BridgeServer* server, const char* path) {
    BridgeShared* shared = server->shared;
    TimeInfo_Take(shared);
    shared->result = 0;
    char module[4096];
    server->library = Platform_LibraryLoad(Plugin_LibraryPath(path, module, sizeof module));
    if (!server->library) {
        Answer_Text(shared, "the library could not be loaded");
        return false;
    }
    if (server->testHooks) Test_Poke(server->library);
    const char* failure = PluginNoEntryText;
    AEffect* effect = Plugin_Instantiate(server->library, path, &failure);
    if (!effect) {
        Answer_Text(shared, failure);
        return false;
    }
    KnownEffects_Add(effect, nullptr);
    server->effect = effect;
    Facts_Publish(shared, effect);
    shared->result = 1;
    return true;
}

// Maps as much of the block as the library made it for this request,
// before anything past the head is read.
void Block_Follow(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    size_t size = shared->blockSize;
    if (size != server->mapped && size >= BridgeBlock_Size(0, 0) && size <= BridgeBlockLimit &&
        Platform_SharedMemoryResize(server->memory, size)) {
        server->shared = (BridgeShared*)Platform_SharedMemoryAddress(server->memory);
        server->mapped = size;
    }
    server->blockFits = BridgeBlock_Fits(server->shared, server->mapped);
}

// Where the request's size bytes of data are; null when the block has no
// room for them.
uint8_t* Data_Of(BridgeServer* server, size_t size) {
    BridgeShared* shared = server->shared;
    if (size <= BridgeInlineCapacity) return shared->data;
    return server->blockFits && size <= shared->largeSize ? BridgeBlock_Large(shared, shared->audioFloats) : nullptr;
}

void* Events_Block(BridgeServer* server, int32_t count) {
    if (count < 0) return nullptr;
    VstEventBlock& block = server->eventBlock;
    std::memcpy(server->events, server->shared->events, (size_t)count * sizeof(VstMidiEvent));
    block.numEvents = count;
    block.reserved = 0;
    for (int32_t k = 0; k < count; ++k) block.events[k] = (VstEvent*)&server->events[k];
    return &block;
}

void Deferred_Run(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    int32_t count = shared->deferredCount;
    if (count < 0 || count > BridgeDeferredCapacity) count = 0;
    for (int32_t k = 0; k < count; ++k) {
        const BridgeDeferredCall& call = shared->deferred[k];
        void* ptr = call.opcode == effProcessEvents ? Events_Block(server, call.eventCount) : nullptr;
        CallDispatcher(server->effect, (uint8_t)call.opcode, call.index, (VstIntPtr)call.value, ptr, call.opt);
    }
}

// The changed stretch of the buffer the plug-in wrote, sent back.
void OutBuffer_Answer(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    size_t first = 0, last = PluginTextBufferSize;
    while (first < PluginTextBufferSize && server->outBuffer[first] == BridgeOutPattern) ++first;
    while (last > first && server->outBuffer[last - 1] == BridgeOutPattern) --last;
    shared->answerOffset = (int32_t)first;
    shared->answerSize = (uint32_t)(last - first);
    std::memcpy(shared->data, server->outBuffer + first, last - first);
}

// A window of the bridge's own, for a caller whose window cannot be the
// editor's parent. It is sized to the rectangle whenever the caller asks
// for it (as callers do after opening, to size their own window), so the
// plug-in hears the same calls as in process.
PlatformWindow OwnWindow_Open(BridgeServer* server) {
    if (server->ownWindowHidden) {
        // In the caller's window by now: shown where it is.
        Platform_WindowShow(server->ownWindow);
        server->ownWindowHidden = false;
        server->ownWindowEmbedded = true;
    }
    if (!server->ownWindow) server->ownWindow = Platform_WindowCreate(server->title, 0, 0);
    return server->ownWindow;
}

// A window inside the caller's is sized by the library, from its side of X:
// a size set here would also place it where Wine thinks a top-level goes.
void OwnWindow_Fit(BridgeServer* server, const ERect& rect) {
    if (server->ownWindow && !server->ownWindowHidden && !server->ownWindowEmbedded)
        Platform_WindowResize(server->ownWindow, rect.right - rect.left, rect.bottom - rect.top);
}

void OwnWindow_Close(BridgeServer* server) {
    Platform_WindowDestroy(server->ownWindow);
    server->ownWindow = nullptr;
    server->ownWindowHidden = false;
    server->ownWindowEmbedded = false;
}

// The plug-in's rectangle, asked as the library would ask it; false when
// it gave none.
bool Editor_Rect(BridgeServer* server, ERect* rect) {
    ERect* holder = nullptr;
    CallDispatcher(server->effect, effEditGetRect, 0, 0, &holder, 0.0f);
    return holder && Guarded_Call([&] { *rect = *holder; });
}

// A hidden window at the editor's size for the library to take into the
// caller's X11 window; its X11 id is the answer, 0 when Wine made none
// (then the window stays ours, shown as a window of its own at open).
void EditorWindow_Run(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    ERect rect = {0, 0, 0, 0};
    shared->result = 0;
    shared->answerSize = 0;
    shared->answerOffset = 0;
    // A window already shown keeps the editor: the library leaves it be.
    if (server->ownWindow) return;
    bool sized = Editor_Rect(server, &rect);
    int32_t width = sized ? rect.right - rect.left : 0;
    int32_t height = sized ? rect.bottom - rect.top : 0;
    server->ownWindow = Platform_WindowCreateHidden(width, height);
    server->ownWindowHidden = server->ownWindow != nullptr;
    shared->result = (int64_t)Platform_WindowX11Id(server->ownWindow);
    if (shared->result == 0 && server->ownWindow) OwnWindow_Close(server);
    if (sized) {
        std::memcpy(shared->data, &rect, sizeof rect);
        shared->answerSize = sizeof rect;
    }
}

void Dispatch_Run(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    AEffect* effect = server->effect;
    uint8_t opcode = (uint8_t)shared->opcode;
    VstIntPtr value = (VstIntPtr)shared->value;
    int marker = 0;
    void* cell = &marker;  // a cell the plug-in has not written still holds this
    void* ptr = nullptr;
    switch (shared->pointerKind) {
    case BridgePointerTextIn:
        shared->data[PluginTextBufferSize - 1] = 0;
        ptr = shared->data;
        break;
    case BridgePointerBytesIn:
        ptr = Data_Of(server, shared->dataSize);
        if (!ptr) {
            shared->result = 0;
            shared->answerSize = 0;
            shared->answerOffset = 0;
            return;
        }
        break;
    case BridgePointerWindow: {
        int64_t handle = 0;
        std::memcpy(&handle, shared->data, sizeof handle);
        ptr = (void*)(intptr_t)handle;
        break;
    }
    case BridgePointerOwnWindow: ptr = OwnWindow_Open(server); break;
    case BridgePointerOut:
        std::memset(server->outBuffer, BridgeOutPattern, sizeof server->outBuffer);
        ptr = server->outBuffer;
        break;
    case BridgePointerRect: ptr = &cell; break;
    case BridgePointerChunkOut:
        cell = nullptr;
        ptr = &cell;
        break;
    default: break;
    }
    VstIntPtr result = CallDispatcher(effect, opcode, shared->index, value, ptr, shared->opt);
    if (opcode == effClose) server->effectClosed = true;
    if (opcode == effEditClose && server->ownWindow) OwnWindow_Close(server);
    shared->answerSize = 0;
    shared->answerOffset = 0;
    switch (shared->pointerKind) {
    case BridgePointerOut: OutBuffer_Answer(server); break;
    case BridgePointerRect:
        if (cell == &marker) break;
        shared->answerOffset = BridgeCellWritten;
        if (cell) {
            ERect rect;
            if (!Guarded_Call([&] { rect = *(const ERect*)cell; })) break;
            std::memcpy(shared->data, &rect, sizeof rect);
            shared->answerSize = sizeof rect;
            OwnWindow_Fit(server, rect);
        }
        break;
    case BridgePointerChunkOut:
        if (!cell && result == 0) break;
        // A block too large for the shared memory is refused whole.
        if (result < 0 || (size_t)result > BridgeDataCapacity) {
            result = 0;
            break;
        }
        shared->answerOffset = BridgeCellWritten;
        if (cell && (size_t)result > BridgeInlineCapacity) {
            // Kept for a Fetch with room for it: the plug-in's block stays
            // valid until its next call.
            server->kept = cell;
            server->keptSize = (size_t)result;
            shared->answerKept = 1;
            shared->answerSize = (uint32_t)result;
            break;
        }
        if (cell && result > 0 && !Guarded_Call([&] { std::memcpy(shared->data, cell, (size_t)result); }))
            result = 0;
        shared->answerSize = cell ? (uint32_t)result : 0;
        break;
    default: break;
    }
    shared->result = result;
}

void Process_Run(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    AEffect* effect = server->effect;
    int32_t frames = shared->frames;
    int32_t channels = shared->channels;
    size_t tableSize = sizeof server->channels / sizeof server->channels[0];
    shared->faulted = 1;
    if (frames < 0 || channels < 0 || (size_t)channels > tableSize || !server->blockFits ||
        (size_t)channels * (size_t)frames > shared->audioFloats || !effect->processReplacing)
        return;
    float** table = server->channels;
    float* audio = BridgeBlock_Audio(shared);
    for (int32_t c = 0; c < channels; ++c) table[c] = audio + (size_t)c * frames;
    shared->faulted = Guarded_Call([&] { effect->processReplacing(effect, table, table, frames); }) ? 0 : 1;
}

void ReadSymbol_Run(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    shared->answerSize = 0;
    if (!server->testHooks || shared->value < 0 || (size_t)shared->value > BridgeDataCapacity) return;
    shared->data[255] = 0;
    void* block = Block_Of(server->library, (const char*)shared->data);
    size_t size = (size_t)shared->value;
    uint8_t* data = Data_Of(server, size);
    if (block && data && Guarded_Call([&] { std::memcpy(data, block, size); })) shared->answerSize = (uint32_t)size;
}

// The block kept from the last request, into the large data made for it.
void Fetch_Run(BridgeServer* server) {
    BridgeShared* shared = server->shared;
    size_t size = server->keptSize;
    uint8_t* data = server->kept && shared->value == (int64_t)size ? Data_Of(server, size) : nullptr;
    shared->result = 0;
    shared->answerSize = 0;
    shared->answerOffset = BridgeCellWritten;
    if (data && Guarded_Call([&] { std::memcpy(data, server->kept, size); })) {
        shared->result = (int64_t)size;
        shared->answerSize = (uint32_t)size;
    }
}

// False for the request to quit.
bool Request_Run(BridgeServer* server) {
    Block_Follow(server);
    BridgeShared* shared = server->shared;
    TimeInfo_Take(shared);
    if (shared->kind != BridgeRequestFetch) server->kept = nullptr;
    Deferred_Run(server);
    shared->faulted = 0;
    shared->answerKept = 0;
    switch (shared->kind) {
    case BridgeRequestDispatch: Dispatch_Run(server); break;
    case BridgeRequestProcess: Process_Run(server); break;
    case BridgeRequestGetParameter:
        shared->faulted = CallGetParameter(server->effect, shared->index, &shared->parameter) ? 0 : 1;
        break;
    case BridgeRequestSetParameter:
        shared->faulted = CallSetParameter(server->effect, shared->index, shared->parameter) ? 0 : 1;
        break;
    case BridgeRequestReadSymbol: ReadSymbol_Run(server); break;
    case BridgeRequestEditorWindow: EditorWindow_Run(server); break;
    case BridgeRequestFetch:
        Fetch_Run(server);
        server->kept = nullptr;
        break;
    case BridgeRequestQuit: return false;
    default: break;
    }
    // A plug-in frees itself at effClose (the CLAP and VST 3 adapters their
    // whole instance, which may take its memory with it): nothing of it is
    // read after that.
    if (!server->effectClosed) Facts_Publish(shared, server->effect);
    return true;
}

// Spins a moment after each answer (the next request often follows at
// once), then sleeps on the request word; a wake-up without a request
// (allowed, and left over from an earlier one on Windows) sleeps again.
uint32_t Request_Await(BridgeServer* server, uint32_t handled) {
    BridgeShared* shared = server->shared;
    double spinUntil = Platform_NowSeconds() + SpinSeconds;
    for (;;) {
        uint32_t number = shared->request.load(std::memory_order_acquire);
        if (number != handled) return number;
        if (Platform_NowSeconds() < spinUntil) {
            // Yielding, so a machine with fewer cores than bridges still
            // runs the one whose request is next.
            std::this_thread::yield();
            continue;
        }
        BridgeWord_Sleep(server->memory, BridgeWordRequest, shared->request, shared->bridgeSleeping, handled,
                         IdleWaitMicroseconds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "orvane-bridge serves one plug-in to the Orvane library that starts it\n");
        return 2;
    }
    if (!Platform_ProcessWatchParent()) return 3;
    BridgeServer* server = &g_server;
    server->mapped = BridgeBlock_Size(0, 0);
    server->memory = Platform_SharedMemoryInherited(server->mapped);
    server->shared = (BridgeShared*)Platform_SharedMemoryAddress(server->memory);
    BridgeShared* shared = server->shared;
    if (!shared || shared->magic != BridgeMagic || shared->layoutVersion != BridgeLayoutVersion) return 4;
    // The library may now take the block's name away.
    shared->bridgeMapped.store(1, std::memory_order_seq_cst);
    if (shared->librarySleeping.load(std::memory_order_seq_cst))
        Platform_SharedWordWake(server->memory, BridgeWordAnswer, (const uint32_t*)&shared->answer);
    const char* test = std::getenv("ORVANE_BRIDGE_TEST");
    server->testHooks = test && std::strcmp(test, "1") == 0;
    if (server->testHooks) server->lie = Lie_Parse(std::getenv("ORVANE_BRIDGE_TEST_LIE"));
    if (server->lie.lie == LieFlicker) Platform_ThreadStart(Lie_Flicker, shared, nullptr);
    Platform_FpApplyDefault();
    server->title = argv[1];
    for (const char* at = argv[1]; *at; ++at)
        if (*at == '/' || *at == '\\') server->title = at + 1;
    bool started = Plugin_Start(server, argv[1]);
    Lie_Apply(server, true);
    Answer_Publish(server, 1);
    if (!started) std::_Exit(0);
    uint32_t handled = 1;
    for (;;) {
        uint32_t number = Request_Await(server, handled);
        bool more = Request_Run(server);
        if (more) Lie_Apply(server, false);
        handled = number;
        Answer_Publish(server, number);
        // The plug-in's own teardown ran at effClose; nothing of ours needs
        // running at exit, and a plug-in's static destructors are skipped.
        if (!more) std::_Exit(0);
    }
}
