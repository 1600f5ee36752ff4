// Classes and their instances.
//
// A class maps member names to slots: fields are copied into every instance at creation,
// methods and static members live in the class. Once a class has an instance its field
// layout is frozen, which lets instances store fields in a plain vector indexed by the slot.
#pragma once

#include "object.h"
#include "table.h"

#include <vector>

// Metamethods a class (or a table's delegate) may define, looked up by these names.
enum SQMetaMethod {
    MT_ADD,
    MT_SUB,
    MT_MUL,
    MT_DIV,
    MT_MODULO,
    MT_UNM,
    MT_TYPEOF,
    MT_CMP,
    MT_CALL,
    MT_CLONED,
    MT_NEXTI,
    MT_TOSTRING,
    MT_GET,
    MT_SET,
    MT_NEWSLOT,
    MT_DELSLOT,
    MT_INHERITED,
    MT_NEWMEMBER,
    MT_COUNT
};
extern const char* const kMetaMethodNames[MT_COUNT];
// Index of a metamethod name, or -1.
int sq_metamethod_index(const SQObject& name);

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
    bool isstatic = false; // declared static: the class cannot be assigned a new value for it
};

// Member handle stored in SQClass::_members: slot index and kind in one integer.
inline SQInteger sq_member_field(SQInteger idx) { return idx << 1; }
inline SQInteger sq_member_method(SQInteger idx) { return (idx << 1) | 1; }
inline bool sq_member_isfield(SQInteger h) { return (h & 1) == 0; }
inline SQInteger sq_member_idx(SQInteger h) { return h >> 1; }

struct SQClass : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_CLASS; }
    SQClass(SQSharedState* ss, SQClass* base);
    ~SQClass() override;
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    // Adds or replaces a member. Fails (returns false) for a new field once instantiated.
    bool NewSlot(const SQObject& key, const SQObject& val, bool bstatic);
    // Reads a member: a field's default value or a method.
    bool Get(const SQObject& key, SQObjectPtr& val) const;
    bool SetAttributes(const SQObject& key, const SQObject& attrs, SQObjectPtr& old);
    bool GetAttributes(const SQObject& key, SQObjectPtr& attrs) const;
    // Member iteration in slot order of the members table; returns the next index or -1.
    SQInteger Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const;
    SQClass* Base() const {
        return sqtype(_base) == OT_CLASS ? static_cast<SQClass*>(_refcounted(_base)) : nullptr;
    }

    SQObjectPtr _base;
    SQTable* _members;
    std::vector<SQClassMember> _defaultvalues;
    std::vector<SQClassMember> _methods;
    SQObjectPtr _metamethods[MT_COUNT];
    SQObjectPtr _attributes;
    SQObjectPtr _constructor;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    bool _locked = false;
};

struct SQInstance : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_INSTANCE; }
    // Fields start as the class defaults; the constructor is not run here.
    explicit SQInstance(SQClass* c);
    ~SQInstance() override;
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    SQClass* Class() const { return static_cast<SQClass*>(_refcounted(_class)); }
    bool InstanceOf(const SQClass* c) const;
    // Field or class member by name (no metamethods).
    bool Get(const SQObject& key, SQObjectPtr& val) const;
    // Writes an existing field; false for missing names and for methods/statics.
    bool Set(const SQObject& key, const SQObject& val);
    void RunHook();

    SQObjectPtr _class;
    std::vector<SQObjectPtr> _values;
    SQUserPointer _userpointer = nullptr;
    SQRELEASEHOOK _hook = nullptr;
};

// Member of an instance by name without metamethods, for the interpreter's fast paths.
// `hint` is a slot of the class's member table to try first; it is updated on a hit.
SQ_INLINE const SQObjectPtr* sq_instance_lookup(SQInstance* in, const SQObject& key, SQInteger& hint) {
    if (sqtype(in->_class) != OT_CLASS) return nullptr;
    SQClass* c = in->Class();
    SQTable* t = c->_members;
    SQInteger slot = hint;
    if (!(slot >= 0 && slot < t->_numofnodes && t->_nodes[slot].key._unVal.raw == key._unVal.raw &&
          sqtype(t->_nodes[slot].key) == sqtype(key))) {
        slot = t->Find(key);
        if (slot < 0) return nullptr;
        hint = slot;
    }
    SQInteger h = _integer(t->_nodes[slot].val);
    size_t idx = (size_t)sq_member_idx(h);
    if (!sq_member_isfield(h)) return &c->_methods[idx].val;
    return idx < in->_values.size() ? &in->_values[idx] : nullptr;
}

#define _class(o) (static_cast<SQClass*>((o)._unVal.pRefCounted))
#define _instance(o) (static_cast<SQInstance*>((o)._unVal.pRefCounted))
