#include "object.h"

#include "state.h"
#include "table.h"
#include "vm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

// ---------------------------------------------------------------------------------------
// Release

SQ_PRESERVE_MOST void sq_release_object(SQObjectType t, SQRefCounted* p) {
    if (t == OT_STRING) {
        SQString* s = static_cast<SQString*>(p);
        s->_table->Remove(s);
        return;
    }
    SQCollectable* c = static_cast<SQCollectable*>(p);
    c->_sharedstate->Free(c);
}

// ---------------------------------------------------------------------------------------
// Strings

SQHash sq_hashstring(const char* s, size_t len) {
    // The language's own string hash: tables place string keys by it, so it decides the
    // order in which they iterate. It samples at most about 32 bytes, which also keeps
    // interning the result of each step of a long concatenation loop linear.
    uint32_t h = (uint32_t)len;
    size_t step = (len >> 5) + 1;
    for (size_t i = len; i >= step; i -= step) {
        uint32_t c = (uint16_t)(int16_t)(signed char)s[i - 1];
        h ^= (h << 5) + (h >> 2) + c;
    }
    return h;
}

SQStringTable::SQStringTable() {
    _numofslots = 0;
    _slotused = 0;
    _strings = nullptr;
    Resize(256);
}

SQStringTable::~SQStringTable() {
    FreeAll();
    free(_strings);
}

void SQStringTable::FreeAll() {
    for (SQUnsignedInteger i = 0; i < _numofslots; i++) {
        SQString* s = _strings[i];
        while (s) {
            SQString* n = s->_next;
            if (_budget) _budget->Refund(sizeof(SQString) + (size_t)s->_len);
            s->~SQString();
            free(s);
            s = n;
        }
        _strings[i] = nullptr;
    }
    _slotused = 0;
}

void SQStringTable::Resize(SQUnsignedInteger size) {
    SQString** ns = (SQString**)calloc(size, sizeof(SQString*));
    if (!ns) abort();
    for (SQUnsignedInteger i = 0; i < _numofslots; i++) {
        SQString* s = _strings[i];
        while (s) {
            SQString* n = s->_next;
            SQUnsignedInteger h = s->_hash & (size - 1);
            s->_next = ns[h];
            ns[h] = s;
            s = n;
        }
    }
    free(_strings);
    _strings = ns;
    _numofslots = size;
}

SQString* SQStringTable::Add(const char* s, SQInteger len) {
    SQHash h = sq_hashstring(s, (size_t)len);
    SQUnsignedInteger slot = h & (_numofslots - 1);
    for (SQString* t = _strings[slot]; t; t = t->_next) {
        if (t->_hash == h && t->_len == len && memcmp(t->_val, s, (size_t)len) == 0) return t;
    }
    void* mem = malloc(sizeof(SQString) + (size_t)len);
    if (!mem) abort();
    if (_budget) _budget->Charge(sizeof(SQString) + (size_t)len);
    SQString* ns = new (mem) SQString();
    ns->_table = this;
    ns->_hash = h;
    ns->_len = len;
    if (len) memcpy(ns->_val, s, (size_t)len);
    ns->_val[len] = '\0';
    ns->_next = _strings[slot];
    _strings[slot] = ns;
    if (++_slotused > _numofslots) Resize(_numofslots * 2);
    return ns;
}

void SQStringTable::Remove(SQString* s) {
    SQUnsignedInteger slot = s->_hash & (_numofslots - 1);
    SQString** pp = &_strings[slot];
    while (*pp) {
        if (*pp == s) {
            *pp = s->_next;
            _slotused--;
            if (_budget) _budget->Refund(sizeof(SQString) + (size_t)s->_len);
            s->~SQString();
            free(s);
            return;
        }
        pp = &(*pp)->_next;
    }
}

// ---------------------------------------------------------------------------------------
// Collectables

SQCollectable::SQCollectable(SQSharedState* ss, size_t bytes) : _sharedstate(ss) {
    _memcharge = (uint32_t)std::min<size_t>(bytes, UINT32_MAX);
    ss->_memory.Charge(_memcharge);
    ss->Link(this);
}

SQCollectable::~SQCollectable() {
    _sharedstate->_memory.Refund(_memcharge);
    _sharedstate->Unlink(this);
}

SQMemoryBudget* SQCollectable::Budget() const { return &_sharedstate->_memory; }

void SQCollectable::ChargeMore(size_t bytes) {
    const uint32_t more = (uint32_t)std::min<size_t>(bytes, UINT32_MAX - _memcharge);
    _memcharge += more;
    _sharedstate->_memory.Charge(more);
}

// ---------------------------------------------------------------------------------------
// Functions and closures

SQFunctionProto::~SQFunctionProto() = default;

void SQFunctionProto::Traverse(SQGCVisitor& v) {
    for (auto& o : _literals) v.Visit(o);
    for (auto& o : _functions) v.Visit(o);
}

void SQFunctionProto::ChargeContents() {
    auto held = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    ChargeMore(held(_instructions) + held(_literals) + held(_functions) + held(_parameters) +
               held(_outervalues) + held(_localvarinfos) + held(_lineinfos) +
               held(_defaultparams));
}

void SQFunctionProto::Clear() {
    std::vector<SQObjectPtr>().swap(_literals);
    std::vector<SQObjectPtr>().swap(_functions);
}

SQInteger SQFunctionProto::GetLine(SQInteger pc) const {
    SQInteger line = _lineinfos.empty() ? 0 : _lineinfos[0]._line;
    // binary search for the last entry whose op <= pc
    size_t lo = 0, hi = _lineinfos.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (_lineinfos[mid]._op <= pc) {
            line = _lineinfos[mid]._line;
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return line;
}

SQClosure::SQClosure(SQSharedState* ss, SQFunctionProto* proto)
    : SQCollectable(ss, sizeof(SQClosure) + (proto->_outervalues.size() +
                                             proto->_defaultparams.size()) * sizeof(SQObjectPtr)) {
    _function = SQObjectPtr(OT_FUNCPROTO, proto);
    _outervalues.resize(proto->_outervalues.size());
    _defaultparams.resize(proto->_defaultparams.size());
}

void SQClosure::Traverse(SQGCVisitor& v) {
    v.Visit(_function);
    v.Visit(_env);
    v.Visit(_root);
    v.Visit(_base);
    for (auto& o : _outervalues) v.Visit(o);
    for (auto& o : _defaultparams) v.Visit(o);
}

void SQClosure::Clear() {
    _env.Null();
    _root.Null();
    _base.Null();
    std::vector<SQObjectPtr>().swap(_outervalues);
    std::vector<SQObjectPtr>().swap(_defaultparams);
    // the prototype stays: frames still running this closure read its code
}

void SQNativeClosure::Traverse(SQGCVisitor& v) {
    v.Visit(_name);
    v.Visit(_env);
    for (auto& o : _outervalues) v.Visit(o);
}

void SQNativeClosure::Configure() {
    // No count passes: every call passes at least 'this'.
    _quickmin = -1;
    _quickspan = 0;
    if (sqtype(_env) != OT_NULL || !_outervalues.empty()) return;
    if (_nparamscheck > 0) {
        // A mask past the exact count is never tested: the general path clamps it.
        if (_typecheckto > _nparamscheck) return;
        _quickmin = _nparamscheck;
        return;
    }
    _quickmin = -_nparamscheck > _typecheckto ? -_nparamscheck : _typecheckto;
    _quickspan = ~SQUnsignedInteger{0};
}

void SQNativeClosure::Clear() {
    _env.Null();
    std::vector<SQObjectPtr>().swap(_outervalues);
}

SQUserData::SQUserData(SQSharedState* ss, SQInteger size)
    : SQCollectable(ss, sizeof(SQUserData) + (size_t)size), _size(size), _data((size_t)size) {}

SQUserData::~SQUserData() {
    RunHook();
    Clear();
}

void SQUserData::RunHook() {
    if (_hook) {
        SQRELEASEHOOK h = _hook;
        _hook = nullptr;
        h(_data.data(), _size);
    }
}

void SQUserData::Traverse(SQGCVisitor& v) {
    if (_delegate) {
        SQObject d;
        d._type = OT_TABLE;
        d._unVal.raw = 0;
        d._unVal.pTable = _delegate;
        v.Visit(d);
    }
}

void SQUserData::Clear() {
    if (_delegate) {
        SQTable* d = _delegate;
        _delegate = nullptr;
        if (--d->_uiRef == 0) sq_release_object(OT_TABLE, d);
    }
}

// ---------------------------------------------------------------------------------------
// Shared state and the collector

SQSharedState::SQSharedState() {
    _memory.attention = &_attention;
    _stringtable._budget = &_memory;
}

SQSharedState::~SQSharedState() {
    FreeAll();
    sq_free_node_cache(this);
}

void SQSharedState::Link(SQCollectable* o) {
    o->_gcprev = nullptr;
    o->_gcnext = _gcchain;
    if (_gcchain) _gcchain->_gcprev = o;
    _gcchain = o;
}

void SQSharedState::Unlink(SQCollectable* o) {
    if (o->_gcprev)
        o->_gcprev->_gcnext = o->_gcnext;
    else if (_gcchain == o)
        _gcchain = o->_gcnext;
    if (o->_gcnext) o->_gcnext->_gcprev = o->_gcprev;
    o->_gcnext = o->_gcprev = nullptr;
}

void SQSharedState::Free(SQCollectable* o) {
    _pendingfree.push_back(o);
    if (_freeing) return;
    _freeing = true;
    while (!_pendingfree.empty()) {
        SQCollectable* c = _pendingfree.back();
        _pendingfree.pop_back();
        delete c;
    }
    _freeing = false;
}

namespace {

struct DecrementVisitor : SQGCVisitor {
    void Visit(SQObject& o) override {
        if (ISREFCOUNTED(sqtype(o)) && sqtype(o) != OT_STRING)
            static_cast<SQCollectable*>(_refcounted(o))->_gcrefs--;
    }
};

struct MarkVisitor : SQGCVisitor {
    std::vector<SQCollectable*>* work;
    void Visit(SQObject& o) override {
        if (ISREFCOUNTED(sqtype(o)) && sqtype(o) != OT_STRING) {
            SQCollectable* c = static_cast<SQCollectable*>(_refcounted(o));
            if (!c->_gcmark) {
                c->_gcmark = 1;
                work->push_back(c);
            }
        }
    }
};

} // namespace

SQInteger SQSharedState::CollectGarbage(SQObjectPtr* resurrected) {
    // Trial deletion: whatever is not referenced from outside the object graph (the C
    // stack, host references, VM stacks of threads nobody holds) is unreachable.
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) {
        c->_gcrefs = c->_uiRef;
        c->_gcmark = 0;
    }
    DecrementVisitor dec;
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) c->Traverse(dec);
    std::vector<SQCollectable*> work;
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) {
        if (c->_gcrefs > 0) {
            c->_gcmark = 1;
            work.push_back(c);
        }
    }
    MarkVisitor mark;
    mark.work = &work;
    while (!work.empty()) {
        SQCollectable* c = work.back();
        work.pop_back();
        c->Traverse(mark);
    }
    std::vector<SQCollectable*> garbage;
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext)
        if (!c->_gcmark) garbage.push_back(c);
    if (resurrected) {
        // Hand the unreachable objects to the script instead of freeing them.
        if (garbage.empty()) return 0;
        SQArray* a = new SQArray(this);
        *resurrected = SQObjectPtr(OT_ARRAY, a);
        for (SQCollectable* c : garbage) {
            // prototypes and captured-variable cells are internal; their owners come along
            if (c->ObjectType() == OT_FUNCPROTO || c->ObjectType() == OT_OUTER) continue;
            SQObject o;
            o._type = c->ObjectType();
            o._unVal.raw = 0;
            o._unVal.pRefCounted = c;
            a->_values.push_back(SQObjectPtr(o));
        }
        return (SQInteger)garbage.size();
    }
    for (SQCollectable* c : garbage) c->_uiRef++;
    for (SQCollectable* c : garbage) c->Clear();
    SQInteger n = (SQInteger)garbage.size();
    for (SQCollectable* c : garbage) {
        if (--c->_uiRef == 0) Free(c);
    }
    return n;
}

void SQSharedState::ReleaseRoots() {
    _registry.Null();
    _consts.Null();
    _table_default_delegate.Null();
    _array_default_delegate.Null();
    _string_default_delegate.Null();
    _number_default_delegate.Null();
    _closure_default_delegate.Null();
    _generator_default_delegate.Null();
    _thread_default_delegate.Null();
    _class_default_delegate.Null();
    _instance_default_delegate.Null();
    _weakref_default_delegate.Null();
    _constructoridx.Null();
    _thisstr.Null();
    _vargvstr.Null();
    _mainstr.Null();
    _outofmemory.Null();
}

void SQSharedState::FreeAll() {
    ReleaseRoots();
    CollectGarbage();
    // What is left is held by references the host never released; drop it regardless.
    std::vector<SQCollectable*> rest;
    for (SQCollectable* c = _gcchain; c; c = c->_gcnext) rest.push_back(c);
    for (SQCollectable* c : rest) c->_uiRef++;
    for (SQCollectable* c : rest) c->Clear();
    for (SQCollectable* c : rest) {
        _freeing = true;
        delete c;
        _freeing = false;
    }
    _pendingfree.clear();
    _stringtable.FreeAll();
}

// ---------------------------------------------------------------------------------------
// Text of values

const char* sq_typename(SQObjectType t) {
    switch (t) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "integer";
    case OT_FLOAT: return "float";
    case OT_BOOL: return "bool";
    case OT_STRING: return "string";
    case OT_TABLE: return "table";
    case OT_ARRAY: return "array";
    case OT_USERDATA: return "userdata";
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return "function";
    case OT_GENERATOR: return "generator";
    case OT_USERPOINTER: return "userpointer";
    case OT_THREAD: return "thread";
    case OT_FUNCPROTO: return "function";
    case OT_CLASS: return "class";
    case OT_INSTANCE: return "instance";
    case OT_WEAKREF: return "weakref";
    case OT_OUTER: return "outer";
    }
    return "unknown";
}

int sq_formatfloat(char* buf, size_t size, SQFloat f) {
    return snprintf(buf, size, "%g", (double)f);
}

SQObjectPtr sq_tostring_default(SQSharedState* ss, const SQObject& o) {
    char buf[64];
    switch (sqtype(o)) {
    case OT_STRING: return SQObjectPtr(o);
    case OT_NULL: return ss->StringObj("null");
    case OT_INTEGER: {
        // Digits by hand: string building converts numbers in its inner loops, and the
        // formatted print costs several times more.
        uint32_t u = (uint32_t)_integer(o);
        bool neg = _integer(o) < 0;
        if (neg) u = 0u - u;
        char* e = buf + sizeof buf;
        char* p = e;
        do {
            *--p = (char)('0' + u % 10);
            u /= 10;
        } while (u);
        if (neg) *--p = '-';
        return SQObjectPtr(OT_STRING, ss->String(p, e - p));
    }
    case OT_FLOAT: sq_formatfloat(buf, sizeof buf, _float(o)); break;
    case OT_BOOL: return ss->StringObj(_integer(o) ? "true" : "false");
    default:
        snprintf(buf, sizeof buf, "(%s : 0x%p)", sq_typename(sqtype(o)), (void*)_refcounted(o));
        break;
    }
    return ss->StringObj(buf);
}
