// The fault guard on POSIX: signal handlers for the synchronous faults jump
// back to the innermost guard of the faulting thread. A thread with no guard
// active gets whatever handler was installed before ours.
//
// When the library is unloaded the handlers that were there before are put
// back, so no signal is ever sent into code that is no longer mapped.
//
// The path without a fault stays free of system calls: sigsetjmp does not
// save the signal mask, and the handlers run with SA_NODEFER so the signal
// is never left blocked after the jump.
#include "platform/Platform.h"

#include <cxxabi.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>

namespace {

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer;
};

// Initial-exec, so the handler's read of it can never allocate.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_innermost = nullptr;

const int GuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous[65];
pthread_once_t g_installOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> g_installed{false};

void PassToPrevious(int signal, siginfo_t* info, void* context) {
    struct sigaction& previous = g_previous[signal];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == SIG_DFL) {
        // Put the default back: a synchronous fault recurs when the handler
        // returns and then ends the process as it would have without us; a
        // signal sent from outside is raised once more.
        sigaction(signal, &previous, nullptr);
        if (info && info->si_code <= 0) raise(signal);
        return;
    }
    previous.sa_handler(signal);
}

void FaultHandler(int signal, siginfo_t* info, void* context) {
    GuardFrame* frame = t_innermost;
    if (frame) siglongjmp(frame->jump, 1);
    PassToPrevious(signal, info, context);
}

void InstallHandlers() {
    struct sigaction action = {};
    action.sa_sigaction = FaultHandler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : GuardedSignals) sigaction(signal, &action, &g_previous[signal]);
    g_installed.store(true, std::memory_order_release);
}

// Puts the earlier handlers back wherever ours is still the one installed;
// one installed after ours belongs to someone else and stays.
__attribute__((destructor)) void UninstallHandlers() {
    if (!g_installed.load(std::memory_order_acquire)) return;
    for (int signal : GuardedSignals) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == FaultHandler)
            sigaction(signal, &g_previous[signal], nullptr);
    }
    g_installed.store(false, std::memory_order_release);
}

void EnsureHandlers() {
    if (!g_installed.load(std::memory_order_acquire)) pthread_once(&g_installOnce, InstallHandlers);
}

bool Absorbed(GuardFrame* outer) {
    t_innermost = outer;
    Platform_FpApplyDefault();
    return false;
}

}  // namespace

bool Platform_CallGuarded(PlatformGuardedProc proc, void* context) {
    EnsureHandlers();
    GuardFrame frame;
    frame.outer = t_innermost;
    if (sigsetjmp(frame.jump, 0) != 0) return Absorbed(frame.outer);
    t_innermost = &frame;
    try {
        proc(context);
    } catch (abi::__forced_unwind&) {
        t_innermost = frame.outer;
        throw;  // thread cancellation must run to its end
    } catch (...) {
        return Absorbed(frame.outer);
    }
    t_innermost = frame.outer;
    return true;
}
