// On POSIX the fault guard installs signal handlers. A fault on a thread
// with no guard must reach whatever handler was there before, called the
// way that handler expects, or the default action; and once the library is
// unloaded, none of its handlers may be left behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

// An address no page is mapped at; read through a volatile so the compiler
// cannot see what it is.
volatile uintptr_t g_badAddress = 16;

void Fault() { *(volatile int*)g_badAddress = 1; }

void UseTheGuard() {
    ASSERT_TRUE(Platform_CallGuarded([](void*) { Fault(); }, nullptr) == false);
}

// Handlers that prove what they were given by how they end the process.
void PlainHandler(int signal) { _exit(signal == SIGSEGV ? 41 : 1); }

void InfoHandler(int signal, siginfo_t* info, void* context) {
    bool right = signal == SIGSEGV && info && info->si_addr == (void*)(uintptr_t)g_badAddress && context;
    _exit(right ? 42 : 2);
}

void Install(int flags, void (*plain)(int), void (*withInfo)(int, siginfo_t*, void*)) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (withInfo)
        action.sa_sigaction = withInfo;
    else
        action.sa_handler = plain;
    sigaction(SIGSEGV, &action, nullptr);
}

}  // namespace

struct EarlierHandler {
    const char* what;
    int flags;
    void (*plain)(int);
    void (*withInfo)(int, siginfo_t*, void*);
    int exitCode;  // 0: the default action, death by SIGSEGV
};

class SignalChain : public ::testing::TestWithParam<EarlierHandler> {};

// Each case in a process of its own: the earlier handler is installed, then
// the guard installs ours, then an unguarded fault happens.
TEST_P(SignalChain, AnUnguardedFaultReachesTheEarlierHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EarlierHandler& earlier = GetParam();
    auto run = [&] {
        Install(earlier.flags, earlier.plain, earlier.withInfo);
        UseTheGuard();
        Fault();
        _exit(3);  // the fault was swallowed
    };
    if (earlier.exitCode == 0)
        EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV), "") << earlier.what;
    else
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(earlier.exitCode), "") << earlier.what;
}

INSTANTIATE_TEST_SUITE_P(Handlers, SignalChain,
                         ::testing::Values(EarlierHandler{"default action", 0, SIG_DFL, nullptr, 0},
                                           EarlierHandler{"plain handler", 0, PlainHandler, nullptr, 41},
                                           EarlierHandler{"handler with information", SA_SIGINFO, nullptr,
                                                          InfoHandler, 42}));

typedef int32_t (*InitProc)();
typedef void (*FreeProc)();
typedef int32_t (*LoadProc)(const char*);

// The shipped library, loaded, made to install its handlers by a load that
// runs a plug-in inside the guard, then unloaded: the earlier handler is the
// one installed again, and a fault reaches it.
TEST(SignalChainUnload, UnloadingTheLibraryPutsTheEarlierHandlerBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        Install(SA_SIGINFO, nullptr, InfoHandler);
        void* library = dlopen("./libOrvane.so", RTLD_NOW | RTLD_LOCAL);
        if (!library) _exit(10);
        InitProc init = (InitProc)dlsym(library, "VstHost_Init");
        FreeProc release = (FreeProc)dlsym(library, "VstHost_Free");
        LoadProc load = (LoadProc)dlsym(library, "VstHost_LoadPlugin");
        if (!init || !release || !load || init() != -1) _exit(11);
        if (load(FixturePath("fixture_basic").c_str()) != 0) _exit(12);
        struct sigaction current = {};
        sigaction(SIGSEGV, nullptr, &current);
        if (current.sa_sigaction == InfoHandler) _exit(13);  // the library never installed its own
        release();
        dlclose(library);
        if (dlopen("./libOrvane.so", RTLD_NOW | RTLD_NOLOAD)) _exit(14);  // still mapped: proves nothing
        sigaction(SIGSEGV, nullptr, &current);
        if (current.sa_sigaction != InfoHandler) _exit(15);
        Fault();
        _exit(3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(42), "");
}

#endif
