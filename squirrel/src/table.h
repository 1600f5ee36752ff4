// Tables: open addressing with linear probing; deleted slots stay as tombstones until the
// next rehash so that iteration by slot index survives deletion.
#pragma once

#include "object.h"

struct SQTable : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_TABLE; }
    struct Node {
        SQObjectPtr key;
        SQObjectPtr val;
    };
    explicit SQTable(SQSharedState* ss, SQInteger ninitialsize = 0);
    ~SQTable() override;
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    bool Get(const SQObject& key, SQObjectPtr& val) const;
    SQObjectPtr* GetPtr(const SQObject& key) const;
    // Creates or overwrites.
    void NewSlot(const SQObject& key, const SQObject& val);
    // Overwrites an existing slot only.
    bool Set(const SQObject& key, const SQObject& val);
    bool Remove(const SQObject& key);
    SQInteger CountUsed() const { return _usednodes; }
    // Iteration: returns the next slot index at or after idx holding a key, or -1.
    SQInteger Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const;
    void ClearSlots();
    SQTable* Clone() const;
    bool SetDelegate(SQTable* mt);

    SQTable* _delegate = nullptr;
    Node* _nodes = nullptr;
    SQInteger _numofnodes = 0; // capacity, a power of two or zero
    SQInteger _usednodes = 0;
    SQInteger _filled = 0; // used + tombstones

    // Slot index holding key, or -1.
    SQInteger Find(const SQObject& key) const;

private:
    void Rehash(SQInteger newsize);
};
