// A JACK server of a test's own (the dummy backend, so no sound card is
// needed) and a probe beside it: one client that sends notes into
// orvane:midi_in at chosen frames, and one that hears orvane's outputs,
// every frame stamped with the server's frame count. The suites and the
// latency benchmark share it; it uses no test framework.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformJack.h"

// Whether jackd is on the machine (Debian's jackd2).
bool JackServer_Available();

struct JackServer {
    std::string Name;  // unique: orvane-PID-N
    int Pid;
};

// Starts jackd --no-realtime [-S] -n NAME -d dummy -r rate -p period, sets
// JACK_DEFAULT_SERVER to its name for this process and the children it
// starts, and waits (polling) until a client can open. False with the reason.
// synchronous (-S): every period the server waits for the whole graph, so a
// client downstream always reads what one upstream wrote in that period,
// even in a period the server reports late.
bool JackServer_Start(JackServer* server, uint32_t period, uint32_t rate, std::string* error,
                      bool synchronous = false);
void JackServer_Stop(JackServer* server);

struct JackProbe {
    PlatformJackClient* Sender;
    PlatformJackPort* MidiOut;
    PlatformJackClient* Listener;
    PlatformJackPort* InLeft;
    PlatformJackPort* InRight;
    // A message for the sender's next period: bytes and the offset in it.
    std::atomic<uint32_t> PendingMessage;  // status | data1 << 8 | data2 << 16; 0 none
    std::atomic<uint32_t> PendingOffset;
    std::atomic<uint32_t> SentFrame;       // the server frame the last message was sent at
    std::atomic<uint32_t> SendsDone;
    // The listener's capture: Left/Right[i] is server frame CaptureStart + i.
    std::vector<float> Left;
    std::vector<float> Right;
    std::atomic<bool> CaptureStarted;
    uint32_t CaptureStart;
    std::atomic<uint64_t> Captured;  // frames captured from CaptureStart on
    // The same periods one after the other as the listener ran them, gaps
    // in the server's frame count (an xrun) left out: what a client
    // upstream wrote, period by period.
    std::vector<float> InOrderLeft;
    std::vector<float> InOrderRight;
    std::atomic<uint64_t> InOrder;
    uint32_t Period;
};

// Opens the two clients on the running server (capturing up to seconds of
// audio); false with the reason.
bool JackProbe_Open(JackProbe* probe, double seconds, std::string* error);
// Connects sender -> CLIENT:midi_in and CLIENT:out_left/right -> listener,
// polling until CLIENT's ports are there (a command starting up). False when
// they did not come within the time.
bool JackProbe_ConnectTo(JackProbe* probe, const char* client, double seconds);
void JackProbe_Close(JackProbe* probe);

// Sends a 3-byte message at offset frames into the sender's next period and
// answers the server frame it went out at (waits for the period).
bool JackProbe_Send(JackProbe* probe, uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset,
                    uint32_t* frame);
// Waits until the capture reaches frame (server frames); false on time-out.
bool JackProbe_WaitCaptured(JackProbe* probe, uint32_t frame, double seconds);
// The first server frame at or after from whose left or right sample is
// beyond threshold, looking at most span frames on; false when none is.
bool JackProbe_FindOnset(JackProbe* probe, uint32_t from, uint32_t span, float threshold, uint32_t* onset);
// Waits until the last 4096 frames heard stayed below threshold, so the
// next note's onset stands alone; false when the sound did not die away
// within 15 seconds.
bool JackProbe_AwaitQuiet(JackProbe* probe, float threshold);
// Whether every sample of [from, from + count) is exactly 0 on both sides.
bool JackProbe_Silent(JackProbe* probe, uint32_t from, uint32_t count);
// The server frame the capture has reached (CaptureStart before any).
uint32_t JackProbe_HeardUpTo(const JackProbe* probe);
// Xruns the server has reported to the probe: a period in which they grew
// was not kept in time, so what it measured says nothing of the host.
int64_t JackProbe_Xruns(const JackProbe* probe);
// Index into Left/Right of a server frame; -1 before the capture began.
int64_t JackProbe_IndexOf(const JackProbe* probe, uint32_t frame);
