// Placeholders until the real-time player lands.
#include "output/Output.h"

void Player_InitSound(int32_t, int32_t, int32_t, int32_t) {}
void Player_SetPlaying(bool) {}
int32_t PlaybackRender(void*, int32_t byteCount) { return byteCount; }
