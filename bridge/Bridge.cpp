// The library's side of a bridge: the registry of open proxies, the proxy
// AEffect's routines (dispatcher, processReplacing, parameters), the bridge
// process's start and end, the render a mix begins and a pass finishes, and
// the Bridge_* functions bridge/Bridge.h declares. The exchange of a request
// and its answer is BridgeExchange.cpp's; what crosses with a dispatcher
// request, BridgeDispatch.cpp's.
//
// A proxy serves one request at a time under its own lock, so the render
// thread and a caller's thread setting a parameter take turns, as they would
// inside a plug-in that is not thread-safe.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/BridgeProtocol.h"
#include "bridge/BridgeProxy.h"
#include "bridge/LibraryKind.h"
#include "host/Host.h"
#include "host/LastError.h"

namespace {

const uint32_t QuitWaitMilliseconds = 500;
const uint32_t WineStartMilliseconds = 120000;
const size_t HelloTextSize = 256;

// Thrown from the proxy's audio and parameter routines when the call did not
// happen: the host's fault guard takes it as the plug-in's fault.
struct BridgeCallFailed {};

}  // namespace

BridgeDeadlines g_deadlines = {1000, 250, 10000, 10000};

namespace {

std::atomic<int32_t> g_open{0};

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
    Embed_End(proxy);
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
    TimeInfo_Send(proxy->shared);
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
