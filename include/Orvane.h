/*
 * Orvane: host several VST 2 instrument plug-ins, mix them into 16-bit
 * stereo at 44100 Hz, play the mix live and record it to WAV or MP3.
 *
 * Plug-ins are named by their index in the host's list: the first loaded is
 * 0, the next 1, and unloading one moves every plug-in behind it down by one.
 * An index that names no plug-in (negative, not below the count, or any index
 * while the host is not initialised) gets the function's "no plug-in" answer
 * and changes nothing.
 *
 * Three result conventions stand side by side, as each comment says:
 * -1 (all bits set) for success and 0 for failure in the host and plug-in
 * control families; 1 for success and 0 for failure (2 and 3 for particular
 * cases) in the recording and encoder families; plain counts and indices
 * with -1 or 0 for "no plug-in".
 *
 * Boolean arguments are read from their low 8 bits only.
 *
 * Threads: each function says whether it takes the engine lock (so it waits
 * while a mix, an offline block or the player's block is rendered) and what
 * the caller must not run beside it. The engine lock lives as long as the
 * library, so a function that takes it is safe from any thread at any time
 * the host is up. The per-plug-in functions that take no engine lock are
 * safe beside loads and unloads too: an index names the plug-in that holds
 * it at the moment of the call (or none), and an unload waits until the
 * calls still inside that plug-in have returned. A plug-in is entered by one
 * thread at a time: a request waits while the plug-in renders a block, and
 * a render waits for a request under way (parameter values excepted, which
 * plug-ins take from any thread). Instances of one plug-in library start
 * and close one at a time; those of different libraries beside each other.
 *
 * On Windows every function is __stdcall and exported undecorated from
 * Orvane.dll, 32-bit or 64-bit (x64 has a single calling convention, so
 * there __stdcall changes nothing). Link with the import library beside the
 * DLL, lib/libOrvane.dll.a (MinGW) or Orvane.lib (Microsoft's tools), or
 * load it and look the plain names up. On Linux the same names are exported
 * from libOrvane.so with the default calling convention.
 *
 * On 64-bit Windows the way out of a fault inside a plug-in is found through
 * the unwind data of each function on the stack. Plug-in code without
 * unwind data (hand-written assembly that declares none, code generated at
 * run time) cannot be guarded: a fault in it ends the process.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdint.h>

/* The records and constants the functions below take and give. */
#include "OrvaneTypes.h"

#if defined(_WIN32)
#define ORVANE_CALL __stdcall
#if defined(ORVANE_BUILDING)
#define ORVANE_API __declspec(dllexport)
#else
#define ORVANE_API __declspec(dllimport)
#endif
#else
#define ORVANE_CALL
#define ORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ORVANE_EVENT_GATE (for Eventint) and OrvaneOutputFormat (for
   VstHost_CreateOutFile) are in OrvaneTypes.h. */

/* ---- Host set-up ---- */

/* Creates the host state. -1 when the host is ready afterwards (a second call
   while ready changes nothing); 0 when it could not be created. */
/* Threads: Takes the engine lock. Not beside any other call of this library. */
ORVANE_API int32_t ORVANE_CALL VstHost_Init(void);
/* Closes every plug-in (last index first) and tears the host down. Stop
   playback and recording first: teardown does neither. */
/* Threads: Takes the engine lock. Not beside any other call; stop playback and recording first. */
ORVANE_API void ORVANE_CALL VstHost_Free(void);
/* Number of loaded plug-ins; 0 when the host is not initialised. */
/* Threads: No lock. Any thread; beside loads and unloads it is the count of that moment. */
ORVANE_API int32_t ORVANE_CALL VstHost_GetPluginCount(void);

/* ---- Plug-in loading ---- */

/* Loads, opens and sets up a plug-in library. The new plug-in's index, or -1
   when nothing was loaded (no such library, no entry function, no instance,
   a fault in its entry function, or the host not initialised). A new plug-in
   is silent until VstPlugin_SetActive switches it on; its volume starts at
   100 percent. */
/* Threads: Takes the engine lock only to enter the list: the plug-in starts up without it, so playback and mixes go on. Any thread, but not beside VstHost_Free. */
ORVANE_API int32_t ORVANE_CALL VstHost_LoadPlugin(const char* path);
/* Closes and unloads one plug-in. -1 unloaded; 0 no plug-in. */
/* Threads: Takes the engine lock only to leave the list: the plug-in closes without it, once the calls still inside it have returned. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_Free(int32_t index);

/* ---- MIDI ---- */

/* Opens the event gate with ORVANE_EVENT_GATE; any other value closes it. */
/* Threads: No lock. Any thread. */
ORVANE_API void ORVANE_CALL Eventint(uint32_t value);
/* Sets how many events a plug-in may queue between render passes (at most
   2048; 0 or less admits none). */
/* Threads: No lock. Any thread. */
ORVANE_API void ORVANE_CALL CreateMidiEvents(int32_t limit);
/* Queues one MIDI event for a plug-in, handed over at its next render pass.
   The status byte is statusA + statusB (modulo 256); deltaFrames is the
   offset from the start of the next rendered block. At hand-over a plug-in
   gets its events in the order of their offsets (events with one offset in
   the order sent), each offset clamped into the block. Events are handed
   over only to a plug-in that is switched on and processes a block of at
   least one frame: a switched-off plug-in's queue is dropped, and a block of
   no frame leaves the queue for the next one. Reports nothing. */
/* Threads: Takes the engine lock. Any thread. */
ORVANE_API void ORVANE_CALL SendFixData(int32_t index, uint8_t statusA, uint8_t statusB,
                                        uint8_t data1, uint8_t data2, int32_t deltaFrames);
/* Does nothing; kept for callers that call it. */
/* Threads: No lock. Any thread. */
ORVANE_API void ORVANE_CALL FreeMidiEvents(void);

/* ---- Mixing ---- */

/* Renders every plug-in over one block and mixes them into the caller's
   interleaved 16-bit stereo block of byteCount bytes (byteCount / 4 frames).
   With 0 to 3 bytes no frame is written, but every plug-in still gets a
   pass of 0 frames (its queued events wait for the next block); a negative
   count does nothing. */
/* Threads: Takes the engine lock. for the whole mix. Any thread. */
ORVANE_API void ORVANE_CALL VstPlugin_MixerOutput(int16_t* block, int32_t byteCount);
/* Sets a plug-in's gain in percent (100 is unity, negative inverts). */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API void ORVANE_CALL VstPlugin_SetVolume(int32_t index, int32_t percent);
/* A plug-in's gain in percent, truncated (70 reads back as 69); 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetVolume(int32_t index);
/* Switches a plug-in off and on again (effMainsChanged 0, then 1). */
/* Threads: Takes the engine lock. Any thread. */
ORVANE_API void ORVANE_CALL VstPlugin_Reset(int32_t index);

/* ---- MP3 encoder library ---- */

/* Loads an encoder library with the BladeEnc interface. 1 loaded; 0 it does
   not load or lacks an entry point; 3 a library is loaded already. */
/* Threads: No lock. Only while recording is off. */
ORVANE_API int32_t ORVANE_CALL VstHost_LoadLameDll(const char* path);
/* 1 the encoder library was released; 0 none was loaded. */
/* Threads: No lock. Only while recording is off; an MP3 stream still open is ended under the engine lock. */
ORVANE_API int32_t ORVANE_CALL VstHost_UnLoadLameDll(void);

/* ---- Recording ---- */

/* Opens the output file: mode 0 WAV, 1 MP3, 2 FLAC (ORVANE_OUTPUT_*; mode 0
   with a path ending in ".flac" writes FLAC too). 1 open; 0 otherwise (also
   when the WAV header cannot be written: then nothing is left open). */
/* Threads: Takes the engine lock. Only while recording is off. */
ORVANE_API int32_t ORVANE_CALL VstHost_CreateOutFile(const char* path, int32_t mode,
                                                     const OrvaneOutputFormat* format);
/* Starts recording; silenceLive 1 silences the live player (for offline
   rendering), 0 lets it play, other values leave it. 1 started; 0 already on. */
/* Threads: Takes the engine lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_StartWriteOutFile(int32_t silenceLive);
/* Stops recording (an MP3 stream is flushed). 1 stopped; 0 was not on. */
/* Threads: Takes the engine lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_StopWriteOutFile(int32_t silenceLive);
/* Renders one block of byteCount bytes offline straight into the output file
   (a WAV file takes it even while recording is off; an MP3 file only while a
   stream runs). Only whole frames are written: bytes after the last one are
   not. 0 to 3 still renders (queued MIDI waits for the next block) and writes nothing;
   a negative count does nothing. */
/* Threads: Takes the engine lock. for the whole block. Any thread. */
ORVANE_API void ORVANE_CALL VstHost_DoWriteOutFile(int32_t byteCount);
/* Finishes and closes the output file. 1 closed, everything written; 2
   closed, but part of the recording could not be written (a full disk: the
   file keeps what came before the fault, with a header that says so); 0
   nothing to close. */
/* Threads: Takes the engine lock. Only while recording is off. */
ORVANE_API int32_t ORVANE_CALL VstHost_CloseOutFile(void);

/* ---- Playback ---- */

/* Sets the wave-out format (pass 44100, 2, 16) and starts playback when
   startNow is true. */
/* Threads: No lock. Not beside another playback call. */
ORVANE_API void ORVANE_CALL VstHost_InitSound(int32_t sampleRate, int32_t channels,
                                              int32_t bitsPerSample, int32_t startNow);
/* Starts live playback on the player thread; returns once the device is open
   or has failed to open. */
/* Threads: No lock. Not beside another playback call; the player thread then renders under the engine lock, one block at a time. */
ORVANE_API void ORVANE_CALL VstHost_SoundPlay(void);
/* Stops live playback and waits for the player thread. */
/* Threads: No lock. Not beside another playback call. */
ORVANE_API void ORVANE_CALL VstHost_SoundStop(void);
/* The same as VstHost_SoundStop; the format stays set. */
/* Threads: No lock. Not beside another playback call. */
ORVANE_API void ORVANE_CALL VstHost_SoundFree(void);

/* ---- Plug-in information, programs and activation ---- */

/* Copies the plug-in's vendor into buffer, at most len bytes and always
   zero-terminated within them; with len 256 or more the plug-in is not asked.
   -1 the plug-in exists; 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetVendorString(int32_t index, char* buffer, int32_t len);
/* The plug-in's effect name, as VstPlugin_GetVendorString. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetEffectName(int32_t index, char* buffer, int32_t len);
/* Number of program names read at load; -1 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetProgramCount(int32_t index);
/* Copies the name at a position of the program list, at most count bytes
   (count capped at 255; a name that fills them has no terminating zero).
   -1 copied; 0 no plug-in or no such entry. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetProgramName(int32_t index, int32_t program,
                                                        char* buffer, int32_t count);
/* Selects a program of the plug-in. -1 done; 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetProgram(int32_t index, int32_t program);
/* The program last selected through VstPlugin_SetProgram; -1 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetCurrentProgramIndex(int32_t index);
/* Switches the plug-in's audio processing on or off. 1 done; 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetActive(int32_t index, int32_t active);
/* 1 processing is on; 0 off, or no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetActive(int32_t index);

/* ---- Editor ---- */

/* Opens the plug-in's editor inside the caller's window (an HWND on Windows,
   an X11 window id on Linux). -1 sent; 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_OpenEditor(int32_t index, void* window);
/* -1 closed; 0 no plug-in or the editor was not open. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_CloseEditor(int32_t index);
/* Gives the plug-in idle time. -1 done; 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_EditIdle(int32_t index);
/* Editor height in pixels; 0 no plug-in or no rectangle. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetEditorHeight(int32_t index);
/* Editor width in pixels, at least 60; 0 no plug-in or no rectangle. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetEditorWidth(int32_t index);

/* ---- Presets ---- */

/* Loads a program file into the plug-in's current program. 0 handed over;
   1 no plug-in or the file cannot be opened; 2 the file is another plug-in's. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_LoadPreset(int32_t index, const char* path);
/* Saves the plug-in's current program as a program file. Reports nothing. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API void ORVANE_CALL VstPlugin_SavePreset(int32_t index, const char* path);

/* ==== Extensions ====
 * Functions beyond the 39 above, with the same conventions: __stdcall on
 * Windows, a plug-in index that names no plug-in gets the failure result,
 * and none takes the engine lock unless its comment says so. Their results
 * are 1 for success and 0 for failure unless the comment says otherwise.
 */

/* ---- Parameters ---- */

/* The plug-in's number of parameters; -1 no plug-in. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterCount(int32_t index);
/* A parameter's name, its unit ("dB", "Hz") and its value as the plug-in
   displays it, copied into buffer at most len bytes and always zero-terminated
   within them (len 1 to 255). 1 written; 0 no plug-in, no such parameter or
   a len outside 1 to 255. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterName(int32_t index, int32_t param,
                                                          char* buffer, int32_t len);
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterLabel(int32_t index, int32_t param,
                                                           char* buffer, int32_t len);
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetParameterDisplay(int32_t index, int32_t param,
                                                             char* buffer, int32_t len);
/* A parameter's value, 0 to 1; 0.0 no plug-in, no such parameter or a fault
   in the plug-in. */
ORVANE_API float ORVANE_CALL VstPlugin_GetParameter(int32_t index, int32_t param);
/* Sets a parameter to value, clamped to 0 to 1 (NaN counts as 0). 1 set;
   0 no plug-in, no such parameter or a fault in the plug-in. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetParameter(int32_t index, int32_t param, float value);

/* ---- Plug-in facts ---- */

/* OrvanePluginInfo, its ORVANE_PLUGIN_* flags and ORVANE_CATEGORY_* values
   are in OrvaneTypes.h. 1 filled; 0 no plug-in, a null info or a Size below
   36 (the first record, up to and including Category). */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetInfo(int32_t index, OrvanePluginInfo* info);

/* ---- Host ---- */

/* Copies into buffer (at most len bytes, always zero-terminated within them)
   why the last failing call on this thread that reports a reason failed: a
   plug-in load, an output file that could not be created or written
   (VstHost_CreateOutFile answering 0, VstHost_CloseOutFile answering 2,
   with the system's reason), or an extension above. Calls that succeed
   leave the text.
   The text's full length in bytes; 0 when nothing has failed on this thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_GetLastError(char* buffer, int32_t len);
/* The library's version packed as major << 16 | minor << 8 | patch
   (0x010200 is 1.2.0). ORVANE_VERSION is the version of this header: a
   caller can check that the library it loaded is at least as new. */
#define ORVANE_VERSION 0x010100
ORVANE_API int32_t ORVANE_CALL VstHost_GetVersion(void);

/* ---- Rendering ---- */

/* How many threads render the plug-ins of one mix (VstPlugin_MixerOutput,
   VstHost_DoWriteOutFile, playback): 1 to 64; a larger n counts as 64, and n
   below 1 changes nothing (a query). With 1, the default, every plug-in is
   called on the thread that mixes, as ever; with more, a pool of that many
   threads kept by the library renders one plug-in each at a time while the
   mix waits, and the output is the same bits. Until set, the count comes
   from the environment variable ORVANE_RENDER_THREADS, else 1. The threads
   start or end at the next mix and end at VstHost_Free. Returns the count
   in effect from the next mix on. */
/* Threads: Takes no lock. Any thread, also while a mix runs. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetRenderThreads(int32_t n);

/* ---- Isolation ---- */

/* Which plug-ins later loads serve from a bridge process of their own, where
   a crash, a hang, exit, abort, a stack overflow or a corrupted heap ends only
   that process: the slot is switched off and answers every later call with
   its failure result, while the other plug-ins play on. mode is "auto" (the
   default: plug-ins this build cannot load itself, when a bridge for their
   kind is there: Windows plug-ins under Wine on Linux, the other width on
   Windows), "all",
   "off", or file-name patterns with * and ?, separated by commas, colons or
   blanks ("Zyn*.so,/opt/unstable/?*": a pattern with a slash is matched against
   the whole path). NULL or "" hands the choice back to the environment
   variable ORVANE_BRIDGE, else to bridge= in orvane.conf in the library's
   folder, else auto. The bridge programs go beside the library (or in the
   folder ORVANE_BRIDGE_FOLDER names); a plug-in whose bridge is not there
   fails its load with the reason. 1 taken;
   0 a mode of nothing but separators or over 1023 bytes (nothing changes). */
/* Threads: Takes no lock. Any thread; loads that have begun keep their choice. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetBridgeMode(const char* mode);

/* ---- Engine clock ---- */

/* The rate the engine renders at, in frames per second: 22050 to 192000
   (44100 until set). Plug-ins are set up for it at load (effSetSampleRate)
   and told it with every block, the host callback answers it, the mix,
   VstPlugin_MixerOutput and VstHost_DoWriteOutFile deliver audio at it, and
   the player opens the device at it when VstHost_InitSound was given 44100.
   Plug-ins already loaded are told the new rate at once, each switched off
   (effMainsChanged 0), told (effSetSampleRate) and switched on again, as
   when a host's device changes its rate; bridged plug-ins alike. 0 hands
   the choice back to the environment variable ORVANE_SAMPLE_RATE, else
   sample_rate = in orvane.conf, else 44100. 1 taken; 0 a rate out of range,
   or playback on or an output file open (their rate was fixed when they
   began): nothing changes. */
/* Threads: Takes the engine lock. Not beside playback or recording calls. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetSampleRate(int32_t rate);
/* What plug-ins read as the time (audioMasterGetTime). 0 fixed (the
   default): position 0, 120 BPM, 4/4, the record every plug-in has always
   seen. 1 running: the position counts every frame rendered from now on (by
   VstPlugin_MixerOutput, VstHost_DoWriteOutFile and playback alike), from 0
   again at each call with 1; ppqPos and the bar start follow the tempo and
   signature of VstHost_SetTempo; the playing, ppqPos, tempo, bars and
   signature flags are set. -1 hands the choice back to ORVANE_TRANSPORT,
   else transport = in orvane.conf ("running" or "fixed"), else fixed. Every
   plug-in of one block reads the same record, made before the block
   renders. 1 taken; 0 any other mode. */
/* Threads: Takes the engine lock. Any thread; takes effect at the next block. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetTransport(int32_t mode);
/* The running transport's tempo (quarter notes per minute, above 0 and at
   most 999) and time signature (numerator 1 to 64; denominator 1, 2, 4, 8,
   16 or 32); 120 and 4/4 until set. A change while running goes on from
   where the transport stands. The fixed record keeps 120 and 4/4.
   1 taken; 0 out of range (nothing changes). */
/* Threads: Takes the engine lock. Any thread; takes effect at the next block. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetTempo(double bpm, int32_t numerator, int32_t denominator);
/* ---- Output sample format ---- */

/* The samples of the WAV and FLAC files VstHost_CreateOutFile makes from now
   on: bits 16 with isFloat 0 (the default, the 16-bit files as ever), 24 or
   32 with isFloat 0 (PCM), 32 with isFloat 1 (IEEE float, the mix as made,
   not clamped). Deeper files take the mix before it is brought to 16 bits.
   A FLAC file holds 16 bits for 16, else 24. Until set, the environment
   variable ORVANE_SAMPLE_FORMAT, else sample_format = in orvane.conf in the
   library's folder (s16, s24, s32 or f32), else 16 bits. A file that is open
   keeps its format. 1 taken; 0 any other pair (nothing changes). */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetOutputSampleFormat(int32_t bits, int32_t isFloat);

/* ---- Program files ---- */

/* Reads a program file's header the way VstPlugin_LoadPreset reads it, and
   fills info (see OrvanePresetFileInfo in OrvaneTypes.h): which kind a load
   takes it for, whether it bears a program file's marks, the plug-in it is
   for, its values and its program name. Nothing is sent to any plug-in, and
   no host is needed. 1 filled; 0 the file cannot be opened or ends before
   the header of its kind, or a null info or a Size below the record's. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_ReadPresetFile(const char* path, OrvanePresetFileInfo* info);

/* ---- Files ---- */

/* What a file is, read from its first bytes as a load that fails tells it:
   "a 64-bit Windows DLL (x86-64)", "an ELF library for ARM64", "not a
   library (a text file)". The text goes into buffer, at most len bytes and
   always zero-terminated within them; with a null path it says what this
   build loads ("32-bit Windows DLLs (x86)") and the answer is 1. Answers
   ORVANE_FILE_LIBRARY (1) for a library of the kind this build loads,
   ORVANE_FILE_FOREIGN_LIBRARY (2) for one of another kind, whatever a
   bridge may make of it, ORVANE_FILE_NOT_LIBRARY (3) for no library at all,
   and ORVANE_FILE_UNREADABLE (0) for a file that cannot be read (the text
   is then empty), a null buffer or a len below 1. Nothing is loaded. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_DescribeFile(const char* path, char* buffer, int32_t len);
/* The plug-ins a file offers, one a line, each as the path that loads it
   with VstHost_LoadPlugin: "file.clap#id" for each plug-in of a CLAP file's
   factory and "bundle.vst3#Class name" for each audio module class of a
   VST 3 module when it has more than one, else the path itself (a VST 2
   library; a path that chooses one already; a file only a bridge loads,
   whose bridge gives the plug-in a load of it gives). The file's library
   is loaded in this process and its factory asked, but no plug-in is
   made: a scan that must survive a faulty file calls it in a process it
   can lose. No host is needed. The text goes into buffer, at most len bytes
   and always zero-terminated within them. The text's full length in bytes
   (more than len - 1: ask again with a larger buffer); 0 when the file
   cannot be read, is no plug-in library, will not load or offers no
   plug-in, with the reason for VstHost_GetLastError. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_ListFilePlugins(const char* path, char* buffer, int32_t len);

/* ---- Effects, pan and the float mix ---- */

/* An effect is any plug-in that takes audio inputs, loaded into a chain:
   after an instrument (its own chain), or on the whole mix (the master
   chain). Each effect of a chain hears what the one before it gave, the
   first the instrument's float sound (never rounded to 16 bits); the last
   one's output is what the mix hears of the instrument, at the
   instrument's volume and pan. The master chain runs over the sum of all
   instruments. An effect is a plug-in slot like any other: it takes the
   next index, VstHost_GetPluginCount counts it, and every per-plug-in
   function works on it (names, programs, parameters, presets, editor,
   info, reset, free), with these meanings:
   - VstPlugin_SetVolume is its wet level: the effect's output at that gain
     and its input at (100 - volume) percent; 100, the default, replaces
     the input with the output, 0 passes the input on unchanged.
   - VstPlugin_SetActive 0 passes the input on unchanged (a bypass); an
     effect starts switched on, and a fault in it switches it off.
   - SendFixData queues MIDI for it as for an instrument.
   - VstPlugin_Free takes it out of its chain; freeing an instrument frees
     its effects with it (every plug-in behind them moves down by the
     number freed).
   An effect is never mixed as a source of its own. */

/* Master chain, as VstPlugin_GetChain answers it. */
#define ORVANE_MASTER_CHAIN (-2)

/* Loads the effect at path as the last of the instrument's chain. The
   effect's index, or -1 when nothing was added: no plug-in at index, index
   an effect (an effect has no chain of its own), a plug-in with no audio
   input, or any reason VstHost_LoadPlugin fails for (VstHost_GetLastError
   says which). */
/* Threads: Takes the engine lock only to enter the list, as VstHost_LoadPlugin. Any thread, but not beside VstHost_Free. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_AddEffect(int32_t index, const char* path);
/* The same for the master chain, run over the whole mix. */
/* Threads: Takes the engine lock only to enter the list. Any thread, but not beside VstHost_Free. */
ORVANE_API int32_t ORVANE_CALL VstHost_AddMasterEffect(const char* path);
/* The chain a plug-in is in: for an effect, its instrument's index (at the
   moment of the call) or ORVANE_MASTER_CHAIN; -1 for an instrument, or no
   plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetChain(int32_t index);
/* Places an instrument from -100 (left) to 100 (right), 0 the centre;
   values beyond are taken as the nearest end. The pan is constant-power
   with unity at the centre: the left gain is sqrt(2) cos(t), the right
   sqrt(2) sin(t), t = (pan + 100) / 200 x 90 degrees, so at 0 both
   channels keep their level, at -100 or 100 one channel is silent and the
   other 3 dB up. A stereo instrument's two channels are scaled so (a
   balance); an instrument with one output is heard on both channels, at
   its own level in each at the centre, and placed by the same gains. It
   applies after the instrument's effects. 1 set; 0 no plug-in, or an
   effect (which has no pan). */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_SetPan(int32_t index, int32_t pan);
/* An instrument's pan, -100 to 100; 0 no plug-in. */
/* Threads: No engine lock. Any thread, also beside loads and unloads. */
ORVANE_API int32_t ORVANE_CALL VstPlugin_GetPan(int32_t index);
/* As VstPlugin_MixerOutput, into frames frames of interleaved float stereo
   (2 x frames floats, +1.0 full scale, not clamped): the mix before any
   16-bit rounding. With frames 0 or less, or a null block, nothing is
   written, but every plug-in still gets a pass of 0 frames. The 16-bit
   mix is this one rounded whenever effects, a pan or a one-output
   instrument take part; without them it is the 16-bit mix it always was. */
/* Threads: Takes the engine lock for the whole mix. Any thread. */
ORVANE_API void ORVANE_CALL VstPlugin_MixerOutputFloat(float* block, int32_t frames);
/* ---- Songs ---- */

/* A song render: a MIDI file through plug-ins, offline into a file or to the
   caller, or live on the sound device, from a job description, the JSON
   object of one line of an `orvane batch` jobs file:
     {"midi": "song.mid", "out": "song.wav",
      "plugins": [{"path": "synth.so", "program": 3, "preset": "pad.fxp",
                   "params": {"Cutoff": 0.4, "7": 1.0}, "volume": 80}],
      "tail": 2.0, "channel_map": "1=1,10=2", "encoder": "lame_enc.dll",
      "bitrate": 192, "threads": 2}
   and the studio's members: "rate" (22050 to 192000, set before the
   plug-ins load), "format" ("s16", "s24", "s32", "f32": the WAV file's
   samples; FLAC, by a .flac "out", s16 or s24), "fixed_time" (true: the
   plug-ins see the fixed record instead of the song's time), a plug-in's
   "pan" (-100 to 100) and "effects" (a list of plug-ins after it: path,
   program, preset, params, volume as wet level), and "master_effects" (the
   same, on the whole mix). A job's rate and format are given back as the
   caller had them once it is done; a job without "plugins" renders at the
   caller's rate and takes no other.
   A job with "plugins" starts from a fresh host state: the library sets up
   a host of its own, loads the plug-ins as the job says, renders and frees
   it all again; it is refused while the caller's host is set up
   (VstHost_Init without VstHost_Free). A job without "plugins" renders
   through the plug-ins of the caller's host as they are, which must be set
   up with at least one plug-in; the host stays as the song leaves it.
   OrvaneSongRun (all but Size may be zero): Progress is called after every
   block with the frames done and the total, and a non-zero answer stops the
   render there (the file keeps what was rendered); Audio gets every block as
   interleaved float stereo (the 16-bit mix over 32768, left first; with a
   "format" deeper than s16, the float mix itself, +1.0 full scale, as
   VstPlugin_MixerOutputFloat gives it); MidiData
   and MidiBytes give the MIDI file's bytes in place of the job's "midi";
   OutPath names the file to write in place of the job's "out"; with
   ORVANE_SONG_LIVE in Flags the song plays on the sound device, events
   queued as their time comes, and "out" (if any) records what is played.
   Answers ORVANE_SONG_OK (1); ORVANE_SONG_FAILED (0), with the reason in
   VstHost_GetLastError; ORVANE_SONG_STOPPED (2), stopped by Progress;
   ORVANE_SONG_PLUGIN_FAILED (3), rendered to the end but a plug-in faulted
   and was switched off. In every case VstHost_GetSongResult then holds the
   outcome as one JSON object: status, error, warnings, frames, levels, the
   plug-ins that failed (see docs/library.md). */
/* Threads: One song at a time in a process: a second render while one runs
   fails. Takes the engine lock for every block, as VstHost_DoWriteOutFile
   does; callbacks run on the calling thread, between blocks. */
#define ORVANE_SONG_FAILED 0
#define ORVANE_SONG_OK 1
#define ORVANE_SONG_STOPPED 2
#define ORVANE_SONG_PLUGIN_FAILED 3
#define ORVANE_SONG_LIVE 1
typedef int32_t(ORVANE_CALL* OrvaneSongProgress)(void* context, int64_t framesDone, int64_t framesTotal);
typedef void(ORVANE_CALL* OrvaneSongAudio)(void* context, const float* samples, int32_t frames, int64_t firstFrame);
typedef struct OrvaneSongRun {
    int32_t Size; /* sizeof(OrvaneSongRun) */
    int32_t Flags;
    void* Context;
    OrvaneSongProgress Progress;
    OrvaneSongAudio Audio;
    const uint8_t* MidiData;
    int32_t MidiBytes;
    const char* OutPath;
} OrvaneSongRun;
ORVANE_API int32_t ORVANE_CALL VstHost_RenderSong(const char* job, const OrvaneSongRun* run);
/* Copies the outcome of the last song render of this process (JSON text, see
   above; "" before the first) into buffer, at most len bytes and always
   zero-terminated within them. The text's full length in bytes. */
/* Threads: Takes no lock. Any thread, once the render has returned. */
ORVANE_API int32_t ORVANE_CALL VstHost_GetSongResult(char* buffer, int32_t len);
/* Checks a job description against the job schema without running it: 1 a
   job; 0 not one, with the reason in VstHost_GetLastError. Files are not
   looked at. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_CheckSongJob(const char* job);
/* Loads the plug-ins a job names ("plugins"; nothing else of the job is
   used) into the caller's host, which must be set up, each as the song render
   sets them up: its program, then its preset, then its parameters by name
   or number, then its volume, then its effects (each set up alike) and its
   pan; the processing switch (VstPlugin_SetActive) is
   left to the caller. The number of plug-ins loaded; -1 with the reason in
   VstHost_GetLastError, those loaded before the one that failed staying
   loaded. */
/* Threads: As VstHost_LoadPlugin, once for each plug-in. */
ORVANE_API int32_t ORVANE_CALL VstHost_LoadSongPlugins(const char* job);
/* Reads a jobs file (one job a line; blank lines and lines whose first
   character other than a blank is # are skipped) and calls line once for
   each job line, in order, with its line number from 1 and its text (a line
   end and a final carriage return taken off). The number of job lines; -1
   when the file cannot be read, with the reason in VstHost_GetLastError. */
/* Threads: Takes no lock. Any thread; line runs on the calling thread. */
typedef void(ORVANE_CALL* OrvaneSongJobLine)(void* context, int32_t line, const char* job);
ORVANE_API int32_t ORVANE_CALL VstHost_ReadSongJobs(const char* path, OrvaneSongJobLine line, void* context);
/* ---- Live playback ----
 * How the real-time player (VstHost_InitSound, VstHost_SoundPlay) plays:
 * each setting takes effect at the next start. Until one is set here the
 * environment variable, else the key in orvane.conf, counts: ORVANE_LIVE_TIMING
 * / live_timing ("stamped", or "next" for the default), ORVANE_PERIOD / period, ORVANE_BUFFERS /
 * buffers, ORVANE_DEVICE / device. Without any, the player plays as it always
 * has: wave-out, two buffers of 2048 frames, events from the start of the next
 * block. */

/* 0 (the default): an event sent while the player plays sounds at its
   deltaFrames from the start of the next block rendered. 1, stamped: it is
   stamped with the device's frame clock when it arrives and sounds that
   many frames after the stamp plus the output latency (VstHost_GetOutputLatency)
   plus its deltaFrames, which then count from the moment it was sent; one
   that comes too late for its frame sounds at the start of the next block
   and is counted (OrvaneLiveInfo.LateEvents). While the player is silenced
   (VstHost_StartWriteOutFile with 1), and offline, nothing is stamped.
   -1 hands the choice back to the setting. 1 taken; 0 another value. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetLiveTiming(int32_t timing);
/* The block the player renders and the plug-ins are given: 32 to 8192 frames
   (default 2048); -1 hands it back to the setting. 1 taken; 0 outside the range. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetPeriod(int32_t frames);
/* How many blocks the player keeps queued on the device: 2 to 16 (default 2);
   -1 hands it back to the setting. 1 taken; 0 outside the range. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetBuffers(int32_t buffers);
/* The sound device: "waveout" (the default: on Linux ALSA's default PCM),
   "waveout:N" (Windows' device N), "alsa" or "alsa:PCM" (any ALSA PCM name,
   "alsa:hw:1,0"), "jack", "wasapi" or "wasapi:NAME". A PCM that does not take
   the format itself is opened through ALSA's plug conversion. A kind this
   build has not got fails its start with the error box, and VstHost_GetLastError
   says so. NULL or "" hands the choice back to the setting. 1 taken; 0 a name
   of no device. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetDevice(const char* name);
/* Frames from an event's stamp to the device's output: the player's queue
   (period times buffers) and what the device reports beyond its clock. While
   no player plays, what the settings give. */
/* Threads: Takes the engine lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_GetOutputLatency(void);
/* Fills info (OrvaneLiveInfo in OrvaneTypes.h): the player's period, buffers,
   latency, late events, the device's underruns, its clock and what it
   granted. 1 filled; 0 a null info or a Size below the record's. */
/* Threads: Takes the engine lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_GetLiveInfo(OrvaneLiveInfo* info);

/* ---- Playback device and JACK ---- */

/* With the device "jack" (native builds), VstHost_SoundPlay opens a JACK
   client, by default named "orvane", with audio ports out_left and
   out_right connected to the system's playback ports and a MIDI input
   midi_in; the mix is rendered in JACK's process callback at its period
   and rate. When it cannot open (no libjack.so.0, no server running, the
   Windows builds), VstHost_SoundPlay plays nothing and VstHost_GetLastError
   says why. Events arriving on midi_in go to every plug-in at their frame
   offsets (see VstHost_SetMidiInMap), without the event gate; a live
   recording reaches its file through a writer thread of the library's. */
/* The JACK client's name (NULL or "": ORVANE_JACK_NAME, else jack_name =
   in orvane.conf, else "orvane") and whether its outputs are connected to
   the system's playback ports at the start (1 yes, 0 no, -1 the setting
   ORVANE_JACK_CONNECT / jack_connect =, default yes). 1 taken; 0 a name
   over 63 bytes. */
/* Threads: Takes no lock. Read at the next start of the JACK device. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetJackClient(const char* name, int32_t connect);
/* Which plug-ins the MIDI channels of midi_in reach: masks[c] (c 0 to 15,
   MIDI channels 1 to 16) has bit p set for plug-in p (0 to 63). NULL: every
   plug-in hears every channel, the default. Always 1. */
/* Threads: Takes no lock. Any thread, also while JACK plays. */
ORVANE_API int32_t ORVANE_CALL VstHost_SetMidiInMap(const uint64_t* masks);
/* Fills status (see OrvaneJackStatus in OrvaneTypes.h): whether the JACK
   device plays, its period, rate and latency, the real-time priority JACK
   gave its callback, and its counters. 1 filled; 0 a null status or a Size
   below 8. */
/* Threads: Takes no lock. The thread that starts and stops playback. */
ORVANE_API int32_t ORVANE_CALL VstHost_GetJackStatus(OrvaneJackStatus* status);
/* What this machine offers, one line each, "KIND\tNAME\tDESCRIPTION\n":
   KIND "output" (ALSA cards and PCMs, "jack" while a JACK server runs,
   Windows wave-out devices), "midi-in" (ALSA sequencer ports, JACK MIDI
   ports, Windows MIDI inputs) or "note" (why a kind offers nothing here,
   e.g. no JACK server, no ALSA sequencer). Copied into buffer, at most len
   bytes, always zero-terminated within them. The text's full length. */
/* Threads: Takes no lock. Any thread. */
ORVANE_API int32_t ORVANE_CALL VstHost_ListDevices(char* buffer, int32_t len);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
