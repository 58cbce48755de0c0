// The song render: a job's MIDI song through its plug-ins, offline into a
// file or to the caller, or live on the sound device; and what came of it,
// as one JSON object (the one `orvane render --json` prints).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "song/SongEngine.h"
#include "song/SongJob.h"

// What the caller hands in besides the job (OrvaneSongRun, checked).
struct SongRequest {
    bool live = false;
    void* context = nullptr;
    OrvaneSongProgress progress = nullptr;
    OrvaneSongAudio audio = nullptr;
    const uint8_t* midiData = nullptr;  // null: the job's "midi" file
    size_t midiBytes = 0;
    std::string outPath;                // empty: the job's "out"
};

// Renders a checked job. An ORVANE_SONG_* answer; *result gets the outcome's
// JSON and, when it failed, *error the reason.
int32_t SongRender_Run(const SongEngine& engine, const SongJob& job, const SongRequest& request,
                       std::string* result, std::string* error);
