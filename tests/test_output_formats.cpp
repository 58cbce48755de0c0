// Output sample formats: WAV files of 16, 24 and 32-bit PCM and 32-bit
// float and FLAC files of 16 and 24 bits, through the output-file calls
// and through the recording exports. Every file is read back: WAV by its
// chunks, FLAC through libFLAC's own decoder. The files stay in scratch/
// for check-sox-reads.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(ORVANE_HAVE_FLAC)
#include <FLAC/stream_decoder.h>
#endif

#include "RecordingSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "output/Output.h"
#include "output/PlayerTesting.h"
#include "output/Samples.h"

namespace {

// ---- Reading files back ----

struct ReadBack {
    bool ok = false;
    std::string why;
    // From a WAV header (a FLAC file fills channels, rate and bits only).
    uint16_t tag = 0, subTag = 0, channels = 0, bits = 0, validBits = 0, blockAlign = 0;
    uint32_t rate = 0, byteRate = 0, fmtSize = 0, mask = 0, riffSize = 0, dataSize = 0;
    bool hasFact = false;
    uint32_t factFrames = 0;
    size_t fileSize = 0;
    std::vector<int64_t> ints;   // PCM samples, interleaved
    std::vector<float> floats;   // float samples, interleaved
};

const uint16_t TagPcm = 1, TagFloat = 3, TagExtensible = 0xFFFE;

ReadBack Wave_Read(const std::string& path) {
    ReadBack r;
    std::vector<uint8_t> file = File_ReadAll(path);
    r.fileSize = file.size();
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4)) {
        r.why = "no RIFF WAVE header";
        return r;
    }
    r.riffSize = Le32(file, 4);
    size_t at = 12;
    bool haveData = false;
    while (at + 8 <= file.size()) {
        std::string id((const char*)file.data() + at, 4);
        uint32_t size = Le32(file, at + 4);
        size_t body = at + 8;
        if (id == "fmt ") {
            r.fmtSize = size;
            r.tag = Le16(file, body);
            r.channels = Le16(file, body + 2);
            r.rate = Le32(file, body + 4);
            r.byteRate = Le32(file, body + 8);
            r.blockAlign = Le16(file, body + 12);
            r.bits = Le16(file, body + 14);
            if (size >= 40) {
                r.validBits = Le16(file, body + 18);
                r.mask = Le32(file, body + 20);
                r.subTag = Le16(file, body + 24);
                static const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
                if (std::memcmp(file.data() + body + 26, tail, 14) != 0) r.why = "a sub-format of no known GUID";
            }
        } else if (id == "fact") {
            r.hasFact = true;
            r.factFrames = Le32(file, body);
        } else if (id == "data") {
            r.dataSize = size;
            haveData = true;
            if (body + size > file.size()) {
                r.why = "data runs past the end";
                return r;
            }
            uint16_t sampleTag = r.tag == TagExtensible ? r.subTag : r.tag;
            uint32_t width = r.bits / 8;
            for (size_t p = body; p + width <= body + size; p += width) {
                if (sampleTag == TagFloat) {
                    uint32_t bits = Le32(file, p);
                    float value;
                    std::memcpy(&value, &bits, 4);
                    r.floats.push_back(value);
                } else {
                    int64_t value = 0;
                    for (uint32_t b = 0; b < width; ++b) value |= (int64_t)file[p + b] << (8 * b);
                    int64_t sign = (int64_t)1 << (r.bits - 1);
                    r.ints.push_back((value ^ sign) - sign);
                }
            }
        }
        at = body + size + (size & 1);
    }
    r.ok = haveData && r.why.empty();
    if (!haveData) r.why = "no data chunk";
    return r;
}

#if defined(ORVANE_HAVE_FLAC)
FLAC__StreamDecoderWriteStatus Flac_Collect(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const channels[], void* context) {
    ReadBack* r = (ReadBack*)context;
    for (uint32_t i = 0; i < frame->header.blocksize; ++i)
        for (uint32_t c = 0; c < frame->header.channels; ++c) r->ints.push_back(channels[c][i]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void Flac_Info(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* context) {
    ReadBack* r = (ReadBack*)context;
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    r->channels = (uint16_t)metadata->data.stream_info.channels;
    r->rate = metadata->data.stream_info.sample_rate;
    r->bits = (uint16_t)metadata->data.stream_info.bits_per_sample;
    r->factFrames = (uint32_t)metadata->data.stream_info.total_samples;
}

void Flac_Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* context) {
    ((ReadBack*)context)->why = FLAC__StreamDecoderErrorStatusString[status];
}

// Checks the MD5 sum of the stream as well: the encoder's header must
// describe exactly the samples it holds.
ReadBack Flac_Read(const std::string& path) {
    ReadBack r;
    r.fileSize = (size_t)File_Size(path);
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), Flac_Collect, Flac_Info, Flac_Error, &r) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        r.why = "the decoder cannot open the file";
    } else if (!FLAC__stream_decoder_process_until_end_of_stream(decoder)) {
        r.why = "the stream does not decode";
    } else if (!FLAC__stream_decoder_finish(decoder)) {
        r.why = "the MD5 sum does not match";
    }
    FLAC__stream_decoder_delete(decoder);
    r.ok = r.why.empty();
    return r;
}
#else
ReadBack Flac_Read(const std::string&) {
    ReadBack r;
    r.why = "this build has no FLAC decoder";
    return r;
}
#endif

ReadBack File_ReadBack(const std::string& path, OutputFileKind kind) {
    return kind == OutputKindFlac ? Flac_Read(path) : Wave_Read(path);
}

// ---- The formats ----

struct FormatCase {
    const char* name;
    OutputFileKind kind;
    SampleFormat format;
    int bits;
    bool isFloat;
};

const FormatCase Formats[] = {
    {"s16", OutputKindWave, SampleS16, 16, false},  {"s24", OutputKindWave, SampleS24, 24, false},
    {"s32", OutputKindWave, SampleS32, 32, false},  {"f32", OutputKindWave, SampleF32, 32, true},
    {"flac16", OutputKindFlac, SampleS16, 16, false}, {"flac24", OutputKindFlac, SampleS24, 24, false},
};

std::string Format_Path(const FormatCase& c, const char* stem) {
    return ScratchPath((std::string(stem) + "_" + c.name + (c.kind == OutputKindFlac ? ".flac" : ".wav")).c_str());
}

double Format_FullScale(int bits) { return std::ldexp(1.0, bits - 1) - 1.0; }

// Values and what each depth makes of them: clamped to [-1, +1], scaled by
// the depth's largest value, rounded to nearest with ties to even. 0.5 + 2^-24
// is the case a double product gets wrong at 32 bits: exactly it is
// 1073741951.5 - 2^-24, in double it rounds up to the tie 1073741951.5.
const float Nan = std::numeric_limits<float>::quiet_NaN();
const float Values[] = {0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.5f + 0x1p-24f, Nan};
const int64_t As16[] = {0, 8192, -8192, 16384, -16384, 32767, -32767, 32767, -32767, 16384, -32767};
const int64_t As24[] = {0, 2097152, -2097152, 4194304, -4194304, 8388607, -8388607, 8388607, -8388607, 4194304, -8388607};
const int64_t As32[] = {0,           536870912,   -536870912, 1073741824, -1073741824, 2147483647,
                        -2147483647, 2147483647,  -2147483647, 1073741951, -2147483647};
const size_t ValueCount = sizeof Values / sizeof Values[0];

const int64_t* Format_Expected(int bits) { return bits == 16 ? As16 : bits == 24 ? As24 : As32; }

// A stereo signal that covers the range: a sine at 0.9 on the left, its
// negative at 0.3 on the right.
std::vector<float> Sine(uint32_t frames) {
    std::vector<float> samples(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        double value = std::sin(2.0 * 3.14159265358979 * 441.0 * i / 44100.0);
        samples[2 * i] = (float)(0.9 * value);
        samples[2 * i + 1] = (float)(-0.3 * value);
    }
    return samples;
}

class OutputFormats : public ::testing::TestWithParam<FormatCase> {};

}  // namespace

// The table values, then a sine in uneven blocks: every sample comes back
// as the rule makes it, behind a header that says what the file holds.
TEST_P(OutputFormats, WritesWhatItsHeaderSaysAndReadsBack) {
    const FormatCase& c = GetParam();
#if !defined(ORVANE_HAVE_FLAC)
    if (c.kind == OutputKindFlac) GTEST_SKIP() << "this build has no FLAC";
#endif
    std::string path = Format_Path(c, "formats");
    OutputFailure failure = {};
    OutputFile* file = OutputFile_Open(path.c_str(), c.kind, 44100, 2, c.format, &failure);
    ASSERT_NE(file, nullptr) << (failure.Reason ? failure.Reason : "");
    EXPECT_EQ(OutputFile_TakesFloat(file), c.format != SampleS16);
    std::vector<float> values(Values, Values + ValueCount);
    values.push_back(0.0f);  // whole frames
    EXPECT_EQ(OutputFile_WriteFloat(file, values.data(), (uint32_t)values.size()), values.size());
    std::vector<float> sine = Sine(5000);
    // Pieces of 1, 3, 7... samples: frames torn across blocks.
    for (uint32_t at = 0, n = 1; at < sine.size(); at += n, n = n * 2 + 1) {
        n = std::min<uint32_t>(n, (uint32_t)sine.size() - at);
        ASSERT_EQ(OutputFile_WriteFloat(file, sine.data() + at, n), n) << at;
    }
    ASSERT_TRUE(OutputFile_Close(file));

    ReadBack r = File_ReadBack(path, c.kind);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.rate, 44100u);
    EXPECT_EQ(r.bits, c.bits);
    size_t total = values.size() + sine.size();
    if (c.isFloat) {
        ASSERT_EQ(r.floats.size(), total);
        for (size_t i = 0; i < ValueCount; ++i) {
            SCOPED_TRACE(testing::Message() << "value " << Values[i]);
            if (std::isnan(Values[i]))
                EXPECT_TRUE(std::isnan(r.floats[i]));
            else
                EXPECT_EQ(r.floats[i], Values[i]) << "float holds the mix as made, unclamped";
        }
        for (size_t i = 0; i < sine.size(); ++i) ASSERT_EQ(r.floats[values.size() + i], sine[i]) << i;
        return;
    }
    ASSERT_EQ(r.ints.size(), total);
    const int64_t* expected = Format_Expected(c.bits);
    for (size_t i = 0; i < ValueCount; ++i) EXPECT_EQ(r.ints[i], expected[i]) << "value " << Values[i];
    double scale = Format_FullScale(c.bits);
    for (size_t i = 0; i < sine.size(); ++i)
        ASSERT_LE(std::fabs((double)r.ints[values.size() + i] - (double)sine[i] * scale), 0.5) << i;
}

// The 24- and 32-bit conversions work in integers; the x87 long double,
// whose 64-bit mantissa holds the whole product, is the reference: random
// floats across the range, the tiny ones, and the values just beside a tie.
TEST(OutputFormats, DeepRoundingIsExact) {
    std::vector<float> values;
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        float unit = (float)(state >> 8) / 16777216.0f;  // [0, 1)
        values.push_back((unit * 2.4f - 1.2f) * std::ldexp(1.0f, -(int)(state & 31)));
    }
    for (float tie : {0.5f, 0.25f, 0.75f, 1.0f / 3.0f})
        for (int k = -4; k <= 4; ++k) values.push_back(std::nextafter(tie, k < 0 ? 0.0f : 2.0f) + k * 0x1p-24f);
    values.push_back(0x1p-149f);
    values.push_back(-0x1p-126f);
    for (float value : values) {
        long double unit = value > 1.0f ? 1.0L : value < -1.0f ? -1.0L : (long double)value;
        ASSERT_EQ(Sample_ToPcm32(value), (int64_t)std::nearbyint(unit * 2147483647.0L)) << std::hexfloat << value;
        ASSERT_EQ(Sample_ToPcm24(value), (int64_t)std::nearbyint(unit * 8388607.0L)) << std::hexfloat << value;
    }
}

// Every byte of the header a WAV file of each depth opens with, beside what
// the file holds: the plain PCM tag for 16 bits, the extensible header for
// deeper PCM, the float tag with a fact chunk for float.
TEST(OutputFormats, WaveHeadersOfEachDepth) {
    struct Case {
        SampleFormat format;
        uint16_t channels;
        uint16_t tag, subTag, bits;
        uint32_t fmtSize, headerSize, mask;
        bool fact;
    };
    const Case cases[] = {
        {SampleS16, 2, TagPcm, 0, 16, 16, 44, 0, false},
        {SampleS16, 6, TagPcm, 0, 16, 16, 44, 0, false},  // as 16-bit files have always been
        {SampleS24, 1, TagExtensible, TagPcm, 24, 40, 68, 0x4, false},
        {SampleS24, 2, TagExtensible, TagPcm, 24, 40, 68, 0x3, false},
        {SampleS32, 2, TagExtensible, TagPcm, 32, 40, 68, 0x3, false},
        {SampleS32, 6, TagExtensible, TagPcm, 32, 40, 68, 0, false},
        {SampleF32, 1, TagFloat, 0, 32, 18, 58, 0, true},
        {SampleF32, 2, TagFloat, 0, 32, 18, 58, 0, true},
        {SampleF32, 6, TagExtensible, TagFloat, 32, 40, 80, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << (int)c.format << ", " << c.channels << " channels");
        std::string path = ScratchPath("formats_header.wav");
        WaveWriter* writer = WaveWriter_Create(path.c_str(), 48000, c.channels, c.format);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->HeaderSize, c.headerSize);
        std::vector<float> samples(c.channels * 7u, 0.125f);
        ASSERT_EQ(WaveWriter_WriteFloat(writer, samples.data(), (uint32_t)samples.size()), samples.size());
        ASSERT_TRUE(WaveWriter_Close(writer));
        ReadBack r = Wave_Read(path);
        ASSERT_TRUE(r.ok) << r.why;
        uint32_t align = c.channels * c.bits / 8u;
        uint32_t data = 7 * align;
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.subTag, c.subTag);
        EXPECT_EQ(r.fmtSize, c.fmtSize);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.rate, 48000u);
        EXPECT_EQ(r.byteRate, 48000u * align);
        EXPECT_EQ(r.blockAlign, align);
        EXPECT_EQ(r.bits, c.bits);
        if (c.subTag) {
            EXPECT_EQ(r.validBits, c.bits);
        }
        EXPECT_EQ(r.mask, c.mask);
        EXPECT_EQ(r.hasFact, c.fact);
        if (c.fact) {
            EXPECT_EQ(r.factFrames, 7u);
        }
        EXPECT_EQ(r.dataSize, data);
        uint32_t pad = data & 1;
        EXPECT_EQ(r.fileSize, c.headerSize + data + pad);
        EXPECT_EQ(r.riffSize, c.headerSize + data + pad - 8);
    }
}

// The RIFF size is 32-bit whatever the header: behind the 68-byte one the
// data stops 24 bytes earlier than behind the 44-byte one, at a whole frame.
TEST(OutputFormats, DeeperHeaderStopsAtItsOwnLimit) {
    std::string path = ScratchPath("formats_limit.wav");
    WaveWriter* writer = WaveWriter_Create(path.c_str(), 44100, 2, SampleS24);
    ASSERT_NE(writer, nullptr);
    const uint64_t limit = 0xFFFFFFFFull - 60;
    writer->BytesWritten = limit - 6005;  // stands for hours already written
    std::vector<float> samples(2002, 0.5f);
    EXPECT_EQ(WaveWriter_WriteFloat(writer, samples.data(), 2000), 2000u);
    EXPECT_EQ(WaveWriter_WriteFloat(writer, samples.data(), 2), 0u) << "5 bytes left: no whole frame fits";
    EXPECT_EQ(writer->BytesWritten, limit - 5);
    OutputFailure failure;
    EXPECT_FALSE(WaveWriter_Close(writer, &failure));
    char text[128];
    OutputFailure_Describe(&failure, text, sizeof text);
    EXPECT_NE(std::string(text).find("size limit"), std::string::npos) << text;
    ReadBack r = Wave_Read(path);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.dataSize, 6000u);
}

// A ragged frame waits for the rest of its channels; what is left ragged at
// the close is not part of any frame.
TEST(OutputFormats, FlacTakesFramesAcrossBlocks) {
#if !defined(ORVANE_HAVE_FLAC)
    GTEST_SKIP() << "this build has no FLAC";
#endif
    std::string path = ScratchPath("formats_ragged.flac");
    OutputFile* file = OutputFile_Open(path.c_str(), OutputKindFlac, 22050, 3, SampleS16);
    ASSERT_NE(file, nullptr);
    const int16_t samples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(OutputFile_WritePcm16(file, samples, 5), 5u);
    EXPECT_EQ(OutputFile_WritePcm16(file, samples + 5, 6), 6u);
    ASSERT_TRUE(OutputFile_Close(file));
    ReadBack r = Flac_Read(path);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.channels, 3);
    EXPECT_EQ(r.rate, 22050u);
    EXPECT_EQ(r.factFrames, 3u);
    EXPECT_EQ(r.ints, std::vector<int64_t>(samples, samples + 9));
}

// What the encoder cannot hold is refused at the open, with the reason; a
// full disk at the stream header too, leaving no handle behind. A build
// without libFLAC says so.
TEST(OutputFormats, FlacRefusalsSayWhy) {
#if !defined(ORVANE_HAVE_FLAC)
    OutputFailure missing = {};
    EXPECT_EQ(OutputFile_Open(ScratchPath("formats_none.flac").c_str(), OutputKindFlac, 44100, 2, SampleS16, &missing),
              nullptr);
    char why[128];
    OutputFailure_Describe(&missing, why, sizeof why);
    EXPECT_EQ(std::string(why), "this build of the library writes no FLAC files");
    GTEST_SKIP() << "this build has no FLAC";
#endif
    struct Case {
        int32_t rate;
        uint16_t channels;
        const char* reason;
    };
    const Case cases[] = {{44100, 9, "1 to 8 channels"}, {44100, 0, "1 to 8 channels"}, {0, 2, "sample rate"}};
    for (const Case& c : cases) {
        std::string path = ScratchPath("formats_refused.flac");
        OutputFailure failure = {};
        EXPECT_EQ(OutputFile_Open(path.c_str(), OutputKindFlac, c.rate, c.channels, SampleS24, &failure), nullptr);
        char text[128];
        OutputFailure_Describe(&failure, text, sizeof text);
        EXPECT_NE(std::string(text).find(c.reason), std::string::npos) << text;
    }
    std::string path = ScratchPath("formats_full.flac");
    OutputFailure failure = {};
    {
        ScopedWriteFault fault(1, WriteFaultPersistent);
        EXPECT_EQ(OutputFile_Open(path.c_str(), OutputKindFlac, 44100, 2, SampleS16, &failure), nullptr);
    }
    char text[256];
    OutputFailure_Describe(&failure, text, sizeof text);
    EXPECT_EQ(std::string(text), DiskFullText());
    EXPECT_EQ(std::remove(path.c_str()), 0) << "no handle is left open on the file";
}

// A disk that fills while a FLAC file records: the close answers so, with
// the system's reason.
TEST(OutputFormats, FlacWriteFailureIsKept) {
#if !defined(ORVANE_HAVE_FLAC)
    GTEST_SKIP() << "this build has no FLAC";
#endif
    std::string path = ScratchPath("formats_filling.flac");
    OutputFile* file = OutputFile_Open(path.c_str(), OutputKindFlac, 44100, 2, SampleS24);
    ASSERT_NE(file, nullptr);
    std::vector<float> sine = Sine(44100);
    {
        ScopedWriteFault fault(1, WriteFaultPersistent);
        OutputFile_WriteFloat(file, sine.data(), (uint32_t)sine.size());
        EXPECT_TRUE(OutputFile_Failure(file)->Happened);
        EXPECT_EQ(OutputFile_WriteFloat(file, sine.data(), 2), 0u) << "nothing after the fault";
        OutputFailure failure;
        EXPECT_FALSE(OutputFile_Close(file, &failure));
        char text[256];
        OutputFailure_Describe(&failure, text, sizeof text);
        EXPECT_EQ(std::string(text), DiskFullText());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFormats, ::testing::ValuesIn(Formats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---- Through the exports ----

namespace {

const OrvaneOutputFormat CdFormat = {44100, 2, 0};

class FormatExports : public ::testing::Test {
protected:
    void SetUp() override { Recording_UseSampleFormatSetting(); }
    void TearDown() override {
        VstHost_Free();
        Recording_Reset();
        Recording_UseSampleFormatSetting();
        Environment_Unset("ORVANE_SAMPLE_FORMAT");
    }
    // An empty file of the format in effect: what its header says.
    ReadBack EmptyFile(const char* name, int32_t mode = ORVANE_OUTPUT_WAV) {
        std::string path = ScratchPath(name);
        EXPECT_EQ(VstHost_CreateOutFile(path.c_str(), mode, &CdFormat), 1);
        EXPECT_EQ(VstHost_CloseOutFile(), 1);
        return mode == ORVANE_OUTPUT_FLAC || OutputFile_KindOfPath(name) == OutputKindFlac ? Flac_Read(path)
                                                                                            : Wave_Read(path);
    }
};

#if defined(_WIN32)
#define KARS_PATH ORVANE_DPF_DIR "/Kars-vst.dll"
#else
#define KARS_PATH "/usr/lib/vst/Kars-vst.so"
#endif

}  // namespace

// Only the four pairs name a format; anything else answers 0 and the format
// stays. isFloat is a byte flag, as every flag of the interface.
TEST_F(FormatExports, SetOutputSampleFormatTakesTheFourPairs) {
    struct Case {
        int32_t bits, isFloat, answer;
        uint16_t tag, bits16;  // the next file's tag and depth
    };
    const Case cases[] = {
        {24, 0, 1, TagExtensible, 24}, {16, 1, 0, TagExtensible, 24}, {24, 1, 0, TagExtensible, 24},
        {8, 0, 0, TagExtensible, 24},  {0, 0, 0, TagExtensible, 24},   {-16, 0, 0, TagExtensible, 24},
        {32, 1, 1, TagFloat, 32},      {32, 0x100, 1, TagExtensible, 32}, {16, 0, 1, TagPcm, 16},
    };
    ASSERT_EQ(VstHost_Init(), -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, isFloat " << c.isFloat);
        EXPECT_EQ(VstHost_SetOutputSampleFormat(c.bits, c.isFloat), c.answer);
        ReadBack r = EmptyFile("formats_export.wav");
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.bits, c.bits16);
    }
}

// The setting decides until the export has chosen; a value it does not
// know leaves 16 bits. A FLAC file follows it as well.
TEST_F(FormatExports, SettingChoosesUntilTheExportDoes) {
    ASSERT_EQ(VstHost_Init(), -1);
    struct Case {
        const char* value;
        uint16_t tag, bits;
    };
    const Case cases[] = {{"f32", TagFloat, 32}, {"S24", TagExtensible, 24}, {"s32", TagExtensible, 32},
                          {"s16", TagPcm, 16},   {"u8", TagPcm, 16},         {"", TagPcm, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Environment_Set("ORVANE_SAMPLE_FORMAT", c.value);
        ReadBack r = EmptyFile("formats_setting.wav");
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.bits, c.bits);
    }
#if defined(ORVANE_HAVE_FLAC)
    Environment_Set("ORVANE_SAMPLE_FORMAT", "s24");
    EXPECT_EQ(EmptyFile("formats_setting.flac").bits, 24);
    ASSERT_EQ(VstHost_SetOutputSampleFormat(16, 0), 1);
    EXPECT_EQ(EmptyFile("formats_setting.flac").bits, 16) << "the export wins over the setting";
#endif
}

// Mode 2 is FLAC whatever the name; mode 0 with a .flac name too, in any case.
TEST_F(FormatExports, FlacByModeOrByName) {
#if !defined(ORVANE_HAVE_FLAC)
    GTEST_SKIP() << "this build has no FLAC";
#endif
    ASSERT_EQ(VstHost_Init(), -1);
    ReadBack byMode = EmptyFile("formats_mode.out", ORVANE_OUTPUT_FLAC);
    EXPECT_TRUE(byMode.ok) << byMode.why;
    ReadBack byName = EmptyFile("formats_name.FLAC");
    EXPECT_TRUE(byName.ok) << byName.why;
    EXPECT_EQ(byName.channels, 2);
}

namespace {

// Kars played through the offline export into a file of each format, from
// a fresh load each time: the same note, the same blocks. Its string is
// plucked with noise from the C library's rand(), seeded the same for each.
class KarsRenders : public FormatExports {
protected:
    void SetUp() override {
        FormatExports::SetUp();
        FILE* file = std::fopen(KARS_PATH, "rb");
        if (!file) GTEST_SKIP() << KARS_PATH << " is not there";
        std::fclose(file);
    }
    ReadBack Render(const FormatCase& c, int32_t fileRate = 44100) {
        const OrvaneOutputFormat fileFormat = {fileRate, 2, 0};
        EXPECT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(16);
        std::srand(20261225);
        EXPECT_EQ(VstHost_LoadPlugin(KARS_PATH), 0);
        VstPlugin_SetActive(0, 1);
        // Kars alone peaks at full scale; at half volume no file clamps, so
        // the float file may hold the mix as made and still compare.
        VstPlugin_SetVolume(0, 50);
        EXPECT_EQ(VstHost_SetOutputSampleFormat(c.bits, c.isFloat), 1);
        // Files at the engine rate are left for the sox check to read.
        std::string path = Format_Path(c, fileRate == 44100 ? "kars" : "kars_converted");
        EXPECT_EQ(VstHost_CreateOutFile(path.c_str(), c.kind == OutputKindFlac ? ORVANE_OUTPUT_FLAC : ORVANE_OUTPUT_WAV,
                                        &fileFormat),
                  1);
        SendFixData(0, 0x90, 0, 64, 110, 0);
        for (int block = 0; block < 12; ++block) {
            if (block == 6) SendFixData(0, 0x80, 0, 64, 0, 100);
            VstHost_DoWriteOutFile(8192);
        }
        EXPECT_EQ(VstHost_CloseOutFile(), 1);
        VstHost_Free();
        Eventint(0);
        CreateMidiEvents(0);
        return File_ReadBack(path, c.kind);
    }
};

}  // namespace

// Deeper files hold the same sound as the 16-bit one, each sample within
// one 16-bit step of it; 16-bit FLAC is the 16-bit WAV's very samples.
TEST_F(KarsRenders, DeeperFilesHoldThe16BitSoundWithinOneStep) {
    ReadBack reference = Render(Formats[0]);
    ASSERT_TRUE(reference.ok) << reference.why;
    ASSERT_EQ(reference.ints.size(), 12u * 2048 * 2);
    double energy = 0.0;
    for (int64_t sample : reference.ints) energy += (double)sample * sample;
    ASSERT_GT(energy, 1e8) << "Kars is heard";
    for (size_t f = 1; f < sizeof Formats / sizeof Formats[0]; ++f) {
        const FormatCase& c = Formats[f];
#if !defined(ORVANE_HAVE_FLAC)
        if (c.kind == OutputKindFlac) continue;
#endif
        SCOPED_TRACE(c.name);
        ReadBack r = Render(c);
        ASSERT_TRUE(r.ok) << r.why;
        size_t count = c.isFloat ? r.floats.size() : r.ints.size();
        ASSERT_EQ(count, reference.ints.size());
        if (c.format == SampleS16) {
            EXPECT_EQ(r.ints, reference.ints);
            continue;
        }
        double scale = Format_FullScale(c.bits);
        double worst = 0.0;
        for (size_t i = 0; i < count; ++i) {
            double value = c.isFloat ? (double)r.floats[i] : (double)r.ints[i] / scale;
            worst = std::max(worst, std::fabs(value - (double)reference.ints[i] / 32767.0));
        }
        EXPECT_LE(worst, 1.0 / 32767.0);
    }
}

// A float file asked for another rate than the engine's is converted in
// float, before its depth: the same length and sound as the 16-bit file
// converted alike, to within the 16-bit file's own rounding.
TEST_F(KarsRenders, AFloatFileAtAnotherRateIsConvertedAsThe16BitOneIs) {
    ReadBack reference = Render(Formats[0], 48000);
    ReadBack deep = Render(Formats[3], 48000);
    ASSERT_TRUE(reference.ok && deep.ok) << reference.why << deep.why;
    EXPECT_EQ(deep.rate, 48000u);
    ASSERT_NEAR((double)deep.floats.size(), (double)reference.ints.size(), 4.0);
    EXPECT_NEAR((double)reference.ints.size() / 2, 12.0 * 2048 * 48000 / 44100, 4.0);
    size_t count = std::min(deep.floats.size(), reference.ints.size());
    double worst = 0.0;
    for (size_t i = 0; i < count; ++i)
        worst = std::max(worst, std::fabs((double)deep.floats[i] - (double)reference.ints[i] / 32767.0));
    EXPECT_LE(worst, 3.0 / 32767.0);
}

// The live path with a float file: one mix is both played, in 16 bits by
// the mixer's rule, and recorded as float.
TEST_F(FormatExports, LiveRecordingOfAFloatFile) {
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    FixtureConfig* config = fixture.Template();
    config->outputKind = FixtureOutputConstant;
    config->outputValues[0] = 0.25f;
    config->outputValues[1] = -0.3f;
    ASSERT_EQ(VstHost_Init(), -1);
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    VstPlugin_SetVolume(0, 100);
    std::vector<int16_t> reference(2048 * 2);
    VstPlugin_MixerOutput(reference.data(), 8192);
    ASSERT_EQ(VstHost_SetOutputSampleFormat(32, 1), 1);
    std::string path = ScratchPath("formats_live.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), ORVANE_OUTPUT_WAV, &CdFormat), 1);
    std::vector<int16_t> played(2048 * 2 + 1, 0x5555);
    EXPECT_EQ(PlaybackRender(played.data(), 8192 + 2), 8192) << "not recording yet";
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(PlaybackRender(played.data(), 8192 + 2), 8192);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played.begin()));
        EXPECT_EQ(played.back(), 0x5555) << "bytes behind the last whole frame are left";
    }
    ASSERT_EQ(VstHost_StopWriteOutFile(0), 1);
    ASSERT_EQ(VstHost_CloseOutFile(), 1);
    ReadBack r = Wave_Read(path);
    ASSERT_TRUE(r.ok) << r.why;
    ASSERT_EQ(r.floats.size(), 3u * 2048 * 2);
    for (size_t i = 0; i < r.floats.size(); i += 2) {
        ASSERT_NEAR(r.floats[i], 0.25f, 1.0 / 32767) << i;
        ASSERT_NEAR(r.floats[i + 1], -0.3f, 1.0 / 32767) << i;
    }
    VstHost_Free();
    Fixture_Close(fixture);
}

// The player's own thread recording a 24-bit file: every buffer it renders
// lands in the file once, as the sine the plug-in plays.
TEST_F(FormatExports, PlayerThreadRecordsA24BitFile) {
    FixtureHandle fixture = Fixture_Open("fixture_basic");
    fixture.Template()->outputKind = FixtureOutputSine;
    fixture.Template()->sineFrequency = 441.0f;
    fixture.Template()->sineAmplitude = 0.5f;
    ASSERT_EQ(VstHost_Init(), -1);
    Player_SetErrorBox([](const char*, const char*) {});
    VstHost_InitSound(44100, 2, 16, 0);
    ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), 0);
    ASSERT_EQ(VstPlugin_SetActive(0, 1), 1);
    ASSERT_EQ(VstHost_SetOutputSampleFormat(24, 0), 1);
    std::string path = ScratchPath("formats_player.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), ORVANE_OUTPUT_WAV, &CdFormat), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(0), 1);
    int64_t filledBefore = Player_Probe().BuffersFilled;
    VstHost_SoundPlay();
    EXPECT_TRUE(WaitFor([&] { return Player_Probe().BuffersFilled >= filledBefore + 4; }));
    VstHost_SoundStop();
    int64_t rendered = Player_Probe().BuffersFilled - filledBefore;
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    Player_SetErrorBox(nullptr);
    VstHost_Free();
    Fixture_Close(fixture);

    ReadBack r = Wave_Read(path);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.bits, 24);
    ASSERT_EQ((int64_t)r.ints.size(), rendered * 2048 * 2);
    double power = 0.0;
    for (int64_t sample : r.ints) power += (double)sample * sample;
    double rms = std::sqrt(power / (double)r.ints.size()) / Format_FullScale(24);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01) << "the sine, not silence";
}
