// ALSA's cards and PCMs, and the sequencer's readable ports. Without ALSA
// at build time there is nothing to list.
#include "platform/PlatformDevices.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef ORVANE_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {

const char* const SequencerDevice = "/dev/snd/seq";

}  // namespace

// Goes through the cards first, then the PCMs that ALSA's configuration names, so one piece of
// hardware can be visited more than once. The strings handed to visit last only for that call: a
// caller that keeps them must copy them.
void Platform_ListAudioOutputs(PlatformDeviceVisit visit, void* context) {
#ifdef ORVANE_HAVE_ALSA
    char name[64];
    // -1 asks snd_card_next for the first card, and it sets -1 again after the last, which ends
    // the loop. Card 0 is visited as "alsa:hw:0".
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        char* longName = nullptr;
        snd_card_get_longname(card, &longName);
        std::snprintf(name, sizeof name, "alsa:hw:%d", card);
        visit(name, longName ? longName : "an ALSA card", context);
        std::free(longName);
    }
    void** hints = nullptr;
    // A failure here ends only the second pass; the cards above have already been visited.
    if (snd_device_name_hint(-1, "pcm", &hints) != 0) return;
    for (void** hint = hints; *hint; ++hint) {
        char* pcm = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // Only what can play; a hint without a direction does both.
        if (pcm && (!direction || !std::strcmp(direction, "Output"))) {
            std::string full = std::string("alsa:") + pcm;
            std::string words = description ? description : "an ALSA PCM";
            // ALSA may break a description over several lines; visit gets it as one.
            for (char& c : words)
                if (c == '\n') c = ' ';
            visit(full.c_str(), words.c_str(), context);
        }
        // Each hint string is a heap copy of its own, freed even when the PCM was skipped; free
        // takes the null of an absent one.
        std::free(pcm);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
#else
    (void)visit;
    (void)context;
#endif
}

bool Platform_ListMidiInputs(PlatformDeviceVisit visit, void* context, char* why, unsigned whySize) {
    // Comes before the ALSA branch, so a build without ALSA also reports a missing device node
    // first.
    if (access(SequencerDevice, R_OK | W_OK) != 0) {
        std::snprintf(why, whySize, "no ALSA sequencer here (%s is missing or not open to us)", SequencerDevice);
        return false;
    }
#ifdef ORVANE_HAVE_ALSA
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        std::snprintf(why, whySize, "the ALSA sequencer cannot be opened");
        return false;
    }
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    // These live on the stack until the function returns, so no path frees them.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        // Back to -1 for each client, or the search would go on from the previous client's last
        // port.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            unsigned caps = snd_seq_port_info_get_capability(port);
            // Both bits are needed: the port must be readable and also let others subscribe to it.
            const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((caps & readable) != readable) continue;
            char name[32];
            std::snprintf(name, sizeof name, "%d:%d", id, snd_seq_port_info_get_port(port));
            std::string words = std::string(snd_seq_client_info_get_name(client)) + ": " +
                                snd_seq_port_info_get_name(port);
            visit(name, words.c_str(), context);
        }
    }
    snd_seq_close(seq);
    // True even when no port qualified: an empty list is not a failure.
    return true;
#else
    (void)visit;
    (void)context;
    std::snprintf(why, whySize, "this build has no ALSA");
    return false;
#endif
}
