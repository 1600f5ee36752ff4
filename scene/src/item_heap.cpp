#include "item_heap.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define OV_ITEM_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_ITEM_HEAP_SANITIZED 1
#endif
#endif

namespace itemheap {
namespace {

constexpr std::size_t kLargestBlock = std::size_t{16} << 10;
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// A scene of a few hundred items fits the first span, in small pages: a
// large page would take its two megabytes of memory at the first item. The
// spans after it double up to the last size.
constexpr std::size_t kFirstSpan = std::size_t{256} << 10;
constexpr std::size_t kLargestSpan = std::size_t{64} << 20;

struct Heap {
    std::mutex lock;
    // The free blocks of each size in grains, each holding the next.
    std::vector<void*> free = std::vector<void*>(kLargestBlock / kGrain + 1, nullptr);
    char* next = nullptr;
    char* end = nullptr;
    std::size_t span = 0;
};

// Never destroyed: an item deleted late at exit still finds it.
Heap& TheHeap() {
    static Heap* const heap = new Heap;
    return *heap;
}

// A new span, on a large-page boundary once it is as large as one.
bool AddSpan(Heap& heap) {
    const std::size_t size = heap.span ? std::min(heap.span * 2, kLargestSpan) : kFirstSpan;
#if defined(__linux__)
    const bool large = size >= kLargePage;
    const std::size_t reserved = large ? size + kLargePage : size;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    auto* begin = static_cast<char*>(mapped);
    if (large) {
        const auto at = reinterpret_cast<std::uintptr_t>(begin);
        const std::uintptr_t aligned = (at + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
        // The ends outside the aligned span go back at once.
        if (aligned > at) munmap(begin, aligned - at);
        const std::uintptr_t tail = at + reserved - (aligned + size);
        if (tail) munmap(reinterpret_cast<char*>(aligned + size), tail);
        begin = reinterpret_cast<char*>(aligned);
        // Advised before anything writes into it; a system without large
        // pages keeps the small ones.
        madvise(begin, size, MADV_HUGEPAGE);
    }
#else
    auto* begin = static_cast<char*>(::operator new(size, std::align_val_t(kGrain), std::nothrow));
    if (!begin) return false;
#endif
    heap.next = begin;
    heap.end = begin + size;
    heap.span = size;
    return true;
}

} // namespace

bool FitsSpans(std::size_t size) noexcept { return size > 0 && size <= kLargestBlock; }

void* AllocateFromSpans(std::size_t size) noexcept {
    const std::size_t grains = (size + kGrain - 1) / kGrain;
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    if (void* block = heap.free[grains]) {
        heap.free[grains] = *static_cast<void**>(block);
        return block;
    }
    const std::size_t bytes = grains * kGrain;
    // What is left of a span too short for the block stays unused.
    if (std::size_t(heap.end - heap.next) < bytes && !AddSpan(heap)) return nullptr;
    void* block = heap.next;
    heap.next += bytes;
    return block;
}

void FreeToSpans(void* block, std::size_t size) noexcept {
    if (!block) return;
    const std::size_t grains = (size + kGrain - 1) / kGrain;
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    *static_cast<void**>(block) = heap.free[grains];
    heap.free[grains] = block;
}

void* Allocate(std::size_t size) noexcept {
#if !defined(OV_ITEM_HEAP_SANITIZED)
    if (FitsSpans(size)) return AllocateFromSpans(size);
#endif
    return ::operator new(size, std::align_val_t(kGrain), std::nothrow);
}

void Free(void* block, std::size_t size) noexcept {
#if !defined(OV_ITEM_HEAP_SANITIZED)
    if (FitsSpans(size)) return FreeToSpans(block, size);
#else
    (void)size;
#endif
    ::operator delete(block, std::align_val_t(kGrain));
}

} // namespace itemheap
