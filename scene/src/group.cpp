#include "scene/group.h"

#include "foundation/log.h"
#include "scene/mitem.h"
#include "scene/scene.h"

#include <new>
#include <vector>

namespace {

// The members as they are now. Scripts run by the per-member operations may
// change the membership or remove the group itself; the walk goes over
// this copy, and the scene's walk keeps the members alive until it ends.
std::vector<nMItem*> Snapshot(const nList<nMItem*>& items) {
    std::vector<nMItem*> members;
    members.reserve(items.GetCount());
    for (nListNode<nMItem*>* node = items.GetHead(); node; node = node->next)
        members.push_back(node->item);
    return members;
}

nScene* SceneOf(const std::vector<nMItem*>& members) {
    return members.empty() ? nullptr : members.front()->GetScene();
}

nItem* PartWithoutParent(nMItem* item) {
    nItem* part = item->GetItemPart();
    return part->GetParent() ? nullptr : part;
}

} // namespace

nGroup::nGroup(nVantor* engine, const char* name) : m_engine(engine) { m_name.AssignCStr(name); }

// --- Membership -----------------------------------------------------------------

nMItem* nGroup::AddItem(nMItem* item, bool unique) {
    if (!item || (unique && m_items.Contains(item))) return nullptr;
    return m_items.InsertAfter(item) ? item : nullptr;
}

bool nGroup::RemoveItem(nMItem* item) { return m_items.Remove(item); }

bool nGroup::IsMember(const nMItem* item) const {
    return m_items.Contains(const_cast<nMItem*>(item));
}

nGroup* nGroup::AddGroup(nGroup* group, bool unique) {
    if (!group || (unique && m_groups.Contains(group))) return nullptr;
    return m_groups.InsertAfter(group) ? group : nullptr;
}

bool nGroup::RemoveGroup(nGroup* group) { return m_groups.Remove(group); }

bool nGroup::HasGroup(const nGroup* group) const {
    return m_groups.Contains(const_cast<nGroup*>(group));
}

void nGroup::AddItems(const nGroup& other) {
    // Walking a copy lets a group take its own members twice.
    for (nMItem* item : Snapshot(other.m_items)) m_items.InsertAfter(item);
}

void nGroup::ForgetItem(const nMItem* item) {
    while (m_items.Remove(const_cast<nMItem*>(item))) {}
    if (m_root == item) m_root = nullptr;
}

// --- Lookup ------------------------------------------------------------------------

nMItem* nGroup::FindItem(const char* name) const {
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (node->item->GetName().EqualsCStr(name)) return node->item;
    *g_log << "[*] "
           << "Could not find item '" << (name ? name : "") << "' in group '" << m_name << "'.\n";
    return nullptr;
}

nMItem* nGroup::FindItemByUid(int32_t uid) const {
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (node->item->GetUid() == uid) return node->item;
    *g_log << "[*] "
           << "Could not find item with uid '" << uid << "' in group '" << m_name << "'.\n";
    return nullptr;
}

nGroup* nGroup::FindGroup(const char* name) const {
    for (nListNode<nGroup*>* node = m_groups.GetHead(); node; node = node->next)
        if (node->item->GetName().EqualsCStr(name)) return node->item;
    *g_log << "[*] "
           << "Could not find group '" << (name ? name : "") << "' in group '" << m_name
           << "'.\n";
    return nullptr;
}

// --- Acting on every member ------------------------------------------------------------

void nGroup::Activate(bool active) {
    const std::vector<nMItem*> members = Snapshot(m_items);
    nScene::WalkScope walk(SceneOf(members));
    for (nMItem* item : members) item->Activate(active, false);
}

void nGroup::SetInvisible(bool invisible) {
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next) {
        nItem* part = node->item->GetItemPart();
        const uint32_t flags = part->GetFlags();
        part->SetFlags(invisible ? flags | nItem::kFlagInvisible : flags & ~nItem::kFlagInvisible);
    }
}

void nGroup::Setup() {
    const std::vector<nMItem*> members = Snapshot(m_items);
    nScene::WalkScope walk(SceneOf(members));
    for (nMItem* item : members) item->Setup();
}

void nGroup::SetupScript() {
    const std::vector<nMItem*> members = Snapshot(m_items);
    nScene::WalkScope walk(SceneOf(members));
    for (nMItem* item : members) item->SetupScript();
}

void nGroup::Reset(bool send_event) {
    const std::vector<nMItem*> members = Snapshot(m_items);
    nScene::WalkScope walk(SceneOf(members));
    for (nMItem* item : members) item->Reset();
    if (send_event)
        for (nMItem* item : members) item->ResetScript();
}

void nGroup::SetMotion(const char* name, nAnimationSourceList** out, float fade, bool additive,
                       float weight) {
    nAnimationSourceList* list = nullptr;
    if (out) {
        list = new (std::nothrow) nAnimationSourceList();
        *out = list;
    }
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (nMotion* motion = node->item->FindMotion(name))
            node->item->PlayMotion(motion, list, fade, additive, weight);
}

void nGroup::OffsetMatrix(const nMatrix4& matrix) {
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (nItem* part = PartWithoutParent(node->item))
            part->SetMatrix(matrix.Mul(part->GetWorldMatrix()), false, true);
}

void nGroup::OffsetPosition(float x, float y, float z) {
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (nItem* part = PartWithoutParent(node->item))
            part->SetPosition(part->GetPosition().Add({x, y, z}));
}

void nGroup::OffsetRotation(float x, float y, float z) {
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (nItem* part = PartWithoutParent(node->item))
            part->SetRotation(part->GetRotation().Add({x, y, z}));
}

void nGroup::SetRootItem(nMItem* root) {
    // The parenting goes through the parts' own SetParent, which tells the
    // scene's listeners and refuses loops; it runs no script.
    if (m_root) {
        nItem* old_part = m_root->GetItemPart();
        for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
            if (node->item->GetItemPart()->GetParent() == old_part)
                node->item->GetItemPart()->SetParent(nullptr);
    }
    nItem* new_part = root ? root->GetItemPart() : nullptr;
    for (nListNode<nMItem*>* node = m_items.GetHead(); node; node = node->next)
        if (nItem* part = PartWithoutParent(node->item)) part->SetParent(new_part);
    m_root = root;
}
