// The engine clock: the engine rate every plug-in is set up for and told,
// the time information it reads for each block (fixed as ever, or a running
// transport), in process and through a bridge, and recordings converted to
// the rate their file was asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RecordingSupport.h"
#include "TestSupport.h"
#include "bridge/Bridge.h"
#include "fixtures/Probe.h"
#include "host/Host.h"
#include "host/Transport.h"
#include "include/Orvane.h"
#include "output/Output.h"

namespace {

const int32_t BlockFrames = 2048;
const int32_t FixedFlags = 0xEF02;
const int32_t RunningFlags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                             kVstTimeSigValid;

// The probe's log wherever the probe runs: read from our own reference on
// the library, or copied out of its bridge.
struct ProbeHandle {
    PlatformLibrary library = nullptr;
    ProbeLogProc Log = nullptr;
    ProbeResetProc Reset = nullptr;
};

ProbeHandle Probe_Open() {
    ProbeHandle probe;
    std::string path = FixturePath("fixture_probe");
    probe.library = Platform_LibraryLoad(path.c_str());
    EXPECT_NE(probe.library, nullptr) << path;
    if (!probe.library) return probe;
    probe.Log = (ProbeLogProc)Platform_LibrarySymbol(probe.library, "Probe_Log");
    probe.Reset = (ProbeResetProc)Platform_LibrarySymbol(probe.library, "Probe_Reset");
    EXPECT_TRUE(probe.Log && probe.Reset);
    if (probe.Reset) probe.Reset();
    return probe;
}

// A WAV file as the writer made it: its header's rate and its 16-bit
// stereo samples.
struct WaveFile {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;
    size_t Frames() const { return samples.size() / 2; }
    std::vector<float> Left(size_t from) const {
        std::vector<float> left;
        for (size_t f = from; f < Frames(); ++f) left.push_back(samples[2 * f] / 32768.0f);
        return left;
    }
};

WaveFile Wave_Read(const std::string& path) {
    WaveFile wave;
    std::vector<uint8_t> bytes = File_ReadAll(path);
    if (bytes.size() < 44) return wave;
    wave.channels = Le16(bytes, 22);
    wave.rate = Le32(bytes, 24);
    uint32_t data = Le32(bytes, 40);
    size_t count = std::min<size_t>(data, bytes.size() - 44) / 2;
    wave.samples.resize(count);
    std::memcpy(wave.samples.data(), bytes.data() + 44, count * 2);
    return wave;
}

// The strongest frequency between low and high (in steps of a tenth of a
// hertz), measured at the file's own rate.
double Pitch_Strongest(const std::vector<float>& samples, double rate, double low, double high) {
    double best = low, bestPower = -1.0;
    for (double frequency = low; frequency <= high; frequency += 0.1) {
        double power = PowerAtRate(samples, frequency, rate);
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVANE_BRIDGE_FOLDER")) Environment_Set("ORVANE_BRIDGE_FOLDER", ".");
        Environment_Set("ORVANE_BRIDGE_TEST", "1");
        probe = Probe_Open();
        ASSERT_EQ(VstHost_Init(), -1);
        Eventint(ORVANE_EVENT_GATE);
        CreateMidiEvents(2048);
    }
    void TearDown() override {
        VstHost_Free();
        VstHost_SetSampleRate(0);
        VstHost_SetTransport(-1);
        VstHost_SetTempo(120.0, 4, 4);
        VstHost_SetBridgeMode(nullptr);
        VstHost_SetRenderThreads(1);
        Eventint(0);
        CreateMidiEvents(0);
        Environment_Unset("ORVANE_SAMPLE_RATE");
        Environment_Unset("ORVANE_TRANSPORT");
        Environment_Unset("ORVANE_BRIDGE_TEST");
        if (probe.library) Platform_LibraryFree(probe.library);
    }

    // The probe from this build, in process or through a bridge, switched on
    // at full volume; -1 when it did not load.
    int32_t LoadProbe(bool bridged, const std::string& path = FixturePath("fixture_probe")) {
        VstHost_SetBridgeMode(bridged ? "all" : "off");
        int32_t index = VstHost_LoadPlugin(path.c_str());
        VstHost_SetBridgeMode("off");
        char reason[512] = "";
        if (index < 0) VstHost_GetLastError(reason, sizeof reason);
        EXPECT_GE(index, 0) << path << ": " << reason;
        if (index < 0) return index;
        VstPlugin_SetActive(index, 1);
        VstPlugin_SetVolume(index, 100);
        return index;
    }

    // The log of the probe in slot index, wherever it runs.
    const ProbeLog& Log(int32_t index) {
        static ProbeLog copy;
        AEffect* effect = Host_FindSlot(index)->Effect;
        if (!Bridge_IsProxy(effect)) return *probe.Log();
        EXPECT_TRUE(Bridge_ReadPluginBlock(effect, "Probe_Log", &copy, sizeof copy));
        return copy;
    }

    void Mix(int32_t frames) {
        std::vector<int16_t> block((size_t)frames * 2);
        VstPlugin_MixerOutput(block.data(), frames * 4);
    }

    // Expects the blocks of a running transport at tempo and signature
    // from the first block on, each of BlockFrames frames at rate.
    void ExpectRunning(const ProbeLog& log, int32_t blocks, double rate, double tempo, int32_t numerator,
                       int32_t denominator) {
        ASSERT_EQ(log.blockCount, blocks);
        double bar = numerator * 4.0 / denominator;
        for (int32_t k = 0; k < blocks; ++k) {
            const ProbeBlock& block = log.blocks[k];
            SCOPED_TRACE(testing::Message() << "block " << k);
            double position = (double)k * BlockFrames;
            double ppq = position / rate * tempo / 60.0;
            EXPECT_EQ(block.samplePos, position);
            EXPECT_NEAR(block.ppqPos, ppq, 1e-9);
            EXPECT_EQ(block.tempo, tempo);
            EXPECT_EQ(block.sampleRate, rate);
            EXPECT_NEAR(block.barStartPos, std::floor(ppq / bar + 1e-9) * bar, 1e-9);
            EXPECT_EQ(block.timeSigNumerator, numerator);
            EXPECT_EQ(block.timeSigDenominator, denominator);
            EXPECT_EQ(block.flags, RunningFlags);
            EXPECT_EQ(block.hostSampleRate, (int32_t)rate);
            if (HasFailure()) return;
        }
    }

    void ExpectFixed(const ProbeLog& log, int32_t blocks, double rate) {
        ASSERT_EQ(log.blockCount, blocks);
        for (int32_t k = 0; k < blocks; ++k) {
            const ProbeBlock& block = log.blocks[k];
            SCOPED_TRACE(testing::Message() << "block " << k);
            EXPECT_EQ(block.timeInfoMissing, 0);
            EXPECT_EQ(block.samplePos, 0.0);
            EXPECT_EQ(block.ppqPos, 0.0);
            EXPECT_EQ(block.tempo, 120.0);
            EXPECT_EQ(block.sampleRate, rate);
            EXPECT_EQ(block.timeSigNumerator, 4);
            EXPECT_EQ(block.timeSigDenominator, 4);
            EXPECT_EQ(block.flags, FixedFlags);
            EXPECT_EQ(block.hostSampleRate, (int32_t)rate);
            if (HasFailure()) return;
        }
    }

    // From Linux, the 64-bit Windows probe through Wine; empty when Wine
    // or the Windows build is not there.
    std::string WindowsProbe() {
#if defined(_WIN32)
        return "";
#else
        char wine[4096];
        std::string path = "../win64/fixtures/fixture_probe.dll";
        return Platform_WineFind(wine, sizeof wine) && std::filesystem::exists(path) ? path : "";
#endif
    }

    ProbeHandle probe;
};

// ---- The fixed record ----

TEST_F(ClockTest, ByDefaultEveryBlockSeesTheFixedRecordAt44100) {
    int32_t index = LoadProbe(false);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(Log(0).lastSetSampleRate, 44100.0f);
    for (int b = 0; b < 4; ++b) Mix(BlockFrames);
    ExpectFixed(Log(0), 4, 44100.0);
    EXPECT_EQ(Log(0).lastBlockSampleRate, 44100.0f);
}

TEST_F(ClockTest, TheFixedRecordIsNeverWrittenWhileRendering) {
    ASSERT_EQ(LoadProbe(false), 0);
    // A plug-in that writes into the shared record keeps what it wrote
    // until the next load puts the tempo back, as ever.
    HostTimeInfo.samplePos = 777.0;
    Mix(BlockFrames);
    EXPECT_EQ(probe.Log()->blocks[0].samplePos, 777.0);
    HostTimeInfo.samplePos = 0.0;
}

// ---- The running transport ----

struct RunningCase {
    const char* name;
    bool bridged;
    double tempo;  // 0: as the library starts (120, 4/4)
    int32_t numerator;
    int32_t denominator;
    int32_t rate;  // 0: the default engine rate
};

class RunningTransportTest : public ClockTest, public ::testing::WithParamInterface<RunningCase> {};

// samplePos counts 0, 2048, 4096, ...; ppqPos follows the tempo; the bar
// start the signature; in process and through a bridge alike.
TEST_P(RunningTransportTest, TheProbeSeesEveryBlockWhereTheTransportStands) {
    const RunningCase& c = GetParam();
    if (c.rate) {
        ASSERT_EQ(VstHost_SetSampleRate(c.rate), 1);
    }
    if (c.tempo > 0.0) {
        ASSERT_EQ(VstHost_SetTempo(c.tempo, c.numerator, c.denominator), 1);
    }
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    int32_t index = LoadProbe(c.bridged);
    ASSERT_EQ(index, 0);
    ASSERT_EQ(Bridge_IsProxy(Host_FindSlot(0)->Effect), c.bridged);
    const int32_t blocks = 40;
    for (int b = 0; b < blocks; ++b) Mix(BlockFrames);
    double rate = c.rate ? c.rate : 44100.0;
    const ProbeLog& log = Log(0);
    EXPECT_EQ(log.lastSetSampleRate, (float)rate);
    ExpectRunning(log, blocks, rate, c.tempo > 0.0 ? c.tempo : 120.0, c.tempo > 0.0 ? c.numerator : 4,
                  c.tempo > 0.0 ? c.denominator : 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunningTransportTest,
                         ::testing::Values(RunningCase{"InProcess", false, 0.0, 4, 4, 0},
                                           RunningCase{"InProcessAt90In3_4", false, 90.0, 3, 4, 0},
                                           RunningCase{"InProcessAt48000In7_8", false, 137.5, 7, 8, 48000},
                                           RunningCase{"Bridged", true, 0.0, 4, 4, 0},
                                           RunningCase{"BridgedAt96000In6_8", true, 72.0, 6, 8, 96000}),
                         [](const testing::TestParamInfo<RunningCase>& info) { return info.param.name; });

// The offline render, the caller's mix and the player's render each count
// the frames they render, whatever their size.
TEST_F(ClockTest, EveryRenderPathCountsTheFramesItRenders) {
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    ASSERT_EQ(LoadProbe(false), 0);
    Mix(BlockFrames);
    VstHost_DoWriteOutFile(1000 * 4);
    std::vector<int16_t> block(BlockFrames * 2);
    ASSERT_EQ(PlaybackRender(block.data(), BlockFrames * 4), BlockFrames * 4);
    Mix(64);
    const ProbeLog& log = Log(0);
    ASSERT_EQ(log.blockCount, 4);
    const double expected[] = {0.0, 2048.0, 3048.0, 5096.0};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(log.blocks[k].samplePos, expected[k]) << k;
    EXPECT_EQ(log.blocks[2].frames, BlockFrames);
    // Switched on again, it starts over; switched off, the fixed record is back.
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    Mix(BlockFrames);
    EXPECT_EQ(Log(0).blocks[4].samplePos, 0.0);
    ASSERT_EQ(VstHost_SetTransport(0), 1);
    Mix(BlockFrames);
    EXPECT_EQ(Log(0).blocks[5].samplePos, 0.0);
    EXPECT_EQ(Log(0).blocks[5].flags, FixedFlags);
    EXPECT_EQ(Log(0).blocks[5].tempo, 120.0);
}

// A tempo set while running goes on from where the transport stands.
TEST_F(ClockTest, ATempoChangeWhileRunningKeepsThePositionWhole) {
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    ASSERT_EQ(LoadProbe(false), 0);
    Mix(22050);  // one second: 2 quarter notes at 120
    ASSERT_EQ(VstHost_SetTempo(60.0, 3, 4), 1);
    Mix(22050);
    Mix(44100);  // 1 quarter a second from 2.0 on
    Mix(22050);
    const ProbeLog& log = Log(0);
    ASSERT_EQ(log.blockCount, 4);
    EXPECT_NEAR(log.blocks[1].ppqPos, 1.0, 1e-9);
    EXPECT_NEAR(log.blocks[2].ppqPos, 1.5, 1e-9);
    EXPECT_NEAR(log.blocks[3].ppqPos, 2.5, 1e-9);
    EXPECT_EQ(log.blocks[3].tempo, 60.0);
    // The bar that began at 0 is measured in threes from the change on.
    EXPECT_NEAR(log.blocks[3].barStartPos, 0.0, 1e-9);
    Mix(44100);
    EXPECT_NEAR(Log(0).blocks[4].ppqPos, 3.0, 1e-9);
    EXPECT_NEAR(Log(0).blocks[4].barStartPos, 3.0, 1e-9);
}

// With several render threads the plug-ins of one block run at once: all
// see the one record made for it.
TEST_F(ClockTest, EveryPluginOfABlockSeesTheSameRecordOnEveryRenderThread) {
    ASSERT_EQ(VstHost_SetRenderThreads(4), 4);
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    const int32_t plugins = 4;
    for (int32_t p = 0; p < plugins; ++p) ASSERT_EQ(LoadProbe(false), p);
    const int32_t blocks = 30;
    for (int b = 0; b < blocks; ++b) Mix(BlockFrames);
    const ProbeLog& log = *probe.Log();
    ASSERT_EQ(log.blockCount, blocks * plugins);
    for (int32_t k = 0; k < blocks * plugins; ++k)
        ASSERT_EQ(log.blocks[k].samplePos, (double)(k / plugins) * BlockFrames) << k;
}

// The song renderer's position replaces the transport's for the blocks it
// is set for.
TEST_F(ClockTest, ASongPositionIsShownUntilTheSongEnds) {
    ASSERT_EQ(LoadProbe(false), 0);
    TransportPosition position = {96000.0, 6.5, 90.0, 6.0, 3, 8, true};
    EngineLock_Enter();
    Transport_SetSongPosition(position);
    EngineLock_Leave();
    Mix(BlockFrames);
    EngineLock_Enter();
    Transport_EndSong();
    EngineLock_Leave();
    Mix(BlockFrames);
    const ProbeLog& log = Log(0);
    ASSERT_EQ(log.blockCount, 2);
    EXPECT_EQ(log.blocks[0].samplePos, 96000.0);
    EXPECT_EQ(log.blocks[0].ppqPos, 6.5);
    EXPECT_EQ(log.blocks[0].tempo, 90.0);
    EXPECT_EQ(log.blocks[0].barStartPos, 6.0);
    EXPECT_EQ(log.blocks[0].timeSigNumerator, 3);
    EXPECT_EQ(log.blocks[0].timeSigDenominator, 8);
    EXPECT_EQ(log.blocks[0].flags, RunningFlags);
    EXPECT_EQ(log.blocks[1].flags, FixedFlags);
    EXPECT_EQ(log.blocks[1].samplePos, 0.0);
}

TEST_F(ClockTest, TheSettingsChooseWhatNoExportChose) {
    VstHost_Free();
    Environment_Set("ORVANE_TRANSPORT", "Running");
    Environment_Set("ORVANE_SAMPLE_RATE", "32000");
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(Host_SampleRate(), 32000);
    ASSERT_EQ(LoadProbe(false), 0);
    Mix(BlockFrames);
    Mix(BlockFrames);
    ExpectRunning(Log(0), 2, 32000.0, 120.0, 4, 4);
    // What the exports set wins over the settings.
    VstHost_Free();
    ASSERT_EQ(VstHost_SetTransport(0), 1);
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(Host_SampleRate(), 48000);
    EXPECT_EQ(HostTimeInfo.flags & 0xFFFF, FixedFlags);
    EXPECT_EQ(HostTimeInfo.sampleRate, 48000.0);
    // A setting that is no rate in range counts as none.
    VstHost_Free();
    ASSERT_EQ(VstHost_SetSampleRate(0), 1);
    Environment_Set("ORVANE_SAMPLE_RATE", "fast");
    ASSERT_EQ(VstHost_Init(), -1);
    EXPECT_EQ(Host_SampleRate(), 44100);
}

TEST_F(ClockTest, TempoAndModeOutOfRangeChangeNothing) {
    EXPECT_EQ(VstHost_SetTempo(0.0, 4, 4), 0);
    EXPECT_EQ(VstHost_SetTempo(-10.0, 4, 4), 0);
    EXPECT_EQ(VstHost_SetTempo(1000.0, 4, 4), 0);
    EXPECT_EQ(VstHost_SetTempo(std::nan(""), 4, 4), 0);
    EXPECT_EQ(VstHost_SetTempo(120.0, 0, 4), 0);
    EXPECT_EQ(VstHost_SetTempo(120.0, 4, 3), 0);
    EXPECT_EQ(VstHost_SetTempo(120.0, 4, 0), 0);
    EXPECT_EQ(VstHost_SetTransport(2), 0);
    EXPECT_EQ(VstHost_SetTempo(999.0, 64, 32), 1);
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    ASSERT_EQ(LoadProbe(false), 0);
    Mix(BlockFrames);
    EXPECT_EQ(Log(0).blocks[0].tempo, 999.0);
    EXPECT_EQ(Log(0).blocks[0].timeSigNumerator, 64);
    EXPECT_EQ(Log(0).blocks[0].timeSigDenominator, 32);
}

// ---- The engine rate ----

struct RateCase {
    int32_t rate;
    int32_t answer;
    int32_t inEffect;
};

// The edges of the range are taken, one past them refused with nothing
// changed; 0 hands back to the setting (44100 here).
TEST_F(ClockTest, TheEngineRateTakesTheRangeAndNothingBeyond) {
    const RateCase cases[] = {{22050, 1, 22050}, {192000, 1, 192000}, {22049, 0, 192000}, {192001, 0, 192000},
                              {-44100, 0, 192000}, {0, 1, 44100},       {96000, 1, 96000}};
    for (const RateCase& c : cases) {
        EXPECT_EQ(VstHost_SetSampleRate(c.rate), c.answer) << c.rate;
        EXPECT_EQ(Host_SampleRate(), c.inEffect) << c.rate;
        EXPECT_EQ(HostTimeInfo.sampleRate, (double)c.inEffect) << c.rate;
    }
}

// Each edge of the range reaches the plug-in at load, at every block and
// through the host callback, in process and bridged.
TEST_F(ClockTest, ThePluginIsSetUpAndToldTheRateAtTheEdges) {
    for (int32_t rate : {22050, 192000}) {
        for (bool bridged : {false, true}) {
            SCOPED_TRACE(testing::Message() << rate << (bridged ? " bridged" : " in process"));
            ASSERT_EQ(VstHost_SetSampleRate(rate), 1);
            probe.Reset();
            ASSERT_EQ(LoadProbe(bridged), 0);
            Mix(BlockFrames);
            const ProbeLog& log = Log(0);
            EXPECT_EQ(log.lastSetSampleRate, (float)rate);
            EXPECT_EQ(log.lastBlockSampleRate, (float)rate);
            ASSERT_EQ(log.blockCount, 1);
            EXPECT_EQ(log.blocks[0].hostSampleRate, rate);
            EXPECT_EQ(log.blocks[0].sampleRate, (double)rate);
            EXPECT_EQ(VstPlugin_Free(0), -1);
        }
    }
}

// A rate set with plug-ins loaded is told to each of them at once, as a
// host whose device changed its rate tells it.
TEST_F(ClockTest, LoadedPluginsHearANewRateAtOnce) {
    ASSERT_EQ(LoadProbe(false), 0);
    ASSERT_EQ(LoadProbe(true), 1);
    for (int32_t index : {0, 1}) ASSERT_EQ(Log(index).setSampleRateCount, 1);
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    for (int32_t index : {0, 1}) {
        const ProbeLog& log = Log(index);
        SCOPED_TRACE(index);
        EXPECT_EQ(log.setSampleRateCount, 2);
        EXPECT_EQ(log.lastSetSampleRate, 48000.0f);
        EXPECT_EQ(log.mainsOffCount, 1);
        EXPECT_EQ(log.mainsOnCount, 2);
    }
    Mix(BlockFrames);
    for (int32_t index : {0, 1}) {
        EXPECT_EQ(Log(index).blocks[Log(index).blockCount - 1].hostSampleRate, 48000) << index;
        EXPECT_EQ(Log(index).lastBlockSampleRate, 48000.0f) << index;
    }
    // The same rate again tells nobody anything.
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    EXPECT_EQ(Log(0).setSampleRateCount, 2);
}

// An open file, like playback, was begun at the engine rate.
TEST_F(ClockTest, ARateIsRefusedWhileAFileIsOpen) {
    OrvaneOutputFormat format = {44100, 2, 0};
    std::string path = ScratchPath("clock_refused.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    EXPECT_EQ(VstHost_SetSampleRate(48000), 0);
    EXPECT_EQ(Host_SampleRate(), 44100);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(VstHost_SetSampleRate(48000), 1);
}

// Kars's A recorded at rate into a file at that rate; the strongest
// pitch between 380 and 520 Hz.
double Kars_PitchAt(int32_t rate) {
    EXPECT_EQ(VstHost_SetSampleRate(rate), 1);
    int32_t index = VstHost_LoadPlugin(ORVANE_KARS);
    EXPECT_EQ(index, 0);
    if (index != 0) return 0.0;
    VstPlugin_SetActive(0, 1);
    VstPlugin_SetVolume(0, 100);
    OrvaneOutputFormat format = {rate, 2, 0};
    std::string path = ScratchPath("clock_kars.wav");
    EXPECT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    EXPECT_EQ(VstHost_StartWriteOutFile(1), 1);
    SendFixData(0, 0x90, 0, 69, 100, 0);
    const int32_t blocks = rate / BlockFrames + 1;
    for (int b = 0; b < blocks; ++b) VstHost_DoWriteOutFile(BlockFrames * 4);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(VstPlugin_Free(0), -1);
    WaveFile wave = Wave_Read(path);
    EXPECT_EQ(wave.rate, (uint32_t)rate);
    // Nothing to convert: every frame as rendered.
    EXPECT_EQ(wave.Frames(), (size_t)blocks * BlockFrames);
    return Pitch_Strongest(wave.Left((size_t)rate / 20), rate, 380.0, 520.0);
}

// A real plug-in rendered at 48000 into a 48 kHz file sounds its A where it
// does at 44100: told the wrong rate it would sound at 479 Hz (or 404 Hz
// the other way). The plucked string's own tuning sits a little below
// 440 Hz at either rate, so the two are compared.
TEST_F(ClockTest, KarsAt48000Gives440HzInA48kHzFile) {
    ASSERT_TRUE(File_Exists(ORVANE_KARS)) << ORVANE_KARS;
    double at44100 = Kars_PitchAt(44100);
    double at48000 = Kars_PitchAt(48000);
    EXPECT_NEAR(at44100, 440.0, 10.0);
    EXPECT_NEAR(at48000, at44100, 2.0);
}

// ---- Recordings at another rate ----

struct ConversionCase {
    int32_t engineRate;
    int32_t fileRate;
};

class ConversionTest : public ClockTest, public ::testing::WithParamInterface<ConversionCase> {};

// The probe's 440 Hz rendered at the engine rate lands in a file at the
// asked rate at 440 Hz and the length it was rendered for.
TEST_P(ConversionTest, AFileAtAnotherRateKeepsPitchAndLength) {
    const ConversionCase& c = GetParam();
    ASSERT_EQ(VstHost_SetSampleRate(c.engineRate), 1);
    ASSERT_EQ(LoadProbe(false), 0);
    OrvaneOutputFormat format = {c.fileRate, 2, 0};
    std::string path = ScratchPath("clock_converted.wav");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(1), 1);
    // One second in blocks of uneven sizes, as a caller may ask for them.
    int32_t rendered = 0;
    for (int32_t size : {1000, 2048, 333, 4096}) {
        for (; rendered + size <= c.engineRate; rendered += size) VstHost_DoWriteOutFile(size * 4);
    }
    VstHost_DoWriteOutFile((c.engineRate - rendered) * 4);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    char why[256] = "";
    int32_t closed = VstHost_CloseOutFile();
    if (closed != 1) VstHost_GetLastError(why, sizeof why);
    EXPECT_EQ(closed, 1) << why;
    WaveFile wave = Wave_Read(path);
    EXPECT_EQ(wave.rate, (uint32_t)c.fileRate);
    EXPECT_EQ(wave.channels, 2);
    // One second, the converter's tail flushed at close.
    EXPECT_NEAR((double)wave.Frames(), (double)c.fileRate, 2.0);
    std::vector<float> left = wave.Left((size_t)c.fileRate / 10);
    EXPECT_NEAR(Pitch_Strongest(left, c.fileRate, 380.0, 520.0), 440.0, 1.0);
    // Both channels stay together through the conversion.
    for (size_t f = 0; f < wave.Frames(); ++f) ASSERT_EQ(wave.samples[2 * f], wave.samples[2 * f + 1]) << f;
}

INSTANTIATE_TEST_SUITE_P(Rates, ConversionTest,
                         ::testing::Values(ConversionCase{44100, 48000}, ConversionCase{48000, 44100},
                                           ConversionCase{44100, 22050}, ConversionCase{22050, 192000},
                                           ConversionCase{192000, 8000}));

// An MP3 file asked for 48000 gets the 44100 Hz render converted before the
// encoder takes it; tests/check-mp3.sh then decodes it and finds one second
// of 440 Hz (the clock_mp3_decodes test).
TEST_F(ClockTest, AnMp3AskedForAnotherRateIsConvertedBeforeEncoding) {
    if (!File_Exists(ORVANE_LAME_LIBRARY)) GTEST_SKIP() << ORVANE_LAME_LIBRARY << " is missing: run scripts/deps";
    ASSERT_EQ(LoadProbe(false), 0);
    ASSERT_EQ(VstHost_LoadLameDll(ORVANE_LAME_LIBRARY), 1);
    OrvaneOutputFormat format = {48000, 2, 128};
    std::string path = ScratchPath("clock_sine_48000.mp3");
    ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 1, &format), 1);
    ASSERT_EQ(VstHost_StartWriteOutFile(1), 1);
    for (int32_t done = 0; done < 44100; done += 2048) VstHost_DoWriteOutFile((44100 - done < 2048 ? 44100 - done : 2048) * 4);
    EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
    EXPECT_EQ(VstHost_CloseOutFile(), 1);
    EXPECT_EQ(VstHost_UnLoadLameDll(), 1);
    EXPECT_GT(File_Size(path), 10000);
}

// A file asked for the engine's own rate, or for a rate no converter
// takes, is written as rendered, frame for frame.
TEST_F(ClockTest, AFileAtTheEngineRateOrBeyondTheConverterIsWrittenAsRendered) {
    ASSERT_EQ(LoadProbe(false), 0);
    for (int32_t fileRate : {44100, 7999, 384001}) {
        SCOPED_TRACE(fileRate);
        OrvaneOutputFormat format = {fileRate, 2, 0};
        std::string path = ScratchPath("clock_unconverted.wav");
        ASSERT_EQ(VstHost_CreateOutFile(path.c_str(), 0, &format), 1);
        ASSERT_EQ(VstHost_StartWriteOutFile(1), 1);
        for (int b = 0; b < 3; ++b) VstHost_DoWriteOutFile(BlockFrames * 4);
        EXPECT_EQ(VstHost_StopWriteOutFile(0), 1);
        EXPECT_EQ(VstHost_CloseOutFile(), 1);
        WaveFile wave = Wave_Read(path);
        EXPECT_EQ(wave.rate, (uint32_t)fileRate);
        EXPECT_EQ(wave.Frames(), 3u * BlockFrames);
    }
}

// From Linux, the Windows probe through Wine sees the same running
// transport and engine rate.
TEST_F(ClockTest, TheWindowsProbeThroughWineSeesTheSameTransport) {
    std::string path = WindowsProbe();
    if (path.empty()) GTEST_SKIP() << "Wine or the win64 build's probe is not here";
    ASSERT_EQ(VstHost_SetSampleRate(48000), 1);
    ASSERT_EQ(VstHost_SetTempo(150.0, 5, 4), 1);
    ASSERT_EQ(VstHost_SetTransport(1), 1);
    ASSERT_EQ(LoadProbe(true, path), 0);
    ASSERT_TRUE(Bridge_IsProxy(Host_FindSlot(0)->Effect));
    for (int b = 0; b < 12; ++b) Mix(BlockFrames);
    const ProbeLog& log = Log(0);
    EXPECT_EQ(log.lastSetSampleRate, 48000.0f);
    ExpectRunning(log, 12, 48000.0, 150.0, 5, 4);
}

}  // namespace
