// VstHost_ListFilePlugins: the plug-ins a file offers, each as the path that
// loads it, from the fixtures' CLAP factory and VST 3 module (two plug-ins
// each), single-plug-in files, files that are none, and short buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "include/Orvane.h"

namespace {

// Compares what a file offers with literal expected text, then feeds the listed paths back into
// the loader to show that they work. List wraps the call in a large zeroed buffer and gathers
// length, text and message, so one row can check all three. The tests that only list never call
// VstHost_Init; the one that loads plug-ins brings the host up first and frees it at the end.
const std::string Clap = "fixtures/fixture_clap.clap";
const std::string Bundle = "fixtures/fixture_vst3.vst3";

struct Listing {
    int32_t length;
    std::string text, error;
};

// The message is fetched only when the length is 0, so text left by an earlier failure cannot show
// up beside a successful listing.
Listing List(const std::string& path) {
    char buffer[4096] = {};
    Listing listing;
    listing.length = VstHost_ListFilePlugins(path.c_str(), buffer, (int32_t)sizeof buffer);
    listing.text = buffer;
    char error[512] = {};
    if (listing.length == 0) VstHost_GetLastError(error, (int32_t)sizeof error);
    listing.error = error;
    return listing;
}

TEST(FilePlugins, EachPluginOfAFileIsNamedByThePathThatLoadsIt) {
    std::string text = ScratchPath("file_plugins_text.so");
    FILE* file = std::fopen(text.c_str(), "wb");
    ASSERT_TRUE(file);
    std::fputs("not a library at all\n", file);
    std::fclose(file);
    struct Case {
        std::string path, listed, error;
    };
    // Paths are joined by a newline with none after the last, and '#' parts the file from the
    // plug-in inside it.
    const Case cases[] = {
        {Clap, Clap + "#org.orvane.fixture.effect\n" + Clap + "#org.orvane.fixture.instrument", ""},
        {Bundle, Bundle + "#Fixture Effect\n" + Bundle + "#Fixture Synth", ""},
        // One plug-in, or one chosen already: the path as given.
        {FixturePath("fixture_basic"), FixturePath("fixture_basic"), ""},
        {Clap + "#org.orvane.fixture.effect", Clap + "#org.orvane.fixture.effect", ""},
        {Bundle + "#Fixture Synth", Bundle + "#Fixture Synth", ""},
        // What a load of them would say.
        {FixturePath("fixture_noentry"), "", "no entry point"},
        {"fixtures/no_such_plugin.clap", "", "no such file"},
        {text, "", "not a plug-in library"},
    };
    // A failing row expects empty text and length 0; its message needs only to contain the given
    // words.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.path);
        Listing listing = List(each.path);
        EXPECT_EQ(listing.text, each.listed);
        EXPECT_EQ(listing.length, (int32_t)each.listed.size());
        if (!each.error.empty()) {
            EXPECT_NE(listing.error.find(each.error), std::string::npos) << listing.error;
        }
    }
}

TEST(FilePlugins, EveryPathListedLoadsItsOwnPlugin) {
    ASSERT_EQ(VstHost_Init(), -1);
    for (const std::string& file : {Clap, Bundle}) {
        std::string text = List(file).text;
        std::vector<std::string> paths;
        // The last path has no newline after it, so the text's end stands in. With "a\nb" the
        // pieces start at 0 and 2, and the next start, 4, is past the size 3 and ends the loop.
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            paths.push_back(text.substr(start, end - start));
        }
        ASSERT_EQ(paths.size(), 2u) << text;
        std::vector<bool> instrument;
        for (const std::string& path : paths) {
            int32_t index = VstHost_LoadPlugin(path.c_str());
            ASSERT_GE(index, 0) << path;
            OrvanePluginInfo info = {};
            info.Size = (int32_t)sizeof info;
            ASSERT_EQ(VstPlugin_GetInfo(index, &info), 1);
            instrument.push_back((info.Flags & ORVANE_PLUGIN_INSTRUMENT) != 0);
            VstPlugin_Free(index);
        }
        // The effect first, then the instrument, as each factory orders them.
        EXPECT_EQ(instrument, (std::vector<bool>{false, true})) << file;
    }
    VstHost_Free();
}

TEST(FilePlugins, AShortBufferGetsTheTextCutAndItsFullLength) {
    std::string whole = List(Clap).text;
    char buffer[12];
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 10 leaves room for 9 characters and the terminator. The array is longer, so
    // buffer[10] shows a write past the stated size.
    EXPECT_EQ(VstHost_ListFilePlugins(Clap.c_str(), buffer, 10), (int32_t)whole.size());
    EXPECT_EQ(std::string(buffer), whole.substr(0, 9));
    EXPECT_EQ(buffer[10], 'x');
    EXPECT_EQ(VstHost_ListFilePlugins(Clap.c_str(), nullptr, 10), 0);
    EXPECT_EQ(VstHost_ListFilePlugins(Clap.c_str(), buffer, 0), 0);
    EXPECT_EQ(VstHost_ListFilePlugins(nullptr, buffer, 10), 0);
}

}  // namespace
