// Offline render speed as the orvane command renders: the library loaded at
// run time, notes held in the demo synth, blocks of 2048 frames through
// VstHost_DoWriteOutFile into a WAV file or, with the encoder library, an
// MP3 file. Reported in times faster than real time, for 1 and 8 voices in
// one instance and 8 voices in each of 4 instances mixed.
//
// The same runs with the null fixture plug-in (its processReplacing returns
// at once) in place of the synth measure what the library and the file cost
// by themselves; their share of the synth's time is the library's share, the
// rest is the plug-in's.
//
// Then orvane batch: 64 songs of 10 s through the demo synth, rendered by
// 1, 2, 4 and 8 worker processes, in wall time and speed-up over one worker
// (the goal: at least 0.8 x N, up to the number of cores).
//
// A plain program, so it runs natively and under Wine: bench/bench_tools
// [seconds of audio per run] [encoder library]. Without an encoder argument
// it looks for one in build/lame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/OrvaneApi.h"
#include "tools/ToolPlatform.h"

namespace {

#if defined(_WIN32)
const char* const Suffix = ".dll";
#else
const char* const Suffix = ".so";
#endif

struct Case {
    const char* label;
    int instances;
    int voices;
};

const Case Cases[] = {
    {"1 voice", 1, 1},
    {"8 voices", 1, 8},
    {"4 instances x 8 voices", 4, 8},
};

struct Run {
    double seconds;  // wall time
    bool ok;
};

bool FileHasText(const std::string& path, const char* text) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !bytes.empty() && bytes.find(text) != std::string::npos;
}

// Built by scripts/deps.d/lame into build/lame, beside the build folders.
std::string FindEncoder(const std::string& build) {
#if defined(_WIN32)
    std::string path = build + "\\..\\lame\\win32\\lame_enc.dll";
#else
    std::string path = build + "/../lame/native/liblame_enc.so";
#endif
    return FileHasText(path, "beInitStream") ? path : "";
}

enum Output { OutputNone, OutputWav, OutputMp3 };

// One render of the case. OutputNone mixes through VstPlugin_MixerOutput
// into memory: the library alone, without a file.
Run RenderOnce(OrvaneApi& api, const std::string& plugin, const Case& shape, Output output,
               const std::string& encoder, const std::string& out, double audioSeconds) {
    bool mp3 = output == OutputMp3;
    Run run = {0.0, false};
    if (api.VstHost_Init() != -1) return run;
    api.Eventint(ORVANE_EVENT_GATE);
    api.CreateMidiEvents(2048);
    bool ok = true;
    for (int i = 0; i < shape.instances && ok; i++) {
        int32_t index = api.VstHost_LoadPlugin(plugin.c_str());
        ok = index >= 0;
        if (!ok) break;
        api.VstPlugin_SetProgram(index, 1);  // "Bright Saw": two saws through the filter
        api.VstPlugin_SetVolume(index, 100 / shape.instances);
        api.VstPlugin_SetActive(index, 1);
        for (int v = 0; v < shape.voices; v++)
            api.SendFixData(index, 0x90, 0, (uint8_t)(48 + 3 * v + i), 80, 0);
    }
    OrvaneOutputFormat format = {44100, 2, 192};
    if (ok && mp3) ok = api.VstHost_LoadLameDll(encoder.c_str()) == 1;
    int blocks = (int)(audioSeconds * 44100.0 / 2048.0);
    if (ok && output == OutputNone) {
        std::vector<int16_t> block(4096);
        double started = Tool_NowSeconds();
        for (int b = 0; b < blocks; b++) api.VstPlugin_MixerOutput(block.data(), 8192);
        run.seconds = Tool_NowSeconds() - started;
        run.ok = true;
    } else if (ok) {
        ok = api.VstHost_CreateOutFile(out.c_str(), mp3 ? 1 : 0, &format) == 1;
    }
    if (ok && output != OutputNone) {
        double started = Tool_NowSeconds();
        api.VstHost_StartWriteOutFile(1);
        for (int b = 0; b < blocks; b++) api.VstHost_DoWriteOutFile(8192);
        api.VstHost_StopWriteOutFile(0);
        api.VstHost_CloseOutFile();
        run.seconds = Tool_NowSeconds() - started;
        run.ok = true;
    }
    api.VstHost_Free();
    if (mp3) api.VstHost_UnLoadLameDll();
    std::remove(out.c_str());
    return run;
}

// The best of three: the least disturbed by the rest of the machine.
Run RenderBest(OrvaneApi& api, const std::string& plugin, const Case& shape, Output output,
               const std::string& encoder, const std::string& out, double audioSeconds) {
    Run best = {0.0, false};
    for (int i = 0; i < 3; i++) {
        Run run = RenderOnce(api, plugin, shape, output, encoder, out, audioSeconds);
        if (!run.ok) return run;
        if (!best.ok || run.seconds < best.seconds) best = run;
    }
    return best;
}

// ---- orvane batch ----

const int BatchSongs = 64;
const int BatchSongSeconds = 10;
const int BatchWorkers[] = {1, 2, 4, 8};

// Ten seconds of four-note chords, a new one every half second, on the
// demo synth's default channel.
std::vector<uint8_t> BatchSong() {
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 120 beats a minute
    const uint8_t roots[] = {48, 53, 55, 50, 45, 52, 57, 43};
    int chords = BatchSongSeconds * 2;
    for (int c = 0; c < chords; c++) {
        uint8_t root = roots[c % 8];
        const uint8_t notes[] = {root, (uint8_t)(root + 4), (uint8_t)(root + 7), (uint8_t)(root + 12)};
        for (uint8_t note : notes) track.insert(track.end(), {0x00, 0x90, note, 90});
        // 48 ticks of 96 a beat: half a second.
        track.insert(track.end(), {0x30, 0x80, notes[0], 0});
        for (int n = 1; n < 4; n++) track.insert(track.end(), {0x00, 0x80, notes[n], 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back((uint8_t)(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// Writes the song and a jobs file of 64 renders (the eight programs in turn)
// into folder; the jobs file's path.
std::string WriteBatch(const std::string& folder, const std::string& synth) {
    std::string song = Tool_JoinPath(folder, "song.mid");
    std::vector<uint8_t> bytes = BatchSong();
    std::ofstream(song, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    std::string jobs = Tool_JoinPath(folder, "jobs.jsonl");
    std::ofstream out(jobs, std::ios::binary);
    auto escaped = [](std::string path) {
        std::string text;
        for (char c : path) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return text;
    };
    for (int i = 0; i < BatchSongs; i++)
        out << "{\"midi\": \"" << escaped(song) << "\", \"out\": \""
            << escaped(Tool_JoinPath(folder, "song" + std::to_string(i) + ".wav")) << "\", \"plugins\": [{\"path\": \""
            << escaped(synth) << "\", \"program\": " << i % 7 << "}], \"tail\": 0}\n";
    return jobs;
}

void RemoveBatchOutputs(const std::string& folder) {
    for (int i = 0; i < BatchSongs; i++)
        Tool_RemoveFile(Tool_JoinPath(folder, "song" + std::to_string(i) + ".wav").c_str());
}

// Wall time of one orvane batch run with this many workers; negative when
// it did not run through.
double RunBatch(const std::string& orvane, const std::string& jobs, const std::string& folder, int workers) {
    RemoveBatchOutputs(folder);
    ToolProcess process = {};
    std::string output = Tool_JoinPath(folder, "batch.out"), errors = Tool_JoinPath(folder, "batch.err");
    double started = Tool_NowSeconds();
    if (!Tool_ProcessStart(orvane, {"batch", jobs, "-j", std::to_string(workers), "--quiet"}, output, errors,
                           &process))
        return -1;
    int code = -1;
    while (!Tool_ProcessPoll(&process, &code)) Tool_Sleep(0.001);
    double seconds = Tool_NowSeconds() - started;
    std::ifstream in(output);
    int ok = 0;
    for (std::string line; std::getline(in, line);) ok += line.find("\"status\": \"ok\"") != std::string::npos;
    return code == 0 && ok == BatchSongs ? seconds : -1;
}

void BenchBatch(const std::string& build) {
#if defined(_WIN32)
    std::string orvane = Tool_JoinPath(build, "orvane.exe");
#else
    std::string orvane = Tool_JoinPath(build, "orvane");
#endif
    std::string folder = Tool_JoinPath(Tool_JoinPath(build, "scratch"), "bench_batch");
    Tool_MakeFolder(folder.c_str());
    std::string jobs = WriteBatch(folder, Tool_JoinPath(build, std::string("demosynth") + Suffix));
    int cores = Tool_CoreCount();
    std::printf("\norvane batch: %d songs of %d s through the demo synth (%d cores), best of 3 runs\n", BatchSongs,
                BatchSongSeconds, cores);
    std::printf("%8s %10s %10s %10s %8s\n", "workers", "wall", "speed-up", "goal", "");
    double one = 0;
    for (int workers : BatchWorkers) {
        double best = -1;
        for (int run = 0; run < 3; run++) {
            double seconds = RunBatch(orvane, jobs, folder, workers);
            if (seconds < 0) {
                best = -1;
                break;
            }
            if (best < 0 || seconds < best) best = seconds;
        }
        if (best < 0) {
            std::printf("%8d   (the batch did not run through: see %s)\n", workers, folder.c_str());
            continue;
        }
        if (workers == 1) one = best;
        double speedUp = one > 0 ? one / best : 0;
        double goal = 0.8 * (workers < cores ? workers : cores);
        std::printf("%8d %9.2fs %9.2fx %9.2fx %8s\n", workers, best, speedUp, goal, speedUp >= goal ? "met" : "MISSED");
    }
    RemoveBatchOutputs(folder);
}

}  // namespace

int main(int argc, char** argv) {
    double audioSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (audioSeconds <= 0) audioSeconds = 20.0;
    std::string build = Tool_JoinPath(Tool_ExecutableFolder(), "..");
    std::string encoder = argc > 2 ? argv[2] : FindEncoder(build);
    OrvaneApi api;
    std::string error;
    if (!OrvaneApi_Load(build, &api, &error)) {
        std::fprintf(stderr, "bench_tools: %s\n", error.c_str());
        return 1;
    }
    std::string synth = Tool_JoinPath(build, std::string("demosynth") + Suffix);
    std::string null = Tool_JoinPath(Tool_JoinPath(build, "fixtures"), std::string("fixture_basic") + Suffix);
    std::string out = Tool_JoinPath(Tool_JoinPath(build, "scratch"), "bench_tools");
    std::printf("Offline render of %.0f s of audio, best of 3 runs, in times faster than real time;\n"
                "shares of the synth's render time: the library (null plug-ins mixed into memory),\n"
                "the output (file writing and, for MP3, the encoder) and the demo synth itself.\n\n",
                audioSeconds);
    std::printf("%-24s %-4s %10s %10s %9s %8s %8s\n", "demo synth", "file", "synth", "null", "library", "output",
                "plug-in");
    for (int kind = OutputWav; kind <= OutputMp3; kind++) {
        Output output = (Output)kind;
        if (output == OutputMp3 && encoder.empty()) {
            std::printf("(no encoder library found under build/lame: MP3 left out)\n");
            break;
        }
        for (const Case& shape : Cases) {
            std::string file = out + (output == OutputMp3 ? ".mp3" : ".wav");
            Run synthRun = RenderBest(api, synth, shape, output, encoder, file, audioSeconds);
            Run nullRun = RenderBest(api, null, shape, output, encoder, file, audioSeconds);
            Run libraryRun = RenderBest(api, null, shape, OutputNone, encoder, file, audioSeconds);
            const char* label = output == OutputMp3 ? "MP3" : "WAV";
            if (!synthRun.ok || !nullRun.ok || !libraryRun.ok) {
                std::printf("%-24s %-4s   (could not render)\n", shape.label, label);
                continue;
            }
            double library = 100.0 * libraryRun.seconds / synthRun.seconds;
            double writing = 100.0 * (nullRun.seconds - libraryRun.seconds) / synthRun.seconds;
            std::printf("%-24s %-4s %9.1fx %9.1fx %8.1f%% %7.1f%% %7.1f%%\n", shape.label, label,
                        audioSeconds / synthRun.seconds, audioSeconds / nullRun.seconds, library, writing,
                        100.0 - library - writing);
        }
    }
    OrvaneApi_Unload(&api);
    BenchBatch(build);
    return 0;
}
