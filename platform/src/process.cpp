#include "platform/process.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace platform {

bool SetProcessPriority(ProcessPriority priority) noexcept {
    // Classes map onto nice values: a real-time class proper would let a
    // runaway frame loop starve the rest of the desktop.
    int nice_value = 0;
    switch (priority) {
    case ProcessPriority::Normal: nice_value = 0; break;
    case ProcessPriority::High: nice_value = -10; break;
    case ProcessPriority::RealTime: nice_value = -20; break;
    }
    return setpriority(PRIO_PROCESS, 0, nice_value) == 0;
}

#if defined(__GLIBC__)
namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
constexpr uintptr_t kSmallPage = 4096;
// What one preparation takes at most.
constexpr size_t kMostBytes = size_t{256} << 20;

// The heap is prepared once: a second span would not follow the first.
bool g_heap_prepared = false;
// Holds the heap's bytes up to the span's first large-page boundary for the
// life of the process (see PrepareHeapForLoading).
void* g_heap_spacer = nullptr;

} // namespace
#endif

void PrepareHeapForLoading(size_t bytes) noexcept {
#if defined(__GLIBC__)
    // The ceiling the allocator's own adjustment stops at on 64-bit
    // systems; blocks above it still come straight from the system.
    constexpr size_t kLargestHeapBlock = size_t{32} << 20;
    // Room for the span to begin on a large-page boundary.
    bytes = std::min(bytes, kMostBytes - kLargePage);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
    // The span taken below stays the heap's when it is given back.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * std::max(kLargestHeapBlock, bytes)));
    if (bytes == 0 || g_heap_prepared) return;
    g_heap_prepared = true;
    // Every thread allocates from the span: a thread that allocates at
    // start (the mixer opens its device while the window opens) would
    // otherwise take a heap of its own, and touch it in small pages.
    mallopt(M_ARENA_MAX, 1);
    // The heap grows by the whole span in one step: a block a little larger
    // than what its top holds, with the span as the pad the heap adds to
    // what it asks of the system. The heap then writes its own records at
    // the block's start only; a page written before the advice below would
    // bring its whole large page in small ones. Given back, the block makes
    // the span the heap's top, which the heap hands out from its start.
    constexpr size_t kDefaultTopPad = size_t{128} << 10;
    const size_t top = mallinfo2().keepcost;
    if (top + kSmallPage >= kLargestHeapBlock) return;
    mallopt(M_TOP_PAD, static_cast<int>(bytes + kLargePage));
    void* block = std::malloc(top + kSmallPage);
    mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
    if (!block) return;
    const uintptr_t low = reinterpret_cast<uintptr_t>(block);
    std::free(block);
    // The top now runs from the block's header to the break; short of the
    // span when the system gave less, and then left as it is.
    const uintptr_t high = low - 2 * sizeof(size_t) + mallinfo2().keepcost;
    if (high < low + bytes) return;
    // The span comes in large pages as it is first touched: one fault, and
    // on a virtual machine one mapping by the host, for 512 small pages,
    // each of which costs more there than filling it. Made present ahead
    // (here or on another thread) it cost more than it saved: the host maps
    // pages for one thread at a time, and the window opening meanwhile
    // maps libraries. Advised before anything below writes into it: a
    // large page whose range already holds a small one comes in small ones.
    const uintptr_t begin = (low + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = high & ~(kLargePage - 1);
    if (end <= begin) return;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The heap hands out the span from its start, and the bytes before its
    // first large-page boundary come in small pages: the first megabyte or
    // two the program loads would take one fault per page. One block there,
    // held for good, moves the blocks that follow on to the boundary; past
    // its header nothing touches it, so it takes address space, not memory.
    // (Its end, with the allocator's header of the next block, lies on the
    // boundary.) Where the heap does not place it at the span's start it is
    // of no use.
    if (begin - low >= kSmallPage) {
        g_heap_spacer = std::malloc(begin - low);
        if (reinterpret_cast<uintptr_t>(g_heap_spacer) != low) {
            std::free(g_heap_spacer);
            g_heap_spacer = nullptr;
        }
    }
#else
    (void)bytes;
#endif
}

namespace {

// Written by the handler, which may run on any thread: lock-free atomics only.
std::atomic<uint32_t> g_stop_signals{0};
std::atomic<StopSignal> g_last_stop_signal{StopSignal::None};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<StopSignal>::is_always_lock_free);

// The exit code of the signal the watchdog ends the process for.
std::atomic<int> g_watchdog_code{0};
static_assert(std::atomic<int>::is_always_lock_free);
// When the first signal came (monotonic clock), and the process's processor
// time when the watchdog last looked, in nanoseconds.
std::atomic<int64_t> g_watch_started{0};
std::atomic<int64_t> g_watch_cpu{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

// Safe in a signal handler.
int64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void OnStopSignal(int number) {
    g_last_stop_signal.store(number == SIGINT ? StopSignal::Interrupt : StopSignal::Terminate);
    // Only the first one arms the watchdog: a later one of the other kind
    // must not give the program more time.
    if (g_stop_signals.fetch_add(1) == 0) {
        g_watchdog_code.store(128 + number);
        g_watch_started.store(Nanoseconds(CLOCK_MONOTONIC));
        g_watch_cpu.store(Nanoseconds(CLOCK_PROCESS_CPUTIME_ID));
        alarm(kStopWatchdogSeconds);
    }
}

// Whatever holds the program (work that never looks at the request, a
// library call that does not return) ends here, with the code the shell
// would have given the program had the signal ended it. A program that
// still works (a frame that takes long on a loaded machine, which it ends
// before it takes the request) is looked at again later, up to the most.
void OnWatchdog(int) {
    constexpr int64_t kSecond = 1000000000;
    // A hundredth of the time between two looks: more than the threads that
    // wait in the background use.
    constexpr int64_t kWorking = kSecond * kStopWatchdogSeconds / 100;
    const int64_t cpu = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t used = cpu - g_watch_cpu.exchange(cpu);
    const int64_t waited = Nanoseconds(CLOCK_MONOTONIC) - g_watch_started.load();
    if (used >= kWorking && waited < kSecond * kStopWatchdogMostSeconds) {
        alarm(kStopWatchdogSeconds);
        return;
    }
    static const char kLine[] = "[!] The run did not stop in time after the signal: ending it.\n";
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    const int code = g_watchdog_code.load();
    _exit(code != 0 ? code : 128 + SIGTERM);
}

} // namespace

bool CatchStopSignals() noexcept {
    // The event system would otherwise turn these signals into a quit event
    // that only a running frame loop reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Back to the default at the first delivery: a second signal is not
    // caught, it ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    struct sigaction watchdog {};
    watchdog.sa_handler = OnWatchdog;
    sigemptyset(&watchdog.sa_mask);
    if (sigaction(SIGALRM, &watchdog, nullptr) != 0) return false;
    for (int number : {SIGINT, SIGTERM}) {
        // A signal ignored from the start (a background job, nohup) stays
        // ignored, as the one who started us asked.
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) != 0) return false;
        if (previous.sa_handler == SIG_IGN) continue;
        if (sigaction(number, &action, nullptr) != 0) return false;
    }
    // A process inherits its signal mask from whoever started it: one that
    // came with these blocked would never see a stop signal, or its watchdog
    // would never fire. Unblocked once the handlers are in place, so that
    // one sent before is counted, and before any thread starts, since
    // threads inherit the mask.
    sigset_t needed;
    sigemptyset(&needed);
    for (int number : {SIGINT, SIGTERM, SIGALRM}) sigaddset(&needed, number);
    return pthread_sigmask(SIG_UNBLOCK, &needed, nullptr) == 0;
}

uint32_t GetStopSignalCount() noexcept { return g_stop_signals.load(); }

StopSignal GetLastStopSignal() noexcept { return g_last_stop_signal.load(); }

void ExtendStopWatchdog(unsigned seconds) noexcept {
    if (g_stop_signals.load() == 0) return;
    g_watch_cpu.store(Nanoseconds(CLOCK_PROCESS_CPUTIME_ID));
    alarm(seconds);
}

void DisarmStopWatchdog() noexcept { alarm(0); }

} // namespace platform
