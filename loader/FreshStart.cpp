// See FreshStart.h.
//
// The probe is what a song asks of a plug-in at its start: a chord at the
// first frame, a note inside a later block, the notes let go, over a signal
// on every input (for effects), in blocks of the host's rate. It is short,
// so a plug-in that resets is told so for the cost of two instances. It
// can only show state that the probe reaches: a plug-in whose carried-over
// state shows later in a song than its first blocks is not caught.
#include "loader/FreshStart.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "host/Host.h"
#include "host/Transport.h"
#include "loader/LibraryGates.h"
#include "loader/Loader.h"
#include "platform/Guarded.h"

namespace {

const int32_t ProbeBlockFrames = 512;
const int32_t ProbeBlocks = 8;
const int32_t ProbeChannelsMost = 64;

std::atomic<int32_t> g_freshLoads{0};
std::atomic<int32_t> g_probes{0};

// The answers, by path; made on first use, kept for the process's life.
struct ProbeMemory {
    PlatformLock* lock = Platform_LockCreate();
    std::map<std::string, bool> needsOwnProcess;
};

ProbeMemory& Memory() {
    static ProbeMemory memory;
    return memory;
}

struct ProbeEvents {
    VstEventBlock block;
    VstMidiEvent events[4];
};

void Event_Set(ProbeEvents* probe, int32_t at, uint8_t status, uint8_t note, uint8_t velocity, int32_t delta) {
    VstMidiEvent& event = probe->events[at];
    std::memset(&event, 0, sizeof event);
    event.type = kVstMidiType;
    event.byteSize = (int32_t)sizeof event;
    event.deltaFrames = delta;
    event.midiData[0] = (char)status;
    event.midiData[1] = (char)note;
    event.midiData[2] = (char)velocity;
    probe->block.events[at] = (VstEvent*)&event;
}

// The notes of one block: a chord at the start, one more note inside the
// third block, all let go in the sixth.
int32_t Events_ForBlock(ProbeEvents* probe, int32_t block) {
    int32_t count = 0;
    if (block == 0) {
        Event_Set(probe, count++, 0x90, 48, 100, 0);
        Event_Set(probe, count++, 0x90, 60, 80, 0);
        Event_Set(probe, count++, 0x90, 67, 64, 0);
    } else if (block == 2) {
        Event_Set(probe, count++, 0x90, 72, 110, 137);
    } else if (block == 5) {
        Event_Set(probe, count++, 0x80, 48, 0, 0);
        Event_Set(probe, count++, 0x80, 60, 0, 11);
        Event_Set(probe, count++, 0x80, 67, 0, 23);
        Event_Set(probe, count++, 0x80, 72, 0, 301);
    }
    probe->block.numEvents = count;
    return count;
}

// The same signal on every input, from a generator of its own.
void Input_Fill(std::vector<float>& input, uint32_t* state) {
    for (float& sample : input) {
        *state = *state * 1664525u + 1013904223u;
        sample = (float)((int32_t)(*state >> 8) - (1 << 23)) / (float)(1 << 23) * 0.5f;
    }
}

// One instance's sound for the probe, every output one after the other;
// false when it gave no instance or faulted.
bool Probe_Render(AEffect* effect, std::vector<float>* sound) {
    int32_t inputs = effect->numInputs > 0 ? effect->numInputs : 0;
    int32_t outputs = effect->numOutputs > 0 ? effect->numOutputs : 0;
    if (inputs > ProbeChannelsMost || outputs > ProbeChannelsMost || !effect->processReplacing) return false;
    // One buffer for each side at least: a plug-in may touch the first.
    std::vector<float> in((size_t)(inputs ? inputs : 1) * ProbeBlockFrames);
    std::vector<float> out((size_t)(outputs ? outputs : 1) * ProbeBlockFrames);
    float* inPointers[ProbeChannelsMost];
    float* outPointers[ProbeChannelsMost];
    for (int32_t c = 0; c < ProbeChannelsMost; c++) {
        inPointers[c] = in.data() + (size_t)(c < inputs ? c : 0) * ProbeBlockFrames;
        outPointers[c] = out.data() + (size_t)(c < outputs ? c : 0) * ProbeBlockFrames;
    }
    ProbeEvents* events = new ProbeEvents();
    uint32_t noise = 0x5EED;
    bool returned = true;
    for (int32_t block = 0; block < ProbeBlocks && returned; block++) {
        std::fill(out.begin(), out.end(), 0.0f);
        Input_Fill(in, &noise);
        if (Events_ForBlock(events, block)) CallDispatcher(effect, effProcessEvents, 0, 0, &events->block, 0.0);
        CallDispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0);
        returned = Guarded_Call([&] { effect->processReplacing(effect, inPointers, outPointers, ProbeBlockFrames); });
        if (returned) CallDispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0);
        sound->insert(sound->end(), out.begin(), out.begin() + (size_t)outputs * ProbeBlockFrames);
    }
    delete events;
    return returned;
}

// An instance in this process, set up as the loader sets one up, its probe
// rendered, and closed again, all behind the library's gate.
bool Probe_Instance(const char* path, std::vector<float>* sound) {
    char module[4096];
    PlatformLibrary library = Platform_LibraryLoad(Plugin_LibraryPath(path, module, sizeof module));
    if (!library) return false;
    PlatformLock* callLock = Platform_LockCreate();
    LibraryGate* gate = LibraryGate_Enter(library);
    const char* failure = nullptr;
    AEffect* effect = callLock ? Plugin_Instantiate(library, path, &failure) : nullptr;
    bool rendered = false;
    if (effect) {
        KnownEffects_Add(effect, callLock);
        Platform_LockEnter(callLock);
        CallDispatcher(effect, effOpen, 0, 0, nullptr, 0.0);
        Plugin_SetUpForHost(effect, ProbeBlockFrames);
        rendered = Probe_Render(effect, sound);
        CallDispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0);
        CallDispatcher(effect, effClose, 0, 0, nullptr, 0.0);
        KnownEffects_Remove(effect);
        Platform_LockLeave(callLock);
    }
    LibraryGate_Leave(gate);
    if (callLock) Platform_LockDestroy(callLock);
    Platform_LibraryFree(library);
    return rendered;
}

// Two instances, one after the other; equal to the bit, or the plug-in
// carries something over.
bool Probe_Differs(const char* path) {
    g_probes.fetch_add(1, std::memory_order_relaxed);
    std::vector<float> first, second;
    if (!Probe_Instance(path, &first) || !Probe_Instance(path, &second)) return false;
    return first.size() != second.size() ||
           std::memcmp(first.data(), second.data(), first.size() * sizeof(float)) != 0;
}

}  // namespace

int32_t FreshStart_SetLoads(int32_t on) { return g_freshLoads.exchange(on ? 1 : 0); }

bool FreshStart_LoadsOn() { return g_freshLoads.load() != 0; }

void FreshStart_Reset() { g_freshLoads.store(0); }

bool FreshStart_NeedsOwnProcess(const char* path) {
    BridgeProgram program;
    if (!path || !FreshStart_LoadsOn() || !Platform_ProcessSupported() || !Bridge_ProgramFor(path, &program))
        return false;
    ProbeMemory& memory = Memory();
    if (!memory.lock) return false;
    std::string key(path);
    Platform_LockEnter(memory.lock);
    auto known = memory.needsOwnProcess.find(key);
    bool answered = known != memory.needsOwnProcess.end();
    bool needs = answered && known->second;
    Platform_LockLeave(memory.lock);
    if (answered) return needs;
    // Probed outside the lock: loads of other plug-ins go on meanwhile. Two
    // loads of one new path may both probe; they come to the same answer.
    needs = Probe_Differs(path);
    Platform_LockEnter(memory.lock);
    memory.needsOwnProcess[key] = needs;
    Platform_LockLeave(memory.lock);
    return needs;
}

int32_t FreshStart_ProbeCount() { return g_probes.load(std::memory_order_relaxed); }
