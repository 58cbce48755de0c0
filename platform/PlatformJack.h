// A JACK client as the layers above see it: libjack is loaded when the first
// client opens (libjack.so.0, which PipeWire's JACK library also answers to),
// so a machine without it still loads this library. Nothing here links
// against JACK; on Windows every open answers that JACK is not there.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformJackClient;
struct PlatformJackPort;

// Called on JACK's own process thread once per period; it must never wait.
typedef void (*PlatformJackProcessProc)(uint32_t frames, void* context);

struct PlatformJackMidiEvent {
    uint32_t Frame;  // offset into the period
    uint32_t Size;
    const uint8_t* Data;
};

enum PlatformJackPortKind { PlatformJackAudio = 0, PlatformJackMidi = 1 };

// library: the JACK library to load, null for libjack.so.0; once one has
// loaded it serves every later call. Opens a client on the server
// JACK_DEFAULT_SERVER names (or the default one), never starting a server. Null with the reason in error ("libjack.so.0
// cannot be loaded: ...", "no JACK server is running") on failure. The
// process proc runs from Activate until Close.
PlatformJackClient* PlatformJack_Open(const char* library, const char* clientName, PlatformJackProcessProc process, void* context,
                                      char* error, size_t errorSize);
// Deactivates (the process proc has returned for good afterwards) and closes.
void PlatformJack_Close(PlatformJackClient* client);
PlatformJackPort* PlatformJack_RegisterPort(PlatformJackClient* client, const char* name,
                                            PlatformJackPortKind kind, bool output);
bool PlatformJack_Activate(PlatformJackClient* client);
// The name JACK gave the client (it may add a suffix to a name in use).
const char* PlatformJack_ClientName(PlatformJackClient* client);
uint32_t PlatformJack_SampleRate(PlatformJackClient* client);
uint32_t PlatformJack_BufferSize(PlatformJackClient* client);
// Connects our port to other (a full "client:port" name), in the direction
// the port's kind and flow say. False when JACK refuses.
bool PlatformJack_Connect(PlatformJackClient* client, PlatformJackPort* port, const char* other);
// The first physical ports that take audio (playback), up to count, into
// names (each nameSize bytes). The number found.
int PlatformJack_PhysicalPlayback(PlatformJackClient* client, char* names, size_t nameSize, int count);
// A port's latency range, in frames, as JACK computes it for its direction.
uint32_t PlatformJack_PortLatency(PlatformJackClient* client, PlatformJackPort* port);
// In the process proc: the server's frame count at the period's first frame.
uint32_t PlatformJack_PeriodStartFrame(PlatformJackClient* client);
// From any thread: the server's estimate of the frame being played now.
uint32_t PlatformJack_FrameNow(PlatformJackClient* client);
// The process thread's scheduling, seen from inside its first period: the
// real-time priority it was given, 0 when it runs as an ordinary thread,
// -1 before the first period.
int32_t PlatformJack_ProcessPriority(PlatformJackClient* client);
// Periods the server reported it could not fill in time, ever.
int64_t PlatformJack_XrunCount(PlatformJackClient* client);
// Whether the server has shut the client down (it went away).
bool PlatformJack_ServerGone(PlatformJackClient* client);

// In the process proc only: the period's buffer of a port.
float* PlatformJack_AudioBuffer(PlatformJackPort* port, uint32_t frames);
void* PlatformJack_MidiBuffer(PlatformJackPort* port, uint32_t frames);
uint32_t PlatformJack_MidiEventCount(void* midiBuffer);
bool PlatformJack_MidiEventGet(void* midiBuffer, uint32_t index, PlatformJackMidiEvent* event);
// For an output MIDI port: empties the period's buffer, then writes events.
void PlatformJack_MidiClear(void* midiBuffer);
bool PlatformJack_MidiWrite(void* midiBuffer, uint32_t frame, const uint8_t* data, uint32_t size);

// Every port of the server's clients, of a kind and direction (output true:
// ports that produce data, such as capture ports and MIDI sources), each
// handed to visit; -1 with the reason in error when no server answers.
typedef void (*PlatformJackPortVisit)(const char* name, bool physical, void* context);
int PlatformJack_ListPorts(const char* library, PlatformJackPortKind kind, bool output, PlatformJackPortVisit visit, void* context,
                           char* error, size_t errorSize);
