// Offline rendering of a MIDI file through 8 instances of a real, heavy
// instrument (Debian's ZynAddSubFX by default) with 1, 2, 4 and 8 render
// threads: the time per 2048-frame block and the speed-up over one thread.
// Also checks that every thread count renders the same bits: each run
// reloads the instruments, so each starts from the same state.
//
//   bench_render_threads [plug-in path] [MIDI file]
//
// Without a MIDI file it renders a song of its own (eight parts of chords
// and runs, one per instance, written as a Standard MIDI File in memory).
// Skipped when the plug-in is not there (the win32 build has none unless
// given one).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/Orvane.h"
#include "platform/Platform.h"
#include "render/Render.h"
#include "song/MidiFile.h"

namespace {

const int32_t Instances = 8;
const int32_t BlockFrames = 2048;
const uint32_t SongBlocks = 160;  // about 7.4 s of audio

void Bytes_Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((uint8_t)(value >> shift));
}

void Bytes_PutVariable(std::vector<uint8_t>& bytes, uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = (uint8_t)(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count > 1) bytes.push_back((uint8_t)(groups[--count] | 0x80));
    bytes.push_back(groups[0]);
}

// Eight channels, 96 ticks a quarter at 120 beats a minute: channel c
// plays a three-note chord every half note, and a run of eighths on top.
std::vector<uint8_t> Song_Build() {
    struct Note {
        uint32_t tick;
        uint8_t status, note, velocity;
    };
    std::vector<Note> notes;
    const uint32_t quarters = 16;
    for (uint8_t c = 0; c < Instances; ++c) {
        uint8_t root = (uint8_t)(36 + 5 * c);
        for (uint32_t q = 0; q < quarters; q += 2)
            for (uint8_t interval : {0, 4, 7}) {
                uint8_t note = (uint8_t)(root + interval + (q % 8));
                notes.push_back({q * 96, (uint8_t)(0x90 | c), note, 90});
                notes.push_back({q * 96 + 180, (uint8_t)(0x80 | c), note, 0});
            }
        for (uint32_t e = 0; e < quarters * 2; ++e) {
            uint8_t note = (uint8_t)(root + 12 + (e * 5) % 12);
            notes.push_back({e * 48, (uint8_t)(0x90 | c), note, 70});
            notes.push_back({e * 48 + 40, (uint8_t)(0x80 | c), note, 0});
        }
    }
    std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.tick < b.tick; });
    std::vector<uint8_t> track;
    uint32_t last = 0;
    for (const Note& note : notes) {
        Bytes_PutVariable(track, note.tick - last);
        last = note.tick;
        track.insert(track.end(), {note.status, note.note, note.velocity});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    Bytes_Put32(file, (uint32_t)track.size());
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

bool Host_LoadInstances(const char* plugin) {
    VstHost_Free();
    if (VstHost_Init() != -1) return false;
    for (int32_t i = 0; i < Instances; ++i) {
        if (VstHost_LoadPlugin(plugin) != i) return false;
        VstPlugin_SetActive(i, 1);
        VstPlugin_SetVolume(i, 25);
    }
    return true;
}

struct Run {
    double secondsPerBlock;
    std::vector<int16_t> audio;
};

// The song's events, channel c to instance c, each at its offset in its block.
Run Song_Render(const std::vector<MidiTimedEvent>& events, int32_t threads) {
    Run run = {0.0, {}};
    VstHost_SetRenderThreads(threads);
    std::vector<int16_t> block(BlockFrames * 2);
    run.audio.reserve((size_t)SongBlocks * block.size());
    size_t next = 0;
    double rendering = 0.0;
    for (uint32_t b = 0; b < SongBlocks; ++b) {
        uint64_t end = (uint64_t)(b + 1) * BlockFrames;
        for (; next < events.size() && events[next].frame < end; ++next) {
            const MidiTimedEvent& event = events[next];
            SendFixData(event.status & 0x0F, event.status & 0xF0, 0, event.data1, event.data2,
                        (int32_t)(event.frame - (uint64_t)b * BlockFrames));
        }
        double start = Platform_NowSeconds();
        VstPlugin_MixerOutput(block.data(), BlockFrames * 4);
        rendering += Platform_NowSeconds() - start;
        run.audio.insert(run.audio.end(), block.begin(), block.end());
    }
    run.secondsPerBlock = rendering / SongBlocks;
    VstHost_SetRenderThreads(1);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    const char* plugin = argc > 1 ? argv[1] : nullptr;
#else
    const char* plugin = argc > 1 ? argv[1] : "/usr/lib/vst/ZynAddSubFX.so";
#endif
    FILE* probe = plugin ? std::fopen(plugin, "rb") : nullptr;
    if (!probe) {
        std::printf("render threads: skipped, no plug-in (give its path)\n");
        return 0;
    }
    std::fclose(probe);
    MidiSong song;
    std::string error;
    bool read = false;
    if (argc > 2) {
        read = MidiFile_Read(argv[2], &song, &error);
    } else {
        std::vector<uint8_t> file = Song_Build();
        read = MidiFile_Parse(file.data(), file.size(), &song, &error);
    }
    if (!read) {
        std::printf("render threads: the MIDI file cannot be read: %s\n", error.c_str());
        return 1;
    }
    std::vector<MidiTimedEvent> events;
    uint64_t endFrame = 0;
    MidiSong_Schedule(song, 44100, &events, &endFrame);
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);

    std::printf("Offline render, %d instances of %s, %u blocks of %d frames, %u events (nproc %u)\n", Instances,
                plugin, SongBlocks, BlockFrames, (unsigned)events.size(), std::thread::hardware_concurrency());
    std::printf("%8s %14s %10s %12s\n", "threads", "ms per block", "speed-up", "same bits");
    const int32_t counts[] = {1, 2, 4, 8};
    Run serial = {0.0, {}};
    for (int32_t threads : counts) {
        if (!Host_LoadInstances(plugin)) {
            std::printf("render threads: %s did not load\n", plugin);
            return 1;
        }
        Run run = Song_Render(events, threads);
        if (threads == 1) serial = run;
        double speedUp = run.secondsPerBlock > 0.0 ? serial.secondsPerBlock / run.secondsPerBlock : 0.0;
        std::printf("%8d %14.3f %10.2f %12s\n", threads, run.secondsPerBlock * 1000.0, speedUp,
                    run.audio == serial.audio ? "yes" : "NO");
    }
    VstHost_Free();
    return 0;
}
