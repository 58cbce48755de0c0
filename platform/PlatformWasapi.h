// WASAPI output on Windows, in the shape of wave-out: blocks are written,
// and each one goes back through the done callback (WOM_DONE) once it has
// been copied into the endpoint's ring, converted to the format the
// endpoint takes. The stream is event-driven; its own thread, at the "Pro
// Audio" multimedia class where the system grants it, refills the ring each
// time the endpoint asks. Only platform/win32 implements it: natively the
// player has no WASAPI device to call it for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "platform/PlatformDevices.h"

typedef void* PlatformWasapi;  // null: no device

struct PlatformWasapiRequest {
    // The endpoint: null or empty for the default output; else its exact id,
    // its exact name, or a part of its name (case does not matter), tried in
    // that order.
    const char* endpoint;
    bool exclusive;         // the endpoint to ourselves, or refused
    uint32_t periodFrames;  // the player's block, which the stream's period follows
    uint32_t buffers;       // the blocks the player keeps queued
};

struct PlatformWasapiStatus {
    // Frames of what was written that the endpoint has played, from its own
    // clock (IAudioClock), less any silence it played in a gap of ours.
    uint64_t framesPlayed;
    // From that clock on, what may already be written and not yet played:
    // the ring and the stream's own latency (in exclusive mode also the
    // period gathered before the endpoint's).
    uint32_t latencyFrames;
    uint32_t periodFrames;  // the endpoint's period for this stream
    uint32_t bufferFrames;  // the ring as granted
    uint32_t underruns;     // times the ring ran dry and more followed: a gap in the sound
    bool exclusive;
    bool converted;         // our samples are converted to the endpoint's format
    char name[96];          // the endpoint's name, in UTF-8
};

// The result codes are the system's (HRESULTs) or these of our own; 0 success.
const uint32_t PlatformWasapiMissing = 0x4F520101u;          // the system's COM library is not there
const uint32_t PlatformWasapiNoEndpoint = 0x4F520102u;       // no output endpoint matches the name
const uint32_t PlatformWasapiRateRefused = 0x4F520103u;      // the shared mix runs at another rate
const uint32_t PlatformWasapiExclusiveRefused = 0x4F520104u; // no format we can convert to is offered exclusively
const uint32_t PlatformWasapiFormatRefused = 0x4F520105u;    // our samples are neither 16-bit nor float

// Every call but Status on one thread (the player's); Status from any while
// the device is open. The callback follows the wave-out rules: it may only
// mark and post, never call the device.
uint32_t Platform_WasapiOpen(PlatformWasapi* device, const PlatformWasapiRequest* request,
                             const PlatformWaveFormat* format, PlatformWaveCallback done, uintptr_t instance);
uint32_t Platform_WasapiWrite(PlatformWasapi device, PlatformWaveHeader* block);
// Stops the stream and hands back every block written; its clock starts at 0 again.
uint32_t Platform_WasapiReset(PlatformWasapi device);
uint32_t Platform_WasapiClose(PlatformWasapi device);
bool Platform_WasapiStatus(PlatformWasapi device, PlatformWasapiStatus* status);
// The words for a result code; for the last failed open on this thread,
// with what it found ("the mix runs at 48000 Hz").
void Platform_WasapiErrorText(uint32_t code, char* text, uint32_t size);

// The active output endpoints: name "wasapi:NAME" (what a device choice
// takes), the description with the shared mix's format and the id.
void Platform_ListWasapiOutputs(PlatformDeviceVisit visit, void* context);
