#include "platform/process.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sys/resource.h>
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
    constexpr size_t kPiece = kLargestHeapBlock / 2;
    constexpr size_t kMostPieces = 16;
    // Room for the span to begin on a large-page boundary.
    bytes = std::min(bytes, kPiece * kMostPieces - kLargePage);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
    // The span taken below stays the heap's when it is given back.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * std::max(kLargestHeapBlock, bytes)));
    if (bytes == 0 || g_heap_prepared) return;
    g_heap_prepared = true;
    // Every thread allocates from the span: a thread that allocates at
    // start (the mixer opens its device while the window opens) would
    // otherwise take a heap of its own, and touch it in small pages.
    mallopt(M_ARENA_MAX, 1);
    // Taken in pieces the heap hands out from its top one after the other
    // (one block that large would be mapped apart from the heap), and given
    // back whole: the heap keeps the span for the blocks that follow.
    void* pieces[kMostPieces];
    size_t count = 0;
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    const size_t wanted = bytes + kLargePage;
    for (size_t taken = 0; taken < wanted; taken += kPiece) {
        const size_t size = std::min(kPiece, wanted - taken);
        void* piece = std::malloc(size);
        if (!piece) break;
        pieces[count++] = piece;
        const auto at = reinterpret_cast<uintptr_t>(piece);
        low = std::min(low, at);
        high = std::max(high, at + size);
    }
    // Pieces from elsewhere than one run of the heap are left as they are.
    const bool one_run = count > 0 && high - low <= wanted + count * 64;
    while (count > 0) std::free(pieces[--count]);
    if (!one_run) return;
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
    constexpr uintptr_t kSmallPage = 4096;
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
