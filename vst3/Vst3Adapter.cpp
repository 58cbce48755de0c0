// A VST 3 plug-in answering as a VST 2 plug-in would. The adapter's
// AEffect carries our own dispatcher, processReplacing and parameter
// routines; behind them stand the plug-in's component, processor and
// controller (one object or two, connected), set up as a VST 3 host sets
// them up.
//
// Like any plug-in, the adapter is entered by one thread at a time for
// its dispatcher and its processing (the slot's call lock, or the bridge's
// one thread), except for its parameters: those are set and read from any
// thread while it renders. A value set goes into an atomic cache and is
// marked for the processor (handed over at the start of the next process
// call) and for the controller (handed over at the next dispatcher call
// from the caller's threads, never on the render path), so neither is
// called from a thread that may not call it.
//
// The VST 2 parameter list is the plug-in's parameters that are not
// hidden; hidden ones (the targets of MIDI controllers, often) are kept
// too, for the controller mapping. Programs are the unit program list's,
// chosen through the program-change parameter; a plug-in without one has a
// single program. The chunk is the component's state and the controller's,
// one after the other.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/Transport.h"
#include "platform/Guarded.h"
#include "vst3/Vst3.h"
#include "vst3/Vst3HostObjects.h"
#include "vst3/Vst3Module.h"

namespace {

const int32_t MidiChannels = 16;
const int32_t MidiControllers = 130;  // 0-127, channel pressure, pitch bend
const int32_t NoParameter = -1;
const char ChunkMagic[4] = {'O', 'V', '3', 'S'};
const int32_t EditorTimerLeast = 10;  // ms; a timer asked for faster is served at idle pace anyway
const int32_t VstVersionAnswered = 2400;

struct Parameter {
    Vst3ParamId id;
    int32_t flags;
    int32_t stepCount;
    std::string title;
    std::string units;
};

struct Adapter;

// The objects the adapter hands the plug-in that call back into it.
struct HandlerObject {
    const Vst3ComponentHandlerTable* table;
    Adapter* owner;
};
struct FrameObject {
    const Vst3PlugFrameTable* table;
    Adapter* owner;
};
struct RunLoopObject {
    const Vst3RunLoopTable* table;
    Adapter* owner;
};

struct RunLoopTimer {
    Vst3Unknown* handler;
    double interval;
    double due;
};
struct RunLoopWatch {
    Vst3Unknown* handler;
    int fd;
};

// A controller event the render pass handed over, for the next process.
struct ControllerPoint {
    int32_t parameter;
    int32_t offset;
    double value;
};

struct Adapter {
    AEffect effect;
    AudioMasterCallback host;
    PlatformLibrary library;
    Vst3Factory* factory;
    uint8_t classId[16];
    std::string name;
    std::string vendor;

    Vst3Component* component;
    Vst3AudioProcessor* processor;
    Vst3EditController* controller;
    bool controllerSeparate;  // made from its own class, initialised and terminated by us
    Vst3ConnectionPoint* componentPoint;
    Vst3ConnectionPoint* controllerPoint;
    Vst3MidiMapping* midiMapping;
    Vst3UnitInfo* unitInfo;

    std::vector<Parameter> parameters;  // every one the controller has
    std::vector<int32_t> visible;       // the VST 2 list: indices into parameters
    std::unique_ptr<std::atomic<float>[]> values;
    // Bit 1: the processor has yet to hear it; bit 2: the controller.
    std::unique_ptr<std::atomic<uint8_t>[]> dirty;
    std::atomic<int32_t> processorPending;
    std::atomic<int32_t> controllerPending;
    int32_t midiMap[MidiChannels][MidiControllers];

    int32_t programParameter;  // index into parameters, or NoParameter
    std::vector<std::string> programs;
    int32_t currentProgram;

    double sampleRate;
    int32_t blockSize;     // as the host last set it
    int32_t preparedBlock; // what setupProcessing was given
    bool active;
    bool processing;
    int32_t audioInputs;   // buses
    int32_t audioOutputs;
    std::vector<int32_t> inputChannels;  // per bus
    std::vector<int32_t> outputChannels;
    std::vector<float> scratch;          // inputs copied in, and the other buses' channels
    std::vector<float*> channelTable;
    std::vector<Vst3AudioBuffers> inputBuffers;
    std::vector<Vst3AudioBuffers> outputBuffers;
    Vst3EventList events;
    std::vector<ControllerPoint> controllerPoints;  // reserved once: filled on the render path
    size_t controllerPointCount;
    Vst3ParameterChanges inputChanges;
    Vst3ParameterChanges outputChanges;
    Vst3ProcessContext context;
    int64_t samplePosition;

    std::vector<uint8_t> chunk;

    Vst3PlugView* view;
    bool viewAttached;  // given our frame and the caller's window
    ERect rect;
    HandlerObject handler;
    FrameObject frame;
    RunLoopObject runLoop;
    std::vector<RunLoopTimer> timers;
    std::vector<RunLoopWatch> watches;
};

Adapter* Adapter_Of(AEffect* effect) { return (Adapter*)effect->object; }

// ---- Text ----

// UTF-16 to UTF-8, up to the first zero.
std::string Text_FromUtf16(const Vst3Char* text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < limit && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Text_FromFixed(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Into a buffer of the host's (PluginTextBufferSize bytes); VST 2 names are
// short, so a long one is cut where a caller's field would cut it anyway.
void Text_Copy(void* buffer, const std::string& text) {
    if (!buffer) return;
    size_t length = text.size() < ProgramNameLimit ? text.size() : ProgramNameLimit;
    std::memcpy(buffer, text.data(), length);
    ((char*)buffer)[length] = 0;
}

// ---- Calling the plug-in ----

template <typename Interface>
Interface* Interface_Query(void* object, const Vst3Uid& iid) {
    if (!object) return nullptr;
    void* found = nullptr;
    Vst3Unknown* unknown = (Vst3Unknown*)object;
    if (unknown->table->queryInterface(unknown, iid.bytes, &found) != Vst3Ok) return nullptr;
    return (Interface*)found;
}

template <typename Interface>
void Interface_Release(Interface*& object) {
    if (object) ((Vst3Unknown*)object)->table->release(object);
    object = nullptr;
}

int32_t Parameter_FindById(const Adapter* adapter, Vst3ParamId id) {
    for (size_t k = 0; k < adapter->parameters.size(); ++k)
        if (adapter->parameters[k].id == id) return (int32_t)k;
    return NoParameter;
}

void Parameter_Mark(Adapter* adapter, int32_t index, uint8_t bits) {
    adapter->dirty[index].fetch_or(bits, std::memory_order_release);
    // After the mark, so a reader that sees the count also sees the mark.
    if (bits & 1) adapter->processorPending.fetch_add(1, std::memory_order_release);
    if (bits & 2) adapter->controllerPending.fetch_add(1, std::memory_order_release);
}

// A value from anywhere but the controller itself.
void Parameter_Store(Adapter* adapter, int32_t index, double value, uint8_t bits) {
    adapter->values[index].store((float)value, std::memory_order_relaxed);
    Parameter_Mark(adapter, index, bits);
}

// The cache follows the controller after a change the controller made
// itself (a state, a program).
void Values_ReadFromController(Adapter* adapter) {
    for (size_t k = 0; k < adapter->parameters.size(); ++k) {
        double value = adapter->controller->table->getParamNormalized(adapter->controller, adapter->parameters[k].id);
        adapter->values[k].store((float)value, std::memory_order_relaxed);
    }
}

// Every listed value again to the processor, with the next block: after a
// state, which not every plug-in's processor takes from the state alone.
// Not the hidden ones (those a MIDI mapping targets would come out as
// controller messages nobody sent), nor the program, which would set its
// own values over the state's.
void Values_ToProcessor(Adapter* adapter) {
    for (int32_t k : adapter->visible)
        if (k != adapter->programParameter) Parameter_Mark(adapter, k, 1);
}

// What setParameter left for the controller; on the thread that may call it.
void Controller_CatchUp(Adapter* adapter) {
    if (adapter->controllerPending.exchange(0, std::memory_order_acquire) == 0) return;
    for (size_t k = 0; k < adapter->parameters.size(); ++k) {
        if (!(adapter->dirty[k].fetch_and((uint8_t)~2u, std::memory_order_acq_rel) & 2)) continue;
        double value = adapter->values[k].load(std::memory_order_relaxed);
        adapter->controller->table->setParamNormalized(adapter->controller, adapter->parameters[k].id, value);
    }
}

void MidiMap_Build(Adapter* adapter) {
    for (auto& channel : adapter->midiMap)
        for (int32_t& target : channel) target = NoParameter;
    if (!adapter->midiMapping) return;
    for (int16_t channel = 0; channel < MidiChannels; ++channel) {
        for (int16_t number = 0; number < MidiControllers; ++number) {
            Vst3ParamId id = 0;
            if (adapter->midiMapping->table->getMidiControllerAssignment(adapter->midiMapping, 0, channel, number, &id) ==
                Vst3Ok)
                adapter->midiMap[channel][number] = Parameter_FindById(adapter, id);
        }
    }
}

bool Parameters_Read(Adapter* adapter) {
    Vst3EditController* controller = adapter->controller;
    int32_t count = controller->table->getParameterCount(controller);
    if (count < 0) count = 0;
    adapter->parameters.reserve((size_t)count);
    adapter->programParameter = NoParameter;
    for (int32_t k = 0; k < count; ++k) {
        Vst3ParameterInfo info;
        std::memset(&info, 0, sizeof info);
        if (controller->table->getParameterInfo(controller, k, &info) != Vst3Ok) continue;
        Parameter parameter{info.id, info.flags, info.stepCount, Text_FromUtf16(info.title, 128),
                            Text_FromUtf16(info.units, 128)};
        int32_t index = (int32_t)adapter->parameters.size();
        adapter->parameters.push_back(parameter);
        if ((info.flags & Vst3ParamIsProgramChange) && adapter->programParameter == NoParameter)
            adapter->programParameter = index;
        if (!(info.flags & Vst3ParamHidden)) adapter->visible.push_back(index);
    }
    size_t total = adapter->parameters.size();
    adapter->values.reset(new (std::nothrow) std::atomic<float>[total > 0 ? total : 1]);
    adapter->dirty.reset(new (std::nothrow) std::atomic<uint8_t>[total > 0 ? total : 1]);
    if (!adapter->values || !adapter->dirty) return false;
    for (size_t k = 0; k < total; ++k) adapter->dirty[k].store(0, std::memory_order_relaxed);
    Values_ReadFromController(adapter);
    return true;
}

// The unit program list the program-change parameter chooses from: the
// root unit's, else the first list.
void Programs_Read(Adapter* adapter) {
    Vst3UnitInfo* units = adapter->unitInfo;
    if (units && adapter->programParameter != NoParameter) {
        int32_t listId = -1;
        Vst3UnitInfoRecord unit;
        for (int32_t k = 0; k < units->table->getUnitCount(units); ++k) {
            if (units->table->getUnitInfo(units, k, &unit) == Vst3Ok && unit.id == 0) listId = unit.programListId;
        }
        Vst3ProgramListInfo list;
        int32_t programCount = 0;
        for (int32_t k = 0; k < units->table->getProgramListCount(units); ++k) {
            if (units->table->getProgramListInfo(units, k, &list) != Vst3Ok) continue;
            if (listId == -1 || list.id == listId) {
                listId = list.id;
                programCount = list.programCount;
                break;
            }
        }
        for (int32_t program = 0; program < programCount; ++program) {
            Vst3String128 name;
            name[0] = 0;
            units->table->getProgramName(units, listId, program, name);
            adapter->programs.push_back(Text_FromUtf16(name, 128));
        }
    }
    if (adapter->programs.empty()) {
        adapter->programParameter = NoParameter;
        adapter->programs.push_back("Default");
    }
    adapter->currentProgram = 0;
}

// ---- Buses and processing ----

int32_t Speakers_Count(Vst3Speakers speakers) {
    int32_t count = 0;
    for (; speakers; speakers &= speakers - 1) ++count;
    return count;
}

// Stereo on the main buses where the plug-in takes it (mono where that is
// all it has), the others as they are; the channel counts as agreed.
void Buses_Arrange(Adapter* adapter) {
    Vst3Component* component = adapter->component;
    Vst3AudioProcessor* processor = adapter->processor;
    adapter->audioInputs = component->table->getBusCount(component, Vst3MediaAudio, Vst3BusInput);
    adapter->audioOutputs = component->table->getBusCount(component, Vst3MediaAudio, Vst3BusOutput);
    if (adapter->audioInputs < 0) adapter->audioInputs = 0;
    if (adapter->audioOutputs < 0) adapter->audioOutputs = 0;
    std::vector<Vst3Speakers> ins((size_t)adapter->audioInputs + 1), outs((size_t)adapter->audioOutputs + 1);
    for (int32_t direction = Vst3BusInput; direction <= Vst3BusOutput; ++direction) {
        std::vector<Vst3Speakers>& arrangement = direction == Vst3BusInput ? ins : outs;
        int32_t count = direction == Vst3BusInput ? adapter->audioInputs : adapter->audioOutputs;
        for (int32_t bus = 0; bus < count; ++bus) {
            Vst3BusInfo info;
            std::memset(&info, 0, sizeof info);
            component->table->getBusInfo(component, Vst3MediaAudio, direction, bus, &info);
            Vst3Speakers own = 0;
            processor->table->getBusArrangement(processor, direction, bus, &own);
            arrangement[(size_t)bus] = bus == 0 && info.channelCount >= 2 ? Vst3SpeakersStereo : own;
            // The main buses are heard; the others are given buffers but stay off.
            component->table->activateBus(component, Vst3MediaAudio, direction, bus, bus == 0);
        }
    }
    processor->table->setBusArrangements(processor, ins.data(), adapter->audioInputs, outs.data(),
                                         adapter->audioOutputs);
    adapter->inputChannels.assign((size_t)adapter->audioInputs, 0);
    adapter->outputChannels.assign((size_t)adapter->audioOutputs, 0);
    for (int32_t bus = 0; bus < adapter->audioInputs; ++bus) {
        Vst3Speakers agreed = 0;
        processor->table->getBusArrangement(processor, Vst3BusInput, bus, &agreed);
        adapter->inputChannels[(size_t)bus] = Speakers_Count(agreed);
    }
    for (int32_t bus = 0; bus < adapter->audioOutputs; ++bus) {
        Vst3Speakers agreed = 0;
        processor->table->getBusArrangement(processor, Vst3BusOutput, bus, &agreed);
        adapter->outputChannels[(size_t)bus] = Speakers_Count(agreed);
    }
    int32_t eventInputs = component->table->getBusCount(component, Vst3MediaEvent, Vst3BusInput);
    if (eventInputs > 0) component->table->activateBus(component, Vst3MediaEvent, Vst3BusInput, 0, 1);
    adapter->effect.numInputs = adapter->audioInputs > 0 ? adapter->inputChannels[0] : 0;
    adapter->effect.numOutputs = adapter->audioOutputs > 0 ? adapter->outputChannels[0] : 0;
}

// Buffers for blocks of up to frames: the main input copied in (the host
// processes in place), every other bus's channels. False without memory.
bool Buffers_Prepare(Adapter* adapter, int32_t frames) {
    size_t channels = 0, tableSize = 0;
    for (int32_t count : adapter->inputChannels) channels += (size_t)count, tableSize += (size_t)count;
    for (size_t bus = 0; bus < adapter->outputChannels.size(); ++bus) {
        tableSize += (size_t)adapter->outputChannels[bus];
        if (bus > 0) channels += (size_t)adapter->outputChannels[bus];
    }
    try {
        adapter->scratch.assign(channels * (size_t)frames, 0.0f);
        adapter->channelTable.assign(tableSize, nullptr);
        adapter->inputBuffers.assign(adapter->inputChannels.size(), Vst3AudioBuffers{0, 0, nullptr});
        adapter->outputBuffers.assign(adapter->outputChannels.size(), Vst3AudioBuffers{0, 0, nullptr});
    } catch (const std::bad_alloc&) {
        return false;
    }
    float* next = adapter->scratch.data();
    float** table = adapter->channelTable.data();
    for (size_t bus = 0; bus < adapter->inputChannels.size(); ++bus) {
        adapter->inputBuffers[bus] = Vst3AudioBuffers{adapter->inputChannels[bus], 0, table};
        for (int32_t c = 0; c < adapter->inputChannels[bus]; ++c, next += frames) *table++ = next;
    }
    for (size_t bus = 0; bus < adapter->outputChannels.size(); ++bus) {
        adapter->outputBuffers[bus] = Vst3AudioBuffers{adapter->outputChannels[bus], 0, table};
        // The main output's channels are the host's, set at each call.
        for (int32_t c = 0; c < adapter->outputChannels[bus]; ++c) {
            *table++ = bus == 0 ? nullptr : next;
            if (bus > 0) next += frames;
        }
    }
    return true;
}

void Processing_Stop(Adapter* adapter) {
    if (adapter->processing) adapter->processor->table->setProcessing(adapter->processor, 0);
    adapter->processing = false;
}

void Adapter_Deactivate(Adapter* adapter) {
    Processing_Stop(adapter);
    if (adapter->active) adapter->component->table->setActive(adapter->component, 0);
    adapter->active = false;
}

// setupProcessing for the rate and the larger of the host's block sizes,
// then switched on.
void Adapter_Activate(Adapter* adapter, int32_t frames) {
    int32_t block = adapter->blockSize > frames ? adapter->blockSize : frames;
    if (block < 1) block = HostBlockSize;
    if (!Buffers_Prepare(adapter, block)) return;
    Vst3ProcessSetup setup = {0, 0, block, adapter->sampleRate};
    adapter->processor->table->setupProcessing(adapter->processor, &setup);
    adapter->preparedBlock = block;
    adapter->component->table->setActive(adapter->component, 1);
    adapter->active = true;
}

// A new rate or a larger block than prepared needs the plug-in set up
// again: off, set up, on.
void Adapter_Reconfigure(Adapter* adapter, int32_t frames) {
    if (!adapter->active) return;
    Adapter_Deactivate(adapter);
    Adapter_Activate(adapter, frames);
}

// The host's time information as a VST 3 plug-in reads it: the transport's
// position and state where the host keeps one, else the adapter's own count
// of the frames it has processed.
void Context_Fill(Adapter* adapter) {
    Vst3ProcessContext& context = adapter->context;
    std::memset(&context, 0, sizeof context);
    const VstTimeInfo& time = HostTimeInfo;
    double tempo = time.tempo > 0.0 ? time.tempo : HostTempo;
    bool playing = (time.flags & kVstTransportPlaying) != 0;
    int64_t position = playing ? (int64_t)time.samplePos : adapter->samplePosition;
    context.state = Vst3ContextTempoValid | Vst3ContextTimeSigValid | Vst3ContextContinuousTimeValid |
                    Vst3ContextProjectTimeMusicValid | (playing ? Vst3ContextPlaying : 0u);
    context.sampleRate = adapter->sampleRate;
    context.projectTimeSamples = position;
    context.continuousTimeSamples = adapter->samplePosition;
    context.projectTimeMusic = (time.flags & kVstPpqPosValid) && playing
                                   ? time.ppqPos
                                   : (double)position / adapter->sampleRate * tempo / 60.0;
    context.tempo = tempo;
    context.timeSigNumerator = time.timeSigNumerator > 0 ? time.timeSigNumerator : 4;
    context.timeSigDenominator = time.timeSigDenominator > 0 ? time.timeSigDenominator : 4;
}

// One value the processor has yet to hear, at the block's start; false
// when the pool of queues is spent (it waits for the next block).
bool Change_FromParameter(Adapter* adapter, size_t k) {
    if (!(adapter->dirty[k].load(std::memory_order_acquire) & 1)) return true;
    Vst3ParamQueue* queue = Vst3ParameterChanges_QueueOf(&adapter->inputChanges, adapter->parameters[k].id);
    if (!queue) {
        adapter->processorPending.fetch_add(1, std::memory_order_release);
        return false;
    }
    adapter->dirty[k].fetch_and((uint8_t)~1u, std::memory_order_acq_rel);
    Vst3ParamQueue_Add(queue, 0, adapter->values[k].load(std::memory_order_relaxed));
    return true;
}

// The setParameter values, the program first: a program sets values of
// its own, and the values set after it must stand.
void Changes_FromParameters(Adapter* adapter) {
    if (adapter->processorPending.exchange(0, std::memory_order_acquire) == 0) return;
    if (adapter->programParameter != NoParameter && !Change_FromParameter(adapter, (size_t)adapter->programParameter))
        return;
    for (size_t k = 0; k < adapter->parameters.size(); ++k)
        if (!Change_FromParameter(adapter, k)) return;
}

void Changes_FromControllers(Adapter* adapter) {
    for (size_t k = 0; k < adapter->controllerPointCount; ++k) {
        const ControllerPoint& point = adapter->controllerPoints[k];
        Vst3ParamQueue* queue =
            Vst3ParameterChanges_QueueOf(&adapter->inputChanges, adapter->parameters[(size_t)point.parameter].id);
        if (queue) Vst3ParamQueue_Add(queue, point.offset, point.value);
        adapter->values[point.parameter].store((float)point.value, std::memory_order_relaxed);
        Parameter_Mark(adapter, point.parameter, 2);
    }
    adapter->controllerPointCount = 0;
}

// What the plug-in changed itself, into the cache (and on to the controller).
void Changes_Collect(Adapter* adapter) {
    Vst3ParameterChanges* changes = &adapter->outputChanges;
    for (int32_t k = 0; k < changes->count; ++k) {
        const Vst3ParamQueue& queue = changes->queues[k];
        int32_t index = queue.count > 0 ? Parameter_FindById(adapter, queue.id) : NoParameter;
        if (index == NoParameter) continue;
        adapter->values[index].store((float)queue.values[queue.count - 1], std::memory_order_relaxed);
        Parameter_Mark(adapter, index, 2);
    }
    Vst3ParameterChanges_Clear(changes);
}

void VST_CALL Adapter_Process(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    Adapter* adapter = Adapter_Of(effect);
    if (frames <= 0) return;
    if (!adapter->active || frames > adapter->preparedBlock) {
        if (!adapter->active) Adapter_Activate(adapter, frames);
        else Adapter_Reconfigure(adapter, frames);
    }
    if (!adapter->active || frames > adapter->preparedBlock) {
        for (int32_t c = 0; c < effect->numOutputs; ++c) std::memset(outputs[c], 0, (size_t)frames * sizeof(float));
        return;
    }
    if (!adapter->processing) adapter->processor->table->setProcessing(adapter->processor, 1);
    adapter->processing = true;
    // The host hands the same buffers in and out; the plug-in reads its own copy.
    if (adapter->audioInputs > 0)
        for (int32_t c = 0; c < adapter->inputChannels[0]; ++c)
            std::memcpy(adapter->inputBuffers[0].channels[c], inputs[c], (size_t)frames * sizeof(float));
    if (adapter->audioOutputs > 0)
        for (int32_t c = 0; c < adapter->outputChannels[0]; ++c) adapter->outputBuffers[0].channels[c] = outputs[c];
    Vst3ParameterChanges_Clear(&adapter->inputChanges);
    Changes_FromParameters(adapter);
    Changes_FromControllers(adapter);
    Context_Fill(adapter);
    Vst3ProcessData data;
    data.processMode = 0;
    data.symbolicSampleSize = 0;
    data.numSamples = frames;
    data.numInputs = adapter->audioInputs;
    data.numOutputs = adapter->audioOutputs;
    data.inputs = adapter->inputBuffers.data();
    data.outputs = adapter->outputBuffers.data();
    data.inputParameterChanges = (Vst3Unknown*)&adapter->inputChanges;
    data.outputParameterChanges = (Vst3Unknown*)&adapter->outputChanges;
    data.inputEvents = (Vst3Unknown*)&adapter->events;
    data.outputEvents = nullptr;
    data.processContext = &adapter->context;
    adapter->processor->table->process(adapter->processor, &data);
    adapter->events.count = 0;
    adapter->samplePosition += frames;
    Changes_Collect(adapter);
}

// ---- MIDI ----

void Controller_Add(Adapter* adapter, int32_t channel, int32_t number, int32_t offset, double value) {
    int32_t parameter = adapter->midiMap[channel][number];
    if (parameter == NoParameter || adapter->controllerPointCount >= adapter->controllerPoints.size()) return;
    adapter->controllerPoints[adapter->controllerPointCount++] = ControllerPoint{parameter, offset, value};
}

void Midi_Translate(Adapter* adapter, const VstMidiEvent* midi) {
    uint8_t status = (uint8_t)midi->midiData[0] & 0xF0;
    int16_t channel = (int16_t)((uint8_t)midi->midiData[0] & 0x0F);
    uint8_t first = (uint8_t)midi->midiData[1] & 0x7F;
    uint8_t second = (uint8_t)midi->midiData[2] & 0x7F;
    Vst3Event event;
    std::memset(&event, 0, sizeof event);
    event.sampleOffset = midi->deltaFrames;
    event.flags = 1;
    switch (status) {
    case 0x90:
        if (second > 0) {
            event.type = Vst3EventNoteOn;
            event.noteOn = Vst3NoteOn{channel, (int16_t)first, 0.0f, second / 127.0f, 0, -1};
            Vst3EventList_Add(&adapter->events, event);
            return;
        }
        // A note-on at velocity 0 is a note-off.
        // fall through
    case 0x80:
        event.type = Vst3EventNoteOff;
        event.noteOff = Vst3NoteOff{channel, (int16_t)first, second / 127.0f, -1, 0.0f};
        Vst3EventList_Add(&adapter->events, event);
        return;
    case 0xA0:
        event.type = Vst3EventPolyPressure;
        event.polyPressure = Vst3PolyPressure{channel, (int16_t)first, second / 127.0f, -1};
        Vst3EventList_Add(&adapter->events, event);
        return;
    case 0xB0: return Controller_Add(adapter, channel, first, midi->deltaFrames, second / 127.0);
    case 0xD0: return Controller_Add(adapter, channel, Vst3ControllerAfterTouch, midi->deltaFrames, first / 127.0);
    case 0xE0:
        return Controller_Add(adapter, channel, Vst3ControllerPitchBend, midi->deltaFrames,
                              (first | second << 7) / 16383.0);
    default: return;
    }
}

// The events of the next block, as effProcessEvents hands them (in order,
// inside the block): they replace whatever the last call left.
void Events_Take(Adapter* adapter, const VstEvents* events) {
    adapter->events.count = 0;
    adapter->controllerPointCount = 0;
    if (!events) return;
    for (int32_t k = 0; k < events->numEvents; ++k) {
        const VstEvent* event = events->events[k];
        if (event && event->type == kVstMidiType) Midi_Translate(adapter, (const VstMidiEvent*)event);
    }
}

// ---- Programs ----

void Program_Select(Adapter* adapter, int32_t program) {
    if (program < 0 || program >= (int32_t)adapter->programs.size()) return;
    adapter->currentProgram = program;
    if (adapter->programParameter == NoParameter) return;
    const Parameter& parameter = adapter->parameters[(size_t)adapter->programParameter];
    int32_t steps = parameter.stepCount > 0 ? parameter.stepCount : (int32_t)adapter->programs.size() - 1;
    double value = steps > 0 ? (double)program / steps : 0.0;
    adapter->controller->table->setParamNormalized(adapter->controller, parameter.id, value);
    Values_ReadFromController(adapter);
    // The processor hears the program, and sets its values itself.
    adapter->values[adapter->programParameter].store((float)value, std::memory_order_relaxed);
    Parameter_Mark(adapter, adapter->programParameter, 1);
}

// ---- State ----

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back((uint8_t)(value >> shift));
}

uint32_t Get32(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

// One state into the chunk, its size in front.
void State_Append(std::vector<uint8_t>& chunk, Vst3Unknown* object, bool ofController) {
    std::vector<uint8_t> state;
    Vst3Stream stream;
    Vst3Stream_ForWriting(&stream, &state);
    if (object) {
        if (ofController)
            ((Vst3EditController*)object)->table->getState(object, Vst3Stream_Interface(&stream));
        else
            ((Vst3Component*)object)->table->getState(object, Vst3Stream_Interface(&stream));
    }
    Put32(chunk, (uint32_t)state.size());
    chunk.insert(chunk.end(), state.begin(), state.end());
}

VstIntPtr Chunk_Get(Adapter* adapter, void** where) {
    if (!where) return 0;
    adapter->chunk.clear();
    try {
        for (char mark : ChunkMagic) adapter->chunk.push_back((uint8_t)mark);
        State_Append(adapter->chunk, (Vst3Unknown*)adapter->component, false);
        State_Append(adapter->chunk, (Vst3Unknown*)adapter->controller, true);
    } catch (const std::bad_alloc&) {
        adapter->chunk.clear();
        return 0;
    }
    *where = adapter->chunk.data();
    return (VstIntPtr)adapter->chunk.size();
}

// The component's state to the component and the controller, then the
// controller's own; a block without our mark is taken as a component state.
VstIntPtr Chunk_Set(Adapter* adapter, const uint8_t* block, size_t size) {
    if (!block) return 0;
    const uint8_t* componentState = block;
    size_t componentSize = size;
    const uint8_t* controllerState = nullptr;
    size_t controllerSize = 0;
    if (size >= 8 && std::memcmp(block, ChunkMagic, 4) == 0) {
        componentSize = Get32(block + 4);
        if (componentSize > size - 8) return 0;
        componentState = block + 8;
        size_t rest = size - 8 - componentSize;
        if (rest >= 4) {
            controllerSize = Get32(componentState + componentSize);
            if (controllerSize > rest - 4) return 0;
            controllerState = componentState + componentSize + 4;
        }
    }
    // An empty state is none: plug-ins read at least a byte of a state they get.
    Vst3Stream stream;
    if (componentSize > 0) {
        Vst3Stream_ForReading(&stream, componentState, componentSize);
        adapter->component->table->setState(adapter->component, Vst3Stream_Interface(&stream));
        Vst3Stream_ForReading(&stream, componentState, componentSize);
        adapter->controller->table->setComponentState(adapter->controller, Vst3Stream_Interface(&stream));
    }
    if (controllerState && controllerSize > 0) {
        Vst3Stream_ForReading(&stream, controllerState, controllerSize);
        adapter->controller->table->setState(adapter->controller, Vst3Stream_Interface(&stream));
    }
    Values_ReadFromController(adapter);
    Values_ToProcessor(adapter);
    return 1;
}

// ---- The editor ----

bool View_Ensure(Adapter* adapter) {
    if (adapter->view) return true;
    Vst3Unknown* view = adapter->controller->table->createView(adapter->controller, "editor");
    if (!view) return false;
    adapter->view = (Vst3PlugView*)view;
    return true;
}

void View_Release(Adapter* adapter) {
    if (!adapter->view) return;
    if (adapter->viewAttached) adapter->view->table->setFrame(adapter->view, nullptr);
    adapter->viewAttached = false;
    Interface_Release(adapter->view);
}

void Rect_From(ERect* rect, const Vst3ViewRect& size) {
    rect->left = 0;
    rect->top = 0;
    rect->right = (int16_t)(size.right - size.left);
    rect->bottom = (int16_t)(size.bottom - size.top);
}

VstIntPtr Editor_GetRect(Adapter* adapter, ERect** where) {
    if (!where || !View_Ensure(adapter)) return 0;
    Vst3ViewRect size = {0, 0, 0, 0};
    if (adapter->view->table->getSize(adapter->view, &size) != Vst3Ok) return 0;
    Rect_From(&adapter->rect, size);
    *where = &adapter->rect;
    return 1;
}

VstIntPtr Editor_Open(Adapter* adapter, void* window) {
    if (!View_Ensure(adapter)) return 0;
    if (adapter->view->table->isPlatformTypeSupported(adapter->view, Vst3PlatformWindow) != Vst3Ok) return 0;
    adapter->view->table->setFrame(adapter->view, (Vst3Unknown*)&adapter->frame);
    adapter->viewAttached = adapter->view->table->attached(adapter->view, window, Vst3PlatformWindow) == Vst3Ok;
    return adapter->viewAttached ? 1 : 0;
}

void Editor_Close(Adapter* adapter) {
    if (!adapter->view) return;
    if (adapter->viewAttached) adapter->view->table->removed(adapter->view);
    View_Release(adapter);
}

// The editor's timers that are due, and the descriptors that have data.
void RunLoop_Serve(Adapter* adapter) {
    double now = Platform_NowSeconds();
    for (size_t k = 0; k < adapter->timers.size(); ++k) {
        RunLoopTimer& timer = adapter->timers[k];
        if (now < timer.due) continue;
        timer.due = now + timer.interval;
        Vst3Unknown* handler = timer.handler;
        ((const Vst3TimerHandlerTable*)handler->table)->onTimer(handler);
    }
    for (size_t k = 0; k < adapter->watches.size(); ++k) {
        RunLoopWatch watch = adapter->watches[k];
        if (Platform_FdReady(watch.fd, PlatformFdRead) & PlatformFdRead)
            ((const Vst3EventHandlerTable*)watch.handler->table)->onFdIsSet(watch.handler, watch.fd);
    }
}

// ---- The dispatcher ----

VstIntPtr Parameter_Text(Adapter* adapter, int32_t opcode, int32_t index, void* buffer) {
    if (!buffer || index < 0 || index >= (int32_t)adapter->visible.size()) return 0;
    int32_t k = adapter->visible[(size_t)index];
    const Parameter& parameter = adapter->parameters[(size_t)k];
    if (opcode == effGetParamName) return Text_Copy(buffer, parameter.title), 1;
    if (opcode == effGetParamLabel) return Text_Copy(buffer, parameter.units), 1;
    Vst3String128 text;
    text[0] = 0;
    double value = adapter->values[k].load(std::memory_order_relaxed);
    adapter->controller->table->getParamStringByValue(adapter->controller, parameter.id, value, text);
    Text_Copy(buffer, Text_FromUtf16(text, 128));
    return 1;
}

void Adapter_Release(Adapter* adapter);

// The render pass sends these on the audio thread, where the controller
// (an editor's object) is not called; the others come from the caller's
// threads and catch the controller up first.
bool Opcode_MayCallController(int32_t opcode) {
    switch (opcode) {
    case effClose:
    case effProcessEvents:
    case effSetBlockSizeAndSampleRate:
    case effStartProcess:
    case effStopProcess: return false;
    default: return true;
    }
}

VstIntPtr VST_CALL Adapter_Dispatch(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                    float opt) {
    Adapter* adapter = Adapter_Of(effect);
    if (Opcode_MayCallController(opcode)) Controller_CatchUp(adapter);
    switch (opcode) {
    case effClose: Adapter_Release(adapter); return 1;
    case effSetProgram: Program_Select(adapter, (int32_t)value); return 0;
    case effGetProgram: return adapter->currentProgram;
    case effGetProgramName: Text_Copy(ptr, adapter->programs[(size_t)adapter->currentProgram]); return 0;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: return Parameter_Text(adapter, opcode, index, ptr);
    case effSetSampleRate:
        if (opt > 0.0f && opt != adapter->sampleRate) {
            adapter->sampleRate = opt;
            Adapter_Reconfigure(adapter, adapter->preparedBlock);
        }
        return 0;
    case effSetBlockSize:
        if (value > 0) adapter->blockSize = (int32_t)value;
        if (value > adapter->preparedBlock) Adapter_Reconfigure(adapter, (int32_t)value);
        return 0;
    case effMainsChanged:
        if (value && !adapter->active) Adapter_Activate(adapter, adapter->blockSize);
        if (!value) Adapter_Deactivate(adapter);
        return 0;
    case effEditGetRect: return Editor_GetRect(adapter, (ERect**)ptr);
    case effEditOpen: return Editor_Open(adapter, ptr);
    case effEditClose: Editor_Close(adapter); return 0;
    case effEditIdle:
    case effIdle: RunLoop_Serve(adapter); return 0;
    case effGetChunk: return Chunk_Get(adapter, (void**)ptr);
    case effSetChunk: return Chunk_Set(adapter, (const uint8_t*)ptr, value > 0 ? (size_t)value : 0);
    case effProcessEvents: Events_Take(adapter, (const VstEvents*)ptr); return 1;
    case effGetPlugCategory: return (effect->flags & effFlagsIsSynth) ? 2 : 1;
    case effSetBlockSizeAndSampleRate:
        if (opt > 0.0f && opt != adapter->sampleRate) {
            adapter->sampleRate = opt;
            Adapter_Reconfigure(adapter, (int32_t)value);
        } else if (value > adapter->preparedBlock) {
            Adapter_Reconfigure(adapter, (int32_t)value);
        }
        return 0;
    case effGetEffectName:
    case effGetProductString:
        Text_Copy(ptr, adapter->name);
        return 1;
    case effGetVendorString: Text_Copy(ptr, adapter->vendor); return 1;
    case effGetVendorVersion: return effect->version;
    case effGetVstVersion: return VstVersionAnswered;
    case effStartProcess:
        // Processing is switched on once, at the first block, and off only
        // with the mains: the render pass brackets every block with these.
        return 0;
    default: return 0;
    }
}

float VST_CALL Adapter_GetParameter(AEffect* effect, int32_t index) {
    Adapter* adapter = Adapter_Of(effect);
    if (index < 0 || index >= (int32_t)adapter->visible.size()) return 0.0f;
    return adapter->values[adapter->visible[(size_t)index]].load(std::memory_order_relaxed);
}

void VST_CALL Adapter_SetParameter(AEffect* effect, int32_t index, float value) {
    Adapter* adapter = Adapter_Of(effect);
    if (index < 0 || index >= (int32_t)adapter->visible.size()) return;
    Parameter_Store(adapter, adapter->visible[(size_t)index], value < 0.0f ? 0.0 : value > 1.0f ? 1.0 : value, 3);
}

// ---- The objects that call back into the adapter ----

template <const Vst3Uid* Own>
Vst3Result VST3_CALL Owned_Query(void* self, const uint8_t* iid, void** object) {
    if (!object) return Vst3InvalidArgument;
    *object = Vst3_UidIs(iid, Vst3IidUnknown) || Vst3_UidIs(iid, *Own) ? self : nullptr;
    return *object ? Vst3Ok : Vst3NoInterface;
}
uint32_t VST3_CALL Owned_AddRef(void*) { return 1; }
uint32_t VST3_CALL Owned_Release(void*) { return 1; }

Vst3Result VST3_CALL Handler_BeginEdit(void* self, Vst3ParamId id) {
    Adapter* adapter = ((HandlerObject*)self)->owner;
    int32_t index = Parameter_FindById(adapter, id);
    if (index != NoParameter) adapter->host(&adapter->effect, audioMasterBeginEdit, index, 0, nullptr, 0.0f);
    return Vst3Ok;
}

// The editor moved a control: the processor hears it with the next block.
Vst3Result VST3_CALL Handler_PerformEdit(void* self, Vst3ParamId id, Vst3ParamValue value) {
    Adapter* adapter = ((HandlerObject*)self)->owner;
    int32_t index = Parameter_FindById(adapter, id);
    if (index == NoParameter) return Vst3InvalidArgument;
    Parameter_Store(adapter, index, value, 1);
    adapter->host(&adapter->effect, audioMasterAutomate, index, 0, nullptr, (float)value);
    return Vst3Ok;
}

Vst3Result VST3_CALL Handler_EndEdit(void* self, Vst3ParamId id) {
    Adapter* adapter = ((HandlerObject*)self)->owner;
    int32_t index = Parameter_FindById(adapter, id);
    if (index != NoParameter) adapter->host(&adapter->effect, audioMasterEndEdit, index, 0, nullptr, 0.0f);
    return Vst3Ok;
}

Vst3Result VST3_CALL Handler_Restart(void* self, int32_t flags) {
    Adapter* adapter = ((HandlerObject*)self)->owner;
    if (flags & Vst3RestartParamValuesChanged) Values_ReadFromController(adapter);
    if (flags & Vst3RestartMidiMappingChanged) MidiMap_Build(adapter);
    return Vst3Ok;
}

const Vst3ComponentHandlerTable HandlerTable = {Owned_Query<&Vst3IidComponentHandler>, Owned_AddRef, Owned_Release,
                                                Handler_BeginEdit, Handler_PerformEdit, Handler_EndEdit,
                                                Handler_Restart};

Vst3Result VST3_CALL Frame_Query(void* self, const uint8_t* iid, void** object) {
    if (!object) return Vst3InvalidArgument;
    *object = nullptr;
    if (Vst3_UidIs(iid, Vst3IidUnknown) || Vst3_UidIs(iid, Vst3IidPlugFrame)) *object = self;
#if !defined(_WIN32)
    if (Vst3_UidIs(iid, Vst3IidRunLoop)) *object = &((FrameObject*)self)->owner->runLoop;
#endif
    return *object ? Vst3Ok : Vst3NoInterface;
}

// The plug-in asks for another size: granted, and told to the caller.
Vst3Result VST3_CALL Frame_Resize(void* self, Vst3Unknown* view, Vst3ViewRect* size) {
    Adapter* adapter = ((FrameObject*)self)->owner;
    if (!view || !size) return Vst3InvalidArgument;
    Vst3PlugView* plugView = (Vst3PlugView*)view;
    plugView->table->onSize(plugView, size);
    Rect_From(&adapter->rect, *size);
    adapter->host(&adapter->effect, audioMasterSizeWindow, size->right - size->left, size->bottom - size->top,
                  nullptr, 0.0f);
    return Vst3Ok;
}

const Vst3PlugFrameTable FrameTable = {Frame_Query, Owned_AddRef, Owned_Release, Frame_Resize};

Vst3Result VST3_CALL RunLoop_Register(void* self, Vst3Unknown* handler, int fd) {
    Adapter* adapter = ((RunLoopObject*)self)->owner;
    if (!handler) return Vst3InvalidArgument;
    try {
        adapter->watches.push_back(RunLoopWatch{handler, fd});
    } catch (const std::bad_alloc&) {
        return Vst3False;
    }
    return Vst3Ok;
}

Vst3Result VST3_CALL RunLoop_Unregister(void* self, Vst3Unknown* handler) {
    std::vector<RunLoopWatch>& watches = ((RunLoopObject*)self)->owner->watches;
    for (size_t k = watches.size(); k-- > 0;)
        if (watches[k].handler == handler) watches.erase(watches.begin() + (ptrdiff_t)k);
    return Vst3Ok;
}

Vst3Result VST3_CALL RunLoop_AddTimer(void* self, Vst3Unknown* handler, uint64_t milliseconds) {
    Adapter* adapter = ((RunLoopObject*)self)->owner;
    if (!handler) return Vst3InvalidArgument;
    double interval = (double)(milliseconds > (uint64_t)EditorTimerLeast ? milliseconds : EditorTimerLeast) / 1000.0;
    try {
        adapter->timers.push_back(RunLoopTimer{handler, interval, Platform_NowSeconds() + interval});
    } catch (const std::bad_alloc&) {
        return Vst3False;
    }
    return Vst3Ok;
}

Vst3Result VST3_CALL RunLoop_RemoveTimer(void* self, Vst3Unknown* handler) {
    std::vector<RunLoopTimer>& timers = ((RunLoopObject*)self)->owner->timers;
    for (size_t k = timers.size(); k-- > 0;)
        if (timers[k].handler == handler) timers.erase(timers.begin() + (ptrdiff_t)k);
    return Vst3Ok;
}

const Vst3RunLoopTable RunLoopTable = {Owned_Query<&Vst3IidRunLoop>, Owned_AddRef, Owned_Release, RunLoop_Register,
                                       RunLoop_Unregister, RunLoop_AddTimer, RunLoop_RemoveTimer};

// ---- Choosing the class, starting and closing ----

bool Class_IsAudioModule(const Vst3ClassInfo& info) {
    return std::strncmp(info.category, Vst3AudioModuleCategory, sizeof info.category) == 0;
}

// Calls visit(k, info) for each audio module class of the factory, in order.
template <typename Visit>
void AudioModules_Visit(Vst3Factory* factory, Visit visit) {
    int32_t count = factory->table->countClasses(factory);
    for (int32_t k = 0; k < count; ++k) {
        Vst3ClassInfo info;
        std::memset(&info, 0, sizeof info);
        if (factory->table->getClassInfo(factory, k, &info) == Vst3Ok && Class_IsAudioModule(info)) visit(k, info);
    }
}

// The class the path names after '#', else the first instrument, else the
// first audio module. Its index, or -1.
int32_t Class_Choose(Adapter* adapter, const char* wanted) {
    Vst3Factory* factory = adapter->factory;
    Vst3Factory* second = Interface_Query<Vst3Factory>(factory, Vst3IidPluginFactory2);
    int32_t chosen = -1;
    bool chosenIsInstrument = false;
    AudioModules_Visit(factory, [&](int32_t k, const Vst3ClassInfo& info) {
        if (*wanted && chosen >= 0) return;  // the class named was found
        Vst3ClassInfo2 more;
        std::memset(&more, 0, sizeof more);
        bool hasMore = second && second->table->getClassInfo2(second, k, &more) == Vst3Ok;
        bool instrument = hasMore && std::strstr(Text_FromFixed(more.subCategories, 128).c_str(), "Instrument");
        std::string name = Text_FromFixed(info.name, sizeof info.name);
        bool take = *wanted ? name == wanted : chosen < 0 || (instrument && !chosenIsInstrument);
        if (!take) return;
        chosen = k;
        chosenIsInstrument = instrument;
        std::memcpy(adapter->classId, info.cid, sizeof adapter->classId);
        adapter->name = name;
        if (hasMore) {
            adapter->vendor = Text_FromFixed(more.vendor, sizeof more.vendor);
            int major = 0, minor = 0, patch = 0;
            std::sscanf(more.version, "%d.%d.%d", &major, &minor, &patch);
            adapter->effect.version = major * 1000 + minor * 100 + patch;
        }
    });
    Interface_Release(second);
    if (chosenIsInstrument) adapter->effect.flags |= effFlagsIsSynth;
    return chosen;
}

// A VST 2 id from the class id, so program files name the plug-in.
int32_t UniqueId_From(const uint8_t* cid) {
    uint32_t hash = 2166136261u;
    for (int k = 0; k < 16; ++k) hash = (hash ^ cid[k]) * 16777619u;
    return (int32_t)(hash & 0x7FFFFFFF);
}

// The controller: the component itself, or its own class, connected.
bool Controller_Make(Adapter* adapter) {
    adapter->controller = Interface_Query<Vst3EditController>(adapter->component, Vst3IidEditController);
    if (adapter->controller) return true;
    uint8_t cid[16];
    if (adapter->component->table->getControllerClassId(adapter->component, cid) != Vst3Ok) return false;
    void* made = nullptr;
    Vst3Factory* factory = adapter->factory;
    if (factory->table->createInstance(factory, cid, Vst3IidEditController.bytes, &made) != Vst3Ok || !made)
        return false;
    adapter->controller = (Vst3EditController*)made;
    if (adapter->controller->table->initialize(adapter->controller, Vst3Host_Application()) != Vst3Ok) {
        Interface_Release(adapter->controller);
        return false;
    }
    adapter->controllerSeparate = true;
    adapter->componentPoint = Interface_Query<Vst3ConnectionPoint>(adapter->component, Vst3IidConnectionPoint);
    adapter->controllerPoint = Interface_Query<Vst3ConnectionPoint>(adapter->controller, Vst3IidConnectionPoint);
    if (adapter->componentPoint && adapter->controllerPoint) {
        adapter->componentPoint->table->connect(adapter->componentPoint, (Vst3Unknown*)adapter->controllerPoint);
        adapter->controllerPoint->table->connect(adapter->controllerPoint, (Vst3Unknown*)adapter->componentPoint);
    }
    return true;
}

// The controller learns the component's state, as after a load.
void Controller_SyncState(Adapter* adapter) {
    std::vector<uint8_t> state;
    Vst3Stream stream;
    Vst3Stream_ForWriting(&stream, &state);
    if (adapter->component->table->getState(adapter->component, Vst3Stream_Interface(&stream)) != Vst3Ok ||
        state.empty())
        return;
    Vst3Stream_ForReading(&stream, state.data(), state.size());
    adapter->controller->table->setComponentState(adapter->controller, Vst3Stream_Interface(&stream));
}

void Adapter_Release(Adapter* adapter) {
    if (adapter->view) Editor_Close(adapter);
    if (adapter->processor) Adapter_Deactivate(adapter);
    if (adapter->componentPoint && adapter->controllerPoint) {
        adapter->componentPoint->table->disconnect(adapter->componentPoint, (Vst3Unknown*)adapter->controllerPoint);
        adapter->controllerPoint->table->disconnect(adapter->controllerPoint, (Vst3Unknown*)adapter->componentPoint);
    }
    Interface_Release(adapter->componentPoint);
    Interface_Release(adapter->controllerPoint);
    Interface_Release(adapter->midiMapping);
    Interface_Release(adapter->unitInfo);
    if (adapter->controller) {
        adapter->controller->table->setComponentHandler(adapter->controller, nullptr);
        if (adapter->controllerSeparate) adapter->controller->table->terminate(adapter->controller);
    }
    Interface_Release(adapter->controller);
    Interface_Release(adapter->processor);
    if (adapter->component) adapter->component->table->terminate(adapter->component);
    Interface_Release(adapter->component);
    Vst3EventList_Destroy(&adapter->events);
    if (adapter->factory) Vst3Module_Release(adapter->library);
    delete adapter;
}

// Up to being set up for the host; false, with *failure set, otherwise.
bool Adapter_Start(Adapter* adapter, const char* wanted, const char** failure) {
    if (Class_Choose(adapter, wanted) < 0) {
        *failure = *wanted ? "the VST 3 module has no audio module class of that name"
                           : "the VST 3 module has no audio module class";
        return false;
    }
    void* made = nullptr;
    Vst3Factory* factory = adapter->factory;
    if (factory->table->createInstance(factory, adapter->classId, Vst3IidComponent.bytes, &made) != Vst3Ok || !made) {
        *failure = "the VST 3 plug-in's component could not be made";
        return false;
    }
    adapter->component = (Vst3Component*)made;
    if (adapter->component->table->initialize(adapter->component, Vst3Host_Application()) != Vst3Ok) {
        Interface_Release(adapter->component);
        *failure = "the VST 3 plug-in's component refused to start";
        return false;
    }
    adapter->processor = Interface_Query<Vst3AudioProcessor>(adapter->component, Vst3IidAudioProcessor);
    if (!adapter->processor) {
        *failure = "the VST 3 plug-in has no audio processor";
        return false;
    }
    if (!Controller_Make(adapter)) {
        *failure = "the VST 3 plug-in has no edit controller";
        return false;
    }
    adapter->controller->table->setComponentHandler(adapter->controller, (Vst3Unknown*)&adapter->handler);
    Controller_SyncState(adapter);
    adapter->midiMapping = Interface_Query<Vst3MidiMapping>(adapter->controller, Vst3IidMidiMapping);
    adapter->unitInfo = Interface_Query<Vst3UnitInfo>(adapter->controller, Vst3IidUnitInfo);
    Buses_Arrange(adapter);
    if (!Parameters_Read(adapter) || !Vst3EventList_Create(&adapter->events, MaxQueuedMidiEvents)) {
        *failure = "out of memory";
        return false;
    }
    adapter->controllerPoints.resize((size_t)MaxQueuedMidiEvents);
    MidiMap_Build(adapter);
    Programs_Read(adapter);
    if (View_Ensure(adapter)) {
        adapter->effect.flags |= effFlagsHasEditor;
        View_Release(adapter);
    }
    return true;
}

Adapter* Adapter_Create(PlatformLibrary library, AudioMasterCallback host) {
    Adapter* adapter = new (std::nothrow) Adapter();
    if (!adapter) return nullptr;
    AEffect& effect = adapter->effect;
    std::memset(&effect, 0, sizeof effect);
    effect.magic = kEffectMagic;
    effect.dispatcher = Adapter_Dispatch;
    effect.setParameter = Adapter_SetParameter;
    effect.getParameter = Adapter_GetParameter;
    effect.processReplacing = Adapter_Process;
    effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    effect.object = adapter;
    effect.ioRatio = 1.0f;
    adapter->host = host;
    adapter->library = library;
    adapter->sampleRate = Host_SampleRate();
    adapter->blockSize = HostBlockSize;
    adapter->handler = HandlerObject{&HandlerTable, adapter};
    adapter->frame = FrameObject{&FrameTable, adapter};
    adapter->runLoop = RunLoopObject{&RunLoopTable, adapter};
    Vst3ParameterChanges_Init(&adapter->inputChanges);
    Vst3ParameterChanges_Init(&adapter->outputChanges);
    return adapter;
}

}  // namespace

AEffect* Vst3_Open(PlatformLibrary library, const char* path, AudioMasterCallback host, const char** failure) {
    *failure = "out of memory";
    Adapter* adapter = Adapter_Create(library, host);
    if (!adapter) return nullptr;
    adapter->factory = Vst3Module_Acquire(library, failure);
    if (!adapter->factory) {
        delete adapter;
        return nullptr;
    }
    bool started = false;
    const char* wanted = Vst3_ClassName(path);
    bool returned = Guarded_Call([&] { started = Adapter_Start(adapter, wanted, failure); });
    if (!returned) *failure = "the VST 3 plug-in faulted while starting";
    if (!started || !returned) {
        Guarded_Call([&] { Adapter_Release(adapter); });
        return nullptr;
    }
    adapter->effect.numPrograms = (int32_t)adapter->programs.size();
    adapter->effect.numParams = (int32_t)adapter->visible.size();
    adapter->effect.uniqueID = UniqueId_From(adapter->classId);
    return &adapter->effect;
}

bool Vst3_IsAdapter(const AEffect* effect) { return effect && effect->dispatcher == Adapter_Dispatch; }

bool Vst3_ListClasses(PlatformLibrary library, std::vector<std::string>* names, const char** failure) {
    Vst3Factory* factory = Vst3Module_Acquire(library, failure);
    if (!factory) return false;
    bool returned = Guarded_Call([&] {
        AudioModules_Visit(factory, [&](int32_t, const Vst3ClassInfo& info) {
            names->push_back(Text_FromFixed(info.name, sizeof info.name));
        });
    });
    Vst3Module_Release(library);
    if (!returned) *failure = "the VST 3 module faulted while naming its classes";
    return returned;
}
