// The library's side of a bridge, as its files share it: the proxy a
// bridged slot holds (its AEffect first, then what the library keeps of the
// bridge), the answer as it was read and the block's sizes as the library
// made them, and the routines one file gives the others. Bridge.cpp holds
// the proxy's routines, the bridge process's start and end and the render
// a mix begins; BridgeExchange.cpp the exchange of one request and its
// answer, the checks on what comes back and the block's size;
// BridgeDispatch.cpp what crosses with a dispatcher request. Only bridge/
// includes it: the rest of the library knows a proxy by bridge/Bridge.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bridge/Bridge.h"
#include "bridge/BridgeProtocol.h"
#include "vst/Vst2.h"

// A wait for the bridge spins this long, then sleeps in slices.
const double SpinSeconds = 50e-6;
const uint32_t WaitSliceMicroseconds = 10000;
const size_t FailureTextSize = 160;
const char AbsurdCountsText[] = "broke the protocol (absurd channel, program or parameter counts)";

// A render the mix begins for the slot's pass to finish: sent, then its
// answer collected (kept in the block until the pass takes it).
enum RenderState { RenderIdle, RenderBegun, RenderAnswered };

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
    PlatformEmbed* embed;    // the editor's window as it lives in the caller's X11 window; null when none
    // The render begun (Bridge_BeginRender): its request's number and
    // size, and whether the plug-in faulted in it.
    RenderState render;
    uint32_t renderNumber;
    int32_t renderFrames;
    int32_t renderChannels;
    bool renderFaulted;
};

// The deadlines in effect (Bridge_Deadlines).
extern BridgeDeadlines g_deadlines;

// ---- BridgeExchange.cpp ----

// Reading and checking an answer, and applying what it says of the plug-in.
void Answer_Read(BridgeProxy* proxy);
bool Facts_AreSane(const BridgeEffectFacts& facts);
void Facts_Apply(BridgeProxy* proxy);
void Channels_Release(BridgeProxy* proxy);

// Ending a bridge, and the exchange of one request and its answer.
void Proxy_Fail(BridgeProxy* proxy, const char* why);
bool Answer_Await(BridgeProxy* proxy, uint32_t number, uint32_t milliseconds, double spinSeconds);
// The time information the bridge's plug-in reads during the next request:
// the block's record, with the engine rate the bridge follows.
void TimeInfo_Send(BridgeShared* shared);
uint32_t Request_Publish(BridgeProxy* proxy, BridgeRequestKind kind);
bool Request_Exchange(BridgeProxy* proxy, BridgeRequestKind kind, uint32_t milliseconds);
bool Render_Collect(BridgeProxy* proxy);
uint32_t Render_DeadlineMilliseconds(int32_t frames);

// The block's size: room for a render's audio and a request's data, and
// where that data lies.
bool Audio_Fit(BridgeProxy* proxy, int32_t channels, int32_t frames);
bool Data_Fit(BridgeProxy* proxy, size_t size);
void Data_Release(BridgeProxy* proxy);
bool Data_Fits(const BridgeProxy* proxy, size_t size);
uint8_t* Proxy_Data(BridgeProxy* proxy, size_t size);

// ---- BridgeDispatch.cpp ----

// The calls deferred to ride with the next request, and a dispatcher
// request forwarded with what its pointer holds.
bool Deferred_Flush(BridgeProxy* proxy);
bool Opcode_IsDeferred(int32_t opcode);
void Call_Defer(BridgeProxy* proxy, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
VstIntPtr Dispatch_Forward(BridgeProxy* proxy, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
// The editor's window let go of, once closed or when the bridge ends.
void Embed_End(BridgeProxy* proxy);
