// The exchange of one request and its answer through the shared block:
// sending it, waiting for the answer and reading it once, checked; ending
// a bridge that failed; and the block's size.
//
// Waiting spins briefly (a render in the bridge often answers within it),
// then sleeps on the answer word in slices, looking after each whether the
// bridge is still alive, so a bridge that died is noticed in one slice, not
// at the deadline.
//
// Whatever the bridge writes into the block is the plug-in's to choose, so
// it is read as untrusted input: each value of an answer is read once into
// the proxy, and every size, offset and count is checked against the buffer
// it lands in before it is used. A bridge whose answer does not fit is
// ended, as one that died.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "bridge/BridgeProxy.h"
#include "host/Host.h"
#include "host/Transport.h"

namespace {

const double RenderSpinSeconds = 1e-3;
const uint32_t KillWaitMilliseconds = 200;
const uint32_t RenderDeadlineBlocks = 4;

// Counts beyond these in a bridge's answer size nothing real: no instrument
// has that many channels, programs or parameters, and each would cost the
// loader or a render pass a round trip or a buffer.
const int32_t AnswerChannelsLimit = 1024;
const int32_t AnswerProgramsLimit = 1 << 16;
const int32_t AnswerParamsLimit = 1 << 20;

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

}  // namespace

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

namespace {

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

}  // namespace

void TimeInfo_Send(BridgeShared* shared) {
    shared->timeInfo = HostTimeInfo;
    shared->timeInfo.sampleRate = (double)Host_SampleRate();
}

// Hands the bridge the request in the block, with the calls deferred so
// far; its number.
uint32_t Request_Publish(BridgeProxy* proxy, BridgeRequestKind kind) {
    BridgeShared* shared = proxy->shared;
    shared->kind = kind;
    TimeInfo_Send(shared);
    shared->deferredCount = proxy->deferredCount;
    uint32_t number = ++proxy->sequence;
    BridgeWord_Publish(proxy->memory, BridgeWordRequest, shared->request, shared->bridgeSleeping, number);
    return number;
}

// Sends the request waiting in the block, with the deferred calls before it.
// The caller holds the proxy's lock. False when the bridge is gone.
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

uint32_t Render_DeadlineMilliseconds(int32_t frames) {
    uint32_t blocks = (uint32_t)(RenderDeadlineBlocks * 1000.0 * frames / Host_SampleRate());
    return std::max(blocks, g_deadlines.renderMinimumMilliseconds);
}

// ---- The block's size ----
//
// The head is always there; the audio grows to the largest render so far,
// and the large data is made for one request and released after it. The
// sizes go to the bridge with the next request. The caller holds the
// proxy's lock, and no request is out: the bridge then touches nothing past
// the head.

namespace {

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

}  // namespace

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
    return BridgeBlock_Large(proxy->shared, proxy->sizes.audioFloats);
}
