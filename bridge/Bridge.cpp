// The library's side of a bridge: the proxy AEffect, the exchange of one
// request and its answer through the shared block, and the bridge process's
// start and end.
//
// A proxy serves one request at a time under its own lock, so the render
// thread and a caller's thread setting a parameter take turns, as they would
// inside a plug-in that is not thread-safe. Waiting spins briefly (a render
// in the bridge often answers within it), then sleeps on the answer word in
// slices, looking after each whether the bridge is still alive, so a bridge
// that died is noticed in one slice, not at the deadline.
//
// Whatever the bridge writes into the block is the plug-in's to choose, so
// it is read as untrusted input: each value of an answer is read once into
// the proxy, and every size, offset and count is checked against the buffer
// it lands in before it is used. A bridge whose answer does not fit is
// ended, as one that died.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/BridgeProtocol.h"
#include "bridge/LibraryKind.h"
#include "host/Host.h"
#include "host/LastError.h"

namespace {

const double SpinSeconds = 50e-6;
const double RenderSpinSeconds = 1e-3;
const uint32_t WaitSliceMicroseconds = 10000;
const uint32_t QuitWaitMilliseconds = 500;
const uint32_t KillWaitMilliseconds = 200;
const uint32_t RenderDeadlineBlocks = 4;
const uint32_t WineStartMilliseconds = 120000;

// Counts beyond these in a bridge's answer size nothing real: no instrument
// has that many channels, programs or parameters, and each would cost the
// loader or a render pass a round trip or a buffer.
const int32_t AnswerChannelsLimit = 1024;
const int32_t AnswerProgramsLimit = 1 << 16;
const int32_t AnswerParamsLimit = 1 << 20;
const size_t FailureTextSize = 160;
const char AbsurdCountsText[] = "broke the protocol (absurd channel, program or parameter counts)";
const size_t HelloTextSize = 256;

// Opcodes the host sends only to other hosts' plug-ins, named here for how
// their pointers cross.
const int32_t OpcodeString2Parameter = 27;
const int32_t OpcodeBeginLoadBank = 75;
const int32_t OpcodeCanDo = 51;

// A render the mix begins for the slot's pass to finish: sent, then its
// answer collected (kept in the block until the pass takes it).
enum RenderState { RenderIdle, RenderBegun, RenderAnswered };

// Thrown from the proxy's audio and parameter routines when the call did not
// happen: the host's fault guard takes it as the plug-in's fault.
struct BridgeCallFailed {};

// An answer's values as the proxy read them, once, from the block.
struct BridgeAnswer {
    int64_t result;
    float parameter;
    int32_t faulted;
    uint32_t size;    // answerSize
    int32_t offset;   // answerOffset
    bool kept;        // answerKept: a block waits in the bridge for a fetch
    BridgeEffectFacts facts;
};

// The block's sizes as the library made them. The block's own copies tell
// the bridge; the bridge may write over them, so the library never reads
// them back.
struct BridgeBlockSizes {
    size_t mapped;
    uint32_t audioFloats;
    uint32_t largeSize;
};

struct BridgeProxy {
    AEffect effect;  // first: the host's AEffect* is the proxy's address
    PlatformLock* lock;
    PlatformProcess* process;
    PlatformSharedMemory* memory;
    BridgeShared* shared;
    uint32_t sequence;
    std::atomic<bool> failed;
    char failure[FailureTextSize];  // why it was ended, once it was
    BridgeAnswer answer;            // the last one
    BridgeBlockSizes sizes;
    int32_t deferredCount;          // the calls waiting in the block's deferred
    // Raised channel counts held back until the next render (Channels_Apply).
    bool channelsHeld;
    int32_t heldInputs;
    int32_t heldOutputs;
    bool eventsDeferred;
    ERect rect;              // the plug-in's rectangle, as last copied
    uint8_t* chunk;          // the plug-in's block, as last copied
    size_t chunkCapacity;
    bool underWine;          // a Windows bridge from Linux: no window of ours can be its editor's parent
    // The render begun (Bridge_BeginRender): its request's number and
    // size, and whether the plug-in faulted in it.
    RenderState render;
    uint32_t renderNumber;
    int32_t renderFrames;
    int32_t renderChannels;
    bool renderFaulted;
};

std::atomic<int32_t> g_open{0};
BridgeDeadlines g_deadlines = {1000, 250, 10000, 10000};

// Every open proxy, so one can be told from an effect by its address.
struct ProxyRegistry {
    PlatformLock* lock;
    std::vector<BridgeProxy*> proxies;
};

ProxyRegistry g_registry = {Platform_LockCreate(), {}};

struct RegistryLockRelease {
    ~RegistryLockRelease() { Platform_LockDestroy(g_registry.lock); }
};
RegistryLockRelease g_registryLockRelease;

// The proxy at that address, found by the address alone: the effect may be
// a plug-in's own that its effClose has freed already.
BridgeProxy* Proxy_Of(const AEffect* effect) {
    if (!effect) return nullptr;
    Platform_LockEnter(g_registry.lock);
    BridgeProxy* found = nullptr;
    for (BridgeProxy* proxy : g_registry.proxies)
        if (&proxy->effect == effect) found = proxy;
    Platform_LockLeave(g_registry.lock);
    return found;
}

bool Registry_Add(BridgeProxy* proxy) {
    Platform_LockEnter(g_registry.lock);
    bool added = true;
    try {
        g_registry.proxies.push_back(proxy);
    } catch (const std::bad_alloc&) {
        added = false;
    }
    Platform_LockLeave(g_registry.lock);
    return added;
}

void Registry_Remove(BridgeProxy* proxy) {
    Platform_LockEnter(g_registry.lock);
    std::vector<BridgeProxy*>& proxies = g_registry.proxies;
    proxies.erase(std::remove(proxies.begin(), proxies.end(), proxy), proxies.end());
    if (proxies.empty()) proxies.shrink_to_fit();
    Platform_LockLeave(g_registry.lock);
}

template <typename Field>
void Field_Update(Field& field, Field value) {
    // Written only on a change: the render pass reads the counts unlocked.
    if (field != value) field = value;
}

// A value of the block, read once: the compiler may not read it again
// after it was checked, as the bridge may change it meanwhile.
template <typename Value>
Value Shared_Read(const Value& value) {
    return *(const volatile Value*)&value;
}

void Facts_Read(const BridgeEffectFacts& shared, BridgeEffectFacts* facts) {
    facts->numPrograms = Shared_Read(shared.numPrograms);
    facts->numParams = Shared_Read(shared.numParams);
    facts->numInputs = Shared_Read(shared.numInputs);
    facts->numOutputs = Shared_Read(shared.numOutputs);
    facts->flags = Shared_Read(shared.flags);
    facts->initialDelay = Shared_Read(shared.initialDelay);
    facts->uniqueID = Shared_Read(shared.uniqueID);
    facts->version = Shared_Read(shared.version);
    facts->hasProcessReplacing = Shared_Read(shared.hasProcessReplacing);
    facts->hasGetParameter = Shared_Read(shared.hasGetParameter);
    facts->hasSetParameter = Shared_Read(shared.hasSetParameter);
}

void Answer_Read(BridgeProxy* proxy) {
    const BridgeShared* shared = proxy->shared;
    BridgeAnswer& answer = proxy->answer;
    answer.result = Shared_Read(shared->result);
    answer.parameter = Shared_Read(shared->parameter);
    answer.faulted = Shared_Read(shared->faulted);
    answer.size = Shared_Read(shared->answerSize);
    answer.offset = Shared_Read(shared->answerOffset);
    answer.kept = Shared_Read(shared->answerKept) != 0;
    Facts_Read(shared->facts, &answer.facts);
}

// Negative counts pass: the library reads them as none, as it does a
// plug-in's own in process.
bool Facts_AreSane(const BridgeEffectFacts& facts) {
    return facts.numInputs <= AnswerChannelsLimit && facts.numOutputs <= AnswerChannelsLimit &&
           facts.numPrograms <= AnswerProgramsLimit && facts.numParams <= AnswerParamsLimit;
}

// The render pass counts the buffers it makes by the channel counts before
// it calls processReplacing, without the proxy's lock: a count raised in
// between by an answer to another thread's request would have the proxy
// fill more buffers than the pass made. So once the plug-in is in the list,
// a raised count is held back until its next render has been copied out; a
// lowered one, and any during the load, apply at once.
void Channels_Apply(BridgeProxy* proxy, int32_t inputs, int32_t outputs) {
    AEffect& effect = proxy->effect;
    bool raised = inputs > effect.numInputs || outputs > effect.numOutputs;
    proxy->channelsHeld = raised && Host_HoldsEffect(&effect);
    if (proxy->channelsHeld) {
        proxy->heldInputs = inputs;
        proxy->heldOutputs = outputs;
        return;
    }
    Field_Update(effect.numInputs, inputs);
    Field_Update(effect.numOutputs, outputs);
}

// After a render: the counts held back take effect for the next pass.
void Channels_Release(BridgeProxy* proxy) {
    if (!proxy->channelsHeld) return;
    proxy->channelsHeld = false;
    Field_Update(proxy->effect.numInputs, proxy->heldInputs);
    Field_Update(proxy->effect.numOutputs, proxy->heldOutputs);
}

void Facts_Apply(BridgeProxy* proxy) {
    const BridgeEffectFacts& facts = proxy->answer.facts;
    AEffect& effect = proxy->effect;
    Field_Update(effect.numPrograms, facts.numPrograms);
    Field_Update(effect.numParams, facts.numParams);
    Channels_Apply(proxy, facts.numInputs, facts.numOutputs);
    Field_Update(effect.flags, facts.flags);
    Field_Update(effect.initialDelay, facts.initialDelay);
    Field_Update(effect.uniqueID, facts.uniqueID);
    Field_Update(effect.version, facts.version);
}


// Ends the bridge, saying why (the first reason stays).
void Proxy_Fail(BridgeProxy* proxy, const char* why) {
    if (!proxy->failed.load(std::memory_order_acquire))
        std::snprintf(proxy->failure, sizeof proxy->failure, "the plug-in's bridge %s", why);
    proxy->failed.store(true, std::memory_order_release);
    Platform_ProcessKill(proxy->process);
    Platform_ProcessWait(proxy->process, KillWaitMilliseconds);  // reaped, so nothing of it stays
    // Switched off, as after a fault in its processing; one still being
    // loaded is not in the list yet.
    Host_SwitchOffEffect(&proxy->effect);
}

// True once the bridge has answered request number; false when it died or
// the time ran out.
bool Answer_Await(BridgeProxy* proxy, uint32_t number, uint32_t milliseconds, double spinSeconds) {
    std::atomic<uint32_t>& answer = proxy->shared->answer;
    double start = Platform_NowSeconds();
    double until = start + milliseconds / 1000.0;
    while (Platform_NowSeconds() - start < spinSeconds) {
        if (answer.load(std::memory_order_acquire) == number) return true;
        std::this_thread::yield();
    }
    for (;;) {
        uint32_t seen = answer.load(std::memory_order_acquire);
        if (seen == number) return true;
        if (!Platform_ProcessIsRunning(proxy->process)) return answer.load(std::memory_order_acquire) == number;
        double remaining = until - Platform_NowSeconds();
        if (remaining <= 0.0) return false;
        uint32_t slice = remaining * 1e6 < WaitSliceMicroseconds ? (uint32_t)(remaining * 1e6) + 1 : WaitSliceMicroseconds;
        BridgeWord_Sleep(proxy->memory, BridgeWordAnswer, answer, proxy->shared->librarySleeping, seen, slice);
    }
}

// Sends the request waiting in the block, with the deferred calls before it.
// The caller holds the proxy's lock. False when the bridge is gone.
bool Render_Collect(BridgeProxy* proxy);
uint32_t Render_DeadlineMilliseconds(int32_t frames);

// The answer to request number, once it came: the deferred calls went with
// the request, and the plug-in's fields come back with the answer. A bridge
// that died or missed the time is ended.
bool Answer_Settle(BridgeProxy* proxy, uint32_t number, uint32_t milliseconds, double spinSeconds) {
    bool answered = Answer_Await(proxy, number, milliseconds, spinSeconds);
    proxy->deferredCount = 0;
    proxy->eventsDeferred = false;
    if (!answered) {
        char why[64];
        if (Platform_ProcessIsRunning(proxy->process))
            std::snprintf(why, sizeof why, "did not answer within %g s", milliseconds / 1000.0);
        else
            std::snprintf(why, sizeof why, "ended");
        Proxy_Fail(proxy, why);
        return false;
    }
    Answer_Read(proxy);
    if (!Facts_AreSane(proxy->answer.facts)) {
        Proxy_Fail(proxy, AbsurdCountsText);
        return false;
    }
    Facts_Apply(proxy);
    return true;
}

// Hands the bridge the request in the block, with the calls deferred so
// far; its number.
uint32_t Request_Publish(BridgeProxy* proxy, BridgeRequestKind kind) {
    BridgeShared* shared = proxy->shared;
    shared->kind = kind;
    shared->timeInfo = HostTimeInfo;
    shared->deferredCount = proxy->deferredCount;
    uint32_t number = ++proxy->sequence;
    BridgeWord_Publish(proxy->memory, BridgeWordRequest, shared->request, shared->bridgeSleeping, number);
    return number;
}

bool Request_Exchange(BridgeProxy* proxy, BridgeRequestKind kind, uint32_t milliseconds) {
    // One request at a time: a render begun is answered first.
    if (!Render_Collect(proxy)) return false;
    if (proxy->failed.load(std::memory_order_acquire)) return false;
    uint32_t number = Request_Publish(proxy, kind);
    // A render is waited for spinning a while longer: being woken again
    // would cost as much as a small plug-in's whole block.
    return Answer_Settle(proxy, number, milliseconds, kind == BridgeRequestProcess ? RenderSpinSeconds : SpinSeconds);
}

// Waits for the render begun, if one is, and keeps its answer in the
// block (no other request uses the audio) until its pass takes it.
bool Render_Collect(BridgeProxy* proxy) {
    if (proxy->render != RenderBegun) return true;
    proxy->render = RenderIdle;
    if (!Answer_Settle(proxy, proxy->renderNumber, Render_DeadlineMilliseconds(proxy->renderFrames), RenderSpinSeconds))
        return false;
    proxy->render = RenderAnswered;
    proxy->renderFaulted = proxy->answer.faulted != 0;
    return true;
}

// ---- The block's size ----
//
// The head is always there; the audio grows to the largest render so far,
// and the large data is made for one request and released after it. The
// sizes go to the bridge with the next request. The caller holds the
// proxy's lock, and no request is out: the bridge then touches nothing past
// the head.

bool Block_Fit(BridgeProxy* proxy, uint32_t audioFloats, uint32_t largeSize) {
    BridgeBlockSizes& sizes = proxy->sizes;
    if (sizes.audioFloats == audioFloats && sizes.largeSize == largeSize) return true;
    size_t size = BridgeBlock_Size(audioFloats, largeSize);
    if (size != sizes.mapped && !Platform_SharedMemoryResize(proxy->memory, size)) return false;
    BridgeShared* shared = proxy->shared = (BridgeShared*)Platform_SharedMemoryAddress(proxy->memory);
    sizes = BridgeBlockSizes{size, audioFloats, largeSize};
    shared->blockSize = (uint32_t)size;
    shared->audioFloats = audioFloats;
    shared->largeSize = largeSize;
    return true;
}

bool Audio_Fit(BridgeProxy* proxy, int32_t channels, int32_t frames) {
    if (channels < 0 || frames < 0 || (size_t)channels * (size_t)frames > BridgeAudioCapacity) return false;
    uint32_t floats = (uint32_t)channels * (uint32_t)frames;
    return floats <= proxy->sizes.audioFloats || Block_Fit(proxy, floats, proxy->sizes.largeSize);
}

// Room for size bytes of data: inline, or large data made for them.
bool Data_Fit(BridgeProxy* proxy, size_t size) {
    if (size > BridgeDataCapacity) return false;
    return size <= BridgeInlineCapacity || Block_Fit(proxy, proxy->sizes.audioFloats, (uint32_t)size);
}

void Data_Release(BridgeProxy* proxy) { Block_Fit(proxy, proxy->sizes.audioFloats, 0); }

// Whether size bytes of an answer's data lie where the block has room for
// them, by the library's own record of the block.
bool Data_Fits(const BridgeProxy* proxy, size_t size) {
    return size <= BridgeInlineCapacity || size <= proxy->sizes.largeSize;
}

// Where size bytes of data are: inline, or in the large data.
uint8_t* Proxy_Data(BridgeProxy* proxy, size_t size) {
    if (size <= BridgeInlineCapacity) return proxy->shared->data;
    return (uint8_t*)proxy->shared + BridgeBlock_LargeOffset(proxy->sizes.audioFloats);
}

bool Deferred_Flush(BridgeProxy* proxy) {
    if (proxy->deferredCount == 0) return true;
    return Request_Exchange(proxy, BridgeRequestFlush, g_deadlines.requestMilliseconds);
}

// The render pass's calls whose answers nobody reads.
bool Opcode_IsDeferred(int32_t opcode) {
    return opcode == effProcessEvents || opcode == effSetBlockSizeAndSampleRate || opcode == effStartProcess ||
           opcode == effStopProcess;
}

int32_t Events_Copy(BridgeShared* shared, const VstEvents* events) {
    if (!events) return -1;
    int32_t count = events->numEvents < 0 ? 0 : std::min<int32_t>(events->numEvents, BridgeMaxEventsPerCall);
    int32_t copied = 0;
    for (int32_t k = 0; k < count; ++k) {
        const VstEvent* event = events->events[k];
        // Only MIDI events: others carry pointers into this process.
        if (event && event->type == kVstMidiType) std::memcpy(&shared->events[copied++], event, sizeof(VstMidiEvent));
    }
    return copied;
}

void Call_Defer(BridgeProxy* proxy, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    // The bridge reads the deferred calls as a request starts: none may be
    // added while one is out.
    if (!Render_Collect(proxy)) return;
    BridgeShared* shared = proxy->shared;
    bool events = opcode == effProcessEvents;
    if (proxy->deferredCount == BridgeDeferredCapacity || (events && proxy->eventsDeferred))
        if (!Deferred_Flush(proxy)) return;
    BridgeDeferredCall& call = shared->deferred[proxy->deferredCount++];
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.opt = opt;
    call.eventCount = events ? Events_Copy(shared, (const VstEvents*)ptr) : 0;
    proxy->eventsDeferred |= events;
}

// A plug-in's start-up and teardown, a program or a chunk to load and its
// editor may take it far longer than a name or a parameter: those requests
// have the long deadline.
bool Opcode_MayTakeLong(int32_t opcode) {
    switch (opcode) {
    case effOpen:
    case effClose:
    case effSetProgram:
    case effGetProgramName:
    case effSetSampleRate:
    case effSetBlockSize:
    case effMainsChanged:
    case effGetChunk:
    case effSetChunk:
    case effBeginLoadProgram:
    case OpcodeBeginLoadBank:
    case effEditGetRect:
    case effEditOpen:
    case effEditClose:
    case effEditIdle: return true;
    default: return false;
    }
}

uint32_t Opcode_DeadlineMilliseconds(int32_t opcode) {
    return Opcode_MayTakeLong(opcode) ? g_deadlines.longMilliseconds : g_deadlines.requestMilliseconds;
}

BridgePointerKind Pointer_KindOf(int32_t opcode, const void* ptr) {
    if (!ptr) return BridgePointerNone;
    switch (opcode) {
    case effSetProgramName:
    case OpcodeString2Parameter:
    case OpcodeCanDo: return BridgePointerTextIn;
    case effSetChunk:
    case effBeginLoadProgram:
    case OpcodeBeginLoadBank: return BridgePointerBytesIn;
    case effEditGetRect: return BridgePointerRect;
    case effEditOpen: return BridgePointerWindow;
    case effGetChunk: return BridgePointerChunkOut;
    default: return BridgePointerOut;
    }
}

// False when what the pointer holds does not fit the block.
bool Pointer_Send(BridgeProxy* proxy, BridgePointerKind kind, int32_t opcode, VstIntPtr value, const void* ptr) {
    BridgeShared* shared = proxy->shared;
    shared->dataSize = 0;
    if (kind == BridgePointerTextIn) {
        size_t length = strnlen((const char*)ptr, PluginTextBufferSize - 1);
        std::memcpy(shared->data, ptr, length);
        shared->data[length] = 0;
        shared->dataSize = (uint32_t)length + 1;
    } else if (kind == BridgePointerWindow) {
        // Window handles are global: an X11 window id, or an HWND, which
        // another process of either width may parent its own windows to.
        int64_t handle = (int64_t)(intptr_t)ptr;
        std::memcpy(shared->data, &handle, sizeof handle);
        shared->dataSize = sizeof handle;
    } else if (kind == BridgePointerBytesIn) {
        size_t size = opcode == effSetChunk ? (value > 0 ? (size_t)value : 0) : sizeof(VstPatchChunkInfo);
        if (!Data_Fit(proxy, size)) return false;
        shared = proxy->shared;
        std::memcpy(Proxy_Data(proxy, size), ptr, size);
        shared->dataSize = (uint32_t)size;
    }
    return true;
}

// The plug-in's block comes back whole, its size the result. Null when it
// fits; otherwise what does not fit.
const char* Chunk_Receive(BridgeProxy* proxy, void* ptr) {
    const BridgeAnswer& answer = proxy->answer;
    if (answer.offset == BridgeCellLeft) return nullptr;
    if (answer.offset != BridgeCellWritten) return "a chunk's cell neither written nor left";
    if (!Data_Fits(proxy, answer.size)) return "a chunk past the block";
    if (answer.size > 0 && answer.result != (int64_t)answer.size) return "a chunk of another size than its answer";
    void* block = nullptr;
    if (answer.size > 0) {
        if (answer.size > proxy->chunkCapacity) {
            uint8_t* grown = new (std::nothrow) uint8_t[answer.size];
            if (!grown) return nullptr;  // as if the plug-in had left the cell
            delete[] proxy->chunk;
            proxy->chunk = grown;
            proxy->chunkCapacity = answer.size;
        }
        std::memcpy(proxy->chunk, Proxy_Data(proxy, answer.size), answer.size);
        block = proxy->chunk;
    }
    *(void**)ptr = block;
    return nullptr;
}

// What the plug-in wrote through the request's pointer, copied to where
// the caller's pointer points. Null when the answer fits what was asked;
// otherwise what does not fit.
const char* Pointer_Receive(BridgeProxy* proxy, BridgePointerKind kind, void* ptr) {
    const BridgeAnswer& answer = proxy->answer;
    switch (kind) {
    case BridgePointerOut: {
        // The caller's buffer is PluginTextBufferSize bytes, as the bridge's.
        if (answer.size == 0) return nullptr;
        if (answer.offset < 0 || (size_t)answer.offset > PluginTextBufferSize ||
            answer.size > PluginTextBufferSize - (size_t)answer.offset)
            return "an answer outside its buffer";
        std::memcpy((uint8_t*)ptr + answer.offset, proxy->shared->data, answer.size);
        // A text that fills the whole buffer is cut within it.
        if ((size_t)answer.offset + answer.size == PluginTextBufferSize) ((char*)ptr)[PluginTextBufferSize - 1] = 0;
        return nullptr;
    }
    case BridgePointerRect:
        if (answer.offset == BridgeCellLeft) return nullptr;
        if (answer.offset != BridgeCellWritten) return "an editor rectangle's cell neither written nor left";
        if (answer.size != 0 && answer.size != sizeof(ERect)) return "an editor rectangle of another size";
        if (answer.size == sizeof(ERect)) std::memcpy(&proxy->rect, proxy->shared->data, sizeof(ERect));
        *(ERect**)ptr = answer.size == sizeof(ERect) ? &proxy->rect : nullptr;
        return nullptr;
    case BridgePointerChunkOut: return Chunk_Receive(proxy, ptr);
    default: return nullptr;
    }
}

// A block the plug-in handed over that was too large for the request's
// data: fetched into large data made for it. False when that failed (the
// answer is then no block).
bool Chunk_Fetch(BridgeProxy* proxy) {
    uint32_t size = proxy->answer.size;
    if (!Data_Fit(proxy, size)) return false;
    proxy->shared->value = size;
    return Request_Exchange(proxy, BridgeRequestFetch, Opcode_DeadlineMilliseconds(effGetChunk)) &&
           proxy->answer.size == size;
}

VstIntPtr Dispatch_Forward(BridgeProxy* proxy, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    // The block may be resized for the data: nothing may be out.
    if (!Render_Collect(proxy)) return 0;
    BridgePointerKind kind = Pointer_KindOf(opcode, ptr);
    if (kind == BridgePointerWindow && proxy->underWine) kind = BridgePointerOwnWindow;
    bool sent = Pointer_Send(proxy, kind, opcode, value, ptr);
    BridgeShared* shared = proxy->shared;
    if (!sent) return 0;
    shared->opcode = opcode;
    shared->index = index;
    shared->value = value;
    shared->opt = opt;
    shared->pointerKind = kind;
    bool answered = Request_Exchange(proxy, BridgeRequestDispatch, Opcode_DeadlineMilliseconds(opcode));
    // A block larger than the request's data waits in the bridge for a
    // fetch into room made for it; without that room it is no block.
    if (answered && kind == BridgePointerChunkOut && proxy->answer.kept && !Chunk_Fetch(proxy)) {
        proxy->answer.result = 0;
        proxy->answer.size = 0;
    }
    VstIntPtr result = 0;
    if (answered) {
        if (const char* unfit = Pointer_Receive(proxy, kind, ptr)) {
            char why[FailureTextSize];
            std::snprintf(why, sizeof why, "broke the protocol (%s)", unfit);
            Proxy_Fail(proxy, why);
        } else {
            result = (VstIntPtr)proxy->answer.result;
        }
    }
    if (!proxy->failed.load(std::memory_order_acquire)) Data_Release(proxy);
    return result;
}

VstIntPtr VST_CALL Proxy_Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                    float opt) {
    BridgeProxy* proxy = (BridgeProxy*)effect;
    Platform_LockEnter(proxy->lock);
    VstIntPtr result = 0;
    if (!proxy->failed.load(std::memory_order_acquire)) {
        if (Opcode_IsDeferred(opcode))
            Call_Defer(proxy, opcode, index, value, ptr, opt);
        else
            result = Dispatch_Forward(proxy, opcode, index, value, ptr, opt);
    }
    Platform_LockLeave(proxy->lock);
    return result;
}

uint32_t Render_DeadlineMilliseconds(int32_t frames) {
    uint32_t blocks = (uint32_t)(RenderDeadlineBlocks * 1000.0 * frames / HostSampleRate);
    return std::max(blocks, g_deadlines.renderMinimumMilliseconds);
}

void Audio_Receive(BridgeShared* shared, float** outputs, int32_t channels, int32_t frames) {
    const float* audio = BridgeBlock_Audio(shared);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(outputs[c], audio + (size_t)c * frames, (size_t)frames * sizeof(float));
}

// The plug-in processes the buffers in place in the bridge; its inputs are
// its outputs, as the render pass hands them.
bool Process_Forward(BridgeProxy* proxy, float** inputs, float** outputs, int32_t frames) {
    int32_t channels = std::max(proxy->effect.numInputs, proxy->effect.numOutputs);
    // A render begun and not finished is the pass's, not this call's.
    if (proxy->render != RenderIdle || !Audio_Fit(proxy, channels, frames)) return false;
    BridgeShared* shared = proxy->shared;
    float* audio = BridgeBlock_Audio(shared);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(audio + (size_t)c * frames, inputs[c], (size_t)frames * sizeof(float));
    shared->frames = frames;
    shared->channels = channels;
    if (!Request_Exchange(proxy, BridgeRequestProcess, Render_DeadlineMilliseconds(frames))) return false;
    if (proxy->answer.faulted) return false;
    Audio_Receive(shared, outputs, channels, frames);
    return true;
}

void VST_CALL Proxy_ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    BridgeProxy* proxy = (BridgeProxy*)effect;
    Platform_LockEnter(proxy->lock);
    bool done = Process_Forward(proxy, inputs, outputs, frames);
    Channels_Release(proxy);
    Platform_LockLeave(proxy->lock);
    if (!done) throw BridgeCallFailed();
}

float VST_CALL Proxy_GetParameter(AEffect* effect, int32_t index) {
    BridgeProxy* proxy = (BridgeProxy*)effect;
    Platform_LockEnter(proxy->lock);
    proxy->shared->index = index;
    bool done = Request_Exchange(proxy, BridgeRequestGetParameter, g_deadlines.requestMilliseconds) &&
                !proxy->answer.faulted;
    float value = proxy->answer.parameter;
    Platform_LockLeave(proxy->lock);
    if (!done) throw BridgeCallFailed();
    return value;
}

void VST_CALL Proxy_SetParameter(AEffect* effect, int32_t index, float parameter) {
    BridgeProxy* proxy = (BridgeProxy*)effect;
    Platform_LockEnter(proxy->lock);
    proxy->shared->index = index;
    proxy->shared->parameter = parameter;
    bool done = Request_Exchange(proxy, BridgeRequestSetParameter, g_deadlines.requestMilliseconds) &&
                !proxy->answer.faulted;
    Platform_LockLeave(proxy->lock);
    if (!done) throw BridgeCallFailed();
}

void Proxy_Destroy(BridgeProxy* proxy) {
    Platform_ProcessClose(proxy->process);
    Platform_SharedMemoryDestroy(proxy->memory);
    if (proxy->lock) Platform_LockDestroy(proxy->lock);
    delete[] proxy->chunk;
    delete proxy;
}

void Effect_Fill(BridgeProxy* proxy) {
    AEffect& effect = proxy->effect;
    const BridgeEffectFacts& facts = proxy->answer.facts;
    effect.magic = kEffectMagic;
    effect.dispatcher = Proxy_Dispatcher;
    effect.processReplacing = facts.hasProcessReplacing ? Proxy_ProcessReplacing : nullptr;
    effect.getParameter = facts.hasGetParameter ? Proxy_GetParameter : nullptr;
    effect.setParameter = facts.hasSetParameter ? Proxy_SetParameter : nullptr;
    effect.ioRatio = 1.0f;
    effect.object = proxy;
    Facts_Apply(proxy);
}

// Wine makes a missing prefix on its first start, which takes far longer
// than any plug-in's start-up; a bridge ended then would leave it half made.
uint32_t Start_DeadlineMilliseconds(const BridgeProxy* proxy) {
    return proxy->underWine ? std::max(g_deadlines.startMilliseconds, WineStartMilliseconds)
                            : g_deadlines.startMilliseconds;
}

// Until the bridge has mapped the block (it says so before it loads the
// plug-in), or has answered, or has ended, or the time ran out.
void Mapped_Await(BridgeProxy* proxy) {
    BridgeShared* shared = proxy->shared;
    double until = Platform_NowSeconds() + Start_DeadlineMilliseconds(proxy) / 1000.0;
    for (;;) {
        uint32_t seen = shared->answer.load(std::memory_order_acquire);
        if (seen != 0 || shared->bridgeMapped.load(std::memory_order_acquire)) return;
        if (!Platform_ProcessIsRunning(proxy->process) || Platform_NowSeconds() >= until) return;
        BridgeWord_Sleep(proxy->memory, BridgeWordAnswer, shared->answer, shared->librarySleeping, seen,
                         WaitSliceMicroseconds);
    }
}

// The bridge's first answer: the plug-in's instance, or why there is none.
bool Hello_Await(BridgeProxy* proxy) {
    proxy->sequence = 1;
    uint32_t deadline = Start_DeadlineMilliseconds(proxy);
    if (!Answer_Await(proxy, 1, deadline, SpinSeconds)) {
        if (Platform_ProcessIsRunning(proxy->process))
            LastError_Format("the plug-in's bridge did not answer within %g s during its start-up", deadline / 1000.0);
        else
            LastError_Set("the plug-in's bridge ended during its start-up");
        return false;
    }
    Answer_Read(proxy);
    const BridgeAnswer& answer = proxy->answer;
    if (answer.result != 1) {
        // Copied out before it is read as a text: the block may change.
        char text[HelloTextSize];
        size_t length = std::min<size_t>(answer.size, sizeof text - 1);
        std::memcpy(text, proxy->shared->data, length);
        text[length] = 0;
        LastError_Format("in the bridge: %s", text);
        return false;
    }
    if (!Facts_AreSane(answer.facts)) {
        LastError_Format("the plug-in's bridge %s during its start-up", AbsurdCountsText);
        return false;
    }
    return true;
}

}  // namespace

AEffect* Bridge_Open(const char* path) {
    BridgeProgram program;
    if (!Platform_ProcessSupported()) {
        LastError_Set("plug-ins cannot be served from a bridge process on this platform");
        return nullptr;
    }
    if (!path || !Bridge_ProgramFor(path, &program)) {
        char kind[160];
        const char* described = path ? LibraryKind_Describe(path, kind, sizeof kind) : nullptr;
        if (described)
            LastError_Format("no bridge program here serves %s", described);
        else
            LastError_Set("the bridge program for this kind of plug-in cannot be found");
        return nullptr;
    }
    BridgeProxy* proxy = new (std::nothrow) BridgeProxy();
    if (!proxy) {
        LastError_Set("out of memory");
        return nullptr;
    }
    proxy->lock = Platform_LockCreate();
    proxy->underWine = program.underWine;
    size_t size = BridgeBlock_Size(0, 0);
    proxy->memory = program.underWine ? Platform_SharedMemoryCreateForWine(size, BridgeBlockLimit)
                                      : Platform_SharedMemoryCreate(size, BridgeBlockLimit);
    proxy->shared = (BridgeShared*)Platform_SharedMemoryAddress(proxy->memory);
    if (!proxy->lock || !proxy->shared) {
        LastError_Set("no shared memory for the bridge");
        Proxy_Destroy(proxy);
        return nullptr;
    }
    proxy->shared->magic = BridgeMagic;
    proxy->shared->layoutVersion = BridgeLayoutVersion;
    proxy->shared->blockSize = (uint32_t)size;
    proxy->sizes = BridgeBlockSizes{size, 0, 0};
    proxy->shared->timeInfo = HostTimeInfo;
    // The start counts as request 1, answered once the plug-in is there.
    proxy->shared->request.store(1, std::memory_order_relaxed);
    const char* arguments[] = {program.path, path, nullptr};
    proxy->process = program.underWine ? Platform_WineProgramStart(program.path, path, proxy->memory)
                                       : Platform_ProcessStart(program.path, arguments, proxy->memory);
    if (!proxy->process) {
        LastError_Format("the bridge %s could not be started", program.path);
        Proxy_Destroy(proxy);
        return nullptr;
    }
    // A block with a name loses it as soon as both sides have it mapped.
    if (program.underWine) Mapped_Await(proxy);
    Platform_SharedMemoryUnlink(proxy->memory);
    bool started = Hello_Await(proxy);
    if (!started) {
        Proxy_Destroy(proxy);
        return nullptr;
    }
    Effect_Fill(proxy);
    if (!Registry_Add(proxy)) {
        LastError_Set("out of memory");
        Proxy_Destroy(proxy);
        return nullptr;
    }
    g_open.fetch_add(1, std::memory_order_relaxed);
    return &proxy->effect;
}

void Bridge_Close(AEffect* effect) {
    BridgeProxy* proxy = Proxy_Of(effect);
    if (!proxy) return;
    Registry_Remove(proxy);
    Platform_LockEnter(proxy->lock);
    if (Render_Collect(proxy) && !proxy->failed.load(std::memory_order_acquire)) {
        Deferred_Flush(proxy);
        Request_Publish(proxy, BridgeRequestQuit);
        Platform_ProcessWait(proxy->process, QuitWaitMilliseconds);
    }
    Platform_LockLeave(proxy->lock);
    Proxy_Destroy(proxy);
    g_open.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

// The pass's calls before processing, and the render over silence itself,
// sent without waiting. The caller holds the proxy's lock.
bool Render_Begin(BridgeProxy* proxy, const VstEvents* events, int32_t frames, float sampleRate) {
    int32_t channels = std::max(proxy->effect.numInputs, proxy->effect.numOutputs);
    if (!Audio_Fit(proxy, channels, frames)) return false;
    Call_Defer(proxy, effProcessEvents, 0, 0, (void*)events, 0.0f);
    Call_Defer(proxy, effSetBlockSizeAndSampleRate, 0, frames, nullptr, sampleRate);
    Call_Defer(proxy, effStartProcess, 0, 0, nullptr, 0.0f);
    if (proxy->failed.load(std::memory_order_acquire)) return false;
    BridgeShared* shared = proxy->shared;
    std::memset(BridgeBlock_Audio(shared), 0, (size_t)channels * (size_t)frames * sizeof(float));
    shared->frames = frames;
    shared->channels = channels;
    proxy->renderFrames = frames;
    proxy->renderChannels = channels;
    proxy->render = RenderBegun;
    proxy->renderNumber = Request_Publish(proxy, BridgeRequestProcess);
    return true;
}

// The pass's call after processing, as the plug-in would hear it in process:
// only after a render it returned from.
void Render_Close(BridgeProxy* proxy) {
    bool returned = proxy->render == RenderAnswered && !proxy->renderFaulted;
    proxy->render = RenderIdle;
    if (returned) Call_Defer(proxy, effStopProcess, 0, 0, nullptr, 0.0f);
}

BridgeProxy* Proxy_OfRendered(AEffect* effect) { return Bridge_IsRenderedProxy(effect) ? (BridgeProxy*)effect : nullptr; }

}  // namespace

// By its routine, without the registry: the render pass holds the effect,
// so it is alive.
bool Bridge_IsRenderedProxy(const AEffect* effect) {
    return effect && effect->dispatcher == Proxy_Dispatcher && effect->processReplacing;
}

bool Bridge_BeginRender(AEffect* effect, const VstEvents* events, int32_t frames, float sampleRate) {
    BridgeProxy* proxy = Proxy_OfRendered(effect);
    if (!proxy) return false;
    Platform_LockEnter(proxy->lock);
    bool begun = !proxy->failed.load(std::memory_order_acquire) && proxy->render == RenderIdle &&
                 Render_Begin(proxy, events, frames, sampleRate);
    Platform_LockLeave(proxy->lock);
    return begun;
}

bool Bridge_IsRenderBegun(AEffect* effect) {
    BridgeProxy* proxy = Proxy_OfRendered(effect);
    if (!proxy) return false;
    Platform_LockEnter(proxy->lock);
    bool begun = proxy->render != RenderIdle;
    Platform_LockLeave(proxy->lock);
    return begun;
}

bool Bridge_FinishRender(AEffect* effect, float** outputs, int32_t buffers, int32_t frames) {
    BridgeProxy* proxy = Proxy_OfRendered(effect);
    if (!proxy) return false;
    Platform_LockEnter(proxy->lock);
    bool done = Render_Collect(proxy) && proxy->render == RenderAnswered && !proxy->renderFaulted &&
                proxy->renderFrames == frames;
    // Counts lowered by an answer since the render began leave the pass
    // fewer buffers than the render filled.
    if (done) Audio_Receive(proxy->shared, outputs, std::min(proxy->renderChannels, buffers), frames);
    Render_Close(proxy);
    Channels_Release(proxy);
    Platform_LockLeave(proxy->lock);
    return done;
}

void Bridge_EndRender(AEffect* effect) {
    BridgeProxy* proxy = Proxy_OfRendered(effect);
    if (!proxy) return;
    Platform_LockEnter(proxy->lock);
    if (proxy->render != RenderIdle) {
        Render_Collect(proxy);
        Render_Close(proxy);
    }
    Platform_LockLeave(proxy->lock);
}

bool Bridge_IsProxy(const AEffect* effect) { return Proxy_Of(effect) != nullptr; }

int32_t Bridge_Running() { return g_open.load(std::memory_order_relaxed); }

uint32_t Bridge_ProcessId(const AEffect* effect) {
    BridgeProxy* proxy = Proxy_Of(effect);
    return proxy && !proxy->failed.load(std::memory_order_acquire) ? Platform_ProcessId(proxy->process) : 0;
}

bool Bridge_HasFailed(const AEffect* effect) {
    BridgeProxy* proxy = Proxy_Of(effect);
    return proxy && proxy->failed.load(std::memory_order_acquire);
}

const char* Bridge_Failure(const AEffect* effect) {
    BridgeProxy* proxy = Proxy_Of(effect);
    return proxy && proxy->failed.load(std::memory_order_acquire) ? proxy->failure : nullptr;
}

bool Bridge_ReadPluginBlock(AEffect* effect, const char* getter, void* buffer, uint32_t size) {
    BridgeProxy* proxy = Proxy_Of(effect);
    if (!proxy || !getter || size > BridgeDataCapacity || std::strlen(getter) >= 256) return false;
    Platform_LockEnter(proxy->lock);
    bool done = Render_Collect(proxy) && Data_Fit(proxy, size);
    BridgeShared* shared = proxy->shared;
    std::strcpy((char*)shared->data, getter);
    shared->value = size;
    done = done && Deferred_Flush(proxy) &&
           Request_Exchange(proxy, BridgeRequestReadSymbol, g_deadlines.requestMilliseconds) &&
           proxy->answer.size == size;
    if (done) std::memcpy(buffer, Proxy_Data(proxy, size), size);
    Data_Release(proxy);
    Platform_LockLeave(proxy->lock);
    return done;
}

size_t Bridge_BlockSize(const AEffect* effect) {
    BridgeProxy* proxy = Proxy_Of(effect);
    if (!proxy) return 0;
    Platform_LockEnter(proxy->lock);
    size_t size = proxy->sizes.mapped;
    Platform_LockLeave(proxy->lock);
    return size;
}

BridgeDeadlines* Bridge_Deadlines() { return &g_deadlines; }
