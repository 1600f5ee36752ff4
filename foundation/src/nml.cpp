// Tag trees, documents and the path language.
#include "foundation/nml.h"

#include "foundation/log.h"
#include "nml_arena.h"
#include "nml_internal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Values

void CopyMetaValue(nVariant& target, const nVariant& source) {
    if (&target == &source) return;
    // Assign leaves raw bytes out; a cloned geometry document would lose its
    // vertices.
    if (source.GetType() == kVariantBinary)
        target.SetBinary(source.PeekBinary(), source.GetBinaryLength());
    else
        target.Assign(source);
}

// ---------------------------------------------------------------------------
// Tags

namespace {

// How far ahead of the tag it reaches the subtree walk of the destructor
// reads: about six tags of a parsed document.
constexpr size_t kFreePrefetchDistance = 512;

// Frees what destroyed tags held in their storage, one release per run of
// tags of the same arena rather than one per tag.
class StorageReleaser {
public:
    ~StorageReleaser() { Flush(); }
    // Destroys a tag that has no children left to delete: one linked in a
    // list (its destructor unlinks it), or one of a detached list, whose
    // links are stale. A tag in storage whose members hold nothing of the
    // heap (borrowed or no text, a scalar value, no children) has nothing
    // for its destructor to do once it is out of its list, and its memory
    // goes with the storage: it is simply let go.
    // node_in_storage: the tag has no children record or one in storage.
    void Destroy(nMetaTag* tag, nMetaArena* arena, bool node_in_storage, bool detached) {
        const bool unlinked = detached || !tag->GetOwner();
        if (!arena || !unlinked || !HoldsOnlyStorage(tag, node_in_storage)) {
            if (detached) nLinkedList::Forget(tag);
            tag->~nMetaTag();
        }
        if (!arena) {
            ::operator delete(tag);
            return;
        }
        if (arena != m_arena) {
            Flush();
            m_arena = arena;
        }
        ++m_count;
    }

private:
    static bool NoHeapText(const nString& text) { return !text.CStr() || text.IsBorrowed(); }
    static bool HoldsOnlyStorage(const nMetaTag* tag, bool node_in_storage) {
        return node_in_storage && !tag->GetFirstChild() && NoHeapText(tag->GetName()) &&
               !tag->GetValue().OwnsMemory();
    }

    void Flush() {
        if (m_arena) m_arena->Release(m_count);
        m_arena = nullptr;
        m_count = 0;
    }
    nMetaArena* m_arena = nullptr;
    int64_t m_count = 0;
};

} // namespace

const nLinkedListId& nMetaTag::NoChildren() {
    static const nLinkedListId kNoChildren;
    return kNoChildren;
}

nLinkedListId& nMetaTag::GetChildren() {
    if (Node* node = GetNode()) return node->list;
    // A heap record, whatever storage the tag came from: storage is filled
    // only while its document is parsed.
    auto* node = new Node();
    node->storage = reinterpret_cast<uintptr_t>(GetArena());
    m_extra = reinterpret_cast<uintptr_t>(node);
    return node->list;
}

void nMetaTag::ReleaseNode() {
    Node* node = GetNode();
    if (!node) return;
    const uintptr_t storage = node->storage;
    // The list lets go of what is still linked in it (a list that does not
    // own its tags).
    if (storage & kStorageBit)
        node->~Node();
    else
        delete node;
    m_extra = storage & ~kStorageBit ? storage | kStorageBit : 0;
}

nMetaTag::~nMetaTag() {
    Node* own = GetNode();
    // A list that does not own its tags only lets go of them.
    if (own && !own->list.GetNoDelete() && own->list.GetHead()) {
        // The subtree is taken apart without recursion, in preorder: a
        // tag, its children, then its next sibling, with a stack of the
        // siblings to come back to. Preorder is the order in which a parse
        // laid the tags out in memory, and each step reads only the tag it
        // reaches (and its children record). Lists are detached whole; a
        // tag is written to only when its destructor has to run, which then
        // finds no children of its own.
        std::vector<nMetaTag*> resume;
        StorageReleaser releaser;
        auto* tag = static_cast<nMetaTag*>(own->list.DetachEntries());
        while (tag) {
            // Each step waits for the link it follows; the tags a parse made
            // lie one after another in its blocks, so those a few steps on
            // are asked for now.
            __builtin_prefetch(reinterpret_cast<const char*>(tag) + kFreePrefetchDistance);
            auto* next = static_cast<nMetaTag*>(tag->GetNext());
            nMetaTag* first = nullptr;
            nMetaArena* arena = nullptr;
            bool node_in_storage = true;
            if (tag->m_extra & kStorageBit) {
                arena = reinterpret_cast<nMetaArena*>(tag->m_extra & ~kStorageBit);
            } else if (Node* node = tag->GetNode()) {
                arena = reinterpret_cast<nMetaArena*>(node->storage & ~kStorageBit);
                node_in_storage = (node->storage & kStorageBit) != 0;
                // A leaf is only read: writing its empty list would dirty
                // memory that is about to go back to the storage.
                if (node->list.GetHead() && !node->list.GetNoDelete())
                    first = static_cast<nMetaTag*>(node->list.DetachEntries());
            }
            releaser.Destroy(tag, arena, node_in_storage, true);
            if (first) {
                if (next) resume.push_back(next);
                tag = first;
            } else if (next) {
                tag = next;
            } else if (!resume.empty()) {
                tag = resume.back();
                resume.pop_back();
            } else {
                tag = nullptr;
            }
        }
    }
    ReleaseNode();
}

void nMetaTag::operator delete(nMetaTag* tag, std::destroying_delete_t) {
    StorageReleaser releaser;
    const Node* node = tag->GetNode();
    releaser.Destroy(tag, tag->GetArena(), !node || (node->storage & kStorageBit), false);
}

nMetaTag* nMetaTag::nMetaTagNamed(const char* name) { return new (std::nothrow) nMetaTag(name); }

nMetaTag* nMetaTag::nMetaTagFloat(const char* name, float value) {
    nMetaTag* tag = nMetaTagNamed(name);
    if (tag) tag->m_value.SetFloat(value);
    return tag;
}

nMetaTag* nMetaTag::nMetaTagBool(const char* name, bool value) {
    nMetaTag* tag = nMetaTagNamed(name);
    if (tag) tag->m_value.SetBool(value);
    return tag;
}

nMetaTag* nMetaTag::nMetaTagInt(const char* name, int32_t value) {
    nMetaTag* tag = nMetaTagNamed(name);
    if (tag) tag->m_value.SetInt(value);
    return tag;
}

nMetaTag* nMetaTag::nMetaTagString(const char* name, const char* value) {
    nMetaTag* tag = nMetaTagNamed(name);
    if (tag) tag->m_value.SetString(value);
    return tag;
}

nMetaTag* nMetaTag::nMetaTagBinary(const char* name, const void* data, int32_t length) {
    nMetaTag* tag = nMetaTagNamed(name);
    if (tag) tag->m_value.SetBinary(data, length);
    return tag;
}

namespace {

bool RefusesChildren(const nMetaTag* tag) {
    if (tag->GetValueType() == kVariantNone) return false;
    *g_log << "[!] "
           << "Cannot add child to tag '" << tag->GetName()
           << "' as it is neither a pure tag or a node.\n";
    return true;
}

// Linking a tag below itself would close a loop that no lookup, writer or
// destructor ever leaves. Only a tag that sits in no list can be linked, so
// only such a tag's own subtree needs searching.
bool WouldLoop(const nMetaTag* parent, const nMetaTag* child) {
    bool loops = child == parent;
    if (!loops && !child->GetOwner() && child->GetChildCount() > 0) {
        std::vector<const nMetaTag*> pending{child};
        while (!loops && !pending.empty()) {
            const nMetaTag* tag = pending.back();
            pending.pop_back();
            for (const nMetaTag* c = tag->GetFirstChild(); c && !loops; c = c->GetNextSibling()) {
                loops = c == parent;
                if (c->GetChildCount() > 0) pending.push_back(c);
            }
        }
    }
    if (loops)
        *g_log << "[!] "
               << "Cannot add tag '" << child->GetName() << "' below itself.\n";
    return loops;
}

} // namespace

nMetaTag* nMetaTag::AddChild(nMetaTag* child, bool at_front) {
    if (!child) return nullptr;
    if (RefusesChildren(this) || WouldLoop(this, child)) return nullptr;
    return GetChildren().Add(child, !at_front) ? child : nullptr;
}

nMetaTag* nMetaTag::InsertChild(nMetaTag* child, nMetaTag* position, bool after) {
    if (!child) return nullptr;
    if (RefusesChildren(this) || WouldLoop(this, child)) return nullptr;
    nLinkedListId& children = GetChildren();
    nLinkedListEntry* linked = nullptr;
    if (!position)
        linked = children.Add(child, true);
    else if (after)
        linked = children.InsertAfter(child, position);
    else
        linked = children.InsertBefore(child, position);
    return linked ? child : nullptr;
}

bool nMetaTag::RemoveChild(nMetaTag* child, bool delete_child) {
    Node* node = GetNode();
    if (!child || !node || !node->list.Contains(child)) return false;
    return node->list.RemoveAndDelete(child, delete_child);
}

void nMetaTag::ClearContent() {
    m_value.Reset();
    if (Node* node = GetNode()) node->list.Clear(true);
}

int32_t nMetaTag::RemoveChildrenNamed(const char* name) {
    Node* node = GetNode();
    if (!node) return 0;
    nLinkedListId& children = node->list;
    if (!name) {
        const int32_t count = children.GetCount();
        children.Clear(true);
        return count;
    }
    int32_t removed = 0;
    nLinkedListEntryId* entry = children.GetHeadId();
    while (entry) {
        nLinkedListEntryId* next = nLinkedListId::NextId(entry);
        if (entry->GetId().EqualsCStr(name)) {
            children.RemoveAndDelete(entry, true);
            ++removed;
        }
        entry = next;
    }
    return removed;
}

nMetaTag* nMetaTag::FindParent(nMetaTag* root) {
    if (!root) return nullptr;
    // A tag sits in one list only, so the order of the search cannot change
    // what it finds.
    std::vector<nMetaTag*> pending{root};
    while (!pending.empty()) {
        nMetaTag* tag = pending.back();
        pending.pop_back();
        if (std::as_const(*tag).GetChildren().Contains(this)) return tag;
        for (nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling())
            if (child->GetFirstChild()) pending.push_back(child);
    }
    return nullptr;
}

namespace {

nMetaTag* CloneAlone(const nMetaTag* source) {
    auto* clone = new (std::nothrow) nMetaTag();
    if (!clone) return nullptr;
    if (!source->GetName().IsEmpty()) clone->SetId(source->GetName());
    CopyMetaValue(clone->GetValue(), source->GetValue());
    return clone;
}

} // namespace

nMetaTag* nMetaTag::Clone(bool deep) const {
    nMetaTag* clone = CloneAlone(this);
    if (!clone || !deep) return clone;
    // Each pending pair is a tag whose children are still to be copied
    // below its clone; copied in order, level by level.
    std::vector<std::pair<const nMetaTag*, nMetaTag*>> pending{{this, clone}};
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        for (const nMetaTag* child = source->GetFirstChild(); child;
             child = child->GetNextSibling()) {
            nMetaTag* copy = CloneAlone(child);
            if (!copy) continue;
            target->GetChildren().Add(copy, true);
            if (child->GetFirstChild()) pending.emplace_back(child, copy);
        }
    }
    return clone;
}

nMetaTag* nMetaTag::GetTag(const char* path, bool report) const {
    return FindMetaTag(&GetChildren(), path, report);
}

nMetaTag* nMetaTag::GetTypedTag(const char* path, int32_t type, bool report) const {
    nMetaTag* tag = GetTag(path, report);
    return tag && tag->GetValueType() == type ? tag : nullptr;
}

nMetaTag* nMetaTag::NextChild(nMetaTagIterator& it) const {
    it.tag = static_cast<nMetaTag*>(GetChildren().Iterate(it.it));
    return it.tag;
}

bool nMetaTag::GetBool() const {
    bool value = false;
    m_value.GetBool(&value);
    return value;
}

const char* nMetaTag::GetStringCStr() const {
    const char* text = nullptr;
    m_value.GetString(&text);
    return text && *text ? text : nullptr;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

bool IsPathEnd(char c) { return c == ':' || c == ';'; }

// The first tag of the list named [begin, end). Each tag compared is
// counted off *visits when given; null when they run out.
nMetaTag* FindSegment(const nLinkedListId* tags, const char* begin, const char* end,
                      int64_t* visits = nullptr) {
    const size_t length = static_cast<size_t>(end - begin);
    for (nLinkedListEntryId* entry = tags->GetHeadId(); entry;
         entry = nLinkedListId::NextId(entry)) {
        if (visits && --*visits < 0) return nullptr;
        const nString& id = entry->GetId();
        if (static_cast<size_t>(id.GetLength()) != length) continue;
        if (length == 0 || std::memcmp(id.CStr(), begin, length) == 0)
            return static_cast<nMetaTag*>(entry);
    }
    return nullptr;
}

nMetaTag* FindPath(const nLinkedListId* tags, const char* path, bool report, int64_t* visits) {
    if (!path || !*path) return nullptr;
    nMetaTag* found = nullptr;
    const char* p = path;
    for (;;) {
        while (*p == ':') ++p;
        if (*p == ';') return found;
        const char* segment = p;
        while (*p && !IsPathEnd(*p)) ++p;
        const bool at_end = *p == '\0';
        if (at_end && report) {
            if (p != segment)
                *g_log << "[*] "
                       << "incomplete path '" << path << "' (missing ';').\n";
            else
                *g_log << "[!] "
                       << "unexpected end of path'" << path << "'.\n";
        }
        if (!tags) {
            if (report)
                *g_log << "[*] "
                       << "'" << path << "' is deeper than lowest tree node.\n";
            return nullptr;
        }
        found = FindSegment(tags, segment, p, visits);
        if (!found) {
            if (report) {
                const nString name(segment, p);
                tags->Find(name, true);
                *g_log << "!! Error '" << name << "' in '" << path << "' not found.\n";
            }
            return nullptr;
        }
        tags = found->GetValueType() == kVariantNone ? &std::as_const(*found).GetChildren() : nullptr;
        if (at_end) return found;
    }
}

} // namespace

nMetaTag* FindMetaTag(const nLinkedListId* tags, const char* path, bool report) {
    return FindPath(tags, path, report, nullptr);
}

nMetaTag* FindMetaTagCounted(const nLinkedListId* tags, const char* path, int64_t* visits_left) {
    return FindPath(tags, path, false, visits_left);
}

// ---------------------------------------------------------------------------
// Documents

nMetaFile::~nMetaFile() { Clear(); }

void nMetaFile::Clear() {
    m_roots.Clear(true);
    m_file_name.Clear();
    nMetaArena::Detach(this);
}

nMetaTag* nMetaFile::AddRoot(nMetaTag* tag) {
    if (!tag) return nullptr;
    return m_roots.Add(tag, true) ? tag : nullptr;
}

bool nMetaFile::RemoveRoot(nMetaTag* tag) { return tag && m_roots.Remove(tag); }

nMetaTag* nMetaFile::NextRoot(nMetaTagIterator& it) const {
    it.tag = static_cast<nMetaTag*>(m_roots.Iterate(it.it));
    return it.tag;
}

nMetaFile* nMetaFile::Clone() const {
    nMetaFile* clone = new (std::nothrow) nMetaFile();
    if (!clone) return nullptr;
    if (!m_file_name.IsEmpty()) clone->m_file_name.Assign(m_file_name);
    clone->m_binary_encoding = m_binary_encoding;
    for (auto* root = static_cast<const nMetaTag*>(m_roots.GetHead()); root;
         root = root->GetNextSibling())
        clone->AddRoot(root->Clone(true));
    return clone;
}

nMetaTag* nMetaFile::GetTag(const char* path, bool report) const {
    return FindMetaTag(&m_roots, path, report);
}

nMetaTag* nMetaFile::GetTypedTag(const char* path, int32_t type, bool report) const {
    nMetaTag* tag = GetTag(path, report);
    return tag && tag->GetValueType() == type ? tag : nullptr;
}

bool nMetaFile::GetBool(const char* path, bool fallback, bool report) const {
    const nMetaTag* tag = GetTypedTag(path, kVariantBool, report);
    return tag ? tag->GetBool() : fallback;
}

int32_t nMetaFile::GetInt(const char* path, int32_t fallback, bool report) const {
    const nMetaTag* tag = GetTypedTag(path, kVariantInt, report);
    int32_t value = fallback;
    if (tag) tag->GetValue().GetInt(&value);
    return value;
}

float nMetaFile::GetFloat(const char* path, float fallback, bool report) const {
    const nMetaTag* tag = GetTypedTag(path, kVariantFloat, report);
    float value = fallback;
    if (tag) tag->GetValue().GetFloat(&value);
    return value;
}

const char* nMetaFile::GetString(const char* path, const char* fallback, bool report) const {
    const nMetaTag* tag = GetTypedTag(path, kVariantString, report);
    return tag ? tag->GetStringCStr() : fallback;
}

float nMetaFile::ReadFloat(const char* path, float fallback) const {
    return GetFloat(path, fallback, false);
}

bool nMetaFile::ReadBool(const char* path, bool fallback) const {
    const nMetaTag* tag = GetTag(path, false);
    bool value = fallback;
    if (tag) tag->GetValue().GetBool(&value);
    return value;
}

namespace {

// The tag of a path segment in a list; the lookup stops at a ';'.
nMetaTag* LookupSegment(const nLinkedListId& tags, const nString& segment) {
    const char* begin = segment.CStr() ? segment.CStr() : "";
    const char* end = begin;
    while (*end && *end != ';') ++end;
    return FindSegment(&tags, begin, end);
}

} // namespace

nMetaTag* nMetaFile::CreateTag(const char* path, const nVariant* value) {
    if (!path || !*path) return nullptr;
    const nString cleaned = nString(path).StripChar(';');
    nList<nString> segments;
    const int depth = cleaned.Split(":", segments);
    if (depth <= 0) return nullptr;
    if (depth > kMetaTagMaxDepth) {
        *g_log << "[!] "
               << "Cannot create tag path of " << depth << " levels; documents nest at most "
               << kMetaTagMaxDepth << ".\n";
        return nullptr;
    }
    nMetaTag* tag = nullptr;
    nListIterator<nString> it;
    for (auto* node = segments.NextNode(it); node; node = segments.NextNode(it)) {
        const nString& segment = node->item;
        const nLinkedListId& list = tag ? std::as_const(*tag).GetChildren() : m_roots;
        nMetaTag* next = LookupSegment(list, segment);
        if (!next) {
            next = nMetaTag::nMetaTagNamed(segment.CStr());
            if (!next) return nullptr;
            if (tag) {
                if (!tag->AddChild(next)) {
                    delete next;
                    return nullptr;
                }
            } else {
                AddRoot(next);
            }
        }
        tag = next;
    }
    if (tag && value) CopyMetaValue(tag->GetValue(), *value);
    return tag;
}

bool nMetaFile::DeleteTag(const char* path) {
    if (!path || !*path) return false;
    nList<nString> segments;
    if (nString(path).Split(":", segments) == 0) return false;
    nMetaTag* parent = nullptr;
    nMetaTag* tag = nullptr;
    nListIterator<nString> it;
    for (auto* node = segments.NextNode(it); node; node = segments.NextNode(it)) {
        parent = tag;
        tag = LookupSegment(parent ? std::as_const(*parent).GetChildren() : m_roots, node->item);
        if (!tag) return false;
    }
    if (!tag) return false;
    if (parent) return parent->RemoveChild(tag, true);
    m_roots.RemoveAndDelete(tag, true);
    return true;
}
