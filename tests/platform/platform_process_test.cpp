// The process's stop signals, its heap and the ticking thread.
#include "platform/input.h"
#include "platform/process.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <pthread.h>
#include <sys/mman.h>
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

// Whatever holds a process after its first stop signal (here a wait that
// never returns) is ended by the watchdog some seconds later, with the code
// a shell gives a program that signal ends; a process that took the signal
// in order may give itself longer, or end its watch.
TEST(PlatformStopSignalsDeathTest, TheFirstSignalEndsAProcessThatDoesNotStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto held = [](int signal) {
        platform::CatchStopSignals();
        raise(signal);
        for (;;) pause();
    };
    EXPECT_EXIT(held(SIGTERM), ::testing::ExitedWithCode(143), "");
    EXPECT_EXIT(held(SIGINT), ::testing::ExitedWithCode(130), "");
    // Each ends of its own accord: a stop that works past the watchdog's
    // first look (a long frame on a loaded machine) is given its time, and a
    // process that extended or ended its watch goes on.
    constexpr int kPastWatchdogMs = platform::kStopWatchdogSeconds * 1000 + 1500;
    const struct {
        const char* name;
        bool signalled;
        void (*then)();
        bool working; // uses the processor while it waits
        int wait_ms;
    } kOwnEnd[] = {
        {"working", true, [] {}, true, kPastWatchdogMs},
        {"extended", true, [] { platform::ExtendStopWatchdog(10); }, false, kPastWatchdogMs},
        {"disarmed", true, [] { platform::DisarmStopWatchdog(); }, false, kPastWatchdogMs},
        {"never armed", false, [] { platform::ExtendStopWatchdog(1); }, false, 1200},
    };
    for (const auto& c : kOwnEnd) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                platform::CatchStopSignals();
                if (c.signalled) raise(SIGTERM);
                c.then();
                const auto end =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(c.wait_ms);
                if (c.working)
                    while (std::chrono::steady_clock::now() < end) continue;
                std::this_thread::sleep_until(end);
                _exit(7);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

// Work that goes on without end after the signal and never looks at it is
// ended all the same, once the watchdog's most time has passed.
TEST(PlatformStopWatchdogDeathTest, WorkWithoutEndIsEndedAtTheMost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::CatchStopSignals();
            const auto signalled = std::chrono::steady_clock::now();
            raise(SIGINT);
            // Bounded: a watchdog that never ends it fails the case, not the run.
            const auto bound = signalled + std::chrono::seconds(platform::kStopWatchdogMostSeconds +
                                                                platform::kStopWatchdogSeconds + 5);
            while (std::chrono::steady_clock::now() < bound) continue;
            _exit(9);
        },
        ::testing::ExitedWithCode(130), "");
}

// A process started with the signals blocked (a mask inherited from whoever
// started it) still takes them, a signal sent before it caught them
// included, and its watchdog still ends it when it does not stop.
TEST(PlatformStopWatchdogDeathTest, InheritedBlockedSignalsStillStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto held = [](std::initializer_list<int> blocked, bool signal_first) {
        sigset_t mask;
        sigemptyset(&mask);
        for (int number : blocked) sigaddset(&mask, number);
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
        if (signal_first) raise(SIGTERM);
        platform::CatchStopSignals();
        if (!signal_first) raise(SIGTERM);
        if (platform::GetStopSignalCount() != 1) _exit(8);
        // Bounded: a watchdog that never fires fails the case, not the run.
        std::this_thread::sleep_for(std::chrono::seconds(platform::kStopWatchdogSeconds + 5));
        _exit(9);
    };
    EXPECT_EXIT(held({SIGALRM}, false), ::testing::ExitedWithCode(143), "");
    EXPECT_EXIT(held({SIGALRM, SIGINT, SIGTERM}, true), ::testing::ExitedWithCode(143), "");
}

#if defined(__SANITIZE_ADDRESS__)
#define OV_TEST_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_TEST_OWN_ALLOCATOR 1
#endif
#endif

#if !defined(OV_TEST_OWN_ALLOCATOR) && defined(__GLIBC__)
// The mapping of this process that holds the address, as /proc tells it:
// its range, whether it was advised to come in large pages, and the memory
// present in it, all of it and in large pages.
struct Mapping {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    bool large_pages = false;
    unsigned long resident_kb = 0;
    unsigned long in_large_pages_kb = 0;
};

Mapping FindMapping(uintptr_t address) {
    Mapping found;
    FILE* maps = std::fopen("/proc/self/smaps", "r");
    if (!maps) return found;
    char line[512];
    bool inside = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long begin = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2 && std::strchr(line, '-') &&
            std::strchr(line, ' ') > std::strchr(line, '-')) {
            if (inside) break;
            inside = address >= begin && address < end;
            if (inside) {
                found = Mapping{};
                found.begin = begin;
                found.end = end;
            }
        } else if (inside && std::strncmp(line, "Rss:", 4) == 0) {
            std::sscanf(line + 4, "%lu", &found.resident_kb);
        } else if (inside && std::strncmp(line, "AnonHugePages:", 14) == 0) {
            std::sscanf(line + 14, "%lu", &found.in_large_pages_kb);
        } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            found.large_pages = std::strstr(line, " hg") != nullptr;
        }
    }
    std::fclose(maps);
    return found;
}

// Whether the kernel gives a large page to a fresh range advised to take
// them, now. With its memory too fragmented it gives small ones instead,
// to any range: then no test can tell a range touched before its advice.
bool LargePagesAreAvailable() {
    constexpr size_t kLarge = size_t{2} << 20;
    void* range = mmap(nullptr, 2 * kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (range == MAP_FAILED) return false;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(range) + kLarge - 1) & ~(kLarge - 1);
    bool available = false;
    if (madvise(reinterpret_cast<void*>(aligned), kLarge, MADV_HUGEPAGE) == 0) {
        *reinterpret_cast<volatile char*>(aligned) = 1;
        available = FindMapping(aligned).in_large_pages_kb >= kLarge / 1024;
    }
    munmap(range, 2 * kLarge);
    return available;
}
#endif

// Each case runs in a child process of its own: the allocator's settings are
// the whole process's.
TEST(PlatformHeapDeathTest, PreparedSpanStaysTheHeapsInLargePages) {
#if defined(OV_TEST_OWN_ALLOCATOR) || !defined(__GLIBC__)
    GTEST_SKIP() << "the allocator prepared here is not this build's";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr size_t kSpan = size_t{40} << 20;
    // Blocks the program takes after the preparation come from the span, in
    // one mapping advised to take large pages, from the very first (none
    // lands in small pages before the span's first large-page boundary);
    // given back, they stay the heap's, and a second preparation leaves the
    // heap alone. What the preparation touches in the span it touches in
    // large pages: a small page there would bring its whole large page in
    // small ones.
    EXPECT_EXIT(
        {
            platform::PrepareHeapForLoading(kSpan);
            const Mapping prepared =
                FindMapping(reinterpret_cast<uintptr_t>(sbrk(0)) - (size_t{4} << 20));
            if (!prepared.large_pages || prepared.end - prepared.begin < kSpan - (size_t{2} << 20))
                _exit(8);
            if (prepared.resident_kb != prepared.in_large_pages_kb && LargePagesAreAvailable())
                _exit(9);
            // Large enough that no block freed earlier serves it.
            void* early = std::malloc(size_t{1} << 20);
            const bool early_in_large_pages =
                FindMapping(reinterpret_cast<uintptr_t>(early)).large_pages;
            void* first = std::malloc(size_t{12} << 20);
            void* second = std::malloc(size_t{20} << 20);
            // Inside the span past its first large page, which may begin
            // before the first large-page boundary.
            constexpr size_t kProbe = size_t{6} << 20;
            const Mapping heap = FindMapping(reinterpret_cast<uintptr_t>(first) + kProbe);
            int code = 0;
            if (!first || !second) code = 1;
            else if (!heap.large_pages) code = 2;
            else if (reinterpret_cast<uintptr_t>(second) < heap.begin ||
                     reinterpret_cast<uintptr_t>(second) + (size_t{20} << 20) > heap.end)
                code = 3;
            else if (!early || !early_in_large_pages) code = 6;
            // Another thread's blocks come from the same span.
            void* threads = nullptr;
            std::thread([&threads] { threads = std::malloc(size_t{1} << 20); }).join();
            const auto at = reinterpret_cast<uintptr_t>(threads);
            if (code == 0 && (!threads || !FindMapping(at).large_pages)) code = 7;
            std::free(threads);
            std::memset(first, 1, size_t{12} << 20);
            std::memset(second, 2, size_t{20} << 20);
            std::free(second);
            std::free(first);
            std::free(early);
            const Mapping after = FindMapping(heap.begin);
            if (code == 0 && after.end - after.begin != heap.end - heap.begin) code = 4;
            platform::PrepareHeapForLoading(kSpan);
            void* again = std::malloc(size_t{30} << 20);
            if (code == 0 &&
                FindMapping(reinterpret_cast<uintptr_t>(again) + kProbe).begin != heap.begin)
                code = 5;
            std::free(again);
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "");
    // Nothing to prepare: the settings alone, and no advice on the heap.
    EXPECT_EXIT(
        {
            platform::PrepareHeapForLoading(0);
            void* block = std::malloc(size_t{20} << 20);
            const Mapping heap = FindMapping(reinterpret_cast<uintptr_t>(block));
            std::free(block);
            _exit(heap.end != 0 && !heap.large_pages ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
