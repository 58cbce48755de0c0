// The render pass and the mixer against a plain scalar model of the rule,
// with every vector width the machine has: over random plug-in output (any
// float bit pattern: not-a-number, infinities, subnormals; values beyond
// the range, values whose product with 32767 lies at or next to a half),
// and volumes that take each of the mixer's paths (whole multiples of a
// power of two at and past the limit, a single source at unity, muted
// sources, and volumes with no short form). The conversion kernel and the
// zero test are also checked alone on a table of edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"
#include "render/Simd.h"

namespace {

// What each loaded instance writes into its two output channels, by effect.
struct PlannedOutput {
    std::vector<float> left, right;
};
std::map<AEffect*, PlannedOutput> g_planned;

void VST_CALL Planned_Process(AEffect* effect, float**, float** outputs, int32_t frames) {
    const PlannedOutput& planned = g_planned[effect];
    for (int32_t f = 0; f < frames && (size_t)f < planned.left.size(); ++f) {
        outputs[0][f] = planned.left[f];
        outputs[1][f] = planned.right[f];
    }
}

float FloatOfBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t BitsOfFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class RandomOutput {
public:
    explicit RandomOutput(uint32_t seed) : random_(seed) {}
    float Next() {
        switch (Pick(8)) {
        case 0: return FloatOfBits((uint32_t)random_());  // anything, NaN and infinities among them
        case 1: return Special();
        case 2:
        case 3: return NearHalf();
        case 4: return std::uniform_real_distribution<float>(-1.25f, 1.25f)(random_);
        default: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random_);
        }
    }

private:
    uint32_t Pick(uint32_t count) { return (uint32_t)random_() % count; }
    float Special() {
        const float specials[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f,
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                  1e-40f, -1e-40f, FloatOfBits(0x3F000400), -FloatOfBits(0x3F000400)};
        return specials[Pick(sizeof specials / sizeof specials[0])];
    }
    // The float nearest to (k + 1/2) / 32767, or a few steps beside it:
    // where a product rounded to float first would land on the tie.
    float NearHalf() {
        int32_t k = (int32_t)Pick(65534) - 32767;
        float value = (float)(((double)k + 0.5) / 32767.0);
        int32_t steps = (int32_t)Pick(7) - 3;
        for (; steps > 0; --steps) value = std::nextafter(value, 2.0f);
        for (; steps < 0; ++steps) value = std::nextafter(value, -2.0f);
        return value;
    }
    std::mt19937 random_;
};

// Every kernel level this machine runs.
std::vector<SimdLevel> MachineLevels() {
    std::vector<SimdLevel> levels;
    for (int32_t l = SimdPlain; l < SimdLevelCount; ++l)
        if (Simd_KernelsOf((SimdLevel)l)) levels.push_back((SimdLevel)l);
    return levels;
}

std::string LevelName(const ::testing::TestParamInfo<SimdLevel>& info) { return Simd_KernelsOf(info.param)->name; }

// Puts one level in use for the test and the one chosen at start back after.
class KernelLevelTest : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        chosen = Simd_Active()->level;
        ASSERT_TRUE(Simd_Select(GetParam()));
        kernels = Simd_Active();
    }
    void TearDown() override { Simd_Select(chosen); }
    SimdLevel chosen = SimdPlain;
    const SimdKernels* kernels = nullptr;
};

class MixEquivalenceTest : public KernelLevelTest {
protected:
    void SetUp() override {
        KernelLevelTest::SetUp();
        fixture = Fixture_Open("fixture_basic");
        ASSERT_EQ(VstHost_Init(), -1);
    }
    void TearDown() override {
        VstHost_Free();
        g_planned.clear();
        Fixture_Close(fixture);
        KernelLevelTest::TearDown();
    }
    void LoadPlanned(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), (int32_t)i);
            ASSERT_EQ(VstPlugin_SetActive((int32_t)i, 1), 1);
            AEffect* effect = Host_FindSlot((int32_t)i)->Effect;
            effect->processReplacing = Planned_Process;
            effects.push_back(effect);
        }
    }
    FixtureHandle fixture;
    std::vector<AEffect*> effects;
};

struct VolumeCase {
    std::vector<int32_t> percents;
};

}  // namespace

TEST_P(MixEquivalenceTest, RandomOutputMixesAsTheScalarRuleDoes) {
    // The first of each group loads the plug-ins for the cases after it.
    const std::vector<VolumeCase> cases = {
        {{100}},  {{-100}},       {{50}},       {{200}},          {{0}},           {{70}},     {{1}},
        {{100, 0}},  {{0, -100}},  {{100, 100}}, {{100, 50}},     {{25, 75}},      {{-200, 300}},
        {{100, 70}}, {{37, -123}}, {{25600, 25600}}, {{25600, 25700}}, {{100, 100, 100}},
        {{150, -25, 75}}, {{25600, 25600, 100}}, {{70, 80, 90}}, {{51100, 51100, -51100, -51100}}, {{100, 100, 100, 100, 100}},
        {{50, 0, -50, 100, 200}}, {{10, 20, 30, 40, 50}},
    };
    RandomOutput random(20240611);
    size_t loaded = 0;
    for (const VolumeCase& row : cases) {
        size_t count = row.percents.size();
        if (count != loaded) {
            VstHost_Free();
            g_planned.clear();
            effects.clear();
            ASSERT_EQ(VstHost_Init(), -1);
            LoadPlanned(count);
            loaded = count;
        }
        std::vector<float> volumes;
        for (size_t i = 0; i < count; ++i) {
            VstPlugin_SetVolume((int32_t)i, row.percents[i]);
            volumes.push_back((float)(row.percents[i] * 0.01));
        }
        // A full block, one that ends in part of a chunk, and a single frame.
        for (size_t frames : {2048u, 100u, 37u, 1u}) {
            for (AEffect* effect : effects) {
                PlannedOutput& planned = g_planned[effect];
                planned.left.resize(frames);
                planned.right.resize(frames);
                for (size_t f = 0; f < frames; ++f) {
                    planned.left[f] = random.Next();
                    planned.right[f] = random.Next();
                }
            }
            std::vector<int16_t> block(frames * 2 + 2, 0x5A5A);
            VstPlugin_MixerOutput(block.data(), (int32_t)(frames * 4));
            size_t mismatches = 0;
            for (size_t f = 0; f < frames; ++f) {
                for (size_t c = 0; c < 2; ++c) {
                    std::vector<int16_t> rendered;
                    for (AEffect* effect : effects) {
                        const PlannedOutput& planned = g_planned[effect];
                        rendered.push_back(PcmModel_Rendered(c == 0 ? planned.left[f] : planned.right[f]));
                    }
                    int16_t expected = PcmModel_Mixed(rendered, volumes);
                    if (block[2 * f + c] != expected && ++mismatches <= 5)
                        ADD_FAILURE() << "volumes " << ::testing::PrintToString(row.percents) << ", " << frames
                                      << " frames, frame " << f << " channel " << c << ": " << block[2 * f + c]
                                      << " instead of " << expected;
                }
            }
            EXPECT_EQ(mismatches, 0u);
            EXPECT_EQ(block[frames * 2], 0x5A5A);
            EXPECT_EQ(block[frames * 2 + 1], 0x5A5A);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, MixEquivalenceTest, ::testing::ValuesIn(MachineLevels()), LevelName);

namespace {

using ConvertKernelTest = KernelLevelTest;

// Values at the edges of the rule, each as the plain rule converts it.
const float EdgeValues[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -2.0f, 0.5f, -0.5f, 1e-40f, -1e-40f, 1e30f, -1e30f,
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
    FloatOfBits(0x7F800001u), FloatOfBits(0xFFBFFFFFu),  // signalling and negative not-a-numbers
    std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f), std::nextafter(1.0f, 0.0f), std::nextafter(0.5f, 0.0f),
    std::nextafter(0.5f, 1.0f), std::nextafter(-0.5f, 0.0f), std::nextafter(-0.5f, -1.0f),
    (float)(16383.5 / 32767.0), (float)(-16383.5 / 32767.0), (float)(0.5 / 32767.0), (float)(1.5 / 32767.0),
    (float)(32766.5 / 32767.0), (float)(-32766.5 / 32767.0), FloatOfBits(0x3F000400), -FloatOfBits(0x3F000400),
};

}  // namespace

TEST_P(ConvertKernelTest, StereoConversionGivesThePlainRuleAndClearsBothBuffers) {
    const size_t edgeCount = sizeof EdgeValues / sizeof EdgeValues[0];
    RandomOutput random(77);
    for (size_t frames : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 2048u}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<float> left(frames), right(frames);
            for (size_t f = 0; f < frames; ++f) {
                // The first round walks the table on both channels, shifted,
                // so every value meets every lane; the others are random.
                left[f] = round == 0 ? EdgeValues[f % edgeCount] : random.Next();
                right[f] = round == 0 ? EdgeValues[(f + 5) % edgeCount] : random.Next();
            }
            std::vector<float> leftIn = left, rightIn = right;
            std::vector<int16_t> output(frames * 2 + 2, 0x5A5A);
            size_t done = kernels->ConvertOutStereo(left.data(), right.data(), output.data(), frames);
            ASSERT_LE(done, frames);
            for (size_t f = 0; f < done; ++f) {
                EXPECT_EQ(output[2 * f], PcmModel_Rendered(leftIn[f])) << frames << " frames, frame " << f << ", " << leftIn[f];
                EXPECT_EQ(output[2 * f + 1], PcmModel_Rendered(rightIn[f])) << frames << " frames, frame " << f << ", " << rightIn[f];
                EXPECT_EQ(BitsOfFloat(left[f]), 0u) << "the left buffer is left at +0.0: " << f;
                EXPECT_EQ(BitsOfFloat(right[f]), 0u) << "the right buffer is left at +0.0: " << f;
            }
            for (size_t p = 2 * done; p < output.size(); ++p) EXPECT_EQ(output[p], 0x5A5A) << "past what was done: " << p;
            if (kernels->level != SimdPlain && frames >= 64) {
                EXPECT_GT(done, frames / 2) << "the kernel does the bulk";
            }
        }
    }
}

TEST_P(ConvertKernelTest, ZeroTestAcceptsOnlyPositiveZeros) {
    const float others[] = {-0.0f, 1e-45f, -1e-45f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
    for (size_t count : {0u, 1u, 5u, 16u, 63u, 64u, 65u, 200u, 2048u}) {
        std::vector<float> values(count, 0.0f);
        EXPECT_TRUE(kernels->IsPositiveZero(values.data(), count)) << count;
        for (size_t at : {(size_t)0, count / 2, count - 1}) {
            if (count == 0) break;
            for (float other : others) {
                values[at] = other;
                EXPECT_FALSE(kernels->IsPositiveZero(values.data(), count)) << count << " values, " << other << " at " << at;
                values[at] = 0.0f;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, ConvertKernelTest, ::testing::ValuesIn(MachineLevels()), LevelName);

// ORVANE_SIMD picks the level when the machine has it (the test runs are
// made with and without it); without it the widest is in use.
TEST(SimdChoice, TheEnvironmentNamesTheLevelInUse) {
    const char* asked = std::getenv("ORVANE_SIMD");
    SimdLevel expected = Simd_MachineLevel();
    if (asked && Simd_LevelNamed(asked) < expected) expected = Simd_LevelNamed(asked);
    while (!Simd_KernelsOf(expected)) expected = (SimdLevel)(expected - 1);
    EXPECT_EQ(Simd_Active()->level, expected) << (asked ? asked : "(no ORVANE_SIMD)");
    EXPECT_EQ(Simd_LevelNamed("sse2"), SimdSse2);
    EXPECT_EQ(Simd_LevelNamed("avx512"), SimdAvx512);
    EXPECT_EQ(Simd_LevelNamed("mmx"), SimdLevelCount);
    EXPECT_NE(Simd_KernelsOf(SimdPlain), nullptr);
#if defined(__SSE2__)
    EXPECT_NE(Simd_KernelsOf(SimdSse2), nullptr);
#endif
    std::printf("kernels: %s (machine: %s)\n", Simd_Active()->name, Simd_KernelsOf(Simd_MachineLevel())->name);
}
