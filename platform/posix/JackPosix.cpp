// JACK through libjack loaded at run time. The system's headers give the
// types and the functions' shapes; every function is looked up by name, so
// this library links nothing of JACK and loads without it. libjack stays
// loaded once found: its own threads and exit handlers must never outlive it.
#include "platform/PlatformJack.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The bare soname is left to the loader's own search; PlatformJack_Open and PlatformJack_ListPorts
// can name another file instead.
const char* const JackLibraryName = "libjack.so.0";
const size_t JackNameSize = 256;
// A client of ours has a few ports: the device's three, a test's two.
const int JackMostPorts = 8;

// Each field takes its type from the JACK header, so calls through the table are checked by the
// compiler. The pairing of a field with its name string in Jack_Load is not: a new function needs
// a field here and a Jack_Resolve line there with the matching name.
struct JackApi {
    decltype(&jack_client_open) ClientOpen;
    decltype(&jack_client_close) ClientClose;
    decltype(&jack_get_client_name) GetClientName;
    decltype(&jack_set_process_callback) SetProcessCallback;
    decltype(&jack_set_xrun_callback) SetXrunCallback;
    decltype(&jack_on_shutdown) OnShutdown;
    decltype(&jack_activate) Activate;
    decltype(&jack_deactivate) Deactivate;
    decltype(&jack_get_sample_rate) GetSampleRate;
    decltype(&jack_get_buffer_size) GetBufferSize;
    decltype(&jack_port_register) PortRegister;
    decltype(&jack_port_get_buffer) PortGetBuffer;
    decltype(&jack_port_name) PortName;
    decltype(&jack_port_by_name) PortByName;
    decltype(&jack_port_flags) PortFlags;
    decltype(&jack_connect) Connect;
    decltype(&jack_get_ports) GetPorts;
    decltype(&jack_free) Free;
    decltype(&jack_port_get_latency_range) PortGetLatencyRange;
    decltype(&jack_last_frame_time) LastFrameTime;
    decltype(&jack_frame_time) FrameTime;
    decltype(&jack_set_error_function) SetErrorFunction;
    decltype(&jack_set_info_function) SetInfoFunction;
    decltype(&jack_midi_get_event_count) MidiGetEventCount;
    decltype(&jack_midi_event_get) MidiEventGet;
    decltype(&jack_midi_clear_buffer) MidiClearBuffer;
    decltype(&jack_midi_event_write) MidiEventWrite;
};

// Written once, under g_jackLoading, before g_jackLoaded turns true, and only read after that. The
// functions that take a client, port or buffer use it without a check, because such an object can
// only come from a successful load.
JackApi g_jack{};
std::atomic<bool> g_jackLoaded{false};
std::mutex g_jackLoading;

// libjack's own messages ("Cannot connect to server socket") would reach
// the caller's standard error; the reason goes back as our text instead.
void Jack_Quiet(const char*) {}

// On failure the error text names the missing function. The calls in Jack_Load are chained with
// &&, so the text that remains is that of the first one missing.
template <typename Proc>
bool Jack_Resolve(void* library, const char* name, Proc* proc, const char* path, char* error, size_t errorSize) {
    *proc = (Proc)dlsym(library, name);
    if (*proc) return true;
    std::snprintf(error, errorSize, "%s has no %s", path, name);
    return false;
}

bool Jack_Load(const char* path, char* error, size_t errorSize) {
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call, and
    // RTLD_LOCAL keeps its names out of the lookups of other libraries.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        std::snprintf(error, errorSize, "%s cannot be loaded (%s): install JACK (jackd2, or PipeWire's JACK "
                      "library)", path, reason ? reason : "not found");
        return false;
    }
    // Filled in a local table first, so that a library lacking one function leaves g_jack
    // untouched.
    JackApi api{};
    bool ok = Jack_Resolve(library, "jack_client_open", &api.ClientOpen, path, error, errorSize) &&
              Jack_Resolve(library, "jack_client_close", &api.ClientClose, path, error, errorSize) &&
              Jack_Resolve(library, "jack_get_client_name", &api.GetClientName, path, error, errorSize) &&
              Jack_Resolve(library, "jack_set_process_callback", &api.SetProcessCallback, path, error, errorSize) &&
              Jack_Resolve(library, "jack_set_xrun_callback", &api.SetXrunCallback, path, error, errorSize) &&
              Jack_Resolve(library, "jack_on_shutdown", &api.OnShutdown, path, error, errorSize) &&
              Jack_Resolve(library, "jack_activate", &api.Activate, path, error, errorSize) &&
              Jack_Resolve(library, "jack_deactivate", &api.Deactivate, path, error, errorSize) &&
              Jack_Resolve(library, "jack_get_sample_rate", &api.GetSampleRate, path, error, errorSize) &&
              Jack_Resolve(library, "jack_get_buffer_size", &api.GetBufferSize, path, error, errorSize) &&
              Jack_Resolve(library, "jack_port_register", &api.PortRegister, path, error, errorSize) &&
              Jack_Resolve(library, "jack_port_get_buffer", &api.PortGetBuffer, path, error, errorSize) &&
              Jack_Resolve(library, "jack_port_name", &api.PortName, path, error, errorSize) &&
              Jack_Resolve(library, "jack_port_by_name", &api.PortByName, path, error, errorSize) &&
              Jack_Resolve(library, "jack_port_flags", &api.PortFlags, path, error, errorSize) &&
              Jack_Resolve(library, "jack_connect", &api.Connect, path, error, errorSize) &&
              Jack_Resolve(library, "jack_get_ports", &api.GetPorts, path, error, errorSize) &&
              Jack_Resolve(library, "jack_free", &api.Free, path, error, errorSize) &&
              Jack_Resolve(library, "jack_port_get_latency_range", &api.PortGetLatencyRange, path, error, errorSize) &&
              Jack_Resolve(library, "jack_last_frame_time", &api.LastFrameTime, path, error, errorSize) &&
              Jack_Resolve(library, "jack_frame_time", &api.FrameTime, path, error, errorSize) &&
              Jack_Resolve(library, "jack_set_error_function", &api.SetErrorFunction, path, error, errorSize) &&
              Jack_Resolve(library, "jack_set_info_function", &api.SetInfoFunction, path, error, errorSize) &&
              Jack_Resolve(library, "jack_midi_get_event_count", &api.MidiGetEventCount, path, error, errorSize) &&
              Jack_Resolve(library, "jack_midi_event_get", &api.MidiEventGet, path, error, errorSize) &&
              Jack_Resolve(library, "jack_midi_clear_buffer", &api.MidiClearBuffer, path, error, errorSize) &&
              Jack_Resolve(library, "jack_midi_event_write", &api.MidiEventWrite, path, error, errorSize);
    if (!ok) {
        // Nothing in the library has been called through the table yet, so it can still be
        // unloaded. After success the handle is dropped on purpose and never closed.
        dlclose(library);
        return false;
    }
    // Set before the table is published, so the first ClientOpen, the call most likely to
    // complain, is already quiet.
    api.SetErrorFunction(Jack_Quiet);
    api.SetInfoFunction(Jack_Quiet);
    g_jack = api;
    // Must come after the copy: a thread that sees true skips the lock and reads g_jack at once.
    g_jackLoaded.store(true);
    return true;
}

// Only the first successful load decides which library is used; a different path given later is
// ignored. A failed load leaves the flag false, so the next call tries again, perhaps with another
// path.
bool Jack_EnsureLoaded(const char* path, char* error, size_t errorSize) {
    if (g_jackLoaded.load()) return true;
    std::lock_guard<std::mutex> hold(g_jackLoading);
    // Another thread may have finished loading while this one waited for the lock.
    if (g_jackLoaded.load()) return true;
    return Jack_Load(path && *path ? path : JackLibraryName, error, errorSize);
}

// The status is a set of bits, tested from the most telling to the least. For example 0x11,
// JackFailure with JackServerFailed, reports that no server is running, while 0x21, JackFailure
// with JackServerError, matches no test and is printed as a number.
void Jack_DescribeOpenFailure(jack_status_t status, char* error, size_t errorSize) {
    // The same variable libjack consults when no server name is passed to it, as in
    // Jack_OpenQuietly, so the message names the server that was really tried.
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    char serverName[JackNameSize];
    if (server && *server)
        std::snprintf(serverName, sizeof serverName, "JACK server '%s'", server);
    else
        std::snprintf(serverName, sizeof serverName, "JACK server");
    if (status & JackServerFailed)
        std::snprintf(error, errorSize, "no %s is running (start one, e.g. jackd -d alsa, or PipeWire's)", serverName);
    else if (status & JackVersionError)
        std::snprintf(error, errorSize, "the %s speaks another protocol version than this libjack", serverName);
    else if (status & JackNameNotUnique)
        std::snprintf(error, errorSize, "the %s has a client of that name already", serverName);
    else
        std::snprintf(error, errorSize, "the %s refused the client (status 0x%x)", serverName, (unsigned)status);
}

// Describes the calling thread, so it has to run on the thread in question. 0 means no real-time
// scheduling or an unreadable policy; a real-time thread gives at least 1. It is never negative,
// which leaves -1 free for "not measured yet".
int32_t Jack_CurrentPriority() {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return 0;
    if (policy != SCHED_FIFO && policy != SCHED_RR) return 0;
    return param.sched_priority > 0 ? param.sched_priority : 1;
}

}  // namespace

struct PlatformJackPort {
    jack_port_t* Port;
    bool Output;
};

// Shared between the caller's threads and JACK's. Client, Process and Context are set before any
// callback is registered and then stay as they are; what changes while JACK runs is atomic. Its
// address is the callbacks' argument, so it must neither move nor be freed before ClientClose has
// returned.
struct PlatformJackClient {
    jack_client_t* Client;
    PlatformJackProcessProc Process;
    void* Context;
    // -1 until the first process call has measured it, then 0 or the real-time priority.
    std::atomic<int32_t> Priority;
    std::atomic<int64_t> Xruns;
    std::atomic<bool> Gone;
    std::atomic<bool> Active;
    // Held in place, not in a growing container, because RegisterPort hands out pointers into it;
    // they last until the client is closed.
    PlatformJackPort Ports[JackMostPorts];
    int PortCount;
};

namespace {

// JACK calls this once per period on its process thread. The result is always 0, since any other
// value would report an error to JACK.
int Jack_ProcessThunk(jack_nframes_t frames, void* argument) {
    PlatformJackClient* client = (PlatformJackClient*)argument;
    // Only JACK's own thread can tell its priority, so it is read here. The stored value is no
    // longer negative afterwards, and later periods skip the system call.
    if (client->Priority.load(std::memory_order_relaxed) < 0)
        client->Priority.store(Jack_CurrentPriority(), std::memory_order_relaxed);
    if (client->Process) client->Process(frames, client->Context);
    return 0;
}

int Jack_XrunThunk(void* argument) {
    ((PlatformJackClient*)argument)->Xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Only a flag is set: the client cannot be closed from within its own shutdown callback. The owner
// sees it through PlatformJack_ServerGone and still has to call PlatformJack_Close.
void Jack_ShutdownThunk(void* argument) { ((PlatformJackClient*)argument)->Gone.store(true); }

jack_client_t* Jack_OpenQuietly(const char* library, const char* name, char* error, size_t errorSize) {
    if (!Jack_EnsureLoaded(library, error, errorSize)) return nullptr;
    jack_status_t status = (jack_status_t)0;
    // JackNoStartServer keeps libjack from launching a server by itself. Exact naming is not asked
    // for, so JACK may alter a name that is taken; PlatformJack_ClientName tells the one in force.
    jack_client_t* client = g_jack.ClientOpen(name, JackNoStartServer, &status);
    if (!client) Jack_DescribeOpenFailure(status, error, errorSize);
    return client;
}

}  // namespace

PlatformJackClient* PlatformJack_Open(const char* library, const char* clientName, PlatformJackProcessProc process,
                                      void* context, char* error, size_t errorSize) {
    jack_client_t* jackClient = Jack_OpenQuietly(library, clientName, error, errorSize);
    if (!jackClient) return nullptr;
    // The parentheses zero the whole object, so the counts, flags and ports need no setting below.
    PlatformJackClient* client = new (std::nothrow) PlatformJackClient();
    if (!client) {
        g_jack.ClientClose(jackClient);
        std::snprintf(error, errorSize, "no memory for the JACK client");
        return nullptr;
    }
    client->Client = jackClient;
    client->Process = process;
    client->Context = context;
    client->Priority.store(-1);
    // Callbacks have to be registered before activation, and the client must be filled in by now
    // because they read it.
    g_jack.SetProcessCallback(jackClient, Jack_ProcessThunk, client);
    g_jack.SetXrunCallback(jackClient, Jack_XrunThunk, client);
    g_jack.OnShutdown(jackClient, Jack_ShutdownThunk, client);
    return client;
}

void PlatformJack_Close(PlatformJackClient* client) {
    if (!client) return;
    // A client that was never activated, or whose server is gone, has nothing to deactivate.
    // ClientClose is still needed in both cases to release libjack's side, and the delete comes
    // last because callbacks may use the client until then.
    if (client->Active.load() && !client->Gone.load()) g_jack.Deactivate(client->Client);
    g_jack.ClientClose(client->Client);
    delete client;
}

// Returns null when all eight slots are taken or JACK refuses the port. The slot is counted only
// after JACK accepts, so a refused port uses none up.
PlatformJackPort* PlatformJack_RegisterPort(PlatformJackClient* client, const char* name, PlatformJackPortKind kind,
                                            bool output) {
    if (client->PortCount >= JackMostPorts) return nullptr;
    const char* type = kind == PlatformJackMidi ? JACK_DEFAULT_MIDI_TYPE : JACK_DEFAULT_AUDIO_TYPE;
    unsigned long flags = output ? JackPortIsOutput : JackPortIsInput;
    jack_port_t* port = g_jack.PortRegister(client->Client, name, type, flags, 0);
    if (!port) return nullptr;
    PlatformJackPort* wrapped = &client->Ports[client->PortCount++];
    *wrapped = PlatformJackPort{port, output};
    return wrapped;
}

// The process callback may already run before this returns, so whatever it uses through its
// context must be ready beforehand.
bool PlatformJack_Activate(PlatformJackClient* client) {
    if (g_jack.Activate(client->Client) != 0) return false;
    client->Active.store(true);
    return true;
}

const char* PlatformJack_ClientName(PlatformJackClient* client) { return g_jack.GetClientName(client->Client); }

uint32_t PlatformJack_SampleRate(PlatformJackClient* client) { return g_jack.GetSampleRate(client->Client); }

uint32_t PlatformJack_BufferSize(PlatformJackClient* client) { return g_jack.GetBufferSize(client->Client); }

// JACK wants the source first and the destination second, so the order follows our port's
// direction. The client must be active, and a connection that exists already counts as success.
bool PlatformJack_Connect(PlatformJackClient* client, PlatformJackPort* port, const char* other) {
    const char* ours = g_jack.PortName(port->Port);
    int result = port->Output ? g_jack.Connect(client->Client, ours, other) : g_jack.Connect(client->Client, other, ours);
    return result == 0 || result == EEXIST;
}

// Playback hardware takes sound in, hence JackPortIsInput. The caller provides count slots of
// nameSize bytes each: with nameSize 256 the third name starts at byte 512. Longer names are cut,
// and surplus ports are left out.
int PlatformJack_PhysicalPlayback(PlatformJackClient* client, char* names, size_t nameSize, int count) {
    const char** ports = g_jack.GetPorts(client->Client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsPhysical | JackPortIsInput);
    int found = 0;
    for (; ports && ports[found] && found < count; ++found)
        std::snprintf(names + (size_t)found * nameSize, nameSize, "%s", ports[found]);
    if (ports) g_jack.Free(ports);
    return found;
}

// An output port is asked how long its sound takes to be heard, an input port how old its sound is
// on arrival. Where paths differ, the longest counts.
uint32_t PlatformJack_PortLatency(PlatformJackClient*, PlatformJackPort* port) {
    jack_latency_range_t range{};
    g_jack.PortGetLatencyRange(port->Port, port->Output ? JackPlaybackLatency : JackCaptureLatency, &range);
    return range.max;
}

uint32_t PlatformJack_PeriodStartFrame(PlatformJackClient* client) { return g_jack.LastFrameTime(client->Client); }

uint32_t PlatformJack_FrameNow(PlatformJackClient* client) { return g_jack.FrameTime(client->Client); }

int32_t PlatformJack_ProcessPriority(PlatformJackClient* client) { return client->Priority.load(); }

int64_t PlatformJack_XrunCount(PlatformJackClient* client) { return client->Xruns.load(); }

bool PlatformJack_ServerGone(PlatformJackClient* client) { return client->Gone.load(); }

// The buffer belongs to JACK and holds for the current period only: ask again in each process
// call, with the frame count that call was given.
float* PlatformJack_AudioBuffer(PlatformJackPort* port, uint32_t frames) {
    return (float*)g_jack.PortGetBuffer(port->Port, frames);
}

void* PlatformJack_MidiBuffer(PlatformJackPort* port, uint32_t frames) { return g_jack.PortGetBuffer(port->Port, frames); }

uint32_t PlatformJack_MidiEventCount(void* midiBuffer) { return g_jack.MidiGetEventCount(midiBuffer); }

// Data points into JACK's buffer, without a copy, so it lasts no longer than the period. With an
// index past the last event the result is false and the event stays untouched.
bool PlatformJack_MidiEventGet(void* midiBuffer, uint32_t index, PlatformJackMidiEvent* event) {
    jack_midi_event_t raw{};
    if (g_jack.MidiEventGet(&raw, midiBuffer, index) != 0) return false;
    event->Frame = raw.time;
    event->Size = (uint32_t)raw.size;
    event->Data = raw.buffer;
    return true;
}

// An output buffer needs this in every period before the first write, even when nothing follows,
// or stale events could be sent.
void PlatformJack_MidiClear(void* midiBuffer) { g_jack.MidiClearBuffer(midiBuffer); }

// Frames count from the start of the period and must not go backwards from one write to the next.
// False means that JACK refused the event, for instance for lack of room.
bool PlatformJack_MidiWrite(void* midiBuffer, uint32_t frame, const uint8_t* data, uint32_t size) {
    return g_jack.MidiEventWrite(midiBuffer, frame, data, size) == 0;
}

// Uses a short-lived client that is never activated. -1 means it could not be opened, with the
// reason in error; 0 means there are no such ports. The name passed to visit is freed after the
// loop, so visit must copy what it keeps.
int PlatformJack_ListPorts(const char* library, PlatformJackPortKind kind, bool output, PlatformJackPortVisit visit,
                           void* context, char* error, size_t errorSize) {
    jack_client_t* client = Jack_OpenQuietly(library, "orvane-devices", error, errorSize);
    if (!client) return -1;
    const char* type = kind == PlatformJackMidi ? JACK_DEFAULT_MIDI_TYPE : JACK_DEFAULT_AUDIO_TYPE;
    const char** ports = g_jack.GetPorts(client, nullptr, type, output ? JackPortIsOutput : JackPortIsInput);
    int found = 0;
    for (; ports && ports[found]; ++found) {
        jack_port_t* port = g_jack.PortByName(client, ports[found]);
        // A port can vanish between the listing and this lookup; it is then still reported, as not
        // physical.
        bool physical = port && (g_jack.PortFlags(port) & JackPortIsPhysical);
        visit(ports[found], physical, context);
    }
    if (ports) g_jack.Free(ports);
    g_jack.ClientClose(client);
    return found;
}
