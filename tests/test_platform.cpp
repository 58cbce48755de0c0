// The platform layer's files, lock, threads and message queues, on the real
// system of each target.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "TestSupport.h"
#include "platform/Platform.h"

TEST(PlatformFile, CreateWriteSeekReadAcrossOrigins) {
    std::string path = ScratchPath("platform_file.bin");
    PlatformFile file = Platform_FileCreate(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Platform_FileWrite(file, "0123456789", 10), 10u);
    EXPECT_EQ(Platform_FileSeek(file, 4, PlatformSeekBegin), 4);
    EXPECT_EQ(Platform_FileSeek(file, 2, PlatformSeekCurrent), 6);
    EXPECT_EQ(Platform_FileSeek(file, 0, PlatformSeekEnd), 10);
    // A seek answers the new absolute position: 3 back from the end of 10 bytes is 7, which leaves
    // "789" for the read that asks for 8.
    EXPECT_EQ(Platform_FileSeek(file, -3, PlatformSeekEnd), 7);
    // Zero-filled, so the three bytes read already end as a string.
    char tail[8] = {};
    EXPECT_EQ(Platform_FileRead(file, tail, sizeof tail), 3u);  // a short read reports what it got
    EXPECT_STREQ(tail, "789");
    Platform_FileClose(file);
}

TEST(PlatformFile, CreateTruncatesAndOpenExistingSharesWithWriter) {
    std::string path = ScratchPath("platform_share.bin");
    PlatformFile first = Platform_FileCreate(path.c_str());
    ASSERT_NE(first, nullptr);
    Platform_FileWrite(first, "long old content", 16);
    Platform_FileClose(first);

    PlatformFile writer = Platform_FileCreate(path.c_str());
    ASSERT_NE(writer, nullptr);
    // Seeking to the end gives the size, so the 16 bytes written through the first handle must be
    // gone.
    EXPECT_EQ(Platform_FileSeek(writer, 0, PlatformSeekEnd), 0) << "create must truncate";
    Platform_FileWrite(writer, "new", 3);
    // The writer is still open here, so this covers both the sharing and the sight of bytes
    // written before any close.
    PlatformFile reader = Platform_FileOpenExisting(path.c_str());
    ASSERT_NE(reader, nullptr) << "a file being written stays open to readers";
    char text[4] = {};
    EXPECT_EQ(Platform_FileRead(reader, text, 3), 3u);
    EXPECT_STREQ(text, "new");
    EXPECT_EQ(Platform_FileWrite(reader, "x", 1), 0u) << "opened for reading only";
    Platform_FileClose(reader);
    Platform_FileClose(writer);
}

TEST(PlatformFile, MissingFilesAndFoldersFail) {
    EXPECT_EQ(Platform_FileOpenExisting("scratch/no-such-file.bin"), nullptr);
    // Creating a file does not create its folder.
    EXPECT_EQ(Platform_FileCreate("scratch/no-such-folder/file.bin"), nullptr);
    EXPECT_EQ(Platform_FileOpenExisting(nullptr), nullptr);
    // A null handle gets the ordinary failure answers, 0 bytes for a read and -1 for a seek,
    // instead of a crash.
    EXPECT_EQ(Platform_FileRead(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(Platform_FileSeek(nullptr, 0, PlatformSeekBegin), -1);
}

namespace {

// The result stays -1 until the thread has answered, so a probe that never ran matches neither 0
// nor 1.
struct TryLockProbe {
    PlatformLock* lock;
    std::atomic<int> result{-1};
};

void ProbeLock(void* argument) {
    TryLockProbe* probe = (TryLockProbe*)argument;
    bool taken = Platform_LockTryEnter(probe->lock);
    // A successful try must be undone on the thread that made it, or the lock would stay held
    // after the probe.
    if (taken) Platform_LockLeave(probe->lock);
    probe->result = taken ? 1 : 0;
}

// A recursive lock lets its owner in again, so exclusion shows only from a second thread. The wait
// comes before the result is read because the probe lives on this stack.
int TryFromAnotherThread(PlatformLock* lock) {
    TryLockProbe probe;
    probe.lock = lock;
    PlatformThread thread = Platform_ThreadStart(ProbeLock, &probe, nullptr);
    EXPECT_TRUE(Platform_ThreadWait(thread, 5000));
    Platform_ThreadClose(thread);
    return probe.result;
}

}  // namespace

TEST(PlatformLock, IsRecursiveAndExcludesOtherThreads) {
    PlatformLock* lock = Platform_LockCreate();
    ASSERT_NE(lock, nullptr);
    Platform_LockEnter(lock);
    Platform_LockEnter(lock);
    // Two enters need two leaves: the other thread is refused at depth 2 and at depth 1, and gets
    // in at depth 0.
    EXPECT_EQ(TryFromAnotherThread(lock), 0);
    Platform_LockLeave(lock);
    EXPECT_EQ(TryFromAnotherThread(lock), 0) << "still held once";
    Platform_LockLeave(lock);
    EXPECT_EQ(TryFromAnotherThread(lock), 1);
    Platform_LockDestroy(lock);
}

namespace {

// Only the flags polled during the run are atomic; received and lastResult are read after the wait
// for the thread has succeeded.
struct QueueProbe {
    std::atomic<uint32_t> threadId{0};
    std::atomic<bool> ready{false};
    PlatformMessage received[3];
    int lastResult = 0;
};

void ReceiveThree(void* argument) {
    QueueProbe* probe = (QueueProbe*)argument;
    // The queue has to exist before ready is set, since the test posts as soon as it sees ready
    // and a thread without a queue can refuse a message.
    Platform_EnsureMessageQueue();
    probe->threadId = Platform_CurrentThreadId();
    probe->ready = true;
    for (int i = 0; i < 2; ++i) Platform_GetMessage(&probe->received[i]);
    // The third message is the quit, for which the call returns 0; that is the value a message
    // loop ends on.
    probe->lastResult = Platform_GetMessage(&probe->received[2]);
}

}  // namespace

TEST(PlatformThread, MessagesArriveInOrderAndQuitEndsTheLoop) {
    QueueProbe probe;
    uint32_t startedId = 0;
    PlatformThread thread = Platform_ThreadStart(ReceiveThree, &probe, &startedId);
    ASSERT_NE(thread, nullptr);
    while (!probe.ready) Platform_Sleep(1);
    EXPECT_EQ(probe.threadId.load(), startedId);
    EXPECT_NE(startedId, Platform_CurrentThreadId());
    EXPECT_TRUE(Platform_PostThreadMessage(startedId, 0x5000, 1, 2));
    EXPECT_TRUE(Platform_PostThreadMessage(startedId, 957, 3, 4));
    EXPECT_TRUE(Platform_PostThreadMessage(startedId, PlatformQuitMessage, 0, 0));
    // Waiting for the end of the thread makes its plain fields complete before the checks below.
    EXPECT_TRUE(Platform_ThreadWait(thread, 5000));
    Platform_ThreadClose(thread);
    EXPECT_EQ(probe.received[0].message, 0x5000u);
    EXPECT_EQ(probe.received[0].param1, 1u);
    EXPECT_EQ(probe.received[1].message, 957u);
    EXPECT_EQ(probe.received[1].param2, 4u);
    EXPECT_EQ(probe.lastResult, 0);
}

namespace {
// The argument points at the caller's variable, which must stay alive until the thread has read
// it.
void SleepBriefly(void* argument) { Platform_Sleep(*(uint32_t*)argument); }
}  // namespace

TEST(PlatformThread, WaitTimesOutOnARunningThread) {
    uint32_t pause = 300;
    PlatformThread thread = Platform_ThreadStart(SleepBriefly, &pause, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread sleeps for 300 ms, so 10 ms is too short. A timed-out wait leaves the handle
    // usable, and the next wait succeeds on it.
    EXPECT_FALSE(Platform_ThreadWait(thread, 10));
    EXPECT_TRUE(Platform_ThreadWait(thread, 5000));
    Platform_ThreadClose(thread);
    EXPECT_FALSE(Platform_PostThreadMessage(0x7FFFFFF0u, 1, 0, 0)) << "no such thread";
}

namespace {
void SetAfterAPause(void* argument) {
    // The pause lets the test reach its wait before the event is set, so that the wait is really
    // woken.
    Platform_Sleep(50);
    Platform_EventSet((PlatformEvent*)argument);
}
}  // namespace

TEST(PlatformEvent, WaitsUntilSetStaysSetUntilReset) {
    PlatformEvent* event = Platform_EventCreate();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(Platform_EventWait(event, 10));
    PlatformThread thread = Platform_ThreadStart(SetAfterAPause, event, nullptr);
    EXPECT_TRUE(Platform_EventWait(event, 5000));
    EXPECT_TRUE(Platform_EventWait(event, 0)) << "manual reset: stays set";
    Platform_EventReset(event);
    // A timeout of 0 only polls, so this shows the reset at once.
    EXPECT_FALSE(Platform_EventWait(event, 0));
    // The thread uses the event, so it must have ended before the event is destroyed.
    Platform_ThreadWait(thread, 5000);
    Platform_ThreadClose(thread);
    Platform_EventDestroy(event);
}
