// One plug-in over one block: hand over its queued events, announce the
// block, convert the 16-bit input into float channel buffers, let the
// plug-in process them in place while it is switched on, convert back.
//
// The channel buffers and their table are kept between passes (grown when a
// larger block or more channels come), so a pass in steady state allocates
// nothing. Each pass must start them at 0.0: the stereo conversion back
// clears the two buffers it reads as it goes, and the next pass zeroes only
// what is not known to be clear. The caller holds EngineLock, which also
// guards this module's buffers.
#include <cstddef>
#include <cstring>
#include <new>

#include "host/Host.h"
#include "render/Pcm.h"
#include "render/Render.h"

namespace {

const size_t ChannelAlignFloats = 16;  // each buffer starts on a 64-byte boundary

struct ChannelBuffers {
    void* block;  // as allocated
    float* storage;  // its aligned start
    size_t floatCapacity;
    float** table;
    size_t tableCapacity;
    // Buffers 0 to clearChannels - 1 hold 0.0 in their first clearFrames
    // elements, laid out with clearStride.
    size_t clearChannels;
    size_t clearFrames;
    size_t clearStride;
};

ChannelBuffers g_channels = {nullptr, nullptr, 0, nullptr, 0, 0, 0, 0};

size_t Channel_Stride(size_t frames) {
    return (frames + ChannelAlignFloats - 1) / ChannelAlignFloats * ChannelAlignFloats;
}

bool Channels_GrowStorage(size_t floats) {
    if (floats <= g_channels.floatCapacity && g_channels.storage) return true;
    size_t capacity = floats < 4096 ? 4096 : floats;
    if (capacity > (SIZE_MAX - 64) / sizeof(float)) return false;
    void* block = ::operator new(capacity * sizeof(float) + 64, std::nothrow);
    if (!block) return false;
    ::operator delete(g_channels.block);
    g_channels.block = block;
    g_channels.storage = (float*)(((uintptr_t)block + 63) & ~(uintptr_t)63);
    g_channels.floatCapacity = capacity;
    g_channels.clearChannels = 0;
    return true;
}

bool Channels_GrowTable(size_t count) {
    if (count <= g_channels.tableCapacity && g_channels.table) return true;
    size_t capacity = count < 16 ? 16 : count;
    float** table = new (std::nothrow) float*[capacity];
    if (!table) return false;
    delete[] g_channels.table;
    g_channels.table = table;
    g_channels.tableCapacity = capacity;
    return true;
}

// The table of count buffers of frames floats each, the buffers from
// firstZeroed on holding 0.0 (those below are about to be filled from the
// input). Null when the memory cannot be had.
float** Channels_Prepare(size_t count, size_t frames, size_t firstZeroed) {
    size_t stride = Channel_Stride(frames);
    if (stride != 0 && count > SIZE_MAX / sizeof(float) / stride) return nullptr;
    if (!Channels_GrowStorage(count * stride) || !Channels_GrowTable(count)) return nullptr;
    bool layoutKept = stride == g_channels.clearStride && frames <= g_channels.clearFrames;
    size_t clear = layoutKept ? g_channels.clearChannels : 0;
    for (size_t c = 0; c < count; ++c) {
        g_channels.table[c] = g_channels.storage + c * stride;
        if (c >= firstZeroed && c >= clear) std::memset(g_channels.table[c], 0, frames * sizeof(float));
    }
    g_channels.clearChannels = 0;  // the plug-in may write any of them
    return g_channels.table;
}

void Channels_MarkClear(size_t channels, size_t frames) {
    g_channels.clearChannels = channels;
    g_channels.clearFrames = frames;
    g_channels.clearStride = Channel_Stride(frames);
}

void Convert_InStereo(const int16_t* input, float* left, float* right, size_t frames) {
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

void Convert_In(const int16_t* input, float** buffers, size_t channels, size_t frames) {
    if (channels == 2) return Convert_InStereo(input, buffers[0], buffers[1], frames);
    for (size_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f) buffers[c][f] = input[f * channels + c] * PcmToFloatScale;
}

#if defined(__SSE2__)
// Reads both buffers into the block and leaves them at 0.0.
void Convert_OutStereo(float* left, float* right, int16_t* output, size_t frames) {
    uint32_t saved = Pcm_EnterTowardZero();
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128 leftValues = _mm_loadu_ps(left + f);
        __m128 rightValues = _mm_loadu_ps(right + f);
        _mm_storeu_ps(left + f, _mm_setzero_ps());
        _mm_storeu_ps(right + f, _mm_setzero_ps());
        __m128i l = Pcm_FromUnitTowardZero(leftValues);
        __m128i r = Pcm_FromUnitTowardZero(rightValues);
        _mm_storeu_si128((__m128i*)(output + 2 * f), Pcm_Finish(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
    if (f < frames) {
        Pcm_FromUnitFew(left + f, frames - f, output + 2 * f, 2);
        Pcm_FromUnitFew(right + f, frames - f, output + 2 * f + 1, 2);
        std::memset(left + f, 0, (frames - f) * sizeof(float));
        std::memset(right + f, 0, (frames - f) * sizeof(float));
    }
    Pcm_Leave(saved);
    Channels_MarkClear(2, frames);
}

void Convert_Out(float** buffers, int16_t* output, size_t channels, size_t frames) {
    if (channels == 2) return Convert_OutStereo(buffers[0], buffers[1], output, frames);
    uint32_t saved = Pcm_EnterTowardZero();
    for (size_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; f += 4)
            Pcm_FromUnitFew(buffers[c] + f, frames - f < 4 ? frames - f : 4, output + f * channels + c, channels);
    Pcm_Leave(saved);
}
#else
void Convert_Out(float** buffers, int16_t* output, size_t channels, size_t frames) {
    for (size_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f) output[f * channels + c] = Pcm_FromUnit(buffers[c][f]);
}
#endif

void EventBlock_Build(PluginSlot* slot) {
    int32_t count = slot->PendingEvents;
    if (count < 0) count = 0;
    if (count > MaxQueuedMidiEvents) count = MaxQueuedMidiEvents;
    slot->EventBlock.numEvents = count;
    slot->EventBlock.reserved = 0;
    for (int32_t k = 0; k < count; ++k) slot->EventBlock.events[k] = (VstEvent*)&slot->MidiEvents[k];
}

struct ProcessCall {
    AEffect* effect;
    float** buffers;
    int32_t frames;
};

void RunProcess(void* context) {
    ProcessCall* call = (ProcessCall*)context;
    call->effect->processReplacing(call->effect, call->buffers, call->buffers, call->frames);
}

// False when the plug-in faulted, or has no routine to call.
bool Plugin_Process(AEffect* effect, float** buffers, int32_t frames) {
    CallDispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0);
    if (!effect->processReplacing) return false;
    ProcessCall call = {effect, buffers, frames};
    if (!Platform_CallGuarded(RunProcess, &call)) return false;
    CallDispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0);
    return true;
}

int32_t Max3(int32_t a, int32_t b, int32_t c) {
    int32_t m = a > b ? a : b;
    return m > c ? m : c;
}

// The steps of one pass; a null input stands for a block of silence. True
// when the output block was written; false after a fault, when it was not.
bool RenderPass_Run(PluginSlot* slot, const int16_t* input, int16_t* output, uint32_t byteCount,
                    int32_t sampleRate, int32_t channels) {
    AEffect* effect = slot->Effect;
    size_t channelCount = channels > 0 ? (size_t)channels : 0;
    size_t frames = byteCount / 4;
    // Four bytes a frame holds for stereo and mono; more channels than two
    // would reach past the block, so they get only the frames it holds.
    if (channelCount > 2) frames = byteCount / (2 * channelCount);

    EventBlock_Build(slot);
    CallDispatcher(effect, effProcessEvents, 0, 0, &slot->EventBlock, 0.0);
    slot->PendingEvents = 0;
    CallDispatcher(effect, effSetBlockSizeAndSampleRate, 0, (VstIntPtr)frames, nullptr, (float)sampleRate);

    int32_t bufCount = Max3((int32_t)channelCount, effect->numInputs, effect->numOutputs);
    float** buffers = Channels_Prepare((size_t)bufCount, frames, input ? channelCount : 0);
    if (!buffers) {
        slot->Active.store(0, std::memory_order_relaxed);
        return false;
    }
    if (input && frames > 0) Convert_In(input, buffers, channelCount, frames);
    if (slot->Active.load(std::memory_order_relaxed) && !Plugin_Process(effect, buffers, (int32_t)frames)) {
        slot->Active.store(0, std::memory_order_relaxed);
        return false;
    }
    if (frames > 0) Convert_Out(buffers, output, channelCount, frames);
    return true;
}

}  // namespace

void RenderPass_ReleaseBuffers() {
    ::operator delete(g_channels.block);
    delete[] g_channels.table;
    g_channels = ChannelBuffers{nullptr, nullptr, 0, nullptr, 0, 0, 0, 0};
}

void RenderPlugin(int32_t index, const int16_t* input, int16_t* output, uint32_t byteCount, int32_t sampleRate,
                  int32_t channels) {
    PluginSlot* slot = Host_FindSlot(index);
    if (slot && slot->Effect && input) RenderPass_Run(slot, input, output, byteCount, sampleRate, channels);
}

bool RenderPlugin_OverSilence(int32_t index, int16_t* output, uint32_t byteCount, int32_t sampleRate,
                              int32_t channels) {
    PluginSlot* slot = Host_FindSlot(index);
    if (!slot || !slot->Effect) return false;
    return RenderPass_Run(slot, nullptr, output, byteCount, sampleRate, channels);
}
