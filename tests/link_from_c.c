/* An application in C that links against the library the way its users do
   (an import library on Windows, -lOrvane on Linux) and makes a few calls:
   a note through the instrument plug-in named on the command line. Prints "ok"
   and exits 0 when every answer is the documented one. */
#include <stdio.h>
#include <string.h>

#include "Orvane.h"

static int g_failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        printf("failed: %s\n", what);
        ++g_failures;
    }
}

int main(int argc, char** argv) {
    static int16_t block[2048 * 2];
    int32_t plugin;
    size_t i;
    int b;
    int heard = 0;
    if (argc != 2) {
        printf("usage: link_from_c PLUGIN\n");
        return 2;
    }
    Expect(VstHost_Init() == -1, "VstHost_Init answers -1");
    Expect(VstHost_LoadPlugin("no such plug-in") == -1, "a missing plug-in answers -1");
    plugin = VstHost_LoadPlugin(argv[1]);
    Expect(plugin == 0, "the first plug-in is number 0");
    Expect(VstHost_GetPluginCount() == 1, "one plug-in loaded");
    Expect(VstPlugin_SetActive(plugin, 1) == 1, "VstPlugin_SetActive answers 1");
    VstPlugin_SetVolume(plugin, 80);
    Expect(VstPlugin_GetVolume(plugin) == 80, "the volume reads back");
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(16);
    SendFixData(plugin, 0x90, 0, 69, 100, 0);
    for (b = 0; b < 4; ++b) {
        memset(block, 0, sizeof block);
        VstPlugin_MixerOutput(block, (int32_t)sizeof block);
        for (i = 0; i < sizeof block / sizeof block[0]; ++i)
            if (block[i] != 0) heard = 1;
    }
    Expect(heard, "the note is heard");
    FreeMidiEvents();
    VstHost_Free();
    Expect(VstHost_GetPluginCount() == 0, "nothing loaded after VstHost_Free");
    if (g_failures == 0) printf("ok\n");
    return g_failures == 0 ? 0 : 1;
}
