/*
 * Gives the command a MIDI input through one set of functions with three bodies, chosen at build
 * time: winmm on Windows, the ALSA sequencer where it is built in, and a stub that always refuses.
 * Open returns an object that the caller owns, Next hands out waiting messages one at a time
 * without blocking, and Close frees it. On Windows a system thread fills a ring that Next empties,
 * while the ALSA body reads and translates events inside Next itself. Both reduce what arrives to
 * channel messages of three bytes.
 */
#include "tools/MidiInput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#else
#include <unistd.h>
#ifdef ORVANE_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#endif

namespace {

// One message in a channel voice message's three bytes; fewer for the
// two-byte kinds (data2 0).
MidiMessage Message_Make(uint8_t status, uint8_t data1, uint8_t data2) { return MidiMessage{status, data1, data2}; }

}  // namespace

#ifdef _WIN32

// winmm calls back on a thread of its own: the messages go through a ring
// of one producer (that thread) and one consumer (the command's loop).
struct MidiInput {
    HMIDIIN Handle;
    UINT Id;
    std::string Name;
    // A power of two, so that the index taken modulo Capacity stays continuous when the unsigned
    // counters wrap past their largest value.
    static const unsigned Capacity = 4096;
    MidiMessage Ring[Capacity];
    // Both only count up, and Head - Tail is the number of waiting messages. Only the callback
    // stores Head and only MidiInput_Next stores Tail, so no lock is needed.
    std::atomic<unsigned> Head{0}, Tail{0};
};

namespace {

// Runs on winmm's thread: it filters, unpacks and queues one message, and never waits.
void CALLBACK MidiInput_Callback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (message != MIM_DATA) return;
    MidiInput* input = (MidiInput*)instance;
    uint8_t status = (uint8_t)(param1 & 0xFF);
    // Lets through 0x80 to 0xEF, the channel messages; system messages such as clock (0xF8) stop
    // here.
    if (status < 0x80 || status >= 0xF0) return;
    unsigned head = input->Head.load(std::memory_order_relaxed);
    // When the ring is full the new message is dropped and the unread ones are kept. The acquire
    // makes sure the reader is done with a slot before it is written again.
    if (head - input->Tail.load(std::memory_order_acquire) >= MidiInput::Capacity) return;
    // param1 packs the bytes from the lowest up: 0x643C90 is status 0x90, note 0x3C (60) and
    // velocity 0x64 (100).
    input->Ring[head % MidiInput::Capacity] =
        Message_Make(status, (uint8_t)((param1 >> 8) & 0x7F), (uint8_t)((param1 >> 16) & 0x7F));
    // Published after the slot is filled; the release order keeps the reader from seeing the new
    // Head before the message.
    input->Head.store(head + 1, std::memory_order_release);
}

// An empty text means device 0, a text that is a whole number is a device number, and anything
// else must equal a device's name exactly. A device whose capabilities cannot be read is passed
// over.
bool MidiInput_FindDevice(const std::string& which, UINT count, UINT* id, std::string* name) {
    char* end = nullptr;
    unsigned long number = which.empty() ? 0 : std::strtoul(which.c_str(), &end, 10);
    bool numeric = which.empty() || (end && *end == '\0');
    for (UINT candidate = 0; candidate < count; ++candidate) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(candidate, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        if ((numeric && candidate == number) || (!numeric && which == caps.szPname)) {
            *id = candidate;
            *name = caps.szPname;
            return true;
        }
    }
    return false;
}

}  // namespace

MidiInput* MidiInput_Open(const std::string& which, const std::string&, std::string* error) {
    UINT count = midiInGetNumDevs();
    if (count == 0) {
        *error = "this system has no MIDI input device (Windows lists none); use a machine with one, "
                 "or the native build with --device jack";
        return nullptr;
    }
    MidiInput* input = new MidiInput();
    if (!MidiInput_FindDevice(which, count, &input->Id, &input->Name)) {
        *error = "no MIDI input device '" + which + "': orvane devices lists them";
        // No handle is open yet, so the object is deleted directly instead of through
        // MidiInput_Close.
        delete input;
        return nullptr;
    }
    // The object's address goes to the callback as its instance value, so the object must stay in
    // place until the device is closed.
    if (midiInOpen(&input->Handle, input->Id, (DWORD_PTR)MidiInput_Callback, (DWORD_PTR)input, CALLBACK_FUNCTION) !=
        MMSYSERR_NOERROR) {
        *error = "the MIDI input device '" + input->Name + "' cannot be opened (another program may hold it)";
        delete input;
        return nullptr;
    }
    midiInStart(input->Handle);
    return input;
}

std::string MidiInput_Describe(MidiInput* input) {
    return "MIDI input device " + std::to_string(input->Id) + " (" + input->Name + ")";
}

bool MidiInput_Next(MidiInput* input, MidiMessage* message) {
    unsigned tail = input->Tail.load(std::memory_order_relaxed);
    // Equal counters mean an empty ring. The acquire pairs with the callback's release, so the
    // message read below is complete.
    if (tail == input->Head.load(std::memory_order_acquire)) return false;
    *message = input->Ring[tail % MidiInput::Capacity];
    // The slot is given back only after the message has been copied out.
    input->Tail.store(tail + 1, std::memory_order_release);
    return true;
}

// The device is closed before the delete because the callback writes into this object.
void MidiInput_Close(MidiInput* input) {
    if (!input) return;
    midiInStop(input->Handle);
    midiInReset(input->Handle);
    midiInClose(input->Handle);
    delete input;
}

#else

namespace {

const char* const SequencerDevice = "/dev/snd/seq";

}  // namespace

#ifdef ORVANE_HAVE_ALSA

struct MidiInput {
    snd_seq_t* Seq;
    int Client;
    int Port;
    std::string From;
};

MidiInput* MidiInput_Open(const std::string& which, const std::string& name, std::string* error) {
    // Tested before the library is asked, so that a machine without a sequencer gets a message
    // that says what to do instead.
    if (access(SequencerDevice, R_OK | W_OK) != 0) {
        *error = std::string("there is no ALSA sequencer here (") + SequencerDevice +
                 " is missing or not open to us, as in a container): use --device jack and connect a MIDI "
                 "source to the client's midi_in";
        return nullptr;
    }
    MidiInput* input = new MidiInput();
    // Non-blocking mode makes an empty queue return an error code at once. Without it
    // MidiInput_Next would wait for an event and the command's loop could not notice Ctrl-C.
    if (snd_seq_open(&input->Seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        *error = "the ALSA sequencer cannot be opened";
        delete input;
        return nullptr;
    }
    snd_seq_set_client_name(input->Seq, name.c_str());
    input->Client = snd_seq_client_id(input->Seq);
    // The two capabilities let other clients send to this port and subscribe to it, so it can be
    // connected from outside even when no source was named.
    input->Port = snd_seq_create_simple_port(input->Seq, name.c_str(),
                                             SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (input->Port < 0) {
        *error = "the ALSA sequencer refused a port";
        // From here on the sequencer is open, so failures go through MidiInput_Close, which closes
        // it as well.
        MidiInput_Close(input);
        return nullptr;
    }
    if (!which.empty()) {
        snd_seq_addr_t from{};
        if (snd_seq_parse_address(input->Seq, &from, which.c_str()) < 0 ||
            snd_seq_connect_from(input->Seq, input->Port, from.client, from.port) < 0) {
            *error = "no ALSA sequencer port '" + which + "' to take MIDI from: orvane devices lists them";
            MidiInput_Close(input);
            return nullptr;
        }
        input->From = which;
    }
    return input;
}

std::string MidiInput_Describe(MidiInput* input) {
    std::string text = "ALSA sequencer port " + std::to_string(input->Client) + ":" + std::to_string(input->Port);
    if (!input->From.empty()) text += ", connected from " + input->From;
    return text;
}

bool MidiInput_Next(MidiInput* input, MidiMessage* message) {
    snd_seq_event_t* event = nullptr;
    // Goes on past events that have no channel message form, until one translates or the queue is
    // empty.
    while (snd_seq_event_input(input->Seq, &event) >= 0 && event) {
        const snd_seq_ev_ctrl_t& control = event->data.control;
        const snd_seq_ev_note_t& note = event->data.note;
        uint8_t channel;
        switch (event->type) {
            case SND_SEQ_EVENT_NOTEON:
                channel = note.channel & 0x0F;
                *message = Message_Make(0x90 | channel, note.note & 0x7F, note.velocity & 0x7F);
                return true;
            case SND_SEQ_EVENT_NOTEOFF:
                channel = note.channel & 0x0F;
                *message = Message_Make(0x80 | channel, note.note & 0x7F, note.velocity & 0x7F);
                return true;
            case SND_SEQ_EVENT_KEYPRESS:
                *message = Message_Make(0xA0 | (note.channel & 0x0F), note.note & 0x7F, note.velocity & 0x7F);
                return true;
            case SND_SEQ_EVENT_CONTROLLER:
                *message = Message_Make(0xB0 | (control.channel & 0x0F), control.param & 0x7F, control.value & 0x7F);
                return true;
            case SND_SEQ_EVENT_PGMCHANGE:
                *message = Message_Make(0xC0 | (control.channel & 0x0F), control.value & 0x7F, 0);
                return true;
            case SND_SEQ_EVENT_CHANPRESS:
                *message = Message_Make(0xD0 | (control.channel & 0x0F), control.value & 0x7F, 0);
                return true;
            case SND_SEQ_EVENT_PITCHBEND: {
                // ALSA centres the bend on 0, MIDI on 8192, sent low seven bits first. A value of
                // 100 becomes 8292, so data1 is 100 and data2 is 64; 0 gives 0 and 64.
                int value = control.value + 8192;
                *message = Message_Make(0xE0 | (control.channel & 0x0F), value & 0x7F, (value >> 7) & 0x7F);
                return true;
            }
            default:
                // Leaves only the switch, so the loop takes the next event.
                break;
        }
    }
    return false;
}

void MidiInput_Close(MidiInput* input) {
    if (!input) return;
    snd_seq_close(input->Seq);
    delete input;
}

#else

// Without ALSA the type is empty: Open always returns null, and the functions below exist so that
// the command links unchanged.
struct MidiInput {};

MidiInput* MidiInput_Open(const std::string&, const std::string&, std::string* error) {
    *error = "this orvane was built without ALSA, so it has no MIDI input of its own: use --device jack";
    return nullptr;
}
std::string MidiInput_Describe(MidiInput*) { return ""; }
bool MidiInput_Next(MidiInput*, MidiMessage*) { return false; }
void MidiInput_Close(MidiInput*) {}

#endif
#endif
