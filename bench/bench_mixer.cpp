// VstPlugin_MixerOutput over 2048-frame blocks with 1, 4 and 16 null
// plug-ins (switched on, processReplacing returns at once), beside a
// reference measured in the same run: memcpy of 16 KiB per plug-in plus
// 8 KiB, about what one float stereo block per plug-in and the 16-bit mix
// cost to move. Also counts heap allocations per mix in steady state and
// measures what the fault guard adds to one dispatcher call.
//
// Run from the build folder (the fixtures are found under fixtures/).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/Host.h"
#include "include/Orvane.h"
#include "platform/Platform.h"

#if defined(ORVANE_GOOGLE_BENCHMARK)
#include <benchmark/benchmark.h>
#else
// A stand-in for the few parts of Google Benchmark used below.
namespace benchmark {

class State {
public:
    struct __attribute__((unused)) Value {};  // the loop variable is never read
    struct Iterator {
        int64_t left;
        Value operator*() const { return Value(); }
        Iterator& operator++() {
            --left;
            return *this;
        }
        bool operator!=(const Iterator&) const { return left > 0; }
    };
    State(int64_t iterations, int64_t argument) : iterations_(iterations), argument_(argument) {}
    Iterator begin() { return Iterator{iterations_}; }
    Iterator end() { return Iterator{0}; }
    int64_t range(int) const { return argument_; }
    int64_t iterations() const { return iterations_; }
    void SkipWithError(const char* message) { error = message; }
    std::map<std::string, double> counters;
    std::string error;

private:
    int64_t iterations_;
    int64_t argument_;
};

template <class T>
inline void DoNotOptimize(T const& value) {
    __asm__ __volatile__("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() { __asm__ __volatile__("" : : : "memory"); }

typedef void (*Function)(State&);

struct Benchmark {
    std::string name;
    Function function;
    std::vector<int64_t> arguments;
    int repetitions = 3;
    Benchmark* Arg(int64_t argument) {
        arguments.push_back(argument);
        return this;
    }
    Benchmark* Repetitions(int count) {
        repetitions = count;
        return this;
    }
};

inline std::vector<Benchmark*>& Registered() {
    static std::vector<Benchmark*> benchmarks;
    return benchmarks;
}

inline Benchmark* RegisterBenchmark(const char* name, Function function) {
    Benchmark* benchmark = new Benchmark{name, function, {}};
    Registered().push_back(benchmark);
    return benchmark;
}

inline void Initialize(int*, char**) {}

// Grows the iteration count until a run takes 0.5 s; the best of the
// repetitions is shown.
inline void RunOne(Benchmark* benchmark, int64_t argument, bool withArgument) {
    std::string name = benchmark->name;
    if (withArgument) name += "/" + std::to_string(argument);
    int64_t iterations = 1;
    double best = 0.0;
    State last(0, argument);
    for (int repetition = 0; repetition < benchmark->repetitions;) {
        State state(iterations, argument);
        double start = Platform_NowSeconds();
        benchmark->function(state);
        double seconds = Platform_NowSeconds() - start;
        if (!state.error.empty()) {
            std::printf("%-28s ERROR: %s\n", name.c_str(), state.error.c_str());
            return;
        }
        if (seconds < 0.5) {
            double scale = seconds > 0.0 ? 0.6 / seconds : 10.0;
            iterations = (int64_t)((double)iterations * (scale > 10.0 ? 10.0 : scale)) + 1;
            continue;
        }
        double perIteration = seconds / (double)iterations * 1e9;
        if (repetition == 0 || perIteration < best) best = perIteration;
        last = state;
        ++repetition;
    }
    std::printf("%-28s %12.1f ns %12lld", name.c_str(), best, (long long)last.iterations());
    for (const auto& counter : last.counters) std::printf("  %s=%g", counter.first.c_str(), counter.second);
    std::printf("\n");
}

inline void RunSpecifiedBenchmarks() {
    std::printf("%-28s %15s %12s\n", "Benchmark", "Time", "Iterations");
    for (Benchmark* benchmark : Registered()) {
        if (benchmark->arguments.empty()) RunOne(benchmark, 0, false);
        for (int64_t argument : benchmark->arguments) RunOne(benchmark, argument, true);
    }
}

inline void Shutdown() {}

}  // namespace benchmark
#endif

// ---- Allocation counting ---------------------------------------------------

// The replacements below hand out malloc's blocks and take them back with
// free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::atomic<uint64_t> g_allocations{0};

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#if defined(__GLIBC__)
// Plain C allocations are counted too (operator new above goes through
// malloc only after counting, and is counted once: it calls __libc_malloc
// through malloc, so the counter is bumped there as well -- see below).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

std::atomic<uint64_t> g_mallocs{0};

extern "C" void* malloc(size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
extern "C" void free(void* block) { __libc_free(block); }
const bool CountsMalloc = true;
#else
std::atomic<uint64_t> g_mallocs{0};
const bool CountsMalloc = false;  // the C run-time's malloc cannot be replaced here
#endif

uint64_t Allocations() {
    return g_allocations.load(std::memory_order_relaxed) + g_mallocs.load(std::memory_order_relaxed);
}

// ---- Results kept for the summary -----------------------------------------

// Each benchmark times its own loop; the fastest run of at least 50 ms is
// kept (the machine is shared: the best run is the least disturbed one).
struct Measured {
    double nanoseconds;
    bool kept;
};
std::map<std::string, Measured> g_results;

void Result_Keep(const std::string& name, double seconds, int64_t iterations) {
    if (seconds < 0.05 || iterations <= 0) return;
    Measured& kept = g_results[name];
    double nanoseconds = seconds / (double)iterations * 1e9;
    if (kept.kept && kept.nanoseconds <= nanoseconds) return;
    kept.nanoseconds = nanoseconds;
    kept.kept = true;
}

double Result_Of(const std::string& name) {
    auto found = g_results.find(name);
    return found == g_results.end() ? 0.0 : found->second.nanoseconds;
}

// ---- The host with n null plug-ins ----------------------------------------

const int32_t BlockBytes = 2048 * 4;

std::string FixtureLibrary() {
#if defined(_WIN32)
    return "fixtures/fixture_basic.dll";
#else
    return "fixtures/fixture_basic.so";
#endif
}

// Loads n instances of the fixture, whose default processReplacing leaves
// the buffers as they are, and switches them on.
bool Host_SetUpNullPlugins(int32_t count) {
    VstHost_Free();
    if (VstHost_Init() != -1) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (VstHost_LoadPlugin(FixtureLibrary().c_str()) != i) return false;
        if (VstPlugin_SetActive(i, 1) != 1) return false;
        VstPlugin_SetVolume(i, 100);
    }
    return true;
}

void Bench_Mix(benchmark::State& state) {
    int32_t plugins = (int32_t)state.range(0);
    if (!Host_SetUpNullPlugins(plugins)) {
        state.SkipWithError("the fixture plug-in did not load (run from the build folder)");
        return;
    }
    std::vector<int16_t> block(BlockBytes / 2);
    for (int i = 0; i < 4; ++i) VstPlugin_MixerOutput(block.data(), BlockBytes);  // grow the pools first
    uint64_t allocationsBefore = Allocations();
    double start = Platform_NowSeconds();
    for (auto _ : state) {
        VstPlugin_MixerOutput(block.data(), BlockBytes);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    double seconds = Platform_NowSeconds() - start;
    uint64_t allocations = Allocations() - allocationsBefore;
    Result_Keep("mix/" + std::to_string(plugins), seconds, state.iterations());
    state.counters["allocs_per_mix"] = (double)allocations / (double)state.iterations();
    state.counters["ns_per_plugin"] = seconds / (double)state.iterations() / plugins * 1e9;
    VstHost_Free();
}

void Bench_MemcpyReference(benchmark::State& state) {
    int64_t plugins = state.range(0);
    size_t bytes = (size_t)(plugins * 16 + 8) * 1024;
    // Page-aligned source, target half a page further on: no 4 KiB
    // aliasing between loads and stores to slow the copy down.
    const size_t page = 4096;
    std::vector<char> memory(2 * bytes + 3 * page, 1);
    char* source = (char*)(((uintptr_t)memory.data() + page - 1) & ~(uintptr_t)(page - 1));
    char* target = source + (bytes + page - 1) / page * page + page / 2;
    double start = Platform_NowSeconds();
    for (auto _ : state) {
        std::memcpy(target, source, bytes);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    double seconds = Platform_NowSeconds() - start;
    Result_Keep("memcpy/" + std::to_string(plugins), seconds, state.iterations());
}

// ---- The fault guard ------------------------------------------------------

__attribute__((noinline)) VstIntPtr VST_CALL NullDispatcher(AEffect*, int32_t opcode, int32_t, VstIntPtr, void*,
                                                           float) {
    __asm__ __volatile__("" : : : "memory");
    return opcode;
}

AEffect g_nullEffect = [] {
    AEffect effect = {};
    effect.magic = kEffectMagic;
    effect.dispatcher = NullDispatcher;
    return effect;
}();

void Bench_DispatcherDirect(benchmark::State& state) {
    AEffect* volatile effect = &g_nullEffect;
    double start = Platform_NowSeconds();
    for (auto _ : state) {
        AEffect* target = effect;
        benchmark::DoNotOptimize(target->dispatcher(target, effIdle, 0, 0, nullptr, 0.0f));
    }
    Result_Keep("direct", Platform_NowSeconds() - start, state.iterations());
}

void Bench_DispatcherGuarded(benchmark::State& state) {
    AEffect* volatile effect = &g_nullEffect;
    double start = Platform_NowSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(CallDispatcher(effect, effIdle, 0, 0, nullptr, 0.0));
    Result_Keep("guarded", Platform_NowSeconds() - start, state.iterations());
}

// ---- Summary --------------------------------------------------------------

void Summary_Print() {
    const int32_t counts[] = {1, 4, 16};
    std::printf("\nSummary, best runs (nproc %u, %s, heap allocations counted: operator new%s)\n",
                std::thread::hardware_concurrency(),
#if defined(ORVANE_GOOGLE_BENCHMARK)
                "Google Benchmark",
#else
                "own timing harness",
#endif
                CountsMalloc ? " and malloc" : " only");
    std::printf("%8s %14s %14s %16s %8s\n", "plug-ins", "mix/block us", "per plug-in us", "memcpy ref us", "ratio");
    bool met = true;
    for (int32_t n : counts) {
        double mix = Result_Of("mix/" + std::to_string(n)) / 1000.0;
        double reference = Result_Of("memcpy/" + std::to_string(n)) / 1000.0;
        double ratio = reference > 0.0 ? mix / reference : 0.0;
        std::printf("%8d %14.3f %14.3f %16.3f %8.2f\n", n, mix, mix / n, reference, ratio);
        if (!(ratio > 0.0 && ratio <= 4.0)) met = false;
    }
    double one = Result_Of("mix/1") / 1000.0;
    std::printf("goal: within 4x the reference per plug-in: %s; one plug-in under 9.3 us: %s (%.3f us)\n",
                met ? "met" : "MISSED", one > 0.0 && one < 9.3 ? "met" : "MISSED", one);
    double direct = Result_Of("direct"), guarded = Result_Of("guarded");
    std::printf("fault guard: direct %.2f ns, through CallDispatcher %.2f ns, added %.2f ns per call\n", direct,
                guarded, guarded - direct);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int repetitions = 5;
    benchmark::RegisterBenchmark("BM_Mix", Bench_Mix)->Arg(1)->Arg(4)->Arg(16)->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_MemcpyReference", Bench_MemcpyReference)
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_DispatcherDirect", Bench_DispatcherDirect)->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_DispatcherGuarded", Bench_DispatcherGuarded)->Repetitions(repetitions);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary_Print();
    return 0;
}
