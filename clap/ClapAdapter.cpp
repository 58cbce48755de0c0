// The CLAP adapter's call order, written once: entry init (once per file),
// create and init at the load; activate at the VST 2 switch-on, at the
// host's rate and block; start-processing on the first block of the
// rendering thread; process per block; stop-processing and deactivate at
// switch-off or a change of rate or block; destroy, and the entry's deinit
// with the file's last instance, at effClose.
//
// One lock of the adapter's own keeps every call into the plug-in one at a
// time: the host's threads come through the dispatcher, the render pass
// and the parameter routines, and the adapter's own timer thread serves
// the plug-in's main-thread requests when no idle call from the host comes.
#include "clap/ClapAdapter.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "clap/ClapAbi.h"
#include "platform/Guarded.h"

namespace {

const int32_t CategoryEffect = 1;
const int32_t CategorySynth = 2;

const float DefaultSampleRate = 44100.0f;
const uint32_t DefaultBlockFrames = 2048;
// One block's notes (the host's whole queue) and the parameter changes of a
// flush fit without growing.
const uint32_t EventCapacity = VstEventsCapacity + 256;
const size_t MaxTimers = 32;
const size_t MaxFds = 32;
// How often the adapter's own thread looks at timers and descriptors while
// the plug-in has any, and how long it sleeps when it has none.
const uint32_t TimerTickMilliseconds = 10;
const uint32_t TimerRestMilliseconds = 1000;
const size_t TextLimit = 255;
const char ProgramName[] = "Default";

// The thread inside process (or a flush while active) is the plug-in's audio
// thread; any other is its main thread, as the host's threads take turns
// through the one lock.
thread_local bool t_onAudioThread = false;

struct AudioThreadScope {
    explicit AudioThreadScope(bool audio) : was(t_onAudioThread) { t_onAudioThread = audio; }
    ~AudioThreadScope() { t_onAudioThread = was; }
    bool was;
};

union ClapAnyEvent {
    clap_event_header header;
    clap_event_note note;
    clap_event_midi midi;
    clap_event_param_value param;
};

// The events handed to one process or flush call: a run of the instance's
// list, kept in time order.
struct EventView {
    const ClapAnyEvent* first;
    uint32_t count;
};

struct ClapParam {
    clap_id id;
    uint32_t flags;
    double minimum;
    double maximum;
    char name[ClapNameSize];
};

struct ClapTimer {
    clap_id id;
    bool used;
    double period;
    double due;
};

struct ClapFd {
    int fd;
    uint32_t flags;
    bool used;
};

struct ClapInstance {
    AEffect effect;  // first: the pointer the host holds is the instance's
    AudioMasterCallback master;
    const clap_plugin_entry* entry;
    const clap_plugin* plugin;
    clap_host host;
    PlatformLock* lock;

    const clap_plugin_audio_ports* audioPorts;
    const clap_plugin_note_ports* notePorts;
    const clap_plugin_params* params;
    const clap_plugin_state* state;
    const clap_plugin_gui* gui;
    const clap_plugin_latency* latency;
    const clap_plugin_timer_support* timerSupport;
    const clap_plugin_posix_fd_support* fdSupport;

    double sampleRate;
    uint32_t maxFrames;
    bool active;
    bool processing;
    bool notesAsClap;  // the note port takes CLAP notes; else they go as MIDI

    std::vector<clap_audio_buffer> inputBuffers;
    std::vector<clap_audio_buffer> outputBuffers;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<float> inputCopy;  // the host renders in place: inputs are copied out first

    std::vector<ClapParam> paramList;
    std::vector<ClapAnyEvent> events;
    uint32_t eventCount;
    EventView view;
    clap_input_events inEvents;
    clap_output_events outEvents;
    clap_event_transport transport;
    int64_t steadyTime;

    std::vector<uint8_t> chunk;
    ERect rect;
    bool guiCreated;

    ClapTimer timers[MaxTimers];
    ClapFd fds[MaxFds];
    clap_id nextTimerId;
    // Timers and descriptors registered: read by the adapter's thread
    // without the lock, to know how soon to look again.
    std::atomic<int32_t> watching;
    std::atomic<bool> callbackRequested;
    std::atomic<bool> restartRequested;
    std::atomic<bool> flushRequested;
    std::atomic<bool> quitting;
    bool faulted;  // a call into the plug-in faulted: it is called no more
    PlatformEvent* wake;
    PlatformThread timerThread;
};

ClapInstance* Instance_Of(AEffect* effect) { return (ClapInstance*)effect->object; }
ClapInstance* Instance_OfHost(const clap_host* host) { return (ClapInstance*)host->host_data; }

// Runs work on the plug-in in the adapter's lock and inside a fault guard of
// its own, so a plug-in that faults never leaves the lock held; it is not
// called again, and answers nothing (its blocks are silent) from then on.
// False when the work did not run to its end.
template <typename Work>
bool Instance_RunLocked(ClapInstance* instance, Work& work) {
    bool ran = !instance->faulted && Guarded_Call(work);
    if (!ran && !instance->faulted) {
        instance->faulted = true;
        t_onAudioThread = false;  // the fault skipped the scope that would restore it
    }
    return ran;
}

template <typename Work>
bool Instance_Run(ClapInstance* instance, Work work) {
    Platform_LockEnter(instance->lock);
    bool ran = Instance_RunLocked(instance, work);
    Platform_LockLeave(instance->lock);
    return ran;
}

void Text_Copy(void* buffer, const char* text) {
    if (!buffer) return;
    size_t length = text ? strnlen(text, TextLimit) : 0;
    if (length) std::memcpy(buffer, text, length);
    ((char*)buffer)[length] = 0;
}

// ---- Which files and plug-ins ----

const clap_plugin_entry* Entry_Of(PlatformLibrary library) {
    return (const clap_plugin_entry*)Platform_LibrarySymbol(library, ClapEntrySymbol);
}

// The entry is initialised with the file's first instance and deinitialised
// with its last; instances of one file start and close one at a time, but
// files are many.
struct EntryUse {
    const clap_plugin_entry* entry;
    int32_t instances;
    bool faulted;  // one of its plug-ins faulted: the file is not asked to end
};

PlatformLock* EntryTable_Lock() {
    static PlatformLock* lock = Platform_LockCreate();
    return lock;
}
std::vector<EntryUse> g_entries;

bool Entry_Acquire(const clap_plugin_entry* entry, const char* path) {
    PlatformLock* lock = EntryTable_Lock();
    Platform_LockEnter(lock);
    bool ready = false;
    for (EntryUse& use : g_entries)
        if (use.entry == entry) {
            ++use.instances;
            ready = true;
        }
    if (!ready && entry->init && entry->init(path)) {
        try {
            g_entries.push_back(EntryUse{entry, 1, false});
            ready = true;
        } catch (const std::bad_alloc&) {
            if (entry->deinit) entry->deinit();
        }
    }
    Platform_LockLeave(lock);
    return ready;
}

// The record goes with the last instance either way: the same address may
// be another file's entry once this one is unloaded.
void Entry_Release(const clap_plugin_entry* entry, bool faulted) {
    PlatformLock* lock = EntryTable_Lock();
    Platform_LockEnter(lock);
    for (size_t i = 0; i < g_entries.size(); ++i) {
        if (g_entries[i].entry != entry) continue;
        g_entries[i].faulted = g_entries[i].faulted || faulted;
        if (--g_entries[i].instances > 0) break;
        bool ends = !g_entries[i].faulted;
        g_entries.erase(g_entries.begin() + (long)i);
        if (ends && entry->deinit) Guarded_Call([entry] { entry->deinit(); });
        break;
    }
    if (g_entries.empty()) g_entries.shrink_to_fit();
    Platform_LockLeave(lock);
}

bool Descriptor_IsInstrument(const clap_plugin_descriptor* descriptor) {
    for (const char* const* feature = descriptor->features; feature && *feature; ++feature)
        if (std::strcmp(*feature, ClapFeatureInstrument) == 0) return true;
    return false;
}

// The chosen plug-in's descriptor, or null.
const clap_plugin_descriptor* Factory_Choose(const clap_plugin_factory* factory, const char* pluginId) {
    uint32_t count = factory->get_plugin_count ? factory->get_plugin_count(factory) : 0;
    const clap_plugin_descriptor* first = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, i);
        if (!descriptor || !descriptor->id) continue;
        if (pluginId) {
            if (std::strcmp(descriptor->id, pluginId) == 0) return descriptor;
            continue;
        }
        if (Descriptor_IsInstrument(descriptor)) return descriptor;
        if (!first) first = descriptor;
    }
    return first;
}

// ---- The instance's events ----

// Inserted in time order: the host's queue is in the order the caller sent
// its events, which CLAP's lists must not be.
bool Events_Add(ClapInstance* instance, const ClapAnyEvent& event) {
    if (instance->eventCount >= instance->events.size()) return false;
    uint32_t at = instance->eventCount++;
    while (at > 0 && instance->events[at - 1].header.time > event.header.time) {
        instance->events[at] = instance->events[at - 1];
        --at;
    }
    instance->events[at] = event;
    return true;
}

clap_event_header Header_For(uint16_t type, uint32_t size, uint32_t time) {
    clap_event_header header;
    header.size = size;
    header.time = time;
    header.space_id = ClapCoreEventSpace;
    header.type = type;
    header.flags = ClapEventIsLive;
    return header;
}

// Note on and off as CLAP notes when the plug-in takes them, the rest of
// MIDI (and every note for a MIDI-only port) as MIDI bytes.
void Events_AddMidi(ClapInstance* instance, const VstMidiEvent& midi) {
    uint8_t status = (uint8_t)midi.midiData[0];
    uint8_t kind = status & 0xF0;
    uint8_t key = (uint8_t)midi.midiData[1] & 0x7F;
    uint8_t velocity = (uint8_t)midi.midiData[2] & 0x7F;
    uint32_t time = midi.deltaFrames > 0 ? (uint32_t)midi.deltaFrames : 0;
    ClapAnyEvent event;
    std::memset(&event, 0, sizeof event);
    bool isNote = kind == 0x90 || kind == 0x80;
    if (isNote && instance->notesAsClap) {
        bool on = kind == 0x90 && velocity > 0;
        event.note.header = Header_For(on ? ClapEventNoteOn : ClapEventNoteOff, sizeof(clap_event_note), time);
        event.note.note_id = -1;
        event.note.port_index = 0;
        event.note.channel = (int16_t)(status & 0x0F);
        event.note.key = key;
        event.note.velocity = velocity / 127.0;
    } else {
        event.midi.header = Header_For(ClapEventMidi, sizeof(clap_event_midi), time);
        event.midi.port_index = 0;
        std::memcpy(event.midi.data, midi.midiData, 3);
    }
    Events_Add(instance, event);
}

uint32_t CLAP_CALL InEvents_Size(const clap_input_events* list) { return ((const EventView*)list->ctx)->count; }

const clap_event_header* CLAP_CALL InEvents_Get(const clap_input_events* list, uint32_t index) {
    const EventView* view = (const EventView*)list->ctx;
    return index < view->count ? &view->first[index].header : nullptr;
}

// What the plug-in reports back (its own parameter changes, notes ending)
// needs no keeping: values are read from it when asked.
bool CLAP_CALL OutEvents_TryPush(const clap_output_events*, const clap_event_header*) { return true; }

// ---- Parameters ----

void Params_Read(ClapInstance* instance) {
    instance->paramList.clear();
    uint32_t count = instance->params && instance->params->count ? instance->params->count(instance->plugin) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        clap_param_info info;
        std::memset(&info, 0, sizeof info);
        if (!instance->params->get_info(instance->plugin, i, &info)) continue;
        ClapParam param;
        param.id = info.id;
        param.flags = info.flags;
        param.minimum = info.min_value;
        param.maximum = info.max_value;
        std::memcpy(param.name, info.name, sizeof param.name);
        param.name[sizeof param.name - 1] = 0;
        instance->paramList.push_back(param);
    }
    instance->effect.numParams = (int32_t)instance->paramList.size();
}

const ClapParam* Param_At(ClapInstance* instance, int32_t index) {
    if (index < 0 || (size_t)index >= instance->paramList.size()) return nullptr;
    return &instance->paramList[(size_t)index];
}

double Param_Value(ClapInstance* instance, const ClapParam* param) {
    double value = param->minimum;
    if (instance->params->get_value) instance->params->get_value(instance->plugin, param->id, &value);
    return value;
}

// The VST 2 side's 0..1 over the parameter's range; a stepped one lands on
// its nearest step.
double Param_FromNormalised(const ClapParam* param, float normalised) {
    double unit = normalised < 0.0f ? 0.0 : normalised > 1.0f ? 1.0 : (double)normalised;
    double value = param->minimum + unit * (param->maximum - param->minimum);
    return (param->flags & ClapParamIsStepped) ? std::round(value) : value;
}

float Param_ToNormalised(const ClapParam* param, double value) {
    double span = param->maximum - param->minimum;
    if (!(span > 0.0)) return 0.0f;
    double unit = (value - param->minimum) / span;
    return (float)(unit < 0.0 ? 0.0 : unit > 1.0 ? 1.0 : unit);
}

// Hands parameter changes to the plug-in outside processing. While active
// the plug-in expects this on its audio thread: the adapter's lock keeps it
// apart from any process call, so this thread stands in. The notes waiting
// for the next block stay where they are.
void Params_Flush(ClapInstance* instance, const ClapAnyEvent* events, uint32_t count) {
    if (!instance->params || !instance->params->flush) return;
    AudioThreadScope audio(instance->active);
    instance->view.first = events;
    instance->view.count = count;
    instance->params->flush(instance->plugin, &instance->inEvents, &instance->outEvents);
}

// ---- Ports ----

void Ports_ReadSide(ClapInstance* instance, bool input, std::vector<uint32_t>& channels, int32_t* total) {
    channels.clear();
    *total = 0;
    uint32_t count = instance->audioPorts ? instance->audioPorts->count(instance->plugin, input) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        clap_audio_port_info info;
        std::memset(&info, 0, sizeof info);
        uint32_t width = instance->audioPorts->get(instance->plugin, i, input, &info) ? info.channel_count : 0;
        channels.push_back(width);
        *total += (int32_t)width;
    }
}

// Every port's channels laid end to end, as a VST 2 plug-in numbers them.
void Buffers_Lay(std::vector<clap_audio_buffer>& buffers, const std::vector<uint32_t>& channels,
                 std::vector<float*>& pointers) {
    buffers.assign(channels.size(), clap_audio_buffer());
    size_t first = 0;
    for (size_t port = 0; port < channels.size(); ++port) {
        std::memset(&buffers[port], 0, sizeof buffers[port]);
        buffers[port].channel_count = channels[port];
        buffers[port].data32 = pointers.empty() ? nullptr : pointers.data() + first;
        first += channels[port];
    }
}

void Ports_Read(ClapInstance* instance) {
    // Each port's width, as the buffers laid out for it keep it.
    std::vector<uint32_t> inputChannels, outputChannels;
    Ports_ReadSide(instance, true, inputChannels, &instance->effect.numInputs);
    Ports_ReadSide(instance, false, outputChannels, &instance->effect.numOutputs);
    instance->inputPointers.assign((size_t)instance->effect.numInputs, nullptr);
    instance->outputPointers.assign((size_t)instance->effect.numOutputs, nullptr);
    Buffers_Lay(instance->inputBuffers, inputChannels, instance->inputPointers);
    Buffers_Lay(instance->outputBuffers, outputChannels, instance->outputPointers);
    instance->notesAsClap = true;
    if (instance->notePorts && instance->notePorts->count(instance->plugin, true) > 0) {
        clap_note_port_info info;
        std::memset(&info, 0, sizeof info);
        if (instance->notePorts->get(instance->plugin, 0, true, &info))
            instance->notesAsClap = (info.supported_dialects & ClapNoteDialectClap) != 0;
    }
}

// ---- Activation ----

void Latency_Read(ClapInstance* instance) {
    if (instance->latency && instance->latency->get)
        instance->effect.initialDelay = (int32_t)instance->latency->get(instance->plugin);
}

bool Instance_Activate(ClapInstance* instance) {
    if (instance->active) return true;
    try {
        instance->inputCopy.assign((size_t)instance->effect.numInputs * instance->maxFrames, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    instance->active = instance->plugin->activate(instance->plugin, instance->sampleRate, 1, instance->maxFrames);
    if (instance->active) Latency_Read(instance);
    return instance->active;
}

void Instance_Deactivate(ClapInstance* instance) {
    if (instance->processing) {
        AudioThreadScope audio(true);
        instance->plugin->stop_processing(instance->plugin);
        instance->processing = false;
    }
    if (instance->active) instance->plugin->deactivate(instance->plugin);
    instance->active = false;
}

void Instance_Reactivate(ClapInstance* instance) {
    if (!instance->active) return;
    Instance_Deactivate(instance);
    Instance_Activate(instance);
}

// ---- Transport, from the host's time information when it gives one ----

clap_beattime Beats(double quarterNotes) { return (clap_beattime)std::llround(quarterNotes * ClapTimeFactor); }

const clap_event_transport* Transport_Read(ClapInstance* instance) {
    const int32_t wanted = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid | kVstCyclePosValid;
    VstTimeInfo* time = (VstTimeInfo*)instance->master(&instance->effect, audioMasterGetTime, 0, wanted, nullptr, 0.0f);
    if (!time) return nullptr;
    clap_event_transport& transport = instance->transport;
    std::memset(&transport, 0, sizeof transport);
    transport.header = Header_For(ClapEventTransport, sizeof transport, 0);
    if (time->flags & kVstTempoValid) {
        transport.flags |= ClapTransportHasTempo;
        transport.tempo = time->tempo;
    }
    if (time->flags & kVstPpqPosValid) {
        transport.flags |= ClapTransportHasBeatsTimeline;
        transport.song_pos_beats = Beats(time->ppqPos);
    }
    if (time->sampleRate > 0.0) {
        transport.flags |= ClapTransportHasSecondsTimeline;
        transport.song_pos_seconds = (clap_sectime)std::llround(time->samplePos / time->sampleRate * ClapTimeFactor);
    }
    if (time->flags & kVstTransportPlaying) transport.flags |= ClapTransportIsPlaying;
    if (time->flags & kVstTransportRecording) transport.flags |= ClapTransportIsRecording;
    if ((time->flags & kVstTransportCycleActive) && (time->flags & kVstCyclePosValid)) {
        transport.flags |= ClapTransportIsLoopActive;
        transport.loop_start_beats = Beats(time->cycleStartPos);
        transport.loop_end_beats = Beats(time->cycleEndPos);
    }
    if (time->flags & kVstTimeSigValid) {
        transport.flags |= ClapTransportHasTimeSignature;
        transport.tsig_num = (uint16_t)time->timeSigNumerator;
        transport.tsig_denom = (uint16_t)time->timeSigDenominator;
    }
    if (time->flags & kVstBarsValid) {
        transport.bar_start = Beats(time->barStartPos);
        double barLength = time->timeSigDenominator > 0 ? 4.0 * time->timeSigNumerator / time->timeSigDenominator : 4.0;
        if (barLength > 0.0) transport.bar_number = (int32_t)std::floor(time->barStartPos / barLength + 0.5);
    }
    return &transport;
}

// ---- Processing ----

void Outputs_Clear(float** outputs, int32_t channels, int32_t frames) {
    for (int32_t c = 0; outputs && c < channels; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * (size_t)frames);
}

// One run of at most maxFrames frames, from offset on, with the events that
// fall into it (their times made relative to it first).
void Process_Run(ClapInstance* instance, float** inputs, float** outputs, uint32_t offset, uint32_t frames,
                 uint32_t* nextEvent, const clap_event_transport* transport) {
    for (int32_t c = 0; c < instance->effect.numInputs; ++c) {
        float* copy = instance->inputCopy.data() + (size_t)c * instance->maxFrames;
        if (inputs && inputs[c])
            std::memcpy(copy, inputs[c] + offset, sizeof(float) * frames);
        else
            std::memset(copy, 0, sizeof(float) * frames);
        instance->inputPointers[(size_t)c] = copy;
    }
    for (int32_t c = 0; c < instance->effect.numOutputs; ++c) instance->outputPointers[(size_t)c] = outputs[c] + offset;
    uint32_t first = *nextEvent;
    uint32_t end = first;
    while (end < instance->eventCount && instance->events[end].header.time < offset + frames) {
        instance->events[end].header.time -= offset;
        ++end;
    }
    instance->view.first = instance->events.data() + first;
    instance->view.count = end - first;
    *nextEvent = end;
    clap_process process;
    process.steady_time = instance->steadyTime;
    process.frames_count = frames;
    process.transport = transport;
    process.audio_inputs = instance->inputBuffers.data();
    process.audio_outputs = instance->outputBuffers.data();
    process.audio_inputs_count = (uint32_t)instance->inputBuffers.size();
    process.audio_outputs_count = (uint32_t)instance->outputBuffers.size();
    process.in_events = &instance->inEvents;
    process.out_events = &instance->outEvents;
    if (instance->plugin->process(instance->plugin, &process) == ClapProcessError)
        for (int32_t c = 0; c < instance->effect.numOutputs; ++c)
            std::memset(outputs[c] + offset, 0, sizeof(float) * frames);
    instance->steadyTime += frames;
}

// False when the plug-in is not processing: the block is then silent.
bool Process_Block(ClapInstance* instance, float** inputs, float** outputs, int32_t frames) {
    AudioThreadScope audio(true);
    if (instance->active && !instance->processing)
        instance->processing = instance->plugin->start_processing(instance->plugin);
    if (!instance->processing || frames <= 0) return false;
    // Events past the block's end come at its last frame.
    for (uint32_t i = 0; i < instance->eventCount; ++i)
        if (instance->events[i].header.time >= (uint32_t)frames) instance->events[i].header.time = (uint32_t)frames - 1;
    const clap_event_transport* transport = Transport_Read(instance);
    uint32_t nextEvent = 0;
    for (uint32_t offset = 0; offset < (uint32_t)frames; offset += instance->maxFrames) {
        uint32_t run = (uint32_t)frames - offset < instance->maxFrames ? (uint32_t)frames - offset : instance->maxFrames;
        Process_Run(instance, inputs, outputs, offset, run, &nextEvent, transport);
    }
    return true;
}

// An address no page is mapped at, read through a volatile so the compiler
// cannot see what it is.
volatile uintptr_t g_unmapped = 16;

// Faults as the plug-in did, for the host's guard around processReplacing.
void Fault_PassOn() { *(volatile int*)g_unmapped = 1; }

// A fault in the plug-in's processing is passed on to the host once the
// lock is left, as a VST 2 plug-in's fault would reach it, so the host
// switches the plug-in off.
void VST_CALL Adapter_ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    ClapInstance* instance = Instance_Of(effect);
    Platform_LockEnter(instance->lock);
    bool wasFaulted = instance->faulted;
    bool heard = false;
    auto work = [&] { heard = Process_Block(instance, inputs, outputs, frames); };
    if (!Instance_RunLocked(instance, work) || !heard) Outputs_Clear(outputs, effect->numOutputs, frames);
    instance->eventCount = 0;
    bool faultedNow = instance->faulted && !wasFaulted;
    Platform_LockLeave(instance->lock);
    if (faultedNow) Fault_PassOn();
}

// ---- Parameters through the VST 2 routines ----

float VST_CALL Adapter_GetParameter(AEffect* effect, int32_t index) {
    ClapInstance* instance = Instance_Of(effect);
    float value = 0.0f;
    Instance_Run(instance, [&] {
        const ClapParam* param = Param_At(instance, index);
        if (param) value = Param_ToNormalised(param, Param_Value(instance, param));
    });
    return value;
}

ClapAnyEvent ParamEvent_For(const ClapParam* param, double value) {
    ClapAnyEvent event;
    std::memset(&event, 0, sizeof event);
    event.param.header = Header_For(ClapEventParamValue, sizeof(clap_event_param_value), 0);
    event.param.param_id = param->id;
    event.param.note_id = -1;
    event.param.port_index = -1;
    event.param.channel = -1;
    event.param.key = -1;
    event.param.value = value;
    return event;
}

// Flushed at once, so the value is the plug-in's before the call returns.
void VST_CALL Adapter_SetParameter(AEffect* effect, int32_t index, float normalised) {
    ClapInstance* instance = Instance_Of(effect);
    Instance_Run(instance, [&] {
        const ClapParam* param = Param_At(instance, index);
        if (!param || (param->flags & ClapParamIsReadonly)) return;
        ClapAnyEvent event = ParamEvent_For(param, Param_FromNormalised(param, normalised));
        Params_Flush(instance, &event, 1);
    });
}

VstIntPtr Param_Display(ClapInstance* instance, int32_t index, void* buffer) {
    const ClapParam* param = Param_At(instance, index);
    if (!param || !buffer) return 0;
    double value = Param_Value(instance, param);
    char text[TextLimit + 1] = {0};
    if (!instance->params->value_to_text ||
        !instance->params->value_to_text(instance->plugin, param->id, value, text, sizeof text))
        std::snprintf(text, sizeof text, "%g", value);
    text[TextLimit] = 0;
    Text_Copy(buffer, text);
    return 0;
}

// ---- State, as the program's chunk ----

int64_t CLAP_CALL Chunk_Write(const clap_ostream* stream, const void* buffer, uint64_t size) {
    std::vector<uint8_t>* chunk = (std::vector<uint8_t>*)stream->ctx;
    try {
        chunk->insert(chunk->end(), (const uint8_t*)buffer, (const uint8_t*)buffer + size);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return (int64_t)size;
}

struct ChunkReader {
    const uint8_t* data;
    uint64_t size;
    uint64_t at;
};

int64_t CLAP_CALL Chunk_Read(const clap_istream* stream, void* buffer, uint64_t size) {
    ChunkReader* reader = (ChunkReader*)stream->ctx;
    uint64_t left = reader->size - reader->at;
    uint64_t piece = size < left ? size : left;
    if (piece) std::memcpy(buffer, reader->data + reader->at, (size_t)piece);
    reader->at += piece;
    return (int64_t)piece;
}

VstIntPtr State_Save(ClapInstance* instance, void* ptr) {
    if (!instance->state || !ptr) return 0;
    instance->chunk.clear();
    clap_ostream stream = {&instance->chunk, Chunk_Write};
    if (!instance->state->save(instance->plugin, &stream) || instance->chunk.empty()) return 0;
    *(void**)ptr = instance->chunk.data();
    return (VstIntPtr)instance->chunk.size();
}

VstIntPtr State_Load(ClapInstance* instance, const void* data, VstIntPtr size) {
    if (!instance->state || !data || size <= 0) return 0;
    ChunkReader reader = {(const uint8_t*)data, (uint64_t)size, 0};
    clap_istream stream = {&reader, Chunk_Read};
    return instance->state->load(instance->plugin, &stream) ? 1 : 0;
}

// ---- Editor ----

#if defined(_WIN32)
const char* const EditorApi = ClapWindowApiWin32;
#else
const char* const EditorApi = ClapWindowApiX11;
#endif

bool Gui_Create(ClapInstance* instance) {
    if (!instance->guiCreated) instance->guiCreated = instance->gui->create(instance->plugin, EditorApi, false);
    return instance->guiCreated;
}

void Gui_Destroy(ClapInstance* instance) {
    if (!instance->guiCreated) return;
    instance->gui->destroy(instance->plugin);
    instance->guiCreated = false;
}

VstIntPtr Gui_GetRect(ClapInstance* instance, void* ptr) {
    if (!instance->gui || !ptr || !Gui_Create(instance)) return 0;
    uint32_t width = 0, height = 0;
    if (!instance->gui->get_size(instance->plugin, &width, &height)) return 0;
    instance->rect.top = 0;
    instance->rect.left = 0;
    instance->rect.bottom = (int16_t)(height > 32767 ? 32767 : height);
    instance->rect.right = (int16_t)(width > 32767 ? 32767 : width);
    *(ERect**)ptr = &instance->rect;
    return 1;
}

VstIntPtr Gui_Open(ClapInstance* instance, void* parent) {
    if (!instance->gui || !parent || !Gui_Create(instance)) return 0;
    clap_window window;
    std::memset(&window, 0, sizeof window);
    window.api = EditorApi;
#if defined(_WIN32)
    window.win32 = parent;
#else
    window.x11 = (unsigned long)(uintptr_t)parent;
#endif
    if (!instance->gui->set_parent(instance->plugin, &window)) {
        Gui_Destroy(instance);
        return 0;
    }
    instance->gui->show(instance->plugin);
    return 1;
}

// ---- Main-thread requests: served on the host's idle calls, else by the
// adapter's own thread ----

void Idle_Serve(ClapInstance* instance) {
    if (instance->restartRequested.exchange(false)) Instance_Reactivate(instance);
    if (instance->callbackRequested.exchange(false) && instance->plugin->on_main_thread)
        instance->plugin->on_main_thread(instance->plugin);
    if (instance->flushRequested.exchange(false)) Params_Flush(instance, nullptr, 0);
    double now = Platform_NowSeconds();
    for (ClapTimer& timer : instance->timers) {
        if (!timer.used || now < timer.due || !instance->timerSupport) continue;
        timer.due = now + timer.period;
        instance->timerSupport->on_timer(instance->plugin, timer.id);
    }
    for (ClapFd& watched : instance->fds) {
        if (!watched.used || !instance->fdSupport) continue;
        uint32_t ready = Platform_FdReady(watched.fd, watched.flags);
        uint32_t flags = 0;
        if (ready & PlatformFdRead) flags |= ClapFdRead;
        if (ready & PlatformFdWrite) flags |= ClapFdWrite;
        if (ready & PlatformFdError) flags |= ClapFdError;
        if (flags) instance->fdSupport->on_fd(instance->plugin, watched.fd, flags);
    }
}

bool Idle_HasWork(const ClapInstance* instance) {
    return instance->callbackRequested || instance->restartRequested || instance->flushRequested ||
           instance->watching.load() > 0;
}

// Never waits for the lock: a host thread inside the plug-in serves the
// requests itself on its next idle call, or this thread on its next turn.
void TimerThread_Run(void* argument) {
    ClapInstance* instance = (ClapInstance*)argument;
    while (!instance->quitting.load()) {
        Platform_EventWait(instance->wake, Idle_HasWork(instance) ? TimerTickMilliseconds : TimerRestMilliseconds);
        Platform_EventReset(instance->wake);
        if (instance->quitting.load()) break;
        if (!Idle_HasWork(instance) || !Platform_LockTryEnter(instance->lock)) continue;
        auto work = [instance] { Idle_Serve(instance); };
        Instance_RunLocked(instance, work);
        Platform_LockLeave(instance->lock);
    }
}

// ---- The host side the plug-in sees ----

bool CLAP_CALL Host_IsMainThread(const clap_host*) { return !t_onAudioThread; }
bool CLAP_CALL Host_IsAudioThread(const clap_host*) { return t_onAudioThread; }
const clap_host_thread_check HostThreadCheck = {Host_IsMainThread, Host_IsAudioThread};

// A plug-in's messages go nowhere: the library writes no log of its own.
void CLAP_CALL Host_Log(const clap_host*, int32_t, const char*) {}
const clap_host_log HostLog = {Host_Log};

void CLAP_CALL Host_ParamsRescan(const clap_host* host, uint32_t) {
    ClapInstance* instance = Instance_OfHost(host);
    if (t_onAudioThread) return;
    try {
        Params_Read(instance);
    } catch (const std::bad_alloc&) {
    }
}
void CLAP_CALL Host_ParamsClear(const clap_host*, clap_id, uint32_t) {}
void CLAP_CALL Host_RequestFlush(const clap_host* host) {
    ClapInstance* instance = Instance_OfHost(host);
    instance->flushRequested = true;
    Platform_EventSet(instance->wake);
}
const clap_host_params HostParams = {Host_ParamsRescan, Host_ParamsClear, Host_RequestFlush};

void CLAP_CALL Host_MarkDirty(const clap_host*) {}
const clap_host_state HostState = {Host_MarkDirty};

void CLAP_CALL Host_LatencyChanged(const clap_host* host) {
    ClapInstance* instance = Instance_OfHost(host);
    Latency_Read(instance);
    instance->master(&instance->effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
}
const clap_host_latency HostLatency = {Host_LatencyChanged};

bool CLAP_CALL Host_RegisterTimer(const clap_host* host, uint32_t period, clap_id* id) {
    ClapInstance* instance = Instance_OfHost(host);
    if (!id) return false;
    for (ClapTimer& timer : instance->timers) {
        if (timer.used) continue;
        timer.id = instance->nextTimerId++;
        timer.period = (period ? period : 1) / 1000.0;
        timer.due = Platform_NowSeconds() + timer.period;
        timer.used = true;
        ++instance->watching;
        *id = timer.id;
        Platform_EventSet(instance->wake);
        return true;
    }
    return false;
}
bool CLAP_CALL Host_UnregisterTimer(const clap_host* host, clap_id id) {
    ClapInstance* instance = Instance_OfHost(host);
    for (ClapTimer& timer : instance->timers)
        if (timer.used && timer.id == id) {
            timer.used = false;
            --instance->watching;
            return true;
        }
    return false;
}
const clap_host_timer_support HostTimerSupport = {Host_RegisterTimer, Host_UnregisterTimer};

ClapFd* Fd_Find(ClapInstance* instance, int fd) {
    for (ClapFd& watched : instance->fds)
        if (watched.used && watched.fd == fd) return &watched;
    return nullptr;
}
bool CLAP_CALL Host_RegisterFd(const clap_host* host, int fd, uint32_t flags) {
    ClapInstance* instance = Instance_OfHost(host);
    if (Fd_Find(instance, fd)) return false;
    for (ClapFd& watched : instance->fds) {
        if (watched.used) continue;
        watched.fd = fd;
        watched.flags = flags;
        watched.used = true;
        ++instance->watching;
        Platform_EventSet(instance->wake);
        return true;
    }
    return false;
}
bool CLAP_CALL Host_ModifyFd(const clap_host* host, int fd, uint32_t flags) {
    ClapFd* watched = Fd_Find(Instance_OfHost(host), fd);
    if (watched) watched->flags = flags;
    return watched != nullptr;
}
bool CLAP_CALL Host_UnregisterFd(const clap_host* host, int fd) {
    ClapInstance* instance = Instance_OfHost(host);
    ClapFd* watched = Fd_Find(instance, fd);
    if (!watched) return false;
    watched->used = false;
    --instance->watching;
    return true;
}
const clap_host_posix_fd_support HostFdSupport = {Host_RegisterFd, Host_ModifyFd, Host_UnregisterFd};

void CLAP_CALL Host_GuiResizeHintsChanged(const clap_host*) {}
bool CLAP_CALL Host_GuiRequestResize(const clap_host* host, uint32_t width, uint32_t height) {
    ClapInstance* instance = Instance_OfHost(host);
    return instance->master(&instance->effect, audioMasterSizeWindow, (int32_t)width, (VstIntPtr)height, nullptr,
                            0.0f) != 0;
}
bool CLAP_CALL Host_GuiRequestShow(const clap_host*) { return false; }
bool CLAP_CALL Host_GuiRequestHide(const clap_host*) { return false; }
void CLAP_CALL Host_GuiClosed(const clap_host*, bool) {}
const clap_host_gui HostGui = {Host_GuiResizeHintsChanged, Host_GuiRequestResize, Host_GuiRequestShow,
                               Host_GuiRequestHide, Host_GuiClosed};

const void* CLAP_CALL Host_GetExtension(const clap_host*, const char* id) {
    if (!id) return nullptr;
    if (std::strcmp(id, ClapExtThreadCheck) == 0) return &HostThreadCheck;
    if (std::strcmp(id, ClapExtLog) == 0) return &HostLog;
    if (std::strcmp(id, ClapExtParams) == 0) return &HostParams;
    if (std::strcmp(id, ClapExtState) == 0) return &HostState;
    if (std::strcmp(id, ClapExtLatency) == 0) return &HostLatency;
    if (std::strcmp(id, ClapExtTimerSupport) == 0) return &HostTimerSupport;
    if (std::strcmp(id, ClapExtGui) == 0) return &HostGui;
#if !defined(_WIN32)
    if (std::strcmp(id, ClapExtPosixFdSupport) == 0) return &HostFdSupport;
#endif
    return nullptr;
}

void CLAP_CALL Host_RequestRestart(const clap_host* host) {
    ClapInstance* instance = Instance_OfHost(host);
    instance->restartRequested = true;
    Platform_EventSet(instance->wake);
}
void CLAP_CALL Host_RequestProcess(const clap_host*) {}  // every block is processed anyway
void CLAP_CALL Host_RequestCallback(const clap_host* host) {
    ClapInstance* instance = Instance_OfHost(host);
    instance->callbackRequested = true;
    Platform_EventSet(instance->wake);
}

// ---- The VST 2 dispatcher ----

int32_t Version_Number(const char* text) {
    unsigned major = 0, minor = 0, patch = 0;
    if (text) std::sscanf(text, "%u.%u.%u", &major, &minor, &patch);
    return (int32_t)((major & 0xFF) << 16 | (minor & 0xFF) << 8 | (patch & 0xFF));
}

// A VST 2 identifier from the CLAP id (FNV-1a), so program files name the
// plug-in they belong to.
int32_t Id_Hash(const char* id) {
    uint32_t hash = 2166136261u;
    for (const char* at = id; at && *at; ++at) hash = (hash ^ (uint8_t)*at) * 16777619u;
    return (int32_t)hash;
}

void Instance_Destroy(ClapInstance* instance);

VstIntPtr Dispatch(ClapInstance* instance, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    const clap_plugin_descriptor* descriptor = instance->plugin->desc;
    switch (opcode) {
    case effGetProgram: return 0;
    case effGetProgramName: Text_Copy(ptr, ProgramName); return 0;
    case effGetParamLabel: Text_Copy(ptr, ""); return 0;
    case effGetParamDisplay: return Param_Display(instance, index, ptr);
    case effGetParamName: {
        const ClapParam* param = Param_At(instance, index);
        Text_Copy(ptr, param ? param->name : "");
        return 0;
    }
    case effSetSampleRate:
        if (opt > 0.0f && opt != instance->sampleRate) {
            instance->sampleRate = opt;
            Instance_Reactivate(instance);
        }
        return 0;
    case effSetBlockSize:
        if (value > 0 && (uint32_t)value != instance->maxFrames) {
            instance->maxFrames = (uint32_t)value;
            Instance_Reactivate(instance);
        }
        return 0;
    case effMainsChanged:
        if (value)
            Instance_Activate(instance);
        else
            Instance_Deactivate(instance);
        return 0;
    case effEditGetRect: return Gui_GetRect(instance, ptr);
    case effEditOpen: return Gui_Open(instance, ptr);
    case effEditClose:
        if (instance->guiCreated) instance->gui->hide(instance->plugin);
        Gui_Destroy(instance);
        return 0;
    case effEditIdle:
    case effIdle: Idle_Serve(instance); return 0;
    case effGetChunk: return State_Save(instance, ptr);
    case effSetChunk: {
        VstIntPtr loaded = State_Load(instance, ptr, value);
        if (loaded) Params_Read(instance);
        return loaded;
    }
    case effProcessEvents: {
        const VstEvents* events = (const VstEvents*)ptr;
        for (int32_t i = 0; events && i < events->numEvents; ++i) {
            const VstEvent* event = events->events[i];
            if (event && event->type == kVstMidiType) Events_AddMidi(instance, *(const VstMidiEvent*)event);
        }
        return 1;
    }
    case effGetPlugCategory: return Descriptor_IsInstrument(descriptor) ? CategorySynth : CategoryEffect;
    case effGetEffectName: Text_Copy(ptr, descriptor->name); return 1;
    case effGetVendorString: Text_Copy(ptr, descriptor->vendor); return 1;
    case effGetProductString: Text_Copy(ptr, descriptor->name); return 1;
    case effGetVendorVersion: return Version_Number(descriptor->version);
    case effCanDo: {
        const char* what = (const char*)ptr;
        return what && (std::strcmp(what, "receiveVstEvents") == 0 || std::strcmp(what, "receiveVstMidiEvent") == 0)
                   ? 1
                   : 0;
    }
    default: return 0;
    }
}

VstIntPtr VST_CALL Adapter_Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                      float opt) {
    ClapInstance* instance = Instance_Of(effect);
    if (opcode == effClose) {
        Instance_Destroy(instance);
        return 1;
    }
    VstIntPtr result = 0;
    Instance_Run(instance, [&] { result = Dispatch(instance, opcode, index, value, ptr, opt); });
    return result;
}

// ---- Making and ending an instance ----

template <typename Extension>
const Extension* Extension_Get(const clap_plugin* plugin, const char* id) {
    return plugin->get_extension ? (const Extension*)plugin->get_extension(plugin, id) : nullptr;
}

void Extensions_Read(ClapInstance* instance) {
    const clap_plugin* plugin = instance->plugin;
    instance->audioPorts = Extension_Get<clap_plugin_audio_ports>(plugin, ClapExtAudioPorts);
    instance->notePorts = Extension_Get<clap_plugin_note_ports>(plugin, ClapExtNotePorts);
    instance->params = Extension_Get<clap_plugin_params>(plugin, ClapExtParams);
    instance->state = Extension_Get<clap_plugin_state>(plugin, ClapExtState);
    instance->gui = Extension_Get<clap_plugin_gui>(plugin, ClapExtGui);
    instance->latency = Extension_Get<clap_plugin_latency>(plugin, ClapExtLatency);
    instance->timerSupport = Extension_Get<clap_plugin_timer_support>(plugin, ClapExtTimerSupport);
    instance->fdSupport = Extension_Get<clap_plugin_posix_fd_support>(plugin, ClapExtPosixFdSupport);
    if (instance->gui && !instance->gui->is_api_supported(plugin, EditorApi, false)) instance->gui = nullptr;
}

void Effect_Fill(ClapInstance* instance) {
    AEffect& effect = instance->effect;
    std::memset(&effect, 0, sizeof effect);
    effect.magic = kEffectMagic;
    effect.dispatcher = Adapter_Dispatcher;
    effect.setParameter = Adapter_SetParameter;
    effect.getParameter = Adapter_GetParameter;
    effect.processReplacing = Adapter_ProcessReplacing;
    effect.numPrograms = 1;
    effect.ioRatio = 1.0f;
    effect.object = instance;
    effect.flags = effFlagsCanReplacing;
}

void Effect_Describe(ClapInstance* instance) {
    const clap_plugin_descriptor* descriptor = instance->plugin->desc;
    AEffect& effect = instance->effect;
    if (Descriptor_IsInstrument(descriptor)) effect.flags |= effFlagsIsSynth;
    if (instance->state) effect.flags |= effFlagsProgramChunks;
    if (instance->gui) effect.flags |= effFlagsHasEditor;
    effect.uniqueID = Id_Hash(descriptor->id);
    effect.version = Version_Number(descriptor->version);
}

void Host_Fill(ClapInstance* instance) {
    clap_host& host = instance->host;
    host.clap_version = ClapHostVersion;
    host.host_data = instance;
    host.name = "Orvane";
    host.vendor = "Velmora";
    host.url = "";
    host.version = "1.1";
    host.get_extension = Host_GetExtension;
    host.request_restart = Host_RequestRestart;
    host.request_process = Host_RequestProcess;
    host.request_callback = Host_RequestCallback;
}

ClapInstance* Instance_Create(AudioMasterCallback master, const clap_plugin_entry* entry) {
    ClapInstance* instance = new (std::nothrow) ClapInstance();
    if (!instance) return nullptr;
    instance->master = master;
    instance->entry = entry;
    instance->sampleRate = DefaultSampleRate;
    instance->maxFrames = DefaultBlockFrames;
    instance->nextTimerId = 1;
    instance->lock = Platform_LockCreate();
    instance->wake = Platform_EventCreate();
    instance->inEvents = clap_input_events{&instance->view, InEvents_Size, InEvents_Get};
    instance->outEvents = clap_output_events{instance, OutEvents_TryPush};
    Effect_Fill(instance);
    Host_Fill(instance);
    return instance;
}

// What Instance_Create made, once the plug-in is gone.
void Instance_Free(ClapInstance* instance) {
    if (instance->lock) Platform_LockDestroy(instance->lock);
    if (instance->wake) Platform_EventDestroy(instance->wake);
    delete instance;
}

void TimerThread_Stop(ClapInstance* instance) {
    if (!instance->timerThread) return;
    instance->quitting = true;
    Platform_EventSet(instance->wake);
    Platform_ThreadWait(instance->timerThread, 0xFFFFFFFFu);
    Platform_ThreadClose(instance->timerThread);
    instance->timerThread = nullptr;
}

// A plug-in that faulted is left as it is, and its file's entry is not
// ended.
void Instance_Destroy(ClapInstance* instance) {
    TimerThread_Stop(instance);
    bool ended = Instance_Run(instance, [instance] {
        Gui_Destroy(instance);
        Instance_Deactivate(instance);
        instance->plugin->destroy(instance->plugin);
    });
    Entry_Release(instance->entry, !ended);
    Instance_Free(instance);
}

// From a created plug-in to one the host can drive; false with the reason.
bool Instance_Start(ClapInstance* instance, const char** failure) {
    if (!instance->plugin->init(instance->plugin)) {
        *failure = "the CLAP plug-in refused to initialise";
        return false;
    }
    Extensions_Read(instance);
    try {
        Ports_Read(instance);
        Params_Read(instance);
        instance->events.assign(EventCapacity, ClapAnyEvent());
    } catch (const std::bad_alloc&) {
        *failure = "out of memory";
        return false;
    }
    Effect_Describe(instance);
    instance->timerThread = Platform_ThreadStart(TimerThread_Run, instance, nullptr);
    if (!instance->timerThread) {
        *failure = "the CLAP plug-in's timer thread could not be started";
        return false;
    }
    return true;
}

// The file's entry, initialised, and its plug-in factory (null when it has
// none). Null with *failure set when the entry did not answer; otherwise the
// caller releases it.
const clap_plugin_entry* Entry_OpenFactory(PlatformLibrary library, const char* filePath,
                                           const clap_plugin_factory** factory, const char** failure) {
    const clap_plugin_entry* entry = Entry_Of(library);
    if (!entry || entry->clap_version.major < 1) {
        *failure = "not a CLAP plug-in of a version this host speaks";
        return nullptr;
    }
    if (!Entry_Acquire(entry, filePath)) {
        *failure = "the CLAP file refused to initialise";
        return nullptr;
    }
    *factory = entry->get_factory ? (const clap_plugin_factory*)entry->get_factory(ClapPluginFactoryId) : nullptr;
    return entry;
}

}  // namespace

bool ClapAdapter_IsClapLibrary(PlatformLibrary library) { return library && Entry_Of(library) != nullptr; }

bool ClapAdapter_ListIds(PlatformLibrary library, const char* filePath, std::vector<std::string>* ids,
                         const char** failure) {
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin_entry* entry = Entry_OpenFactory(library, filePath, &factory, failure);
    if (!entry) return false;
    uint32_t count = factory && factory->get_plugin_count ? factory->get_plugin_count(factory) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, i);
        if (descriptor && descriptor->id) ids->push_back(descriptor->id);
    }
    Entry_Release(entry, false);
    if (!factory) *failure = "the CLAP file has no plug-in factory";
    return factory != nullptr;
}

AEffect* ClapAdapter_Open(PlatformLibrary library, const char* filePath, const char* pluginId,
                          AudioMasterCallback master, const char** failure) {
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin_entry* entry = Entry_OpenFactory(library, filePath, &factory, failure);
    if (!entry) return nullptr;
    const clap_plugin_descriptor* descriptor = factory ? Factory_Choose(factory, pluginId) : nullptr;
    ClapInstance* instance = descriptor ? Instance_Create(master, entry) : nullptr;
    if (!descriptor || !instance || !instance->lock || !instance->wake) {
        *failure = !factory      ? "the CLAP file has no plug-in factory"
                   : !descriptor ? (pluginId ? "the CLAP file has no plug-in of that id" : "the CLAP file has no plug-in")
                                 : "out of memory";
        if (instance) Instance_Free(instance);
        Entry_Release(entry, false);
        return nullptr;
    }
    instance->plugin = factory->create_plugin(factory, &instance->host, descriptor->id);
    if (!instance->plugin) {
        *failure = "the CLAP plug-in could not be created";
        Instance_Free(instance);
        Entry_Release(entry, false);
        return nullptr;
    }
    if (!Instance_Start(instance, failure)) {
        TimerThread_Stop(instance);
        instance->plugin->destroy(instance->plugin);
        Instance_Free(instance);
        Entry_Release(entry, false);
        return nullptr;
    }
    return &instance->effect;
}
