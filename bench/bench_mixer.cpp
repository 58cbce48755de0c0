// VstPlugin_MixerOutput over 2048-frame blocks, beside a reference
// measured in the same run: memcpy of 16 KiB per plug-in plus 8 KiB, about
// what one float stereo block per plug-in and the 16-bit mix cost to move.
//   - 1, 4 and 16 plug-ins that write a constant nonzero block (nothing can
//     be skipped), with each kernel width the machine has (SSE2, AVX2,
//     AVX-512);
//   - one silent plug-in (its block is all +0.0 and is left out);
//   - 8 silent plug-ins on 1, 2, 4 and 8 render threads: what handing the
//     passes to the pool costs per mix;
//   - heap allocations per mix in steady state, and what the fault guard
//     adds to one dispatcher call.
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
#include "render/Render.h"
#include "render/RenderPool.h"
#include "render/Simd.h"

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
std::map<std::string, double> g_allocationsPerMix;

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

// The bench's plug-ins do nothing but what is measured, so the figures are
// the library's: a dispatcher that answers at once, and a processReplacing
// that leaves the buffers as they are (silence in, silence out) or copies
// a constant block into both outputs.
__attribute__((noinline)) VstIntPtr VST_CALL QuietDispatcher(AEffect*, int32_t, int32_t, VstIntPtr, void*, float) {
    return 0;
}

void VST_CALL Silent_Process(AEffect*, float**, float**, int32_t) {}

float g_constantLeft[8192], g_constantRight[8192];

void VST_CALL Constant_Process(AEffect*, float**, float** outputs, int32_t frames) {
    if (frames > 8192) frames = 8192;
    std::memcpy(outputs[0], g_constantLeft, (size_t)frames * sizeof(float));
    std::memcpy(outputs[1], g_constantRight, (size_t)frames * sizeof(float));
}

// The fixture's own dispatcher, given back before the plug-ins are closed.
std::vector<std::pair<AEffect*, AEffectDispatcherProc>> g_swapped;

void Host_TearDown() {
    for (auto& swapped : g_swapped) swapped.first->dispatcher = swapped.second;
    g_swapped.clear();
    VstHost_Free();
}

// Loads n instances of the fixture, switches them on and gives them the
// bench's routines.
bool Host_SetUpPlugins(int32_t count, bool constant) {
    Host_TearDown();
    if (VstHost_Init() != -1) return false;
    for (int f = 0; f < 8192; ++f) {
        g_constantLeft[f] = 0.25f;
        g_constantRight[f] = -0.125f;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (VstHost_LoadPlugin(FixtureLibrary().c_str()) != i) return false;
        if (VstPlugin_SetActive(i, 1) != 1) return false;
        VstPlugin_SetVolume(i, 100);
        AEffect* effect = Host_FindSlot(i)->Effect;
        g_swapped.push_back({effect, effect->dispatcher});
        effect->dispatcher = QuietDispatcher;
        effect->processReplacing = constant ? Constant_Process : Silent_Process;
    }
    return true;
}

// Times mixes of the host as set up; the result kept under name.
void Mix_Time(benchmark::State& state, const std::string& name, int32_t plugins) {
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
    Result_Keep(name, seconds, state.iterations());
    g_allocationsPerMix[name] = (double)allocations / (double)state.iterations();
    state.counters["allocs_per_mix"] = (double)allocations / (double)state.iterations();
    state.counters["ns_per_plugin"] = seconds / (double)state.iterations() / plugins * 1e9;
}

// Argument: kernel level * 100 + plug-ins.
void Bench_Mix(benchmark::State& state) {
    SimdLevel level = (SimdLevel)(state.range(0) / 100);
    int32_t plugins = (int32_t)(state.range(0) % 100);
    if (!Simd_Select(level) || !Host_SetUpPlugins(plugins, true)) {
        state.SkipWithError("the fixture plug-in did not load (run from the build folder)");
        return;
    }
    Mix_Time(state, std::string("mix/") + Simd_Active()->name + "/" + std::to_string(plugins), plugins);
    Host_TearDown();
}

void Bench_MixSilent(benchmark::State& state) {
    Simd_Select(Simd_MachineLevel());
    if (!Host_SetUpPlugins(1, false)) {
        state.SkipWithError("the fixture plug-in did not load (run from the build folder)");
        return;
    }
    Mix_Time(state, "silent", 1);
    Host_TearDown();
}

const int32_t ThreadedPlugins = 8;

// Argument: render threads, over 8 silent plug-ins.
void Bench_MixThreads(benchmark::State& state) {
    int32_t threads = (int32_t)state.range(0);
    Simd_Select(Simd_MachineLevel());
    if (!Host_SetUpPlugins(ThreadedPlugins, false)) {
        state.SkipWithError("the fixture plug-in did not load (run from the build folder)");
        return;
    }
    Mixer_SetRenderThreads(threads);
    Mix_Time(state, "threads/" + std::to_string(threads), ThreadedPlugins);
    Mixer_SetRenderThreads(1);
    Host_TearDown();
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

// What the constant plug-ins themselves cost: their copies, n at a time.
void Bench_PluginWrites(benchmark::State& state) {
    int64_t plugins = state.range(0);
    std::vector<float> outputs((size_t)plugins * 2 * 2048);
    double start = Platform_NowSeconds();
    for (auto _ : state) {
        for (int64_t i = 0; i < plugins; ++i) {
            float* pair[2] = {outputs.data() + i * 4096, outputs.data() + i * 4096 + 2048};
            Constant_Process(nullptr, pair, pair, 2048);
        }
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    Result_Keep("writes/" + std::to_string(plugins), Platform_NowSeconds() - start, state.iterations());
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

const int32_t MixCounts[] = {1, 4, 16};
const int32_t ThreadCounts[] = {1, 2, 4, 8};

// The goal of each width: the mix within this many times the reference.
double Goal_Ratio(SimdLevel level) {
    return level == SimdAvx512 ? 2.0 : (level == SimdAvx2 ? 2.5 : 0.0);
}

// ---- The float mix ----
//
// The constant plug-ins again, mixed through the float mix: with a pan set
// (the float path and nothing more), and each with an effect after it that
// passes its input on (the chain's own cost: the copies in and out and the
// effect's pass).

enum ChainCase { ChainPanned = 1, ChainEffects = 2 };

std::string EffectLibrary() {
#if defined(_WIN32)
    return "fixtures/fixture_affine.dll";
#else
    return "fixtures/fixture_affine.so";
#endif
}

bool Host_AddPassingEffects(int32_t instruments) {
    for (int32_t i = 0; i < instruments; ++i) {
        int32_t index = VstPlugin_AddEffect(i, EffectLibrary().c_str());
        if (index < 0) return false;
        AEffect* effect = Host_FindSlot(index)->Effect;
        g_swapped.push_back({effect, effect->dispatcher});
        effect->dispatcher = QuietDispatcher;
        effect->processReplacing = Silent_Process;
    }
    return true;
}

std::string Chain_Name(int32_t kind, int32_t plugins) {
    return std::string(kind == ChainPanned ? "float/panned/" : "float/effects/") + std::to_string(plugins);
}

// Argument: ChainCase * 100 + instruments.
void Bench_MixChain(benchmark::State& state) {
    int32_t kind = (int32_t)(state.range(0) / 100);
    int32_t plugins = (int32_t)(state.range(0) % 100);
    Simd_Select(Simd_MachineLevel());
    bool ready = Host_SetUpPlugins(plugins, true);
    for (int32_t i = 0; ready && kind == ChainPanned && i < plugins; ++i) ready = VstPlugin_SetPan(i, 10) == 1;
    if (ready && kind == ChainEffects) ready = Host_AddPassingEffects(plugins);
    if (!ready) {
        state.SkipWithError("the fixture plug-ins did not load (run from the build folder)");
        return;
    }
    Mix_Time(state, Chain_Name(kind, plugins), plugins);
    Host_TearDown();
}

void Summary_Print() {
    std::printf("\nSummary, best runs (nproc %u, %s, kernels: widest here %s, heap allocations counted: operator new%s)\n",
                std::thread::hardware_concurrency(),
#if defined(ORVANE_GOOGLE_BENCHMARK)
                "Google Benchmark",
#else
                "own timing harness",
#endif
                Simd_KernelsOf(Simd_MachineLevel())->name, CountsMalloc ? " and malloc" : " only");
    std::printf("constant nonzero plug-ins (library: the mix less the plug-ins' own copying, measured alone):\n"
                "%8s %8s %14s %14s %16s %8s %14s %8s %8s\n", "kernels", "plug-ins", "mix/block us", "per plug-in us",
                "memcpy ref us", "ratio", "library us", "ratio", "goal");
    double worstAllocations = 0.0;
    for (int32_t l = SimdSse2; l <= Simd_MachineLevel(); ++l) {
        const SimdKernels* kernels = Simd_KernelsOf((SimdLevel)l);
        if (!kernels) continue;
        for (int32_t n : MixCounts) {
            std::string name = std::string("mix/") + kernels->name + "/" + std::to_string(n);
            double mix = Result_Of(name) / 1000.0;
            double reference = Result_Of("memcpy/" + std::to_string(n)) / 1000.0;
            double ratio = reference > 0.0 ? mix / reference : 0.0;
            double library = mix - Result_Of("writes/" + std::to_string(n)) / 1000.0;
            double libraryRatio = reference > 0.0 ? library / reference : 0.0;
            double goal = Goal_Ratio((SimdLevel)l);
            const char* verdict = goal == 0.0 ? "-" : (libraryRatio > 0.0 && libraryRatio <= goal ? "met" : "MISSED");
            std::printf("%8s %8d %14.3f %14.3f %16.3f %8.2f %14.3f %8.2f %8s\n", kernels->name, n, mix, mix / n,
                        reference, ratio, library, libraryRatio, verdict);
            if (g_allocationsPerMix[name] > worstAllocations) worstAllocations = g_allocationsPerMix[name];
        }
    }
    double silent = Result_Of("silent") / 1000.0;
    std::printf("one silent plug-in: %.3f us per block (goal 0.15 us or less: %s)\n", silent,
                silent > 0.0 && silent <= 0.15 ? "met" : "MISSED");
    std::printf("%d silent plug-ins on render threads:\n%8s %14s %18s\n", ThreadedPlugins, "threads", "mix/block us",
                "added per mix us");
    double serial = Result_Of("threads/1") / 1000.0;
    for (int32_t threads : ThreadCounts) {
        std::string name = "threads/" + std::to_string(threads);
        double mix = Result_Of(name) / 1000.0;
        std::printf("%8d %14.3f %18.3f\n", threads, mix, mix - serial);
        if (g_allocationsPerMix[name] > worstAllocations) worstAllocations = g_allocationsPerMix[name];
    }
    std::printf("the float mix (16-bit out), constant plug-ins:\n%8s %14s %14s %16s\n", "plug-ins", "16-bit mix us",
                "panned us", "one effect each us");
    for (int32_t n : MixCounts) {
        std::string plain = std::string("mix/") + Simd_KernelsOf(Simd_MachineLevel())->name + "/" + std::to_string(n);
        std::printf("%8d %14.3f %14.3f %16.3f\n", n, Result_Of(plain) / 1000.0,
                    Result_Of(Chain_Name(ChainPanned, n)) / 1000.0, Result_Of(Chain_Name(ChainEffects, n)) / 1000.0);
        for (int32_t kind : {ChainPanned, ChainEffects})
            if (g_allocationsPerMix[Chain_Name(kind, n)] > worstAllocations)
                worstAllocations = g_allocationsPerMix[Chain_Name(kind, n)];
    }
    if (g_allocationsPerMix["silent"] > worstAllocations) worstAllocations = g_allocationsPerMix["silent"];
    std::printf("heap allocations per mix in steady state, most of any run: %g\n", worstAllocations);
    double direct = Result_Of("direct"), guarded = Result_Of("guarded");
    std::printf("fault guard: direct %.2f ns, through CallDispatcher %.2f ns, added %.2f ns per call\n", direct,
                guarded, guarded - direct);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int repetitions = 5;
    auto* mix = benchmark::RegisterBenchmark("BM_Mix", Bench_Mix);
    for (int32_t l = SimdSse2; l <= Simd_MachineLevel(); ++l)
        if (Simd_KernelsOf((SimdLevel)l))
            for (int32_t n : MixCounts) mix->Arg(l * 100 + n);
    mix->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_MemcpyReference", Bench_MemcpyReference)
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_PluginWrites", Bench_PluginWrites)->Arg(1)->Arg(4)->Arg(16)->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_MixSilent", Bench_MixSilent)->Repetitions(repetitions);
    auto* threaded = benchmark::RegisterBenchmark("BM_MixThreads", Bench_MixThreads);
    for (int32_t threads : ThreadCounts) threaded->Arg(threads);
    threaded->Repetitions(repetitions);
    auto* chained = benchmark::RegisterBenchmark("BM_MixChain", Bench_MixChain);
    for (int32_t kind : {ChainPanned, ChainEffects})
        for (int32_t n : MixCounts) chained->Arg(kind * 100 + n);
    chained->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_DispatcherDirect", Bench_DispatcherDirect)->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_DispatcherGuarded", Bench_DispatcherGuarded)->Repetitions(repetitions);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary_Print();
    return 0;
}
