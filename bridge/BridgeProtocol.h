// What the library and a bridge process share: one block of memory per
// bridged plug-in, holding one request and its answer at a time.
//
// The library fills a request, bumps Request and wakes the bridge if it
// sleeps; the bridge runs it, sets Answer to the same number and wakes the
// library likewise. Calls whose answer
// the library's callers never read (the render pass's events, block size,
// start and stop) ride along in Deferred with the next request, so a block
// costs one round trip. Both sides are this tree's code, built together:
// the layout carries a version only to refuse a stale executable.
//
// The block is only as large as the plug-in needs: this head (the words,
// one request and its answer, the events, small data inline), then the
// audio, its channels times the largest block so far, then room for data
// too large for the head (chunks), made for one request and released after.
// The library grows and shrinks the block and says its size with every
// request; the bridge maps as much before it reads further.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "vst/Vst2.h"

const uint32_t BridgeMagic = 0x4F427231;  // "OBr1"
const uint32_t BridgeLayoutVersion = 4;

enum BridgeRequestKind : int32_t {
    BridgeRequestHello = 0,        // answered once the plug-in's entry function has returned
    BridgeRequestDispatch = 1,     // a dispatcher request
    BridgeRequestProcess = 2,      // processReplacing over Audio
    BridgeRequestGetParameter = 3,
    BridgeRequestSetParameter = 4,
    BridgeRequestFlush = 5,        // only the deferred calls
    BridgeRequestQuit = 6,
    BridgeRequestReadSymbol = 7,   // tests: copies the block that an exported getter of the plug-in's names
    BridgeRequestFetch = 8,        // the block kept after BridgePointerChunkOut, into the large data
    BridgeRequestEditorWindow = 9, // a hidden window for the editor, the plug-in's size: its X11 id the result
                                   // (0: none), the rectangle in Data; the next BridgePointerOwnWindow shows it
};

// How a dispatcher request's pointer crosses.
enum BridgePointerKind : int32_t {
    BridgePointerNone = 0,
    BridgePointerTextIn = 1,    // a zero-terminated text, in Data
    BridgePointerBytesIn = 2,   // DataSize bytes, in Data (chunks, patch information)
    BridgePointerOut = 3,       // a buffer the plug-in writes: the bytes it changed come back
    BridgePointerEvents = 4,    // a VstEvents, its MIDI events in Events
    BridgePointerRect = 5,      // an ERect** the plug-in fills: the rectangle comes back
    BridgePointerChunkOut = 6,  // a void** to a block: the block comes back, its size the result
    BridgePointerWindow = 7,    // the caller's window, its handle's value in Data (8 bytes)
    BridgePointerOwnWindow = 8, // a window the bridge makes (the caller's cannot be the parent)
};

// The plug-in's fields the library side mirrors; sent back with every answer.
struct BridgeEffectFacts {
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    int32_t initialDelay;
    int32_t uniqueID;
    int32_t version;
    int32_t hasProcessReplacing;
    int32_t hasGetParameter;
    int32_t hasSetParameter;
};

struct BridgeDeferredCall {
    int32_t opcode;
    int32_t index;
    int64_t value;
    float opt;
    int32_t eventCount;  // effProcessEvents: its events, in Events; -1 for a null pointer
};

const int BridgeDeferredCapacity = 8;
const size_t BridgeInlineCapacity = 64u << 10;       // data up to this size rides in the head
const size_t BridgeDataCapacity = 64u << 20;         // the most data one request takes (chunks, the fixture's log)
const size_t BridgeAudioCapacity = (16u << 20) / sizeof(float);  // the most floats of audio
const int BridgeMaxEventsPerCall = VstEventsCapacity;
// A request whose buffer the plug-in writes hands it PluginTextBufferSize
// bytes (host/Host.h), the size of every such buffer of the library's,
// filled with a pattern so what it changed can be told from what it left.
const uint8_t BridgeOutPattern = 0xA5;
// For a request whose pointer is a cell the plug-in stores a pointer in
// (BridgePointerRect, BridgePointerChunkOut), answerOffset says whether it did.
const int32_t BridgeCellLeft = 0;
const int32_t BridgeCellWritten = 1;

struct BridgeShared {
    uint32_t magic;
    uint32_t layoutVersion;
    alignas(64) std::atomic<uint32_t> request;  // the number of the request waiting; a futex word
    alignas(64) std::atomic<uint32_t> answer;   // the number of the last request answered; a futex word
    // Set by a side about to sleep on its word, so the other wakes it with a
    // system call only then (both set and read sequentially consistent).
    alignas(64) std::atomic<uint32_t> bridgeSleeping;
    alignas(64) std::atomic<uint32_t> librarySleeping;

    // The request.
    alignas(64) int32_t kind;
    int32_t opcode;
    int32_t index;
    int32_t pointerKind;
    int64_t value;
    float opt;
    int32_t frames;    // Process
    int32_t channels;  // Process: buffers in Audio, each frames long
    uint32_t dataSize;
    int32_t deferredCount;
    BridgeDeferredCall deferred[BridgeDeferredCapacity];
    VstTimeInfo timeInfo;  // the host's, for the plug-in's requests during the call
    // The block as the library made it for this request: its size, the
    // audio's floats and the large data's bytes after them.
    uint32_t blockSize;
    uint32_t audioFloats;
    uint32_t largeSize;

    // The answer.
    alignas(64) int64_t result;
    float parameter;
    int32_t faulted;       // Process: the plug-in faulted (or has no routine)
    uint32_t answerSize;   // bytes of the answer in Data
    int32_t answerOffset;  // BridgePointerOut: where in the buffer the changed bytes begin; else a BridgeCell
    BridgeEffectFacts facts;
    // ChunkOut: the block is larger than the data the request had room for;
    // the bridge keeps it for a Fetch with room for answerSize bytes.
    int32_t answerKept;
    // Set once the bridge has mapped the block, before the plug-in loads: a
    // block with a name in the file system loses it then.
    alignas(64) std::atomic<uint32_t> bridgeMapped;

    alignas(64) VstMidiEvent events[BridgeMaxEventsPerCall];
    alignas(64) uint8_t data[BridgeInlineCapacity];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words are plain words");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex words are plain words");

const size_t BridgeTimeInfoOffset = 560;
const size_t BridgeResultOffset = 704;
const size_t BridgeMappedOffset = 832;
const size_t BridgeEventsOffset = 896;
const size_t BridgeSharedSize = 131968;

// The same layout in every build: a 32-bit library talks to a 64-bit
// bridge, and the Linux library to a Windows one.
static_assert(sizeof(VstTimeInfo) == 88 && sizeof(VstMidiEvent) == 32 && sizeof(BridgeDeferredCall) == 24,
              "the shared block's parts have one layout on every build");
static_assert(offsetof(BridgeShared, timeInfo) == BridgeTimeInfoOffset &&
                  offsetof(BridgeShared, result) == BridgeResultOffset &&
                  offsetof(BridgeShared, bridgeMapped) == BridgeMappedOffset &&
                  offsetof(BridgeShared, events) == BridgeEventsOffset && sizeof(BridgeShared) == BridgeSharedSize,
              "the shared block has one layout on every build");

// The parts after the head, by the sizes the request carries.
const size_t BridgeBlockGrain = 64u << 10;  // the block grows in steps of this, so it is rarely remapped
const size_t BridgeBlockLimit = BridgeSharedSize + BridgeAudioCapacity * sizeof(float) + BridgeDataCapacity + BridgeBlockGrain;

inline size_t BridgeBlock_LargeOffset(uint32_t audioFloats) {
    return (BridgeSharedSize + (size_t)audioFloats * sizeof(float) + 63) / 64 * 64;
}

// The block's size for that much audio and large data, in whole grains.
inline size_t BridgeBlock_Size(uint32_t audioFloats, uint32_t largeSize) {
    size_t used = BridgeBlock_LargeOffset(audioFloats) + largeSize;
    return (used + BridgeBlockGrain - 1) / BridgeBlockGrain * BridgeBlockGrain;
}

inline float* BridgeBlock_Audio(BridgeShared* shared) { return (float*)((uint8_t*)shared + BridgeSharedSize); }

// The large data, behind that much audio. Each side passes the audio size
// it knows: the library its own record, never the block's copy, which the
// bridge could have changed.
inline uint8_t* BridgeBlock_Large(BridgeShared* shared, uint32_t audioFloats) {
    return (uint8_t*)shared + BridgeBlock_LargeOffset(audioFloats);
}

// Whether the sizes a request carries fit a block of mapped bytes.
inline bool BridgeBlock_Fits(const BridgeShared* shared, size_t mapped) {
    return shared->audioFloats <= BridgeAudioCapacity && shared->largeSize <= BridgeDataCapacity &&
           BridgeBlock_LargeOffset(shared->audioFloats) + shared->largeSize <= mapped;
}

// The program's command line: the bridge program, then the plug-in's path.
// The shared block and the word to the parent are handed on by
// Platform_ProcessStart.

// Test hooks, honoured only with ORVANE_BRIDGE_TEST=1 in the bridge's
// environment: ORVANE_BRIDGE_TEST_POKE=<getter>=<file> copies the file into
// the block that the plug-in's exported getter returns, before its entry
// function runs; BridgeRequestReadSymbol copies such a block back; and
// ORVANE_BRIDGE_TEST_LIE=<lie> makes a bridge that breaks this protocol
// (bridge/BridgeMain.cpp names the lies).

// The block's words, by the number the platform's wake-ups know them by.
const int BridgeWordRequest = 0;  // the bridge sleeps on it
const int BridgeWordAnswer = 1;   // the library sleeps on it

// Stores number into word and wakes the other side if it said it sleeps.
inline void BridgeWord_Publish(PlatformSharedMemory* memory, int which, std::atomic<uint32_t>& word,
                               std::atomic<uint32_t>& otherSleeping, uint32_t number) {
    word.store(number, std::memory_order_seq_cst);
    if (otherSleeping.load(std::memory_order_seq_cst)) Platform_SharedWordWake(memory, which, (const uint32_t*)&word);
}

// Sleeps on word while it holds seen, saying so first; a store made before
// the saying is seen, one made after it wakes the sleep.
inline void BridgeWord_Sleep(PlatformSharedMemory* memory, int which, std::atomic<uint32_t>& word,
                             std::atomic<uint32_t>& sleeping, uint32_t seen, uint32_t microseconds) {
    sleeping.store(1, std::memory_order_seq_cst);
    if (word.load(std::memory_order_seq_cst) == seen)
        Platform_SharedWordWait(memory, which, (const uint32_t*)&word, seen, microseconds);
    sleeping.store(0, std::memory_order_seq_cst);
}
