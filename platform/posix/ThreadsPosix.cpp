// POSIX threads with Windows-style thread ids and per-thread message queues.
// A queue is a fixed ring, so posting in steady state allocates nothing.
#include "platform/Platform.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

std::atomic<uint32_t> g_nextThreadId{1};

uint32_t& CurrentIdCell() {
    static thread_local uint32_t id = 0;
    return id;
}

const int QueueCapacity = 256;

struct MessageQueue {
    uint32_t threadId;
    pthread_mutex_t mutex;
    pthread_cond_t ready;
    PlatformMessage ring[QueueCapacity];
    int head;
    int count;
};

pthread_mutex_t g_registryMutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<MessageQueue*> g_queues;

MessageQueue* FindQueueLocked(uint32_t threadId) {
    for (MessageQueue* queue : g_queues)
        if (queue->threadId == threadId) return queue;
    return nullptr;
}

// Whether this thread has a queue, without touching the owner below: the
// owner's first use registers its destructor with the C library, which takes
// the loader's lock, and a thread ending inside an unload (which holds that
// lock) must not wait for it.
thread_local bool t_hasQueue = false;

// Unregisters the thread's queue when the thread ends. A thread started here
// lets go of it before it reports its end, so nothing of it still runs once
// a waiter has seen the thread end (nor when the process exits after that);
// the destructor covers the other threads.
struct QueueOwner {
    MessageQueue* queue = nullptr;
    ~QueueOwner() { Release(); }
    void Release() {
        if (!queue) return;
        pthread_mutex_lock(&g_registryMutex);
        for (size_t i = 0; i < g_queues.size(); ++i)
            if (g_queues[i] == queue) {
                g_queues.erase(g_queues.begin() + (long)i);
                break;
            }
        pthread_mutex_unlock(&g_registryMutex);
        pthread_mutex_destroy(&queue->mutex);
        pthread_cond_destroy(&queue->ready);
        delete queue;
        queue = nullptr;
    }
};

QueueOwner& CurrentQueueOwner() {
    static thread_local QueueOwner owner;
    return owner;
}

MessageQueue* CurrentQueue() {
    QueueOwner& owner = CurrentQueueOwner();
    if (owner.queue) return owner.queue;
    MessageQueue* queue = new (std::nothrow) MessageQueue();
    if (!queue) return nullptr;
    queue->threadId = Platform_CurrentThreadId();
    pthread_mutex_init(&queue->mutex, nullptr);
    pthread_cond_init(&queue->ready, nullptr);
    pthread_mutex_lock(&g_registryMutex);
    g_queues.push_back(queue);
    pthread_mutex_unlock(&g_registryMutex);
    owner.queue = queue;
    t_hasQueue = true;
    return queue;
}

// The C library keeps a shared object mapped while a thread still has one
// of its thread-local destructors to run (a dlclose meanwhile takes effect
// once the last such thread has ended, and runs none of the object's own
// destructors before): so a thread that has this one holds the library
// until it ends.
struct LibraryHold {
    bool held = false;
    ~LibraryHold() { held = false; }
};

void Library_HoldForThisThread() {
    static thread_local LibraryHold hold;
    hold.held = true;
}

// Shared by the starter's handle and the running thread; freed by whichever
// lets go last. The thread is joined once it has said it is done, as the
// signal comes while it still runs a few instructions of ours; or detached
// when its handle goes first.
struct ThreadRecord {
    pthread_t thread;
    PlatformThreadProc proc;
    void* argument;
    uint32_t id;
    bool holdsLibrary;
    pthread_mutex_t mutex;
    pthread_cond_t ended;
    bool done;
    bool joined;  // or detached: either way pthread_t is not used again
    std::atomic<int> references;
};

void Release(ThreadRecord* record) {
    if (record->references.fetch_sub(1) != 1) return;
    pthread_mutex_destroy(&record->mutex);
    pthread_cond_destroy(&record->ended);
    delete record;
}

void* ThreadTrampoline(void* argument) {
    ThreadRecord* record = (ThreadRecord*)argument;
    CurrentIdCell() = record->id;
    if (record->holdsLibrary) Library_HoldForThisThread();
    record->proc(record->argument);
    if (t_hasQueue) CurrentQueueOwner().Release();
    pthread_mutex_lock(&record->mutex);
    record->done = true;
    pthread_cond_broadcast(&record->ended);
    pthread_mutex_unlock(&record->mutex);
    Release(record);
    return nullptr;
}

}  // namespace

struct PlatformEvent {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    bool set;
};

PlatformEvent* Platform_EventCreate() {
    PlatformEvent* event = new (std::nothrow) PlatformEvent();
    if (!event) return nullptr;
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->changed, nullptr);
    return event;
}

void Platform_EventDestroy(PlatformEvent* event) {
    if (!event) return;
    pthread_mutex_destroy(&event->mutex);
    pthread_cond_destroy(&event->changed);
    delete event;
}

void Platform_EventSet(PlatformEvent* event) {
    pthread_mutex_lock(&event->mutex);
    event->set = true;
    pthread_cond_broadcast(&event->changed);
    pthread_mutex_unlock(&event->mutex);
}

void Platform_EventReset(PlatformEvent* event) {
    pthread_mutex_lock(&event->mutex);
    event->set = false;
    pthread_mutex_unlock(&event->mutex);
}

namespace {

struct timespec DeadlineAfter(uint32_t milliseconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

bool Platform_EventWait(PlatformEvent* event, uint32_t milliseconds) {
    struct timespec deadline = DeadlineAfter(milliseconds);
    pthread_mutex_lock(&event->mutex);
    while (!event->set)
        if (pthread_cond_timedwait(&event->changed, &event->mutex, &deadline) != 0) break;
    bool set = event->set;
    pthread_mutex_unlock(&event->mutex);
    return set;
}

uint32_t Platform_CurrentThreadId() {
    uint32_t& id = CurrentIdCell();
    if (id == 0) id = g_nextThreadId.fetch_add(1);
    return id;
}

namespace {

PlatformThread Thread_Start(PlatformThreadProc proc, void* argument, uint32_t* threadId, bool holdsLibrary) {
    ThreadRecord* record = new (std::nothrow) ThreadRecord();
    if (!record) return nullptr;
    record->proc = proc;
    record->argument = argument;
    record->id = g_nextThreadId.fetch_add(1);
    record->holdsLibrary = holdsLibrary;
    pthread_mutex_init(&record->mutex, nullptr);
    pthread_cond_init(&record->ended, nullptr);
    record->references = 2;
    if (pthread_create(&record->thread, nullptr, ThreadTrampoline, record) != 0) {
        record->references = 1;
        Release(record);
        return nullptr;
    }
    if (threadId) *threadId = record->id;
    return record;
}

}  // namespace

PlatformThread Platform_ThreadStart(PlatformThreadProc proc, void* argument, uint32_t* threadId) {
    return Thread_Start(proc, argument, threadId, false);
}

PlatformThread Platform_ThreadStartHoldingLibrary(PlatformThreadProc proc, void* argument, uint32_t* threadId) {
    return Thread_Start(proc, argument, threadId, true);
}

bool Platform_ThreadWait(PlatformThread thread, uint32_t milliseconds) {
    if (!thread) return true;
    ThreadRecord* record = (ThreadRecord*)thread;
    struct timespec deadline = DeadlineAfter(milliseconds);
    pthread_mutex_lock(&record->mutex);
    while (!record->done)
        if (pthread_cond_timedwait(&record->ended, &record->mutex, &deadline) != 0) break;
    bool done = record->done;
    // Done is said just before the thread leaves our code; the join returns
    // once it has left it, which is at most a moment later.
    if (done && !record->joined) {
        pthread_join(record->thread, nullptr);
        record->joined = true;
    }
    pthread_mutex_unlock(&record->mutex);
    return done;
}

void Platform_ThreadClose(PlatformThread thread) {
    if (!thread) return;
    ThreadRecord* record = (ThreadRecord*)thread;
    pthread_mutex_lock(&record->mutex);
    if (!record->joined) {
        pthread_detach(record->thread);
        record->joined = true;
    }
    pthread_mutex_unlock(&record->mutex);
    Release(record);
}

void Platform_EnsureMessageQueue() { CurrentQueue(); }

bool Platform_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t param1,
                                uintptr_t param2) {
    bool posted = false;
    pthread_mutex_lock(&g_registryMutex);
    MessageQueue* queue = FindQueueLocked(threadId);
    if (queue) {
        pthread_mutex_lock(&queue->mutex);
        if (queue->count < QueueCapacity) {
            queue->ring[(queue->head + queue->count) % QueueCapacity] = {message, param1, param2};
            queue->count++;
            posted = true;
            pthread_cond_signal(&queue->ready);
        }
        pthread_mutex_unlock(&queue->mutex);
    }
    pthread_mutex_unlock(&g_registryMutex);
    return posted;
}

int Platform_GetMessage(PlatformMessage* message) {
    MessageQueue* queue = CurrentQueue();
    if (!queue || !message) return -1;
    pthread_mutex_lock(&queue->mutex);
    while (queue->count == 0) pthread_cond_wait(&queue->ready, &queue->mutex);
    *message = queue->ring[queue->head];
    queue->head = (queue->head + 1) % QueueCapacity;
    queue->count--;
    pthread_mutex_unlock(&queue->mutex);
    return message->message == PlatformQuitMessage ? 0 : 1;
}

void Platform_DispatchMessage(const PlatformMessage*) {}

void Platform_DrainMessages() {
    MessageQueue* queue = CurrentQueue();
    if (!queue) return;
    pthread_mutex_lock(&queue->mutex);
    queue->head = 0;
    queue->count = 0;
    pthread_mutex_unlock(&queue->mutex);
}

// ---- Real-time priority ----

namespace {

// Above a desktop's other audio clients' usual request, below the
// system's own interrupt threads.
const int RealTimePriority = 70;

}  // namespace

PlatformRealTimeGrant Platform_ThreadEnterRealTime() {
    sched_param param{};
    int highest = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = RealTimePriority < highest ? RealTimePriority : highest;
    // Without the right to it (no rtprio limit) the thread simply stays as it was.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return {PlatformRealTimeNone, nullptr};
    return {PlatformRealTimeFifo, nullptr};
}

void Platform_ThreadLeaveRealTime(PlatformRealTimeGrant grant) {
    if (grant.kind != PlatformRealTimeFifo) return;
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}
