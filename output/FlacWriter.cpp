// The FLAC writer: libFLAC's stream encoder writing through our own file
// calls, so a FLAC file fails, and tells why, the way a WAV file does. The
// encoder keeps what it has not yet coded as a frame and writes its stream
// header again at the end, with the length and checksum it then knows.
#include <cstdlib>
#include <cstring>

#include "output/Output.h"
#include "output/Samples.h"

#if defined(ORVANE_HAVE_FLAC)
#include <FLAC/stream_encoder.h>
#endif

#if defined(ORVANE_HAVE_FLAC)

namespace {

// Samples handed to the encoder per call, whole frames of up to 8 channels.
const uint32_t FlacPieceSamples = 4096;
const uint32_t FlacCompressionLevel = 5;  // the flac tool's default: fast, and near the smallest

const char FlacChannelsReason[] = "a FLAC file holds 1 to 8 channels";
const char FlacRateReason[] = "a FLAC file cannot hold this sample rate";
const char FlacEncoderReason[] = "the FLAC encoder could not be set up";
const char FlacFinishReason[] = "the FLAC encoder could not finish the file";

}  // namespace

// Lives in zeroed memory from calloc, so it must stay a plain struct with no constructors to run.
// The encoder gets its address as callback context, so it must not move while the encoder exists.
struct FlacWriter {
    PlatformFile FileHandle;
    FLAC__StreamEncoder* Encoder;
    uint16_t Channels;
    // 16 or 24, fixed at creation; the write calls choose their conversion by it.
    uint8_t Bits;
    // Samples waiting for the encoder; a ragged last frame of a block stays
    // here until the next block completes it.
    uint32_t PendingCount;
    // The fill level at which Pending is handed over: the largest multiple of Channels that fits,
    // so a full buffer never ends inside a frame.
    uint32_t PieceSamples;
    // libFLAC takes each sample in a 32-bit integer whatever the bit depth, so 16-bit samples are
    // widened here.
    FLAC__int32 Pending[FlacPieceSamples];
    // Set by the callbacks as well as by the write calls. Once it has happened, further writes
    // return 0.
    OutputFailure Failure;
};

namespace {

// libFLAC calls this during set-up, encoding and finishing. The system's error is noted here,
// where it is still known; the encoder's own calls report only that they failed.
FLAC__StreamEncoderWriteStatus Flac_WriteToFile(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* context) {
    FlacWriter* writer = (FlacWriter*)context;
    while (bytes > 0) {
        // The size is a size_t but a file write takes 32 bits, so large buffers go out in pieces
        // of at most 1 GiB: 2.5 GiB is written as 1, 1 and 0.5.
        uint32_t piece = bytes > 0x40000000u ? 0x40000000u : (uint32_t)bytes;
        if (Platform_FileWrite(writer->FileHandle, buffer, piece) != piece) {
            OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        buffer += piece;
        bytes -= piece;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Needed for the end of the file, when the encoder goes back to fill in its stream header. Landing
// anywhere but at the offset asked for counts as a failure.
FLAC__StreamEncoderSeekStatus Flac_SeekFile(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context) {
    FlacWriter* writer = (FlacWriter*)context;
    int64_t at = Platform_FileSeek(writer->FileHandle, (int64_t)offset, PlatformSeekBegin);
    if (at == (int64_t)offset) return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus Flac_TellFile(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context) {
    FlacWriter* writer = (FlacWriter*)context;
    // Moving by 0 from the current position changes nothing and returns where the file stands.
    int64_t at = Platform_FileSeek(writer->FileHandle, 0, PlatformSeekCurrent);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = (FLAC__uint64)at;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Must run before the encoder is initialised, as libFLAC refuses these settings afterwards. The
// first one refused ends the chain.
bool FlacEncoder_Configure(FLAC__StreamEncoder* encoder, uint16_t channels, uint8_t bits, int32_t sampleRate) {
    return FLAC__stream_encoder_set_channels(encoder, channels) &&
           FLAC__stream_encoder_set_bits_per_sample(encoder, bits) &&
           FLAC__stream_encoder_set_sample_rate(encoder, (uint32_t)sampleRate) &&
           FLAC__stream_encoder_set_compression_level(encoder, FlacCompressionLevel);
}

// Hands the whole frames waiting to the encoder; a ragged rest stays.
void FlacWriter_Flush(FlacWriter* writer) {
    // Whole frames only: 7 samples waiting in stereo make 3 frames, so 6 are used and 1 moves to
    // the front.
    uint32_t frames = writer->PendingCount / writer->Channels;
    if (frames == 0) return;
    // After a failure the encoder gets nothing more, but the samples are still taken out below, so
    // a write call that is halfway through its loop cannot overrun Pending.
    if (!writer->Failure.Happened && !FLAC__stream_encoder_process_interleaved(writer->Encoder, writer->Pending, frames))
        OutputFailure_Note(&writer->Failure, 0, FlacFinishReason);
    uint32_t used = frames * writer->Channels;
    uint32_t rest = writer->PendingCount - used;
    std::memmove(writer->Pending, writer->Pending + used, rest * sizeof(FLAC__int32));
    writer->PendingCount = rest;
}

// Room for one more sample is certain on entry: reaching PieceSamples flushes at once, and as that
// is a whole number of frames, the flush empties the buffer.
void FlacWriter_Put(FlacWriter* writer, FLAC__int32 sample) {
    writer->Pending[writer->PendingCount++] = sample;
    if (writer->PendingCount == writer->PieceSamples) FlacWriter_Flush(writer);
}

// Also takes a half-built writer, whose missing parts are null. The encoder goes first, because
// its callbacks refer to the file and to this memory.
void FlacWriter_Release(FlacWriter* writer) {
    if (writer->Encoder) FLAC__stream_encoder_delete(writer->Encoder);
    if (writer->FileHandle) Platform_FileClose(writer->FileHandle);
    std::free(writer);
}

}  // namespace

FlacWriter* FlacWriter_Create(const char* path, int32_t sampleRate, uint16_t channels, SampleFormat format,
                              OutputFailure* failure) {
    // Stands in for a null failure, so the paths below can note a reason without testing for one.
    OutputFailure ignored = {};
    if (!failure) failure = &ignored;
    if (channels < 1 || channels > FLAC__MAX_CHANNELS) {
        OutputFailure_Note(failure, 0, FlacChannelsReason);
        return nullptr;
    }
    // Channels and rate are checked before the file is created, so a format FLAC cannot hold
    // leaves the path untouched. The sign is tested before the cast, which would turn -1 into
    // 4294967295.
    if (sampleRate <= 0 || !FLAC__format_sample_rate_is_valid((uint32_t)sampleRate)) {
        OutputFailure_Note(failure, 0, FlacRateReason);
        return nullptr;
    }
    FlacWriter* writer = (FlacWriter*)std::calloc(1, sizeof(FlacWriter));
    if (!writer) return nullptr;
    writer->Channels = channels;
    // Every format other than SampleS16 is stored as 24 bits.
    writer->Bits = format == SampleS16 ? 16 : 24;
    // With 6 channels, 4096 leaves a remainder of 4, so pieces are 4092 samples, or 682 frames; in
    // stereo the full 4096 are used.
    writer->PieceSamples = FlacPieceSamples - FlacPieceSamples % channels;
    writer->FileHandle = Platform_FileCreate(path);
    if (!writer->FileHandle) {
        OutputFailure_Note(failure, Platform_FileLastError(), nullptr);
        FlacWriter_Release(writer);
        return nullptr;
    }
    writer->Encoder = FLAC__stream_encoder_new();
    // The file must be open by now, because initialising already writes through Flac_WriteToFile.
    bool ready = writer->Encoder && FlacEncoder_Configure(writer->Encoder, channels, writer->Bits, sampleRate) &&
                 FLAC__stream_encoder_init_stream(writer->Encoder, Flac_WriteToFile, Flac_SeekFile, Flac_TellFile,
                                                  nullptr, writer) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (!ready || writer->Failure.Happened) {
        // The stream header is written at set-up: a full disk shows here.
        if (writer->Failure.Happened)
            *failure = writer->Failure;
        else
            OutputFailure_Note(failure, 0, FlacEncoderReason);
        // The reason was copied out above, since Failure is freed along with the writer.
        FlacWriter_Release(writer);
        return nullptr;
    }
    return writer;
}

// The result is all or nothing: count, or 0 if anything failed, even when earlier pieces had
// reached the encoder. Samples of a ragged last frame count as written although they still wait in
// Pending.
uint32_t FlacWriter_WritePcm16(FlacWriter* writer, const int16_t* samples, uint32_t count) {
    if (!writer || !samples || writer->Failure.Happened) return 0;
    for (uint32_t i = 0; i < count; ++i)
        FlacWriter_Put(writer, writer->Bits == 16 ? samples[i] : Sample_ToPcm24(Sample_FromPcm16(samples[i])));
    FlacWriter_Flush(writer);
    return writer->Failure.Happened ? 0 : count;
}

// Same rules as for 16-bit input; only the conversion to the file's depth differs.
uint32_t FlacWriter_WriteFloat(FlacWriter* writer, const float* samples, uint32_t count) {
    if (!writer || !samples || writer->Failure.Happened) return 0;
    for (uint32_t i = 0; i < count; ++i)
        FlacWriter_Put(writer, writer->Bits == 16 ? Pcm_FromUnit(samples[i]) : Sample_ToPcm24(samples[i]));
    FlacWriter_Flush(writer);
    return writer->Failure.Happened ? 0 : count;
}

// A ragged frame still waiting at the end is dropped: a FLAC frame holds
// every channel.
bool FlacWriter_Close(FlacWriter* writer, OutputFailure* failure) {
    if (!writer) return true;
    // Finishing codes the samples the encoder still holds and rewrites the header through the
    // callbacks, so it has to come before the file is closed.
    if (!FLAC__stream_encoder_finish(writer->Encoder)) OutputFailure_Note(&writer->Failure, 0, FlacFinishReason);
    if (!Platform_FileClose(writer->FileHandle)) OutputFailure_Note(&writer->Failure, Platform_FileLastError(), nullptr);
    // Cleared so that FlacWriter_Release does not close the handle a second time.
    writer->FileHandle = nullptr;
    bool whole = !writer->Failure.Happened;
    // Copied even on success, and before the release frees it.
    if (failure) *failure = writer->Failure;
    FlacWriter_Release(writer);
    return whole;
}

// Points into the writer, so it is valid only until FlacWriter_Close.
const OutputFailure* FlacWriter_Failure(const FlacWriter* writer) { return &writer->Failure; }

#else  // no libFLAC in this build

namespace {
const char FlacMissingReason[] = "this build of the library writes no FLAC files";
}

// Create returns null in this build, so the type serves only to let the functions below compile.
struct FlacWriter {
    OutputFailure Failure;
};

// Refuses before touching the path, so no empty file is left behind.
FlacWriter* FlacWriter_Create(const char*, int32_t, uint16_t, SampleFormat, OutputFailure* failure) {
    if (failure) OutputFailure_Note(failure, 0, FlacMissingReason);
    return nullptr;
}
uint32_t FlacWriter_WritePcm16(FlacWriter*, const int16_t*, uint32_t) { return 0; }
uint32_t FlacWriter_WriteFloat(FlacWriter*, const float*, uint32_t) { return 0; }
// True, matching what closing a null writer gives in a build with libFLAC.
bool FlacWriter_Close(FlacWriter*, OutputFailure*) { return true; }
const OutputFailure* FlacWriter_Failure(const FlacWriter* writer) { return &writer->Failure; }

#endif
