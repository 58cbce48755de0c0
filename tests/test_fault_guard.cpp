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
