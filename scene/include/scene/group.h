// nGroup, a named set of managed items of one scene with optional
// sub-groups and an optional root item, through which the scene and its
// scripts act on many items at once. A group owns neither its items nor its
// sub-groups; the scene owns every group and deletes it when it removes it
// from its list, after the members and the groups that hold it as a
// sub-group have let go of it.
#pragma once

#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/strings.h"

#include <cstdint>

class nVantor;
class nMItem;
class nAnimationSourceList;

class nGroup {
public:
    nGroup(nVantor* engine, const char* name);
    nGroup(const nGroup&) = delete;
    nGroup& operator=(const nGroup&) = delete;

    // --- Membership ------------------------------------------------------------
    // Appends the item and returns it; null for a null item and, with
    // unique, for an item that is already a member.
    nMItem* AddItem(nMItem* item, bool unique = false);
    // Removes the first entry holding the item; true when there was one.
    bool RemoveItem(nMItem* item);
    bool IsMember(const nMItem* item) const;
    nGroup* AddGroup(nGroup* group, bool unique = false);
    bool RemoveGroup(nGroup* group);
    bool HasGroup(const nGroup* group) const;
    // Appends every member of other, duplicates included.
    void AddItems(const nGroup& other);

    // --- Lookup (a miss logs a warning and gives null) --------------------------
    nMItem* FindItem(const char* name) const;
    nMItem* FindItemByUid(int32_t uid) const;
    nGroup* FindGroup(const char* name) const;

    // --- Acting on every member, in member order ----------------------------------
    void Activate(bool active);
    void SetInvisible(bool invisible);
    void Setup();
    void SetupScript();
    // Every member resets first; with send_event, OnReset then goes to each.
    void Reset(bool send_event);
    // Plays the motion on each member that has one of that name; with out,
    // a new source list (also when no member has the motion) registers the
    // sources.
    void SetMotion(const char* name, nAnimationSourceList** out, float fade, bool additive,
                   float weight);
    // The members without a parent move by the matrix (applied after their
    // world matrix), the position offset or the Euler offset.
    void OffsetMatrix(const nMatrix4& matrix);
    void OffsetPosition(float x, float y, float z);
    void OffsetRotation(float x, float y, float z);
    // Members hanging from the old root are unparented, then every member
    // without a parent is parented to the new root (null: none).
    void SetRootItem(nMItem* root);

    // --- Plain state ------------------------------------------------------------------
    nVantor* GetEngine() const { return m_engine; }
    nMItem* GetRootItem() const { return m_root; }
    const nList<nMItem*>& GetItems() const { return m_items; }
    const nList<nGroup*>& GetGroups() const { return m_groups; }
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }

    // The scene tells every group when an item or a group goes away: a root
    // item that is gone is forgotten (its members stay where they are), and
    // a sub-group that is gone leaves the list.
    void ForgetItem(const nMItem* item);
    void ForgetGroup(const nGroup* group) { while (RemoveGroup(const_cast<nGroup*>(group))) {} }

private:
    nVantor* m_engine;
    nMItem* m_root = nullptr;
    nList<nMItem*> m_items;
    nList<nGroup*> m_groups;
    nString m_name;
};
