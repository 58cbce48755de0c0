// A seeded random stress of the parameter and information exports from four
// threads while a fifth mixes: every answer follows its rule, and each
// thread reads back its own failure text, never another thread's.
// ORVANE_STRESS_SEED repeats a run; ORVANE_STRESS_SECONDS sets its length.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"

namespace {

// The text expected in the last case of Control_Step spells out "0 to 1", so a change of this
// count must change that text too.
const int32_t Plugins = 2;
const int32_t Params = 16;
const int ControlThreads = 4;
const int32_t FixtureId = 0x53747273;

struct Totals {
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> wrong{0};
    std::atomic<bool> stop{false};
};

std::string Text_Of(const char* buffer, int32_t len) { return std::string(buffer, strnlen(buffer, (size_t)len)); }

// Has to run on the thread whose call failed, before that thread makes another export call, or the
// text may belong to something else.
std::string LastError() {
    char text[512];
    VstHost_GetLastError(text, sizeof text);
    return text;
}

// fetch_add returns the old count, so the first ten failures are printed and later ones are only
// counted. A rule broken on every step cannot flood the log.
void Report(Totals& totals, const std::string& what) {
    if (totals.wrong.fetch_add(1) < 10) ADD_FAILURE() << what;
}

// One random call and a check of its answer.
void Control_Step(std::mt19937_64& random, Totals& totals, int thread, int64_t step) {
    int32_t index = (int32_t)(random() % Plugins);
    // Gives -2 to 17; the cast comes before the subtraction so that the result can go negative. Of
    // these 20 values, -2, -1, 16 and 17 name no parameter.
    int32_t param = (int32_t)(random() % (Params + 4)) - 2;
    bool valid = param >= 0 && param < Params;
    switch (random() % 5) {
    case 0: {
        // Runs from -1.0 to 2.0 in steps of 0.001. A value outside 0 to 1 must still be accepted,
        // while case 1 requires that whatever reads back lies within 0 to 1.
        float value = (float)((double)(random() % 3001) / 1000.0 - 1.0);
        int32_t result = VstPlugin_SetParameter(index, param, value);
        if (result != (valid ? 1 : 0)) Report(totals, "SetParameter " + std::to_string(param));
        if (!valid && LastError().find("there is no parameter " + std::to_string(param)) == std::string::npos)
            Report(totals, "text after SetParameter: " + LastError());
        break;
    }
    case 1: {
        float value = VstPlugin_GetParameter(index, param);
        // The negated form also catches NaN, which fails both comparisons.
        if (!(value >= 0.0f && value <= 1.0f)) Report(totals, "GetParameter out of range");
        if (!valid && value != 0.0f) Report(totals, "GetParameter of no parameter");
        break;
    }
    case 2: {
        char buffer[320];
        std::memset(buffer, '#', sizeof buffer);
        // At most 299, so buffer[len] below stays inside the 320 bytes. Lengths of 0 and of 256
        // and up must be refused.
        int32_t len = (int32_t)(random() % 300);
        int32_t result = VstPlugin_GetParameterDisplay(index, param, buffer, len);
        bool written = valid && len >= 1 && len <= 255;
        if (result != (written ? 1 : 0)) Report(totals, "GetParameterDisplay len " + std::to_string(len));
        if (written && (strnlen(buffer, (size_t)len) >= (size_t)len || buffer[len] != '#'))
            Report(totals, "display text beyond len " + std::to_string(len));
        // One byte of len goes to the terminator: with len 5, "Display 12" must come back as
        // "Disp". Testing written first keeps len - 1 from going negative.
        if (written && Text_Of(buffer, len) != std::string("Display " + std::to_string(param)).substr(0, len - 1))
            Report(totals, "display text " + Text_Of(buffer, len));
        break;
    }
    case 3: {
        OrvanePluginInfo info = {sizeof info, 0, 0, 0, 0, 0, 0, 0, 0};
        if (VstPlugin_GetInfo(index, &info) != 1 || info.UniqueId != FixtureId || info.Parameters != Params)
            Report(totals, "GetInfo");
        break;
    }
    default: {
        // An index only this thread uses: the text that comes back is this call's.
        int32_t mine = 1000 + thread * 100000 + (int32_t)(step % 100000);
        if (VstPlugin_GetParameterCount(mine) != -1) Report(totals, "count of no plug-in");
        std::string expected = "no plug-in at index " + std::to_string(mine) + ": plug-ins are 0 to 1";
        if (LastError() != expected) Report(totals, "thread " + std::to_string(thread) + " read " + LastError());
        break;
    }
    }
    totals.calls.fetch_add(1);
}

}  // namespace

TEST(ParametersStress, FourThreadsKeepTheirOwnTextsWhileAFifthMixes) {
    const char* seedText = std::getenv("ORVANE_STRESS_SEED");
    const char* secondsText = std::getenv("ORVANE_STRESS_SECONDS");
    uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : (uint64_t)(Platform_NowSeconds() * 1e6);
    double seconds = secondsText && std::atof(secondsText) > 0 ? std::atof(secondsText) : 2.0;
    std::printf("parameter stress: seed %llu, %.1f s (ORVANE_STRESS_SEED repeats it)\n", (unsigned long long)seed,
                seconds);
    std::fflush(stdout);

    FixtureHandle fixture = Fixture_Open("fixture_basic");
    FixtureConfig* config = fixture.Template();
    config->numParams = Params;
    config->uniqueID = FixtureId;
    config->outputKind = FixtureOutputSine;
    ASSERT_EQ(VstHost_Init(), -1);
    for (int32_t i = 0; i < Plugins; ++i) {
        ASSERT_EQ(VstHost_LoadPlugin(FixturePath("fixture_basic").c_str()), i);
        VstPlugin_SetActive(i, 1);
    }

    Totals totals;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < ControlThreads; ++thread)
        threads.emplace_back([&totals, seed, thread] {
            // The seed repeats each thread's own sequence of calls, not the way the threads
            // interleave.
            std::mt19937_64 random(seed * 7919 + (uint64_t)thread);
            for (int64_t step = 0; !totals.stop.load(); ++step) Control_Step(random, totals, thread, step);
        });
    threads.emplace_back([&totals, seed] {
        std::mt19937_64 random(seed + 1);
        // 4096 samples are 8192 bytes, the largest request below (4 * 2048); requests are whole
        // 4-byte stereo frames.
        std::vector<int16_t> block(4096);
        while (!totals.stop.load()) VstPlugin_MixerOutput(block.data(), (int32_t)(4 * (1 + random() % 2048)));
    });
    Platform_Sleep((uint32_t)(seconds * 1000));
    totals.stop = true;
    // The threads use totals by reference and call into the host, so they must end before the
    // counts are judged and the host is freed.
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(totals.wrong.load(), 0);
    // Without this, a run whose threads hardly got going would pass with nothing wrong.
    EXPECT_GT(totals.calls.load(), 1000);
    VstHost_Free();
    Fixture_Close(fixture);
}
