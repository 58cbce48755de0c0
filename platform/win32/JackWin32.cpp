// JACK is served natively only: the Windows builds answer every open with
// the reason, so a caller that asks for it is told, not left silent.
#include "platform/PlatformJack.h"

#include <cstdio>

namespace {

// Answers the whole JACK interface with constants. Opening a client and listing ports fail and
// hand the caller one shared text; the remaining calls do nothing or return a fixed value, and
// none of them looks at its arguments. As an open yields null, no client, port or buffer comes
// from here and there is no state to keep or order to follow.
const char* const JackNotHereText = "JACK is not available in the Windows builds: use the native library";

void Jack_NotHere(char* error, size_t errorSize) {
    // A null or zero-sized buffer gets no text; a short one gets a cut but terminated text.
    if (error && errorSize) std::snprintf(error, errorSize, "%s", JackNotHereText);
}

}  // namespace

PlatformJackClient* PlatformJack_Open(const char*, const char*, PlatformJackProcessProc, void*, char* error, size_t errorSize) {
    Jack_NotHere(error, errorSize);
    return nullptr;
}
void PlatformJack_Close(PlatformJackClient*) {}
PlatformJackPort* PlatformJack_RegisterPort(PlatformJackClient*, const char*, PlatformJackPortKind, bool) {
    return nullptr;
}
bool PlatformJack_Activate(PlatformJackClient*) { return false; }
// An empty string, not null, so the result can be read as text.
const char* PlatformJack_ClientName(PlatformJackClient*) { return ""; }
uint32_t PlatformJack_SampleRate(PlatformJackClient*) { return 0; }
uint32_t PlatformJack_BufferSize(PlatformJackClient*) { return 0; }
bool PlatformJack_Connect(PlatformJackClient*, PlatformJackPort*, const char*) { return false; }
int PlatformJack_PhysicalPlayback(PlatformJackClient*, char*, size_t, int) { return 0; }
uint32_t PlatformJack_PortLatency(PlatformJackClient*, PlatformJackPort*) { return 0; }
uint32_t PlatformJack_PeriodStartFrame(PlatformJackClient*) { return 0; }
uint32_t PlatformJack_FrameNow(PlatformJackClient*) { return 0; }
// Negative, unlike the zeros of the other numeric queries around it.
int32_t PlatformJack_ProcessPriority(PlatformJackClient*) { return -1; }
int64_t PlatformJack_XrunCount(PlatformJackClient*) { return 0; }
// The one true among the yes-or-no answers here: no server stands behind any client.
bool PlatformJack_ServerGone(PlatformJackClient*) { return true; }
float* PlatformJack_AudioBuffer(PlatformJackPort*, uint32_t) { return nullptr; }
void* PlatformJack_MidiBuffer(PlatformJackPort*, uint32_t) { return nullptr; }
uint32_t PlatformJack_MidiEventCount(void*) { return 0; }
bool PlatformJack_MidiEventGet(void*, uint32_t, PlatformJackMidiEvent*) { return false; }
void PlatformJack_MidiClear(void*) {}
bool PlatformJack_MidiWrite(void*, uint32_t, const uint8_t*, uint32_t) { return false; }
int PlatformJack_ListPorts(const char*, PlatformJackPortKind, bool, PlatformJackPortVisit, void*, char* error, size_t errorSize) {
    Jack_NotHere(error, errorSize);
    // Differs from 0, an empty count; the visitor is not called.
    return -1;
}
