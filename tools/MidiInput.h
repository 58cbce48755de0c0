// A MIDI input of the orvane command's own for `orvane live`: an ALSA
// sequencer port natively, a Windows MIDI input device (winmm) on the
// Windows builds. Events are taken from the system on its own thread and
// read here by the command's loop.
#pragma once

#include <cstdint>
#include <string>

struct MidiInput;

struct MidiMessage {
    uint8_t status, data1, data2;
};

// which: natively "CLIENT:PORT" to connect from (empty: only a port of our
// own, named name, for others to connect to); on Windows a device number or
// a name (empty: device 0). Null with the reason when there is no input of
// that kind here (no sequencer, no MIDI input device) or it cannot open.
MidiInput* MidiInput_Open(const std::string& which, const std::string& name, std::string* error);
// Where the input listens, in words ("ALSA sequencer port 128:0").
std::string MidiInput_Describe(MidiInput* input);
// Takes the next message that has come in; false when none is waiting.
bool MidiInput_Next(MidiInput* input, MidiMessage* message);
void MidiInput_Close(MidiInput* input);
