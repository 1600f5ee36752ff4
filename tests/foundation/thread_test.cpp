#include "foundation/clock.h"
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts its runs; can be told to wait for a go signal inside Run.
class CountingThread : public nThread {
public:
    bool Run() override {
        started.store(true);
        while (!go.load()) SleepMilliseconds(1);
        runs.fetch_add(1);
        return result;
    }

    std::atomic<int> runs{0};
    std::atomic<bool> started{false};
    std::atomic<bool> go{true};
    bool result = true;
};

TEST(ThreadTest, StartsSuspendedRunsOnceWhenResumedAndJoins) {
    CountingThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.IsRunning());
    SleepMilliseconds(20);
    EXPECT_EQ(thread.runs.load(), 0); // held until resumed
    EXPECT_TRUE(thread.Resume());
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetExitCode(), 1);
}

TEST(ThreadTest, ExitCodeFollowsRunsResult) {
    CountingThread thread;
    thread.result = false;
    ASSERT_TRUE(thread.Create());
    thread.Resume();
    thread.Join();
    EXPECT_EQ(thread.GetExitCode(), 0);
}

TEST(ThreadTest, JoinWaitsForARunningBody) {
    CountingThread thread;
    thread.go = false;
    ASSERT_TRUE(thread.Create());
    thread.Resume();
    while (!thread.started.load()) SleepMilliseconds(1);
    EXPECT_TRUE(thread.IsRunning());
    std::thread releaser([&] {
        SleepMilliseconds(20);
        thread.go = true;
    });
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    releaser.join();
}

TEST(ThreadTest, JoinOfAFinishedThreadStillReleasesIt) {
    CountingThread thread;
    ASSERT_TRUE(thread.Create());
    thread.Resume();
    while (thread.IsRunning()) SleepMilliseconds(1);
    thread.Join();
    // A second thread can be created on the same object once joined.
    ASSERT_TRUE(thread.Create());
    thread.Resume();
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST(ThreadTest, NeverResumedThreadEndsWithoutRunning) {
    CountingThread thread;
    ASSERT_TRUE(thread.Create());
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, SuspendHoldsOnlyBeforeTheStart) {
    CountingThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.Suspend()); // two holds now
    EXPECT_TRUE(thread.Resume());
    SleepMilliseconds(10);
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_TRUE(thread.Resume());
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_FALSE(thread.Suspend());
    EXPECT_FALSE(thread.Resume());
    EXPECT_FALSE(thread.SetPriority(8));
}

TEST(ThreadTest, CreateTwiceFails) {
    CountingThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_FALSE(thread.Create());
    thread.Resume();
    thread.Join();
}

TEST(ThreadTest, DestructorWaitsForTheThread) {
    std::atomic<bool> finished{false};
    struct SlowThread : nThread {
        std::atomic<bool>* finished;
        std::atomic<bool> started{false};
        // Touches no member once started: those are gone by the time the
        // base destructor waits.
        bool Run() override {
            std::atomic<bool>* done = finished;
            started = true;
            SleepMilliseconds(30);
            done->store(true);
            return true;
        }
    };
    {
        SlowThread thread;
        thread.finished = &finished;
        ASSERT_TRUE(thread.Create());
        thread.Resume();
        while (!thread.started.load()) SleepMilliseconds(1);
    }
    EXPECT_TRUE(finished.load());
}

TEST(MutexTest, IsRecursive) {
    nMutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.WaitLock());
    { nMutexLock guard(&mutex); }
    mutex.Unlock();
    // Still owned once more: another thread must not get it.
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        mutex.Lock();
        acquired = true;
        mutex.Unlock();
    });
    SleepMilliseconds(20);
    EXPECT_FALSE(acquired.load());
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(MutexTest, ExcludesAcrossThreads) {
    nMutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            nMutexLock guard(&mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    mutex.Close();
    nMutexLock after_close(&mutex); // still usable
    nMutexLock null_guard(nullptr);
}

} // namespace
