// The render pool. With one render thread (the default) every pass runs on
// the thread that mixes, as it always has. With N, N worker threads kept by
// the library take the passes of a mix between them, one slot wholly on
// one thread, while the mixing thread waits; the sum comes after all are
// done, still under the mix's EngineLock, so the output is the same bits.
//
// Each worker has its own channel buffers, runs with the library's
// floating-point setting and calls plug-ins through the same fault guard,
// so a fault still only switches its own plug-in off.
//
// Hand-over: the mixing thread writes the job list, then gives each worker
// it needs a new ticket; a worker spins briefly for its ticket, then sleeps
// on its wake event. The mixing thread spins for the last worker to finish,
// then sleeps on the done event. Events are set only for a sleeper, so
// back-to-back mixes make no system call. Nothing is allocated per mix.
//
// The workers go with the library: an unload by the caller without
// VstHost_Free ends them before the library's code is unmapped (natively
// also the process's exit), and no mix starts others after that. They do
// not hold the library, so the unload does come: see Platform_AtUnload and
// Platform_ThreadWait for what ending them there asks of the platform.
#include "render/RenderPool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Platform.h"

namespace {

const uint32_t WorkerSpins = 4000;   // about 0.1 ms of pause before a worker sleeps
const uint32_t CallerSpins = 20000;  // the mixing thread waits longer: the passes are short
const uint32_t SleepSliceMs = 1000;
const uint32_t StopWaitMs = 10000;

struct alignas(64) RenderWorker {
    std::atomic<uint32_t> ticket;
    std::atomic<bool> sleeping;
    uint32_t firstSeen;  // the ticket before the thread started: any other is work
    PlatformEvent* wake;
    PlatformThread thread;
    RenderContext* context;
};

struct RenderPoolState {
    std::atomic<int32_t> threads;  // the setting; 0 until first read
    std::atomic<int32_t> running;  // workers started; changed under EngineLock
    int32_t sizedFor;              // the worker count last asked of the system
    RenderWorker workers[RenderThreadsMax];
    PlatformEvent* done;
    uint32_t lastTicket;
    std::atomic<bool> quit;
    // The current mix, written before the tickets are handed out.
    RenderJob* jobs;
    size_t jobCount;
    uint32_t byteCount;
    int32_t sampleRate;
    int32_t channels;
    size_t mostBuffers;  // of any job: what every worker's buffers hold before the first pass
    std::atomic<size_t> nextJob;
    std::atomic<int32_t> busy;  // workers not yet through this mix, or not yet started
    std::atomic<bool> callerSleeping;
    bool closed;        // by the library's unload: every mix renders on its own thread
    bool unloadHooked;  // the unload's procedure is registered
};

RenderPoolState g_pool;

inline void Cpu_Pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

int32_t Threads_Clamp(long threads) {
    if (threads < 1) return 1;
    return threads > RenderThreadsMax ? RenderThreadsMax : (int32_t)threads;
}

int32_t Threads_FromEnvironment() {
    const char* text = std::getenv("ORVANE_RENDER_THREADS");
    if (!text || !*text) return 1;
    char* end = nullptr;
    long threads = std::strtol(text, &end, 10);
    return *end == '\0' ? Threads_Clamp(threads) : 1;
}

int32_t Threads_Setting() {
    int32_t threads = g_pool.threads.load(std::memory_order_relaxed);
    if (threads != 0) return threads;
    int32_t expected = 0;
    g_pool.threads.compare_exchange_strong(expected, Threads_FromEnvironment(), std::memory_order_relaxed);
    return g_pool.threads.load(std::memory_order_relaxed);
}

void Job_Render(RenderContext* context, RenderJob& job, uint32_t byteCount, int32_t sampleRate, int32_t channels) {
    if (job.left) {
        job.result = RenderPass_Chain(context, job.slot, job.effects, job.effectCount, job.left, job.right,
                                      RenderPass_Frames(byteCount, channels), sampleRate);
        return;
    }
    job.result = RenderPass_OverSilence(context, job.slot, job.output, byteCount, sampleRate, channels,
                                        job.outputUnused);
}

// The most channel buffers any pass of the job takes, its chain's included.
size_t Job_MostBuffers(const RenderJob& job, int32_t channels) {
    size_t most = RenderPass_BufferCount(job.slot, channels);
    for (size_t k = 0; k < job.effectCount; ++k) {
        size_t buffers = RenderPass_BufferCount(job.effects[k], channels);
        if (buffers > most) most = buffers;
    }
    return most;
}

void Jobs_RenderOn(RenderContext* context) {
    for (;;) {
        size_t k = g_pool.nextJob.fetch_add(1, std::memory_order_relaxed);
        if (k >= g_pool.jobCount) return;
        Job_Render(context, g_pool.jobs[k], g_pool.byteCount, g_pool.sampleRate, g_pool.channels);
    }
}

// Sleeping without missing a wake-up, on both sides of the hand-over: the
// sleeper says so, clears its event, then looks once more before it
// waits; the waker changes what the sleeper looks at, then sets the event
// only if the sleeper said it sleeps. So the path where nobody sleeps
// makes no system call (under Wine each event call is a round trip to its
// server).
template <typename Ready>
void Sleep_Until(std::atomic<bool>& sleeping, PlatformEvent* event, Ready ready) {
    sleeping.store(true, std::memory_order_seq_cst);
    Platform_EventReset(event);
    while (!ready()) Platform_EventWait(event, SleepSliceMs);
    sleeping.store(false, std::memory_order_relaxed);
}

void Wake_IfSleeping(std::atomic<bool>& sleeping, PlatformEvent* event) {
    if (sleeping.load(std::memory_order_seq_cst)) Platform_EventSet(event);
}

// Until the worker's ticket differs from seen; the new ticket.
uint32_t Worker_Await(RenderWorker* worker, uint32_t seen) {
    for (uint32_t spin = 0; spin < WorkerSpins; ++spin) {
        uint32_t ticket = worker->ticket.load(std::memory_order_acquire);
        if (ticket != seen) return ticket;
        Cpu_Pause();
    }
    Sleep_Until(worker->sleeping, worker->wake,
                [&] { return worker->ticket.load(std::memory_order_seq_cst) != seen; });
    return worker->ticket.load(std::memory_order_acquire);
}

// One worker fewer that the mixing thread waits for; the last wakes it.
void Worker_Report() {
    if (g_pool.busy.fetch_sub(1, std::memory_order_seq_cst) == 1) Wake_IfSleeping(g_pool.callerSleeping, g_pool.done);
}

void Worker_Main(void* argument) {
    RenderWorker* worker = (RenderWorker*)argument;
    Platform_FpApplyDefault();
    uint32_t seen = worker->firstSeen;
    Worker_Report();  // running
    for (;;) {
        seen = Worker_Await(worker, seen);
        if (g_pool.quit.load(std::memory_order_acquire)) return;
        RenderContext_Reserve(worker->context, g_pool.mostBuffers, g_pool.byteCount, g_pool.channels);
        Jobs_RenderOn(worker->context);
        Worker_Report();  // through this mix
    }
}

void Worker_Hand(RenderWorker* worker, uint32_t ticket) {
    worker->ticket.store(ticket, std::memory_order_seq_cst);
    Wake_IfSleeping(worker->sleeping, worker->wake);
}

// Until every worker counted in busy has reported.
void Pool_AwaitWorkers() {
    for (uint32_t spin = 0; spin < CallerSpins; ++spin) {
        if (g_pool.busy.load(std::memory_order_acquire) == 0) return;
        Cpu_Pause();
    }
    Sleep_Until(g_pool.callerSleeping, g_pool.done,
                [] { return g_pool.busy.load(std::memory_order_seq_cst) == 0; });
}

// Hands the current job list to the first count workers and waits until
// they are through it.
void Pool_RunWorkers(int32_t count) {
    g_pool.nextJob.store(0, std::memory_order_relaxed);
    g_pool.busy.store(count, std::memory_order_relaxed);
    uint32_t ticket = ++g_pool.lastTicket;
    for (int32_t w = 0; w < count; ++w) Worker_Hand(&g_pool.workers[w], ticket);
    Pool_AwaitWorkers();
}

void Worker_Release(RenderWorker* worker) {
    if (worker->thread) {
        Platform_ThreadWait(worker->thread, StopWaitMs);
        Platform_ThreadClose(worker->thread);
    }
    Platform_EventDestroy(worker->wake);
    RenderContext_Destroy(worker->context);
    worker->thread = nullptr;
    worker->wake = nullptr;
    worker->context = nullptr;
}

void Pool_StopWorkers() {
    int32_t running = g_pool.running.load(std::memory_order_relaxed);
    if (running == 0) return;
    g_pool.quit.store(true, std::memory_order_release);
    uint32_t ticket = ++g_pool.lastTicket;
    for (int32_t w = 0; w < running; ++w) Worker_Hand(&g_pool.workers[w], ticket);
    for (int32_t w = 0; w < running; ++w) Worker_Release(&g_pool.workers[w]);
    g_pool.running.store(0, std::memory_order_relaxed);
    g_pool.quit.store(false, std::memory_order_relaxed);
}

bool Worker_Start(RenderWorker* worker) {
    worker->wake = Platform_EventCreate();
    worker->context = RenderContext_Create();
    worker->firstSeen = g_pool.lastTicket;
    worker->ticket.store(g_pool.lastTicket, std::memory_order_relaxed);
    worker->sleeping.store(false, std::memory_order_relaxed);
    uint32_t id = 0;
    if (worker->wake && worker->context) worker->thread = Platform_ThreadStart(Worker_Main, worker, &id);
    if (worker->thread) return true;
    Worker_Release(worker);
    return false;
}

void Pool_Close();

// The workers the setting asks for (none for one thread); as many as could
// be started when the system refuses more, and not asked again until the
// setting changes. Returns once each is running: a thread the system has
// made but not yet started may be waiting for the loader (on Windows for
// the lock that an unload holds), and an unload must find every worker it
// ends already in our code.
void Pool_Resize(int32_t wanted) {
    if (g_pool.sizedFor == wanted) return;
    g_pool.sizedFor = wanted;
    Pool_StopWorkers();
    if (wanted == 0) return;
    if (!g_pool.done) g_pool.done = Platform_EventCreate();
    if (!g_pool.done) return;
    if (!g_pool.unloadHooked) Platform_AtUnload(Pool_Close);
    g_pool.unloadHooked = true;
    g_pool.busy.store(wanted, std::memory_order_relaxed);
    int32_t started = 0;
    while (started < wanted && Worker_Start(&g_pool.workers[started])) ++started;
    g_pool.busy.fetch_sub(wanted - started, std::memory_order_seq_cst);
    Pool_AwaitWorkers();
    g_pool.running.store(started, std::memory_order_relaxed);
}

// At the library's unload. A mix can still be running only when the
// process exits (natively), on another thread: the lock lets it finish.
void Pool_Close() {
    EngineLock_Enter();
    g_pool.closed = true;
    RenderPool_Stop();
    EngineLock_Leave();
}

}  // namespace

int32_t RenderPool_SetThreads(int32_t threads) {
    if (threads < 1) return Threads_Setting();
    int32_t setting = Threads_Clamp(threads);
    g_pool.threads.store(setting, std::memory_order_relaxed);
    return setting;
}

int32_t RenderPool_Running() { return g_pool.running.load(std::memory_order_relaxed); }

void RenderPool_Run(RenderJob* jobs, size_t count, uint32_t byteCount, int32_t sampleRate, int32_t channels) {
    int32_t threads = g_pool.closed ? 1 : Threads_Setting();
    Pool_Resize(threads > 1 ? threads : 0);
    int32_t running = g_pool.running.load(std::memory_order_relaxed);
    if (running == 0 || count < 2) {
        for (size_t k = 0; k < count; ++k) Job_Render(RenderContext_Shared(), jobs[k], byteCount, sampleRate, channels);
        return;
    }
    g_pool.jobs = jobs;
    g_pool.jobCount = count;
    g_pool.byteCount = byteCount;
    g_pool.sampleRate = sampleRate;
    g_pool.channels = channels;
    g_pool.mostBuffers = 0;
    for (size_t k = 0; k < count; ++k) {
        size_t buffers = Job_MostBuffers(jobs[k], channels);
        if (buffers > g_pool.mostBuffers) g_pool.mostBuffers = buffers;
    }
    Pool_RunWorkers(running < (int32_t)count ? running : (int32_t)count);
}

void RenderPool_Stop() {
    Pool_StopWorkers();
    g_pool.sizedFor = 0;
    Platform_EventDestroy(g_pool.done);
    g_pool.done = nullptr;
}
