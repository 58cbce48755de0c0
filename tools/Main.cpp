// orvane: the Orvane library on the command line. It loads the library the
// way any application does, from beside the executable, and uses nothing but
// its exported functions.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/Options.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(Command_Help(""), stderr);
        return ExitUsage;
    }
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::string topic = args.empty() ? "" : args[0];
        std::fputs(Command_Help(topic), stdout);
        return ExitOk;
    }
    if (command == "--version" || command == "version") return Command_Version();
    if (command == "info") return Command_Info(args);
    if (command == "render") return Command_Render(args);
    if (command == "play") return Command_Play(args);
    if (command == "preset") return Command_Preset(args);
    if (command == "batch") return Command_Batch(args);
    // One job of a batch, in the process the batch starts for it.
    if (command == "batch-job") return Command_BatchJob(args);
    if (command == "live") return Command_Live(args);
    if (command == "devices") return Command_Devices(args);
    if (command == "scan") return Command_Scan(args);
    // One file of a scan, in the process the scan starts for it.
    if (command == "scan-file") return Command_ScanFile(args);
    return Command_UsageError("", "unknown command '" + command + "': the commands are info, render, "
                                  "play, preset, batch, live, devices and scan");
}
