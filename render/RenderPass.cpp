// One plug-in over one block: hand over its queued events, announce the
// block, convert the 16-bit input into float channel buffers, let the
// plug-in process them in place while it is switched on, convert back.
//
// The channel buffers and their table live in a render context, kept
// between passes and grown when a larger block or more channels come, so a
// pass in steady state allocates nothing. The threads of the caller share
// one context under EngineLock; each worker of the render pool has its own.
// Each pass must start the buffers at 0.0: the stereo conversion back
// clears the two buffers it reads as it goes, and the next pass zeroes only
// what is not known to be clear.
//
// The buffers sit at the end of the storage, so the last one ends where
// the guard zone begins: a plug-in that writes past its frames reaches it.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "bridge/Bridge.h"
#include "host/Host.h"
#include "render/Pcm.h"
#include "render/PoolArray.h"
#include "render/Render.h"
#include "render/RenderPass.h"
#include "render/Simd.h"

#if defined(__SANITIZE_ADDRESS__)
#define RENDER_POISON_GUARD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RENDER_POISON_GUARD 1
#endif
#endif
#if defined(RENDER_POISON_GUARD)
#include <sanitizer/asan_interface.h>
#endif

struct RenderContext {
    PoolArray<float> storage;  // followed by the guard zone
    PoolArray<float*> table;
    // Buffers 0 to clearChannels - 1 from clearBase on, clearStride apart,
    // hold 0.0 in their first clearFrames elements.
    const float* clearBase;
    size_t clearChannels;
    size_t clearFrames;
    size_t clearStride;
    VstEvent* eventScratch[MaxQueuedMidiEvents];  // the merge's other half
};

void Pcm_ToFloatStereo(const int16_t* input, float* left, float* right, size_t frames) {
    size_t f = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(PcmToFloatScale);
    for (; f + 4 <= frames; f += 4) {
        __m128i samples = _mm_loadu_si128((const __m128i*)(input + 2 * f));
        __m128 low = _mm_mul_ps(_mm_cvtepi32_ps(Pcm_WidenLow(samples)), scale);    // L0 R0 L1 R1
        __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(Pcm_WidenHigh(samples)), scale);  // L2 R2 L3 R3
        _mm_storeu_ps(left + f, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + f, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; f < frames; ++f) {
        left[f] = input[2 * f] * PcmToFloatScale;
        right[f] = input[2 * f + 1] * PcmToFloatScale;
    }
}

const size_t ChannelAlignFloats = 16;  // each buffer starts on a 64-byte boundary

size_t Channel_Stride(size_t frames) {
    return (frames + ChannelAlignFloats - 1) / ChannelAlignFloats * ChannelAlignFloats;
}

namespace {

const size_t ChannelLeastFloats = 4096;
const size_t GuardFloats = 64;
const uint32_t GuardPattern = 0x7FC0A5A5u;  // a not-a-number no arithmetic produces

#if defined(RENDER_POISON_GUARD) || !defined(NDEBUG)
const bool GuardChecked = true;
#else
const bool GuardChecked = false;
#endif

std::atomic<uint32_t> g_guardBreaches{0};

RenderContext g_shared = {};

float* Guard_Start(RenderContext* context) { return context->storage.items + context->storage.capacity; }

void Guard_Seal(RenderContext* context) {
    float* guard = Guard_Start(context);
    for (size_t i = 0; i < GuardFloats; ++i) std::memcpy(guard + i, &GuardPattern, sizeof GuardPattern);
#if defined(RENDER_POISON_GUARD)
    ASAN_POISON_MEMORY_REGION(guard, GuardFloats * sizeof(float));
#endif
}

void Guard_Open(RenderContext* context) {
#if defined(RENDER_POISON_GUARD)
    if (context->storage.block) ASAN_UNPOISON_MEMORY_REGION(Guard_Start(context), GuardFloats * sizeof(float));
#else
    (void)context;
#endif
}

// After the plug-in ran: was anything written past the storage?
void Guard_Check(RenderContext* context) {
    if (!GuardChecked) return;
    Guard_Open(context);
    const float* guard = Guard_Start(context);
    bool intact = true;
    for (size_t i = 0; i < GuardFloats && intact; ++i) intact = std::memcmp(guard + i, &GuardPattern, sizeof GuardPattern) == 0;
    if (!intact) g_guardBreaches.fetch_add(1, std::memory_order_relaxed);
    Guard_Seal(context);
}


bool Channels_GrowStorage(RenderContext* context, size_t floats) {
    if (context->storage.block && floats <= context->storage.capacity) return true;
    Guard_Open(context);
    if (!PoolArray_Reserve(context->storage, floats, ChannelLeastFloats, GuardFloats * sizeof(float))) {
        if (context->storage.block) Guard_Seal(context);
        return false;
    }
    context->clearChannels = 0;
    Guard_Seal(context);
    return true;
}

// The table of count buffers of frames floats each, the buffers from
// firstZeroed on holding 0.0 (those below are about to be filled from the
// input). Null when the memory cannot be had.
// Room for count buffers of frames floats each, and their table.
bool Channels_Reserve(RenderContext* context, size_t count, size_t frames) {
    size_t stride = Channel_Stride(frames);
    if (stride != 0 && count > SIZE_MAX / sizeof(float) / stride) return false;
    return Channels_GrowStorage(context, count * stride) && PoolArray_Reserve(context->table, count, 16);
}

float** Channels_Prepare(RenderContext* context, size_t count, size_t frames, size_t firstZeroed) {
    if (!Channels_Reserve(context, count, frames)) return nullptr;
    size_t stride = Channel_Stride(frames);
    float* base = Guard_Start(context) - count * stride;
    bool layoutKept = base == context->clearBase && stride == context->clearStride && frames <= context->clearFrames;
    size_t clear = layoutKept ? context->clearChannels : 0;
    for (size_t c = 0; c < count; ++c) {
        context->table.items[c] = base + c * stride;
        if (c >= firstZeroed && c >= clear) std::memset(context->table.items[c], 0, frames * sizeof(float));
    }
    context->clearChannels = 0;  // the plug-in may write any of them
    return context->table.items;
}

void Channels_MarkClear(RenderContext* context, float** buffers, size_t channels, size_t frames) {
    context->clearBase = buffers[0];
    context->clearChannels = channels;
    context->clearFrames = frames;
    context->clearStride = Channel_Stride(frames);
}

void Convert_In(const int16_t* input, float** buffers, size_t channels, size_t frames) {
    if (channels == 2) return Pcm_ToFloatStereo(input, buffers[0], buffers[1], frames);
    for (size_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f) buffers[c][f] = input[f * channels + c] * PcmToFloatScale;
}

// Reads both buffers into the block and leaves them at 0.0.
void Convert_OutStereo(RenderContext* context, float** buffers, int16_t* output, size_t frames) {
    float* left = buffers[0];
    float* right = buffers[1];
    size_t f = Simd_Active()->ConvertOutStereo(left, right, output, frames);
    for (; f < frames; ++f) {
        output[2 * f] = Pcm_FromUnit(left[f]);
        output[2 * f + 1] = Pcm_FromUnit(right[f]);
        left[f] = 0.0f;
        right[f] = 0.0f;
    }
    Channels_MarkClear(context, buffers, 2, frames);
}

void Convert_Out(RenderContext* context, float** buffers, int16_t* output, size_t channels, size_t frames) {
    if (channels == 2) return Convert_OutStereo(context, buffers, output, frames);
    for (size_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f) output[f * channels + c] = Pcm_FromUnit(buffers[c][f]);
}

// ---- Events ----
//
// Plug-ins expect every event inside the block and in ascending order, so
// the table is ordered by the offsets the events were sent with (stably:
// events of one offset keep the order they were sent in), and then each
// offset is clamped into the block. Sending is nearly always in order
// already, so that is checked first.

int32_t Event_Offset(const VstEvent* event) { return event->deltaFrames; }

bool Events_InOrder(VstEvent* const* events, int32_t count) {
    for (int32_t k = 1; k < count; ++k)
        if (Event_Offset(events[k]) < Event_Offset(events[k - 1])) return false;
    return true;
}

void Events_Merge(VstEvent* const* from, int32_t begin, int32_t middle, int32_t end, VstEvent** to) {
    int32_t left = begin, right = middle;
    for (int32_t k = begin; k < end; ++k) {
        bool takeLeft = right >= end || (left < middle && Event_Offset(from[left]) <= Event_Offset(from[right]));
        to[k] = takeLeft ? from[left++] : from[right++];
    }
}

// A bottom-up merge sort between the table and the scratch.
void Events_Sort(VstEvent** events, int32_t count, VstEvent** scratch) {
    VstEvent** from = events;
    VstEvent** to = scratch;
    for (int32_t width = 1; width < count; width *= 2) {
        for (int32_t begin = 0; begin < count; begin += 2 * width) {
            int32_t middle = begin + width < count ? begin + width : count;
            int32_t end = begin + 2 * width < count ? begin + 2 * width : count;
            Events_Merge(from, begin, middle, end, to);
        }
        VstEvent** swap = from;
        from = to;
        to = swap;
    }
    if (from != events) std::memcpy(events, from, (size_t)count * sizeof *events);
}

// A plug-in takes the events it is handed as those of the next block it
// processes, and many keep them until then. So a pass hands the queue over
// only when the plug-in processes a block of frames after it: a plug-in
// that is switched off is handed an empty table (its queue is dropped, as
// it would never be played), and a pass of no frames leaves the queue for
// the next pass that has them. Otherwise events would reach a later block
// with offsets that are not its own, out of order or past its end.
bool Events_AreHandedOver(size_t frames, bool active) { return active && frames > 0; }

// Whether a queued event goes with a block of frames: one sent with an
// offset always does; a stamped one in a live block only once its frame is
// inside (or behind) it, and outside a live block at once.
bool Event_IsDue(int64_t due, bool live, int64_t first, size_t frames) {
    return due == EventDueNow || !live || due < first + (int64_t)frames;
}

// A stamped event's offset: its frame within the block, or the block's
// start for one that came too late for its own.
void Event_PlaceStamped(VstMidiEvent* event, int64_t due, bool live, int64_t first) {
    event->deltaFrames = live && due > first ? (int32_t)(due - first) : 0;
}

void EventBlock_Build(RenderContext* context, PluginSlot* slot, size_t frames, bool active) {
    bool handing = Events_AreHandedOver(frames, active);
    if (handing) MidiQueue_Compact(slot);
    int32_t queued = handing ? slot->PendingEvents : 0;
    if (queued < 0) queued = 0;
    if (queued > MaxQueuedMidiEvents) queued = MaxQueuedMidiEvents;
    int64_t first = 0;
    bool live = MidiQueue_LiveBlock(&first);
    VstEvent** events = slot->EventBlock.events;
    int32_t count = 0;
    for (int32_t k = 0; k < queued; ++k) {
        int64_t due = slot->EventDue[k];
        if (!Event_IsDue(due, live, first, frames)) continue;
        if (due != EventDueNow) Event_PlaceStamped(&slot->MidiEvents[k], due, live, first);
        events[count++] = (VstEvent*)&slot->MidiEvents[k];
    }
    slot->EventBlock.numEvents = count;
    slot->EventBlock.reserved = 0;
    if (!Events_InOrder(events, count)) Events_Sort(events, count, context->eventScratch);
    int32_t last = frames > 0 ? (int32_t)frames - 1 : 0;  // frames is at most 2^30
    for (int32_t k = 0; k < count; ++k) {
        int32_t& offset = ((VstMidiEvent*)events[k])->deltaFrames;
        offset = offset < 0 ? 0 : (offset > last ? last : offset);
    }
}

// After the table went over: the queue is empty again, unless it waits for
// a pass with frames. Events stamped for a later block stay; those handed
// over are marked, to go once the plug-in has processed them, and those
// that came too late for their own block are counted.
void Queue_Settle(PluginSlot* slot, size_t frames, bool active) {
    if (!active) {
        slot->PendingEvents = 0;
        slot->HandedEvents = 0;
        return;
    }
    if (frames == 0) return;
    int64_t first = 0;
    bool live = MidiQueue_LiveBlock(&first);
    int32_t queued = slot->PendingEvents < MaxQueuedMidiEvents ? slot->PendingEvents : MaxQueuedMidiEvents;
    int32_t held = 0, late = 0;
    for (int32_t k = 0; k < queued; ++k) {
        int64_t& due = slot->EventDue[k];
        if (!Event_IsDue(due, live, first, frames)) {
            held++;
            continue;
        }
        if (live && due != EventDueNow && due < first) late++;
        due = EventHandedOver;
    }
    MidiQueue_CountLate(late);
    if (held == 0) {
        slot->PendingEvents = 0;
        slot->HandedEvents = 0;
    } else {
        slot->HandedEvents = queued - held;
    }
}

// ---- The plug-in ----

// False when the plug-in faulted, or has no routine to call.
bool Plugin_Process(RenderContext* context, AEffect* effect, float** buffers, int32_t frames) {
    CallDispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0);
    if (!effect->processReplacing) return false;
    bool returned = Guarded_Call([&] { effect->processReplacing(effect, buffers, buffers, frames); });
    Guard_Check(context);
    if (!returned) return false;
    CallDispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0);
    return true;
}

int32_t Max3(int32_t a, int32_t b, int32_t c) {
    int32_t m = a > b ? a : b;
    return m > c ? m : c;
}

// The calls before processing: the block's events and its size. A bridged
// render the mix began took them along; whether it did is the answer.
bool Pass_Announce(RenderContext* context, PluginSlot* slot, size_t frames, bool active, int32_t sampleRate) {
    AEffect* effect = slot->Effect;
    bool begun = Bridge_IsRenderBegun(effect);
    if (!begun) {
        EventBlock_Build(context, slot, frames, active);
        CallDispatcher(effect, effProcessEvents, 0, 0, &slot->EventBlock, 0.0);
        Queue_Settle(slot, frames, active);
        CallDispatcher(effect, effSetBlockSizeAndSampleRate, 0, (VstIntPtr)frames, nullptr, (float)sampleRate);
    }
    return begun;
}

RenderResult Pass_SwitchOff(PluginSlot* slot) {
    slot->Active.store(0, std::memory_order_relaxed);
    return RenderFailed;
}

// Processing in place, here or in the plug-in's bridge; false when it faulted.
bool Pass_Process(RenderContext* context, PluginSlot* slot, float** buffers, int32_t bufCount, size_t frames,
                  bool begun) {
    return begun ? Bridge_FinishRender(slot->Effect, buffers, bufCount, (int32_t)frames)
                 : Plugin_Process(context, slot->Effect, buffers, (int32_t)frames);
}

// The steps of one pass; a null input stands for a block of silence, when
// silence that comes back is not written (RenderSilent).
RenderResult RenderPass_Steps(RenderContext* context, PluginSlot* slot, const int16_t* input, int16_t* output,
                              uint32_t byteCount, int32_t sampleRate, int32_t channels, bool outputUnused) {
    size_t channelCount = channels > 0 ? (size_t)channels : 0;
    size_t frames = RenderPass_Frames(byteCount, channels);

    // Read once: whether the plug-in processes decides what it is handed.
    bool active = slot->Active.load(std::memory_order_relaxed) != 0;
    bool begun = Pass_Announce(context, slot, frames, active, sampleRate);

    int32_t bufCount = (int32_t)RenderPass_BufferCount(slot, channels);
    float** buffers = Channels_Prepare(context, (size_t)bufCount, frames, input ? channelCount : 0);
    if (!buffers) return Pass_SwitchOff(slot);
    if (input && frames > 0) Convert_In(input, buffers, channelCount, frames);
    if (active && !Pass_Process(context, slot, buffers, bufCount, frames, begun)) return Pass_SwitchOff(slot);
    if (!input) {
        // Silence in and the plug-in not run: every buffer is still clear.
        if (!active) {
            if (bufCount > 0) Channels_MarkClear(context, buffers, (size_t)bufCount, frames);
            return RenderSilent;
        }
        if (outputUnused) return RenderSilent;  // the buffers are cleared by the next pass
        const SimdKernels* kernels = Simd_Active();
        if (channelCount == 2 && kernels->IsPositiveZero(buffers[0], frames) &&
            kernels->IsPositiveZero(buffers[1], frames)) {
            Channels_MarkClear(context, buffers, 2, frames);
            return RenderSilent;
        }
    }
    if (frames > 0) Convert_Out(context, buffers, output, channelCount, frames);
    return RenderWritten;
}

// Set by a mix that must never wait (JACK's callback), under EngineLock.
std::atomic<bool> g_passesMayNotWait{false};
std::atomic<int64_t> g_passesSkipped{0};

// The whole pass in the plug-in's call lock: its events, the block's
// announcement and its processing belong together, and no request from
// another thread may come between them. A mix that may not wait skips a
// plug-in another thread is inside: it is silent for that block, and its
// events stay queued for the next.
bool CallLock_EnterForPass(PluginSlot* slot) ORVANE_TRY_ACQUIRE(true, slot->CallLock);
bool CallLock_EnterForPass(PluginSlot* slot) {
    if (!g_passesMayNotWait.load(std::memory_order_relaxed)) {
        Platform_LockEnter(slot->CallLock);
        return true;
    }
    if (Platform_LockTryEnter(slot->CallLock)) return true;
    g_passesSkipped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

RenderResult RenderPass_Run(RenderContext* context, PluginSlot* slot, const int16_t* input, int16_t* output,
                            uint32_t byteCount, int32_t sampleRate, int32_t channels, bool outputUnused) {
    if (!CallLock_EnterForPass(slot)) return RenderSilent;
    RenderResult result =
        RenderPass_Steps(context, slot, input, output, byteCount, sampleRate, channels, outputUnused);
    Platform_LockLeave(slot->CallLock);
    return result;
}

// ---- The float mix's passes ----
//
// The float mix carries each instrument's sound as two planar channels,
// left and right, from its pass through its chain's effects to the sum. A
// plug-in with one output is heard on both (as it is, so a mono instrument
// centred is as loud in each channel as in its one); one with more than two
// gives its first two. An effect with one input hears the two channels'
// mean, which for a mono sound is that sound.

void Float_FromOutputs(float** buffers, int32_t outputs, float* left, float* right, size_t frames) {
    if (outputs <= 0) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        return;
    }
    std::memcpy(left, buffers[0], frames * sizeof(float));
    std::memcpy(right, buffers[outputs == 1 ? 0 : 1], frames * sizeof(float));
}

// An effect's volume is its wet level: the effect's output at that gain and
// its input at the rest, so 100 percent (the default) replaces the input by
// the output exactly and 0 leaves the input as it was.
void Float_MixFromOutputs(float** buffers, int32_t outputs, float* left, float* right, size_t frames, float wet) {
    if (wet == 1.0f) return Float_FromOutputs(buffers, outputs, left, right, frames);
    const float dry = 1.0f - wet;
    const float* wetLeft = outputs > 0 ? buffers[0] : nullptr;
    const float* wetRight = outputs > 0 ? buffers[outputs == 1 ? 0 : 1] : nullptr;
    for (size_t f = 0; f < frames; ++f) {
        left[f] = dry * left[f] + (wetLeft ? wet * wetLeft[f] : 0.0f);
        right[f] = dry * right[f] + (wetRight ? wet * wetRight[f] : 0.0f);
    }
}

// The number of buffers filled from the chain's channels.
size_t Float_InputCount(const AEffect* effect) { return effect->numInputs >= 2 ? 2 : 1; }

void Float_ToInputs(float** buffers, const AEffect* effect, const float* left, const float* right, size_t frames) {
    if (Float_InputCount(effect) == 2) {
        std::memcpy(buffers[0], left, frames * sizeof(float));
        std::memcpy(buffers[1], right, frames * sizeof(float));
        return;
    }
    for (size_t f = 0; f < frames; ++f) buffers[0][f] = 0.5f * (left[f] + right[f]);
}

// One plug-in's float pass, in its call lock: an instrument over silence
// (its sound replaces left and right), an effect over them (its sound mixed
// in at its wet level). A switched-off plug-in leaves them as they were: an
// effect is passed by, and an instrument's caller starts them at silence.
RenderResult FloatPass_Steps(RenderContext* context, PluginSlot* slot, float* left, float* right, size_t frames,
                             int32_t sampleRate) {
    AEffect* effect = slot->Effect;
    bool isEffect = slot->Role == SlotEffect;
    bool active = slot->Active.load(std::memory_order_relaxed) != 0;
    bool begun = Pass_Announce(context, slot, frames, active, sampleRate);
    if (!active) return RenderSilent;
    int32_t bufCount = (int32_t)RenderPass_BufferCount(slot, 2);
    float** buffers = Channels_Prepare(context, (size_t)bufCount, frames, isEffect ? Float_InputCount(effect) : 0);
    if (!buffers) return Pass_SwitchOff(slot);
    if (isEffect) Float_ToInputs(buffers, effect, left, right, frames);
    if (!Pass_Process(context, slot, buffers, bufCount, frames, begun)) return Pass_SwitchOff(slot);
    if (isEffect)
        Float_MixFromOutputs(buffers, effect->numOutputs, left, right, frames,
                             slot->Volume.load(std::memory_order_relaxed));
    else
        Float_FromOutputs(buffers, effect->numOutputs, left, right, frames);
    return RenderWritten;
}

RenderResult FloatPass_Run(RenderContext* context, PluginSlot* slot, float* left, float* right, size_t frames,
                           int32_t sampleRate) {
    // Skipped, an instrument is silent for the block and an effect passes its input on.
    if (!CallLock_EnterForPass(slot)) return RenderSilent;
    RenderResult result = FloatPass_Steps(context, slot, left, right, frames, sampleRate);
    Platform_LockLeave(slot->CallLock);
    return result;
}

}  // namespace

RenderResult RenderPass_Chain(RenderContext* context, PluginSlot* instrument, PluginSlot* const* effects,
                              size_t effectCount, float* left, float* right, size_t frames, int32_t sampleRate) {
    // An instrument that is off or failed leaves silence, which its effects
    // still hear: a reverb's tail rings on after the notes.
    RenderResult result = FloatPass_Run(context, instrument, left, right, frames, sampleRate);
    if (result != RenderWritten) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
    }
    RenderPass_Effects(context, effects, effectCount, left, right, frames, sampleRate);
    return RenderWritten;
}

void RenderPass_Effects(RenderContext* context, PluginSlot* const* effects, size_t count, float* left, float* right,
                        size_t frames, int32_t sampleRate) {
    for (size_t k = 0; k < count; ++k) FloatPass_Run(context, effects[k], left, right, frames, sampleRate);
}

RenderContext* RenderContext_Shared() { return &g_shared; }

void RenderContext_Reserve(RenderContext* context, size_t buffers, uint32_t byteCount, int32_t channels) {
    Channels_Reserve(context, buffers, RenderPass_Frames(byteCount, channels));
}

size_t RenderPass_Frames(uint32_t byteCount, int32_t channels) {
    // Four bytes a frame holds for stereo and mono; more channels than two
    // would reach past the block, so they get only the frames it holds.
    return channels > 2 ? byteCount / (2 * (uint32_t)channels) : byteCount / 4;
}

size_t RenderPass_BufferCount(const PluginSlot* slot, int32_t channels) {
    if (!slot || !slot->Effect) return 0;
    return (size_t)Max3(channels > 0 ? channels : 0, slot->Effect->numInputs, slot->Effect->numOutputs);
}

RenderContext* RenderContext_Create() {
    RenderContext* context = new (std::nothrow) RenderContext();
    return context;
}

void RenderContext_ReleaseBuffers(RenderContext* context) {
    Guard_Open(context);
    PoolArray_Release(context->storage);
    PoolArray_Release(context->table);
    context->clearBase = nullptr;
    context->clearChannels = 0;
    context->clearFrames = 0;
    context->clearStride = 0;
}

void RenderContext_Destroy(RenderContext* context) {
    if (!context) return;
    RenderContext_ReleaseBuffers(context);
    delete context;
}

RenderResult RenderPass_OverSilence(RenderContext* context, PluginSlot* slot, int16_t* output, uint32_t byteCount,
                                    int32_t sampleRate, int32_t channels, bool outputUnused) {
    if (!slot || !slot->Effect) return RenderFailed;
    return RenderPass_Run(context, slot, nullptr, output, byteCount, sampleRate, channels, outputUnused);
}

void RenderPass_StartBridged(RenderContext* context, PluginSlot* slot, uint32_t byteCount, int32_t sampleRate,
                             int32_t channels) {
    // Only a bridged plug-in's events are built ahead of its pass.
    if (!slot->Active.load(std::memory_order_relaxed) || !Bridge_IsRenderedProxy(slot->Effect)) return;
    size_t frames = RenderPass_Frames(byteCount, channels);
    EventBlock_Build(context, slot, frames, true);
    if (Bridge_BeginRender(slot->Effect, (const VstEvents*)&slot->EventBlock, (int32_t)frames, (float)sampleRate))
        Queue_Settle(slot, frames, true);
}

void RenderPass_EndBridged(PluginSlot* slot) { Bridge_EndRender(slot->Effect); }

bool RenderPass_GuardChecked() { return GuardChecked; }

uint32_t RenderPass_GuardBreaches() { return g_guardBreaches.load(std::memory_order_relaxed); }

void RenderPass_SetMayNotWait(bool mayNotWait) { g_passesMayNotWait.store(mayNotWait, std::memory_order_relaxed); }

int64_t RenderPass_SkippedBusy() { return g_passesSkipped.load(std::memory_order_relaxed); }

void RenderPass_ReleaseBuffers() { RenderContext_ReleaseBuffers(&g_shared); }

void RenderPlugin(int32_t index, const int16_t* input, int16_t* output, uint32_t byteCount, int32_t sampleRate,
                  int32_t channels) {
    PluginSlot* slot = Host_FindSlot(index);
    if (slot && slot->Effect && input)
        RenderPass_Run(&g_shared, slot, input, output, byteCount, sampleRate, channels, false);
}
