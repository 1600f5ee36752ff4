#include "platform/process.h"

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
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

void PrepareHeapForLoading(size_t bytes) noexcept {
#if defined(__GLIBC__)
    // The ceiling the allocator's own adjustment stops at on 64-bit
    // systems; blocks above it still come straight from the system.
    constexpr int kLargestHeapBlock = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
    if (bytes == 0 || bytes > size_t{kLargestHeapBlock}) return;
    // The system's large pages: one request then fills two megabytes at a
    // time, and the loading that follows takes fewer misses of the address
    // cache. The block reaches on to the next boundary of one, so that the
    // whole of its last stretch can be a large page rather than single ones.
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    const bool reach = bytes + kLargePage <= size_t{kLargestHeapBlock};
    void* block = std::malloc(reach ? bytes + kLargePage : bytes);
    if (!block) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(block);
    const uintptr_t begin = (first + page - 1) & ~(page - 1);
    const uintptr_t end = reach ? (first + bytes + kLargePage - 1) & ~(kLargePage - 1)
                                : (first + bytes) & ~(page - 1);
    if (end > begin) {
        // Advice only: a system without large pages fills single ones.
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
        constexpr int kPopulateWrite = 23; // the request's number on every Linux architecture
        madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
#endif
    }
    std::free(block);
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

void OnStopSignal(int number) {
    g_last_stop_signal.store(number == SIGINT ? StopSignal::Interrupt : StopSignal::Terminate);
    g_stop_signals.fetch_add(1);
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
    for (int number : {SIGINT, SIGTERM}) {
        // A signal ignored from the start (a background job, nohup) stays
        // ignored, as the one who started us asked.
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) != 0) return false;
        if (previous.sa_handler == SIG_IGN) continue;
        if (sigaction(number, &action, nullptr) != 0) return false;
    }
    return true;
}

uint32_t GetStopSignalCount() noexcept { return g_stop_signals.load(); }

StopSignal GetLastStopSignal() noexcept { return g_last_stop_signal.load(); }

} // namespace platform
