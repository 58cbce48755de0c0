// VstHost_ListDevices: what this machine offers to play on and to take MIDI
// from, one line each, for a caller (orvane devices) to show or choose from.
#include "output/DeviceList.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "output/JackDevice.h"
#include "platform/PlatformDevices.h"
#include "platform/PlatformJack.h"

namespace {

// Makes one entry: three fields with a tab between them and a line break at the end. The jack and
// midi-in notes go through here too, with the reason as their description.
void Line_Add(std::string* text, const char* kind, const char* name, const char* description) {
    *text += kind;
    *text += '\t';
    *text += name;
    *text += '\t';
    // A tab or line break inside a description becomes a space, so it can neither add a field nor
    // split the entry: "a<TAB>b" goes in as "a b".
    for (const char* c = description; *c; ++c) *text += (*c == '\t' || *c == '\n') ? ' ' : *c;
    *text += '\n';
}

void Visit_Output(const char* name, const char* description, void* context) {
    Line_Add((std::string*)context, "output", name, description);
}

void Visit_MidiIn(const char* name, const char* description, void* context) {
    Line_Add((std::string*)context, "midi-in", name, description);
}

struct JackPorts {
    std::string names;
    int physical;
};

// Ports that are not physical are passed over, so names holds hardware only; ports a and b give
// "a, b".
void Visit_JackPlayback(const char* name, bool physical, void* context) {
    JackPorts* ports = (JackPorts*)context;
    if (!physical) return;
    if (!ports->names.empty()) ports->names += ", ";
    ports->names += name;
    ports->physical++;
}

// Unlike playback, software ports are listed too. The "jack:" prefix goes into the name field, the
// part a caller chooses by.
void Visit_JackMidiSource(const char* name, bool physical, void* context) {
    std::string choice = std::string("jack:") + name;
    Line_Add((std::string*)context, "midi-in", choice.c_str(), physical ? "JACK MIDI port (hardware)" : "JACK MIDI port");
}

void Jack_List(std::string* text) {
    char library[512] = "";
    JackDevice_LibrarySetting(library, sizeof library);
    char why[512] = "";
    JackPorts playback{"", 0};
    // Doubles as the test for JACK itself: a negative result leaves a single note with the reason,
    // and MIDI ports are not asked for. No ports at all is not a failure and still gives an output
    // line.
    if (PlatformJack_ListPorts(library, PlatformJackAudio, false, Visit_JackPlayback, &playback, why, sizeof why) < 0) {
        Line_Add(text, "note", "jack", why);
        return;
    }
    std::string description = "the JACK server" + (playback.names.empty() ? std::string(" (no playback ports)")
                                                                          : ", playback " + playback.names);
    Line_Add(text, "output", "jack", description.c_str());
    PlatformJack_ListPorts(library, PlatformJackMidi, true, Visit_JackMidiSource, text, why, sizeof why);
}

}  // namespace

std::string DeviceList_Text() {
    std::string text;
    Platform_ListAudioOutputs(Visit_Output, &text);
    Jack_List(&text);
    char why[256] = "";
    if (!Platform_ListMidiInputs(Visit_MidiIn, &text, why, sizeof why)) Line_Add(&text, "note", "midi-in", why);
    return text;
}

// Returns the full length without the terminator, so a result of len or more means the text was
// cut: 25 characters into len 10 copies 9 and a zero, and returns 25. A null buffer only measures.
// Each call lists the devices anew, so the length may change between two calls.
int32_t DeviceList_Copy(char* buffer, int32_t len) {
    std::string text = DeviceList_Text();
    if (buffer && len > 0) {
        size_t count = text.size() < (size_t)len - 1 ? text.size() : (size_t)len - 1;
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return (int32_t)text.size();
}
