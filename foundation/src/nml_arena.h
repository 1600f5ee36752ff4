// Storage of parsed documents: tags, names and string values of one parse
// come from large blocks owned together, so a parse allocates a few blocks
// instead of a few heap blocks per tag, and a document is freed without
// freeing its tags one by one.
//
// Tags of an arena may outlive the document that parsed them (they can be
// unlinked and kept, or moved into another document, as #include does), so
// the arena counts one reference for the document and one for every live
// tag, and goes when the last of them does.
#pragma once

#include "foundation/nml.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

class nMetaArena {
public:
    // A new arena holding one reference, for the caller; null when memory
    // is exhausted.
    static nMetaArena* Create();

    void Release(int64_t count = 1);

    // A new empty tag in the arena, or null when memory is exhausted. Only
    // the thread that fills the arena calls this, before any of its tags is
    // handed to code that could free them on another thread.
    nMetaTag* NewTag();
    // A terminated copy of [begin, begin + length), or null.
    char* CopyText(const char* begin, size_t length) {
        auto* text = static_cast<char*>(Allocate(length + 1, 1));
        if (!text) return nullptr;
        // Names and short strings: a loop beats a call.
        if (length < 16) {
            for (size_t i = 0; i < length; ++i) text[i] = begin[i];
        } else {
            std::memcpy(text, begin, length);
        }
        text[length] = '\0';
        return text;
    }
    // The tag's name and string value, kept in the arena when the tag is
    // one of its own and copied to the heap otherwise. False when memory is
    // exhausted. The text from begin to readable_end may be read.
    bool SetName(nMetaTag* tag, const char* begin, size_t length, const char* readable_end);
    // The list for the tag's children: a record in the arena for a tag of
    // its own that has none yet, else the tag's own list.
    [[gnu::always_inline]] nLinkedListId& Children(nMetaTag* tag) {
        if (nMetaTag::Node* node = tag->GetNode()) return node->list;
        if (tag->m_extra != (reinterpret_cast<uintptr_t>(this) | nMetaTag::kStorageBit))
            return tag->GetChildren();
        void* place = Allocate(sizeof(nMetaTag::Node), alignof(nMetaTag::Node));
        if (!place) return tag->GetChildren();
        auto* node = new (place) nMetaTag::Node();
        node->storage = reinterpret_cast<uintptr_t>(this) | nMetaTag::kStorageBit;
        tag->m_extra = reinterpret_cast<uintptr_t>(node);
        return node->list;
    }
    bool SetString(nMetaTag* tag, const char* begin, size_t length);

    // Makes arena (with the caller's reference) the document's storage,
    // releasing the one it had; Detach only releases.
    static void Attach(nMetaFile* document, nMetaArena* arena);
    static void Detach(nMetaFile* document);

    nMetaArena(const nMetaArena&) = delete;
    nMetaArena& operator=(const nMetaArena&) = delete;

private:
    friend class nMetaArenaBlocks;
    struct Block {
        Block* next;
        size_t size;
    };

    nMetaArena() = default;
    ~nMetaArena();
    void* Allocate(size_t size, size_t alignment) {
        if (m_cursor) {
            const auto at = reinterpret_cast<uintptr_t>(m_cursor);
            char* p = m_cursor + ((alignment - at % alignment) % alignment);
            if (size <= static_cast<size_t>(m_end - p)) {
                m_cursor = p + size;
                return p;
            }
        }
        return AllocateInNewBlock(size, alignment);
    }
    void* AllocateInNewBlock(size_t size, size_t alignment);
    bool Grow(size_t at_least);
    // The arena's copy of a name, shared by every tag of that name: a
    // document repeats a few names over and over, and names are never
    // written in place. readable_end bounds what may be read past the name
    // (the end of the text it lies in). Null when memory is exhausted.
    const char* Name(const char* begin, size_t length, const char* readable_end);

    // Names met so far, each in the slot its characters select; a name
    // that is not in its slot gets a copy of its own and takes the slot.
    // A short name is held as two words, so that it is found with two
    // compares instead of a loop.
    struct NameSlot {
        uint64_t words[2];
        size_t length;
        const char* text;
    };
    static constexpr size_t kNameSlots = 256;
    static constexpr size_t kSharedNameLength = 16;

    std::atomic<int64_t> m_references{1};
    Block* m_blocks = nullptr;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    size_t m_next_block_size = size_t{64} << 10;
    NameSlot m_names[kNameSlots] = {};
};

[[gnu::always_inline]] inline nMetaTag* nMetaArena::NewTag() {
    void* place = Allocate(sizeof(nMetaTag), alignof(nMetaTag));
    if (!place) return nullptr;
    // Default-initialised: every member has its initialiser, and a zero fill
    // first would write each new tag twice.
    auto* tag = new (place) nMetaTag;
    tag->m_extra = reinterpret_cast<uintptr_t>(this) | nMetaTag::kStorageBit;
    // No other thread holds a tag of this arena yet (see the header).
    m_references.store(m_references.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return tag;
}

[[gnu::always_inline]] inline bool nMetaArena::SetName(nMetaTag* tag, const char* begin,
                                                       size_t length, const char* readable_end) {
    // Only a tag of this arena keeps the arena alive for its name.
    if (tag->GetArena() != this) {
        tag->SetName(nString(begin, begin + length));
        return true;
    }
    const char* text = Name(begin, length, readable_end);
    if (!text) return false;
    // Borrowed text is never written through the string.
    tag->m_id.BorrowText(const_cast<char*>(text), static_cast<int32_t>(length));
    return true;
}

[[gnu::always_inline]] inline const char* nMetaArena::Name(const char* begin, size_t length,
                                                           const char* readable_end) {
    if constexpr (std::endian::native != std::endian::little) return CopyText(begin, length);
    if (length == 0 || length > kSharedNameLength ||
        readable_end - begin < static_cast<ptrdiff_t>(kSharedNameLength))
        return CopyText(begin, length);
    // The name's characters as two words, the bytes after it cleared.
    uint64_t words[2];
    std::memcpy(words, begin, sizeof words);
    if (length < 8) {
        words[0] &= (uint64_t{1} << (length * 8)) - 1;
        words[1] = 0;
    } else if (length < 16) {
        words[1] &= (uint64_t{1} << ((length - 8) * 8)) - 1;
    }
    const uint64_t mixed = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
    NameSlot& slot = m_names[mixed >> 56];
    if (slot.words[0] == words[0] && slot.words[1] == words[1] && slot.length == length)
        return slot.text;
    char* text = CopyText(begin, length);
    if (text) slot = {{words[0], words[1]}, length, text};
    return text;
}
