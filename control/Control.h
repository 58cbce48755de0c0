// Plug-in control: names, programs and the processing switch; the editor;
// program files. Each takes the plug-in's index in the host's list and
// answers its "no plug-in" result, touching nothing, for an index that names
// none. None takes EngineLock.
#pragma once

#include <cstdint>

// -1 plug-in found (also when len is 256 or more and it was not asked);
// 0 no plug-in or no buffer. At most len bytes arrive, zero-terminated.
int32_t PluginInfo_GetVendorString(int32_t index, char* buffer, int32_t len);
int32_t PluginInfo_GetEffectName(int32_t index, char* buffer, int32_t len);
// Entries in the names read at load; -1 no plug-in.
int32_t PluginInfo_GetProgramCount(int32_t index);
// -1 copied (at most count bytes, capped at 255); 0 no plug-in, no buffer,
// or no entry at that position.
int32_t PluginInfo_GetProgramName(int32_t index, int32_t program, char* buffer, int32_t count);
// -1 sent and recorded; 0 no plug-in.
int32_t PluginInfo_SetProgram(int32_t index, int32_t program);
// The program last selected here; -1 no plug-in.
int32_t PluginInfo_GetCurrentProgram(int32_t index);
// 1 done; 0 no plug-in.
int32_t PluginInfo_SetActive(int32_t index, int32_t active);
// 1 active; 0 inactive or no plug-in.
int32_t PluginInfo_GetActive(int32_t index);

// -1 request sent; 0 no plug-in.
int32_t Editor_Open(int32_t index, void* window);
// -1 closed; 0 no plug-in or not open.
int32_t Editor_Close(int32_t index);
// -1 done; 0 no plug-in.
int32_t Editor_Idle(int32_t index);
// Pixels; 0 no plug-in or no rectangle. The width is at least 60.
int32_t Editor_GetHeight(int32_t index);
int32_t Editor_GetWidth(int32_t index);

// 0 handed to the plug-in; 1 no plug-in, no path, no file or no whole
// header, or a block too large to hold; 2 the file is another plug-in's.
int32_t Preset_Load(int32_t index, const char* path);
void Preset_Save(int32_t index, const char* path);

struct OrvanePresetFileInfo;

// VstHost_ReadPresetFile: 1 the file holds the whole header a load reads
// for its kind, and info is filled; 0 no path, no file, a short header, or
// no record of the full size. Needs no host and no plug-in.
int32_t Preset_ReadFile(const char* path, OrvanePresetFileInfo* info);

// ---- Parameters and plug-in facts (extensions) ----
// Each failure leaves its reason in the thread's last-error text.

struct OrvanePluginInfo;

// numParams; -1 no plug-in.
int32_t Parameters_GetCount(int32_t index);
// 1 written (at most len bytes, zero-terminated; len 1 to 255); 0 no
// plug-in, no such parameter, or no buffer of that size.
int32_t Parameters_GetName(int32_t index, int32_t param, char* buffer, int32_t len);
int32_t Parameters_GetLabel(int32_t index, int32_t param, char* buffer, int32_t len);
int32_t Parameters_GetDisplay(int32_t index, int32_t param, char* buffer, int32_t len);
// The value; 0.0 no plug-in, no such parameter or a fault.
float Parameters_Get(int32_t index, int32_t param);
// 1 set (value clamped to 0..1, NaN as 0); 0 no plug-in, no such parameter or a fault.
int32_t Parameters_Set(int32_t index, int32_t param, float value);
// 1 filled; 0 no plug-in, no record or a Size below the first record's.
int32_t PluginInfo_Get(int32_t index, OrvanePluginInfo* info);
