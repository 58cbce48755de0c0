// libFuzzer target: any bytes through the MIDI file reader and the schedule
// that places its events in time. A damaged file must be refused, never read
// outside its buffer; a file that is taken must schedule in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "song/MidiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiSong song;
    std::string error;
    if (!MidiFile_Parse(data, size, &song, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::vector<MidiTimedEvent> events;
    uint64_t end = 0;
    MidiSong_Schedule(song, 44100, &events, &end);
    if (events.size() != song.events.size()) std::abort();
    for (size_t i = 1; i < events.size(); i++)
        if (events[i].frame < events[i - 1].frame) std::abort();
    if (!events.empty() && end < events.back().frame) std::abort();
    for (const MidiTimedEvent& event : events)
        if (event.status < 0x80 || event.status > 0xEF || event.data1 > 0x7F || event.data2 > 0x7F) std::abort();
    return 0;
}
