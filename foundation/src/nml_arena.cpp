#include "nml_arena.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kLargestBlock = 16u << 20;

} // namespace

nMetaArena* nMetaArena::Create() { return new (std::nothrow) nMetaArena(); }

nMetaArena::~nMetaArena() {
    while (Block* block = m_blocks) {
        m_blocks = block->next;
        std::free(block);
    }
}

void nMetaArena::Release(int64_t count) {
    if (count > 0 && m_references.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

bool nMetaArena::Grow(size_t at_least) {
    size_t size = m_next_block_size;
    const size_t needed = at_least + sizeof(Block) + alignof(std::max_align_t);
    if (size < needed) size = needed;
    auto* block = static_cast<Block*>(std::malloc(size));
    if (!block) return false;
    block->next = m_blocks;
    block->size = size;
    m_blocks = block;
    m_cursor = reinterpret_cast<char*>(block + 1);
    m_end = reinterpret_cast<char*>(block) + size;
    if (m_next_block_size < kLargestBlock) m_next_block_size *= 2;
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
    if (tag->m_arena != this) {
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
