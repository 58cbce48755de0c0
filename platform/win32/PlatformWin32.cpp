// Win32 implementation of libraries, locks, time, files, threads, thread
// message queues and the error box: the real system functions, with the
// flags the library has always used.
#include "platform/Platform.h"

#include "platform/FileErrors.h"
#include "platform/win32/ModuleWin32.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

// ---- Libraries ----

namespace {

thread_local DWORD t_libraryLoadError = 0;

}  // namespace

PlatformLibrary Platform_LibraryLoad(const char* path) {
    t_libraryLoadError = 0;
    if (!path) return nullptr;
    HMODULE library = LoadLibraryA(path);
    if (!library) t_libraryLoadError = GetLastError();
    return (PlatformLibrary)library;
}

void Platform_LibraryLoadErrorText(char* text, uint32_t size) {
    if (!text || size == 0) return;
    text[0] = '\0';
    if (t_libraryLoadError != 0) Platform_FileErrorText((uint32_t)t_libraryLoadError, text, size);
}

void* Platform_LibrarySymbol(PlatformLibrary library, const char* name) {
    if (!library || !name) return nullptr;
    return (void*)GetProcAddress((HMODULE)library, name);
}

void Platform_LibraryFree(PlatformLibrary library) {
    if (library) FreeLibrary((HMODULE)library);
}

bool Platform_LibraryIsLoaded(const char* path) {
    std::string native(path ? path : "");
    for (char& c : native)
        if (c == '/') c = '\\';
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(native.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    return GetModuleHandleA(full) != nullptr;
}

// ---- Recursive lock ----

struct PlatformLock {
    CRITICAL_SECTION section;
};

PlatformLock* Platform_LockCreate() {
    PlatformLock* lock = new (std::nothrow) PlatformLock;
    if (lock) InitializeCriticalSection(&lock->section);
    return lock;
}

void Platform_LockDestroy(PlatformLock* lock) {
    if (!lock) return;
    DeleteCriticalSection(&lock->section);
    delete lock;
}

void Platform_LockEnter(PlatformLock* lock) ORVANE_NO_THREAD_ANALYSIS { EnterCriticalSection(&lock->section); }
bool Platform_LockTryEnter(PlatformLock* lock) ORVANE_NO_THREAD_ANALYSIS { return TryEnterCriticalSection(&lock->section) != 0; }
void Platform_LockLeave(PlatformLock* lock) ORVANE_NO_THREAD_ANALYSIS { LeaveCriticalSection(&lock->section); }

// ---- Time ----

void Platform_Sleep(uint32_t milliseconds) { Sleep(milliseconds); }

double Platform_NowSeconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

uint32_t Platform_FdReady(int, uint32_t) { return 0; }

// ---- Files ----

const uint32_t PlatformFileErrorDiskFull = ERROR_DISK_FULL;

namespace {

PlatformFile FileFromHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) PlatformFile_NoteError((uint32_t)GetLastError());
    return handle == INVALID_HANDLE_VALUE ? nullptr : (PlatformFile)handle;
}

}  // namespace

PlatformFile Platform_FileCreate(const char* path) {
    if (!path) return nullptr;
    return FileFromHandle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

PlatformFile Platform_FileOpenExisting(const char* path) {
    if (!path) return nullptr;
    return FileFromHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

uint32_t Platform_FileRead(PlatformFile file, void* buffer, uint32_t count) {
    DWORD done = 0;
    if (!file) return 0;
    if (!ReadFile((HANDLE)file, buffer, count, &done, nullptr)) PlatformFile_NoteError((uint32_t)GetLastError());
    return (uint32_t)done;
}

int64_t Platform_FileSystemWrite(PlatformFile file, const void* buffer, uint32_t count, uint32_t* error) {
    DWORD done = 0;
    if (WriteFile((HANDLE)file, buffer, count, &done, nullptr)) return (int64_t)done;
    *error = (uint32_t)GetLastError();
    // What the system took before it failed is in the file: count it, and
    // the next call reports the error again.
    return done > 0 ? (int64_t)done : -1;
}

int64_t Platform_FileSeek(PlatformFile file, int64_t distance, PlatformSeekOrigin origin) {
    if (!file) return -1;
    DWORD method = origin == PlatformSeekBegin ? FILE_BEGIN : origin == PlatformSeekCurrent ? FILE_CURRENT : FILE_END;
    LONG high = (LONG)(distance >> 32);
    DWORD low = SetFilePointer((HANDLE)file, (LONG)(distance & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER) {
        DWORD error = GetLastError();
        if (error != NO_ERROR) {
            PlatformFile_NoteError((uint32_t)error);
            return -1;
        }
    }
    return ((int64_t)high << 32) | (int64_t)low;
}

bool Platform_FileClose(PlatformFile file) {
    if (!file) return true;
    if (CloseHandle((HANDLE)file)) return true;
    PlatformFile_NoteError((uint32_t)GetLastError());
    return false;
}

void Platform_FileErrorText(uint32_t code, char* text, uint32_t size) {
    if (!text || size == 0) return;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  text, size, nullptr);
    if (length == 0) {
        std::snprintf(text, size, "system error %u", (unsigned)code);
        return;
    }
    // The system's text ends in a line break a caller does not want.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
}

// ---- One-shot events ----

PlatformEvent* Platform_EventCreate() { return (PlatformEvent*)CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void Platform_EventDestroy(PlatformEvent* event) {
    if (event) CloseHandle((HANDLE)event);
}

void Platform_EventSet(PlatformEvent* event) { SetEvent((HANDLE)event); }
void Platform_EventReset(PlatformEvent* event) { ResetEvent((HANDLE)event); }

bool Platform_EventWait(PlatformEvent* event, uint32_t milliseconds) {
    return WaitForSingleObject((HANDLE)event, milliseconds) == WAIT_OBJECT_0;
}

// ---- Threads ----

namespace {

// Shared by the starter's handle and the running thread; freed by whichever
// lets go last, or by the handle's owner once the thread has left during
// an unload (it never touches the record again then).
struct ThreadRecord {
    HANDLE thread;
    HANDLE left;  // set by a thread that ends inside the library's unload
    PlatformThreadProc proc;
    void* argument;
    HMODULE library;  // held for the thread, given back as it ends; null for none
    std::atomic<int> references;
    std::atomic<bool> exitQueued;
};

void Record_Destroy(ThreadRecord* record) {
    if (record->thread) CloseHandle(record->thread);
    if (record->left) CloseHandle(record->left);
    delete record;
}

void Record_Release(ThreadRecord* record) {
    if (record->references.fetch_sub(1) == 1) Record_Destroy(record);
}

// A thread ending inside the unload cannot end the ordinary way there
// (ModuleWin32.cpp says why): it says it has left and, in the same system
// call, waits alertably on itself, so from the signal on it runs nothing
// of ours. Only a failed call comes back.
void Thread_LeaveDuringUnload(ThreadRecord* record) {
    SignalObjectAndWait(record->left, GetCurrentThread(), INFINITE, TRUE);
    ExitThread(0);
}

// What ends a thread that has left: the system's ExitThread, run as an APC
// in its wait, outside the library (which may be gone by then). It takes
// the loader lock as a thread's end always does, and so ends once the
// unload has let go of it.
void Thread_QueueExit(ThreadRecord* record) {
    if (!record->exitQueued.exchange(true))
        QueueUserAPC((PAPCFUNC)(void (*)(void))&ExitThread, record->thread, 0);
}

bool Thread_HasLeft(ThreadRecord* record) { return WaitForSingleObject(record->left, 0) == WAIT_OBJECT_0; }

// How a thread ends: giving back the library it holds, leaving as above
// when it ends inside the library's unload, else the ordinary way.
DWORD WINAPI ThreadTrampoline(LPVOID parameter) {
    ThreadRecord* record = (ThreadRecord*)parameter;
    record->proc(record->argument);
    HMODULE library = record->library;
    if (!library && Module_Unloading()) Thread_LeaveDuringUnload(record);
    Record_Release(record);
    if (library) FreeLibraryAndExitThread(library, 0);
    return 0;
}

PlatformThread Thread_Start(PlatformThreadProc proc, void* argument, uint32_t* threadId, bool holdsLibrary) {
    ThreadRecord* record = new (std::nothrow) ThreadRecord();
    if (!record) return nullptr;
    record->proc = proc;
    record->argument = argument;
    record->references = 2;
    record->left = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Taken here, before the thread exists, so it is held from its first instruction.
    record->library = holdsLibrary ? Module_Hold() : nullptr;
    DWORD id = 0;
    if (record->left) record->thread = CreateThread(nullptr, 0, ThreadTrampoline, record, 0, &id);
    if (!record->thread) {
        // The starter is inside the library: giving the reference back cannot unload it.
        if (record->library) FreeLibrary(record->library);
        Record_Destroy(record);
        return nullptr;
    }
    if (threadId) *threadId = (uint32_t)id;
    return (PlatformThread)record;
}

}  // namespace

// ---- Real-time priority ----

namespace {

typedef HANDLE(WINAPI* AvSetCharacteristicsProc)(const char* task, DWORD* taskIndex);
typedef BOOL(WINAPI* AvRevertCharacteristicsProc)(HANDLE handle);

// The multimedia class scheduler is there from Vista on; looked up at run
// time, so the library still loads where it is not.
FARPROC Avrt_Find(const char* name) {
    HMODULE avrt = LoadLibraryA("avrt.dll");
    return avrt ? GetProcAddress(avrt, name) : nullptr;
}

}  // namespace

PlatformRealTimeGrant Platform_ThreadEnterRealTime() {
    AvSetCharacteristicsProc set = (AvSetCharacteristicsProc)(void*)Avrt_Find("AvSetMmThreadCharacteristicsA");
    DWORD taskIndex = 0;
    HANDLE handle = set ? set("Pro Audio", &taskIndex) : nullptr;
    if (!handle) {
        HMODULE avrt = GetModuleHandleA("avrt.dll");
        if (avrt) FreeLibrary(avrt);
        return {PlatformRealTimeNone, nullptr};
    }
    return {PlatformRealTimeProAudio, handle};
}

void Platform_ThreadLeaveRealTime(PlatformRealTimeGrant grant) {
    if (grant.kind != PlatformRealTimeProAudio || !grant.handle) return;
    AvRevertCharacteristicsProc revert =
        (AvRevertCharacteristicsProc)(void*)Avrt_Find("AvRevertMmThreadCharacteristics");
    if (revert) revert((HANDLE)grant.handle);
    // The reference the look-up took, and the one its entry took.
    HMODULE avrt = GetModuleHandleA("avrt.dll");
    if (avrt) {
        FreeLibrary(avrt);
        FreeLibrary(avrt);
    }
}

PlatformThread Platform_ThreadStart(PlatformThreadProc proc, void* argument, uint32_t* threadId) {
    return Thread_Start(proc, argument, threadId, false);
}

PlatformThread Platform_ThreadStartHoldingLibrary(PlatformThreadProc proc, void* argument, uint32_t* threadId) {
    return Thread_Start(proc, argument, threadId, true);
}

bool Platform_ThreadWait(PlatformThread thread, uint32_t milliseconds) {
    if (!thread) return true;
    ThreadRecord* record = (ThreadRecord*)thread;
    HANDLE ends[2] = {record->thread, record->left};
    DWORD result = WaitForMultipleObjects(2, ends, FALSE, milliseconds);
    if (result == WAIT_OBJECT_0 + 1) Thread_QueueExit(record);
    return result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1;
}

void Platform_ThreadClose(PlatformThread thread) {
    if (!thread) return;
    ThreadRecord* record = (ThreadRecord*)thread;
    if (!Thread_HasLeft(record)) return Record_Release(record);
    Thread_QueueExit(record);
    // The thread's wait still names its signal: under Wine a wait that is
    // resumed (a system call coming between) takes that handle again, and,
    // were it closed, fails back into the library, which is gone by then.
    // The event is left to the system, one per thread ended this way.
    record->left = nullptr;
    Record_Destroy(record);
}

uint32_t Platform_CurrentThreadId() { return (uint32_t)GetCurrentThreadId(); }

// ---- Thread message queues ----

void Platform_EnsureMessageQueue() {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

bool Platform_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t param1, uintptr_t param2) {
    return PostThreadMessageA((DWORD)threadId, message, (WPARAM)param1, (LPARAM)param2) != 0;
}

int Platform_GetMessage(PlatformMessage* message) {
    MSG system;
    BOOL result = GetMessageA(&system, nullptr, 0, 0);
    if (result == -1) return -1;
    message->message = system.message;
    message->param1 = (uintptr_t)system.wParam;
    message->param2 = (uintptr_t)system.lParam;
    return result == 0 ? 0 : 1;
}

void Platform_DispatchMessage(const PlatformMessage* message) {
    MSG system = {};
    system.message = message->message;
    system.wParam = (WPARAM)message->param1;
    system.lParam = (LPARAM)message->param2;
    TranslateMessage(&system);
    DispatchMessageA(&system);
}

void Platform_DrainMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// ---- User notice ----

void Platform_ShowErrorBox(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_ICONERROR);
}
