// Where the managed items live. The update reads every item of a scene
// every frame; items carved one after another from large spans, each past
// the first advised for large pages, take one page-table entry for every
// few thousand of them instead of one for every three or four, and the
// walk over a large scene no longer waits on the translation of nearly
// every item's address (on a virtual machine, a walk of two page tables).
//
// A freed block is kept for the next item of its size; the spans are never
// given back. Blocks start on a cache line. Larger blocks than a span could
// sensibly carve come from the ordinary heap, as do all blocks of a build
// with the address sanitizer, which checks each item's memory on its own
// only there.
#pragma once

#include <cstddef>

namespace itemheap {

// Every block starts on a multiple of this.
constexpr std::size_t kGrain = 64;

// Null when there is no memory for it.
void* Allocate(std::size_t size) noexcept;
// size is the one the block was allocated with.
void Free(void* block, std::size_t size) noexcept;

// The heap itself, whatever the build: what the tests exercise.
void* AllocateFromSpans(std::size_t size) noexcept;
void FreeToSpans(void* block, std::size_t size) noexcept;
// Whether a block of this size comes from the spans.
bool FitsSpans(std::size_t size) noexcept;

} // namespace itemheap
