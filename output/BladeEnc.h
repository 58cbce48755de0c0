// The BladeEnc encoder-library interface as this library uses it: the
// configuration block in its LAME form, the result codes and the five entry
// points. Written from the interface's published contract; only what the
// encoder bridge and its test encoders need is here.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define BE_CDECL __cdecl  // the caller removes the arguments
#else
#define BE_CDECL
#endif

// Results of the entry points.
typedef uint32_t BE_ERR;
const BE_ERR BE_ERR_SUCCESS = 0;
const BE_ERR BE_ERR_INVALID_FORMAT = 1;
const BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 2;
const BE_ERR BE_ERR_NO_MORE_HANDLES = 3;
const BE_ERR BE_ERR_INVALID_HANDLE = 4;
const BE_ERR BE_ERR_BUFFER_TOO_SMALL = 5;

// The encoder's stream handle: 32 bits in the Windows library. Encoders built
// for a 64-bit system keep a pointer in it, so it is as wide as one.
typedef uintptr_t HBE_STREAM;

// dwConfig: which form of the configuration block follows.
const uint32_t BE_CONFIG_MP3 = 0;
const uint32_t BE_CONFIG_LAME = 256;

// nMode.
const int32_t BE_MP3_MODE_STEREO = 0;
const int32_t BE_MP3_MODE_JSTEREO = 1;
const int32_t BE_MP3_MODE_DUALCHANNEL = 2;
const int32_t BE_MP3_MODE_MONO = 3;

// nPreset: the interface's high-quality preset.
const int32_t BE_PRESET_HIGH_QUALITY = 2;

// dwMpegVersion.
const uint32_t BE_MPEG1 = 1;
const uint32_t BE_MPEG2 = 0;

const uint32_t BeConfigSize = 332;

// The LAME form (dwConfig BE_CONFIG_LAME). Booleans are 32-bit, true is any
// non-zero value.
struct BE_CONFIG_LHV1 {
    uint32_t dwStructVersion;
    uint32_t dwStructSize;
    uint32_t dwSampleRate;    // input, Hz
    uint32_t dwReSampleRate;  // output, Hz; 0 lets the encoder choose
    int32_t nMode;
    uint32_t dwBitrate;       // kbit/s
    uint32_t dwMaxBitrate;    // kbit/s
    int32_t nPreset;
    uint32_t dwMpegVersion;
    uint32_t dwPsyModel;
    uint32_t dwEmphasis;
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader;
    int32_t bEnableVBR;
    int32_t nVBRQuality;
    uint32_t dwVbrAbr_bps;
    int32_t nVbrMethod;
    int32_t bNoRes;
    int32_t bStrictIso;
    uint16_t nQuality;
    uint8_t btReserved[238];  // the rest of the 332 bytes
};

struct BE_CONFIG {
    uint32_t dwConfig;
    union {
        BE_CONFIG_LHV1 LHV1;
    } format;
};

static_assert(sizeof(BE_CONFIG) == BeConfigSize, "the configuration block is 332 bytes");
static_assert(offsetof(BE_CONFIG, format) == 4, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwStructVersion) == 4, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwStructSize) == 8, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwSampleRate) == 12, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwReSampleRate) == 16, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.nMode) == 20, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwBitrate) == 24, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwMaxBitrate) == 28, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.nPreset) == 32, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwMpegVersion) == 36, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwPsyModel) == 40, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwEmphasis) == 44, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bPrivate) == 48, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bCRC) == 52, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bCopyright) == 56, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bOriginal) == 60, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bWriteVBRHeader) == 64, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bEnableVBR) == 68, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.nVBRQuality) == 72, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.dwVbrAbr_bps) == 76, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.nVbrMethod) == 80, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bNoRes) == 84, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.bStrictIso) == 88, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.nQuality) == 92, "layout");
static_assert(offsetof(BE_CONFIG, format.LHV1.btReserved) == 94, "layout");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(HBE_STREAM) == 4, "the 32-bit Windows library's stream handle is 32-bit");
#endif

// The version record beVersion fills; never read here.
struct BE_VERSION;

// The five entry points, looked up by these names.
typedef BE_ERR(BE_CDECL* BeInitStreamProc)(BE_CONFIG* config, uint32_t* samplesPerChunk,
                                           uint32_t* outputBufferSize, HBE_STREAM* stream);
typedef BE_ERR(BE_CDECL* BeEncodeChunkProc)(HBE_STREAM stream, uint32_t samples, int16_t* input,
                                            uint8_t* output, uint32_t* encodedBytes);
typedef BE_ERR(BE_CDECL* BeDeinitStreamProc)(HBE_STREAM stream, uint8_t* output, uint32_t* encodedBytes);
typedef BE_ERR(BE_CDECL* BeCloseStreamProc)(HBE_STREAM stream);
typedef void(BE_CDECL* BeVersionProc)(BE_VERSION* version);

#define BE_NAME_INIT_STREAM "beInitStream"
#define BE_NAME_ENCODE_CHUNK "beEncodeChunk"
#define BE_NAME_DEINIT_STREAM "beDeinitStream"
#define BE_NAME_CLOSE_STREAM "beCloseStream"
#define BE_NAME_VERSION "beVersion"
