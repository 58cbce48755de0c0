// The one door to the operating system. Everything above this layer talks to
// libraries, files, locks, threads, the floating-point unit, the fault guard
// and the wave-out device through these functions; platform/win32 and
// platform/posix implement them with the same names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ThreadSafety.h"

// ---- Dynamic libraries ----

typedef void* PlatformLibrary;  // null: none

PlatformLibrary Platform_LibraryLoad(const char* path);
// The system's own words for the calling thread's last failed
// Platform_LibraryLoad (a missing dependency, an undefined symbol, ...);
// empty when it gave none. Asked once, right after the load: another
// library call on the thread may take the words away.
void Platform_LibraryLoadErrorText(char* text, uint32_t size);
// Finds an export of that library only, never one of the host program's.
void* Platform_LibrarySymbol(PlatformLibrary library, const char* name);
void Platform_LibraryFree(PlatformLibrary library);
// Whether a library of that path is loaded in the process now (for tests).
bool Platform_LibraryIsLoaded(const char* path);

// ---- Recursive lock ----

struct ORVANE_CAPABILITY("mutex") PlatformLock;

PlatformLock* Platform_LockCreate();
void Platform_LockDestroy(PlatformLock* lock);
void Platform_LockEnter(PlatformLock* lock) ORVANE_ACQUIRE(lock);
bool Platform_LockTryEnter(PlatformLock* lock) ORVANE_TRY_ACQUIRE(true, lock);
void Platform_LockLeave(PlatformLock* lock) ORVANE_RELEASE(lock);

// ---- Time ----

void Platform_Sleep(uint32_t milliseconds);
double Platform_NowSeconds();  // monotonic

// ---- Descriptors a plug-in watches (Linux editors' run loops) ----

enum PlatformFdReady : uint32_t { PlatformFdRead = 1, PlatformFdWrite = 2, PlatformFdError = 4 };
// Which of the wanted conditions (PlatformFdReady bits) hold for a POSIX
// file descriptor now, without waiting; errors are always reported. 0 on
// Windows, whose plug-ins have no such descriptors.
uint32_t Platform_FdReady(int fd, uint32_t wanted);

// ---- Files ----

typedef void* PlatformFile;  // null: none (never the system's invalid value)

enum PlatformSeekOrigin { PlatformSeekBegin = 0, PlatformSeekCurrent = 1, PlatformSeekEnd = 2 };

// Read and write access, shared for reading and writing, an existing file
// truncated to zero length.
PlatformFile Platform_FileCreate(const char* path);
// An existing file, read access, shared for reading and writing.
PlatformFile Platform_FileOpenExisting(const char* path);
// Bytes actually transferred (0 on failure).
uint32_t Platform_FileRead(PlatformFile file, void* buffer, uint32_t count);
// Writes every byte, asking the system again after a short write, until all
// are written or it reports an error. The bytes written: fewer than count
// only after an error, whose code Platform_FileLastError then holds.
uint32_t Platform_FileWrite(PlatformFile file, const void* buffer, uint32_t count);
// The new position, or -1 on failure.
int64_t Platform_FileSeek(PlatformFile file, int64_t distance, PlatformSeekOrigin origin);
// False when the system reports an error at the close (a network or full
// disk may report a lost write only here); the handle is gone either way.
bool Platform_FileClose(PlatformFile file);

// The system's code (errno, GetLastError) of the last file call on this
// thread that failed; 0 when none has. Only failures change it.
uint32_t Platform_FileLastError();
// The system's own words for such a code, e.g. "No space left on device".
void Platform_FileErrorText(uint32_t code, char* text, uint32_t size);
// The code of a full disk (ENOSPC, ERROR_DISK_FULL).
extern const uint32_t PlatformFileErrorDiskFull;

// The seam under Platform_FileWrite: one system write of up to count bytes,
// answering the bytes it took, or -1 with the system's code in *error. Tests
// swap it, as a system-call table is swapped, to fail the Nth write or to
// write short; everything else leaves the system's own in place.
typedef int64_t (*PlatformFileWriteProc)(PlatformFile file, const void* buffer, uint32_t count,
                                         uint32_t* error);
int64_t Platform_FileSystemWrite(PlatformFile file, const void* buffer, uint32_t count, uint32_t* error);
// Installs proc (null: the system's own) and answers the one it replaces.
PlatformFileWriteProc Platform_FileSetWriteProc(PlatformFileWriteProc proc);

// ---- One-shot events ----

struct PlatformEvent;

// Manual reset: once set, every wait returns at once until it is reset.
PlatformEvent* Platform_EventCreate();
void Platform_EventDestroy(PlatformEvent* event);
void Platform_EventSet(PlatformEvent* event);
void Platform_EventReset(PlatformEvent* event);
// True when the event is set within the time.
bool Platform_EventWait(PlatformEvent* event, uint32_t milliseconds);

// ---- Threads and thread message queues ----

typedef void* PlatformThread;  // null: none
typedef void (*PlatformThreadProc)(void* argument);

// Starts a thread at once with the default stack size; its id goes to *threadId.
PlatformThread Platform_ThreadStart(PlatformThreadProc proc, void* argument, uint32_t* threadId);
// The same, for a thread that keeps this library loaded until it has
// ended: an unload its caller asks for meanwhile takes effect only then,
// so the thread never runs in a library that has gone. For a thread that
// an unload cannot end (the player's, whose device cannot be closed from
// inside the system's loader). The starter must still be inside the library
// when the thread begins to run.
PlatformThread Platform_ThreadStartHoldingLibrary(PlatformThreadProc proc, void* argument, uint32_t* threadId);
// True when the thread has ended within the time: it runs none of the
// library's code any more. Works inside an unload procedure too, for a
// thread that does not hold the library: one that ends during the unload
// answers once it has left the library's code for good (on Windows the
// rest of its end waits for the loader lock, which the unload holds, and
// follows when the unload is over).
bool Platform_ThreadWait(PlatformThread thread, uint32_t milliseconds);
// Releases the handle; the thread, if still running, runs on.
void Platform_ThreadClose(PlatformThread thread);
uint32_t Platform_CurrentThreadId();

struct PlatformMessage {
    uint32_t message;
    uintptr_t param1;
    uintptr_t param2;
};

const uint32_t PlatformQuitMessage = 0x0012;  // the system's quit message

// Makes sure the calling thread's queue exists before anyone posts to it.
void Platform_EnsureMessageQueue();
bool Platform_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t param1,
                                uintptr_t param2);
// Blocks for the calling thread's next message: 1 got one, 0 the quit
// message, -1 failure.
int Platform_GetMessage(PlatformMessage* message);
// Hands a message the caller does not handle to the system's dispatch.
void Platform_DispatchMessage(const PlatformMessage* message);
// Drops whatever is still queued for the calling thread.
void Platform_DrainMessages();

// ---- The library's own unload ----

typedef void (*PlatformUnloadProc)();

// Has proc run when the caller unloads this library (dlclose, FreeLibrary),
// also without VstHost_Free; procedures run last registered first, at most
// 8. Registered at run time (not from a static object's constructor), they
// run before the library's static objects are destroyed. Natively they also
// run when the process exits. On Windows they run inside DLL_PROCESS_DETACH,
// under the system's loader lock, and not when the process exits: the
// system has ended every other thread by then, and nothing is left to stop.
void Platform_AtUnload(PlatformUnloadProc proc);

// ---- User notice ----

// A modal error box on Windows; a line on standard error elsewhere.
void Platform_ShowErrorBox(const char* text, const char* caption);

// ---- Floating point ----

// The library's default: every exception masked, extended precision,
// rounding to nearest (x87 control word 0x133F, SSE control 0x1F80).
const uint16_t PlatformFpControlWord = 0x133F;
const uint32_t PlatformFpSseControl = 0x1F80;

// Clears pending exception flags and loads the default into the calling thread.
void Platform_FpApplyDefault();
uint16_t Platform_FpGetControlWord();
uint32_t Platform_FpGetSseControl();
// Loads an arbitrary setting (for tests that prove the default comes back).
void Platform_FpSet(uint16_t controlWord, uint32_t sseControl);

// ---- The fault guard ----

typedef void (*PlatformGuardedProc)(void* context);

// Runs proc(context). True when it returned normally; false when a fault
// inside it (an access violation, an illegal or privileged instruction, an
// integer division by zero, a floating-point trap, a C++ or other structured
// exception) was absorbed. After an absorbed fault the floating-point default
// is loaded again. Guards nest; the path without a fault makes no system call.
bool Platform_CallGuarded(PlatformGuardedProc proc, void* context);

// ---- Wave-out audio ----

// The wave-out shape of the system, reproduced on every platform.
#pragma pack(push, 1)
struct PlatformWaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(PlatformWaveFormat) == 18, "the system's wave format record");

struct PlatformWaveHeader {
    char* data;
    uint32_t bufferLength;
    uint32_t bytesRecorded;
    uintptr_t user;
    uint32_t flags;
    uint32_t loops;
    PlatformWaveHeader* next;
    uintptr_t reserved;
};

typedef void* PlatformWaveOut;  // null: no device

typedef void (*PlatformWaveCallback)(PlatformWaveOut device, uint32_t message, uintptr_t instance,
                                     uintptr_t param1, uintptr_t param2);

const uint32_t PlatformWaveOpenMessage = 955;   // WOM_OPEN
const uint32_t PlatformWaveCloseMessage = 956;  // WOM_CLOSE
const uint32_t PlatformWaveDoneMessage = 957;   // WOM_DONE, also MM_WOM_DONE
const uint32_t PlatformWaveMapped = 0x0004;
const uint32_t PlatformWaveCallbackFunction = 0x00030000;
const uint32_t PlatformWaveHeaderDone = 0x00000001;
const uint32_t PlatformWaveHeaderPrepared = 0x00000002;

// Each answers the system's result code: 0 for success.
uint32_t Platform_WaveOutOpen(PlatformWaveOut* device, uint32_t deviceId,
                              const PlatformWaveFormat* format, PlatformWaveCallback callback,
                              uintptr_t instance, uint32_t flags);
uint32_t Platform_WaveOutPrepareHeader(PlatformWaveOut device, PlatformWaveHeader* header,
                                       uint32_t headerSize);
uint32_t Platform_WaveOutWrite(PlatformWaveOut device, PlatformWaveHeader* header,
                               uint32_t headerSize);
uint32_t Platform_WaveOutUnprepareHeader(PlatformWaveOut device, PlatformWaveHeader* header,
                                         uint32_t headerSize);
uint32_t Platform_WaveOutReset(PlatformWaveOut device);
uint32_t Platform_WaveOutClose(PlatformWaveOut device);
uint32_t Platform_WaveOutGetErrorText(uint32_t code, char* text, uint32_t size);

// Which device to open and the block and queue the player keeps on it,
// beyond what the system's open takes.
struct PlatformWaveRequest {
    uint32_t deviceId;     // the system's device number (0 the default); natively only 0
    const char* pcmName;   // natively the ALSA PCM ("default" when null or empty); not on Windows
    uint32_t periodFrames; // the player's block, which the sink's own period follows; 0 any
    uint32_t buffers;      // blocks the player keeps queued; 0 any
};

// Platform_WaveOutOpen on the device the request names. Natively the PCM is
// opened with what it offers: the nearest period and ring to the request,
// and through ALSA's plug conversion when it takes no 16-bit samples, or
// not the format's rate or channels, itself.
uint32_t Platform_WaveOutOpenRequest(PlatformWaveOut* device, const PlatformWaveRequest* request,
                                     const PlatformWaveFormat* format, PlatformWaveCallback callback,
                                     uintptr_t instance, uint32_t flags);

// What an open device granted, and its own frame clock.
struct PlatformWaveStatus {
    uint64_t framesPlayed;   // frames of what was written that the device has played, as it tells
    uint32_t periodFrames;   // the sink's period as granted; 0 when the system does not say
    uint32_t bufferFrames;   // the sink's ring as granted; 0 when the system does not say
    uint32_t underruns;      // times the sink ran dry while written frames were still due
    bool throughPlug;        // natively: opened through ALSA's plug conversion
    char name[96];           // the device or PCM opened
};

// False for a handle that names no open device. May be asked from any
// thread while the device plays.
bool Platform_WaveOutStatus(PlatformWaveOut device, PlatformWaveStatus* status);

// ---- Real-time priority ----

enum PlatformRealTime { PlatformRealTimeNone = 0, PlatformRealTimeFifo = 1, PlatformRealTimeProAudio = 2 };

struct PlatformRealTimeGrant {
    PlatformRealTime kind;
    void* handle;  // what the system needs to undo it
};

// Raises the calling thread to real-time priority where the system lets it
// (SCHED_FIFO natively, the multimedia class "Pro Audio" on Windows, found
// at run time); answers what was granted and leaves the thread as it was
// otherwise. Platform_ThreadLeaveRealTime undoes it before the thread ends.
PlatformRealTimeGrant Platform_ThreadEnterRealTime();
void Platform_ThreadLeaveRealTime(PlatformRealTimeGrant grant);

// ---- Child processes, shared memory and cross-process wake-ups ----
//
// What a plug-in served from a process of its own needs: an anonymous block
// of memory shared with that process, two words in it that either side can
// sleep on and wake, and the process itself, which never outlives us.

// False where none of this exists: every call below then fails.
bool Platform_ProcessSupported();

struct PlatformSharedMemory;

// The words of a shared block that can be slept on, by number: where the
// system cannot sleep on an address across processes (Windows), each number
// has a wake-up object of its own, made with the block and handed on with it.
const int PlatformSharedWordCount = 2;

// A zero-filled block of size bytes that may grow to limit bytes, private
// to this process until a child is started with it. Only what it holds now
// takes memory and address space. Null on failure.
PlatformSharedMemory* Platform_SharedMemoryCreate(size_t size, size_t limit);
void* Platform_SharedMemoryAddress(PlatformSharedMemory* memory);
void Platform_SharedMemoryDestroy(PlatformSharedMemory* memory);
// In a child started with Platform_ProcessStart: the block its parent
// handed it, its first size bytes mapped; null when there is none. It lasts
// as long as the process.
PlatformSharedMemory* Platform_SharedMemoryInherited(size_t size);
// Makes the block size bytes long on this side, keeping what it holds up to
// the smaller size; its address may change. The side that made the block
// resizes first (growing or shrinking what backs it); the other, once told,
// maps the same size. A shrunk block's end must not be touched by the other
// side until it has followed. False when it cannot: the block stays as it was.
bool Platform_SharedMemoryResize(PlatformSharedMemory* memory, size_t size);

// Whether this system runs 64-bit programs (a 32-bit Windows, or a 32-bit
// Wine prefix, runs none).
bool Platform_Runs64BitPrograms();

struct PlatformProcess;

// Starts program with the argument list (null-terminated, program name
// first), handing it memory. The child learns of its parent's end through
// Platform_ProcessWatchParent. Null when it could not be started.
PlatformProcess* Platform_ProcessStart(const char* program, const char* const* arguments,
                                       PlatformSharedMemory* memory);
// False once the process has ended (it is then reaped).
bool Platform_ProcessIsRunning(PlatformProcess* process);
// Ends the process at once; a process that has ended already is left be.
void Platform_ProcessKill(PlatformProcess* process);
// True when the process has ended within the time.
bool Platform_ProcessWait(PlatformProcess* process, uint32_t milliseconds);
// The system's id of the process (for tests); 0 for none.
uint32_t Platform_ProcessId(PlatformProcess* process);
// Kills the process if it still runs, reaps it and releases every handle.
void Platform_ProcessClose(PlatformProcess* process);
// In a child: ends this process as soon as its parent has gone, however it
// went. False when the parent is gone already or there is none to watch.
bool Platform_ProcessWatchParent();

// Sleeps while word (the block's word number which) still holds seen, at
// most the time; a spurious early return is allowed. On Windows the sleep
// delivers the messages other threads send to this one's windows (a
// plug-in's editor in a bridge sends them to its parent, the caller's); in
// a child it also runs this thread's own windows' messages.
void Platform_SharedWordWait(PlatformSharedMemory* memory, int which, const uint32_t* word, uint32_t seen,
                             uint32_t microseconds);
// Wakes every sleeper on that word, in either process.
void Platform_SharedWordWake(PlatformSharedMemory* memory, int which, const uint32_t* word);

// ---- Windows programs run under Wine, from Linux (none elsewhere) ----
//
// A Windows program under Wine maps only a named file and cannot sleep on
// an address shared with us, so its block is made for it.

// The Wine program: ORVANE_WINE when set, else wine on PATH; false when none.
bool Platform_WineFind(char* path, size_t size);
// Why Platform_WineFind finds none, with where it looked, into text: what
// is wrong with ORVANE_WINE's value when that is set, else the folders of
// PATH. Empty when Wine is found, and where no Wine is ever looked for.
void Platform_WineMissingText(char* text, size_t size);
// A block for a Windows program under Wine, as Platform_SharedMemoryCreate
// gives one otherwise; its words wake through the block's own channel. It
// is a file until the child has mapped it (Platform_SharedMemoryUnlink),
// named after this process; the files of callers that died before they
// could remove theirs are removed here first.
PlatformSharedMemory* Platform_SharedMemoryCreateForWine(size_t size, size_t limit);
// Starts the Windows program under Wine with one argument, a file's path
// (handed on in Wine's form), and the block. Null when it could not be
// started.
PlatformProcess* Platform_WineProgramStart(const char* program, const char* pathArgument,
                                           PlatformSharedMemory* memory);
// Once the child has mapped the block: whatever name it had goes, so
// nothing of it is left in the file system. Nothing for other blocks.
void Platform_SharedMemoryUnlink(PlatformSharedMemory* memory);

// ---- A window of a bridge's own (Windows) ----
//
// For a plug-in editor whose caller's window cannot be its parent (a Linux
// caller's window, to a bridge under Wine). Null elsewhere or on failure.
typedef void* PlatformWindow;
// Width and height are of the inside; 0 gives a default.
PlatformWindow Platform_WindowCreate(const char* title, int32_t width, int32_t height);
void Platform_WindowResize(PlatformWindow window, int32_t width, int32_t height);
void Platform_WindowDestroy(PlatformWindow window);
// A window for an editor that another process will reparent into its own
// (a bridge under Wine, for a Linux caller): made hidden, without frame or
// task-bar button, inside size. Shown with activation once it is in place:
// Wine hands keys and clicks only to an active window.
PlatformWindow Platform_WindowCreateHidden(int32_t width, int32_t height);
void Platform_WindowShow(PlatformWindow window);
// The X11 window Wine made for it; 0 when there is none (Wine without a
// display, or Windows itself).
uint64_t Platform_WindowX11Id(PlatformWindow window);

// ---- A bridged editor's window inside the caller's X11 window (Linux) ----
//
// libX11 is loaded at run time, on the first editor embedded. Null, false
// or nothing where no display or no libX11 is there, and on Windows.
struct PlatformEmbed;
// An X connection of our own, for the caller's window (its id); null when
// there is no display, no libX11, or no such window.
PlatformEmbed* Platform_EmbedOpen(uint64_t parent);
// Takes the child (another process's window, hidden, inside size) into the
// caller's window at (0, 0) and keeps it there and told where it is on the
// screen, from then on: a thread of the embed's own serves its events
// where no idle comes. False when it could not be taken in.
bool Platform_EmbedAdopt(PlatformEmbed* embed, uint64_t child, int32_t width, int32_t height);
// The events that have come, served on the caller's idle path.
void Platform_EmbedServe(PlatformEmbed* embed);
void Platform_EmbedResize(PlatformEmbed* embed, int32_t width, int32_t height);
// Waits up to milliseconds for the child's destruction (its process was
// asked to destroy it), then lets the caller's window go and ends the
// embed. A child not gone by then is taken out of the caller's window.
void Platform_EmbedClose(PlatformEmbed* embed, uint32_t milliseconds);
// The X errors our connections met (each one absorbed), for checks.
uint32_t Platform_EmbedErrorCount();

// The path of the module (library or program) this code was linked into;
// false when it cannot be told.
bool Platform_OwnModulePath(char* path, size_t size);
