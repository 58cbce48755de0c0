// The orvane command's commands. Each takes the arguments after its name and
// returns the process exit code; errors go to standard error.
#pragma once

#include <string>
#include <vector>

int Command_Info(const std::vector<std::string>& args);
int Command_Render(const std::vector<std::string>& args);
int Command_Play(const std::vector<std::string>& args);
int Command_Preset(const std::vector<std::string>& args);
int Command_Batch(const std::vector<std::string>& args);
int Command_BatchJob(const std::vector<std::string>& args);
int Command_Version();
int Command_Live(const std::vector<std::string>& args);     // tools/LiveCommand.cpp
int Command_Devices(const std::vector<std::string>& args);  // tools/DevicesCommand.cpp
int Command_Scan(const std::vector<std::string>& args);      // tools/ScanCommand.cpp
int Command_ScanFile(const std::vector<std::string>& args);
extern const char LiveHelpText[];
extern const char ScanHelpText[];
extern const char DevicesHelpText[];

// The help text of a command ("" for the overview).
const char* Command_Help(const std::string& command);

// Prints "orvane: text" on standard error and answers code.
int Command_Fail(int code, const std::string& text);
// The same for a wrong command line, with a pointer to the command's help; answers 2.
int Command_UsageError(const std::string& command, const std::string& text);
