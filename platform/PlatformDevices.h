// What sound devices and MIDI inputs this machine offers, as the system
// names them, for a caller choosing one: ALSA's cards, PCMs and sequencer
// ports natively, wave-out devices and MIDI inputs on Windows.
#pragma once

// name: what a device choice takes ("alsa:hw:0", "waveout:1", "20:0");
// description: the system's words for it.
typedef void (*PlatformDeviceVisit)(const char* name, const char* description, void* context);

void Platform_ListAudioOutputs(PlatformDeviceVisit visit, void* context);
// False with the reason in why when the system has no MIDI input service
// here (no /dev/snd/seq in a container); the inputs found otherwise.
bool Platform_ListMidiInputs(PlatformDeviceVisit visit, void* context, char* why, unsigned whySize);
