// The process's stop signals and the ticking thread.
#include "platform/input.h"
#include "platform/process.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

void Count(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

TEST(PlatformTicker, TicksUntilStoppedAndNeverAfter) {
    std::atomic<int> ticks{0};
    platform::Ticker ticker;
    ticker.Stop(); // not running: nothing to do
    ASSERT_TRUE(ticker.Start(1, Count, &ticks));
    EXPECT_TRUE(ticker.IsRunning());
    EXPECT_FALSE(ticker.Start(1, Count, &ticks));
    while (ticks.load() < 3) std::this_thread::yield();
    ticker.Stop();
    EXPECT_FALSE(ticker.IsRunning());
    const int stopped_at = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ticks.load(), stopped_at);
    // It starts again, and stopping does not wait out a long interval.
    ASSERT_TRUE(ticker.Start(3600 * 1000, Count, &ticks));
    ticker.Stop();
    EXPECT_EQ(ticks.load(), stopped_at);
}

// Each case runs in a child process of its own: the signals' handling is the
// whole process's.
TEST(PlatformStopSignalsDeathTest, CaughtOnceThenTheSystemsAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!platform::CatchStopSignals()) _exit(2);
            raise(SIGTERM);
            raise(SIGINT);
            const bool counted = platform::GetStopSignalCount() == 2 &&
                                 platform::GetLastStopSignal() == platform::StopSignal::Interrupt;
            _exit(counted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The second of a kind ends the process, also with the event system
    // started between the two.
    EXPECT_EXIT(
        {
            platform::CatchStopSignals();
            raise(SIGINT);
            platform::OpenInput();
            raise(SIGINT);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            platform::CatchStopSignals();
            raise(SIGTERM);
            raise(SIGTERM);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // Ignored by whoever started the process: left ignored.
    EXPECT_EXIT(
        {
            signal(SIGTERM, SIG_IGN);
            platform::CatchStopSignals();
            raise(SIGTERM);
            _exit(platform::GetStopSignalCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
