#include "scene/item.h"

#include "kinds.h"
#include "scene/terrain.h"

#include "engine/renderer.h"
#include "foundation/log.h"

#include <cmath>
#include <vector>

namespace {

bool IsExactIdentity(const nMatrix4& m) {
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != nMatrix4::Identity.m[i]) return false;
    return true;
}

} // namespace

std::atomic<uint32_t> nItem::s_change_epoch{0};

nItem::nItem(nVantor* engine) : m_engine(engine) { MarkDirty(false); }

void nItem::PivotChanged() { m_pivot_identity = IsExactIdentity(m_pivot); }

nItem::~nItem() {
    // Terrains select with the view item of the last view pass; a view
    // item that goes must not be read afterwards.
    nTerrain::ForgetViewItem(this);
    // An override of SetParent that failed to unlink would keep the head in
    // place; the loop must still end.
    while (nListNode<nItem*>* head = m_children.GetHead()) {
        nItem* child = head->item;
        child->SetParent(nullptr);
        if (m_children.GetHead() == head) {
            m_children.RemoveNode(head);
            child->m_parent = nullptr;
            child->m_parent_node = nullptr;
        }
    }
    if (m_parent && m_parent_node) {
        m_parent->m_children.RemoveNode(m_parent_node);
    }
    m_parent = nullptr;
    m_parent_node = nullptr;
    m_registry.Clear();
}

// --- Dirty flags -------------------------------------------------------------------

// A walk of the subtree through the child lists and the parents' nodes: no
// recursion and no allocation, however deep the hierarchy. An item whose
// world and inverse are both out of date already has every descendant
// marked (an update of a descendant brings this item up to date first), so
// the walk skips its subtree.
void nItem::MarkDescendants() {
    constexpr uint32_t kMarks = kFlagWorldDirty | kFlagInverseDirty;
    nListNode<nItem*>* node = m_children.GetHead();
    while (node) {
        nItem* item = node->item;
        const bool marked = (item->m_flags & kMarks) == kMarks;
        item->m_flags |= kMarks;
        nListNode<nItem*>* first = marked ? nullptr : item->m_children.GetHead();
        if (first) {
            node = first;
            continue;
        }
        while (node && !node->next) {
            nItem* parent = node->item->m_parent;
            node = parent == this ? nullptr : parent->m_parent_node;
        }
        if (node) node = node->next;
    }
}

// --- Update ---------------------------------------------------------------------------

void nItem::Update() {
    if ((m_flags & kFlagWorldDirty) && m_parent && (m_parent->m_flags & kFlagWorldDirty)) {
        // The ancestors whose update the recursive definition would reach:
        // each one's update runs its parent's while its own world is out of
        // date. Running them from the top down leaves every call one level
        // deep, so a chain of any length cannot exhaust the stack.
        nItem* local_chain[32];
        std::vector<nItem*> long_chain;
        int count = 0;
        for (nItem* p = m_parent; p; p = (p->m_flags & kFlagWorldDirty) ? p->m_parent : nullptr) {
            if (count < 32) {
                local_chain[count] = p;
            } else {
                if (count == 32) long_chain.assign(local_chain, local_chain + 32);
                long_chain.push_back(p);
            }
            ++count;
        }
        for (int i = count - 1; i >= 0; --i)
            (count <= 32 ? local_chain[i] : long_chain[size_t(i)])->Update();
    }
    UpdateSelf();
}

void nItem::UpdateSelf() {
    const bool local_dirty = (m_flags & kFlagLocalDirty) != 0;
    const bool world_dirty = (m_flags & kFlagWorldDirty) != 0;
    if (local_dirty) {
        if (!(m_flags & kFlagHasTarget))
            m_orientation = nMatrix3::FromEuler(m_rotation.x, m_rotation.y, m_rotation.z,
                                                m_rotation_order);
        m_local = nMatrix4::Compose(m_position, m_orientation, m_scale);
        if (!m_pivot_identity) m_local = m_local.Mul(m_pivot);
        m_flags &= ~kFlagLocalDirty;
    }
    if (world_dirty) {
        if (m_parent) {
            m_parent->Update();
            m_world = m_parent->m_world.Mul(m_local);
            if (m_flags & kFlagLinkOnlyPosition) {
                const nVector translation = m_world.GetRow(3);
                m_world = m_orientation.AsMatrix4();
                m_world.SetRow(3, translation);
            }
        } else {
            m_world = m_local;
        }
    }
    if ((local_dirty || world_dirty) && (m_flags & kFlagHasTarget)) {
        nVector position;
        nMatrix3 rotation;
        m_world.Decompose(&position, nullptr, &rotation);
        const nVector direction = m_target.Sub(position);
        // A target on the item's own position gives no direction: the item
        // keeps the orientation it had instead of snapping to the identity.
        if (direction.LenSq() > 1e-12f) {
            const nMatrix3 look = nMatrix3::FromDirection(direction);
            m_world = m_world.Mul(rotation.GetTransposed().Mul(look).AsMatrix4());
            m_orientation = look;
        }
    }
    m_flags &= ~kFlagWorldDirty;
}

const nMatrix4& nItem::GetInverseWorldMatrix() {
    if (m_flags & kFlagInverseDirty) {
        Update();
        m_inverse_world = m_world.Inverse();
        m_flags &= ~kFlagInverseDirty;
    }
    return m_inverse_world;
}

void nItem::GetWorldMatrixWithoutPivot(nMatrix4* out) {
    const nMatrix4 pivot = m_pivot;
    m_pivot = nMatrix4::Identity;
    PivotChanged();
    MarkDirty(false);
    Update();
    if (out) *out = m_world;
    m_pivot = pivot;
    PivotChanged();
    MarkDirty(false);
}

// --- Matrices set from outside ------------------------------------------------------

void nItem::DecomposeLocal() {
    m_local.Decompose(&m_position, &m_scale, &m_orientation);
    m_position.w = 1.0f;
    m_scale.w = 1.0f;
    m_rotation = m_orientation.AsEuler(m_rotation_order);
}

void nItem::SetMatrix(const nMatrix4& matrix, bool is_local, bool keep_components) {
    if (m_parent && !is_local)
        m_local = m_parent->GetInverseWorldMatrix().Mul(matrix);
    else
        m_local = matrix;
    m_flags &= ~kFlagLocalDirty;
    if (!keep_components) DecomposeLocal();
    m_flags |= kFlagWorldDirty | kFlagInverseDirty;
    MarkChanged();
}

void nItem::SetWorldMatrix(const nMatrix4& matrix) {
    m_local = m_parent ? m_parent->GetInverseWorldMatrix().Mul(matrix) : matrix;
    m_flags &= ~kFlagLocalDirty;
    DecomposeLocal();
    m_world = matrix;
    m_inverse_world = matrix.Inverse();
    m_flags &= ~(kFlagWorldDirty | kFlagInverseDirty);
    MarkChanged();
}

// --- Setters ------------------------------------------------------------------------

void nItem::SetRotation(const nVector& rotation) {
    m_rotation = rotation;
    MarkDirty(false);
}

void nItem::SetScale(const nVector& scale) {
    m_scale = scale;
    MarkDirty(false);
}

void nItem::SetPivot(const nMatrix4& pivot) {
    m_pivot = pivot;
    PivotChanged();
    MarkDirty(false);
}

void nItem::SetRotationOrder(int32_t order) {
    m_rotation_order = order;
    MarkDirty(false);
}

void nItem::SetRotationMatrix(const nMatrix3& rotation) {
    m_rotation = rotation.AsEuler(m_rotation_order);
    MarkDirty(false);
}

void nItem::SetRotationQuaternion(const nQuaternion& rotation) {
    m_rotation = rotation.ToMatrix3().AsEuler(m_rotation_order);
    MarkDirty(false);
}

void nItem::SetTarget(const nVector* target) {
    if (target) {
        m_target = *target;
        m_flags |= kFlagHasTarget;
    } else {
        m_flags &= ~kFlagHasTarget;
    }
    MarkDirty(false);
}

void nItem::TranslateWorld(const nVector& offset) {
    if (!m_parent) {
        m_position = m_position.Add(offset);
    } else {
        const nVector world = GetWorldMatrix().GetRow(3);
        const nMatrix4& to_parent = m_parent->GetInverseWorldMatrix();
        const nVector moved = world.Add(offset).ApplyMatrix(to_parent);
        m_position = m_position.Add(moved.Sub(world.ApplyMatrix(to_parent)));
    }
    MarkDirty(false);
}

// --- Links -----------------------------------------------------------------------------

void nItem::SetParent(nItem* parent) {
    if (parent == this) {
        *g_log << "[!] "
               << "Cannot parent item to itself.\n";
        return;
    }
    if (parent && m_parent == parent) return;
    // The new parent must not be one of this item's descendants: the
    // ancestor of the new parent that hangs below this item moves up to this
    // item's former parent, which cuts the loop. An item without children
    // has no descendant to look for.
    for (nItem* p = m_children.GetCount() ? parent : nullptr; p; p = p->m_parent) {
        if (p->m_parent == this) {
            p->SetParent(m_parent);
            *g_log << "[*] "
                   << "Deadlock detected, link chain has been corrected.\n";
            break;
        }
    }
    if (m_parent && m_parent_node) {
        m_parent->m_children.RemoveNode(m_parent_node);
    }
    m_parent = nullptr;
    m_parent_node = nullptr;
    if (parent) {
        m_parent_node = parent->m_children.InsertAfter(this);
        // Without a node the item could not be reached from its parent.
        if (m_parent_node) m_parent = parent;
    }
    MarkDirty(false);
}

bool nItem::IsDescendantOf(const nItem* other) const {
    for (const nItem* p = this; p; p = p->m_parent)
        if (p == other) return true;
    return false;
}

void nItem::GetWorldMinMax(nMinMax* out) {
    if (!out) return;
    const nVector position = GetWorldPosition();
    out->min = position;
    out->max = position;
}

// --- Renderer hooks -----------------------------------------------------------------------

void nItem::InstallRendererHooks() {
    nViewItemHooks hooks = GetViewItemHooks();
    hooks.get_registry = [](nItem* item) -> nMetaFile* { return item ? &item->m_registry : nullptr; };
    hooks.get_view = CameraView;
    SetViewItemHooks(hooks);
}
