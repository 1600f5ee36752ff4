// Tables: a chained scatter table. Every key has a main position (its hash masked to the
// power-of-two size) and is found by following the links from there. A colliding key takes
// the highest free node; a key that sits in another key's main position moves out of its
// way. Deleted nodes stay dead, with their links, until the next rehash, so iteration by
// node index survives deletion. Integers hash to themselves: small integer keys are visited
// in order, as in the language.
#pragma once

#include "object.h"

struct SQTable : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_TABLE; }
    struct Node {
        SQObjectPtr key;
        SQObjectPtr val;
        int32_t next = -1; // the next node of this chain, -1 at its end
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
    SQInteger _lastfree = 0; // nodes from here up have all been used since the last rehash

    // Slot index holding key, or -1.
    SQInteger Find(const SQObject& key) const;

private:
    SQInteger MainPosition(const SQObject& key) const;
    // A node never used since the last rehash, taken from the top, or -1.
    SQInteger TakeFree();
    // Rebuilds the nodes for `nkeys` live keys, keeping their order of node index.
    void Rehash(SQInteger nkeys);
    void Alloc(SQInteger size);
};
