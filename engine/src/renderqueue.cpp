#include "engine/renderqueue.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Sanitizer builds keep every block on the heap, so that a use after free
// is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepFreedPrimitives = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepFreedPrimitives = false;
#else
constexpr bool kKeepFreedPrimitives = true;
#endif
#else
constexpr bool kKeepFreedPrimitives = true;
#endif

// Freed primitive blocks of this thread. Each block is a heap block of its
// own, so one freed on another thread than it was made on is as good as any.
// They are kept in an array rather than chained through the blocks: taking
// one then reads no freed block, where a chain would make every take wait
// on a cache miss. Nothing here has a destructor, so a primitive freed while
// the program ends is still handled; what is kept then goes with the
// process.
struct FreedPrimitives {
    void** blocks;
    std::size_t count;
    std::size_t capacity;
};

thread_local FreedPrimitives g_freed = {nullptr, 0, 0};

void* TakeFreedPrimitive() { return g_freed.count ? g_freed.blocks[--g_freed.count] : nullptr; }

bool KeepFreedPrimitive(void* block) {
    if (g_freed.count == g_freed.capacity) {
        const std::size_t capacity = g_freed.capacity ? 2 * g_freed.capacity : 1024;
        void* grown = std::realloc(g_freed.blocks, capacity * sizeof(void*));
        if (!grown) return false;
        g_freed.blocks = static_cast<void**>(grown);
        g_freed.capacity = capacity;
    }
    g_freed.blocks[g_freed.count++] = block;
    return true;
}

} // namespace

void* nRenderablePrimitive::operator new(std::size_t size) {
    if (size == sizeof(nRenderablePrimitive))
        if (void* block = TakeFreedPrimitive()) return block;
    return ::operator new(size);
}

void* nRenderablePrimitive::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size == sizeof(nRenderablePrimitive))
        if (void* block = TakeFreedPrimitive()) return block;
    return ::operator new(size, std::nothrow);
}

void nRenderablePrimitive::operator delete(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (kKeepFreedPrimitives && size == sizeof(nRenderablePrimitive)) {
        if (KeepFreedPrimitive(block)) return;
    }
    ::operator delete(block);
}

nPrimitiveList::~nPrimitiveList() {
    while (Node* node = m_spare) {
        m_spare = node->next;
        delete node;
    }
}

nPrimitiveList::Node* nPrimitiveList::TakeNode(nRenderablePrimitive* item) {
    Node* node = m_spare;
    if (node) {
        m_spare = node->next;
        node->item = item;
        return node;
    }
    return new (std::nothrow) Node{item, nullptr, nullptr};
}

nPrimitiveList::Node* nPrimitiveList::InsertAfter(nRenderablePrimitive* item, Node* after) {
    if (!after) after = GetTail();
    Node* node = TakeNode(item);
    return node ? LinkNode(node, after, after ? after->next : nullptr) : nullptr;
}

nPrimitiveList::Node* nPrimitiveList::InsertBefore(nRenderablePrimitive* item, Node* before) {
    if (!before) before = GetHead();
    Node* node = TakeNode(item);
    return node ? LinkNode(node, before ? before->prev : nullptr, before) : nullptr;
}

void nPrimitiveList::Clear() {
    Node* tail = GetTail();
    Node* head = DetachAll();
    if (!head) return;
    tail->next = m_spare;
    m_spare = head;
}

namespace {

// The sort reads each primitive once: its key goes into a packed array beside
// its queue position, and the passes run over that array alone. The arrays
// live from frame to frame, so a steady scene allocates nothing here.
struct SortScratch {
    std::vector<nRenderablePrimitive*> items;
    std::vector<float> keys;
    std::vector<uint64_t> packed;
    std::vector<uint64_t> spare;
};

SortScratch& Scratch() {
    static thread_local SortScratch scratch;
    return scratch;
}

// An unsigned key that orders as the float does. -0 and +0 compare equal as
// floats, so both map to the same key.
uint32_t OrderedBits(float key) {
    uint32_t bits = 0;
    std::memcpy(&bits, &key, sizeof bits);
    if (bits == 0x80000000u) bits = 0;
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// Stable least-significant-digit radix sort of 64-bit values on their bits
// from low_bit up, in digits of 8 bits (256 buckets keep the scatter within
// reach of the TLB at a million items), up to the highest bit in which the
// values differ.
void RadixSort(std::vector<uint64_t>& data, std::vector<uint64_t>& spare, int low_bit) {
    constexpr int kBits = 8;
    constexpr uint32_t kBuckets = 1u << kBits;
    constexpr int kMaxPasses = (64 + kBits - 1) / kBits;
    const std::size_t count = data.size();
    if (count < 2) return;
    // Only the digits up to the highest bit in which two values differ.
    uint64_t differing = 0;
    for (const uint64_t value : data) differing |= value ^ data[0];
    differing >>= low_bit;
    if (!differing) return;
    const int width = 64 - __builtin_clzll(differing);
    const int passes = (width + kBits - 1) / kBits;
    spare.resize(count);
    static thread_local uint32_t histogram[kMaxPasses][kBuckets];
    for (int pass = 0; pass < passes; ++pass)
        std::memset(histogram[pass], 0, sizeof histogram[pass]);
    for (const uint64_t value : data)
        for (int pass = 0; pass < passes; ++pass)
            ++histogram[pass][(value >> (low_bit + pass * kBits)) & (kBuckets - 1)];
    for (int pass = 0; pass < passes; ++pass) {
        uint32_t* counts = histogram[pass];
        const int shift = low_bit + pass * kBits;
        uint32_t offset = 0;
        for (uint32_t b = 0; b < kBuckets; ++b) {
            const uint32_t n = counts[b];
            counts[b] = offset;
            offset += n;
        }
        for (const uint64_t value : data)
            spare[counts[(value >> shift) & (kBuckets - 1)]++] = value;
        data.swap(spare);
    }
}

// The bottom-up merge over the packed keys: a later run's element goes ahead
// only when the earlier key minus the later one is greater than 0. Used when
// a key is NaN, where no ordering of the keys exists and only the merge
// itself defines the result.
void MergeSortKeys(const std::vector<float>& keys, std::vector<uint64_t>& order,
                   std::vector<uint64_t>& spare) {
    const std::size_t count = order.size();
    spare.resize(count);
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t start = 0; start < count; start += 2 * width) {
            const std::size_t mid = start + width < count ? start + width : count;
            const std::size_t end = start + 2 * width < count ? start + 2 * width : count;
            std::size_t a = start, b = mid, out = start;
            while (a < mid && b < end) {
                const float ek = keys[static_cast<uint32_t>(order[a])];
                const float lk = keys[static_cast<uint32_t>(order[b])];
                spare[out++] = ek - lk > 0.0f ? order[b++] : order[a++];
            }
            while (a < mid) spare[out++] = order[a++];
            while (b < end) spare[out++] = order[b++];
        }
        order.swap(spare);
    }
}

} // namespace

void SortPrimitiveList(nPrimitiveList* list) {
    if (!list || list->GetCount() < 2) return;
    SortScratch& s = Scratch();
    const std::size_t count = list->GetCount();
    s.items.resize(count);
    s.keys.resize(count);
    s.packed.resize(count);
    bool has_nan = false;
    std::size_t i = 0;
    for (nPrimitiveList::Node* node = list->GetHead(); node; node = node->next, ++i) {
        nRenderablePrimitive* primitive = node->item;
        const float key = primitive ? primitive->sort_key : 0.0f;
        s.items[i] = primitive;
        s.keys[i] = key;
        has_nan |= std::isnan(key);
        s.packed[i] = static_cast<uint64_t>(OrderedBits(key)) << 32 | i;
    }

    // Without NaN the merge's test is the plain float order, a strict weak
    // order under which every stable sort gives the same result.
    if (has_nan) {
        for (i = 0; i < count; ++i) s.packed[i] = i;
        MergeSortKeys(s.keys, s.packed, s.spare);
    } else {
        RadixSort(s.packed, s.spare, 32);
    }

    // The nodes stay; only the primitives they hold move.
    i = 0;
    for (nPrimitiveList::Node* node = list->GetHead(); node; node = node->next)
        node->item = s.items[static_cast<uint32_t>(s.packed[i++])];
}

void FreePrimitiveList(nPrimitiveList* list) {
    if (!list) return;
    if (list->GetCount() < 2) {
        nPrimitiveList::Iterator it;
        while (nRenderablePrimitive* primitive = list->GetNext(it)) delete primitive;
        list->Clear();
        return;
    }
    // Freed from the highest address down, the blocks come back lowest
    // first: the next frame's primitives then lie in memory in the order
    // they are made, and the sort reads their keys front to back. Blocks are
    // at least 16 bytes apart, so the lowest 4 bits of an address carry no
    // order.
    SortScratch& s = Scratch();
    s.packed.clear();
    for (nPrimitiveList::Node* node = list->GetHead(); node; node = node->next)
        s.packed.push_back(reinterpret_cast<uintptr_t>(node->item));
    list->Clear();
    RadixSort(s.packed, s.spare, 4);
    for (std::size_t i = s.packed.size(); i-- > 0;)
        delete reinterpret_cast<nRenderablePrimitive*>(static_cast<uintptr_t>(s.packed[i]));
}
