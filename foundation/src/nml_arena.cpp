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

void* nMetaArena::Allocate(size_t size, size_t alignment) {
    auto aligned = [alignment](char* p) {
        const auto at = reinterpret_cast<uintptr_t>(p);
        return p + ((alignment - at % alignment) % alignment);
    };
    char* p = m_cursor ? aligned(m_cursor) : nullptr;
    if (!p || size > static_cast<size_t>(m_end - p)) {
        if (!Grow(size + alignment)) return nullptr;
        p = aligned(m_cursor);
    }
    m_cursor = p + size;
    return p;
}

nMetaTag* nMetaArena::NewTag() {
    void* place = Allocate(sizeof(nMetaTag), alignof(nMetaTag));
    if (!place) return nullptr;
    auto* tag = new (place) nMetaTag();
    tag->m_arena = this;
    // No other thread holds a tag of this arena yet (see the header).
    m_references.store(m_references.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return tag;
}

char* nMetaArena::CopyText(const char* begin, size_t length) {
    auto* text = static_cast<char*>(Allocate(length + 1, 1));
    if (!text) return nullptr;
    if (length) std::memcpy(text, begin, length);
    text[length] = '\0';
    return text;
}

bool nMetaArena::SetName(nMetaTag* tag, const char* begin, size_t length) {
    // Only a tag of this arena keeps the arena alive for its name.
    if (tag->m_arena != this) {
        tag->SetName(nString(begin, begin + length));
        return true;
    }
    char* text = CopyText(begin, length);
    if (!text) return false;
    tag->m_id.BorrowText(text, static_cast<int32_t>(length));
    return true;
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
