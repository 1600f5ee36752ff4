#include "class.h"

#include "state.h"

#include <cstring>

const char* const kMetaMethodNames[MT_COUNT] = {
    "_add",     "_sub",   "_mul", "_div",    "_modulo",  "_unm",      "_typeof",
    "_cmp",     "_call",  "_cloned", "_nexti", "_tostring", "_get",    "_set",
    "_newslot", "_delslot", "_inherited", "_newmember"};

int sq_metamethod_index(const SQObject& name) {
    if (sqtype(name) != OT_STRING) return -1;
    const SQString* s = _string(name);
    if (s->_len < 4 || s->_val[0] != '_') return -1;
    for (int k = 0; k < MT_COUNT; k++)
        if (strcmp(s->_val, kMetaMethodNames[k]) == 0) return k;
    return -1;
}

static SQObjectPtr TableObj(SQTable* t) { return SQObjectPtr(OT_TABLE, t); }

SQClass::SQClass(SQSharedState* ss, SQClass* base) : SQCollectable(ss, sizeof(SQClass)) {
    // A derived class starts as a copy: later changes to the base do not show through. Its
    // members table is a clone of the base's, and iterates as a cloned table does.
    _members = base ? base->_members->Clone() : new SQTable(ss);
    _members->_uiRef++;
    if (base) {
        _base = SQObjectPtr(OT_CLASS, base);
        _defaultvalues = base->_defaultvalues;
        _methods = base->_methods;
        for (int m = 0; m < MT_COUNT; m++) _metamethods[m] = base->_metamethods[m];
        _constructor = base->_constructor;
        _typetag = base->_typetag;
        _hook = base->_hook;
    }
}

SQClass::~SQClass() {
    Clear();
    if (--_members->_uiRef == 0) sq_release_object(OT_TABLE, _members);
}

void SQClass::Traverse(SQGCVisitor& v) {
    SQObjectPtr m = TableObj(_members);
    v.Visit(m);
    v.Visit(_base);
    for (auto& d : _defaultvalues) {
        v.Visit(d.val);
        v.Visit(d.attrs);
    }
    for (auto& d : _methods) {
        v.Visit(d.val);
        v.Visit(d.attrs);
    }
    for (auto& m2 : _metamethods) v.Visit(m2);
    v.Visit(_attributes);
    v.Visit(_constructor);
}

void SQClass::Clear() {
    _base.Null();
    std::vector<SQClassMember>().swap(_defaultvalues);
    std::vector<SQClassMember>().swap(_methods);
    for (auto& m : _metamethods) m.Null();
    _attributes.Null();
    _constructor.Null();
    _members->ClearSlots();
}

bool SQClass::NewSlot(const SQObject& key, const SQObject& val, bool bstatic) {
    bool method = sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE || bstatic;
    if (_locked && !method) return false;
    SQObjectPtr h;
    if (_members->Get(key, h) && sq_member_isfield(_integer(h))) {
        _defaultvalues[(size_t)sq_member_idx(_integer(h))].val = val;
        return true;
    }
    if (method) {
        // A metamethod is the class's behaviour, not a member: 'in', rawin and reads through
        // the class or base do not see it.
        int mm = sq_metamethod_index(key);
        if (mm >= 0 && (sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE)) {
            _metamethods[mm] = val;
            return true;
        }
        if (sqtype(key) == OT_STRING && _string(key) == _string(_sharedstate->_constructoridx))
            _constructor = val;
        if (sqtype(h) == OT_INTEGER) {
            SQClassMember& m = _methods[(size_t)sq_member_idx(_integer(h))];
            m.val = val;
            m.isstatic = bstatic;
        } else {
            _members->NewSlot(key, SQObjectPtr(sq_member_method((SQInteger)_methods.size())));
            _methods.push_back({SQObjectPtr(val), SQObjectPtr(), bstatic});
        }
        return true;
    }
    _members->NewSlot(key, SQObjectPtr(sq_member_field((SQInteger)_defaultvalues.size())));
    _defaultvalues.push_back({SQObjectPtr(val), SQObjectPtr()});
    return true;
}

bool SQClass::Get(const SQObject& key, SQObjectPtr& val) const {
    SQObjectPtr* h = _members->GetPtr(key);
    if (!h) return false;
    SQInteger hv = _integer(*h);
    val = sq_member_isfield(hv) ? _defaultvalues[(size_t)sq_member_idx(hv)].val
                                : _methods[(size_t)sq_member_idx(hv)].val;
    return true;
}

bool SQClass::SetAttributes(const SQObject& key, const SQObject& attrs, SQObjectPtr& old) {
    if (sqtype(key) == OT_NULL) {
        old = _attributes;
        _attributes = attrs;
        return true;
    }
    SQObjectPtr* h = _members->GetPtr(key);
    if (!h) return false;
    SQInteger hv = _integer(*h);
    SQClassMember& m = sq_member_isfield(hv) ? _defaultvalues[(size_t)sq_member_idx(hv)]
                                             : _methods[(size_t)sq_member_idx(hv)];
    old = m.attrs;
    m.attrs = attrs;
    return true;
}

bool SQClass::GetAttributes(const SQObject& key, SQObjectPtr& attrs) const {
    if (sqtype(key) == OT_NULL) {
        attrs = _attributes;
        return true;
    }
    SQObjectPtr* h = _members->GetPtr(key);
    if (!h) return false;
    SQInteger hv = _integer(*h);
    attrs = sq_member_isfield(hv) ? _defaultvalues[(size_t)sq_member_idx(hv)].attrs
                                  : _methods[(size_t)sq_member_idx(hv)].attrs;
    return true;
}

SQInteger SQClass::Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const {
    SQObjectPtr h;
    SQInteger n = _members->Next(idx, outkey, h);
    if (n < 0) return n;
    SQInteger hv = _integer(h);
    outval = sq_member_isfield(hv) ? _defaultvalues[(size_t)sq_member_idx(hv)].val
                                   : _methods[(size_t)sq_member_idx(hv)].val;
    return n;
}

// ---------------------------------------------------------------------------------------

SQInstance::SQInstance(SQClass* c)
    : SQCollectable(c->_sharedstate,
                    sizeof(SQInstance) + c->_defaultvalues.size() * sizeof(SQObjectPtr)) {
    _class = SQObjectPtr(OT_CLASS, c);
    c->_locked = true;
    _values.reserve(c->_defaultvalues.size());
    for (auto& d : c->_defaultvalues) _values.push_back(d.val);
    _hook = c->_hook;
}

SQInstance::~SQInstance() {
    RunHook();
    Clear();
}

void SQInstance::RunHook() {
    if (_hook) {
        SQRELEASEHOOK h = _hook;
        _hook = nullptr;
        h(_userpointer, 0);
    }
}

void SQInstance::Traverse(SQGCVisitor& v) {
    v.Visit(_class);
    for (auto& o : _values) v.Visit(o);
}

void SQInstance::Clear() {
    std::vector<SQObjectPtr>().swap(_values);
    _class.Null();
}

bool SQInstance::InstanceOf(const SQClass* c) const {
    for (const SQClass* k = sqtype(_class) == OT_CLASS ? Class() : nullptr; k; k = k->Base())
        if (k == c) return true;
    return false;
}

bool SQInstance::Get(const SQObject& key, SQObjectPtr& val) const {
    if (sqtype(_class) != OT_CLASS) return false;
    const SQClass* c = Class();
    SQObjectPtr* h = c->_members->GetPtr(key);
    if (!h) return false;
    SQInteger hv = _integer(*h);
    if (sq_member_isfield(hv)) {
        size_t i = (size_t)sq_member_idx(hv);
        if (i >= _values.size()) return false;
        val = sq_realval(_values[i]);
    } else {
        val = c->_methods[(size_t)sq_member_idx(hv)].val;
    }
    return true;
}

bool SQInstance::Set(const SQObject& key, const SQObject& val) {
    if (sqtype(_class) != OT_CLASS) return false;
    SQObjectPtr* h = Class()->_members->GetPtr(key);
    if (!h || !sq_member_isfield(_integer(*h))) return false;
    size_t i = (size_t)sq_member_idx(_integer(*h));
    if (i >= _values.size()) return false;
    _values[i] = val;
    return true;
}
