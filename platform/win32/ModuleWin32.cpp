// The library's module on Windows: the references its threads hold, and the
// procedures run at its unload, from the DLL's entry point.
//
// What is safe at DLL_PROCESS_DETACH. It runs under the loader lock, and a
// thread ending the ordinary way takes that lock to tell every DLL of its
// end: waiting there for a thread's handle waits forever. Ending a thread
// with TerminateThread skips that, but also skips the loader's own
// per-thread bookkeeping (Wine then loops for ever at the next load of a
// library with thread-local data). So, for the two kinds of thread:
// - threads that hold the library (the player) cannot be running: while one
//   runs, the caller's FreeLibrary only gives back the caller's reference,
//   and the unload comes when the thread gives back its own on its way out
//   (FreeLibraryAndExitThread, which never returns into the library);
// - threads that do not (the render workers, parked on their events between
//   mixes) are woken by the unload procedure and, seeing the unload, say
//   they have left and wait on themselves in one system call
//   (SignalObjectAndWait), so that once the procedure has seen the signal
//   they run nothing of ours again. It then queues each the system's
//   ExitThread as an APC, which ends it the ordinary way as soon as the
//   unload lets go of the loader lock; the library is unmapped by then, and
//   nothing on the way out returns into it.
// The render workers cannot hold the library the way the player does: then
// the caller's FreeLibrary would never unload it, the next LoadLibrary would
// find the old host with its plug-ins, and the workers would never end.
//
// At process exit (DLL_PROCESS_DETACH with lpReserved set) nothing is done:
// the system has ended every other thread already, possibly inside a lock.
#include "platform/Platform.h"
#include "platform/win32/ModuleWin32.h"

#include <atomic>

namespace {

const int UnloadProcsMax = 8;

struct ModuleState {
    std::atomic<bool> unloading;
    std::atomic<int> procCount;
    std::atomic<PlatformUnloadProc> procs[UnloadProcsMax];
};

ModuleState g_module;

void Unload_RunProcs() {
    g_module.unloading.store(true);
    int count = g_module.procCount.load();
    if (count > UnloadProcsMax) count = UnloadProcsMax;
    for (int i = count - 1; i >= 0; --i) {
        PlatformUnloadProc proc = g_module.procs[i].load();
        if (proc) proc();
    }
}

}  // namespace

HMODULE Module_Hold() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)&Module_Hold, &module) ||
        module == GetModuleHandleA(nullptr))
        return nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)&Module_Hold, &module)) return nullptr;
    return module;
}

bool Module_Unloading() { return g_module.unloading.load(std::memory_order_acquire); }

void Platform_AtUnload(PlatformUnloadProc proc) {
    if (!proc) return;
    int slot = g_module.procCount.fetch_add(1);
    if (slot < UnloadProcsMax) g_module.procs[slot].store(proc);
}

// The run-time's entry point calls this one before it destroys the static
// objects, so the procedures still find them.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) Unload_RunProcs();
    return TRUE;
}
