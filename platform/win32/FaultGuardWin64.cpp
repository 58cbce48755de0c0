// The fault guard on x64 Windows. There is no handler chain to push a record
// on: the system finds handlers through each function's unwind data. So the
// guard is a small function of its own in assembly, Orvane_GuardTrampoline,
// whose unwind data names Orvane_GuardHandler as its language-specific
// handler. The trampoline calls the plug-in; the system asks the handler
// only about exceptions that no nearer frame (the plug-in's own __except,
// its own C++ catch) took, and the handler then unwinds to the trampoline's
// resume point with RtlUnwindEx, as a compiler's __except does: the frames
// in between that ask to hear of an unwind (a plug-in's __finally blocks)
// hear of it, callee-saved registers come back, and the system's dispatcher
// leaves no record of the exception behind (a longjmp out of the handler
// would: Wine hangs at the next fault). GCC's C++ code runs no destructors
// for a system exception, so a MinGW-built plug-in's objects on the way are
// left as they were, as on the other targets.
//
// Plug-in code without unwind data cannot be walked through, so a fault in
// it never reaches the guard and the process ends.
//
// Exceptions of the library's own C++ run-time are caught in C++ first, so
// their objects are freed. Without a fault the guard costs two calls and a
// try block: no system call.
#include "platform/Platform.h"

#if defined(__x86_64__)

#include <windows.h>

extern "C" {
// Calls proc(context); 1 when it returned, 0 when GuardHandler unwound to
// GuardResume.
int Orvane_GuardTrampoline(PlatformGuardedProc proc, void* context);
extern char Orvane_GuardResume[];
EXCEPTION_DISPOSITION Orvane_GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                          DISPATCHER_CONTEXT* dispatch);
}

// The frame: 40 bytes of stack keep rsp 16-byte aligned at the call and give
// the callee its 32-byte home area.
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl Orvane_GuardTrampoline\n"
    ".def Orvane_GuardTrampoline; .scl 2; .type 32; .endef\n"
    ".seh_proc Orvane_GuardTrampoline\n"
    "Orvane_GuardTrampoline:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler Orvane_GuardHandler, @except\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    call *%rax\n"
    "    movl $1, %eax\n"
    ".globl Orvane_GuardResume\n"
    "Orvane_GuardResume:\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

extern "C" EXCEPTION_DISPOSITION Orvane_GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*,
                                                     DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    // Resumes in the trampoline with rax = 0; does not return here.
    RtlUnwindEx(establisherFrame, (void*)Orvane_GuardResume, record, (void*)0, dispatch->ContextRecord,
                dispatch->HistoryTable);
    return ExceptionContinueSearch;
}

namespace {

struct GuardedCall {
    PlatformGuardedProc proc;
    void* context;
    bool thrown;
};

void CallCatchingOwnExceptions(void* argument) {
    GuardedCall* call = (GuardedCall*)argument;
    try {
        call->proc(call->context);
    } catch (...) {
        call->thrown = true;
    }
}

}  // namespace

bool Platform_CallGuarded(PlatformGuardedProc proc, void* context) {
    GuardedCall call = {proc, context, false};
    if (Orvane_GuardTrampoline(CallCatchingOwnExceptions, &call) && !call.thrown) return true;
    Platform_FpApplyDefault();
    return false;
}

#endif
