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
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "host/Bridge.h"
#include "host/BridgeProtocol.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "host/LibraryKind.h"

namespace {

const double SpinSeconds = 50e-6;
const double RenderSpinSeconds = 1e-3;
const uint32_t WaitSliceMicroseconds = 10000;
const uint32_t QuitWaitMilliseconds = 500;
const uint32_t KillWaitMilliseconds = 200;
const uint32_t RenderDeadlineBlocks = 4;
const uint32_t WineStartMilliseconds = 120000;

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

struct BridgeProxy {
    AEffect effect;  // first: the host's AEffect* is the proxy's address
    PlatformLock* lock;
    PlatformProcess* process;
    PlatformSharedMemory* memory;
    BridgeShared* shared;
    uint32_t sequence;
    std::atomic<bool> failed;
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
BridgeDeadlines g_deadlines = {1000, 250, 10000};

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

void Facts_Apply(BridgeProxy* proxy) {
    const BridgeEffectFacts& facts = proxy->shared->facts;
    AEffect& effect = proxy->effect;
    Field_Update(effect.numPrograms, facts.numPrograms);
    Field_Update(effect.numParams, facts.numParams);
    Field_Update(effect.numInputs, facts.numInputs);
    Field_Update(effect.numOutputs, facts.numOutputs);
    Field_Update(effect.flags, facts.flags);
    Field_Update(effect.initialDelay, facts.initialDelay);
    Field_Update(effect.uniqueID, facts.uniqueID);
    Field_Update(effect.version, facts.version);
}


void Proxy_Fail(BridgeProxy* proxy) {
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
    proxy->shared->deferredCount = 0;
    proxy->eventsDeferred = false;
    if (!answered) {
        Proxy_Fail(proxy);
        return false;
    }
    Facts_Apply(proxy);
    return true;
}

bool Request_Exchange(BridgeProxy* proxy, BridgeRequestKind kind, uint32_t milliseconds) {
    BridgeShared* shared = proxy->shared;
    // One request at a time: a render begun is answered first.
    if (!Render_Collect(proxy)) return false;
    if (proxy->failed.load(std::memory_order_acquire)) return false;
    shared->kind = kind;
    shared->timeInfo = HostTimeInfo;
    uint32_t number = ++proxy->sequence;
    BridgeWord_Publish(proxy->memory, BridgeWordRequest, shared->request, shared->bridgeSleeping, number);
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
    proxy->renderFaulted = proxy->shared->faulted != 0;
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
    BridgeShared* shared = proxy->shared;
    if (shared->audioFloats == audioFloats && shared->largeSize == largeSize) return true;
    size_t size = BridgeBlock_Size(audioFloats, largeSize);
    if (size != shared->blockSize && !Platform_SharedMemoryResize(proxy->memory, size)) return false;
    shared = proxy->shared = (BridgeShared*)Platform_SharedMemoryAddress(proxy->memory);
    shared->blockSize = (uint32_t)size;
    shared->audioFloats = audioFloats;
    shared->largeSize = largeSize;
    return true;
}

bool Audio_Fit(BridgeProxy* proxy, int32_t channels, int32_t frames) {
    if (channels < 0 || frames < 0 || (size_t)channels * (size_t)frames > BridgeAudioCapacity) return false;
    uint32_t floats = (uint32_t)channels * (uint32_t)frames;
    return floats <= proxy->shared->audioFloats || Block_Fit(proxy, floats, proxy->shared->largeSize);
}

// Room for size bytes of data: inline, or large data made for them.
bool Data_Fit(BridgeProxy* proxy, size_t size) {
    if (size > BridgeDataCapacity) return false;
    return size <= BridgeInlineCapacity || Block_Fit(proxy, proxy->shared->audioFloats, (uint32_t)size);
}

void Data_Release(BridgeProxy* proxy) { Block_Fit(proxy, proxy->shared->audioFloats, 0); }

bool Deferred_Flush(BridgeProxy* proxy) {
    if (proxy->shared->deferredCount == 0) return true;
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
    if (shared->deferredCount == BridgeDeferredCapacity || (events && proxy->eventsDeferred))
        if (!Deferred_Flush(proxy)) return;
    BridgeDeferredCall& call = shared->deferred[shared->deferredCount++];
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.opt = opt;
    call.eventCount = events ? Events_Copy(shared, (const VstEvents*)ptr) : 0;
    proxy->eventsDeferred |= events;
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
        size_t length = strnlen((const char*)ptr, BridgeOutBufferSize - 1);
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
        std::memcpy(BridgeBlock_Data(shared, size), ptr, size);
        shared->dataSize = (uint32_t)size;
    }
    return true;
}

void Chunk_Receive(BridgeProxy* proxy, void* ptr) {
    BridgeShared* shared = proxy->shared;
    if (shared->answerOffset == 0) return;  // the plug-in left the cell as it was
    void* block = nullptr;
    if (shared->answerSize > 0) {
        if (shared->answerSize > proxy->chunkCapacity) {
            uint8_t* grown = new (std::nothrow) uint8_t[shared->answerSize];
            if (!grown) return;
            delete[] proxy->chunk;
            proxy->chunk = grown;
            proxy->chunkCapacity = shared->answerSize;
        }
        std::memcpy(proxy->chunk, BridgeBlock_Data(shared, shared->answerSize), shared->answerSize);
        block = proxy->chunk;
    }
    *(void**)ptr = block;
}

void Pointer_Receive(BridgeProxy* proxy, BridgePointerKind kind, void* ptr) {
    BridgeShared* shared = proxy->shared;
    switch (kind) {
    case BridgePointerOut:
        if (shared->answerSize > 0) std::memcpy((uint8_t*)ptr + shared->answerOffset, shared->data, shared->answerSize);
        break;
    case BridgePointerRect:
        if (shared->answerOffset == 0) break;
        if (shared->answerSize == sizeof(ERect)) std::memcpy(&proxy->rect, shared->data, sizeof(ERect));
        *(ERect**)ptr = shared->answerSize == sizeof(ERect) ? &proxy->rect : nullptr;
        break;
    case BridgePointerChunkOut: Chunk_Receive(proxy, ptr); break;
    default: break;
    }
}

bool Answer_Fits(const BridgeShared* shared) {
    return shared->answerSize <= BridgeInlineCapacity || shared->answerSize <= shared->largeSize;
}

// A block the plug-in handed over that was too large for the request's
// data: fetched into large data made for it. False when that failed (the
// answer is then no block).
bool Chunk_Fetch(BridgeProxy* proxy) {
    BridgeShared* shared = proxy->shared;
    uint32_t size = shared->answerSize;
    shared->answerKept = 0;
    if (!Data_Fit(proxy, size)) return false;
    proxy->shared->value = size;
    return Request_Exchange(proxy, BridgeRequestFetch, g_deadlines.requestMilliseconds) &&
           proxy->shared->answerSize == size;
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
    bool answered = Request_Exchange(proxy, BridgeRequestDispatch, g_deadlines.requestMilliseconds);
    if (answered && kind == BridgePointerChunkOut && proxy->shared->answerKept && !Chunk_Fetch(proxy)) {
        proxy->shared->result = 0;
        proxy->shared->answerSize = 0;
    }
    // Data the answer says it holds lies where the block has room for it.
    if (answered && !Answer_Fits(proxy->shared)) {
        proxy->shared->result = 0;
        proxy->shared->answerSize = 0;
    }
    VstIntPtr result = 0;
    if (answered) {
        Pointer_Receive(proxy, kind, ptr);
        result = (VstIntPtr)proxy->shared->result;
    }
    Data_Release(proxy);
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
    if (shared->faulted) return false;
    Audio_Receive(shared, outputs, channels, frames);
    return true;
}

void VST_CALL Proxy_ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    BridgeProxy* proxy = (BridgeProxy*)effect;
    Platform_LockEnter(proxy->lock);
    bool done = Process_Forward(proxy, inputs, outputs, frames);
    Platform_LockLeave(proxy->lock);
    if (!done) throw BridgeCallFailed();
}

float VST_CALL Proxy_GetParameter(AEffect* effect, int32_t index) {
    BridgeProxy* proxy = (BridgeProxy*)effect;
    Platform_LockEnter(proxy->lock);
    proxy->shared->index = index;
    bool done = Request_Exchange(proxy, BridgeRequestGetParameter, g_deadlines.requestMilliseconds) &&
                !proxy->shared->faulted;
    float value = proxy->shared->parameter;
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
                !proxy->shared->faulted;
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
    const BridgeEffectFacts& facts = proxy->shared->facts;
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
    if (!Answer_Await(proxy, 1, Start_DeadlineMilliseconds(proxy), SpinSeconds)) {
        LastError_Set(Platform_ProcessIsRunning(proxy->process) ? "the bridge did not start in time"
                                                                : "the bridge process ended while starting");
        return false;
    }
    BridgeShared* shared = proxy->shared;
    if (shared->result != 1) {
        shared->data[std::min<size_t>(shared->answerSize, 255)] = 0;
        LastError_Format("in the bridge: %s", (const char*)shared->data);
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
        BridgeShared* shared = proxy->shared;
        shared->kind = BridgeRequestQuit;
        BridgeWord_Publish(proxy->memory, BridgeWordRequest, shared->request, shared->bridgeSleeping,
                           ++proxy->sequence);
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
    shared->kind = BridgeRequestProcess;
    shared->timeInfo = HostTimeInfo;
    proxy->renderNumber = ++proxy->sequence;
    proxy->renderFrames = frames;
    proxy->renderChannels = channels;
    proxy->render = RenderBegun;
    BridgeWord_Publish(proxy->memory, BridgeWordRequest, shared->request, shared->bridgeSleeping, proxy->renderNumber);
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

bool Bridge_FinishRender(AEffect* effect, float** outputs, int32_t frames) {
    BridgeProxy* proxy = Proxy_OfRendered(effect);
    if (!proxy) return false;
    Platform_LockEnter(proxy->lock);
    bool done = Render_Collect(proxy) && proxy->render == RenderAnswered && !proxy->renderFaulted &&
                proxy->renderFrames == frames;
    if (done) Audio_Receive(proxy->shared, outputs, proxy->renderChannels, frames);
    Render_Close(proxy);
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
           shared->answerSize == size;
    if (done) std::memcpy(buffer, BridgeBlock_Data(shared, size), size);
    Data_Release(proxy);
    Platform_LockLeave(proxy->lock);
    return done;
}

size_t Bridge_BlockSize(const AEffect* effect) {
    BridgeProxy* proxy = Proxy_Of(effect);
    if (!proxy) return 0;
    Platform_LockEnter(proxy->lock);
    size_t size = proxy->shared->blockSize;
    Platform_LockLeave(proxy->lock);
    return size;
}

BridgeDeadlines* Bridge_Deadlines() { return &g_deadlines; }
