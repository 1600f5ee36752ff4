#include "nml_arena.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kLargestBlock = 16u << 20;
// What freed documents leave for the next parse. Blocks this large are
// mapped and unmapped by the heap, and a parse that gets fresh ones pays a
// page fault every 4 KB, often more than the parse itself; kept blocks are
// already in memory. The cache holds up to the storage of the largest
// document freed so far (the next scene of a player is much like the last),
// within a floor and a ceiling.
constexpr size_t kKeptFloor = 16u << 20;
constexpr size_t kKeptCeiling = 256u << 20;

} // namespace

// Blocks of freed arenas, shared by every thread that parses.
class nMetaArenaBlocks {
public:
    // Never destroyed: arenas may be freed by other static objects at exit.
    static nMetaArenaBlocks& Get() {
        static auto* blocks = new nMetaArenaBlocks();
        return *blocks;
    }

    // The smallest kept block of at least size bytes, taken out of the
    // cache; null when there is none within a few times the size, so that
    // a small document kept for long does not hold a large block.
    nMetaArena::Block* Take(size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nMetaArena::Block** best = nullptr;
        for (nMetaArena::Block** at = &m_head; *at; at = &(*at)->next) {
            const size_t kept = (*at)->size;
            if (kept >= size && kept / 4 <= size && (!best || kept < (*best)->size)) best = at;
        }
        if (!best) return nullptr;
        nMetaArena::Block* block = *best;
        *best = block->next;
        m_bytes -= block->size;
        return block;
    }

    // Keeps blocks while they fit the bound and frees the rest.
    void Keep(nMetaArena::Block* blocks) {
        size_t total = 0;
        for (const nMetaArena::Block* block = blocks; block; block = block->next)
            total += block->size;
        nMetaArena::Block* excess = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (total > m_bound) m_bound = total < kKeptCeiling ? total : kKeptCeiling;
            while (nMetaArena::Block* block = blocks) {
                blocks = block->next;
                if (m_bytes + block->size <= m_bound) {
                    block->next = m_head;
                    m_head = block;
                    m_bytes += block->size;
                } else {
                    block->next = excess;
                    excess = block;
                }
            }
        }
        while (nMetaArena::Block* block = excess) {
            excess = block->next;
            std::free(block);
        }
    }

private:
    std::mutex m_mutex;
    nMetaArena::Block* m_head = nullptr;
    size_t m_bytes = 0;
    size_t m_bound = kKeptFloor;
};

nMetaArena* nMetaArena::Create() { return new (std::nothrow) nMetaArena(); }

nMetaArena::~nMetaArena() { nMetaArenaBlocks::Get().Keep(m_blocks); }

void nMetaArena::Release(int64_t count) {
    if (count > 0 && m_references.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

bool nMetaArena::Grow(size_t at_least) {
    size_t size = m_next_block_size;
    const size_t needed = at_least + sizeof(Block) + alignof(std::max_align_t);
    if (size < needed) size = needed;
    Block* block = nMetaArenaBlocks::Get().Take(size);
    if (block) {
        // A larger kept block counts as the step it stands for.
        size = block->size;
    } else {
        block = static_cast<Block*>(std::malloc(size));
        if (!block) return false;
        block->size = size;
    }
    block->next = m_blocks;
    m_blocks = block;
    m_cursor = reinterpret_cast<char*>(block + 1);
    m_end = reinterpret_cast<char*>(block) + size;
    while (m_next_block_size <= size && m_next_block_size < kLargestBlock) m_next_block_size *= 2;
    return true;
}

void* nMetaArena::AllocateInNewBlock(size_t size, size_t alignment) {
    if (!Grow(size + alignment)) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(m_cursor);
    char* p = m_cursor + ((alignment - at % alignment) % alignment);
    m_cursor = p + size;
    return p;
}

bool nMetaArena::SetString(nMetaTag* tag, const char* begin, size_t length) {
    if (tag->GetArena() != this) {
        tag->m_value.SetString(nString(begin, begin + length).CStr());
        return true;
    }
    char* text = CopyText(begin, length);
    if (!text) return false;
    tag->m_value.SetStringBorrowed(text, static_cast<int32_t>(length));
    return true;
}

void nMetaArena::Attach(nMetaFile* document, nMetaArena* arena) {
    if (document->m_arena) document->m_arena->Release();
    document->m_arena = arena;
}

void nMetaArena::Detach(nMetaFile* document) { Attach(document, nullptr); }
