// The Orvane demo synth: a small polyphonic VST 2 instrument, so that a fresh
// machine can hear the library without any plug-in of a third party. It is an
// outside plug-in to the library, built from vst/Vst2.h alone.
//
// 32 voices, four oscillator shapes (sine, triangle, saw and square, the last
// two band-limited with polynomial steps), an optional detuned second
// oscillator, a linear ADSR envelope and a two-pole low-pass filter; eight
// named programs whose parameters it keeps per program. Events are applied at
// their exact frame inside the block.
//
// Built with DEMOSYNTH_CHUNKS it is the chunk variant: it sets
// effFlagsProgramChunks and hands its programs out as an opaque block
// through effGetChunk / effSetChunk instead of as parameter values.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vst/Vst2.h"

#if defined(_WIN32)
// C linkage keeps the entry point's name unmangled, so that a host can look it up by name.
#define DEMOSYNTH_EXPORT extern "C" __declspec(dllexport)
#else
#define DEMOSYNTH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Requests of the interface that the host headers leave out, as the plug-in
// answers them.
enum DemoOpcode : int32_t {
    // These share one switch with the eff codes of the header, so a value that is already taken
    // there would not compile.
    opGetParamLabel = 6,
    opGetParamDisplay = 7,
    opGetParamName = 8,
    opCanBeAutomated = 26,
    opGetProgramNameIndexed = 29,
    opGetPlugCategory = 35,
    opGetProductString = 48,
    opGetVendorVersion = 49,
    opCanDo = 51,
    opGetVstVersion = 58,
    opGetNumMidiInputChannels = 78,
    opGetNumMidiOutputChannels = 79,
};

const int32_t PlugCategorySynth = 2;
#if defined(DEMOSYNTH_CHUNKS)
// 26 characters: it fits the 32 bytes, terminator included, that the effect name request copies at
// most.
const char SynthName[] = "Orvane Demo Synth (chunks)";
#else
const char SynthName[] = "Orvane Demo Synth";
#endif
const int VoiceCount = 32;
// Events beyond this number in one delivery are dropped.
const int EventCapacity = 2048;
const int ProgramCount = 8;
const int NameLength = 24;  // the interface's longest program name
const double Pi = 3.14159265358979323846;

// The order is a format: it indexes ParamNames, the rows of the factory programs and the values
// inside a chunk. Moving an entry changes what saved chunks mean.
enum Param { ParamWave, ParamAttack, ParamDecay, ParamSustain, ParamRelease, ParamCutoff, ParamDetune,
             ParamVolume, ParamCount };

const char* const ParamNames[ParamCount] = {"Wave", "Attack", "Decay", "Sustain",
                                             "Release", "Cutoff", "Detune", "Volume"};

// The order matches WaveNames and the quarters of the Wave parameter's range.
enum Wave { WaveSine, WaveTriangle, WaveSaw, WaveSquare, WaveCount };
const char* const WaveNames[WaveCount] = {"Sine", "Triangle", "Saw", "Square"};

// The name is kept terminated, and each parameter within 0 to 1, by the setters and by the chunk
// reader.
struct Program {
    char name[NameLength + 1];
    float params[ParamCount];
};

// Wave as (shape + 0.5) / 4; times as the square root of seconds / their
// longest; cutoff as log(Hz / 20) / log(1000); detune in 0 to 50 cents.
const Program FactoryPrograms[ProgramCount] = {
    {"Soft Sine", {0.125f, 0.05f, 0.40f, 0.70f, 0.32f, 1.00f, 0.00f, 0.70f}},
    {"Bright Saw", {0.625f, 0.04f, 0.32f, 0.60f, 0.29f, 0.80f, 0.20f, 0.55f}},
    {"Hollow Square", {0.875f, 0.03f, 0.35f, 0.50f, 0.26f, 0.75f, 0.00f, 0.50f}},
    {"Mellow Triangle", {0.375f, 0.05f, 0.45f, 0.80f, 0.35f, 0.90f, 0.10f, 0.70f}},
    {"Pluck", {0.625f, 0.02f, 0.45f, 0.00f, 0.26f, 0.62f, 0.00f, 0.65f}},
    {"Warm Pad", {0.625f, 0.55f, 0.70f, 0.80f, 0.70f, 0.55f, 0.40f, 0.45f}},
    {"Organ", {0.375f, 0.02f, 0.00f, 1.00f, 0.13f, 1.00f, 0.05f, 0.60f}},
    // A pure, steady tone that starts and stops on the frame: for measuring.
    {"Test Tone", {0.125f, 0.00f, 0.00f, 1.00f, 0.00f, 1.00f, 0.00f, 1.00f}},
};

const double LongestAttack = 2.0, LongestDecay = 2.0, LongestRelease = 3.0;

// StageOff has to be 0: voices cleared with memset, or fresh from calloc, count as free because of
// it.
enum Stage { StageOff, StageAttack, StageDecay, StageSustain, StageRelease };

// Cleared as raw bytes when a note starts, so it must hold plain data whose zero state is valid.
struct Voice {
    Stage stage;
    uint8_t note;
    uint8_t channel;
    bool pedalHeld;      // released while the sustain pedal was down
    uint32_t age;        // higher is younger
    double gain;
    // Position within the cycle, from 0 up to but not including 1, for the main and the detuned
    // oscillator.
    double phase[2];
    double level;
    double step;         // level change per frame in the current stage
    // Outputs of the two filter stages, carried from frame to frame and across blocks.
    double lowpass[2];
};

struct PendingEvent {
    // Frame offset from the start of the next rendered block.
    int32_t delta;
    uint8_t bytes[3];
};

// The whole instrument in one block, made by calloc and released by free, so no member may need a
// constructor or destructor. Events wait in the queue until the next render, which turns them into
// voices; the voices read the current program while they sound. The host holds the address of the
// effect member, and its object field leads back here.
struct Synth {
    AEffect effect;
    AudioMasterCallback host;
    double sampleRate;
    // Always a valid index into programs: a change of program outside the range is ignored.
    int32_t current;
    Program programs[ProgramCount];
    Voice voices[VoiceCount];
    uint32_t nextAge;
    double bend[16];           // semitones
    double channelVolume[16];
    bool pedal[16];
    // Sorted by delta, which lets the renderer walk it once from front to back.
    PendingEvent events[EventCapacity];
    int32_t eventCount;
    // 16 + 8 * (24 + 4 * 8) = 464 bytes, the size of a full bank. The host is given a pointer into
    // it, so the contents last until the next chunk request.
    uint8_t chunk[16 + ProgramCount * (NameLength + 4 * ParamCount)];
};

Synth* SynthOf(AEffect* effect) { return static_cast<Synth*>(effect->object); }

// ---- parameters as the sound uses them ----

int WaveOf(const Program& program) {
    // 0.625 * 4 = 2.5 gives 2, the saw. The top value 1.0 gives 4, one past the last shape, and is
    // pulled back to 3.
    int wave = (int)(program.params[ParamWave] * WaveCount);
    return wave < 0 ? 0 : wave >= WaveCount ? WaveCount - 1 : wave;
}

// Squaring spends more of the range on short times: 0.5 of a longest 2 s is 0.5 s, and 0.05 is 5
// ms.
double SecondsOf(float value, double longest) { return (double)value * value * longest; }

// Runs from 20 Hz at 0 to 20000 Hz at 1 in equal ratios; 0.5 gives about 632 Hz.
double CutoffHz(float value) { return 20.0 * std::pow(1000.0, (double)value); }

double DetuneCents(float value) { return (double)value * 50.0; }

// ---- voices ----

double FrequencyOf(const Synth& synth, const Voice& voice) {
    // Note 69 is 440 Hz and 12 semitones double it, so note 57 without bend is 220 Hz. The channel
    // must be below 16.
    return 440.0 * std::pow(2.0, ((double)voice.note - 69.0 + synth.bend[voice.channel]) / 12.0);
}

// A step of height 2 smoothed over the frame either side of the jump.
double PolyBlep(double phase, double increment) {
    // Just after the jump: t runs from 0 to 1 and the correction from -1 back to 0.
    if (phase < increment) {
        double t = phase / increment;
        return t + t - t * t - 1.0;
    }
    // Just before the jump: t runs from -1 to 0 and the correction from 0 up to 1.
    if (phase > 1.0 - increment) {
        double t = (phase - 1.0) / increment;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// Expects a phase from 0 up to 1 and gives a value of about -1 to 1. The increment matters to the
// saw and the square alone, as the width of their smoothing.
double Oscillator(int wave, double phase, double increment) {
    switch (wave) {
    case WaveSine: return std::sin(2.0 * Pi * phase);
    case WaveTriangle: return 4.0 * std::fabs(phase - 0.5) - 1.0;
    // The ramp falls from 1 to -1 at the wrap. Subtracting the correction brings both sides of the
    // fall to 0: at phase 0 it is -1 - (-1).
    case WaveSaw: return 2.0 * phase - 1.0 - PolyBlep(phase, increment);
    default: {
        double square = phase < 0.5 ? 1.0 : -1.0;
        // The square rises at phase 0 and falls at 0.5. Half a cycle of shift moves the fall to 0,
        // where PolyBlep looks for a jump; its sign is then opposite to that of the rise.
        double shifted = phase + 0.5;
        if (shifted >= 1.0) shifted -= 1.0;
        return square + PolyBlep(phase, increment) - PolyBlep(shifted, increment);
    }
    }
}

// Fixes the step when the stage begins, so a later change of a time parameter is heard from the
// next stage on. Release reads voice.level, which must be up to date before the call.
void Voice_EnterStage(Voice& voice, Stage stage, const Program& program, double sampleRate) {
    voice.stage = stage;
    double frames;
    switch (stage) {
    case StageAttack:
        frames = SecondsOf(program.params[ParamAttack], LongestAttack) * sampleRate;
        // 5 ms at 44100 Hz is 220.5 frames, a step of about 0.0045. A time below one frame gives a
        // step of 1, full level on the first frame.
        voice.step = frames >= 1.0 ? 1.0 / frames : 1.0;
        break;
    case StageDecay:
        frames = SecondsOf(program.params[ParamDecay], LongestDecay) * sampleRate;
        // Spreads the drop from 1 to the sustain level, so the decay takes its set time however
        // deep it goes. At full sustain the step is 0, and the first decay frame already meets the
        // level.
        voice.step = frames >= 1.0 ? (1.0 - program.params[ParamSustain]) / frames : 1.0;
        break;
    case StageRelease:
        frames = SecondsOf(program.params[ParamRelease], LongestRelease) * sampleRate;
        // Starts from the present level, so a note let go in mid-attack also takes the full
        // release time. Adding 1 for a time below one frame makes a single step go below 0 and end
        // the voice.
        voice.step = frames >= 1.0 ? voice.level / frames : voice.level + 1.0;
        break;
    default:
        voice.step = 0.0;
        break;
    }
}

// The envelope moves before each frame is produced, so that a note's first
// frame already sounds: a note that starts at frame f is heard from frame f.
void Voice_AdvanceEnvelope(Voice& voice, const Program& program, double sampleRate) {
    double sustain = program.params[ParamSustain];
    switch (voice.stage) {
    case StageAttack:
        voice.level += voice.step;
        // The overshoot is cut off before the decay starts from exactly 1.
        if (voice.level >= 1.0) {
            voice.level = 1.0;
            Voice_EnterStage(voice, StageDecay, program, sampleRate);
        }
        break;
    case StageDecay:
        voice.level -= voice.step;
        if (voice.level <= sustain) {
            voice.level = sustain;
            // A sound that decays to nothing is over: its voice is free again.
            voice.stage = sustain > 0.0 ? StageSustain : StageOff;
        }
        break;
    case StageSustain:
        // Read again on each frame, so that moving the Sustain parameter changes notes already
        // held.
        voice.level = sustain;
        break;
    case StageRelease:
        voice.level -= voice.step;
        if (voice.level <= 0.0) {
            voice.level = 0.0;
            voice.stage = StageOff;
        }
        break;
    default:
        break;
    }
}

// Adds one voice to both outputs. Pitch, filter and gain are worked out once per call; that is
// exact enough because the caller splits the block at each event, so bend and channel volume do
// not change within a span.
void Synth_RenderVoice(Synth& synth, Voice& voice, float* left, float* right, int32_t frames) {
    const Program& program = synth.programs[synth.current];
    int wave = WaveOf(program);
    double frequency = FrequencyOf(synth, voice);
    // Cycles per frame: 440 Hz at 44100 Hz is about 0.00998. The full 50 cents raise the second
    // oscillator by a factor of about 1.029.
    double increments[2] = {frequency / synth.sampleRate,
                            frequency * std::pow(2.0, DetuneCents(program.params[ParamDetune]) / 1200.0) /
                                synth.sampleRate};
    bool detuned = program.params[ParamDetune] > 0.0f;
    double cutoff = CutoffHz(program.params[ParamCutoff]);
    // The filter is skipped at the top of its range and near half the sample rate. At 44100 Hz
    // that limit is 19845 Hz, so the full 20000 Hz passes unfiltered.
    bool filtered = program.params[ParamCutoff] < 0.999f && cutoff < synth.sampleRate * 0.45;
    // The share of the distance to the input covered in one frame; 1000 Hz at 44100 Hz gives about
    // 0.133.
    double coefficient = filtered ? 1.0 - std::exp(-2.0 * Pi * cutoff / synth.sampleRate) : 1.0;
    double gain = voice.gain * program.params[ParamVolume] * synth.channelVolume[voice.channel] * 0.5;
    // Ends early once the voice dies, and leaves the rest of the span to the other voices.
    for (int32_t f = 0; f < frames && voice.stage != StageOff; f++) {
        Voice_AdvanceEnvelope(voice, program, synth.sampleRate);
        double sample = Oscillator(wave, voice.phase[0], increments[0]);
        // The mean rather than the sum, so that detuning does not raise the peak level.
        if (detuned) sample = 0.5 * (sample + Oscillator(wave, voice.phase[1], increments[1]));
        // Both phases move even without detune. Their increments are then equal, so detune
        // switched on during a note starts from two aligned oscillators.
        for (int i = 0; i < 2; i++) {
            voice.phase[i] += increments[i];
            // One subtraction is enough while the increment is below 1, that is, while the pitch
            // is under the sample rate.
            if (voice.phase[i] >= 1.0) voice.phase[i] -= 1.0;
        }
        if (filtered) {
            voice.lowpass[0] += coefficient * (sample - voice.lowpass[0]);
            voice.lowpass[1] += coefficient * (voice.lowpass[0] - voice.lowpass[1]);
            sample = voice.lowpass[1];
        }
        float out = (float)(sample * voice.level * gain);
        left[f] += out;
        right[f] += out;
    }
}

// Takes the first free voice, else the oldest one in release, else the oldest of all. It does not
// return null: with 32 notes held, the 33rd replaces the first.
Voice* Synth_FreeVoice(Synth& synth) {
    Voice* oldest = &synth.voices[0];
    Voice* oldestReleasing = nullptr;
    for (Voice& voice : synth.voices) {
        if (voice.stage == StageOff) return &voice;
        if (voice.age < oldest->age) oldest = &voice;
        if (voice.stage == StageRelease && (!oldestReleasing || voice.age < oldestReleasing->age))
            oldestReleasing = &voice;
    }
    return oldestReleasing ? oldestReleasing : oldest;
}

void Synth_NoteOn(Synth& synth, uint8_t channel, uint8_t note, uint8_t velocity) {
    const Program& program = synth.programs[synth.current];
    Voice& voice = *Synth_FreeVoice(synth);
    // A taken-over voice still has its old level, filter state and pedal mark; they must go before
    // the fields below are set.
    std::memset(&voice, 0, sizeof voice);
    voice.note = note;
    voice.channel = channel;
    voice.age = ++synth.nextAge;
    voice.gain = velocity / 127.0;
    // A quarter cycle in: the first frame of every shape is away from zero,
    // so a note's start can be found in the output.
    voice.phase[0] = voice.phase[1] = 0.25;
    // Comes after the clearing, which would wipe the stage and step set here.
    Voice_EnterStage(voice, StageAttack, program, synth.sampleRate);
}

void Voice_Release(Synth& synth, Voice& voice) {
    Voice_EnterStage(voice, StageRelease, synth.programs[synth.current], synth.sampleRate);
}

// Releases each matching voice, so a note struck twice without an off in between ends with a
// single one.
void Synth_NoteOff(Synth& synth, uint8_t channel, uint8_t note) {
    for (Voice& voice : synth.voices) {
        // Voices in release are passed over because entering the stage again would restart the
        // release from the present level and lengthen it.
        if (voice.stage == StageOff || voice.stage == StageRelease || voice.note != note ||
            voice.channel != channel || voice.pedalHeld)
            continue;
        if (synth.pedal[channel])
            voice.pedalHeld = true;
        else
            Voice_Release(synth, voice);
    }
}

// A negative channel means all channels. Immediate silence skips the release stage, so the voice
// is free at once.
void Synth_AllNotesOff(Synth& synth, int channel, bool immediately) {
    for (Voice& voice : synth.voices) {
        if (voice.stage == StageOff || (channel >= 0 && voice.channel != channel)) continue;
        if (immediately)
            voice.stage = StageOff;
        else if (voice.stage != StageRelease)
            Voice_Release(synth, voice);
    }
}

void Synth_Controller(Synth& synth, uint8_t channel, uint8_t controller, uint8_t value) {
    switch (controller) {
    case 7: synth.channelVolume[channel] = value / 127.0; break;
    case 64:
        synth.pedal[channel] = value >= 64;
        if (!synth.pedal[channel])
            for (Voice& voice : synth.voices)
                if (voice.pedalHeld && voice.channel == channel) {
                    voice.pedalHeld = false;
                    // A held voice may meanwhile have died away or been released by an
                    // all-notes-off; starting its release again would revive or prolong it.
                    if (voice.stage != StageOff && voice.stage != StageRelease) Voice_Release(synth, voice);
                }
        break;
    case 120: Synth_AllNotesOff(synth, channel, true); break;
    case 121:
        synth.bend[channel] = 0.0;
        synth.channelVolume[channel] = 1.0;
        synth.pedal[channel] = false;
        break;
    case 123: Synth_AllNotesOff(synth, channel, false); break;
    default: break;
    }
}

void Synth_Apply(Synth& synth, const uint8_t* bytes) {
    // The status byte carries the kind above and the channel below: 0x93 is a note-on for channel
    // 3. The masks also keep the channel inside the 16-entry tables.
    uint8_t kind = bytes[0] & 0xF0, channel = bytes[0] & 0x0F;
    uint8_t data1 = bytes[1] & 0x7F, data2 = bytes[2] & 0x7F;
    switch (kind) {
    case 0x90:
        // A note-on with velocity 0 is a note-off by the MIDI convention.
        if (data2) {
            Synth_NoteOn(synth, channel, data1, data2);
            break;
        }
        Synth_NoteOff(synth, channel, data1);
        break;
    case 0x80: Synth_NoteOff(synth, channel, data1); break;
    case 0xB0: Synth_Controller(synth, channel, data1, data2); break;
    // Two 7-bit halves make 0 to 16383 with the middle at 8192: 0 bends by -2 semitones, 8192 by 0
    // and 16383 by just under 2.
    case 0xE0: synth.bend[channel] = (((int)data2 << 7 | data1) - 8192) / 8192.0 * 2.0; break;
    default: break;
    }
}

// Silences the voices and drops waiting events, but keeps the programs and the chosen one. Channel
// volume has to be set to 1 here, as zeroed memory would mean silence.
void Synth_Reset(Synth& synth) {
    std::memset(synth.voices, 0, sizeof synth.voices);
    for (int c = 0; c < 16; c++) {
        synth.bend[c] = 0.0;
        synth.channelVolume[c] = 1.0;
        synth.pedal[c] = false;
    }
    synth.eventCount = 0;
}

// ---- audio ----

void Synth_RenderSpan(Synth& synth, float* left, float* right, int32_t frames) {
    for (Voice& voice : synth.voices)
        if (voice.stage != StageOff) Synth_RenderVoice(synth, voice, left, right, frames);
}

void VST_CALL Synth_ProcessReplacing(AEffect* effect, float** /*inputs*/, float** outputs, int32_t frames) {
    Synth& synth = *SynthOf(effect);
    if (frames < 0) frames = 0;
    float* left = outputs[0];
    float* right = outputs[1];
    // Voices add to the buffers, so these must start from silence.
    std::memset(left, 0, sizeof(float) * (size_t)frames);
    std::memset(right, 0, sizeof(float) * (size_t)frames);
    int32_t position = 0;
    // The block is cut at each event. With 256 frames and events at 64 and 100, the spans are 0 to
    // 64, 64 to 100 and 100 to 256.
    for (int32_t i = 0; i < synth.eventCount; i++) {
        int32_t at = synth.events[i].delta;
        // An offset before the position already rendered moves up to it, and one past the end
        // moves to the end, so that event is first heard in the next block.
        at = at < position ? position : at > frames ? frames : at;
        Synth_RenderSpan(synth, left + position, right + position, at - position);
        position = at;
        // After the span before it, so that the event affects frames from its own onward.
        Synth_Apply(synth, synth.events[i].bytes);
    }
    synth.eventCount = 0;
    Synth_RenderSpan(synth, left + position, right + position, frames - position);
}

// Events are kept in the order of their frame (events of one frame in the
// order received). Events a host handed over for a block it then did not
// render still change the notes that sound, only without a frame of their own.
void Synth_ReceiveEvents(Synth& synth, const VstEvents* events) {
    // Also runs when a host delivers twice before one block: the first batch is applied at once
    // and only the second keeps its offsets.
    for (int32_t i = 0; i < synth.eventCount; i++) Synth_Apply(synth, synth.events[i].bytes);
    synth.eventCount = 0;
    if (!events) return;
    for (int32_t i = 0; i < events->numEvents && synth.eventCount < EventCapacity; i++) {
        const VstEvent* event = events->events[i];
        if (!event || event->type != kVstMidiType) continue;
        const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(event);
        PendingEvent pending;
        pending.delta = midi->deltaFrames;
        std::memcpy(pending.bytes, midi->midiData, 3);
        int32_t at = synth.eventCount++;
        // An insertion from the back. The strict comparison keeps the received order for equal
        // offsets, so an off and an on of one frame are not swapped.
        while (at > 0 && synth.events[at - 1].delta > pending.delta) {
            synth.events[at] = synth.events[at - 1];
            at--;
        }
        synth.events[at] = pending;
    }
}

// ---- chunks: "ODSC", version, program count, parameter count, then per
// program its name (24 bytes) and its parameters, all little-endian ----

void PutLittle32(uint8_t* p, uint32_t value) {
    // Shifts instead of copying the memory, so the chunk is the same on a machine of either byte
    // order.
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(value >> (8 * i));
}

uint32_t GetLittle32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

const size_t ChunkHeader = 16;
// 24 + 4 * 8 = 56 bytes, so a chunk of one program is 72 bytes long.
const size_t ChunkProgram = NameLength + 4 * ParamCount;

void PutProgram(uint8_t* p, const Program& program) {
    // The field is zero-filled and has no terminator of its own when the name uses all 24 bytes;
    // GetProgram puts one back.
    std::memset(p, 0, NameLength);
    std::memcpy(p, program.name, std::strlen(program.name));
    for (int i = 0; i < ParamCount; i++) {
        uint32_t bits;
        std::memcpy(&bits, &program.params[i], 4);
        PutLittle32(p + NameLength + 4 * i, bits);
    }
}

void GetProgram(const uint8_t* p, Program& program) {
    std::memcpy(program.name, p, NameLength);
    program.name[NameLength] = 0;
    for (int i = 0; i < ParamCount; i++) {
        uint32_t bits = GetLittle32(p + NameLength + 4 * i);
        float value;
        std::memcpy(&value, &bits, 4);
        // The finite test comes first because a NaN fails both comparisons and would pass through
        // the clamp.
        program.params[i] = std::isfinite(value) ? (value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value) : 0.0f;
    }
}

// index 1: the current program only; any other: the whole bank.
VstIntPtr Synth_GetChunk(Synth& synth, int32_t index, void** where) {
    int count = index == 1 ? 1 : ProgramCount;
    std::memcpy(synth.chunk, "ODSC", 4);
    PutLittle32(synth.chunk + 4, 1);
    PutLittle32(synth.chunk + 8, (uint32_t)count);
    PutLittle32(synth.chunk + 12, ParamCount);
    for (int i = 0; i < count; i++)
        PutProgram(synth.chunk + ChunkHeader + i * ChunkProgram,
                   synth.programs[index == 1 ? synth.current : i]);
    // The memory stays the synth's: the host copies from it and must not free it.
    if (where) *where = synth.chunk;
    return (VstIntPtr)(ChunkHeader + count * ChunkProgram);
}

VstIntPtr Synth_SetChunk(Synth& synth, int32_t index, const uint8_t* data, VstIntPtr size) {
    // The size is checked before the header is read, and all checks come before the first write,
    // so a refused chunk leaves the programs as they were.
    if (!data || size < (VstIntPtr)ChunkHeader || std::memcmp(data, "ODSC", 4) != 0) return 0;
    uint32_t count = GetLittle32(data + 8);
    if (GetLittle32(data + 4) != 1 || GetLittle32(data + 12) != ParamCount) return 0;
    // The count is bounded before it is multiplied. Bytes beyond the needed length are accepted
    // and ignored.
    if (count < 1 || count > ProgramCount || (uint64_t)size < ChunkHeader + (uint64_t)count * ChunkProgram)
        return 0;
    // Takes the first program of the chunk, even if it holds a bank. In the other case a chunk
    // with fewer than 8 programs replaces the leading ones and leaves the rest.
    if (index == 1)
        GetProgram(data + ChunkHeader, synth.programs[synth.current]);
    else
        for (uint32_t i = 0; i < count; i++) GetProgram(data + ChunkHeader + i * ChunkProgram, synth.programs[i]);
    return 1;
}

// ---- the dispatcher ----

void CopyText(void* ptr, const char* text, size_t room) {
    // The room includes the terminator, and longer text is cut to fit.
    if (!ptr || !room) return;
    char* out = static_cast<char*>(ptr);
    std::strncpy(out, text, room - 1);
    out[room - 1] = 0;
}

// The index must already have passed IsParameter, as it is used on the array unchecked. Both
// buffers need room for the longest text, such as the 9 bytes of "Triangle" with its terminator.
void DescribeParameter(const Synth& synth, int32_t index, char* text, char* label) {
    const Program& program = synth.programs[synth.current];
    float value = program.params[index];
    label[0] = 0;
    switch (index) {
    case ParamWave: std::strcpy(text, WaveNames[WaveOf(program)]); return;
    case ParamAttack: case ParamDecay: case ParamRelease: {
        double longest = index == ParamAttack ? LongestAttack : index == ParamDecay ? LongestDecay : LongestRelease;
        // Limited to 7 characters and a terminator; a release value of 0.32 shows as 307.
        std::snprintf(text, 8, "%.0f", SecondsOf(value, longest) * 1000.0);
        std::strcpy(label, "ms");
        return;
    }
    case ParamCutoff:
        std::snprintf(text, 8, "%.0f", CutoffHz(value));
        std::strcpy(label, "Hz");
        return;
    case ParamDetune:
        std::snprintf(text, 8, "%.1f", DetuneCents(value));
        std::strcpy(label, "cent");
        return;
    default:
        std::snprintf(text, 8, "%.0f", value * 100.0);
        std::strcpy(label, "%");
        return;
    }
}

bool IsParameter(int32_t index) { return index >= 0 && index < ParamCount; }

// Answers the host's requests by number, with 0 for those it does not know. What index, value, ptr
// and opt mean depends on the request.
VstIntPtr VST_CALL Synth_Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                    void* ptr, float opt) {
    Synth& synth = *SynthOf(effect);
    char text[16], label[16];
    switch (opcode) {
    case effOpen: return 0;
    case effClose:
        // The AEffect lies inside this block, so the host's pointer is dead after this request.
        std::free(&synth);
        return 0;
    case effSetProgram:
        // Sounding voices read the current program too, so they take on the new sound from the
        // next rendered span.
        if (value >= 0 && value < ProgramCount) synth.current = (int32_t)value;
        return 0;
    case effGetProgram: return synth.current;
    case effSetProgramName:
        if (ptr) CopyText(synth.programs[synth.current].name, static_cast<const char*>(ptr), NameLength + 1);
        return 0;
    case effGetProgramName: CopyText(ptr, synth.programs[synth.current].name, NameLength + 1); return 0;
    case opGetProgramNameIndexed:
        if (index < 0 || index >= ProgramCount) return 0;
        CopyText(ptr, synth.programs[index].name, NameLength + 1);
        return 1;
    case opGetParamName:
        if (IsParameter(index)) CopyText(ptr, ParamNames[index], 9);
        return 0;
    case opGetParamDisplay:
    case opGetParamLabel:
        if (!IsParameter(index)) return 0;
        DescribeParameter(synth, index, text, label);
        CopyText(ptr, opcode == opGetParamDisplay ? text : label, 9);
        return 0;
    case effSetSampleRate:
        if (opt > 0.0f) synth.sampleRate = opt;
        return 0;
    case effSetBlockSizeAndSampleRate:
        if (opt > 0.0f) synth.sampleRate = opt;
        return 0;
    case effSetBlockSize: return 0;
    case effMainsChanged:
        // Switching off clears notes and events, so the next start begins in silence. Switching on
        // needs no work.
        if (!value) Synth_Reset(synth);
        return 0;
    case effProcessEvents: Synth_ReceiveEvents(synth, static_cast<const VstEvents*>(ptr)); return 1;
    case effGetChunk: return Synth_GetChunk(synth, index, static_cast<void**>(ptr));
    case effSetChunk: return Synth_SetChunk(synth, index, static_cast<const uint8_t*>(ptr), value);
    case opCanBeAutomated: return IsParameter(index) ? 1 : 0;
    case opGetPlugCategory: return PlugCategorySynth;
    case effGetEffectName: CopyText(ptr, SynthName, 32); return 1;
    case effGetVendorString: CopyText(ptr, "Orvane", 64); return 1;
    case opGetProductString: CopyText(ptr, SynthName, 64); return 1;
    case opGetVendorVersion: return 1000;
    case opCanDo:
        if (!ptr) return 0;
        return std::strcmp(static_cast<const char*>(ptr), "receiveVstEvents") == 0 ||
                       std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0
                   ? 1
                   : 0;
    case opGetVstVersion: return 2400;
    case opGetNumMidiInputChannels: return 16;
    case opGetNumMidiOutputChannels: return 0;
    case effBeginLoadProgram: {
        const VstPatchChunkInfo* info = static_cast<const VstPatchChunkInfo*>(ptr);
        // Compares the identity stored with the patch with this plug-in's own, so one saved by the
        // other variant is turned down with -1.
        return info && info->pluginUniqueID == effect->uniqueID ? 1 : -1;
    }
    default: return 0;
    }
}

void VST_CALL Synth_SetParameter(AEffect* effect, int32_t index, float value) {
    Synth& synth = *SynthOf(effect);
    // A value that is not finite is ignored rather than clamped, so the parameter keeps its last
    // good setting.
    if (!IsParameter(index) || !std::isfinite(value)) return;
    synth.programs[synth.current].params[index] = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
}

float VST_CALL Synth_GetParameter(AEffect* effect, int32_t index) {
    Synth& synth = *SynthOf(effect);
    return IsParameter(index) ? synth.programs[synth.current].params[index] : 0.0f;
}

// Leaves the outputs untouched; the sound comes from processReplacing, which the flags announce.
void VST_CALL Synth_Process(AEffect*, float**, float**, int32_t) {}

}  // namespace

DEMOSYNTH_EXPORT AEffect* VST_CALL VSTPluginMain(AudioMasterCallback host) {
    // Nothing of the synth is allocated after this, in any request.
    Synth* synth = static_cast<Synth*>(std::calloc(1, sizeof(Synth)));
    if (!synth) return nullptr;
    synth->host = host;
    synth->sampleRate = 44100.0;
    std::memcpy(synth->programs, FactoryPrograms, sizeof synth->programs);
    // Needed although calloc has cleared the memory: the channel volumes must become 1.
    Synth_Reset(*synth);
    AEffect& effect = synth->effect;
    effect.magic = kEffectMagic;
    effect.dispatcher = Synth_Dispatcher;
    effect.process = Synth_Process;
    effect.setParameter = Synth_SetParameter;
    effect.getParameter = Synth_GetParameter;
    effect.numPrograms = ProgramCount;
    effect.numParams = ParamCount;
    effect.numInputs = 0;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing | effFlagsIsSynth;
#if defined(DEMOSYNTH_CHUNKS)
    effect.flags |= effFlagsProgramChunks;
    // Differs from the other variant's number in the last letter, so that a host can tell their
    // saved data apart.
    effect.uniqueID = ('O' << 24) | ('r' << 16) | ('D' << 8) | 'c';
#else
    effect.uniqueID = ('O' << 24) | ('r' << 16) | ('D' << 8) | 's';
#endif
    effect.version = 1000;
    // The link that SynthOf follows; it must be set before the host makes its first call.
    effect.object = synth;
    effect.processReplacing = Synth_ProcessReplacing;
    return &effect;
}
