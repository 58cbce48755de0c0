// The VST 2 plug-in interface as this host speaks it: the records, calling
// convention and numbers that cross the boundary between host and plug-in.
// Written from the published layout; every size and offset is pinned below
// so a mismatch fails the build rather than corrupting a plug-in's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// Only the 32-bit Windows build has rival calling conventions; if the two sides disagreed on who
// pops the arguments, the stack would be off after each call. _WIN32 is defined on 64-bit Windows
// too, hence the second test.
#define VST_CALL __cdecl
#else
#define VST_CALL
#endif

// The interface's pointer-sized integers: 32 bits on the 32-bit build,
// 64 bits on x86-64, or real 64-bit plug-ins read garbage.
typedef intptr_t VstIntPtr;

// Declared ahead because the routine types below take an AEffect* and the record itself holds
// pointers of those types.
struct AEffect;

typedef VstIntPtr(VST_CALL* AudioMasterCallback)(AEffect* effect, int32_t opcode, int32_t index,
                                                 VstIntPtr value, void* ptr, float opt);
// What index, value, ptr and opt carry depends on the opcode: effSetBlockSize uses value,
// effSetSampleRate uses opt, and the text requests write through ptr.
typedef VstIntPtr(VST_CALL* AEffectDispatcherProc)(AEffect* effect, int32_t opcode, int32_t index,
                                                   VstIntPtr value, void* ptr, float opt);
typedef void(VST_CALL* AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                           int32_t sampleFrames);
typedef void(VST_CALL* AEffectProcessDoubleProc)(AEffect* effect, double** inputs,
                                                 double** outputs, int32_t sampleFrames);
typedef void(VST_CALL* AEffectSetParameterProc)(AEffect* effect, int32_t index, float parameter);
typedef float(VST_CALL* AEffectGetParameterProc)(AEffect* effect, int32_t index);
typedef AEffect*(VST_CALL* VstPluginEntry)(AudioMasterCallback host);

const int32_t kEffectMagic = 0x56737450;  // 'VstP'

// Both sides read this by offset, so fields may not be moved, resized or inserted. On 64-bit, four
// bytes of padding follow magic and another four follow flags.
struct AEffect {
    int32_t magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // the accumulating routine of old; never called
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    // Channels, not buses: the VST 3 adapter reports its main bus's channel count here, and 0 when
    // it has no input bus.
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    // The plug-in's own pointer. The VST 3 adapter stores itself here, which is how its plain
    // functions find their instance from the effect alone.
    void* object;
    void* user;
    int32_t uniqueID;
    // The adapter packs major, minor and patch as major * 1000 + minor * 100 + patch, so 1.2.3
    // becomes 1203.
    int32_t version;
    // Input and output may be the same buffers, so a plug-in that writes before it has finished
    // reading needs its own copy of the input.
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

enum VstAEffectFlags : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
};

// Dispatcher opcodes the host sends.
enum VstEffectOpcode : int32_t {
    effOpen = 0,
    // The last call on an effect: the adapter frees itself, AEffect included, so the pointer is
    // dead afterwards. The library may be released only after this returns.
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    // ptr is an ERect**; the adapter points it at a rectangle it owns, so the caller reads it and
    // doesn't free it.
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    // ptr is a void** and the result is the size in bytes. The adapter keeps the memory and reuses
    // it at the next effGetChunk, so copy the block before asking again.
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effGetPlugCategory = 35,
    // value is the block size and opt the rate. The render pass sends this on the audio thread, so
    // the adapter leaves its controller alone here.
    effSetBlockSizeAndSampleRate = 43,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effIdle = 53,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effBeginLoadProgram = 76,
};

// Requests a plug-in sends to the host callback.
enum VstHostOpcode : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterPinConnected = 4,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterTempoAt = 10,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    // The width travels in index and the height in value.
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

const int32_t kVstMidiType = 1;

// The generic form of an event: 16 bytes of header and 16 of data, the same 32 as VstMidiEvent, so
// a pointer can be cast once type has been checked.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    // Status byte first, then the data bytes. Convert to uint8_t before shifting or comparing, as
    // char may be signed. For pitch bend the low seven bits come first: 0xE0, 0, 64 gives 64 << 7
    // = 8192, about the middle of 0 to 16383.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// The published record declares a two-entry array and is over-allocated;
// the host keeps one of fixed capacity instead, with the same prefix.
const int VstEventsCapacity = 2048;

struct VstEvents {
    int32_t numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

// Passed where a VstEvents* is expected, the reader going by numEvents and not by the declared two
// entries; numEvents must therefore stay within VstEventsCapacity.
struct VstEventBlock {
    int32_t numEvents;
    VstIntPtr reserved;
    VstEvent* events[VstEventsCapacity];
};

// The Valid bits tell a reader which VstTimeInfo fields hold something; the adapter takes ppqPos
// only with kVstPpqPosValid set and the transport playing.
enum VstTimeInfoFlags : int32_t {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

const int32_t kVstSmpte25fps = 1;

struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Position in quarter notes: 48000 samples at 48000 Hz and 120 beats per minute is 1 * 120 /
    // 60 = 2.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

// The order is top, left, bottom, right, and a side above 32767 doesn't fit in an int16_t.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct VstPatchChunkInfo {
    int32_t version;
    int32_t pluginUniqueID;
    int32_t pluginVersion;
    int32_t numElements;
    char future[48];
};

static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent is 32 bytes");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "midiData after six int32");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo is 88 bytes");
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "eight doubles first");
static_assert(offsetof(VstTimeInfo, flags) == 84, "flags last");
static_assert(sizeof(ERect) == 8, "ERect is four int16");
static_assert(sizeof(VstPatchChunkInfo) == 64, "VstPatchChunkInfo is 64 bytes");
// Without this, a reader holding a VstEvents* would look for the event pointers in the wrong
// place.
static_assert(offsetof(VstEventBlock, events) == offsetof(VstEvents, events),
              "the host's event block has the published prefix");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(AEffect) == 144, "32-bit AEffect");
static_assert(offsetof(AEffect, numPrograms) == 20, "32-bit AEffect");
static_assert(offsetof(AEffect, resvd1) == 40, "32-bit AEffect");
static_assert(offsetof(AEffect, object) == 64, "32-bit AEffect");
static_assert(offsetof(AEffect, uniqueID) == 72, "32-bit AEffect");
static_assert(offsetof(AEffect, processReplacing) == 80, "32-bit AEffect");
static_assert(offsetof(AEffect, future) == 88, "32-bit AEffect");
// 4 + 4 + 2 * 4 bytes, with no padding.
static_assert(sizeof(VstEvents) == 16, "32-bit VstEvents");
static_assert(offsetof(VstEvents, events) == 8, "32-bit VstEvents");
#else
static_assert(sizeof(AEffect) == 192, "64-bit AEffect");
static_assert(offsetof(AEffect, dispatcher) == 8, "64-bit AEffect");
static_assert(offsetof(AEffect, numPrograms) == 40, "64-bit AEffect");
static_assert(offsetof(AEffect, resvd1) == 64, "64-bit AEffect");
static_assert(offsetof(AEffect, object) == 96, "64-bit AEffect");
static_assert(offsetof(AEffect, uniqueID) == 112, "64-bit AEffect");
static_assert(offsetof(AEffect, processReplacing) == 120, "64-bit AEffect");
static_assert(offsetof(AEffect, future) == 136, "64-bit AEffect");
// 4 bytes of count, 4 of padding, 8 reserved and two 8-byte pointers.
static_assert(sizeof(VstEvents) == 32, "64-bit VstEvents");
static_assert(offsetof(VstEvents, events) == 16, "64-bit VstEvents");
#endif
