// Placeholders until the rendering subsystem lands: every entry answers its
// "no plug-in" result.
#include "render/Render.h"

#include <cstring>

void MidiQueue_SetGate(uint32_t) {}
void MidiQueue_SetLimit(int32_t) {}
void MidiQueue_Send(int32_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t) {}
void Mixer_Output(int16_t* block, int32_t byteCount) { MixPlugins(block, byteCount); }
void Mixer_SetVolume(int32_t, int32_t) {}
int32_t Mixer_GetVolume(int32_t) { return 0; }
void Mixer_Reset(int32_t) {}
void RenderPlugin(int32_t, const int16_t*, int16_t*, uint32_t, int32_t, int32_t) {}
void MixPlugins(int16_t* block, int32_t byteCount) {
    if (block && byteCount >= 4) std::memset(block, 0, (size_t)(byteCount / 4) * 4);
}
