// What crosses with a dispatcher request: the render pass's calls deferred
// to ride with the next request, what a request's pointer holds on its way
// to the bridge and what comes back through it (checked against the buffer
// it lands in), a block of the plug-in's fetched when it did not fit the
// request's data, and each opcode's deadline.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "bridge/BridgeProxy.h"
#include "host/Host.h"

namespace {

// Opcodes the host sends only to other hosts' plug-ins, named here for how
// their pointers cross.
const int32_t OpcodeString2Parameter = 27;
const int32_t OpcodeBeginLoadBank = 75;
const int32_t OpcodeCanDo = 51;

// Wine destroys a closed editor's X window within a few milliseconds.
const uint32_t EmbedCloseMilliseconds = 1000;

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

}  // namespace

bool Deferred_Flush(BridgeProxy* proxy) {
    if (proxy->deferredCount == 0) return true;
    return Request_Exchange(proxy, BridgeRequestFlush, g_deadlines.requestMilliseconds);
}

// The render pass's calls whose answers nobody reads.
bool Opcode_IsDeferred(int32_t opcode) {
    return opcode == effProcessEvents || opcode == effSetBlockSizeAndSampleRate || opcode == effStartProcess ||
           opcode == effStopProcess;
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

namespace {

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

// The caller's X11 window holds a Windows editor under Wine: the bridge
// makes the editor's window hidden at the plug-in's size, we take it into
// the caller's window, and only then does the bridge show it and open the
// editor in it (shown first, it would flash up as a top-level). Where there
// is no display, no such window or no X window from Wine, nothing is
// embedded and the editor gets a window of the bridge's own, as before.
void Embed_Begin(BridgeProxy* proxy, const void* window) {
    if (proxy->embed) return;  // opened again: the bridge shows the same window
    PlatformEmbed* embed = Platform_EmbedOpen((uint64_t)(uintptr_t)window);
    if (!embed) return;
    ERect rect = {0, 0, 0, 0};
    bool answered = Request_Exchange(proxy, BridgeRequestEditorWindow, Opcode_DeadlineMilliseconds(effEditOpen));
    uint64_t child = answered ? (uint64_t)proxy->answer.result : 0;
    if (answered && proxy->answer.size == sizeof rect) std::memcpy(&rect, proxy->shared->data, sizeof rect);
    if (child && Platform_EmbedAdopt(embed, child, rect.right - rect.left, rect.bottom - rect.top)) {
        proxy->embed = embed;
        return;
    }
    // The bridge keeps the window it made, to show on its own.
    Platform_EmbedClose(embed, 0);
}

}  // namespace

void Embed_End(BridgeProxy* proxy) {
    Platform_EmbedClose(proxy->embed, EmbedCloseMilliseconds);
    proxy->embed = nullptr;
}

VstIntPtr Dispatch_Forward(BridgeProxy* proxy, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    // The block may be resized for the data: nothing may be out.
    if (!Render_Collect(proxy)) return 0;
    BridgePointerKind kind = Pointer_KindOf(opcode, ptr);
    if (kind == BridgePointerWindow && proxy->underWine) {
        kind = BridgePointerOwnWindow;
        Embed_Begin(proxy, ptr);
    }
    if (opcode == effEditIdle) Platform_EmbedServe(proxy->embed);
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
    if (opcode == effEditClose) Embed_End(proxy);
    if (answered && kind == BridgePointerRect && proxy->embed)
        Platform_EmbedResize(proxy->embed, proxy->rect.right - proxy->rect.left, proxy->rect.bottom - proxy->rect.top);
    return result;
}
