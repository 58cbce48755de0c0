// Fresh loads: a plug-in that starts as it would in a process of its own.
//
// A new instance forgets what an earlier one played, unless the plug-in
// keeps state beyond its instance: in its library's statics, or in the
// process (Kars fills each note's string with noise from the C library's
// rand(), whose one sequence every instance in the process draws on, so a
// second render of a song differs from frame 0). No new instance, no
// effMainsChanged and no reloading of the library resets that. While fresh
// loads are on, a plug-in is tried once per process: two instances made one
// after the other render the same short probe, and when the two differ it
// is served from a bridge process of its own, new for every load.
#pragma once

#include <cstdint>

// VstHost_SetFreshLoads: on for the loads from now on until VstHost_Free.
// The previous setting.
int32_t FreshStart_SetLoads(int32_t on);
bool FreshStart_LoadsOn();
// Back to off, for the host's teardown.
void FreshStart_Reset();

// Whether a fresh load of path needs a process of its own: fresh loads are
// on, a bridge can serve the plug-in, and two of its instances in this
// process do not render the probe alike. The probe's answer is kept for
// the process's life. A plug-in that faults or gives no instance in the
// probe is left to the load, which says why.
bool FreshStart_NeedsOwnProcess(const char* path);

// For tests and benchmarks: how many probes this process has run.
int32_t FreshStart_ProbeCount();
