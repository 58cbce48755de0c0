// orvane scan run as a user runs it, over real plug-in files: Debian's
// (natively), the Windows builds of Kars and Nekobi, and fixtures that
// crash or hang when loaded. Its --json output is read back whole.
//
// Runs with the build folder as working directory. Each test gives the
// command a cache folder of its own through the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "song/Json.h"
#include "tests/e2e/CommandRun.h"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// Starts the orvane command as a separate process and judges it by its exit code, its JSON output
// and its messages. A test usually fills a folder with fixtures, calls Scan_Run with a cache
// folder, and looks up the records by path through ByPath or CachedByPath. FreshFolder empties the
// folder it names, so a test that scans twice with one cache keeps the returned path and does not
// ask for the folder again. Environment variables belong to the whole test process, and the runs
// share one output file, so the scans have to follow one another.
const char* const LibrarySuffix = ".dll";
const char* const CacheVariable = "LOCALAPPDATA";
#else
const char* const LibrarySuffix = ".so";
const char* const CacheVariable = "XDG_CACHE_HOME";
#endif

#if defined(_WIN32)
void SetVariable(const char* name, const std::string& value) { SetEnvironmentVariableA(name, value.c_str()); }
#else
// The 1 replaces a value that is already set; with 0 the second test would keep the cache folder
// of the first.
void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
#endif

RunResult Orvane(const std::vector<std::string>& args) {
    // Every run through here uses the same file, so two of them must not overlap.
    return RunOrvane(args, (fs::current_path() / "scratch" / "scan_output.txt").string());
}

// A folder of its own under scratch/, empty, and the cache folder the
// command is told to use.
std::string FreshFolder(const std::string& name) {
    fs::path folder = fs::current_path() / "scratch" / ("scan_" + name);
    // What an earlier run of the tests left behind has to go first: an old cache would make a
    // first scan report records as cached. A folder that does not exist is no error here.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

struct Scan {
    RunResult run;
    JsonValue plugins;  // the array
    std::string text;   // what the command printed, for failure messages
};

// Leaves the cache variable set when it returns, so a direct call of Orvane after it works with
// the same cache. If the output is no JSON or has no "plugins", the array stays empty and the
// caller's checks fail, with the text to explain why.
Scan Scan_Run(const std::string& cache, std::vector<std::string> args) {
    SetVariable(CacheVariable, cache);
    // The command's name has to come first: {folder, "--timeout", "3"} becomes scan --json folder
    // --timeout 3. The arguments are taken by value so that this does not touch the caller's list.
    args.insert(args.begin(), {"scan", "--json"});
    Scan scan;
    scan.run = Orvane(args);
    std::string line = "orvane";
    for (const std::string& arg : args) line += " " + arg;
    scan.text = line + "\n  exit " + std::to_string(scan.run.code) + "\n" + scan.run.output;
    JsonValue root;
    std::string error;
    // Only the standard output is parsed. The summary of counts goes to standard error and would
    // spoil the JSON.
    if (Json_Parse(scan.run.standardOutput, &root, &error)) {
        const JsonValue* plugins = Json_Member(root, "plugins");
        // Copied, because the pointer leads into root, which ends with this function.
        if (plugins) scan.plugins = *plugins;
    }
    return scan;
}

// A member that is absent or of another type reads as an empty string, so a comparison fails with
// a message instead of following a null pointer.
std::string Text(const JsonValue& value, const char* name) {
    const JsonValue* member = Json_Member(value, name);
    return member && member->type == JsonString ? member->string : "";
}

// An absent member reads as false, the same as one that says false.
bool True(const JsonValue& value, const char* name) {
    const JsonValue* member = Json_Member(value, name);
    return member && member->type == JsonBool && member->boolean;
}

double Number(const JsonValue& value, const char* name) {
    const JsonValue* member = Json_Member(value, name);
    // -1 can never be a number of bits, so an absent member does not match by chance.
    return member && member->type == JsonNumber ? member->number : -1;
}

// The records by the path that loads each.
std::map<std::string, JsonValue> ByPath(const Scan& scan) {
    std::map<std::string, JsonValue> records;
    // Two records with the same path become one, the later of them. A check for duplicates has to
    // count scan.plugins.items and not this map.
    for (const JsonValue& item : scan.plugins.items) records[Text(item, "path")] = item;
    return records;
}

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

std::string Fixture(const std::string& name) { return (fs::current_path() / "fixtures" / name).string(); }

std::string CopyInto(const std::string& folder, const std::string& from, const std::string& name) {
    fs::path to = fs::path(folder) / name;
    // Recursive, so that the same call copies a plug-in that is a folder as well as one that is a
    // single file. The path returned is the key under which ByPath holds a plug-in that is alone
    // in its file.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to.string();
}

// The width of the test program's own pointers: 8 bytes give 64. The fixtures are expected to be
// built for the same width.
const int NativeBits = (int)(sizeof(void*) * 8);

TEST(OrvaneScan, FindsDebiansPluginsOfAllThreeFormatsWithTheirKinds) {
#if defined(_WIN32)
    GTEST_SKIP() << "Debian's plug-ins are Linux libraries";
#endif
    // One file stands for each of the two packages; if either is absent the whole test is skipped.
    if (!fs::exists("/usr/lib/vst/Kars-vst.so") || !fs::exists("/usr/lib/clap/ZamDelay.clap"))
        GTEST_SKIP() << "Debian's dpf-plugins-vst and zam-plugins are not installed";
    Scan scan = Scan_Run(FreshFolder("debian_cache"), {"/usr/lib/vst", "/usr/lib/vst3", "/usr/lib/clap"});
    ASSERT_EQ(scan.run.code, 0) << scan.text;
    std::map<std::string, JsonValue> records = ByPath(scan);
    struct Expected {
        const char* path;
        const char* format;
        const char* name;
        const char* kind;
    };
    const Expected expected[] = {
        {"/usr/lib/vst/Kars-vst.so", "VST 2", "Kars", "instrument"},
        {"/usr/lib/vst/Nekobi-vst.so", "VST 2", "Nekobi", "instrument"},
        {"/usr/lib/vst/MVerb-vst.so", "VST 2", "MVerb", "effect"},
        {"/usr/lib/vst3/ZamDelay.vst3", "VST 3", "ZamDelay", "effect"},
        {"/usr/lib/clap/ZamDelay.clap", "CLAP", "ZamDelay", "effect"},
    };
    for (const Expected& each : expected) {
        SCOPED_TRACE(each.path);
        // Must come before records[each.path]: on a map, the brackets would insert an empty record
        // for a path that was not found.
        ASSERT_TRUE(records.count(each.path)) << scan.text;
        const JsonValue& record = records[each.path];
        EXPECT_EQ(Text(record, "status"), "ok") << Text(record, "error");
        EXPECT_EQ(Text(record, "format"), each.format);
        EXPECT_EQ(Text(record, "name"), each.name);
        EXPECT_EQ(Text(record, "kind"), each.kind);
        EXPECT_EQ(Number(record, "bits"), 64);
        EXPECT_EQ(Text(record, "machine"), "x86-64");
        EXPECT_FALSE(True(record, "needs_bridge"));
        EXPECT_FALSE(True(record, "cached"));
    }
    // Every Zam plug-in of the other two formats is an effect by its maker.
    int vst3 = 0, clap = 0;
    for (const auto& entry : records) {
        const std::string& path = entry.first;
        // rfind with position 0 can match only at the start, so this asks whether the path begins
        // with the folder and prefix. Both spellings, Zam and ZaM, occur in the file names.
        bool isVst3 = path.rfind("/usr/lib/vst3/Zam", 0) == 0 || path.rfind("/usr/lib/vst3/ZaM", 0) == 0;
        bool isClap = path.rfind("/usr/lib/clap/Zam", 0) == 0 || path.rfind("/usr/lib/clap/ZaM", 0) == 0;
        if (!isVst3 && !isClap) continue;
        SCOPED_TRACE(path);
        vst3 += isVst3;
        clap += isClap;
        EXPECT_EQ(Text(entry.second, "status"), "ok") << Text(entry.second, "error");
        EXPECT_EQ(Text(entry.second, "format"), isVst3 ? "VST 3" : "CLAP");
        EXPECT_EQ(Text(entry.second, "kind"), "effect");
        EXPECT_EQ(Text(entry.second, "vendor"), "Damien Zammit");
    }
    // The number to expect is counted from the folders themselves, so the test does not depend on
    // how many plug-ins the installed package has. The prefix "Za" covers both spellings. The
    // comparison holds as long as each of these files gives exactly one record.
    size_t vst3Files = 0, clapFiles = 0;
    for (const auto& file : fs::directory_iterator("/usr/lib/vst3"))
        vst3Files += FileName(file.path().string()).rfind("Za", 0) == 0;
    for (const auto& file : fs::directory_iterator("/usr/lib/clap"))
        clapFiles += FileName(file.path().string()).rfind("Za", 0) == 0;
    EXPECT_EQ((size_t)vst3, vst3Files);
    EXPECT_EQ((size_t)clap, clapFiles);
}

TEST(OrvaneScan, APluginThatCrashesOrHangsWhenLoadedIsListedFailedAndTheScanGoesOn) {
    std::string folder = FreshFolder("crash");
    std::string suffix = LibrarySuffix;
    CopyInto(folder, Fixture("fixture_abort_on_load" + suffix), "a_aborts" + suffix);
    CopyInto(folder, Fixture("fixture_hang_on_load" + suffix), "b_hangs" + suffix);
    std::string effect = CopyInto(folder, Fixture("fixture_effect" + suffix), "c_effect" + suffix);
    std::string synth = CopyInto(folder, Fixture("fixture_basic" + suffix), "d_synth" + suffix);
    std::string noEntry = CopyInto(folder, Fixture("fixture_noentry" + suffix), "e_noentry" + suffix);
    std::string cache = FreshFolder("crash_cache");
    // The hanging fixture costs the full timeout, so it is kept short. The same 3 appears in the
    // error text checked below.
    Scan scan = Scan_Run(cache, {folder, "--timeout", "3"});
    ASSERT_EQ(scan.run.code, 0) << scan.text;
    std::map<std::string, JsonValue> records = ByPath(scan);
    ASSERT_EQ(records.size(), 5u) << scan.text;
    const JsonValue& aborts = records[(fs::path(folder) / ("a_aborts" + suffix)).string()];
    EXPECT_EQ(Text(aborts, "status"), "failed") << scan.text;
#if !defined(_WIN32)
    // abort() raises SIGABRT, number 6 on Linux. Windows has no such signal to report, so there
    // only the common part of the sentence is checked.
    EXPECT_NE(Text(aborts, "error").find("crashed the process that loaded it (signal 6, SIGABRT)"), std::string::npos)
        << scan.text;
#else
    EXPECT_NE(Text(aborts, "error").find("the process that loaded it"), std::string::npos) << scan.text;
#endif
    const JsonValue& hangs = records[(fs::path(folder) / ("b_hangs" + suffix)).string()];
    EXPECT_EQ(Text(hangs, "status"), "failed");
    EXPECT_NE(Text(hangs, "error").find("did not finish loading within 3 s"), std::string::npos) << scan.text;
    EXPECT_EQ(Text(records[effect], "status"), "ok") << scan.text;
    EXPECT_EQ(Text(records[effect], "kind"), "effect");
    EXPECT_EQ(Text(records[synth], "status"), "ok") << scan.text;
    EXPECT_EQ(Text(records[synth], "kind"), "instrument");
    // A library that is no plug-in says why, as a load of it would.
    EXPECT_EQ(Text(records[noEntry], "status"), "failed");
    EXPECT_NE(Text(records[noEntry], "error").find("no entry point"), std::string::npos) << scan.text;
    // A failed file still counts as loaded: all five were tried, the abort, the hang and the
    // library with no entry point failed, and two plug-ins remain.
    EXPECT_NE(scan.run.standardError.find("2 plug-ins in 5 files (5 loaded, 0 from the cache), 3 failed"),
              std::string::npos)
        << scan.text;
    // Again: the crash is remembered, the hang is tried again (it may have
    // been the machine's slowness), the rest come from the cache.
    Scan again = Scan_Run(cache, {folder, "--timeout", "1"});
    std::map<std::string, JsonValue> second = ByPath(again);
    EXPECT_TRUE(True(second[(fs::path(folder) / ("a_aborts" + suffix)).string()], "cached")) << again.text;
    EXPECT_FALSE(True(second[(fs::path(folder) / ("b_hangs" + suffix)).string()], "cached")) << again.text;
    EXPECT_TRUE(True(second[effect], "cached")) << again.text;
    // The one loaded again is the hang. The four from the cache are the two good plug-ins, the
    // crash and the library with no entry point, so failures are stored as well as successes.
    EXPECT_NE(again.run.standardError.find("(1 loaded, 4 from the cache)"), std::string::npos) << again.text;
    // The table for people says the same.
    RunResult table = Orvane({"scan", folder, "--timeout", "3", "--rescan"});
    EXPECT_EQ(table.code, 0);
    EXPECT_NE(table.standardOutput.find("FAILED"), std::string::npos) << table.standardOutput;
    EXPECT_NE(table.standardOutput.find("did not finish loading within 3 s"), std::string::npos) << table.standardOutput;
}

// The fixtures' CLAP factory and VST 3 module each offer an effect and an
// instrument: each is listed with the path that loads it alone.
TEST(OrvaneScan, AFileOfSeveralPluginsListsEachWithThePathThatLoadsIt) {
    std::string clap = Fixture("fixture_clap.clap");
    std::string vst3 = Fixture("fixture_vst3.vst3");
    // The files themselves are given here and not the folder that holds them, so this also covers
    // naming a plug-in file directly.
    Scan scan = Scan_Run(FreshFolder("several_cache"), {clap, vst3});
    ASSERT_EQ(scan.run.code, 0) << scan.text;
    std::map<std::string, JsonValue> records = ByPath(scan);
    struct Expected {
        std::string path;
        const char* format;
        const char* kind;
    };
    // The part after the '#' picks one plug-in of the file: for CLAP it is the plug-in's id, for
    // VST 3 its name, which may contain a space.
    const Expected expected[] = {
        {clap + "#org.orvane.fixture.effect", "CLAP", "effect"},
        {clap + "#org.orvane.fixture.instrument", "CLAP", "instrument"},
        {vst3 + "#Fixture Effect", "VST 3", "effect"},
        {vst3 + "#Fixture Synth", "VST 3", "instrument"},
    };
    EXPECT_EQ(records.size(), 4u) << scan.text;
    for (const Expected& each : expected) {
        SCOPED_TRACE(each.path);
        ASSERT_TRUE(records.count(each.path)) << scan.text;
        EXPECT_EQ(Text(records[each.path], "status"), "ok") << Text(records[each.path], "error");
        EXPECT_EQ(Text(records[each.path], "format"), each.format);
        EXPECT_EQ(Text(records[each.path], "kind"), each.kind);
        EXPECT_EQ(Number(records[each.path], "bits"), NativeBits);
        // "file" is the path without its selector. Cutting at the first '#' works only while the
        // build folder's own path contains none.
        EXPECT_EQ(Text(records[each.path], "file"), each.path.substr(0, each.path.find('#')));
    }
}

// Comparing the whole map checks several things at once: that each expected path was found, that
// no other was, and which of them came from the cache.
std::map<std::string, bool> CachedByPath(const Scan& scan) {
    std::map<std::string, bool> cached;
    for (const JsonValue& item : scan.plugins.items) cached[Text(item, "path")] = True(item, "cached");
    return cached;
}

TEST(OrvaneScan, TheCacheServesTheNextScanUntilAFileChanges) {
    std::string folder = FreshFolder("cached");
    std::string cache = FreshFolder("cached_cache");
    std::string suffix = LibrarySuffix;
    std::string changing = CopyInto(folder, Fixture("fixture_effect" + suffix), "changing" + suffix);
    std::string steady = CopyInto(folder, Fixture("fixture_basic" + suffix), "steady" + suffix);
    // A crash is remembered too: the next scan does not crash on it again.
    std::string crashing = CopyInto(folder, Fixture("fixture_abort_on_load" + suffix), "crashing" + suffix);

    Scan first = Scan_Run(cache, {folder});
    ASSERT_EQ(first.run.code, 0) << first.text;
    // The parentheses around the map are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(CachedByPath(first), (std::map<std::string, bool>{{changing, false}, {steady, false}, {crashing, false}}))
        << first.text;
    // The command makes its own folder below the one it is given. The damaged cache further down
    // is written to this same path.
    EXPECT_TRUE(fs::exists(fs::path(cache) / "orvane" / "scan.json"));

    Scan second = Scan_Run(cache, {folder});
    EXPECT_EQ(CachedByPath(second), (std::map<std::string, bool>{{changing, true}, {steady, true}, {crashing, true}}))
        << second.text;
    // A record from the cache must have as many members as the one made by loading, so nothing was
    // dropped on the way to disk and back.
    EXPECT_EQ(ByPath(second)[changing].members.size(), ByPath(first)[changing].members.size());
    EXPECT_EQ(Text(ByPath(second)[crashing], "status"), "failed");
    EXPECT_EQ(Text(ByPath(second)[changing], "kind"), "effect");
    EXPECT_NE(second.run.standardError.find("(0 loaded, 3 from the cache)"), std::string::npos) << second.text;

    // Another plug-in in its place: a new time, and it is loaded again.
    fs::remove(changing);
    CopyInto(folder, Fixture("fixture_basic" + suffix), "changing" + suffix);
    // The time is set by hand because copies made in quick succession could carry times too close
    // to tell apart on a coarse file system. Five seconds after the steady file's time is a clear
    // change.
    fs::last_write_time(changing, fs::last_write_time(steady) + std::chrono::seconds(5));
    Scan third = Scan_Run(cache, {folder});
    EXPECT_EQ(CachedByPath(third), (std::map<std::string, bool>{{changing, false}, {steady, true}, {crashing, true}}))
        << third.text;
    // The effect has turned into an instrument, which shows that the file was really loaded and
    // not just marked as not cached.
    EXPECT_EQ(Text(ByPath(third)[changing], "kind"), "instrument") << third.text;

    Scan rescan = Scan_Run(cache, {folder, "--rescan"});
    const std::map<std::string, bool> noneCached = {{changing, false}, {steady, false}, {crashing, false}};
    EXPECT_EQ(CachedByPath(rescan), noneCached) << rescan.text;

    // A cache that is no JSON is started afresh, not trusted.
    std::ofstream(fs::path(cache) / "orvane" / "scan.json") << "{\"version\": 1, \"files\": [";
    Scan broken = Scan_Run(cache, {folder});
    EXPECT_EQ(broken.run.code, 0) << broken.text;
    // Every file is loaded again, as with --rescan, and the exit code of 0 shows that the damaged
    // cache was not treated as an error.
    EXPECT_EQ(CachedByPath(broken), noneCached) << broken.text;
}

// Kars and Nekobi built for 64-bit Windows in all three formats: the
// 64-bit build loads them itself, any other needs a bridge.
TEST(OrvaneScan, WindowsBuildsOfKarsAndNekobiAreFoundAsInstruments) {
    fs::path folder = fs::path(ORVANE_DPF_ROOT) / "win64";
    if (!fs::exists(folder / "Kars-vst.dll") || !fs::exists(folder / "Kars.clap"))
        GTEST_SKIP() << "the Windows builds of Kars and Nekobi are not there (scripts/deps.d/dpf)";
    Scan scan = Scan_Run(FreshFolder("windows_cache"), {folder.string()});
    ASSERT_EQ(scan.run.code, 0) << scan.text;
#if defined(_WIN32) && defined(_WIN64)
    const bool loadedHere = true;
#else
    // Also false for a 32-bit Windows build, which cannot load 64-bit libraries into its own
    // process.
    const bool loadedHere = false;
#endif
    int found = 0;
    for (const JsonValue& record : scan.plugins.items) {
        std::string name = FileName(Text(record, "file"));
        SCOPED_TRACE(name);
        if (name.rfind("Kars", 0) != 0 && name.rfind("Nekobi", 0) != 0) continue;
        // The scan goes to the bottom: Nekobi's build with its editor, in a
        // folder below, is found too, as one more.
        if (fs::path(Text(record, "file")).parent_path().filename() != folder.filename()) continue;
        found++;
        EXPECT_EQ(Number(record, "bits"), 64);
        EXPECT_EQ(Text(record, "machine"), "x86-64");
        // The need for a bridge depends on the file and this build alone, so it is expected even
        // where a bridge was there and the status is "ok".
        EXPECT_EQ(True(record, "needs_bridge"), !loadedHere);
        // Elsewhere than on 64-bit Windows both outcomes are accepted: with a bridge the record
        // must be as complete as a native one, without it the error must mention the bridge.
        if (loadedHere || Text(record, "status") == "ok") {
            EXPECT_EQ(Text(record, "status"), "ok") << Text(record, "error");
            EXPECT_EQ(Text(record, "kind"), "instrument");
            EXPECT_EQ(Text(record, "name"), name.rfind("Kars", 0) == 0 ? "Kars" : "Nekobi");
        } else {
            // No bridge placed beside this build: the reason says so.
            EXPECT_NE(Text(record, "error").find("bridge"), std::string::npos) << Text(record, "error");
        }
    }
    // Two plug-ins in three formats each. They are counted whatever their status, so files that
    // could not be loaded must still be listed.
    EXPECT_EQ(found, 6) << scan.text;
}

#if !defined(_WIN32)
// Plug-in folders are often links into others, and a link may lead back up.
TEST(OrvaneScan, AFolderReachedAgainThroughALinkIsSearchedOnce) {
    std::string folder = FreshFolder("linked");
    fs::create_directories(fs::path(folder) / "inner");
    std::string effect = CopyInto((fs::path(folder) / "inner").string(), Fixture("fixture_effect.so"), "effect.so");
    // This link leads back to the top, so a search that followed links without remembering where
    // it had been would go round in a circle. The next one offers a second way to the same inner
    // folder.
    fs::create_directory_symlink(folder, fs::path(folder) / "inner" / "up");
    fs::create_directory_symlink(fs::path(folder) / "inner", fs::path(folder) / "again");
    Scan scan = Scan_Run(FreshFolder("linked_cache"), {folder});
    ASSERT_EQ(scan.run.code, 0) << scan.text;
    // Counts the array itself, because ByPath would merge two records that had the same path.
    ASSERT_EQ(scan.plugins.items.size(), 1u) << scan.text;
    std::string found = Text(scan.plugins.items[0], "path");
    // Which of the two ways is taken first depends on the order in which the folder's entries are
    // read, so either path is right.
    EXPECT_TRUE(found == effect || found == (fs::path(folder) / "again" / "effect.so").string()) << scan.text;
}

// Ctrl-C ends the probes with the scan: what they had not finished is
// neither reported as a crash nor cached, what had finished is kept.
TEST(OrvaneScan, AnInterruptedScanCachesOnlyWhatItFinished) {
    std::string folder = FreshFolder("interrupted");
    std::string cache = FreshFolder("interrupted_cache");
    std::string suffix = LibrarySuffix;
    std::string hangs = CopyInto(folder, Fixture("fixture_hang_on_load" + suffix), "hangs" + suffix);
    std::string effect = CopyInto(folder, Fixture("fixture_effect" + suffix), "effect" + suffix);
    SetVariable(CacheVariable, cache);
    // In a process group of its own, as a shell starts it, that gets the
    // interrupt key (SIGINT to the whole group) after a while.
    RunSetting setting;
    // The signal below goes to a whole process group. If the command shared the group of the test
    // program, the tests would be interrupted along with it.
    setting.ownGroup = true;
    // A timeout of 60 seconds is far longer than the wait below, so the hanging file is still
    // being loaded when the interrupt arrives.
    Child child = StartOrvane({"scan", folder, "--timeout", "60"},
                              (fs::current_path() / "scratch" / "scan_interrupted.txt").string(), setting);
    // Two seconds have to be enough for the good plug-in to be finished, since the second scan
    // expects it in the cache.
    usleep(2000 * 1000);
    // A negative number addresses the process group with that id, which is the child's own pid
    // when it leads its group. The probes the command started are reached too.
    kill(-child.pid, SIGINT);
    RunResult interrupted = WaitOrvane(child);
    // 128 plus the signal's number, 2 for SIGINT, as shells report a command ended by Ctrl-C.
    EXPECT_EQ(interrupted.code, 130);
    EXPECT_NE(interrupted.standardError.find("interrupted, 1 files not scanned"), std::string::npos)
        << interrupted.standardError;
    // Uses the same cache: the effect must come from it, while the hanging file is tried afresh
    // and given up after a second.
    Scan after = Scan_Run(cache, {folder, "--timeout", "1"});
    std::map<std::string, bool> cached;
    for (const JsonValue& item : after.plugins.items) cached[Text(item, "path")] = True(item, "cached");
    EXPECT_EQ(cached, (std::map<std::string, bool>{{effect, true}, {hangs, false}})) << after.text;
}
#endif

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for a variable that is not set, and a std::string must not be built from
    // null. Unset and empty therefore look the same to the caller.
    return value ? value : "";
}

// Without folders: VST_PATH and CLAP_PATH (each a list), the folders below
// the home folder (~/.vst3; on Windows the user's CLAP folder below
// %LOCALAPPDATA%, since Windows sets the common files' folder of each
// process itself), and the system's own folders.
TEST(OrvaneScan, WithoutFoldersTheStandardFoldersAndThePathVariablesAreSearched) {
    std::string base = FreshFolder("standard");
    std::string cache = FreshFolder("standard_cache");
    fs::path first = fs::path(base) / "vst-first", second = fs::path(base) / "vst-second";
    fs::path claps = fs::path(base) / "claps";
#if defined(_WIN32)
    // CacheVariable has this same name on Windows, and Scan_Run sets it after this test has set
    // home. The two must therefore be one folder, or the plug-in placed below home would not be
    // found.
    const char* homeVariable = "LOCALAPPDATA";
    fs::path home = cache;  // the cache's folder too
    fs::path user = home / "Programs" / "Common" / "CLAP";
    const std::string separator = ";";
#else
    const char* homeVariable = "HOME";
    fs::path home = fs::path(base) / "home";
    fs::path user = home / ".vst3";
    const std::string separator = ":";
#endif
    for (const fs::path& folder : {first, second, claps, user}) fs::create_directories(folder);
    // The first folder of the list stays empty and the effect goes into the second, so it is found
    // only if VST_PATH is split at the separator and searched to its end.
    std::string effect = CopyInto(second.string(), Fixture(std::string("fixture_effect") + LibrarySuffix),
                                  std::string("effect") + LibrarySuffix);
    std::string clap = CopyInto(claps.string(), Fixture("fixture_clap.clap"), "fixture_clap.clap");
#if defined(_WIN32)
    std::string own = CopyInto(user.string(), Fixture("fixture_clap.clap"), "user.clap") + "#org.orvane.fixture.effect";
#else
    std::string own = CopyInto(user.string(), Fixture("fixture_vst3.vst3"), "fixture_vst3.vst3") + "#Fixture Synth";
#endif
    std::string oldHome = Variable(homeVariable), oldVst = Variable("VST_PATH"), oldClap = Variable("CLAP_PATH");
    SetVariable(homeVariable, home.string());
    SetVariable("VST_PATH", first.string() + separator + second.string());
    SetVariable("CLAP_PATH", claps.string());
    Scan scan = Scan_Run(cache, {});
    // Put back before any ASSERT: a failed one leaves the test at once, and the tests after it
    // would run with the changed folders.
    SetVariable(homeVariable, oldHome);
    SetVariable("VST_PATH", oldVst);
    SetVariable("CLAP_PATH", oldClap);
    ASSERT_EQ(scan.run.code, 0) << scan.text;
    std::map<std::string, JsonValue> records = ByPath(scan);
    std::vector<std::string> expected = {effect, clap + "#org.orvane.fixture.instrument", own};
#if !defined(_WIN32)
    // The system's own folders are checked only for plug-ins that are installed here. The list of
    // expected paths is a minimum, since a machine may have many others, so the number of records
    // is not compared.
    if (fs::exists("/usr/lib/vst/Kars-vst.so")) expected.push_back("/usr/lib/vst/Kars-vst.so");
    const char* dragonfly = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so";
    if (fs::exists(dragonfly)) expected.push_back(dragonfly);
    if (fs::exists("/usr/lib/clap/ZamDelay.clap")) expected.push_back("/usr/lib/clap/ZamDelay.clap");
#endif
    for (const std::string& path : expected) {
        ASSERT_TRUE(records.count(path)) << path << "\n" << scan.text;
        EXPECT_EQ(Text(records[path], "status"), "ok") << Text(records[path], "error");
    }
}

TEST(OrvaneScan, WrongCommandLinesAndUnreadableFolders) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* said;
    };
    // A wrong command line ends with code 2, before any scan; folders that cannot be read end with
    // 1. The folder in the last case must stay absent, so no test may call FreshFolder with
    // "no_such_folder".
    const Case cases[] = {
        {{"scan", "--timeout", "0"}, 2, "--timeout takes seconds"},
        {{"scan", "-j", "x"}, 2, "-j takes a whole number"},
        {{"scan", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"scan", "scratch/scan_no_such_folder"}, 1, "none of the folders given could be read"},
    };
    for (const Case& each : cases) {
        RunResult run = Orvane(each.args);
        EXPECT_EQ(run.code, each.code) << run.standardError;
        EXPECT_NE(run.standardError.find(each.said), std::string::npos) << run.standardError;
    }
}

}  // namespace
