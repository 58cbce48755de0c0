// The player's sound devices behind one small interface: open at a format,
// the player's period and queue depth; blocks written and handed back
// through the done callback once the device has consumed them; the
// device's own frame clock, its latency beyond that clock and its
// underruns. Wave-out (ALSA natively) is built in; a device of another
// kind registers its operations here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

enum PlayerDeviceKind {
    PlayerDeviceWaveOut = 0,  // the system's wave-out: natively ALSA's default PCM
    PlayerDeviceAlsa = 1,
    PlayerDeviceJack = 2,
    PlayerDeviceWasapi = 3,
    PlayerDeviceKinds = 4,
};

const size_t PlayerDeviceNameSize = 96;

struct PlayerDeviceChoice {
    PlayerDeviceKind Kind;
    uint32_t Number;                   // waveout:N
    char Name[PlayerDeviceNameSize];   // alsa:PCM, wasapi:NAME (or exclusive[:NAME]); empty for the default
};

// "jack", "alsa", "alsa:PCM", "waveout", "waveout:N", "wasapi",
// "wasapi:NAME", "wasapi:exclusive", "wasapi:exclusive:NAME"; empty or null is wave-out's default. False for anything
// else (choice then untouched).
bool PlayerDevice_Parse(const char* text, PlayerDeviceChoice* choice);
// The choice in the words it is parsed from ("alsa:hw:1,0").
void PlayerDevice_Describe(const PlayerDeviceChoice* choice, char* text, size_t size);

struct PlayerDeviceStatus {
    uint64_t FramesConsumed;  // the device's frame clock: frames of the stream it has consumed
    uint32_t LatencyFrames;   // from that clock on to the output, as the device reports it
    uint32_t Underruns;
    uint32_t PeriodFrames;    // the device's own period, as granted; 0 unknown
    uint32_t BufferFrames;    // the device's own ring, as granted; 0 unknown
    bool ThroughPlug;
    char Name[PlayerDeviceNameSize];  // what was opened
};

// Result codes are the wave-out ones (0 success), and these of our own.
const uint32_t PlayerDeviceUnavailable = 0x4F520001u;  // that kind is not part of this build

// Every operation but Status runs on the player thread; Status may be asked
// from any thread while the device is open. The done callback follows the
// wave-out rules: it may only mark and post, never call the device.
struct PlayerDeviceOps {
    uint32_t (*Open)(void** device, const PlayerDeviceChoice* choice, const PlatformWaveFormat* format,
                     uint32_t periodFrames, uint32_t buffers, PlatformWaveCallback done, uintptr_t instance);
    uint32_t (*Prepare)(void* device, PlatformWaveHeader* block);
    uint32_t (*Write)(void* device, PlatformWaveHeader* block);
    uint32_t (*Unprepare)(void* device, PlatformWaveHeader* block);
    uint32_t (*Reset)(void* device);  // hands back every block written
    uint32_t (*Close)(void* device);
    bool (*Status)(void* device, PlayerDeviceStatus* status);
    void (*ErrorText)(uint32_t code, char* text, uint32_t size);
};

// The operations for a kind: its registered ones, else wave-out's own for
// wave-out and ALSA, else ones whose open answers PlayerDeviceUnavailable.
const PlayerDeviceOps* PlayerDevice_Ops(PlayerDeviceKind kind);
// Installs another device's operations for its kind (null: none again).
void PlayerDevice_Register(PlayerDeviceKind kind, const PlayerDeviceOps* ops);
