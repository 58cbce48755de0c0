// The wave-out devices, WASAPI output endpoints and MIDI inputs the system
// reports.
#include "platform/PlatformDevices.h"
#include "platform/PlatformWasapi.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

// Asks the system for its device count, then queries the numbers from 0 up and passes each device
// that answers to the caller's visitor as an id string and a display name. Wave-out devices come
// ahead of the WASAPI endpoints.
void Platform_ListAudioOutputs(PlatformDeviceVisit visit, void* context) {
    UINT count = waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEOUTCAPSA caps{};
        // A device that fails the query is skipped; later ones keep their numbers.
        if (waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        char name[32];
        std::snprintf(name, sizeof name, "waveout:%u", id);
        // Both strings live on this pass's stack, so a visitor that keeps them must copy them.
        visit(name, caps.szPname, context);
    }
    Platform_ListWasapiOutputs(visit, context);
}

bool Platform_ListMidiInputs(PlatformDeviceVisit visit, void* context, char*, unsigned) {
    UINT count = midiInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%u", id);
        visit(name, caps.szPname, context);
    }
    // True even when no device was visited.
    return true;
}
