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
#define ORVANE_PLUGIN_OWN_PROCESS 0x8 /* served from a bridge process of its own */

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

/* ---- Live playback ---- */

/* Real-time priorities the player thread may be granted. */
#define ORVANE_REALTIME_NONE 0      /* the system's normal scheduling */
#define ORVANE_REALTIME_FIFO 1      /* SCHED_FIFO (Linux) */
#define ORVANE_REALTIME_PRO_AUDIO 2 /* the multimedia class "Pro Audio" (Windows) */

/* What VstHost_GetLiveInfo fills. The caller sets Size to
   sizeof(OrvaneLiveInfo); the library sets it to the bytes it filled.
   While a player plays, its figures; while none does, Timing, PeriodFrames,
   Buffers, LatencyFrames and Device are what the next start takes, and the
   rest what the last player left (zero before any). */
typedef struct OrvaneLiveInfo {
    int32_t Size;
    int32_t Playing;        /* 1 while a player has its device open */
    int32_t Timing;         /* 0 offsets from the next block, 1 stamped */
    int32_t PeriodFrames;   /* the block the plug-ins render */
    int32_t Buffers;        /* blocks queued on the device */
    int32_t SampleRate;
    int32_t LatencyFrames;  /* from an event's stamp to the device's output */
    int32_t RealTime;       /* ORVANE_REALTIME_* granted to the player thread */
    int64_t LateEvents;     /* stamped events that came after their block was rendered */
    int64_t Underruns;      /* the device's own count */
    int64_t FramesConsumed; /* the device's frame clock */
    int64_t StampFrame;     /* the live frame an event sent now with offset 0 is due at */
    int32_t DevicePeriodFrames; /* the device's own period and ring as granted, 0 unknown */
    int32_t DeviceBufferFrames;
    int32_t ThroughPlug;    /* 1 when ALSA's plug converts for the device */
    char Device[96];        /* the device as chosen ("alsa:hw:1,0") */
    char Opened[96];        /* what was opened ("default", "wave mapper") */
} OrvaneLiveInfo;
/* ---- JACK ---- */

/* What VstHost_GetJackStatus fills. The caller sets Size to
   sizeof(OrvaneJackStatus); the library fills what fits and sets Size to the
   bytes it filled. Counters run from the library's load on. */
typedef struct OrvaneJackStatus {
    int32_t Size;
    int32_t Running;       /* 1 while the JACK device plays */
    int32_t ServerGone;    /* 1 when the server shut the client down */
    int32_t SampleRate;    /* JACK's rate, Hz */
    int32_t Period;        /* JACK's period, frames: the mix is rendered at this size */
    int32_t LatencyFrames; /* from the period's first frame to the speakers, as JACK reports it */
    int32_t Priority;      /* the callback's real-time priority; 0 none; -1 not yet known */
    int32_t Reserved;
    int64_t Callbacks;        /* periods JACK asked for */
    int64_t Underruns;        /* periods played as silence: the engine was held by a load or another call */
    int64_t Xruns;            /* periods the server reported late */
    int64_t MidiEvents;       /* events from midi_in handed to at least one plug-in */
    int64_t MidiDropped;      /* events from midi_in that reached no plug-in (no route, full queue) */
    int64_t RecordingDropped; /* frames the recording lost because its writer fell behind */
    int64_t LongestCallbackMicros; /* the longest one callback took, in microseconds */
    int64_t PluginsSkipped;   /* a plug-in's block played silent: another thread was inside the plug-in */
    char ClientName[64];      /* as JACK named the client */
} OrvaneJackStatus;

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_TYPES_H */
