// Recording and playback: the WAV writer, the MP3 encoder bridge, recording
// control and the real-time player.
#pragma once

#include <cstdint>

#include "include/Orvane.h"

// ---- WAV writer ----

struct WaveWriter;

WaveWriter* WaveWriter_Create(const char* path, int32_t sampleRate, uint16_t channels);
uint32_t WaveWriter_Write(WaveWriter* writer, const void* bytes, uint32_t count);
void WaveWriter_Close(WaveWriter* writer);

// ---- MP3 encoder bridge ----

int32_t Mp3Encoder_LoadLibrary(const char* path);  // VstHost_LoadLameDll
int32_t Mp3Encoder_UnloadLibrary();                // VstHost_UnLoadLameDll
int32_t Mp3Encoder_OpenFile(const char* path);
int32_t Mp3Encoder_CloseFile();
void Mp3Encoder_Configure(int32_t sampleRate, uint16_t channels, uint32_t bitrate);
int32_t Mp3Encoder_StartStream();
void Mp3Encoder_EncodeBlock(const void* block, int32_t byteCount);
void Mp3Encoder_StopStream();

// ---- Recording control ----

int32_t Recording_CreateOutFile(const char* path, int32_t mode, const OrvaneOutputFormat* format);
int32_t Recording_Start(int32_t silenceLive);
int32_t Recording_Stop(int32_t silenceLive);
void Recording_DoWrite(int32_t byteCount);
int32_t Recording_CloseOutFile();
// Back to no output, not recording, not silenced (VstHost_Init).
void Recording_Reset();
// The live path, under EngineLock: whether the player is silenced, and the
// write of one live-rendered block while recording is on.
bool Recording_IsLiveSilenced();
void Recording_WriteLiveBlock(const int16_t* block, int32_t byteCount);

// ---- Real-time player ----

void Player_InitSound(int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                      int32_t startNow);
void Player_SetPlaying(bool playing);
int32_t PlaybackRender(void* block, int32_t byteCount);
