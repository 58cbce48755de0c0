// orvane-bridge: serves one plug-in to the library that started it, through
// the block of memory the two share (host/BridgeProtocol.h).
//
// The plug-in is loaded and called as the library would call it in its own
// process: with the library's loader order ("main" before "VSTPluginMain"),
// its host callback, its fault guard and its floating-point setting. What
// the plug-in asks of the host is answered here, from the time information
// sent with each request; nothing it does can reach the library's process.
// When that process ends, so does this one (Platform_ProcessWatchParent).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/BridgeProtocol.h"
#include "host/Host.h"

namespace {

const double SpinSeconds = 50e-6;
const uint32_t IdleWaitMicroseconds = 1000000;

struct BridgeServer {
    PlatformSharedMemory* memory;
    BridgeShared* shared;
    size_t mapped;     // bytes of the block mapped here
    bool blockFits;    // the request's sizes fit them
    const void* kept;  // a block the plug-in handed over, too large for the request's data
    size_t keptSize;
    PlatformLibrary library;
    AEffect* effect;
    bool testHooks;
    VstEventBlock eventBlock;
    VstMidiEvent events[BridgeMaxEventsPerCall];
    uint8_t outBuffer[BridgeOutBufferSize];
    PlatformWindow ownWindow;  // the editor's, when the caller's window cannot be its parent
    const char* title;         // the plug-in's file name, for that window
    float* channels[BridgeAudioCapacity / 1024 + 64];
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

// Loads the plug-in and answers the first request with its instance.
bool Plugin_Start(BridgeServer* server, const char* path) {
    BridgeShared* shared = server->shared;
    HostTimeInfo = shared->timeInfo;
    shared->result = 0;
    server->library = Platform_LibraryLoad(path);
    if (!server->library) {
        Answer_Text(shared, "the library could not be loaded");
        return false;
    }
    VstPluginEntry entry = Plugin_FindEntry(server->library);
    if (!entry) {
        Answer_Text(shared, PluginNoEntryText);
        return false;
    }
    if (server->testHooks) Test_Poke(server->library);
    const char* failure = nullptr;
    AEffect* effect = Plugin_CallEntry(entry, &failure);
    if (!effect) {
        Answer_Text(shared, failure);
        return false;
    }
    KnownEffects_Add(effect);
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
    return server->blockFits && size <= shared->largeSize ? BridgeBlock_Large(shared) : nullptr;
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
    size_t first = 0, last = BridgeOutBufferSize;
    while (first < BridgeOutBufferSize && server->outBuffer[first] == BridgeOutPattern) ++first;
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
    if (!server->ownWindow) server->ownWindow = Platform_WindowCreate(server->title, 0, 0);
    return server->ownWindow;
}

void OwnWindow_Fit(BridgeServer* server, const ERect& rect) {
    if (server->ownWindow) Platform_WindowResize(server->ownWindow, rect.right - rect.left, rect.bottom - rect.top);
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
        shared->data[BridgeOutBufferSize - 1] = 0;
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
    if (opcode == effEditClose && server->ownWindow) {
        Platform_WindowDestroy(server->ownWindow);
        server->ownWindow = nullptr;
    }
    shared->answerSize = 0;
    shared->answerOffset = 0;
    switch (shared->pointerKind) {
    case BridgePointerOut: OutBuffer_Answer(server); break;
    case BridgePointerRect:
        if (cell == &marker) break;
        shared->answerOffset = 1;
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
        shared->answerOffset = 1;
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
    shared->answerOffset = 1;
    if (data && Guarded_Call([&] { std::memcpy(data, server->kept, size); })) {
        shared->result = (int64_t)size;
        shared->answerSize = (uint32_t)size;
    }
}

// False for the request to quit.
bool Request_Run(BridgeServer* server) {
    Block_Follow(server);
    BridgeShared* shared = server->shared;
    HostTimeInfo = shared->timeInfo;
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
    case BridgeRequestFetch:
        Fetch_Run(server);
        server->kept = nullptr;
        break;
    case BridgeRequestQuit: return false;
    default: break;
    }
    Facts_Publish(shared, server->effect);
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
    Platform_FpApplyDefault();
    server->title = argv[1];
    for (const char* at = argv[1]; *at; ++at)
        if (*at == '/' || *at == '\\') server->title = at + 1;
    bool started = Plugin_Start(server, argv[1]);
    Answer_Publish(server, 1);
    if (!started) std::_Exit(0);
    uint32_t handled = 1;
    for (;;) {
        uint32_t number = Request_Await(server, handled);
        bool more = Request_Run(server);
        handled = number;
        Answer_Publish(server, number);
        // The plug-in's own teardown ran at effClose; nothing of ours needs
        // running at exit, and a plug-in's static destructors are skipped.
        if (!more) std::_Exit(0);
    }
}
