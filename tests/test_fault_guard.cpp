// The fault guard absorbs every kind of fault a plug-in can raise, again and
// again, nested, and hands back the library's floating-point setting.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The faults are the point: keep the sanitizers from reporting them first.
#define NO_SANITIZE __attribute__((no_sanitize("undefined", "address"), noinline))

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;

NO_SANITIZE void WriteThroughNull(void*) { *g_null = 1; }
NO_SANITIZE void IllegalInstruction(void*) { __asm__ __volatile__("ud2"); }
NO_SANITIZE void PrivilegedInstruction(void*) { __asm__ __volatile__("hlt"); }
NO_SANITIZE void DivideByZero(void*) { g_zero = 10 / g_zero; }
void ThrowCpp(void*) { throw std::runtime_error("plug-in failure"); }
#if defined(_WIN32)
void RaiseStructured(void*) { RaiseException(0xE0000001, 0, 0, nullptr); }
void RaiseForeignCppThrow(void*) {
    // What a C++ throw of another compiler is on Windows.
    ULONG_PTR arguments[3] = {0x19930520, 0, 0};
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, arguments);
}
#endif
NO_SANITIZE void FloatingPointTrap(void*) {
    // Unmask division by zero in both units, then divide.
    Platform_FpSet(0x133F & ~0x0004, 0x1F80 & ~0x0200);
    volatile float zero = 0.0f;
    volatile float one = 1.0f;
    volatile float result = one / zero;
    (void)result;
    volatile double dzero = 0.0;
    volatile long double x87 = 1.0L / (long double)dzero;
    (void)x87;
}

struct FaultCase {
    const char* name;
    PlatformGuardedProc proc;
};

const FaultCase FaultCases[] = {
    {"access violation", WriteThroughNull},
    {"illegal instruction", IllegalInstruction},
    {"privileged instruction", PrivilegedInstruction},
    {"integer division by zero", DivideByZero},
    {"C++ exception", ThrowCpp},
    {"floating-point trap", FloatingPointTrap},
#if defined(_WIN32)
    {"structured exception", RaiseStructured},
    {"another compiler's C++ exception", RaiseForeignCppThrow},
#endif
};

int g_normalCalls = 0;
void NormalCall(void*) { ++g_normalCalls; }

bool FpIsLibraryDefault() {
    // Bit 6 of the x87 control word is reserved and always reads 1.
    return (Platform_FpGetControlWord() & ~0x0040) == PlatformFpControlWord &&
           Platform_FpGetSseControl() == PlatformFpSseControl;
}

}  // namespace

class FaultGuard : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultGuard, AbsorbsRepeatedlyAndRestoresTheFloatingPointSetting) {
    for (int round = 0; round < 200; ++round) {
        Platform_FpSet(0x027F, 0x1F80 | 0x6000);  // another setting, to see the default come back
        ASSERT_FALSE(Platform_CallGuarded(GetParam().proc, nullptr)) << GetParam().name << ", round " << round;
        ASSERT_TRUE(FpIsLibraryDefault()) << std::hex << Platform_FpGetControlWord() << " "
                                          << Platform_FpGetSseControl();
    }
    g_normalCalls = 0;
    EXPECT_TRUE(Platform_CallGuarded(NormalCall, nullptr));
    EXPECT_EQ(g_normalCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultGuard, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

namespace {

struct NestedProbe {
    bool innerCompleted;
    bool afterInner;
};

void OuterCall(void* context) {
    NestedProbe* probe = (NestedProbe*)context;
    probe->innerCompleted = Platform_CallGuarded(WriteThroughNull, nullptr);
    probe->afterInner = true;
}

void OuterThatFaultsAfterANormalInner(void*) {
    Platform_CallGuarded(NormalCall, nullptr);
    WriteThroughNull(nullptr);
}

}  // namespace

TEST(FaultGuardNesting, InnerFaultStaysInsideAndOuterFaultAfterInnerIsCaughtOutside) {
    NestedProbe probe = {true, false};
    EXPECT_TRUE(Platform_CallGuarded(OuterCall, &probe));
    EXPECT_FALSE(probe.innerCompleted);
    EXPECT_TRUE(probe.afterInner);
    EXPECT_FALSE(Platform_CallGuarded(OuterThatFaultsAfterANormalInner, nullptr));
    EXPECT_TRUE(Platform_CallGuarded(NormalCall, nullptr));
}

namespace {

struct ThreadProbe {
    int absorbed = 0;
};

void FaultManyTimes(void* argument) {
    ThreadProbe* probe = (ThreadProbe*)argument;
    for (int i = 0; i < 500; ++i)
        if (!Platform_CallGuarded(i % 2 ? WriteThroughNull : DivideByZero, nullptr)) ++probe->absorbed;
}

}  // namespace

TEST(FaultGuardThreads, EachThreadHasItsOwnGuards) {
    ThreadProbe probes[4];
    PlatformThread threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = Platform_ThreadStart(FaultManyTimes, &probes[i], nullptr);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Platform_ThreadWait(threads[i], 20000));
        Platform_ThreadClose(threads[i]);
        EXPECT_EQ(probes[i].absorbed, 500);
    }
}

#if defined(__x86_64__)
namespace {

// The registers a function must give back as it found them: the guard's way
// out of a fault has to restore them too, whatever the faulting code did.
// Test_CallKeepingRegisters loads each with a known value, calls
// Platform_CallGuarded(proc, nullptr) through Test_CallGuarded and answers
// a bit for each register that came back changed (0: all kept).
#if defined(_WIN32)
#define TEST_ARG0 "%rcx"
#define TEST_HOME_AREA "40"  // 32 bytes for the callee, 8 to align
#define TEST_ABI_SAVED "rsi", "rdi",
#define TEST_SAVE_ABI_REGS                       \
    "    pushq %rsi\n    .seh_pushreg %rsi\n"    \
    "    pushq %rdi\n    .seh_pushreg %rdi\n"
#define TEST_LOAD_ABI_REGS "    movq $0x5151515151515151, %rsi\n    movq $0x6161616161616161, %rdi\n"
#define TEST_CHECK_ABI_REGS                                                       \
    "    movq $0x5151515151515151, %rdx\n    cmpq %rdx, %rsi\n    je 1f\n    orl $0x40, %eax\n1:\n" \
    "    movq $0x6161616161616161, %rdx\n    cmpq %rdx, %rdi\n    je 1f\n    orl $0x80, %eax\n1:\n"
#define TEST_RESTORE_ABI_REGS "    popq %rdi\n    popq %rsi\n"
#define TEST_PROLOGUE_DIRECTIVES(name) ".def " name "; .scl 2; .type 32; .endef\n.seh_proc " name "\n"
#define TEST_STACKALLOC ".seh_stackalloc " TEST_HOME_AREA "\n.seh_endprologue\n"
#define TEST_PUSHREG(reg) ".seh_pushreg " reg "\n"
#define TEST_END_DIRECTIVES ".seh_endproc\n"
#else
#define TEST_ARG0 "%rdi"
#define TEST_HOME_AREA "8"  // to align
#define TEST_ABI_SAVED
#define TEST_SAVE_ABI_REGS "    subq $16, %rsp\n"  // the same alignment as two pushes
#define TEST_LOAD_ABI_REGS ""
#define TEST_CHECK_ABI_REGS ""
#define TEST_RESTORE_ABI_REGS "    addq $16, %rsp\n"
#define TEST_PROLOGUE_DIRECTIVES(name) ".type " name ", @function\n"
#define TEST_STACKALLOC ""
#define TEST_PUSHREG(reg) ""
#define TEST_END_DIRECTIVES ""
#endif

extern "C" bool Test_CallGuarded(PlatformGuardedProc proc) { return Platform_CallGuarded(proc, nullptr); }
extern "C" int Test_CallKeepingRegisters(PlatformGuardedProc proc);

__asm__(".text\n"
        ".p2align 4\n"
        ".globl Test_CallKeepingRegisters\n" TEST_PROLOGUE_DIRECTIVES("Test_CallKeepingRegisters")
        "Test_CallKeepingRegisters:\n"
        "    pushq %rbx\n" TEST_PUSHREG("%rbx")
        "    pushq %rbp\n" TEST_PUSHREG("%rbp")
        "    pushq %r12\n" TEST_PUSHREG("%r12")
        "    pushq %r13\n" TEST_PUSHREG("%r13")
        "    pushq %r14\n" TEST_PUSHREG("%r14")
        "    pushq %r15\n" TEST_PUSHREG("%r15")
        TEST_SAVE_ABI_REGS
        "    subq $" TEST_HOME_AREA ", %rsp\n" TEST_STACKALLOC
        "    movq $0x0b0b0b0b0b0b0b0b, %rbx\n"
        "    movq $0x1b1b1b1b1b1b1b1b, %rbp\n"
        "    movq $0x2121212121212121, %r12\n"
        "    movq $0x3131313131313131, %r13\n"
        "    movq $0x4141414141414141, %r14\n"
        "    movq $0x5f5f5f5f5f5f5f5f, %r15\n"
        TEST_LOAD_ABI_REGS
        "    call Test_CallGuarded\n"
        "    xorl %eax, %eax\n"
        "    movq $0x0b0b0b0b0b0b0b0b, %rdx\n    cmpq %rdx, %rbx\n    je 1f\n    orl $0x01, %eax\n1:\n"
        "    movq $0x1b1b1b1b1b1b1b1b, %rdx\n    cmpq %rdx, %rbp\n    je 1f\n    orl $0x02, %eax\n1:\n"
        "    movq $0x2121212121212121, %rdx\n    cmpq %rdx, %r12\n    je 1f\n    orl $0x04, %eax\n1:\n"
        "    movq $0x3131313131313131, %rdx\n    cmpq %rdx, %r13\n    je 1f\n    orl $0x08, %eax\n1:\n"
        "    movq $0x4141414141414141, %rdx\n    cmpq %rdx, %r14\n    je 1f\n    orl $0x10, %eax\n1:\n"
        "    movq $0x5f5f5f5f5f5f5f5f, %rdx\n    cmpq %rdx, %r15\n    je 1f\n    orl $0x20, %eax\n1:\n"
        TEST_CHECK_ABI_REGS
        "    addq $" TEST_HOME_AREA ", %rsp\n"
        TEST_RESTORE_ABI_REGS
        "    popq %r15\n"
        "    popq %r14\n"
        "    popq %r13\n"
        "    popq %r12\n"
        "    popq %rbp\n"
        "    popq %rbx\n"
        "    ret\n" TEST_END_DIRECTIVES);

// Overwrites every register it may (saving them first, as compiled code
// does, with unwind data saying so), then faults with them overwritten.
NO_SANITIZE void ClobberRegistersAndFault(void*) {
    __asm__ __volatile__(
        "movq $-1, %%rbx\n\tmovq $-1, %%r12\n\tmovq $-1, %%r13\n\tmovq $-1, %%r14\n\tmovq $-1, %%r15\n\t"
#if defined(_WIN32)
        "movq $-1, %%rsi\n\tmovq $-1, %%rdi\n\t"
#endif
        :
        :
        : "rbx", "r12", "r13", "r14", "r15", TEST_ABI_SAVED "memory");
    *g_null = 1;
}

NO_SANITIZE void ClobberRegistersAndReturn(void*) {
    __asm__ __volatile__("movq $-1, %%rbx\n\tmovq $-1, %%r12\n\tmovq $-1, %%r15\n\t"
                         :
                         :
                         : "rbx", "r12", "r15", "memory");
}

}  // namespace

TEST(FaultGuardRegisters, CalleeSavedRegistersSurviveAFaultAndANormalReturn) {
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(Test_CallKeepingRegisters(ClobberRegistersAndFault), 0) << "round " << round;
        ASSERT_EQ(Test_CallKeepingRegisters(ClobberRegistersAndReturn), 0) << "round " << round;
    }
}
#endif

#if defined(_WIN64)
namespace {

// A frame that asks to hear of unwinds, as a compiler's __finally does:
// Test_FaultInListeningFrame calls Test_Fault with Test_HearUnwind as its
// handler for unwinding only. The guard unwinds to itself through it, so
// the handler hears of it once per fault; it never sees the search.
int g_unwindsHeard = 0;
int g_searchesSeen = 0;

extern "C" EXCEPTION_DISPOSITION Test_HearUnwind(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
    if (record->ExceptionFlags & EXCEPTION_UNWINDING)
        ++g_unwindsHeard;
    else
        ++g_searchesSeen;
    return ExceptionContinueSearch;
}

extern "C" NO_SANITIZE void Test_Fault() { *g_null = 1; }
extern "C" void Test_FaultInListeningFrame(void*);

__asm__(".text\n"
        ".p2align 4\n"
        ".def Test_FaultInListeningFrame; .scl 2; .type 32; .endef\n"
        ".seh_proc Test_FaultInListeningFrame\n"
        "Test_FaultInListeningFrame:\n"
        "    subq $40, %rsp\n"
        "    .seh_stackalloc 40\n"
        "    .seh_endprologue\n"
        "    .seh_handler Test_HearUnwind, @unwind\n"
        "    call Test_Fault\n"
        "    nop\n"
        "    addq $40, %rsp\n"
        "    ret\n"
        ".seh_endproc\n");

}  // namespace

TEST(FaultGuardUnwinding, FramesBetweenThePlugInAndTheGuardHearOfTheUnwind) {
    g_unwindsHeard = 0;
    g_searchesSeen = 0;
    for (int round = 0; round < 100; ++round) ASSERT_FALSE(Platform_CallGuarded(Test_FaultInListeningFrame, nullptr));
    EXPECT_EQ(g_unwindsHeard, 100);
    EXPECT_EQ(g_searchesSeen, 0);
}
#endif
