#include "foundation/containers.h"

#include "foundation/log.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Intrusive lists

nLinkedListEntry::~nLinkedListEntry() {
    if (m_owner) m_owner->Remove(this);
}

void nLinkedList::LinkBetween(nLinkedListEntry* entry, nLinkedListEntry* prev,
                              nLinkedListEntry* next) {
    entry->m_prev = prev;
    entry->m_next = next;
    entry->m_owner = this;
    if (prev)
        prev->m_next = entry;
    else
        m_head = entry;
    if (next)
        next->m_prev = entry;
    else
        m_tail = entry;
    ++m_count;
}

nLinkedListEntry* nLinkedList::Add(nLinkedListEntry* entry, bool at_end, bool allow_duplicates) {
    if (!entry) return nullptr;
    // Linking an entry twice would corrupt both places it sits in; the owner
    // pointer makes the check cheap, so it is made even when the caller
    // vouches for the entry.
    if (entry->m_owner == this) return entry;
    if (entry->m_owner) return nullptr;
    if (at_end)
        LinkBetween(entry, m_tail, nullptr);
    else
        LinkBetween(entry, nullptr, m_head);
    return entry;
}

nLinkedListEntry* nLinkedList::InsertBefore(nLinkedListEntry* entry, nLinkedListEntry* position,
                                            bool allow_duplicates) {
    if (!entry || !position || position->m_owner != this || entry->m_owner) return nullptr;
    LinkBetween(entry, position->m_prev, position);
    return entry;
}

nLinkedListEntry* nLinkedList::InsertAfter(nLinkedListEntry* entry, nLinkedListEntry* position,
                                           bool allow_duplicates) {
    if (!entry || !position || position->m_owner != this || entry->m_owner) return nullptr;
    LinkBetween(entry, position, position->m_next);
    return entry;
}

bool nLinkedList::Remove(nLinkedListEntry* entry) {
    if (!entry || entry->m_owner != this) return false;
    if (entry->m_prev)
        entry->m_prev->m_next = entry->m_next;
    else
        m_head = entry->m_next;
    if (entry->m_next)
        entry->m_next->m_prev = entry->m_prev;
    else
        m_tail = entry->m_prev;
    entry->m_prev = entry->m_next = nullptr;
    entry->m_owner = nullptr;
    --m_count;
    return true;
}

bool nLinkedList::RemoveAndDelete(nLinkedListEntry* entry, bool delete_entry) {
    const bool removed = Remove(entry);
    if (removed && delete_entry && !m_no_delete) delete entry;
    return removed;
}

void nLinkedList::Clear(bool delete_entries) {
    const bool destroy = delete_entries && !m_no_delete;
    nLinkedListEntry* entry = m_head;
    while (entry) {
        nLinkedListEntry* next = entry->m_next;
        // Entries that stay alive are let go so that another list may take
        // them.
        entry->m_prev = entry->m_next = nullptr;
        entry->m_owner = nullptr;
        if (destroy) delete entry;
        entry = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

nLinkedListEntry* nLinkedList::GetAt(int32_t index) const {
    nLinkedListEntry* entry = index >= 0 ? m_head : nullptr;
    for (int32_t i = 0; entry && i < index; ++i) entry = entry->m_next;
    if (!entry)
        *g_log << "[!] "
               << "out of bound linked list access.\n";
    return entry;
}

nLinkedListEntry* nLinkedList::Iterate(nLinkedListIterator& it) const {
    nLinkedListEntry* entry = it.current ? it.next : m_head;
    it.current = entry;
    it.next = entry ? entry->m_next : nullptr;
    return entry;
}

int32_t nLinkedList::Recount() {
    int32_t count = 0;
    for (nLinkedListEntry* entry = m_head; entry; entry = entry->m_next) ++count;
    m_count = count;
    return count;
}

nLinkedListEntryId* nLinkedListId::Find(const nString& name, bool report) const {
    for (nLinkedListEntryId* entry = GetHeadId(); entry; entry = NextId(entry))
        if (entry->GetId().Equals(name)) return entry;
    if (report)
        *g_log << "[*] "
               << "LListID failed to find '" << name << "'.\n";
    return nullptr;
}

nLinkedListEntryId* nLinkedListId::FindCStr(const char* name, bool report) const {
    // One hash of the name serves every comparison of the walk.
    const uint32_t hash = HashString(name);
    const bool empty = !name || !*name;
    for (nLinkedListEntryId* entry = GetHeadId(); entry; entry = NextId(entry)) {
        const nString& id = entry->GetId();
        if (empty ? id.IsEmpty() : (!id.IsEmpty() && id.EqualsCStrHashed(name, hash))) return entry;
    }
    if (report)
        *g_log << "[*] "
               << "LListID failed to find '" << name << "'.\n";
    return nullptr;
}

// ---------------------------------------------------------------------------
// Slot arrays

void* nArrayBase::GetSlot(uint32_t index) const {
    if (index >= m_count) {
        *g_log << "[*] "
               << "Out of bound array access.\n";
        return nullptr;
    }
    return m_slots[m_order[index]];
}

bool nArrayBase::AppendSlot(void* element, uint32_t grown_capacity, bool allow_grow) {
    return InsertSlot(m_count, element, grown_capacity, allow_grow);
}

bool nArrayBase::InsertSlot(uint32_t index, void* element, uint32_t grown_capacity,
                            bool allow_grow) {
    if (index > m_count) {
        *g_log << "[*] "
               << "Out of bound array access.\n";
        return false;
    }
    if (m_count == m_capacity) {
        if (!allow_grow || grown_capacity <= m_capacity || !ResizeTables(grown_capacity))
            return false;
    }
    for (uint32_t i = m_count; i > index; --i) m_order[i] = m_order[i - 1];
    const uint32_t slot = m_free[m_count];
    m_order[index] = slot;
    m_slots[slot] = element;
    ++m_count;
    return true;
}

bool nArrayBase::RemoveAt(uint32_t index) {
    if (index >= m_count) {
        if (m_count)
            *g_log << "[*] "
                   << "Out of bound array access.\n";
        return false;
    }
    const uint32_t slot = m_order[index];
    m_slots[slot] = nullptr;
    m_free[m_count - 1] = slot;
    for (uint32_t i = index; i + 1 < m_count; ++i) m_order[i] = m_order[i + 1];
    --m_count;
    return true;
}

int64_t nArrayBase::IndexOf(const void* element) const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_slots[m_order[i]] == element) return i;
    return -1;
}

bool nArrayBase::ResizeTables(uint32_t capacity) {
    if (capacity == m_capacity) return true;
    if (capacity < m_count) {
        *g_log << "[!] "
               << "Cannot shrink array, too many entries.\n";
        return false;
    }
    void** slots = new (std::nothrow) void*[capacity]();
    uint32_t* order = new (std::nothrow) uint32_t[capacity];
    uint32_t* free_slots = new (std::nothrow) uint32_t[capacity];
    if (!slots || !order || !free_slots) {
        delete[] slots;
        delete[] order;
        delete[] free_slots;
        *g_log << "[!] " << m_resize_failure << "\n";
        return false;
    }
    if (m_capacity == 0) m_count = 0;
    for (uint32_t i = 0; i < m_count; ++i) slots[i] = m_slots[m_order[i]];
    for (uint32_t i = 0; i < capacity; ++i) order[i] = free_slots[i] = i;
    delete[] m_slots;
    delete[] m_order;
    delete[] m_free;
    m_slots = slots;
    m_order = order;
    m_free = free_slots;
    m_capacity = capacity;
    return true;
}

void nArrayBase::FreeTables() {
    delete[] m_slots;
    delete[] m_order;
    delete[] m_free;
    m_slots = nullptr;
    m_order = m_free = nullptr;
    m_capacity = m_count = 0;
}

nArrayList::nArrayList(uint32_t capacity) : nArrayBase("Failed to resize array, new() failed.") {
    if (capacity) ResizeTables(capacity);
}

bool nArrayList::Append(nArrayEntry* entry, bool allow_grow) {
    return AppendSlot(entry, 2 * GetCapacity() + 4, allow_grow);
}

bool nArrayList::InsertAt(uint32_t index, nArrayEntry* entry, bool allow_grow) {
    return InsertSlot(index, entry, 2 * GetCapacity(), allow_grow);
}

bool nArrayList::RemoveEntry(nArrayEntry* entry) {
    const int64_t index = IndexOf(entry);
    if (index < 0) return false;
    return RemoveAt(static_cast<uint32_t>(index));
}

bool nArrayList::Remove(nArrayEntry* entry, bool delete_entry) {
    // Arrays that emptied out give memory back before the removal.
    if (GetCount() < GetCapacity() / 2) ResizeTables(GetCapacity() >= 128 ? GetCapacity() / 2 : 64);
    if (!RemoveEntry(entry)) return false;
    if (delete_entry) delete entry;
    return true;
}

nArrayEntry* nArrayList::FindById(const char* name, bool report) const {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        auto* entry = static_cast<nArrayEntry*>(SlotAt(i));
        const char* id = entry ? entry->GetArrayId() : nullptr;
        if (id && name && std::strcmp(id, name) == 0) return entry;
    }
    if (report)
        *g_log << "[*] "
               << "ArrayListID failed to find '" << name << "'.\n";
    return nullptr;
}

void nArrayList::Clear(bool delete_entries) {
    if (delete_entries) {
        for (uint32_t i = 0; i < GetCount(); ++i) {
            auto* entry = static_cast<nArrayEntry*>(SlotAt(i));
            ClearSlotAt(i);
            delete entry;
        }
    }
    FreeTables();
}
