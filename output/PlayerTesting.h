// The real-time player's module state as tests see it. Not for the library.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

struct PlayerProbe {
    PlatformWaveFormat Format;  // PlaybackFormat
    bool FillInstalled;         // FillFunction set
    bool Playing;
    PlatformWaveOut Device;     // WaveOutDevice
    PlatformThread Thread;      // PlayerThread
    uint32_t ThreadId;          // PlayerThreadId
    int32_t PoolsAllocated;     // buffer pools of player threads still held
    int32_t BuffersTaken;       // data blocks with their headers out of a pool
    int64_t FillsStarted;       // calls of the fill function begun, ever
    int64_t BuffersFilled;      // blocks the fill function has delivered, ever
    int64_t OldestQueued;       // BuffersFilled of the oldest buffer on the device; 0 none
    int64_t NoticesUnposted;    // completion notices the player's queue refused, ever
};

PlayerProbe Player_Probe();

// Replaces the wave-out error box (null: the platform's own), so a test sees
// the text and caption instead of a modal box.
typedef void (*PlayerErrorBoxProc)(const char* text, const char* caption);
void Player_SetErrorBox(PlayerErrorBoxProc box);

// The caption of the error box, in code page 936.
extern const char PlayerErrorCaption[];
