// The fault guard on 32-bit Windows (x64 has its own, FaultGuardWin64.cpp):
// each guarded call puts a handler of its own on the thread's
// structured-exception chain (fs:[0]), so exceptions that a plug-in handles
// itself never reach it, and those that escape the plug-in (access
// violations, illegal and privileged instructions, division by zero,
// floating-point traps, the structured exceptions that other compilers' C++
// throws are made of) end in a jump back to the guard. MinGW has no __try,
// so the record is pushed by hand. Without a fault the guard costs a
// __builtin_setjmp and two stores: no system call.
#include "platform/Platform.h"

#if defined(__i386__)

#include <windows.h>

namespace {

struct SehRecord {
    SehRecord* next;
    void* handler;
};

// The record comes first: the system hands its address back as the
// establisher frame.
struct GuardFrame {
    SehRecord record;
    void* jump[5];
};

inline SehRecord* ChainHead() {
    SehRecord* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

inline void SetChainHead(SehRecord* head) {
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

const DWORD UnwindingFlags = 0x2 | 0x4;  // EH_UNWINDING | EH_EXIT_UNWIND

extern "C" EXCEPTION_DISPOSITION __cdecl GuardFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                                           CONTEXT*, void*) {
    if (record->ExceptionFlags & UnwindingFlags) return ExceptionContinueSearch;
    GuardFrame* frame = (GuardFrame*)establisher;
    __builtin_longjmp(frame->jump, 1);
}

bool Absorbed(SehRecord* outer) {
    SetChainHead(outer);
    Platform_FpApplyDefault();
    return false;
}

}  // namespace

bool Platform_CallGuarded(PlatformGuardedProc proc, void* context) {
    GuardFrame frame;
    frame.record.next = ChainHead();
    frame.record.handler = (void*)&GuardFrameHandler;
    if (__builtin_setjmp(frame.jump) != 0) return Absorbed(frame.record.next);
    SetChainHead(&frame.record);
    try {
        proc(context);
    } catch (...) {
        return Absorbed(frame.record.next);
    }
    SetChainHead(frame.record.next);
    return true;
}

#endif
