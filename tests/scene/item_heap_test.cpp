// The heap the managed items come from, exercised directly: a build with
// the address sanitizer gives items the ordinary heap instead.
#include "item_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Block {
    char* at;
    std::size_t size;
};

// Blocks of the sizes of a scene's kinds, many more than the first span
// holds: each starts a cache line, lies apart from every other, follows the
// block made before it of its span, and keeps what was written into it.
TEST(ItemHeap, CarvesAlignedBlocksOneAfterAnother) {
    const std::size_t sizes[] = {1216, 1344, 1920, 64, 1};
    std::vector<Block> blocks;
    std::size_t adjacent = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::size_t size = sizes[i % 5];
        auto* at = static_cast<char*>(itemheap::AllocateFromSpans(size));
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 64, 0u);
        std::memset(at, i & 0xFF, size);
        if (!blocks.empty()) {
            const Block& last = blocks.back();
            adjacent += at == last.at + (last.size + 63) / 64 * 64;
        }
        blocks.push_back({at, size});
    }
    // Only a new span breaks the run.
    EXPECT_GE(adjacent, blocks.size() - 8);
    std::vector<Block> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(),
              [](const Block& a, const Block& b) { return a.at < b.at; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        ASSERT_GE(sorted[i].at, sorted[i - 1].at + sorted[i - 1].size);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const char expected = char(i & 0xFF);
        ASSERT_TRUE(std::all_of(blocks[i].at, blocks[i].at + blocks[i].size,
                                [&](char c) { return c == expected; }));
    }
    for (const Block& block : blocks) itemheap::FreeToSpans(block.at, block.size);
}

// A freed block serves the next block of its size in grains, and only that.
TEST(ItemHeap, FreedBlocksServeTheirOwnSize) {
    void* a = itemheap::AllocateFromSpans(1216);
    void* b = itemheap::AllocateFromSpans(1216);
    itemheap::FreeToSpans(a, 1216);
    itemheap::FreeToSpans(b, 1216);
    void* other = itemheap::AllocateFromSpans(1344);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    // The last freed first; a size in the same grains takes it too.
    EXPECT_EQ(itemheap::AllocateFromSpans(1200), b);
    EXPECT_EQ(itemheap::AllocateFromSpans(1216), a);
    itemheap::FreeToSpans(a, 1216);
    itemheap::FreeToSpans(b, 1200);
    itemheap::FreeToSpans(other, 1344);
    // Blocks larger than a span should carve come from the ordinary heap.
    EXPECT_TRUE(itemheap::FitsSpans(1216));
    EXPECT_FALSE(itemheap::FitsSpans(std::size_t{1} << 20));
    EXPECT_FALSE(itemheap::FitsSpans(0));
    void* large = itemheap::Allocate(std::size_t{1} << 20);
    ASSERT_NE(large, nullptr);
    std::memset(large, 0, std::size_t{1} << 20);
    itemheap::Free(large, std::size_t{1} << 20);
}

} // namespace
