// Plug-in control: names, programs and the processing switch; the editor;
// program files.
#pragma once

#include <cstdint>

int32_t PluginInfo_GetVendorString(int32_t index, char* buffer, int32_t len);
int32_t PluginInfo_GetEffectName(int32_t index, char* buffer, int32_t len);
int32_t PluginInfo_GetProgramCount(int32_t index);
int32_t PluginInfo_GetProgramName(int32_t index, int32_t program, char* buffer, int32_t count);
int32_t PluginInfo_SetProgram(int32_t index, int32_t program);
int32_t PluginInfo_GetCurrentProgram(int32_t index);
int32_t PluginInfo_SetActive(int32_t index, int32_t active);
int32_t PluginInfo_GetActive(int32_t index);

int32_t Editor_Open(int32_t index, void* window);
int32_t Editor_Close(int32_t index);
int32_t Editor_Idle(int32_t index);
int32_t Editor_GetHeight(int32_t index);
int32_t Editor_GetWidth(int32_t index);

int32_t Preset_Load(int32_t index, const char* path);
void Preset_Save(int32_t index, const char* path);
