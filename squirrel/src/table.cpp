#include "table.h"

#include "state.h"

#include <cstring>

static inline SQHash HashKey(const SQObject& k) {
    switch (sqtype(k)) {
    case OT_STRING: return _string(k)->_hash;
    case OT_INTEGER:
    case OT_BOOL: return (SQHash)_integer(k);
    case OT_FLOAT: {
        // The value truncated to an integer, as the language places float keys; values out
        // of the integer range (and NaN) share the one the processor's conversion gives.
        SQFloat f = _float(k);
        if (f > -2147483648.0f && f < 2147483648.0f) return (SQHash)(SQInteger)f;
        return (SQHash)0x80000000u;
    }
    default: {
        uint64_t p = (uint64_t)(uintptr_t)_refcounted(k);
        return (SQHash)((p >> 4) ^ (p >> 20));
    }
    }
}

static inline bool KeyEq(const SQObject& a, const SQObject& b) {
    return sqtype(a) == sqtype(b) && a._unVal.raw == b._unVal.raw;
}

static int NodeCacheClass(SQInteger n) {
    int c = 0;
    while (((SQInteger)1 << c) < n) c++;
    return ((SQInteger)1 << c) == n && c >= 6 && c < SQSharedState::kNodeCacheSizes ? c : -1;
}

static SQTable::Node* AllocNodes(SQSharedState* ss, SQInteger n) {
    ss->_memory.Charge((size_t)n * sizeof(SQTable::Node));
    int c = NodeCacheClass(n);
    if (c >= 0 && ss->_nodecache[c]) {
        auto* nodes = static_cast<SQTable::Node*>(ss->_nodecache[c]);
        ss->_nodecache[c] = nullptr;
        return nodes;
    }
    return new SQTable::Node[(size_t)n];
}

// Keeps nodes that hold no key or value for reuse, or frees them.
static void FreeNodes(SQSharedState* ss, SQTable::Node* nodes, SQInteger n) {
    ss->_memory.Refund((size_t)n * sizeof(SQTable::Node));
    int c = NodeCacheClass(n);
    if (c >= 0 && !ss->_nodecache[c]) {
        for (SQInteger i = 0; i < n; i++) nodes[i].next = -1;
        ss->_nodecache[c] = nodes;
        return;
    }
    delete[] nodes;
}

// Releases the keys and values the nodes hold.
static void EmptyNodes(SQTable::Node* nodes, SQInteger n) {
    for (SQInteger i = 0; i < n; i++) {
        nodes[i].key.Null();
        nodes[i].val.Null();
    }
}

void sq_free_node_cache(SQSharedState* ss) {
    for (void*& p : ss->_nodecache) {
        delete[] static_cast<SQTable::Node*>(p);
        p = nullptr;
    }
}

static inline bool IsFree(const SQTable::Node& n) { return sqtype(n.key) == OT_NULL && n.next < 0; }

SQTable::SQTable(SQSharedState* ss, SQInteger ninitialsize)
    : SQCollectable(ss, sizeof(SQTable)) {
    if (ninitialsize > 0) {
        SQInteger n = kMinNodes;
        while (n < ninitialsize) n <<= 1;
        Alloc(n);
    }
}

SQTable::~SQTable() { Clear(); }

void SQTable::Traverse(SQGCVisitor& v) {
    if (_delegate) {
        SQObject d;
        d._type = OT_TABLE;
        d._unVal.raw = 0;
        d._unVal.pTable = _delegate;
        v.Visit(d);
    }
    for (SQInteger i = 0; i < _numofnodes; i++) {
        if (sqtype(_nodes[i].key) != OT_NULL) {
            v.Visit(_nodes[i].key);
            v.Visit(_nodes[i].val);
        }
    }
}

void SQTable::Clear() {
    SetDelegate(nullptr);
    ClearSlots();
}

void SQTable::ClearSlots() {
    // Detached first: releasing a value may run hooks that look at this table.
    Node* nodes = _nodes;
    SQInteger n = _numofnodes;
    _nodes = nullptr;
    _numofnodes = _usednodes = _firstfree = 0;
    if (nodes) {
        EmptyNodes(nodes, n);
        FreeNodes(_sharedstate, nodes, n);
    }
}

void SQTable::RemoveAll() {
    if (_numofnodes == 0) return;
    // The keys and values are released only once the table is consistent again, as a release
    // may run hooks that look at it.
    Node* nodes = _nodes;
    SQInteger n = _numofnodes;
    _usednodes = 0;
    Alloc(RelaidSize(true));
    EmptyNodes(nodes, n);
    FreeNodes(_sharedstate, nodes, n);
}

bool SQTable::SetDelegate(SQTable* mt) {
    for (SQTable* t = mt; t; t = t->_delegate)
        if (t == this) return false;
    if (mt) mt->_uiRef++;
    SQTable* old = _delegate;
    _delegate = mt;
    if (old && --old->_uiRef == 0) sq_release_object(OT_TABLE, old);
    return true;
}

SQInteger SQTable::MainPosition(const SQObject& key) const {
    return (SQInteger)(HashKey(key) & (SQHash)(_numofnodes - 1));
}

SQInteger SQTable::Find(const SQObject& key) const {
    // Null is never a key, and would match an unused node.
    if (_numofnodes == 0 || sqtype(key) == OT_NULL) return -1;
    SQInteger i = MainPosition(key);
    do {
        if (KeyEq(_nodes[i].key, key)) return i;
        i = _nodes[i].next;
    } while (i >= 0);
    return -1;
}

bool SQTable::Get(const SQObject& key, SQObjectPtr& val) const {
    SQInteger i = Find(key);
    if (i < 0) return false;
    val = _nodes[i].val;
    return true;
}

SQObjectPtr* SQTable::GetPtr(const SQObject& key) const {
    SQInteger i = Find(key);
    return i < 0 ? nullptr : &_nodes[i].val;
}

void SQTable::Alloc(SQInteger size) {
    _nodes = AllocNodes(_sharedstate, size);
    _numofnodes = size;
    _usednodes = 0;
    _firstfree = size - 1;
}

SQInteger SQTable::RelaidSize(bool force) const {
    SQInteger n = _numofnodes;
    if (_usednodes >= n - n / 4) return n * 2;
    if (_usednodes <= n / 4 && n > kMinNodes) return n / 2;
    return force ? n : 0;
}

void SQTable::Rehash(bool force) {
    SQInteger oldn = _numofnodes;
    SQInteger size = RelaidSize(force);
    if (size == 0) return;
    Node* old = _nodes;
    Alloc(size);
    for (SQInteger j = 0; j < oldn; j++) {
        Node& o = old[j];
        if (sqtype(o.key) != OT_NULL) Insert(std::move(o.key), std::move(o.val));
    }
    FreeNodes(_sharedstate, old, oldn);
}

void SQTable::Insert(SQObjectPtr&& key, SQObjectPtr&& val) {
    SQInteger mp = MainPosition(key);
    Node* n = &_nodes[mp];
    if (sqtype(n->key) != OT_NULL) {
        SQInteger f = _firstfree;
        Node& free = _nodes[f];
        SQInteger othermp = MainPosition(n->key);
        if (mp > f && othermp != mp) {
            // The occupant came here by a collision: it moves to the free node, relinked
            // from its own chain, and the new key takes its main position.
            SQInteger prev = othermp;
            while (_nodes[prev].next != mp) prev = _nodes[prev].next;
            _nodes[prev].next = (int32_t)f;
            free.key = std::move(n->key);
            free.val = std::move(n->val);
            free.next = n->next;
            n->next = -1;
        } else {
            free.next = n->next;
            n->next = (int32_t)f;
            n = &free;
        }
    }
    n->key = std::move(key);
    n->val = std::move(val);
    while (!IsFree(_nodes[_firstfree])) {
        if (_firstfree == 0) {
            // Sized by the keys there were before this one: a table that deletes made room
            // in is re-laid at its size, not doubled. The re-lay counts every key again.
            Rehash(true);
            return;
        }
        _firstfree--;
    }
    _usednodes++;
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    SQInteger i = Find(key);
    if (i >= 0) {
        _nodes[i].val = val;
        return;
    }
    if (_numofnodes == 0) Alloc(kMinNodes);
    Insert(SQObjectPtr(key), SQObjectPtr(val));
}

bool SQTable::Set(const SQObject& key, const SQObject& val) {
    SQInteger i = Find(key);
    if (i < 0) return false;
    _nodes[i].val = val;
    return true;
}

bool SQTable::Remove(const SQObject& key) {
    SQInteger i = Find(key);
    if (i < 0) return false;
    // Released once the table is consistent again; the node keeps its link.
    SQObjectPtr k = std::move(_nodes[i].key);
    SQObjectPtr v = std::move(_nodes[i].val);
    _usednodes--;
    Rehash(false);
    return true;
}

SQInteger SQTable::Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const {
    for (SQInteger i = idx < 0 ? 0 : idx; i < _numofnodes; i++) {
        if (sqtype(_nodes[i].key) != OT_NULL) {
            outkey = _nodes[i].key;
            outval = _nodes[i].val;
            return i;
        }
    }
    return -1;
}

SQTable* SQTable::Clone() const {
    SQTable* t = new SQTable(_sharedstate, _numofnodes);
    for (SQInteger i = 0; i < _numofnodes; i++) {
        const Node& o = _nodes[i];
        if (sqtype(o.key) != OT_NULL) t->Insert(SQObjectPtr(o.key), SQObjectPtr(o.val));
    }
    t->SetDelegate(_delegate);
    return t;
}
