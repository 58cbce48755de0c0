// The song pipeline at the library's boundary: the song exports' bodies.
// Orvane.cpp hands in the engine; nothing here knows of the exports' table.
#pragma once

#include <cstdint>

#include "song/SongEngine.h"

int32_t Song_Render(const SongEngine& engine, const char* job, const OrvaneSongRun* run);
int32_t Song_CopyResult(char* buffer, int32_t len);
int32_t Song_CheckJob(const char* job);
int32_t Song_LoadPlugins(const SongEngine& engine, const char* job);
int32_t Song_ReadJobs(const char* path, OrvaneSongJobLine line, void* context);
