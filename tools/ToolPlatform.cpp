// The orvane command's system calls; see ToolPlatform.h.
#include "tools/ToolPlatform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {
// Written by the interrupt handlers and read by ordinary code. sig_atomic_t is the type a signal
// handler may write, and volatile makes Tool_Sleep's loop read it afresh.
volatile std::sig_atomic_t g_interrupted = 0;
// The shell's convention for a program ended by Ctrl-C: 128 plus SIGINT, which is 2.
const int InterruptedExitCode = 130;
}

#if defined(_WIN32)

void* Tool_LibraryLoad(const char* path) { return (void*)LoadLibraryA(path); }

void* Tool_LibrarySymbol(void* library, const char* name) {
    return (void*)GetProcAddress((HMODULE)library, name);
}

void Tool_LibraryFree(void* library) {
    if (library) FreeLibrary((HMODULE)library);
}

namespace {
// Stays an empty string when the system has no text for the code, since the buffer starts empty
// and the length is then 0.
std::string SystemText(DWORD code) {
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  code, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break; both go, so the text can stand inside a
    // longer message.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        text[--length] = 0;
    return text;
}
}  // namespace

// Reads the thread's last error, so call it directly after the failed load, before another system
// call replaces the code.
std::string Tool_LibraryError() { return SystemText(GetLastError()); }

std::string Tool_ExecutablePath() {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

std::string Tool_ExecutableFolder() {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    size_t slash = folder.find_last_of("\\/");
    // The separator itself is cut off, as Tool_JoinPath puts in its own.
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

std::string Tool_JoinPath(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

bool Tool_FileExists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    // A missing path gives INVALID_FILE_ATTRIBUTES, which has every bit set, directory bit
    // included, so it must be ruled out before the bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Tool_IsDirectory(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Tool_StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Counts from a start the system chooses, so only the difference between two readings means
// anything.
double Tool_NowSeconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

void Tool_Sleep(double seconds) {
    // Rounded to the nearest millisecond: 0.25 sleeps 250, and 0.0004 becomes 0, which merely
    // gives up the time slice.
    if (seconds > 0) Sleep((DWORD)(seconds * 1000.0 + 0.5));
}

namespace {
// Windows runs this on a thread of its own. The first event sets the flag and returns TRUE, which
// keeps the default handler from ending the process; the next one ends it here. Other events, such
// as logoff, go on to the next handler.
BOOL WINAPI ConsoleHandler(DWORD kind) {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT || kind == CTRL_CLOSE_EVENT) {
        if (g_interrupted) ExitProcess(InterruptedExitCode);
        g_interrupted = 1;
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void Tool_CatchInterrupt() { SetConsoleCtrlHandler(ConsoleHandler, TRUE); }

int64_t Tool_FileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift; a high half of 1 and a low half of 0 give
    // 4294967296 bytes.
    return ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

int64_t Tool_FileModified(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    uint64_t ticks = ((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime;
    return (int64_t)(ticks * 100);
}

bool Tool_ListFolder(const std::string& path, std::vector<ToolFolderEntry>* entries) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        entries->push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
}

// Works on the text alone, so the path need not exist. When the buffer is too small the call
// returns the size it needs, which is why the length is checked against the buffer too.
std::string Tool_CanonicalPath(const std::string& path) {
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), (DWORD)sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

bool Tool_RenameFile(const char* from, const char* to) {
    // Without the flag the move fails when the target exists.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Tool_RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

// Creating first and looking afterwards also gives true when another process made the folder in
// the meantime.
bool Tool_MakeFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0 || Tool_IsDirectory(path); }

namespace {
const char* const PathSeparators = "\\/";
// Empty when the folder was made or is there; otherwise the system's text.
std::string MakeOneFolder(const std::string& path) {
    // The error must be read right after CreateDirectoryA fails, before any other call can change
    // it.
    if (Tool_IsDirectory(path.c_str()) || CreateDirectoryA(path.c_str(), nullptr)) return "";
    return SystemText(GetLastError());
}
}  // namespace

std::string Tool_TempFolder() {
    char path[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof path, path);
    // A length above MAX_PATH is the size the system would need, not the length of a path in the
    // buffer.
    if (length == 0 || length > MAX_PATH) return ".";
    std::string folder(path, length);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

int Tool_ProcessId() { return (int)GetCurrentProcessId(); }

namespace {
// The rules the C run-time uses to split a command line back into arguments.
std::string QuoteArgument(const std::string& arg) {
    // An empty argument must be quoted, or it would vanish from the command line and shift those
    // after it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    // Backslashes are held back until the next character is known, because they are special only
    // in front of a quote.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Doubled, plus one to escape the quote: one backslash and a quote come out as three
        // backslashes and a quote. Before any other character the backslashes stay as they are.
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows these, so they are doubled too; otherwise a folder ending in a
    // backslash would escape that quote and swallow the next argument.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// The TRUE in the attributes makes the handle inheritable, which the child needs to use it as its
// output. An existing file is emptied.
HANDLE OpenInheritable(const std::string& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

bool Tool_ProcessStart(const std::string& program, const std::vector<std::string>& args,
                       const std::string& outputPath, const std::string& errorPath, ToolProcess* process) {
    // The program's name goes first, as the child expects it in argv[0].
    std::string line = QuoteArgument(program);
    for (const std::string& arg : args) line += " " + QuoteArgument(arg);
    HANDLE output = OpenInheritable(outputPath);
    HANDLE error = OpenInheritable(errorPath);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION info = {};
    // CreateProcessA takes the command line as a writable buffer, so it gets a copy with its own
    // terminator.
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    bool started = output != INVALID_HANDLE_VALUE && error != INVALID_HANDLE_VALUE &&
                   CreateProcessA(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &info);
    // The child has its own inherited copies by now, so these are closed whether or not it
    // started.
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) return false;
    // The process handle stays open and belongs to *process until Tool_ProcessPoll sees the end or
    // Tool_ProcessKill closes it.
    CloseHandle(info.hThread);
    process->handle = (intptr_t)info.hProcess;
    process->id = (int)info.dwProcessId;
    return true;
}

bool Tool_ProcessPoll(ToolProcess* process, int* exitCode) {
    // Already collected, or never started: reported as ended, with *exitCode left untouched.
    if (!process->handle) return true;
    HANDLE handle = (HANDLE)process->handle;
    // A timeout of 0 makes this a look, not a wait.
    if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    process->handle = 0;
    *exitCode = (int)code;
    return true;
}

void Tool_ProcessKill(ToolProcess* process) {
    if (!process->handle) return;
    HANDLE handle = (HANDLE)process->handle;
    // 137 is 128 plus 9, the code a POSIX shell gives for SIGKILL.
    TerminateProcess(handle, 137);
    // Termination only begins with the call above; waiting up to ten seconds lets the process
    // release its files before the caller touches them.
    WaitForSingleObject(handle, 10000);
    CloseHandle(handle);
    process->handle = 0;
}

#else

// RTLD_NOW makes missing symbols fail here and not at a later call; RTLD_LOCAL keeps the library's
// symbols from resolving those of libraries loaded afterwards.
void* Tool_LibraryLoad(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* Tool_LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void Tool_LibraryFree(void* library) {
    if (library) dlclose(library);
}

std::string Tool_LibraryError() {
    // dlerror forgets its text once read, so a second call without a new failure gives an empty
    // string.
    const char* text = dlerror();
    return text ? text : "";
}

std::string Tool_ExecutablePath() {
    char path[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, (size_t)length) : std::string();
}

std::string Tool_ExecutableFolder() {
    std::string folder = Tool_ExecutablePath();
    if (folder.empty()) return ".";
    size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

std::string Tool_JoinPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

bool Tool_FileExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Tool_IsDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool Tool_StderrIsTerminal() { return isatty(2) != 0; }

double Tool_NowSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

void Tool_Sleep(double seconds) {
    if (seconds <= 0) return;
    struct timespec wait;
    wait.tv_sec = (time_t)seconds;
    wait.tv_nsec = (long)((seconds - (double)wait.tv_sec) * 1e9);
    // A signal cuts nanosleep short and leaves the remaining time in wait, so the loop sleeps the
    // rest, unless the signal was the interrupt.
    while (nanosleep(&wait, &wait) != 0 && !g_interrupted) {
    }
}

namespace {
void InterruptHandler(int) {
    // _exit, unlike exit, may be called inside a signal handler: it runs no destructors or atexit
    // functions.
    if (g_interrupted) _exit(InterruptedExitCode);
    g_interrupted = 1;
}
}  // namespace

void Tool_CatchInterrupt() {
    // Zeroed flags leave out SA_RESTART, so a blocked system call can return with EINTR once the
    // handler has run.
    struct sigaction action = {};
    action.sa_handler = InterruptHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int64_t Tool_FileSize(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 ? (int64_t)info.st_size : -1;
}

int64_t Tool_FileModified(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return -1;
    return (int64_t)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
}

bool Tool_ListFolder(const std::string& path, std::vector<ToolFolderEntry>* entries) {
    DIR* folder = opendir(path.c_str());
    if (!folder) return false;
    while (struct dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A link to a folder counts as the folder it leads to.
        entries->push_back({name, Tool_IsDirectory(Tool_JoinPath(path, name).c_str())});
    }
    closedir(folder);
    return true;
}

std::string Tool_CanonicalPath(const std::string& path) {
    // realpath fails for a path that does not exist, which then comes back as given. The buffer it
    // allocates must be freed here.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string canonical = resolved;
    free(resolved);
    return canonical;
}

bool Tool_RenameFile(const char* from, const char* to) { return rename(from, to) == 0; }

bool Tool_RemoveFile(const char* path) { return unlink(path) == 0; }

bool Tool_MakeFolder(const char* path) { return mkdir(path, 0755) == 0 || Tool_IsDirectory(path); }

namespace {
const char* const PathSeparators = "/";
std::string MakeOneFolder(const std::string& path) {
    if (Tool_IsDirectory(path.c_str()) || mkdir(path.c_str(), 0755) == 0) return "";
    return std::strerror(errno);
}
}  // namespace

std::string Tool_TempFolder() {
    const char* folder = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return folder && *folder ? folder : "/tmp";
}

int Tool_ProcessId() { return (int)getpid(); }

// True means only that the fork worked. A child that cannot open its files or run the program
// exits with 127, which the caller learns from Tool_ProcessPoll.
bool Tool_ProcessStart(const std::string& program, const std::vector<std::string>& args,
                       const std::string& outputPath, const std::string& errorPath, ToolProcess* process) {
    // Built before the fork, since a child forked from a program with several threads may not
    // safely allocate memory. The pointers borrow from program and args, which outlive their use.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_RDONLY);
        if (output < 0 || error < 0 || nothing < 0) _exit(127);
        // Standard input comes from /dev/null, so the child reads end of file and cannot take keys
        // meant for this program.
        dup2(nothing, 0);
        dup2(output, 1);
        dup2(error, 2);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit keeps the child from flushing the parent's copied
        // buffers a second time.
        _exit(127);
    }
    process->handle = (intptr_t)pid;
    process->id = (int)pid;
    return true;
}

bool Tool_ProcessPoll(ToolProcess* process, int* exitCode) {
    if (!process->handle) return true;
    int status = 0;
    pid_t done = waitpid((pid_t)process->handle, &status, WNOHANG);
    // 0 means still running. An interrupted call tells nothing, so it also counts as running and
    // the next poll asks again.
    if (done == 0 || (done < 0 && errno == EINTR)) return false;
    // waitpid has collected the child, so its number may be reused; clearing the handle keeps a
    // later kill from hitting a stranger. If waitpid failed, the code is 127; a child ended by
    // signal 9 gives 137.
    process->handle = 0;
    *exitCode = done < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void Tool_ProcessKill(ToolProcess* process) {
    if (!process->handle) return;
    kill((pid_t)process->handle, SIGKILL);
    int status = 0;
    // Waiting collects the killed child, which would otherwise remain as a zombie; a signal
    // arriving meanwhile only repeats the wait.
    while (waitpid((pid_t)process->handle, &status, 0) < 0 && errno == EINTR) {
    }
    process->handle = 0;
}

#endif

std::string Tool_Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int Tool_CoreCount() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    long count = (long)info.dwNumberOfProcessors;
#else
    long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    // sysconf gives -1 when it does not know; callers get at least 1.
    return count > 0 ? (int)count : 1;
}

std::string Tool_LibraryPath(const std::string& path) {
    // A colon also marks a path as complete, since "C:synth.dll" would lose its meaning with a
    // prefix.
    if (path.empty() || path.find_first_of("/\\") != std::string::npos || path.find(':') != std::string::npos)
        return path;
#if defined(_WIN32)
    return ".\\" + path;
#else
    return "./" + path;
#endif
}

// Each folder from the top down. A step that fails need not be the end: the
// top of a network path (\\server\share) or a drive (C:) is no folder to
// make, and the ones below it can still be there. Only whether the whole
// path is a folder at the end counts, with the last refusal as the reason.
std::string Tool_MakeFolders(const std::string& path) {
    std::string reason;
    // Starts at 1, so a leading separator is not taken as the end of a first, empty name. "a/b/c"
    // gives "a", "a/b" and, with end at npos, the whole path.
    for (size_t end = path.find_first_of(PathSeparators, 1);; end = path.find_first_of(PathSeparators, end + 1)) {
        std::string folder = path.substr(0, end);
        // Skips pieces made only of separators, such as the start of a network path.
        if (!folder.empty() && folder.find_first_not_of(PathSeparators) != std::string::npos) {
            std::string refused = MakeOneFolder(folder);
            if (!refused.empty()) reason = refused;
        }
        if (end == std::string::npos) break;
    }
    if (Tool_IsDirectory(path.c_str())) return "";
    // No reason was recorded if no step was refused, as with an empty path, so a text of its own
    // keeps the result from reading as success.
    return reason.empty() ? "it cannot be made" : reason;
}

bool Tool_Interrupted() { return g_interrupted != 0; }
