// nItem, the transform node of the 3D scene graph and the base of every item
// kind: a local transformation (position, Euler rotation in a rotation order,
// scale, pivot), a parent and children, and the local, world and inverse
// world matrices derived from them. Setters only mark the item dirty; the
// matrices are rebuilt when somebody asks for them.
#pragma once

#include "foundation/bounds.h"
#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "foundation/quaternion.h"
#include "foundation/vector.h"

#include <atomic>
#include <cstdint>

class nVantor;
class nMItem;

class alignas(64) nItem {
public:
    // Flag word bits.
    static constexpr uint32_t kFlagHasTarget = 0x01;
    static constexpr uint32_t kFlagInvisible = 0x02;
    static constexpr uint32_t kFlagLinkOnlyPosition = 0x04;
    static constexpr uint32_t kFlagLocalDirty = 0x08;
    static constexpr uint32_t kFlagWorldDirty = 0x10;
    static constexpr uint32_t kFlagInverseDirty = 0x20;
    static constexpr uint32_t kFlagBoneDriver = 0x40;
    static constexpr uint32_t kFlagsDirty = kFlagLocalDirty | kFlagWorldDirty | kFlagInverseDirty;

    explicit nItem(nVantor* engine);
    nItem(const nItem&) = delete;
    nItem& operator=(const nItem&) = delete;

    // --- Virtual operations, in their fixed order ----------------------------
    // Brings the local and world matrices up to date; the ancestors that are
    // out of date are brought up to date first, from the top down. Does
    // nothing while the item is not out of date (an override neither: the
    // getters of the matrices skip the call then).
    virtual void Update();
    // The local or world matrix is to be rebuilt. The descendants of an item
    // that is are marked too.
    bool IsOutOfDate() const { return (m_flags & (kFlagLocalDirty | kFlagWorldDirty)) != 0; }
    // Null detaches. Refuses the item itself; a parent that is a descendant
    // of this item is first moved to this item's former parent.
    virtual void SetParent(nItem* parent);
    // A box around the item's world position.
    virtual void GetWorldMinMax(nMinMax* out);
    // Unparents every child and leaves the parent.
    virtual ~nItem();

    // --- Matrices --------------------------------------------------------------
    // An item whose matrices are up to date is not updated: the scene reads
    // every item's world matrix every frame, and most items stand still.
    const nMatrix4& GetWorldMatrix() {
        if (IsOutOfDate()) Update();
        return m_world;
    }
    const nMatrix4& GetLocalMatrix() {
        if (IsOutOfDate()) Update();
        return m_local;
    }
    const nMatrix3& GetRotationMatrix() {
        if (IsOutOfDate()) Update();
        return m_orientation;
    }
    const nMatrix4& GetInverseWorldMatrix();
    // Row 3 of the world matrix, as a point.
    nVector GetWorldPosition() {
        nVector position = GetWorldMatrix().GetRow(3);
        position.w = 1.0f;
        return position;
    }
    const nMatrix4& GetPreviousWorldMatrix() const { return m_previous_world; }
    void SetPreviousWorldMatrix(const nMatrix4& matrix) { m_previous_world = matrix; }
    // The world matrix as it would be with an identity pivot.
    void GetWorldMatrixWithoutPivot(nMatrix4* out);

    // Replaces the local matrix (a world matrix is first made local unless
    // is_local); unless keep_components the position, scale and rotation are
    // decomposed from it.
    void SetMatrix(const nMatrix4& matrix, bool is_local, bool keep_components);
    // The item ends up with exactly this world matrix, whatever its parent.
    void SetWorldMatrix(const nMatrix4& matrix);

    // --- Transformation ----------------------------------------------------------
    const nVector& GetPosition() const { return m_position; }
    void SetPosition(const nVector& position) {
        m_position = position;
        MarkDirty(false);
    }
    // Euler angles in radians, in the rotation order.
    const nVector& GetRotation() const { return m_rotation; }
    void SetRotation(const nVector& rotation);
    const nVector& GetScale() const { return m_scale; }
    void SetScale(const nVector& scale);
    const nMatrix4& GetPivot() const { return m_pivot; }
    void SetPivot(const nMatrix4& pivot);
    int32_t GetRotationOrder() const { return m_rotation_order; }
    void SetRotationOrder(int32_t order);
    void SetRotationMatrix(const nMatrix3& rotation);
    void SetRotationQuaternion(const nQuaternion& rotation);
    // Moves the item by an offset given in world space.
    void TranslateWorld(const nVector& offset);

    // A target makes the item look at it; null stops that (the target is kept).
    void SetTarget(const nVector* target);
    const nVector& GetTarget() const { return m_target; }

    // Sets the dirty flags of this item (unless keep_own_flags) and the world
    // and inverse flags of every descendant. Inline, as the setters that call
    // it: a caller that moves many items pays no call for an item without
    // children.
    void MarkDirty(bool keep_own_flags) {
        if (!keep_own_flags) m_flags |= kFlagsDirty;
        MarkChanged();
    }

    // --- Links ---------------------------------------------------------------------
    nItem* GetParent() const { return m_parent; }
    const nList<nItem*>& GetChildren() const { return m_children; }
    // True when other is this item or one of its ancestors.
    bool IsDescendantOf(const nItem* other) const;

    // --- Plain state -----------------------------------------------------------------
    nVantor* GetEngine() const { return m_engine; }
    uint32_t GetFlags() const { return m_flags; }
    // The matrices' dirty bits are the item's own bookkeeping: a flag word
    // from a document or a script sets the other bits and leaves those.
    void SetFlags(uint32_t flags) {
        m_flags = (flags & ~kFlagsDirty) | (m_flags & kFlagsDirty);
        NoteChange();
    }
    float GetAlpha() const { return m_alpha; }
    void SetAlpha(float alpha) { m_alpha = alpha; }
    // Free keys of scripts and documents; the renderer reads it as the view
    // item's settings.
    nMetaFile& GetRegistry() { return m_registry; }
    nMItem* GetManagedItem() const { return m_managed_item; }
    void SetManagedItem(nMItem* item) { m_managed_item = item; }

    // The registry hook of the renderer's view items; the scene installs it.
    static void InstallRendererHooks();

    // --- Documents -------------------------------------------------------------------
    // <Item>: the transformation, flags, target, rotation order and registry.
    // Everything but the target starts from its default; values that are
    // not finite numbers are left out with a warning.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // Null after the error line when the tag cannot be made.
    nMetaTag* SaveToTag(nMetaFile* document);

protected:
    // Scales the world matrix's axes back to unit length, for the kinds
    // whose world matrix must carry no scale (cameras, lights).
    void NormaliseWorldAxes();

private:
    void UpdateSelf();
    // A change of this item's world matrix: the epoch moves on and every
    // descendant is marked.
    void MarkChanged() {
        NoteChange();
        if (m_children.GetHead()) MarkDescendants();
    }
    void MarkDescendants();
    void DecomposeLocal();
    // Called after every write of the pivot: the update then skips the
    // product with an identity pivot without comparing sixteen floats.
    void PivotChanged();

    // What every update reads and writes comes first, so that an item's
    // frame touches few cache lines; the rest follows. The item starts a
    // cache line, and moving it (the flags, the child list's head and the
    // position) touches that line alone.
    uint32_t m_flags = 0;
    int32_t m_rotation_order = RotationOrderYXZ;
    nList<nItem*> m_children;
    nVector m_position{0.0f, 0.0f, 0.0f, 1.0f};
    nItem* m_parent = nullptr;
    // This item's node in the parent's child list, for constant-time removal
    // and the walks that go from a child to its next sibling.
    nListNode<nItem*>* m_parent_node = nullptr;
    bool m_pivot_identity = true;
    nVector m_rotation{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_scale{1.0f, 1.0f, 1.0f, 1.0f};
    nMatrix3 m_orientation;
    nMatrix4 m_local;
    nMatrix4 m_world;
    nMatrix4 m_previous_world;
    nMatrix4 m_inverse_world;
    nMatrix4 m_pivot;
    nVector m_target{0.0f, 0.0f, 1.0f, 1.0f};
    float m_alpha = 1.0f;
    nMItem* m_managed_item = nullptr;
    nVantor* m_engine;
    nMetaFile m_registry;

public:
    // Asks the memory for what a frame's update of this item touches.
    [[gnu::always_inline]] void PrefetchHot() const {
        const char* at = reinterpret_cast<const char*>(this);
        const char* end = reinterpret_cast<const char*>(&m_previous_world + 1);
        for (; at < end; at += 64) __builtin_prefetch(at);
    }
    // A counter that moves on every change of any item's transformation or
    // links: a caller that saw the same value before and after some work
    // knows that no item moved meanwhile.
    static uint32_t GetChangeEpoch() { return s_change_epoch.load(std::memory_order_relaxed); }
    static void NoteChange() {
        s_change_epoch.store(s_change_epoch.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
    }

private:
    static std::atomic<uint32_t> s_change_epoch;
};

// The managed item of an item part; null for a null item.
inline nMItem* GetManagedItem(const nItem* item) { return item ? item->GetManagedItem() : nullptr; }
