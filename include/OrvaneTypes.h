/*
 * The records and constants of the Orvane interface, the ones its functions
 * take and give: include/Orvane.h includes this header, so a caller includes
 * Orvane.h alone. The library's own parts below the export table include
 * this one and not Orvane.h. Plain C99, like Orvane.h.
 */
#ifndef ORVANE_TYPES_H
#define ORVANE_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pass this to Eventint to open the MIDI event gate. */
#define ORVANE_EVENT_GATE 0x4F52564E

/* The record VstHost_CreateOutFile reads: 8 bytes, little-endian, no gaps. */
#pragma pack(push, 1)
typedef struct OrvaneOutputFormat {
    int32_t SampleRate; /* Hz: the WAV header's rate or the encoder's input rate */
    uint16_t Channels;  /* WAV or FLAC channel count; for MP3 2 is stereo, 1 mono */
    uint16_t Bitrate;   /* MP3 bit rate in kbit/s; not read for WAV or FLAC */
} OrvaneOutputFormat;
#pragma pack(pop)

/* Modes of VstHost_CreateOutFile. A WAV mode with a path ending in ".flac"
   writes FLAC too. */
#define ORVANE_OUTPUT_WAV 0
#define ORVANE_OUTPUT_MP3 1
#define ORVANE_OUTPUT_FLAC 2

/* ---- Plug-in facts ---- */

/* Flags of OrvanePluginInfo. */
#define ORVANE_PLUGIN_INSTRUMENT 0x1 /* a synth; without it an effect */
#define ORVANE_PLUGIN_EDITOR 0x2     /* has an editor window */
#define ORVANE_PLUGIN_CHUNKS 0x4     /* saves its programs as opaque chunks */

/* Categories of OrvanePluginInfo, as the plug-in reports itself. */
#define ORVANE_CATEGORY_UNKNOWN 0
#define ORVANE_CATEGORY_EFFECT 1
#define ORVANE_CATEGORY_SYNTH 2
#define ORVANE_CATEGORY_ANALYSIS 3
#define ORVANE_CATEGORY_MASTERING 4
#define ORVANE_CATEGORY_SPATIALIZER 5
#define ORVANE_CATEGORY_ROOM_FX 6
#define ORVANE_CATEGORY_SURROUND_FX 7
#define ORVANE_CATEGORY_RESTORATION 8
#define ORVANE_CATEGORY_OFFLINE_PROCESS 9
#define ORVANE_CATEGORY_SHELL 10
#define ORVANE_CATEGORY_GENERATOR 11

/* What VstPlugin_GetInfo fills. The caller sets Size to the size of the
   record it knows (sizeof(OrvanePluginInfo)); the library fills the fields
   that fit in both its own record and the caller's and sets Size to the
   number of bytes it filled, so the record can grow at its end. */
typedef struct OrvanePluginInfo {
    int32_t Size;
    int32_t UniqueId;   /* the plug-in's four-character ID as a number */
    int32_t Version;    /* the plug-in's own version */
    int32_t Inputs;     /* audio inputs */
    int32_t Outputs;    /* audio outputs */
    int32_t Parameters; /* as VstPlugin_GetParameterCount */
    int32_t Programs;   /* the programs the plug-in declares */
    int32_t Flags;      /* ORVANE_PLUGIN_* */
    int32_t Category;   /* ORVANE_CATEGORY_* */
} OrvanePluginInfo;

/* ---- Program files ---- */

/* Kinds of OrvanePresetFileInfo. */
#define ORVANE_PRESET_PARAMETERS 1 /* parameter values ("FxCk") */
#define ORVANE_PRESET_CHUNK 2      /* the plug-in's own block ("FPCh") */

/* What VstHost_ReadPresetFile fills, as VstPlugin_LoadPreset reads the
   file. The caller sets Size to sizeof(OrvanePresetFileInfo); the library
   sets it to the bytes it filled. */
typedef struct OrvanePresetFileInfo {
    int32_t Size;
    int32_t Kind;     /* ORVANE_PRESET_*: chosen by the byte at offset 9 alone */
    int32_t Marked;   /* 1 when the file bears "CcnK" and the fxMagic of its
                         kind, as VstPlugin_SavePreset writes them; a load
                         does not test them */
    int32_t UniqueId; /* the plug-in it is for (fxID), big-endian in the file */
    int32_t Values;   /* the parameter values it announces, or the bytes of
                         its block (everything behind the 60-byte header) */
    char Name[32];    /* its program name, zero-terminated */
} OrvanePresetFileInfo;

/* ---- Files ---- */

/* Answers of VstHost_DescribeFile. */
#define ORVANE_FILE_UNREADABLE 0       /* no such file, or it cannot be opened */
#define ORVANE_FILE_LIBRARY 1          /* a library of the kind this build loads */
#define ORVANE_FILE_FOREIGN_LIBRARY 2  /* a library of another system, machine or width */
#define ORVANE_FILE_NOT_LIBRARY 3      /* no library at all: a program, a text file... */

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_TYPES_H */
