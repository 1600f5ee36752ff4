// The engine's containers:
//  - nList<T>: a doubly linked list of heap nodes owned by the list; T is a
//    pointer type (the pointed objects are not owned) or nString.
//  - nPooledList<T>: an nList whose nodes come from blocks the list owns.
//  - nLinkedList / nLinkedListId: intrusive lists of nLinkedListEntry and
//    nLinkedListEntryId objects, owned unless marked otherwise; the Id form
//    is searched by name.
//  - nArray<T> / nArrayList: pointer arrays with stable storage slots, a
//    logical order and a stack of free slots.
//  - nPodArray<T>: a plain counted block.
#pragma once

#include "foundation/strings.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#define OV_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_POOL_ASAN 1
#endif
#endif
#ifdef OV_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

// ---------------------------------------------------------------------------
// nList<T>

template <class T> struct nListNode {
    T item;
    nListNode* prev;
    nListNode* next;
};

// {current, next}; both null mean not started. The successor is remembered
// before an item is handed out, so the walker may remove that item's node.
template <class T> struct nListIterator {
    nListNode<T>* current = nullptr;
    nListNode<T>* next = nullptr;

    void Init(nListNode<T>* node) {
        current = node;
        next = node ? node->next : nullptr;
    }
};

template <class T> class nList {
public:
    using Node = nListNode<T>;
    using Iterator = nListIterator<T>;

    nList() = default;
    virtual ~nList() { Clear(); }
    nList(const nList&) = delete;
    nList& operator=(const nList&) = delete;

    uint32_t GetCount() const { return m_count; }
    Node* GetHead() const { return m_head; }
    Node* GetTail() const { return m_tail; }

    // New node before `before` (null: at the head); null when memory is
    // exhausted, the list then being unchanged.
    Node* InsertBefore(const T& item, Node* before = nullptr) {
        if (!before) before = m_head;
        return LinkNew(item, before ? before->prev : nullptr, before);
    }

    // New node after `after` (null: at the tail).
    Node* InsertAfter(const T& item, Node* after = nullptr) {
        if (!after) after = m_tail;
        return LinkNew(item, after, after ? after->next : nullptr);
    }

    // Unlinks and frees the first node holding item.
    bool Remove(const T& item) {
        Node* node = FindNode(item);
        if (!node) return false;
        Unlink(node);
        FreeNode(node);
        return true;
    }

    // Unlinks a node of this list without freeing it; the caller frees it
    // with FreeNode.
    void Unlink(Node* node) {
        if (!node) return;
        if (node->prev)
            node->prev->next = node->next;
        else
            m_head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            m_tail = node->prev;
        node->prev = node->next = nullptr;
        --m_count;
    }

    // Frees a node made by this list once it is unlinked.
    virtual void FreeNode(Node* node) { delete node; }

    // Unlinks a node of this list and frees it.
    void RemoveNode(Node* node) {
        Unlink(node);
        FreeNode(node);
    }

    // Frees every node (not what pointer items point to).
    void Clear() {
        Node* node = m_head;
        while (node) {
            Node* next = node->next;
            FreeNode(node);
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }

    Node* FindNode(const T& item) const {
        for (Node* node = m_head; node; node = node->next)
            if (node->item == item) return node;
        return nullptr;
    }
    bool Contains(const T& item) const { return FindNode(item) != nullptr; }

    // Null past the end.
    Node* GetNodeAt(uint32_t index) const {
        if (index >= m_count) return nullptr;
        Node* node = m_head;
        while (index-- && node) node = node->next;
        return node;
    }
    // The item at index; a null (or empty) item past the end.
    T GetAtIndex(uint32_t index) const {
        Node* node = GetNodeAt(index);
        return node ? node->item : T();
    }

    // Iteration step: the next node, or null at the end.
    Node* NextNode(Iterator& it) const {
        Node* node = it.current ? it.next : m_head;
        it.current = node;
        it.next = node ? node->next : nullptr;
        return node;
    }
    // Iteration step of pointer lists: the next item, or null at the end.
    T GetNext(Iterator& it) const {
        Node* node = NextNode(it);
        return node ? node->item : T();
    }

    // String lists: adds a copy at the tail (or the head); unless duplicates
    // are allowed an equal string's node is returned and nothing is added.
    Node* Add(const nString& text, bool at_end = true,
              bool allow_duplicates = false) requires std::is_same_v<T, nString> {
        if (!allow_duplicates) {
            for (Node* node = m_head; node; node = node->next)
                if (node->item.EqualsCStr(text.CStr())) return node;
        }
        return at_end ? InsertAfter(text, nullptr) : InsertBefore(text, nullptr);
    }
    // String lists: the first node whose string equals text.
    Node* Find(const nString& text) const requires std::is_same_v<T, nString> {
        for (Node* node = m_head; node; node = node->next)
            if (node->item.EqualsCStr(text.CStr())) return node;
        return nullptr;
    }

protected:
    // A node holding item, unlinked; null when memory is exhausted.
    virtual Node* NewNode(const T& item) { return new (std::nothrow) Node{item, nullptr, nullptr}; }

    // Links a node made with new (a fresh one, or one kept from DetachAll)
    // between two neighbours (null: the list's end on that side).
    Node* LinkNode(Node* node, Node* prev, Node* next) {
        node->prev = prev;
        node->next = next;
        if (prev)
            prev->next = node;
        else
            m_head = node;
        if (next)
            next->prev = node;
        else
            m_tail = node;
        ++m_count;
        return node;
    }
    // Empties the list without freeing its nodes; returns the former head,
    // the nodes still chained by next.
    Node* DetachAll() {
        Node* head = m_head;
        m_head = m_tail = nullptr;
        m_count = 0;
        return head;
    }

private:
    Node* LinkNew(const T& item, Node* prev, Node* next) {
        Node* node = NewNode(item);
        return node ? LinkNode(node, prev, next) : nullptr;
    }

    uint32_t m_count = 0;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};

// The nodes of a long list walked every frame: taken from blocks the list
// owns, in address order, so that a walk reads its nodes one after another
// instead of one cache line each, scattered over the heap between the
// objects they point to. A freed node is kept for the next insert; the
// blocks go once no node is left. Everything else is nList's, the walker's
// right to remove the item it was handed included; a node unlinked by hand
// goes back through FreeNode, never delete.
template <class T> struct nListLookahead;

template <class T> class nPooledList : public nList<T> {
public:
    using Node = nListNode<T>;

    nPooledList() = default;
    ~nPooledList() override {
        this->Clear();
        ReleaseBlocks();
    }

    // Iteration step, as nList::GetNext, that also sets *ahead to the item
    // `distance` places further on (null past the end), for the walker to
    // ask the memory for it before it gets there.
    T GetNext(nListLookahead<T>& walk, uint32_t distance, T* ahead) const;
    using nList<T>::GetNext;

    void FreeNode(Node* node) override {
        if (!node) return;
        ++m_freed;
        node->~Node();
        Slot* slot = ::new (static_cast<void*>(node)) Slot{m_free};
        m_free = slot;
        Poison(slot);
        if (--m_live == 0) ReleaseBlocks();
    }

protected:
    Node* NewNode(const T& item) override {
        void* memory = TakeSlot();
        if (!memory) return nullptr;
        ++m_live;
        return ::new (memory) Node{item, nullptr, nullptr};
    }

private:
    struct Slot {
        Slot* next;
    };
    // A block's header; its nodes follow it.
    struct alignas(std::max_align_t) Block {
        Block* next;
        uint32_t capacity;
        uint32_t used;
    };
    static_assert(alignof(Node) <= alignof(Block) && sizeof(Slot) <= sizeof(Node));
    static constexpr uint32_t kFirstBlock = 16;
    static constexpr uint32_t kLargestBlock = 4096;

    static Node* NodesOf(Block* block) { return reinterpret_cast<Node*>(block + 1); }

    void* TakeSlot() {
        if (Slot* slot = m_free) {
            Unpoison(slot);
            m_free = slot->next;
            return slot;
        }
        if (!m_blocks || m_blocks->used == m_blocks->capacity) {
            // Each block as large as all before it: few blocks for a long
            // list, little unused room for a short one.
            uint32_t capacity = m_capacity < kFirstBlock     ? kFirstBlock
                                : m_capacity > kLargestBlock ? kLargestBlock
                                                             : m_capacity;
            void* memory = ::operator new(sizeof(Block) + sizeof(Node) * std::size_t(capacity),
                                          std::nothrow);
            if (!memory) return nullptr;
            m_blocks = ::new (memory) Block{m_blocks, capacity, 0};
            m_capacity += capacity;
            Poison(NodesOf(m_blocks), sizeof(Node) * std::size_t(capacity));
        }
        Node* node = NodesOf(m_blocks) + m_blocks->used++;
        Unpoison(node);
        return node;
    }

    void ReleaseBlocks() {
        while (Block* block = m_blocks) {
            m_blocks = block->next;
            Unpoison(NodesOf(block), sizeof(Node) * std::size_t(block->capacity));
            ::operator delete(block);
        }
        m_free = nullptr;
        m_capacity = 0;
    }

    // Sanitizer builds see a freed node, and a block's nodes not handed out
    // yet, as freed memory.
    static void Poison([[maybe_unused]] void* memory,
                       [[maybe_unused]] std::size_t bytes = sizeof(Node)) {
#ifdef OV_POOL_ASAN
        ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
    }
    static void Unpoison([[maybe_unused]] void* memory,
                         [[maybe_unused]] std::size_t bytes = sizeof(Node)) {
#ifdef OV_POOL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
    }

    Block* m_blocks = nullptr;
    Slot* m_free = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_live = 0;
    // Nodes ever freed: a walk's lead node is only followed while no node
    // was freed since it was found.
    uint64_t m_freed = 0;
};

template <class T> struct nListLookahead {
    nListIterator<T> it;
    nListNode<T>* lead = nullptr;
    uint64_t freed = 0;
};

template <class T>
T nPooledList<T>::GetNext(nListLookahead<T>& walk, uint32_t distance, T* ahead) const {
    const bool started = walk.it.current != nullptr;
    Node* node = this->NextNode(walk.it);
    if (!node) {
        *ahead = T();
        return T();
    }
    if (started && walk.freed == m_freed) {
        // Still linked (or unlinked, its next then null): one step on.
        if (walk.lead) walk.lead = walk.lead->next;
    } else {
        // The first step, or a node was freed (perhaps the lead's): found
        // again from the walker's own node, every node on the way linked.
        walk.lead = node;
        for (uint32_t i = 0; i < distance && walk.lead; ++i) walk.lead = walk.lead->next;
        walk.freed = m_freed;
    }
    *ahead = walk.lead ? walk.lead->item : T();
    return node->item;
}

// ---------------------------------------------------------------------------
// Intrusive lists

class nLinkedList;

class nLinkedListEntry {
public:
    nLinkedListEntry() = default;
    // An entry destroyed while linked leaves its list first.
    virtual ~nLinkedListEntry();
    // A copy is a new entry that belongs to no list.
    nLinkedListEntry(const nLinkedListEntry&) : nLinkedListEntry() {}
    nLinkedListEntry& operator=(const nLinkedListEntry&) { return *this; }

    nLinkedListEntry* GetPrev() const { return m_prev; }
    nLinkedListEntry* GetNext() const { return m_next; }
    // The list the entry is linked in, or null.
    nLinkedList* GetOwner() const { return m_owner; }

private:
    friend class nLinkedList;
    nLinkedListEntry* m_prev = nullptr;
    nLinkedListEntry* m_next = nullptr;
    nLinkedList* m_owner = nullptr;
};

class nLinkedListEntryId : public nLinkedListEntry {
public:
    nLinkedListEntryId() = default;
    explicit nLinkedListEntryId(const char* id) : m_id(id) {}

    const nString& GetId() const { return m_id; }
    void SetId(const char* id) { m_id.AssignCStr(id); }
    void SetId(const nString& id) { m_id.Assign(id); }

protected:
    nString m_id;
};

struct nLinkedListIterator {
    nLinkedListEntry* current = nullptr;
    nLinkedListEntry* next = nullptr;
};

class nLinkedList {
public:
    nLinkedList() = default;
    virtual ~nLinkedList() { Clear(true); }
    nLinkedList(const nLinkedList&) = delete;
    nLinkedList& operator=(const nLinkedList&) = delete;

    int32_t GetCount() const { return m_count; }
    nLinkedListEntry* GetHead() const { return m_head; }
    nLinkedListEntry* GetTail() const { return m_tail; }
    bool GetNoDelete() const { return m_no_delete; }
    // When set the list never deletes its entries.
    void SetNoDelete(bool no_delete) { m_no_delete = no_delete; }

    // Links entry at the tail (or the head). An entry already in this list
    // is returned as it is; an entry of another list, or null, gives null.
    // allow_duplicates is accepted for callers that know the entry is
    // unlinked; membership is checked in constant time either way.
    nLinkedListEntry* Add(nLinkedListEntry* entry, bool at_end = true,
                          bool allow_duplicates = false);
    // Link entry next to position (an entry of this list); null when either
    // is null, position is not in the list or entry is linked already.
    nLinkedListEntry* InsertBefore(nLinkedListEntry* entry, nLinkedListEntry* position,
                                   bool allow_duplicates = false);
    nLinkedListEntry* InsertAfter(nLinkedListEntry* entry, nLinkedListEntry* position,
                                  bool allow_duplicates = false);
    // Unlinks an entry of this list; never deletes.
    bool Remove(nLinkedListEntry* entry);
    // Remove, then delete when asked and the list owns its entries.
    bool RemoveAndDelete(nLinkedListEntry* entry, bool delete_entry = true);
    // Unlinks every entry, deleting them when asked and owned.
    void Clear(bool delete_entries = true);
    // Empties the list without touching its entries and returns the first:
    // they keep their links to one another (walk them with GetNext) and to
    // this list. For owners that dispose of entries wholesale: each entry
    // must then be let go with its memory, or passed to Forget before it is
    // destroyed or linked anywhere.
    nLinkedListEntry* DetachEntries() {
        nLinkedListEntry* head = m_head;
        m_head = m_tail = nullptr;
        m_count = 0;
        return head;
    }
    static void Forget(nLinkedListEntry* entry) {
        entry->m_prev = entry->m_next = nullptr;
        entry->m_owner = nullptr;
    }
    // Null with a logged error past the end.
    nLinkedListEntry* GetAt(int32_t index) const;
    // Iteration step, as nList::NextNode.
    nLinkedListEntry* Iterate(nLinkedListIterator& it) const;
    bool Contains(const nLinkedListEntry* entry) const { return entry && entry->m_owner == this; }
    // Recounts from the head and stores the count.
    int32_t Recount();

private:
    void LinkBetween(nLinkedListEntry* entry, nLinkedListEntry* prev, nLinkedListEntry* next);

    // The count beside the flag: every document tag holds one of these.
    nLinkedListEntry* m_head = nullptr;
    nLinkedListEntry* m_tail = nullptr;
    int32_t m_count = 0;
    bool m_no_delete = false;
};

// An nLinkedList of nLinkedListEntryId entries, searched by id.
class nLinkedListId : public nLinkedList {
public:
    nLinkedListEntryId* GetHeadId() const { return static_cast<nLinkedListEntryId*>(GetHead()); }
    static nLinkedListEntryId* NextId(const nLinkedListEntry* entry) {
        return entry ? static_cast<nLinkedListEntryId*>(entry->GetNext()) : nullptr;
    }

    // The first entry whose id equals name; logs a warning when asked and
    // nothing matches.
    nLinkedListEntryId* Find(const nString& name, bool report = false) const;
    nLinkedListEntryId* FindCStr(const char* name, bool report = false) const;
};

// ---------------------------------------------------------------------------
// Slot arrays

// Base of the elements of an nArrayList; deleted through it.
class nArrayEntry {
public:
    virtual ~nArrayEntry() = default;
    // The name nArrayList::FindById looks for; none by default.
    virtual const char* GetArrayId() const { return nullptr; }
};

// The layout and logic shared by nArray<T> and nArrayList.
class nArrayBase {
public:
    nArrayBase(const nArrayBase&) = delete;
    nArrayBase& operator=(const nArrayBase&) = delete;

    uint32_t GetCount() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }

    // Removes the element at a logical index; its slot goes back on the free
    // stack. False (with a logged warning) for an index at or past the count.
    bool RemoveAt(uint32_t index);

protected:
    explicit nArrayBase(const char* resize_failure) : m_resize_failure(resize_failure) {}
    ~nArrayBase() { FreeTables(); }

    void* GetSlot(uint32_t index) const;
    bool AppendSlot(void* element, uint32_t grown_capacity, bool allow_grow);
    bool InsertSlot(uint32_t index, void* element, uint32_t grown_capacity, bool allow_grow);
    // Logical index of element, or -1.
    int64_t IndexOf(const void* element) const;
    void* SlotAt(uint32_t index) const { return m_slots[m_order[index]]; }
    void ClearSlotAt(uint32_t index) { m_slots[m_order[index]] = nullptr; }
    bool ResizeTables(uint32_t capacity);
    void FreeTables();

private:
    const char* m_resize_failure;
    void** m_slots = nullptr;
    uint32_t* m_order = nullptr;
    uint32_t* m_free = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
};

// T is a pointer type; the array does not own what the elements point to.
template <class T> class nArray : public nArrayBase {
public:
    nArray() : nArrayBase("Failed to resize array.") {}
    virtual ~nArray() = default;

    // Null with a logged warning at or past the count.
    T Get(uint32_t index) const { return static_cast<T>(GetSlot(index)); }
    // Grows to 2 * capacity + 4 when full and growth is allowed.
    bool Append(T element, bool allow_grow = true) {
        return AppendSlot(const_cast<void*>(static_cast<const void*>(element)),
                          2 * GetCapacity() + 4, allow_grow);
    }
    bool Resize(uint32_t capacity) { return ResizeTables(capacity); }
    void Free() { FreeTables(); }
};

class nArrayList : public nArrayBase {
public:
    explicit nArrayList(uint32_t capacity = 0);
    virtual ~nArrayList() { Clear(true); }

    nArrayEntry* Get(uint32_t index) const { return static_cast<nArrayEntry*>(GetSlot(index)); }
    bool Append(nArrayEntry* entry, bool allow_grow = true);
    // Inserts at a logical index (at most the count); grows to 2 * capacity
    // when full and growth is allowed.
    bool InsertAt(uint32_t index, nArrayEntry* entry, bool allow_grow = true);
    // Removes an element found by pointer; false when absent.
    bool RemoveEntry(nArrayEntry* entry);
    // Shrinks a sparse array first, then removes, then deletes when asked.
    bool Remove(nArrayEntry* entry, bool delete_entry = true);
    nArrayEntry* FindById(const char* name, bool report = false) const;
    bool Resize(uint32_t capacity) { return ResizeTables(capacity); }
    // Deletes every element when asked, then frees the tables.
    void Clear(bool delete_entries = true);
};

// A plain counted block.
template <class T> struct nPodArray {
    uint32_t count = 0;
    T* data = nullptr;

    nPodArray() = default;
    ~nPodArray() { Free(); }
    nPodArray(const nPodArray&) = delete;
    nPodArray& operator=(const nPodArray&) = delete;

    // Replaces the block by count value-initialised elements.
    bool Allocate(uint32_t new_count) {
        Free();
        if (new_count == 0) return true;
        data = new (std::nothrow) T[new_count]();
        if (!data) return false;
        count = new_count;
        return true;
    }
    void Free() {
        delete[] data;
        data = nullptr;
        count = 0;
    }
};
