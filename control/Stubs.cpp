// Placeholders until plug-in control lands: every entry answers "no plug-in".
#include "control/Control.h"

// The buffer stays untouched, so a caller must check for 0 before reading it.
int32_t PluginInfo_GetVendorString(int32_t, char*, int32_t) { return 0; }
int32_t PluginInfo_GetEffectName(int32_t, char*, int32_t) { return 0; }
// Here 0 would mean a loaded plug-in with no program names, hence -1.
int32_t PluginInfo_GetProgramCount(int32_t) { return -1; }
int32_t PluginInfo_GetProgramName(int32_t, int32_t, char*, int32_t) { return 0; }
int32_t PluginInfo_SetProgram(int32_t, int32_t) { return 0; }
int32_t PluginInfo_GetCurrentProgram(int32_t) { return -1; }
int32_t PluginInfo_SetActive(int32_t, int32_t) { return 0; }
int32_t PluginInfo_GetActive(int32_t) { return 0; }
int32_t Editor_Open(int32_t, void*) { return 0; }
int32_t Editor_Close(int32_t) { return 0; }
int32_t Editor_Idle(int32_t) { return 0; }
int32_t Editor_GetHeight(int32_t) { return 0; }
int32_t Editor_GetWidth(int32_t) { return 0; }
// Unlike its neighbours, 0 would mean success here, and 2 a file of another plug-in.
int32_t Preset_Load(int32_t, const char*) { return 1; }
// No file is created, and the caller gets no sign of it.
void Preset_Save(int32_t, const char*) {}
