// Tables: a chained scatter table laid out as the language lays out its own, since scripts see
// the layout in the order foreach visits the keys. Every key has a main position (its hash
// masked to the power-of-two size) and is found by following the links from there.
//  - A table has at least kMinNodes nodes (allocated at the first insertion).
//  - A colliding key takes the free node, unless the occupant of its main position is there
//    by a collision of its own and sits above the free node: then the occupant moves there.
//  - The free node is found by a pointer that only moves down; a node is free when it holds
//    no key and links to nothing (a deleted key's node keeps its link until a re-lay).
//  - An insertion that takes the last free node re-lays the table at once; a deletion
//    re-lays it when it is at least 3/4 or at most 1/4 full. A re-lay doubles a table at
//    least 3/4 full, halves one at most 1/4 full (down to kMinNodes) and otherwise keeps the
//    size, inserting the keys again in node order. How full an insertion's re-lay finds the
//    table is counted without the key being inserted.
// Iteration walks the nodes by index.
#pragma once

#include "object.h"

struct SQTable : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_TABLE; }
    struct Node {
        SQObjectPtr key;
        SQObjectPtr val;
        int32_t next = -1; // the next node of this chain, -1 at its end
    };
    static constexpr SQInteger kMinNodes = 4;
    // At least `ninitialsize` nodes (kMinNodes when smaller); none until the first insertion
    // when it is 0.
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
    // Removes every key, as the script's clear() does: the table is re-laid empty.
    void RemoveAll();
    SQInteger CountUsed() const { return _usednodes; }
    // Iteration: returns the next slot index at or after idx holding a key, or -1.
    SQInteger Next(SQInteger idx, SQObjectPtr& outkey, SQObjectPtr& outval) const;
    // Drops every key and the nodes themselves.
    void ClearSlots();
    // A new table of the same size, given the keys in iteration order.
    SQTable* Clone() const;
    bool SetDelegate(SQTable* mt);

    SQTable* _delegate = nullptr;
    Node* _nodes = nullptr;
    SQInteger _numofnodes = 0; // a power of two, at least kMinNodes, or zero before any key
    SQInteger _usednodes = 0;
    SQInteger _firstfree = 0; // the free node a colliding key takes next

    // Slot index holding key, or -1.
    SQInteger Find(const SQObject& key) const;

private:
    SQInteger MainPosition(const SQObject& key) const;
    // Stores a key known to be absent; re-lays the table when that took the last free node.
    void Insert(SQObjectPtr&& key, SQObjectPtr&& val);
    // Re-lays the table (see above); `force` re-lays at the same size when neither doubling
    // nor halving applies.
    void Rehash(bool force);
    // The size a re-lay gives the table now, or 0 for none.
    SQInteger RelaidSize(bool force) const;
    void Alloc(SQInteger size);
};
