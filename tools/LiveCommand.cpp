// orvane live: the plug-ins played from MIDI input until Ctrl-C or SIGTERM.
// With --device jack the library's JACK client takes MIDI on its midi_in
// port and renders inside JACK's callback; otherwise the command reads an
// input of its own (an ALSA sequencer port, a Windows MIDI input device)
// and hands each message to the plug-ins its channel is routed to, while
// the library's player plays.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "song/Json.h"
#include "tools/MidiInput.h"
#include "tools/Options.h"
#include "tools/Session.h"
#include "tools/ToolPlatform.h"

namespace {

// Both device paths pass this rate to InitSound, and a recording is opened with it. Live_Report
// replaces it only when the JACK status holds a rate above 0.
const double LiveFrameRate = 44100.0;
const int32_t PlayerPeriodFrames = 2048;  // the wave-out player's buffer
const int32_t PlayerBuffers = 2;
// The pause between two drains of the command's own input, so a message can wait about a
// millisecond before it is routed.
const double LiveLoopSeconds = 0.001;
// The JACK loop only watches the status and carries no notes, so it can wake far less often than
// the input loop.
const double JackLoopSeconds = 0.02;

// Filled in step by step as the session runs and read once by Live_Report. A non-empty error is
// also what turns a JACK run into exit code ExitFailure.
struct LiveOutcome {
    std::string error;
    std::string device = "waveout";
    std::string input;
    int64_t messages = 0;  // read by the command from its own input
    bool haveJack = false;
    // Holds figures to report only once haveJack is true; until then it is all zeros.
    OrvaneJackStatus jack{};
};

// Succeeds at once when no recording is asked for. For MP3 the encoder has to be loaded before the
// output file is created, so a bad encoder path ends here with no file call made.
bool Live_OpenRecording(Session& session, const LiveOptions& options, std::string* error) {
    if (options.recordPath.empty()) return true;
    if (options.recordKind == OutputMp3 && !Session_LoadEncoder(&session, options.encoderPath, error)) return false;
    OrvaneOutputFormat format = {(int32_t)LiveFrameRate, 2, (uint16_t)options.bitrate};
    int32_t mode = options.recordKind == OutputMp3 ? 1 : 0;
    if (session.api.VstHost_CreateOutFile(options.recordPath.c_str(), mode, &format) != 1) {
        session.api.VstHost_CloseOutFile();
        std::string reason = OrvaneApi_LastError(session.api);
        *error = "cannot create the recording '" + options.recordPath + "'" + (reason.empty() ? "" : ": " + reason);
        return false;
    }
    // Writing is switched on before Command_Live initialises the sound device, and
    // Live_CloseRecording undoes these steps in reverse.
    session.api.VstHost_StartWriteOutFile(0);
    return true;
}

// Stops the writing, then closes the file. A close result of 2 is taken as an incomplete file and
// fails the command; other results count as success.
bool Live_CloseRecording(Session& session, const LiveOptions& options, std::string* error) {
    if (options.recordPath.empty()) return true;
    session.api.VstHost_StopWriteOutFile(0);
    if (session.api.VstHost_CloseOutFile() == 2) {
        *error = "the recording '" + options.recordPath + "' could not be written whole: " +
                 OrvaneApi_LastError(session.api);
        return false;
    }
    return true;
}

// These entry points can be null in a library that lacks them, so all four are tested before
// Live_StartJack calls any.
bool Live_HasJack(const Session& session) {
    return session.api.VstHost_SetDevice && session.api.VstHost_SetJackClient && session.api.VstHost_SetMidiInMap &&
           session.api.VstHost_GetJackStatus;
}

bool Live_ReadJack(Session& session, OrvaneJackStatus* status) {
    *status = OrvaneJackStatus{};
    // The line above zeroes the whole struct, so the size has to be set again on each read, before
    // the library is handed the struct.
    status->Size = sizeof *status;
    return session.api.VstHost_GetJackStatus(status) == 1;
}

// The library's plug-in indices each channel reaches, as the library's
// midi_in map takes them.
void Live_SetJackMap(Session& session, const LiveOptions& options) {
    // Without --channel-map the library gets a null map rather than sixteen zero masks, which
    // would name no plug-in for any channel.
    if (!options.channelMapGiven) {
        session.api.VstHost_SetMidiInMap(nullptr);
        return;
    }
    uint64_t masks[16] = {};
    for (int channel = 0; channel < 16; ++channel)
        for (int plugin : options.routes[channel]) {
            // A route holds a position in the command's plug-in list, while a mask bit stands for
            // the library's own index. If position 1 was loaded as index 3, a route to it sets bit
            // 3, which adds 8 to the mask.
            int32_t index = session.plugins[(size_t)plugin];
            // A 64-bit mask has no bit for an index outside 0 to 63, so such a plug-in is left
            // out. The ull keeps shifts of 32 and more defined.
            if (index >= 0 && index < 64) masks[channel] |= 1ull << index;
        }
    session.api.VstHost_SetMidiInMap(masks);
}

// Device, client name and channel map are all set before InitSound, so that they are in place when
// the client starts. On failure it returns false with outcome->error filled, and the caller still
// stops the sound and closes the session.
bool Live_StartJack(Session& session, const LiveOptions& options, LiveOutcome* outcome) {
    if (!Live_HasJack(session)) {
        outcome->error = "this Orvane library has no JACK device: --device jack needs a newer one";
        return false;
    }
    outcome->device = "jack";
    session.api.VstHost_SetDevice("jack");
    session.api.VstHost_SetJackClient(options.jackName.empty() ? nullptr : options.jackName.c_str(),
                                      options.noConnect ? 0 : -1);
    Live_SetJackMap(session, options);
    session.api.VstHost_InitSound((int32_t)LiveFrameRate, 2, 16, 0);
    session.api.VstHost_SoundPlay();
    // The results of the calls above are not looked at; the status read here decides whether the
    // client runs. haveJack can be true while Running is not, and the report then still uses the
    // JACK figures.
    outcome->haveJack = Live_ReadJack(session, &outcome->jack);
    if (!outcome->haveJack || !outcome->jack.Running) {
        outcome->error = OrvaneApi_LastError(session.api);
        if (outcome->error.empty()) outcome->error = "the JACK device did not start";
        return false;
    }
    outcome->input = std::string(outcome->jack.ClientName) + ":midi_in";
    return true;
}

// Returns on an interrupt with the error left empty, which means exit 0, or with an error once the
// server has gone. Each pass also refreshes the counters kept for the report.
void Live_RunJack(Session& session, LiveOutcome* outcome) {
    while (!Tool_Interrupted()) {
        Tool_Sleep(JackLoopSeconds);
        Live_ReadJack(session, &outcome->jack);
        if (outcome->jack.ServerGone) {
            outcome->error = "the JACK server went away";
            return;
        }
    }
}

// Splits the status byte: 0x99 becomes kind 0x90 on channel 9, counted from 0. A channel with an
// empty route reaches no plug-in, though Live_RunInput still counts its message.
void Live_Route(Session& session, const LiveOptions& options, const MidiMessage& message) {
    uint8_t channel = message.status & 0x0F;
    for (int plugin : options.routes[channel])
        session.api.SendFixData(session.plugins[(size_t)plugin], message.status & 0xF0, channel, message.data1,
                                message.data2, 0);
}

void Live_RunInput(Session& session, const LiveOptions& options, MidiInput* input, LiveOutcome* outcome) {
    MidiMessage message;
    while (!Tool_Interrupted()) {
        // Everything waiting is drained before the sleep, so the notes of a chord go out together
        // and not one per millisecond.
        while (MidiInput_Next(input, &message)) {
            Live_Route(session, options, message);
            outcome->messages++;
        }
        Tool_Sleep(LiveLoopSeconds);
    }
}

void Live_Report(const LiveOptions& options, const LiveOutcome& outcome, int code) {
    // With a library that has no JACK device the name stays waveout, and with a failed status read
    // haveJack is false; both cases fall back to the player's figures.
    bool jack = outcome.device == "jack" && outcome.haveJack;
    int32_t period = jack ? outcome.jack.Period : PlayerPeriodFrames;
    int32_t buffers = jack ? 1 : PlayerBuffers;
    // The player's latency is all its buffers: 2048 * 2 = 4096 frames, or 92.9 ms at 44100. Under
    // JACK it is one period plus the latency the status gives: 256 + 256 frames at 48000 make 10.7
    // ms.
    int32_t latency = jack ? outcome.jack.Period + outcome.jack.LatencyFrames : PlayerPeriodFrames * PlayerBuffers;
    double rate = jack && outcome.jack.SampleRate > 0 ? outcome.jack.SampleRate : LiveFrameRate;
    // An error is printed even with --quiet, which silences only the summary below.
    if (!outcome.error.empty()) std::fprintf(stderr, "orvane: %s\n", outcome.error.c_str());
    if (code == ExitOk && !options.quiet) {
        std::fprintf(stderr, "orvane: played on %s from %s: period %d frames, latency %.1f ms", outcome.device.c_str(),
                     outcome.input.c_str(), period, latency * 1000.0 / rate);
        if (jack)
            std::fprintf(stderr, ", %lld MIDI events, %lld underruns, %lld xruns, real-time priority %d\n",
                         (long long)outcome.jack.MidiEvents, (long long)outcome.jack.Underruns,
                         (long long)outcome.jack.Xruns, outcome.jack.Priority > 0 ? outcome.jack.Priority : 0);
        else
            std::fprintf(stderr, ", %lld MIDI messages\n", (long long)outcome.messages);
    }
    // The JSON goes to standard output and the messages above to standard error, so a reader of
    // standard output gets nothing but the object.
    if (!options.json) return;
    JsonWriter writer = JsonWriter_Object();
    JsonWriter_Add(&writer, "status", Json_Quote(code == ExitOk ? "stopped" : "failed"));
    JsonWriter_Add(&writer, "exit_code", Json_Number(code));
    // The bare null is a JSON null, while text passes through Json_Quote. The fields below use the
    // same null where there is no figure for the device in use.
    JsonWriter_Add(&writer, "error", outcome.error.empty() ? "null" : Json_Quote(outcome.error));
    JsonWriter_Add(&writer, "device", Json_Quote(outcome.device));
    JsonWriter_Add(&writer, "input", Json_Quote(outcome.input));
    JsonWriter_Add(&writer, "sample_rate", Json_Number(rate));
    JsonWriter_Add(&writer, "period", Json_Number(period));
    JsonWriter_Add(&writer, "buffers", Json_Number(buffers));
    JsonWriter_Add(&writer, "latency_frames", Json_Number(latency));
    JsonWriter_Add(&writer, "latency_ms", Json_Number(latency * 1000.0 / rate));
    JsonWriter_Add(&writer, "midi_events", Json_Number(jack ? (double)outcome.jack.MidiEvents : (double)outcome.messages));
    JsonWriter_Add(&writer, "late_events", Json_Number(0));
    JsonWriter_Add(&writer, "dropped_events", Json_Number(jack ? (double)outcome.jack.MidiDropped : 0));
    JsonWriter_Add(&writer, "underruns", jack ? Json_Number((double)outcome.jack.Underruns) : "null");
    JsonWriter_Add(&writer, "xruns", jack ? Json_Number((double)outcome.jack.Xruns) : "null");
    // A negative priority becomes null here, whereas the summary line prints 0 for it.
    JsonWriter_Add(&writer, "realtime_priority",
                   jack && outcome.jack.Priority >= 0 ? Json_Number(outcome.jack.Priority) : "null");
    JsonWriter_Add(&writer, "recording", options.recordPath.empty() ? "null" : Json_Quote(options.recordPath));
    JsonWriter_Add(&writer, "recording_dropped_frames",
                   jack ? Json_Number((double)outcome.jack.RecordingDropped) : "null");
    std::printf("%s\n", JsonWriter_Finish(&writer).c_str());
}

// Every exit after the options are parsed goes through here, so --json yields its object for
// failures too.
int Live_Finish(const LiveOptions& options, const LiveOutcome& outcome, int code) {
    Live_Report(options, outcome, code);
    return code;
}

}  // namespace

// Opens the input, then the session, the plug-ins and the recording, plays until interrupted, and
// takes it all down again. A failed step skips the playing but not the teardown.
int Command_Live(const std::vector<std::string>& args) {
    LiveOptions options;
    std::string error;
    if (!Options_ParseLive(args, &options, &error)) return Command_UsageError("live", error);
    if (options.help) {
        std::fputs(Command_Help("live"), stdout);
        return ExitOk;
    }
    LiveOutcome outcome;
    bool jack = options.device == "jack";
    // An input that is not there is said at once, before any plug-in loads.
    MidiInput* input = nullptr;
    if (!jack) {
        input = MidiInput_Open(options.midiIn, "orvane", &error);
        if (!input) {
            outcome.error = error;
            return Live_Finish(options, outcome, ExitFailure);
        }
        outcome.input = MidiInput_Describe(input);
    }
    // Set up before the plug-ins load, since loading may take a while; both play loops test for
    // the interrupt before their first pass.
    Tool_CatchInterrupt();
    Session session;
    // The && chain stops at the first failure, so error keeps the reason of the step that failed.
    // The plug-in loop and the recording below are skipped the same way.
    bool ready = Session_Open(&session, &error) && Session_SetThreads(&session, options.threads, &error) &&
                 Session_Isolate(&session, options.isolate, &error);
    for (size_t i = 0; ready && i < options.plugins.size(); ++i)
        ready = Session_LoadPlugin(&session, options.plugins[i], true, &error);
    ready = ready && Live_OpenRecording(session, options, &error);
    if (!ready) outcome.error = error;
    int code = ready ? ExitOk : ExitFailure;
    if (ready && jack) {
        if (Live_StartJack(session, options, &outcome))
            Live_RunJack(session, &outcome);
        code = outcome.error.empty() ? ExitOk : ExitFailure;
    } else if (ready) {
        // An older library may lack SetDevice. A null name stands for no device given, which
        // leaves the choice to the library.
        if (session.api.VstHost_SetDevice)
            session.api.VstHost_SetDevice(options.device.empty() ? nullptr : options.device.c_str());
        session.api.VstHost_InitSound((int32_t)LiveFrameRate, 2, 16, 1);
        Live_RunInput(session, options, input, &outcome);
    }
    // The library is called only if the session got its host ready. The sound stops first, so the
    // recording is closed after playing has ended, and the status is read again for the final
    // counts.
    if (session.hostReady) {
        session.api.VstHost_SoundStop();
        if (session.api.VstHost_GetJackStatus && outcome.device == "jack") Live_ReadJack(session, &outcome.jack);
        // Only a session that became ready has opened a recording. A file that could not be
        // written whole turns even a normal stop into a failure.
        if (ready && !Live_CloseRecording(session, options, &error)) {
            outcome.error = error;
            code = ExitFailure;
        }
    }
    // Under JACK the input is null, which MidiInput_Close accepts. The report follows the teardown
    // so that it can include a failed close.
    MidiInput_Close(input);
    Session_Close(&session);
    return Live_Finish(options, outcome, code);
}

const char LiveHelpText[] =
    "orvane live: play plug-ins from MIDI input until Ctrl-C or SIGTERM (exit 0).\n"
    "\n"
    "Usage:\n"
    "  orvane live --plugin PATH [plug-in options] [--plugin PATH ...] [options]\n"
    "\n"
    "The plug-in options are render's and play's: --program N, --volume PERCENT,\n"
    "--preset FILE.fxp, --param NAME=VALUE after each --plugin.\n"
    "\n"
    "Options:\n"
    "  --device jack        play in a JACK client (native builds): audio ports out_left and\n"
    "                       out_right, connected to the system's playback ports, and MIDI\n"
    "                       from its midi_in port, rendered at JACK's period and rate.\n"
    "                       Without it: the library's choice (ORVANE_DEVICE, device = in\n"
    "                       orvane.conf), else the wave-out player\n"
    "  --jack-name NAME     the JACK client's name (default orvane, or ORVANE_JACK_NAME)\n"
    "  --no-connect         leave the JACK outputs unconnected\n"
    "  --midi-in PORT       without --device jack: natively an ALSA sequencer port\n"
    "                       CLIENT:PORT to take MIDI from (always also a port of its own\n"
    "                       named orvane); on Windows a MIDI input device, by number or name\n"
    "  --channel-map MAP    CHANNEL=PLUGIN pairs (1=1,10=2, 2-9=1); channels not named go\n"
    "                       nowhere. Without it every plug-in hears every channel\n"
    "  --record FILE        record what is played (.wav, or .mp3 with --encoder/--bitrate)\n"
    "  --threads N, --isolate   as for render\n"
    "  --json               one JSON object on standard output at the end: device, input,\n"
    "                       period, buffers, latency, MIDI events, late and dropped events,\n"
    "                       underruns, xruns, the real-time priority granted\n"
    "  --quiet, -q          no summary on standard error\n"
    "\n"
    "Where there is no input of the kind asked for (no ALSA sequencer in a container, no\n"
    "MIDI input device on Windows, no JACK server) live says so and exits 1 at once.\n"
    "orvane devices lists what this machine offers.\n";
