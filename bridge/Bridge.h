// Plug-ins served from a process of their own. A bridged slot holds a proxy
// AEffect whose routines forward to the bridge process, so the loader, the
// render pass and every export treat it like any other plug-in.
//
// When the bridge dies, misses its deadline (Bridge_Deadlines) or sends an
// answer that does not fit what was asked (a size, an offset or a count
// past the buffer it lands in) it is ended: the proxy then answers every
// dispatcher request with 0, its parameters as a fault (0.0), and its
// processReplacing as a fault, so the render pass switches the slot off.
// A pointer the proxy is handed for an opcode whose buffer the plug-in
// writes (a name, a label, a parameter's text) must hold
// PluginTextBufferSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vst/Vst2.h"

// Whether a plug-in of that path is to be served from a bridge, by the
// setting in effect: VstHost_SetBridgeMode's, else ORVANE_BRIDGE from the
// environment, else bridge= in orvane.conf beside the library, else auto.
// Always false where bridges are not supported.
bool Bridge_ShouldIsolate(const char* path);

// Starts a bridge for the plug-in and answers its proxy once the plug-in's
// entry function has returned an instance there; null (with the reason in
// LastError) when it could not be started or gave no instance.
AEffect* Bridge_Open(const char* path);
// Ends the bridge behind a proxy, after its effClose; any other effect is
// left alone. The proxy's memory goes with it.
void Bridge_Close(AEffect* effect);
bool Bridge_IsProxy(const AEffect* effect);

// A mix begins the renders of all its bridged plug-ins together, so they
// run at the same time in their processes, and each slot's pass finishes
// its own: the plug-in hears each of the pass's calls once.
//
// Begin, for a proxy: sends what a pass sends before processing (the
// events, block size and rate, start) and the render over silence, without
// waiting; false for any other effect, or when it could not be begun (the
// pass then makes its calls as for any plug-in).
bool Bridge_BeginRender(AEffect* effect, const VstEvents* events, int32_t frames, float sampleRate);
// Whether a render was begun for the effect and not yet finished or ended.
bool Bridge_IsRenderBegun(AEffect* effect);
// The pass's end of it: the render's answer into the pass's buffers
// (buffers of them, frames each: no more are written, whatever the counts
// the plug-in gave since), and its stop sent with the next request. False
// when the plug-in faulted in it or the bridge failed, as a processReplacing
// would.
bool Bridge_FinishRender(AEffect* effect, float** outputs, int32_t buffers, int32_t frames);
// Whether an effect the caller holds alive is a proxy with a render
// routine: a test without a lock, for the render path.
bool Bridge_IsRenderedProxy(const AEffect* effect);
// After the mix's passes: a render begun whose pass never finished it (the
// slot was switched off meanwhile) is collected and dropped.
void Bridge_EndRender(AEffect* effect);

// VstHost_SetBridgeMode: "auto", "all", "off" or a list of file-name
// patterns; null or "" goes back to the environment and the file. 1 taken;
// 0 a mode that is none of these (the setting is unchanged).
int32_t Bridge_SetMode(const char* mode);
// The mode that bridge= gives in a file of orvane.conf's form, into mode;
// false when the file cannot be read or names none.
bool BridgeConfig_Read(const char* path, char* mode, size_t capacity);
// The bridge program that serves the plug-in at pluginPath; false when
// there is none for its kind here.
struct BridgeProgram {
    char path[4096];
    bool underWine;  // a Windows program, run under Wine from Linux
};
bool Bridge_ProgramFor(const char* pluginPath, BridgeProgram* program);
// Why a plug-in of a kind that a bridge serves (a Windows DLL on Linux, a
// 64-bit DLL on 32-bit Windows) is not served from one here, into text:
// bridging is off or names other files, Wine is missing (and where it was
// looked for), no such program can run, its bridge program is missing.
// False for a file of no such kind, or when nothing stands in the way.
bool Bridge_WhyNotServed(const char* path, char* text, size_t size);
// The path of a file named name in the library's own folder (the bridge
// program, orvane.conf); false when it does not fit or the folder is unknown.
bool Bridge_PathBesideLibrary(const char* name, char* path, size_t size);

// For tests and benchmarks: bridges running now, the process id behind a
// proxy (0 none or ended), whether a proxy's bridge has been ended, a copy
// of the block that the plug-in's exported getter returns (size bytes;
// false unless the bridge runs with its test hooks on), and the size of the
// memory shared with the bridge.
int32_t Bridge_Running();
uint32_t Bridge_ProcessId(const AEffect* effect);
bool Bridge_HasFailed(const AEffect* effect);
// Why a proxy's bridge was ended ("the plug-in's bridge ended", "... did
// not answer within 10 s", "... broke the protocol (...)"); null for a
// proxy still served, and for any other effect.
const char* Bridge_Failure(const AEffect* effect);
bool Bridge_ReadPluginBlock(AEffect* effect, const char* getter, void* buffer, uint32_t size);
// The bytes of the block a proxy shares with its bridge, as they stand; 0
// for any other effect.
size_t Bridge_BlockSize(const AEffect* effect);

// The deadlines, in milliseconds: for a request, and the least for a render
// (otherwise four blocks' length); for the start, the plug-in's entry
// function included (under Wine at least two minutes, as Wine may first make
// its prefix); and for the requests a plug-in may take long over: its
// start-up and teardown (effOpen, effClose, setting rate, block size and
// mains), programs (effSetProgram and the program scan's names), chunks and
// its editor. Tests may shorten them.
struct BridgeDeadlines {
    uint32_t requestMilliseconds;
    uint32_t renderMinimumMilliseconds;
    uint32_t startMilliseconds;
    uint32_t longMilliseconds;
};
BridgeDeadlines* Bridge_Deadlines();
