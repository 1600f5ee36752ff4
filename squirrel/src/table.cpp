#include "table.h"

#include "state.h"

#include <cstring>

static inline SQHash HashKey(const SQObject& k) {
    switch (sqtype(k)) {
    case OT_STRING: return _string(k)->_hash;
    case OT_INTEGER:
    case OT_BOOL: {
        uint32_t x = (uint32_t)_integer(k);
        x ^= x >> 16;
        x *= 0x45d9f3bu;
        x ^= x >> 16;
        return x;
    }
    case OT_FLOAT: {
        uint32_t x;
        memcpy(&x, &_float(k), 4);
        return x * 2654435761u;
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
    int c = NodeCacheClass(n);
    if (c >= 0 && ss->_nodecache[c]) {
        auto* nodes = static_cast<SQTable::Node*>(ss->_nodecache[c]);
        ss->_nodecache[c] = nullptr;
        return nodes;
    }
    return new SQTable::Node[(size_t)n];
}

// The slots must already be empty (null keys and values).
static void FreeNodes(SQSharedState* ss, SQTable::Node* nodes, SQInteger n) {
    int c = NodeCacheClass(n);
    if (c >= 0 && !ss->_nodecache[c]) {
        ss->_nodecache[c] = nodes;
        return;
    }
    delete[] nodes;
}

void sq_free_node_cache(SQSharedState* ss) {
    for (void*& p : ss->_nodecache) {
        delete[] static_cast<SQTable::Node*>(p);
        p = nullptr;
    }
}

// Keys never hold OT_OUTER, so it marks a deleted slot.
static const SQObjectType kTombstone = OT_OUTER;

SQTable::SQTable(SQSharedState* ss, SQInteger ninitialsize) : SQCollectable(ss) {
    if (ninitialsize > 0) {
        SQInteger n = 4;
        while (n < ninitialsize * 2) n <<= 1;
        Rehash(n);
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
        if (sqtype(_nodes[i].key) != OT_NULL && sqtype(_nodes[i].key) != kTombstone) {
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
    _numofnodes = _usednodes = _filled = 0;
    for (SQInteger i = 0; i < n; i++) {
        if (sqtype(nodes[i].key) == kTombstone) nodes[i].key._type = OT_NULL;
        nodes[i].key.Null();
        nodes[i].val.Null();
    }
    if (nodes) FreeNodes(_sharedstate, nodes, n);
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

SQInteger SQTable::Find(const SQObject& key) const {
    if (_numofnodes == 0) return -1;
    SQInteger mask = _numofnodes - 1;
    SQInteger i = (SQInteger)(HashKey(key) & (SQHash)mask);
    for (;;) {
        const Node& n = _nodes[i];
        if (sqtype(n.key) == OT_NULL) return -1;
        if (KeyEq(n.key, key)) return i;
        i = (i + 1) & mask;
    }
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

void SQTable::Rehash(SQInteger newsize) {
    Node* old = _nodes;
    SQInteger oldn = _numofnodes;
    _nodes = AllocNodes(_sharedstate, newsize);
    _numofnodes = newsize;
    _usednodes = _filled = 0;
    SQInteger mask = newsize - 1;
    for (SQInteger j = 0; j < oldn; j++) {
        Node& o = old[j];
        if (sqtype(o.key) == OT_NULL) continue;
        if (sqtype(o.key) == kTombstone) {
            o.key._type = OT_NULL;
            continue;
        }
        SQInteger i = (SQInteger)(HashKey(o.key) & (SQHash)mask);
        while (sqtype(_nodes[i].key) != OT_NULL) i = (i + 1) & mask;
        _nodes[i].key = std::move(o.key);
        _nodes[i].val = std::move(o.val);
        _usednodes++;
        _filled++;
    }
    if (old) FreeNodes(_sharedstate, old, oldn);
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    SQInteger i = Find(key);
    if (i >= 0) {
        _nodes[i].val = val;
        return;
    }
    if ((_filled + 1) * 4 > _numofnodes * 3) {
        SQInteger n = _numofnodes ? _numofnodes : 4;
        while ((_usednodes + 1) * 2 > n) n <<= 1;
        if ((_usednodes + 1) * 4 > n * 3 || n == _numofnodes) n <<= 1;
        Rehash(n);
    }
    SQInteger mask = _numofnodes - 1;
    i = (SQInteger)(HashKey(key) & (SQHash)mask);
    for (;;) {
        SQObjectType t = sqtype(_nodes[i].key);
        if (t == OT_NULL || t == kTombstone) break;
        i = (i + 1) & mask;
    }
    if (sqtype(_nodes[i].key) == kTombstone)
        _nodes[i].key._type = OT_NULL;
    else
        _filled++;
    _nodes[i].key = key;
    _nodes[i].val = val;
    _usednodes++;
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
    SQObjectPtr k = std::move(_nodes[i].key);
    SQObjectPtr v = std::move(_nodes[i].val);
    _nodes[i].key._type = kTombstone; // payload-free marker, not a reference
    _nodes[i].key._unVal.raw = 0;
    _usednodes--;
    return true;
}

SQInteger SQTable::Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const {
    for (SQInteger i = idx < 0 ? 0 : idx; i < _numofnodes; i++) {
        SQObjectType t = sqtype(_nodes[i].key);
        if (t != OT_NULL && t != kTombstone) {
            outkey = _nodes[i].key;
            outval = _nodes[i].val;
            return i;
        }
    }
    return -1;
}

SQTable* SQTable::Clone() const {
    SQTable* t = new SQTable(_sharedstate, _usednodes);
    for (SQInteger i = 0; i < _numofnodes; i++) {
        SQObjectType kt = sqtype(_nodes[i].key);
        if (kt != OT_NULL && kt != kTombstone) t->NewSlot(_nodes[i].key, _nodes[i].val);
    }
    t->SetDelegate(_delegate);
    return t;
}
