/*
 * Runs the orvane executable of the current folder as a child process, with its two output streams
 * in separate files, and turns its end into a RunResult. StartOrvane launches the process and
 * returns a Child; WaitOrvane waits for it, kills it past the limit, and only then has Result_Read
 * collect both files, so the text is complete. A start that failed travels inside the Child, as a
 * null process handle on Windows and a negative pid elsewhere, and WaitOrvane turns either into
 * the same "could not start" result. RunOrvane does both steps in one call.
 */
#include "tests/e2e/CommandRun.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Steady, so a change of the wall clock can't disturb a deadline or a duration; only differences
// between two readings mean anything.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string WithoutCarriageReturns(const std::string& text) {
    std::string plain;
    for (char c : text)
        if (c != '\r') plain += c;
    return plain;
}

// Call this once the child has ended. The time is taken after both files are read, so it includes
// the reading.
RunResult Result_Read(const Child& child, int code) {
    RunResult result;
    result.code = code;
    // Standard output is in text mode on Windows: lines end in CR LF.
    result.standardOutput = WithoutCarriageReturns(ReadText(child.outputPath));
    result.standardError = WithoutCarriageReturns(ReadText(child.outputPath + ".err"));
    result.output = result.standardOutput + result.standardError;
    result.seconds = NowSeconds() - child.started;
    return result;
}

// The code stays at its default of -1, and the text goes into both fields so that a check on
// either finds it.
RunResult Result_NotStarted() {
    RunResult result;
    result.output = result.standardError = "could not start the orvane command";
    return result;
}

#if defined(_WIN32)

// An empty argument must be quoted or it would vanish from the command line. Otherwise quotes are
// added only around a space, a tab or a quote: say "hi" becomes "say \"hi\"".
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The TRUE makes the handle inheritable; without it the child could not write to the file named in
// its startup data.
HANDLE CreateInheritable(const std::string& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

}  // namespace

// A file that can't be opened gives an empty string, the same as an empty file. Binary mode keeps
// carriage returns and exact sizes.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#if defined(_WIN32)

Child StartOrvane(const std::vector<std::string>& args, const std::string& outputPath, const RunSetting& setting) {
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);
    std::string line = QuoteArgument(std::string(folder) + "\\orvane.exe");
    for (const std::string& arg : args) line += " " + QuoteArgument(arg);
    HANDLE output = CreateInheritable(outputPath);
    HANDLE error = CreateInheritable(outputPath + ".err");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = error;
    Child child = {};
    child.outputPath = outputPath;
    child.started = NowSeconds();
    // CreateProcessA takes a pointer to writable characters, so the line is copied into a buffer
    // with its own closing zero.
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        setting.folder.empty() ? nullptr : setting.folder.c_str(), &startup, &child.process))
        child.process.hProcess = nullptr;
    // The child has inherited its own handles; these are the parent's copies and would otherwise
    // stay open.
    CloseHandle(output);
    CloseHandle(error);
    return child;
}

RunResult WaitOrvane(Child& child, double seconds) {
    if (!child.process.hProcess) return Result_NotStarted();
    if (WaitForSingleObject(child.process.hProcess, (DWORD)(seconds * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(child.process.hProcess, 1);
        // Termination is only requested by the call above, so this waits until the process is
        // really gone before its exit code and files are read.
        WaitForSingleObject(child.process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process.hProcess, &code);
    CloseHandle(child.process.hProcess);
    CloseHandle(child.process.hThread);
    child.process.hProcess = nullptr;
    return Result_Read(child, (int)code);
}

#else

Child StartOrvane(const std::vector<std::string>& args, const std::string& outputPath, const RunSetting& setting) {
    char folder[4096];
    // Built before the fork as a full path, because the child may change folder before execv.
    std::string command = std::string(getcwd(folder, sizeof folder) ? folder : ".") + "/orvane";
    std::string outputFile = outputPath[0] == '/' ? outputPath : std::string(folder) + "/" + outputPath;
    std::string errorFile = outputFile + ".err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    // The pointers borrow from args and command, which both outlive the fork and the execv.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child = {fork(), outputPath, NowSeconds()};
    if (child.pid == 0) {
        if (setting.ownGroup) setpgid(0, 0);
        dup2(open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // Standard input is at its end from the start, so the command can't wait for the terminal.
        dup2(open("/dev/null", O_RDONLY), 0);
        // 126 and the 127 below become the result's code. _exit leaves without running the test
        // program's exit handlers in the forked copy.
        if (!setting.folder.empty() && chdir(setting.folder.c_str()) != 0) _exit(126);
        if (!setting.alsaConfig.empty()) setenv("ALSA_CONFIG_PATH", setting.alsaConfig.c_str(), 1);
        // Set after ALSA_CONFIG_PATH, so an entry of the same name here wins.
        for (const auto& variable : setting.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        execv(command.c_str(), argv.data());
        _exit(127);
    }
    // Both sides set the group, so a signal to it right after the start reaches it.
    if (child.pid > 0 && setting.ownGroup) setpgid(child.pid, child.pid);
    return child;
}

RunResult WaitOrvane(Child& child, double seconds) {
    if (child.pid < 0) return Result_NotStarted();
    int status = 0;
    double deadline = NowSeconds() + seconds;
    // With WNOHANG waitpid gives 0 while the child still runs, so the loop polls every 5 ms until
    // it ends or the deadline passes.
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (NowSeconds() > deadline) {
            kill(child.pid, SIGKILL);
            // Collects the killed child; its status then gives 128 + 9 = 137.
            waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The pid is used up and may be given to another process, so a second wait reports "not
    // started" instead of touching it.
    child.pid = -1;
    return Result_Read(child, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

#endif

RunResult RunOrvane(const std::vector<std::string>& args, const std::string& outputPath, const RunSetting& setting) {
    Child child = StartOrvane(args, outputPath, setting);
    return WaitOrvane(child);
}
