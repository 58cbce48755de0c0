// The orvane command of this build folder (the working folder) started as a
// user starts it, its standard output and standard error into files beside
// each other. The end-to-end suites share it; it links nothing of the library.
#pragma once

#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/types.h>
#endif

// Where and how the command runs, when not as the tests usually run it.
struct RunSetting {
    std::string folder;      // working folder; empty: the build folder
    std::string alsaConfig;  // ALSA_CONFIG_PATH for the command (native only); empty: inherited
    std::vector<std::pair<std::string, std::string>> environment;  // set for the command (native only)
    bool ownGroup = false;   // a process group of its own, as a shell starts it (native only)
};

struct RunResult {
    int code = -1;  // 128 + the signal when one ended it
    std::string output;  // standard output and standard error together
    std::string standardOutput;
    std::string standardError;
    double seconds = 0;  // from its start to its end
};

struct Child {
#if defined(_WIN32)
    PROCESS_INFORMATION process = {};
#else
    pid_t pid = -1;  // -1: none running
#endif
    std::string outputPath;  // standard output; standard error in outputPath + ".err"
    double started = 0;
};

Child StartOrvane(const std::vector<std::string>& args, const std::string& outputPath,
                  const RunSetting& setting = RunSetting());
// Waits for the child to end by itself, and kills it after seconds.
RunResult WaitOrvane(Child& child, double seconds = 600.0);
RunResult RunOrvane(const std::vector<std::string>& args, const std::string& outputPath,
                    const RunSetting& setting = RunSetting());

std::string ReadText(const std::string& path);
