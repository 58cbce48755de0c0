// One song's use of the engine: the host set up (or the caller's taken as
// it is), the job's plug-ins loaded and configured, and all of it taken down
// again in the order the library asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/SongEngine.h"
#include "song/SongJob.h"

struct SongSession {
    const SongEngine* engine = nullptr;
    bool ownsHost = false;        // set up here, freed here
    bool encoderLoaded = false;
    std::vector<int32_t> plugins;  // the library's index of each plug-in, in order
    std::vector<std::string> paths;  // as the job names them, for messages
    // The library's index of each effect the job loaded, and what it names.
    std::vector<int32_t> effects;
    std::vector<std::string> effectNames;  // "effect 'reverb.so' after plug-in 1"
    // A job's own rate and sample format, set aside while it renders.
    bool rateSet = false;
    int32_t rateChoice = 0;
    bool formatSet = false;
    int32_t formatChoice = -1;
};

// Whether the caller's host is as a job needs it: not set up for a job with
// plug-ins of its own, set up with plug-ins for one without. Nothing changes.
bool SongSession_CheckHost(const SongEngine& engine, const SongJob& job, std::string* error);
// A fresh host of the session's own, the MIDI gate open and the largest
// event queue. False when the caller's host is set up.
bool SongSession_Open(SongSession* session, const SongEngine* engine, std::string* error);
// The caller's host with the plug-ins it has: nothing is set up or freed.
void SongSession_Borrow(SongSession* session, const SongEngine* engine);
bool SongSession_SetThreads(SongSession* session, int threads, std::string* error);
// Loads one plug-in, selects its program, loads its preset, sets its
// parameters and its volume; with activate, switches its processing on.
// Then its effects, each set up the same way, and its pan.
bool SongSession_LoadPlugin(SongSession* session, const SongPlugin& plugin, bool activate, std::string* error);
// The engine rate for a job: the job's own "rate" on a host of the
// session's own (set before it is set up, given back at the close), the
// caller's rate for a job without "plugins". *frameRate: the rate the song
// renders at.
bool SongSession_SetRate(SongSession* session, const SongEngine* engine, const SongJob& job, uint32_t* frameRate,
                         std::string* error);
// The job's "format" (s16 when it names none) for the file it writes,
// given back at the close.
void SongSession_SetFormat(SongSession* session, const SongJob& job);
// The job's "master_effects", in order, each set up as a plug-in is.
bool SongSession_LoadMasterEffects(SongSession* session, const SongJob& job, std::string* error);
bool SongSession_LoadEncoder(SongSession* session, const std::string& path, std::string* error);
void SongSession_Close(SongSession* session);

// A plug-in's effect name, or the file's name when it gives none.
std::string SongSession_PluginName(SongSession* session, size_t plugin);
// A parameter of the session's plug-in (by position) by name or index, as
// --param finds it; -1 with a sentence when it has none such.
int32_t SongSession_FindParameter(SongSession* session, size_t plugin, const std::string& name, std::string* error);
// The same of one of the job's effects (by position in session->effects).
int32_t SongSession_FindEffectParameter(SongSession* session, size_t effect, const std::string& name,
                                        std::string* error);
// The library's text for the last failure on this thread.
std::string SongSession_LastError(SongSession* session);
