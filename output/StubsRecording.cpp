// Placeholders until recording and playback land: every entry answers its
// failure result.
#include "output/Output.h"

// Touches no file and allocates nothing, so the null handle leaves WaveWriter_Close nothing to
// free.
WaveWriter* WaveWriter_Create(const char*, int32_t, uint16_t) { return nullptr; }
// WaveWriter.cpp defines this same signature, so one program can link only one of the two files.
uint32_t WaveWriter_Write(WaveWriter*, const void*, uint32_t) { return 0; }
void WaveWriter_Close(WaveWriter*) {}
int32_t Mp3Encoder_LoadLibrary(const char*) { return 0; }
int32_t Mp3Encoder_UnloadLibrary() { return 0; }
// Failure is 2 here, not the 0 its neighbours answer, so one shared zero test cannot cover them.
int32_t Mp3Encoder_OpenFile(const char*) { return 2; }
int32_t Mp3Encoder_CloseFile() { return 0; }
void Mp3Encoder_Configure(int32_t, uint16_t, uint32_t) {}
int32_t Mp3Encoder_StartStream() { return 0; }
void Mp3Encoder_EncodeBlock(const void*, int32_t) {}
void Mp3Encoder_StopStream() {}
int32_t Recording_CreateOutFile(const char*, int32_t, const OrvaneOutputFormat*) { return 0; }
int32_t Recording_Start(int32_t) { return 0; }
int32_t Recording_Stop(int32_t) { return 0; }
void Recording_DoWrite(int32_t) {}
int32_t Recording_CloseOutFile() { return 0; }
void Recording_Reset() {}
bool Recording_IsLiveSilenced() { return false; }
// The block is dropped unread, so neither pointer nor count matters.
void Recording_WriteLiveBlock(const int16_t*, int32_t) {}
