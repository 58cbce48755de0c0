// orvane devices: what this machine offers to play on and to take MIDI
// from, as the library finds it (VstHost_ListDevices), for people or --json.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "song/Json.h"
#include "tools/Options.h"
#include "tools/OrvaneApi.h"
#include "tools/ToolPlatform.h"

namespace {

// Asks the Orvane library for its devices and shows them as text or as one JSON object.
// Command_Devices fetches a single text with one device a line, Devices_Parse splits it into
// entries, and the print and JSON helpers each pick out the entries of one kind. The library must
// be loaded and set up before the list is asked for, and its text is copied into a string before
// VstHost_Free.
struct DeviceEntry {
    std::string kind, name, description;
};

// Each line is kind, tab, name, tab, description. From "output", tab, "jack", tab, "server", the
// tabs are at 6 and 11, so the name is 11 - 6 - 1 = 4 characters from 7.
std::vector<DeviceEntry> Devices_Parse(const std::string& text) {
    std::vector<DeviceEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts: it ends at the end of the text, and start
        // then moves past it and ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find('\t');
        size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        // A line with fewer than two tabs, an empty one included, is dropped. Further tabs stay in
        // the description.
        if (second == std::string::npos) continue;
        entries.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return entries;
}

void Devices_PrintKind(const std::vector<DeviceEntry>& entries, const char* kind, const char* title) {
    std::printf("%s:\n", title);
    bool any = false;
    for (const DeviceEntry& entry : entries) {
        if (entry.kind != kind) continue;
        // Names are padded to 28 columns so that descriptions line up; a longer name is not cut
        // and pushes its description right.
        std::printf("  %-28s %s\n", entry.name.c_str(), entry.description.c_str());
        any = true;
    }
    if (!any) std::printf("  (none)\n");
}

std::string Devices_JsonList(const std::vector<DeviceEntry>& entries, const char* kind) {
    JsonWriter list = JsonWriter_Array();
    for (const DeviceEntry& entry : entries) {
        if (entry.kind != kind) continue;
        JsonWriter item = JsonWriter_Object();
        JsonWriter_Add(&item, "name", Json_Quote(entry.name));
        JsonWriter_Add(&item, "description", Json_Quote(entry.description));
        // JsonWriter_Add takes finished JSON text, which is why strings pass through Json_Quote
        // and each nested object through JsonWriter_Finish first.
        JsonWriter_Add(&list, "", JsonWriter_Finish(&item));
    }
    return JsonWriter_Finish(&list);
}

}  // namespace

int Command_Devices(const std::vector<std::string>& args) {
    DevicesOptions options;
    std::string error;
    if (!Options_ParseDevices(args, &options, &error)) return Command_UsageError("devices", error);
    if (options.help) {
        std::fputs(Command_Help("devices"), stdout);
        return ExitOk;
    }
    OrvaneApi api{};
    if (!OrvaneApi_Load(Tool_ExecutableFolder(), &api, &error)) return Command_Fail(ExitFailure, error);
    // A library can load and still lack this function, so the pointer is tested before use.
    // Nothing has been set up yet, so unloading is the whole clean-up.
    if (!api.VstHost_ListDevices) {
        OrvaneApi_Unload(&api);
        return Command_Fail(ExitFailure, "this Orvane library cannot list devices: orvane devices needs a newer one");
    }
    // Set up and taken down as every use of the library is, so what its
    // set-up keeps goes with VstHost_Free before the unload.
    api.VstHost_Init();
    // The first call, without a buffer, only answers the length. The second gets one byte more for
    // the closing zero, which the resize then cuts off.
    int32_t length = api.VstHost_ListDevices(nullptr, 0);
    std::string text((size_t)length + 1, '\0');
    api.VstHost_ListDevices(&text[0], length + 1);
    text.resize((size_t)length);
    api.VstHost_Free();
    // Not unloaded: the JACK library it loaded stays for good, and the
    // libraries the two share are best left to the process's exit.
    std::vector<DeviceEntry> entries = Devices_Parse(text);
    if (options.json) {
        JsonWriter writer = JsonWriter_Object();
        JsonWriter_Add(&writer, "outputs", Devices_JsonList(entries, "output"));
        JsonWriter_Add(&writer, "midi_inputs", Devices_JsonList(entries, "midi-in"));
        JsonWriter notes = JsonWriter_Array();
        // Notes become plain strings, name and description joined by a colon, unlike the objects
        // in the other two lists.
        for (const DeviceEntry& entry : entries)
            if (entry.kind == "note") JsonWriter_Add(&notes, "", Json_Quote(entry.name + ": " + entry.description));
        JsonWriter_Add(&writer, "notes", JsonWriter_Finish(&notes));
        std::printf("%s\n", JsonWriter_Finish(&writer).c_str());
        return ExitOk;
    }
    Devices_PrintKind(entries, "output", "Output devices (--device NAME)");
    Devices_PrintKind(entries, "midi-in", "MIDI inputs (--midi-in NAME; jack: ports connect to orvane:midi_in)");
    for (const DeviceEntry& entry : entries)
        if (entry.kind == "note") std::printf("note: %s: %s\n", entry.name.c_str(), entry.description.c_str());
    return ExitOk;
}

// Commands.h declares this extern, which gives the constant external linkage; without that a const
// array would be private to its source file and Command_Help could not return it.
const char DevicesHelpText[] =
    "orvane devices: the sound devices and MIDI inputs this machine offers.\n"
    "\n"
    "Usage:\n"
    "  orvane devices [--json]\n"
    "\n"
    "Output devices: ALSA cards and PCMs (alsa:NAME), jack while a JACK server runs,\n"
    "Windows wave-out devices (waveout:N) and WASAPI endpoints (wasapi:NAME; also\n"
    "wasapi:exclusive:NAME). MIDI inputs: ALSA sequencer ports (CLIENT:PORT),\n"
    "JACK MIDI ports (jack:NAME), Windows MIDI input devices (N). A kind that offers\n"
    "nothing here says why (no JACK server, no ALSA sequencer). --json prints one object:\n"
    "outputs, midi_inputs (each name and description) and notes.\n";
