// The JACK device: a client with audio ports out_left and out_right and a
// MIDI input midi_in, whose process callback renders the mix at JACK's own
// period and rate, with no buffer of ours between the plug-ins and JACK.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/OrvaneTypes.h"

struct JackDeviceStatus {
    bool Running;
    bool ServerGone;          // the server shut the client down
    uint32_t SampleRate;      // JACK's
    uint32_t Period;          // frames per callback
    uint32_t LatencyFrames;   // from a callback's first frame to the speakers (JACK's playback latency)
    int32_t Priority;         // the callback thread's real-time priority; 0 none; -1 not yet known
    int64_t Callbacks;
    int64_t Underruns;        // periods played as silence because the engine was held by another call
    int64_t Xruns;            // periods the server reported late
    int64_t MidiEvents;       // events from midi_in queued to at least one plug-in
    int64_t MidiDropped;      // events that found a plug-in's queue full, or no plug-in to go to
    int64_t RecordingDropped; // frames the recording lost because its writer fell behind
    int64_t LongestCallbackMicros;  // the longest any callback took, since the library loaded
    int64_t PluginsSkipped;   // plug-in blocks played silent: another thread was inside the plug-in
    char ClientName[64];
};

// The client name and whether to connect to the system's playback ports;
// null / negative take the setting (ORVANE_JACK_NAME / jack_name, default
// "orvane"; ORVANE_JACK_CONNECT / jack_connect, default yes).
void JackDevice_Configure(const char* clientName, int32_t connect);

// The JACK library to load (ORVANE_JACK_LIBRARY / jack_library, e.g.
// PipeWire's libjack.so.0 outside the system's folders); empty: libjack.so.0.
void JackDevice_LibrarySetting(char* path, size_t size);

// Opens the client and starts the callback. False with LastError set to why
// (no libjack, no server, a port JACK refused); true also when it runs already.
bool JackDevice_Start();
// Deactivates and closes the client, then writes what the recording's ring
// still holds. Nothing when it is not running.
void JackDevice_Stop();
bool JackDevice_IsRunning();
JackDeviceStatus JackDevice_Status();

// Which plug-ins each MIDI channel of midi_in reaches: bit p of masks[c] for
// plug-in p (the first 64). Null: every plug-in hears every channel.
void JackDevice_SetChannelMap(const uint64_t* masks);

// The recording while JACK plays goes through a lock-free ring to a writer
// thread of its own. Every change of the recording (start, stop, offline
// write, create, close) holds this guard, which first writes what the ring
// holds, so the file keeps its order and the writer never writes into a file
// that is being replaced. Held under EngineLock (which it takes itself).
void JackDevice_LockRecording();
void JackDevice_UnlockRecording();

struct JackRecordingGuard {
    JackRecordingGuard() { JackDevice_LockRecording(); }
    ~JackRecordingGuard() { JackDevice_UnlockRecording(); }
    JackRecordingGuard(const JackRecordingGuard&) = delete;
    JackRecordingGuard& operator=(const JackRecordingGuard&) = delete;
};

// Whether the device the live settings choose (VstHost_SetDevice, else
// ORVANE_DEVICE, else device = in orvane.conf) is JACK, played by this
// device rather than the player.
bool OutputDevice_IsJack();

// While JACK plays, its figures over what the player left in info (see
// VstHost_GetLiveInfo): JACK's period, its latency beyond the period, its
// frame clock and the stamp of an event sent now. Nothing while it does not.
void JackDevice_FillLiveInfo(OrvaneLiveInfo* info);
// Frames from a stamp to JACK's output while it plays: a period and JACK's
// playback latency.
int32_t JackDevice_OutputLatency();
