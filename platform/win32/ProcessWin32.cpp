// Child processes, shared memory and wake-ups on Windows, for both widths:
// a 32-bit library starts 64-bit bridges and a 64-bit one 32-bit bridges.
//
// The block is an unnamed section backed by the paging file, as large as it
// may grow but only reserving its pages: each side maps and commits the
// part in use, and a larger view of the same section grows the block with
// its contents in place. (Pages once committed stay with the section until
// it closes; a smaller view gives back only the address space.) Each of its
// words has an auto-reset event: Windows cannot sleep on an address across
// processes. A wake-up that finds nobody asleep stays set, so the next sleep
// returns at once; callers look at the word again anyway.
//
// The child receives the section, the two events and a handle to us as
// inherited handles whose values travel in its environment. Only those four
// are inherited (a handle list), and a thread in the child waits on the
// handle to us: when our process ends, however it ends, so does the child.
//
// A bridge started under Wine by the Linux library has a Linux parent
// instead: the block is a file it names in the environment, wake-ups are
// bytes on its standard input and output, and the end of its standard
// input is the parent's end (platform/posix/WinePosix.cpp is the other side).
#include "platform/Platform.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char HandlesVariable[] = "ORVANE_BRIDGE_HANDLES";
const char SharedFileVariable[] = "ORVANE_BRIDGE_SHARED_FILE";
const int InheritedHandleCount = 2 + PlatformSharedWordCount;  // section, parent, events

DWORD Milliseconds_Of(uint32_t microseconds) { return (DWORD)((microseconds + 999u) / 1000u); }

// One argument as the child's C runtime splits it back: quoted, with the
// backslashes before a quote (or the closing one) doubled.
void CommandLine_Append(std::string& line, const char* argument) {
    if (!line.empty()) line += ' ';
    line += '"';
    size_t backslashes = 0;
    for (const char* at = argument;; ++at) {
        if (*at == '\\') {
            ++backslashes;
            continue;
        }
        if (*at == '"' || *at == 0) line.append(backslashes, '\\');
        line.append(backslashes, '\\');
        backslashes = 0;
        if (*at == 0) break;
        if (*at == '"') line += '\\';
        line += *at;
    }
    line += '"';
}

// Our environment with the variable naming the inherited handles, in the
// form CreateProcess takes: NUL-separated, ending in two.
bool Environment_Build(std::string& block, const char* handlesValue) {
    char* strings = GetEnvironmentStringsA();
    if (!strings) return false;
    size_t nameLength = sizeof HandlesVariable - 1;
    for (const char* entry = strings; *entry; entry += std::strlen(entry) + 1) {
        if (std::strncmp(entry, HandlesVariable, nameLength) == 0 && entry[nameLength] == '=') continue;
        block.append(entry, std::strlen(entry) + 1);
    }
    FreeEnvironmentStringsA(strings);
    block += HandlesVariable;
    block += '=';
    block += handlesValue;
    block += '\0';
    block += '\0';
    return true;
}

HANDLE Handle_Copy(HANDLE handle, BOOL inheritable) {
    HANDLE copy = nullptr;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle, self, &copy, 0, inheritable, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

// What a child was handed, read once from its environment.
struct InheritedHandles {
    bool read;
    bool present;
    HANDLE section;
    HANDLE file;    // a Linux parent's block: a file, mapped again whenever it grows
    HANDLE parent;  // null for a Linux parent
    HANDLE words[PlatformSharedWordCount];
    // A Linux parent's wake-up pipes: bytes come in on one (a thread turns
    // them into words[0]'s event) and go out on the other.
    HANDLE wakesIn;
    HANDLE wakeOut;
};

InheritedHandles g_inherited;

HANDLE StandardHandle_Take(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE ? Handle_Copy(handle, FALSE) : nullptr;
}

bool Inherited_ReadWindowsParent(const char* value) {
    unsigned long long numbers[InheritedHandleCount];
    const char* at = value;
    for (int k = 0; k < InheritedHandleCount; ++k) {
        char* end = nullptr;
        numbers[k] = std::strtoull(at, &end, 16);
        if (end == at || (*end != ',' && *end != 0)) return false;
        at = *end ? end + 1 : end;
    }
    g_inherited.section = (HANDLE)(uintptr_t)numbers[0];
    g_inherited.parent = (HANDLE)(uintptr_t)numbers[1];
    for (int k = 0; k < PlatformSharedWordCount; ++k) g_inherited.words[k] = (HANDLE)(uintptr_t)numbers[2 + k];
    return true;
}

bool Inherited_ReadLinuxParent(const char* file) {
    HANDLE opened = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    g_inherited.file = opened;
    g_inherited.section = CreateFileMappingA(opened, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    g_inherited.wakesIn = StandardHandle_Take(STD_INPUT_HANDLE);
    g_inherited.wakeOut = StandardHandle_Take(STD_OUTPUT_HANDLE);
    g_inherited.words[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // What the plug-in prints must not reach the wake-up pipe.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    _dup2(2, 1);
    return g_inherited.section && g_inherited.wakesIn && g_inherited.wakeOut && g_inherited.words[0];
}

const InheritedHandles& Inherited_Read() {
    if (g_inherited.read) return g_inherited;
    g_inherited.read = true;
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(HandlesVariable, value, sizeof value);
    if (length > 0 && length < sizeof value) {
        g_inherited.present = Inherited_ReadWindowsParent(value);
    } else {
        length = GetEnvironmentVariableA(SharedFileVariable, value, sizeof value);
        if (length > 0 && length < sizeof value) g_inherited.present = Inherited_ReadLinuxParent(value);
    }
    // Not for the plug-in, nor for any process it starts.
    SetEnvironmentVariableA(HandlesVariable, nullptr);
    SetEnvironmentVariableA(SharedFileVariable, nullptr);
    return g_inherited;
}

// A Linux parent's wake-ups in, as the event of the word slept on; its end
// (the pipe closed) ends this process.
DWORD WINAPI WakesIn_Relay(void*) {
    char bytes[64];
    DWORD got = 0;
    while (ReadFile(g_inherited.wakesIn, bytes, sizeof bytes, &got, nullptr) && got > 0)
        SetEvent(g_inherited.words[0]);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

// Every waiting message of this thread's windows; or, for a thread whose
// windows are not ours (the caller's), only those sent from other threads,
// which the sender waits for.
void Messages_Run(bool all) {
    MSG message;
    if (!all) {
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        return;
    }
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

}  // namespace

struct PlatformSharedMemory {
    HANDLE section;
    HANDLE file;     // a Linux parent's file: its section has the file's length, so growing maps anew
    bool reserved;   // the section reserves its pages: a view's are committed on mapping
    void* address;
    size_t size;
    HANDLE words[PlatformSharedWordCount];
    HANDLE wakeOut;  // a Linux parent's: wake-ups of every word go there
    bool child;      // the block as a child has it: its windows' messages run while it sleeps
};

struct PlatformProcess {
    HANDLE process;
    DWORD id;
};

bool Platform_ProcessSupported() { return true; }

bool Platform_Runs64BitPrograms() {
#if defined(_WIN64)
    return true;
#else
    BOOL wow = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
#endif
}

namespace {

// The first size bytes of the block, in place of the view there was (whose
// contents are the section's, so they stay). A file's section is made anew
// first: it has the length the file had when it was made.
bool View_Map(PlatformSharedMemory* memory, size_t size) {
    HANDLE section = memory->section;
    if (memory->file) section = CreateFileMappingA(memory->file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    void* address = section ? MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, size) : nullptr;
    if (address && memory->reserved && !VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE)) {
        UnmapViewOfFile(address);
        address = nullptr;
    }
    if (!address) {
        if (section && section != memory->section) CloseHandle(section);
        return false;
    }
    if (memory->address) UnmapViewOfFile(memory->address);
    if (section != memory->section && memory->section) CloseHandle(memory->section);
    memory->section = section;
    memory->address = address;
    memory->size = size;
    return true;
}

}  // namespace

PlatformSharedMemory* Platform_SharedMemoryCreate(size_t size, size_t limit) {
    PlatformSharedMemory* memory = new (std::nothrow) PlatformSharedMemory();
    if (!memory) return nullptr;
    unsigned long long bytes = limit > size ? limit : size;
    memory->section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                         (DWORD)(bytes >> 32), (DWORD)bytes, nullptr);
    memory->reserved = true;
    bool made = memory->section && View_Map(memory, size);
    for (int k = 0; k < PlatformSharedWordCount; ++k) {
        memory->words[k] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        made = made && memory->words[k];
    }
    if (!made) {
        Platform_SharedMemoryDestroy(memory);
        return nullptr;
    }
    return memory;
}

void* Platform_SharedMemoryAddress(PlatformSharedMemory* memory) { return memory ? memory->address : nullptr; }

void Platform_SharedMemoryDestroy(PlatformSharedMemory* memory) {
    if (!memory) return;
    if (memory->address) UnmapViewOfFile(memory->address);
    if (memory->section) CloseHandle(memory->section);
    if (memory->file) CloseHandle(memory->file);
    for (HANDLE word : memory->words)
        if (word) CloseHandle(word);
    delete memory;
}

PlatformSharedMemory* Platform_SharedMemoryInherited(size_t size) {
    static PlatformSharedMemory inherited;
    const InheritedHandles& handles = Inherited_Read();
    if (!handles.present) return nullptr;
    // A view larger than the section is refused, so a short block is too.
    inherited.section = handles.section;
    inherited.reserved = !handles.file;
    if (!View_Map(&inherited, size)) return nullptr;
    inherited.file = handles.file;
    for (int k = 0; k < PlatformSharedWordCount; ++k) inherited.words[k] = handles.words[k];
    inherited.wakeOut = handles.wakeOut;
    inherited.child = true;
    // One event serves the one word a bridge sleeps on.
    if (handles.wakeOut)
        for (HANDLE& word : inherited.words) word = handles.words[0];
    return &inherited;
}

bool Platform_SharedMemoryResize(PlatformSharedMemory* memory, size_t size) {
    if (!memory || !memory->address || size == 0) return false;
    return size == memory->size || View_Map(memory, size);
}

PlatformProcess* Platform_ProcessStart(const char* program, const char* const* arguments,
                                       PlatformSharedMemory* memory) {
    if (!program || !arguments || !memory) return nullptr;
    PlatformProcess* process = new (std::nothrow) PlatformProcess();
    if (!process) return nullptr;
    HANDLE self = GetCurrentProcess();
    HANDLE handed[InheritedHandleCount] = {};
    handed[0] = Handle_Copy(memory->section, TRUE);
    if (!DuplicateHandle(self, self, self, &handed[1], SYNCHRONIZE, TRUE, 0)) handed[1] = nullptr;
    for (int k = 0; k < PlatformSharedWordCount; ++k) handed[2 + k] = Handle_Copy(memory->words[k], TRUE);
    bool ready = true;
    for (HANDLE handle : handed) ready = ready && handle;

    std::string line, environment;
    char handlesValue[128];
    std::snprintf(handlesValue, sizeof handlesValue, "%llx,%llx,%llx,%llx", (unsigned long long)(uintptr_t)handed[0],
                  (unsigned long long)(uintptr_t)handed[1], (unsigned long long)(uintptr_t)handed[2],
                  (unsigned long long)(uintptr_t)handed[3]);
    for (const char* const* argument = arguments; *argument; ++argument) CommandLine_Append(line, *argument);
    ready = ready && Environment_Build(environment, handlesValue);

    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<uint64_t> attributeStorage(attributeSize / sizeof(uint64_t) + 1);
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = (LPPROC_THREAD_ATTRIBUTE_LIST)attributeStorage.data();
    bool listed = ready && attributeSize > 0 && InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &attributeSize) &&
                  UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                            sizeof handed, nullptr, nullptr);
    PROCESS_INFORMATION started = {};
    // No console at all: a caller with a window would see one appear, and a
    // hidden one is a process more (under Wine, a console host per bridge).
    DWORD flags = DETACHED_PROCESS | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    bool running = ready && CreateProcessA(program, &line[0], nullptr, nullptr, TRUE, flags, &environment[0], nullptr,
                                           &startup.StartupInfo, &started);
    if (listed) DeleteProcThreadAttributeList(startup.lpAttributeList);
    for (HANDLE handle : handed)
        if (handle) CloseHandle(handle);
    if (!running) {
        delete process;
        return nullptr;
    }
    CloseHandle(started.hThread);
    process->process = started.hProcess;
    process->id = started.dwProcessId;
    return process;
}

bool Platform_ProcessIsRunning(PlatformProcess* process) {
    return process && WaitForSingleObject(process->process, 0) == WAIT_TIMEOUT;
}

void Platform_ProcessKill(PlatformProcess* process) {
    if (Platform_ProcessIsRunning(process)) TerminateProcess(process->process, 1);
}

bool Platform_ProcessWait(PlatformProcess* process, uint32_t milliseconds) {
    return !process || WaitForSingleObject(process->process, milliseconds) == WAIT_OBJECT_0;
}

uint32_t Platform_ProcessId(PlatformProcess* process) { return process ? (uint32_t)process->id : 0; }

void Platform_ProcessClose(PlatformProcess* process) {
    if (!process) return;
    if (Platform_ProcessIsRunning(process)) {
        TerminateProcess(process->process, 1);
        WaitForSingleObject(process->process, INFINITE);
    }
    CloseHandle(process->process);
    delete process;
}

namespace {

DWORD WINAPI Parent_Watch(void* parent) {
    WaitForSingleObject((HANDLE)parent, INFINITE);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

}  // namespace

bool Platform_ProcessWatchParent() {
    const InheritedHandles& handles = Inherited_Read();
    if (!handles.present) return false;
    if (handles.wakesIn) {
        HANDLE relay = CreateThread(nullptr, 65536, WakesIn_Relay, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!relay) return false;
        CloseHandle(relay);
        return true;
    }
    if (WaitForSingleObject(handles.parent, 0) != WAIT_TIMEOUT) return false;
    HANDLE watcher = CreateThread(nullptr, 65536, Parent_Watch, handles.parent, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                  nullptr);
    if (!watcher) return false;
    CloseHandle(watcher);
    return true;
}

void Platform_SharedWordWait(PlatformSharedMemory* memory, int which, const uint32_t* word, uint32_t seen,
                             uint32_t microseconds) {
    if (!memory || which < 0 || which >= PlatformSharedWordCount) return;
    if (*(const volatile uint32_t*)word != seen) return;
    DWORD woken = MsgWaitForMultipleObjects(1, &memory->words[which], FALSE, Milliseconds_Of(microseconds),
                                            memory->child ? QS_ALLINPUT : QS_SENDMESSAGE);
    if (woken == WAIT_OBJECT_0 + 1) Messages_Run(memory->child);
}

void Platform_SharedWordWake(PlatformSharedMemory* memory, int which, const uint32_t*) {
    if (!memory || which < 0 || which >= PlatformSharedWordCount) return;
    if (memory->wakeOut) {
        char byte = 1;
        DWORD written = 0;
        WriteFile(memory->wakeOut, &byte, 1, &written, nullptr);
        return;
    }
    SetEvent(memory->words[which]);
}

bool Platform_OwnModulePath(char* path, size_t size) {
    HMODULE module = nullptr;
    if (!path || size == 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)&Platform_OwnModulePath, &module))
        return false;
    DWORD length = GetModuleFileNameA(module, path, (DWORD)size);
    return length > 0 && length < size;
}

// The library on Windows starts Windows bridges directly.
bool Platform_WineFind(char*, size_t) { return false; }
void Platform_WineMissingText(char* text, size_t size) {
    if (text && size > 0) text[0] = 0;
}
PlatformSharedMemory* Platform_SharedMemoryCreateForWine(size_t, size_t) { return nullptr; }
PlatformProcess* Platform_WineProgramStart(const char*, const char*, PlatformSharedMemory*) { return nullptr; }
void Platform_SharedMemoryUnlink(PlatformSharedMemory*) {}

namespace {

const char WindowClassName[] = "OrvaneBridgeEditor";

LRESULT CALLBACK Window_Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Closed by its user, it only hides: the plug-in's editor lives in it
    // until the caller closes the editor.
    if (message == WM_CLOSE) {
        ShowWindow(window, SW_HIDE);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

const DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The outside of a window whose inside is that size.
SIZE Window_OuterSize(int32_t width, int32_t height) {
    RECT frame = {0, 0, width > 0 ? width : 320, height > 0 ? height : 240};
    AdjustWindowRect(&frame, WindowStyle, FALSE);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

bool Window_ClassRegister() {
    static ATOM windowClass = 0;
    if (!windowClass) {
        WNDCLASSA description = {};
        description.lpfnWndProc = Window_Procedure;
        description.hInstance = GetModuleHandleA(nullptr);
        description.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
        description.lpszClassName = WindowClassName;
        windowClass = RegisterClassA(&description);
    }
    return windowClass != 0;
}

}  // namespace

PlatformWindow Platform_WindowCreate(const char* title, int32_t width, int32_t height) {
    if (!Window_ClassRegister()) return nullptr;
    SIZE outer = Window_OuterSize(width, height);
    HWND window = CreateWindowExA(0, WindowClassName, title ? title : "", WindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  outer.cx, outer.cy, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window) ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

void Platform_WindowResize(PlatformWindow window, int32_t width, int32_t height) {
    if (!window) return;
    SIZE outer = Window_OuterSize(width, height);
    SetWindowPos((HWND)window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Platform_WindowDestroy(PlatformWindow window) {
    if (window) DestroyWindow((HWND)window);
}

PlatformWindow Platform_WindowCreateHidden(int32_t width, int32_t height) {
    if (!Window_ClassRegister()) return nullptr;
    return CreateWindowExA(WS_EX_TOOLWINDOW, WindowClassName, "", WS_POPUP, 0, 0, width > 0 ? width : 320,
                           height > 0 ? height : 240, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

void Platform_WindowShow(PlatformWindow window) {
    if (!window) return;
    ShowWindow((HWND)window, SW_SHOW);
    SetForegroundWindow((HWND)window);
    SetActiveWindow((HWND)window);
}

// Wine's X11 driver keeps it as a window property of its own.
uint64_t Platform_WindowX11Id(PlatformWindow window) {
    return window ? (uint64_t)(uintptr_t)GetPropA((HWND)window, "__wine_x11_whole_window") : 0;
}

PlatformEmbed* Platform_EmbedOpen(uint64_t) { return nullptr; }
bool Platform_EmbedAdopt(PlatformEmbed*, uint64_t, int32_t, int32_t) { return false; }
void Platform_EmbedServe(PlatformEmbed*) {}
void Platform_EmbedResize(PlatformEmbed*, int32_t, int32_t) {}
void Platform_EmbedClose(PlatformEmbed*, uint32_t) {}
uint32_t Platform_EmbedErrorCount() { return 0; }
