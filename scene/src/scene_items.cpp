// The scene's item lists, identifiers, queues, lookups and duplication.
#include "engine/geometry.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/system.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "script/scriptvm.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

// Keeps the scene's items on their lists, from creation through queued activation and deletion to
// removal. CreateItem has the kind's handler build an item, files it by kind and gives it a UID,
// while RegisterItem and UnregisterItem keep the full list, the active list and the counters in
// step. DeleteItem only queues; FlushDeletionQueue frees, and like the activation changes it is
// put off while the scene is being walked. An item holds pointers to its list nodes, and a null
// one means it is not on that list. The rest finds, copies, measures and ray-tests items.
const nList<nMItem*>& nScene::GetKindList(uint32_t kind) const {
    static const nList<nMItem*> kEmpty;
    return kind > kItemKindNone && kind < kItemKindCount ? m_kinds[kind] : kEmpty;
}

namespace {

// Scenes may be read on a loading thread.
std::atomic<uint32_t> s_item_count{0};
// Goes up for each item turned away at the limit, also when no line is logged for it.
std::atomic<uint64_t> s_refused_items{0};
// One line says the limit is reached, not one for each item of a document
// or of a loop: the next is written once the scenes have let a tenth of
// their items go.
std::atomic<bool> s_limit_reported{false};

} // namespace

uint32_t nScene::GetItemCount() { return s_item_count.load(); }
uint64_t nScene::GetRefusedItemCount() { return s_refused_items.load(); }

nMItem* nScene::CreateItem(uint32_t kind, const char* name) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    if (s_item_count.load() >= kMaxItems) {
        s_refused_items.fetch_add(1);
        // The exchange sets the flag and reads its old value in one step, so of several threads at
        // the limit only one writes the line.
        if (!s_limit_reported.exchange(true))
            *g_log << "[!] "
                   << "Scene cannot make item '" << (name ? name : "") << "': the scenes hold "
                   << kMaxItems << " items, the most they may.\n";
        return nullptr;
    }
    const nItemKindHandlers& handlers = GetItemKindHandlers(kind);
    if (!handlers.create) {
        *g_log << "[!] "
               << "Scene has no item kind " << kind << " to create '" << (name ? name : "")
               << "' with.\n";
        return nullptr;
    }
    // If the handler then returns null, listeners have had this begin event but get no end event.
    NotifyListeners(kSceneEventItemCreateBegin, nullptr);
    nMItem* item = handlers.create(this);
    if (!item) return nullptr;
    item->SetName(name);
    // The kind indexes m_kinds, so an item whose kind is out of range stays off the kind lists;
    // its m_kind_node is not set here and name lookups by kind do not find it.
    if (item->GetKind() < kItemKindCount)
        item->m_kind_node = m_kinds[item->GetKind()].InsertAfter(item);
    AssignItemUid(item);
    NotifyListeners(kSceneEventItemCreateEnd, &item);
    return item;
}

void nScene::RegisterItem(nMItem* item) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    if (!item) return;
    s_item_count.fetch_add(1);
    LinkActive(item);
    item->m_all_node = m_all.InsertAfter(item);
    // The item joins the list at its end, and its part the array of parts
    // there too: a scene that makes items every frame does not gather every
    // part again for the next update. The part is not read here (the kind
    // builds it after this base).
    if (item->m_all_node && !m_all_parts_stale) m_all_parts.push_back(item->GetItemPart());
    // The traits say what an item does not need, so an item without them is counted.
    // UnregisterItem tests the same traits to count down: they must not change in between, or the
    // counters drift.
    if (!(item->m_traits & nMItem::kTraitNoFrameUpdate)) ++m_frame_update_items;
    if (!(item->m_traits & nMItem::kTraitNoPostUpdate)) ++m_post_update_items;
}

void nScene::LinkActive(nMItem* item) {
    // The stored node doubles as the membership mark, so linking an item twice leaves one entry.
    if (!item->m_active_node) item->m_active_node = m_active.InsertAfter(item);
}

void nScene::UnlinkActive(nMItem* item) {
    if (!item->m_active_node) return;
    m_active.RemoveNode(item->m_active_node);
    item->m_active_node = nullptr;
}

void nScene::UnlinkKind(nMItem* item) {
    if (!item->m_kind_node) return;
    // The kind picks the list that owns the node, so it must still be the one the item was filed
    // under in CreateItem.
    m_kinds[item->GetKind()].RemoveNode(item->m_kind_node);
    item->m_kind_node = nullptr;
}

void nScene::UnlinkPending(nMItem* item) {
    // m_pending_active tells which of the two queues owns the node, so it may change only once the
    // node is out of its queue.
    if (!item->m_pending_node) return;
    (item->m_pending_active ? m_pending_activation : m_pending_deactivation)
        .RemoveNode(item->m_pending_node);
    item->m_pending_node = nullptr;
}

void nScene::ClearItemList(nList<nMItem*>& list, nListNode<nMItem*>* nMItem::*node) {
    // The items' node pointers are reset while the entries can still be read. Left set, they would
    // name nodes the list no longer has, and a later UnlinkPending would try to remove them.
    for (nListNode<nMItem*>* entry = list.GetHead(); entry; entry = entry->next)
        entry->item->*node = nullptr;
    list.Clear();
}

void nScene::UnregisterItem(nMItem* item) {
    if (!item) return;
    // fetch_sub returns the count before this item left. With a limit of 1000, the flag is cleared
    // when that count is below 900, so from 899 down.
    if (s_item_count.fetch_sub(1) < kMaxItems - kMaxItems / 10) s_limit_reported.store(false);
    if (!(item->m_traits & nMItem::kTraitNoFrameUpdate)) --m_frame_update_items;
    if (!(item->m_traits & nMItem::kTraitNoPostUpdate)) --m_post_update_items;
    // The body leaves the physics world while the item's physic item can still be reached; its
    // shapes are read further down for the same reason.
    if (m_physic_world && item->GetPhysicItem()) m_physic_world->RemoveBody(item->GetPhysicItem());
    if (m_machine) {
        m_machine->InvalidateCObjects(item);
        // So do the motions of its player.
        for (auto* node = item->GetMotionList().GetHead(); node; node = node->next)
            m_machine->InvalidateCObjects(node->item);
        // The shapes go with the item's physic item.
        if (const nPhysicItem* physic = item->GetPhysicItem()) {
            nListIterator<nPhysicShape*> shapes;
            while (nPhysicShape* shape = physic->GetShapes().GetNext(shapes))
                m_machine->InvalidateCObjects(shape);
        }
    }
    RemoveItemFromGroups(item);
    // The item part is gone by now; the objects only compare its address.
    const nItem* part = item->GetItemPart();
    nListIterator<nMItem*> it;
    while (nMItem* object = m_kinds[kItemKindObject].GetNext(it))
        if (nSceneObject* skinned = object->AsSceneObject()) skinned->ReleaseBoneDriver(part);
    // An item deleted without a flush leaves the other lists here too.
    if (item->m_all_node) {
        m_all.RemoveNode(item->m_all_node);
        item->m_all_node = nullptr;
        // The parts array no longer matches the list. While this flag is set RegisterItem stops
        // appending to the array, as it has to be gathered afresh anyway.
        m_all_parts_stale = true;
    }
    UnlinkActive(item);
    UnlinkPending(item);
    UnlinkKind(item);
}

void nScene::AssignItemUid(nMItem* item) {
    if (!item) return;
    // A UID of -1 means none was given yet. An item that has one keeps it, since others may
    // already refer to it.
    if (item->GetUid() != -1) {
        *g_log << "[!] "
               << "(Critical error) item '" << item->GetName() << "' already has an uid ("
               << item->GetUid() << ").\n";
        return;
    }
    if (m_next_uid == INT32_MAX) {
        // The counter is at the top: the item gets the lowest UID no item
        // holds, so that UIDs stay unique without wrapping round.
        std::vector<int32_t> used;
        used.reserve(m_all.GetCount());
        for (nListNode<nMItem*>* node = m_all.GetHead(); node; node = node->next)
            if (node->item->GetUid() >= 0) used.push_back(node->item->GetUid());
        std::sort(used.begin(), used.end());
        int32_t free_uid = 0;
        // The UIDs are sorted, so the first gap ends the search. With 0, 1 and 3 in use, free_uid
        // goes to 1, then 2, and 3 stops the loop: the item gets 2. A repeated UID is below
        // free_uid by then and changes nothing.
        for (int32_t uid : used) {
            if (uid > free_uid) break;
            if (uid == free_uid) ++free_uid;
        }
        item->SetUid(free_uid);
        return;
    }
    item->SetUid(m_next_uid++);
}

void nScene::RenumberUids(int32_t first) {
    // Items at or above first are numbered anew without gaps, in list order. With first 10 and
    // UIDs 4, 12 and 30, the item with 4 is left alone, the others get 10 and 11, and the next new
    // item gets 12.
    m_next_uid = first;
    nListIterator<nMItem*> it;
    while (nMItem* item = m_all.GetNext(it))
        if (item->GetUid() >= first) item->SetUid(m_next_uid++);
}

nMItem* nScene::FindItemByUid(int32_t uid) const {
    for (nListNode<nMItem*>* node = m_all.GetHead(); node; node = node->next)
        if (node->item->GetUid() == uid) return node->item;
    *g_log << "[*] "
           << "No managed item with UID (" << uid << ").\n";
    return nullptr;
}

nMItem* nScene::FindItemOfKind(uint32_t kind, const char* name) const {
    // A kind out of range gives the shared empty list, so the result is null. When names repeat
    // within a kind, the first in the list wins.
    for (nListNode<nMItem*>* node = GetKindList(kind).GetHead(); node; node = node->next)
        if (node->item->GetName().EqualsCStr(name)) return node->item;
    return nullptr;
}

nMItem* nScene::FindItem(const char* path, nMItem* start) const {
    nList<nString> names;
    // The first name is looked up in the scene or among start's direct children, and each further
    // name in the group of the instance found before it. For "house/door", house has to be an
    // instance, and door is sought in its group.
    nString(path).Split("/", names);
    const char* first = names.GetCount() ? names.GetHead()->item.CStr() : "";
    nMItem* found = nullptr;
    if (start) {
        for (nListNode<nItem*>* node = start->GetItemPart()->GetChildren().GetHead(); node;
             node = node->next) {
            // A child part need not have a managed item, hence the null test before its name is
            // read.
            nMItem* child = node->item->GetManagedItem();
            if (child && child->GetName().EqualsCStr(first)) {
                found = child;
                break;
            }
        }
    } else {
        // The order decides when items of different kinds share a name: an instance hides a
        // camera, and a camera hides a light. Kinds not in this table are not found by a bare
        // name.
        static const uint32_t kOrder[] = {kItemKindInstance, kItemKindCamera,  kItemKindLight,
                                          kItemKindObject,   kItemKindTrigger, kItemKindEmitter};
        for (uint32_t kind : kOrder)
            if ((found = FindItemOfKind(kind, first))) break;
    }
    if (!found) {
        *g_log << "[*] "
               << "No item named '" << path << "' in scene '" << m_path << "'.\n";
        return nullptr;
    }
    for (nListNode<nString>* node = names.GetHead() ? names.GetHead()->next : nullptr; node;
         node = node->next) {
        // Tested only when another name follows, so the last item of a path may be of any kind.
        if (found->GetKind() != kItemKindInstance) {
            *g_log << "[*] "
                   << "Cannot solve sub-path '" << node->item << "' on item '" << found->GetName()
                   << "'.\n";
            return nullptr;
        }
        nSceneInstance* instance = found->AsSceneInstance();
        if (!instance || !instance->HasGroup()) return nullptr;
        found = instance->FindGroupItem(node->item.CStr());
        if (!found) return nullptr;
    }
    return found;
}

uint32_t nScene::GetItemKind(const nItem* part, nMItem** out) const {
    static const uint32_t kOrder[] = {kItemKindObject,  kItemKindLight,   kItemKindCamera,
                                      kItemKindTrigger, kItemKindEmitter, kItemKindTerrain,
                                      kItemKindInstance};
    // The part is compared by address with the items of each listed kind. On a miss out is not
    // written, so callers have to check the returned kind before they use it.
    for (uint32_t kind : kOrder) {
        for (nListNode<nMItem*>* node = m_kinds[kind].GetHead(); node; node = node->next) {
            if (node->item->GetItemPart() != part) continue;
            if (out) *out = node->item;
            return kind;
        }
    }
    *g_log << "[*] "
           << "Could not locate any instance of the provided item.\n";
    return kItemKindNone;
}

// --- Queues ----------------------------------------------------------------------------

bool nScene::DeleteItem(nMItem* item) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    if (!item) return false;
    // An item queued twice would be deleted twice by the flush. If the insertion fails the mark
    // stays false, so a later call can try again.
    if (item->m_delete_queued) return true;
    item->m_delete_queued = m_deletion_queue.InsertAfter(item) != nullptr;
    return item->m_delete_queued;
}

void nScene::FlushDeletionQueue() {
    // Deleting now would take nodes out of lists the walk is still going through, so only the
    // request is noted.
    if (IsWalking()) {
        m_pending_flush = true;
        return;
    }
    RunFlushDeletionQueue();
}

nRenderer* nScene::GetLiveRenderer() const {
    if (!m_renderer || !m_engine) return nullptr;
    // The stored pointer is compared with the engine's renderers before anyone uses it; if it
    // matches neither, the result is null.
    return m_renderer == m_engine->GetRenderer() || m_renderer == m_engine->GetNullRenderer()
               ? m_renderer
               : nullptr;
}

void nScene::ForgetRendererView(const nItem* part) {
    nRenderer* current = m_engine ? m_engine->GetRenderer() : nullptr;
    // The scene's renderer and the engine's current one may differ, so both are asked to let go of
    // the part.
    for (nRenderer* renderer : {GetLiveRenderer(), current})
        if (renderer && renderer->GetViewItem() == part) renderer->SetViewItem(nullptr);
}

void nScene::RunFlushDeletionQueue() {
    nSubsystemScope subsystem(kSubsystemScene3D);
    WalkScope walk(this);
    // The head is read anew each round, so items that listeners or destructors queue during the
    // flush are deleted in this same run.
    while (nListNode<nMItem*>* node = m_deletion_queue.GetHead()) {
        nMItem* item = node->item;
        NotifyListeners(kSceneEventItemDeleteBegin, &item);
        nItem* part = item->GetItemPart();
        // Neither the scene nor a renderer that was shown the camera may
        // keep it once it is gone.
        if (part == m_current_camera) SetCurrentCamera(nullptr);
        ForgetRendererView(part);
        nListIterator<nMItem*> it;
        while (nMItem* trigger = m_kinds[kItemKindTrigger].GetNext(it))
            if (nSceneTrigger* volume = trigger->AsSceneTrigger()) volume->RemoveItem(item);
        // The item leaves these lists before its teardown starts, so nothing that goes over them
        // in BeginDelete meets it. When UnregisterItem unlinks it again, the node pointers are
        // null and the calls do nothing.
        UnlinkActive(item);
        UnlinkPending(item);
        UnlinkKind(item);
        item->BeginDelete();
        delete item;
        m_deletion_queue.RemoveNode(node);
        NotifyListeners(kSceneEventItemDeleteEnd, &item);
    }
}

void nScene::QueueActivation(nMItem* item, bool active) {
    // A repeated request changes nothing, while an opposite one moves the item to the other queue,
    // so the last request wins: activate followed by deactivate leaves only the deactivation.
    // UnlinkPending has to run before m_pending_active is overwritten, as it reads the old value.
    if (item->m_pending_node && item->m_pending_active == active) return;
    UnlinkPending(item);
    item->m_pending_node =
        (active ? m_pending_activation : m_pending_deactivation).InsertAfter(item);
    item->m_pending_active = active;
}

bool nScene::ApplyItemActivation(nMItem* item, bool active) {
    // A walk of the active list holds its next node: the change waits for
    // the walk to end, as the queued ones do.
    if (IsWalking()) {
        QueueActivation(item, active);
        m_pending_apply = true;
        return true;
    }
    if (active)
        LinkActive(item);
    else
        UnlinkActive(item);
    if (nPhysicItem* physic = item->GetPhysicItem()) physic->EnableSimulation(active);
    return true;
}

void nScene::ApplyPendingActivations() {
    // Asked for during a walk (an update from a script inside the scene's
    // own update, render or event), the queues wait for the outermost walk
    // to end: the walks go on over the active list as it was.
    if (IsWalking()) {
        m_pending_apply = true;
        return;
    }
    RunApplyPendingActivations();
}

void nScene::RunApplyPendingActivations() {
    // This must run outside a walk. Inside one, ApplyItemActivation would find the item already
    // queued and leave it there, and the clearing below would then lose the change.
    nListIterator<nMItem*> it;
    while (nMItem* item = m_pending_activation.GetNext(it)) ApplyItemActivation(item, true);
    // The iterator is reset so that the second queue is read from its head.
    it = {};
    while (nMItem* item = m_pending_deactivation.GetNext(it)) {
        UnlinkActive(item);
        if (nPhysicItem* physic = item->GetPhysicItem()) physic->EnableSimulation(false);
    }
    ClearItemList(m_pending_activation, &nMItem::m_pending_node);
    ClearItemList(m_pending_deactivation, &nMItem::m_pending_node);
}

// --- Duplication and whole-scene queries ------------------------------------------------

nMItem* nScene::DuplicateItem(nMItem* item) {
    if (!item) return nullptr;
    const uint32_t kind = item->GetKind();
    // Only these kinds can be copied; another kind gives null without a log line.
    if (kind != kItemKindCamera && kind != kItemKindObject && kind != kItemKindLight &&
        kind != kItemKindTrigger && kind != kItemKindInstance)
        return nullptr;
    const nItemKindHandlers& handlers = GetItemKindHandlers(kind);
    if (!handlers.create || !handlers.read || !handlers.write) {
        *g_log << "[!] "
               << "Item '" << item->GetName() << "' cannot be duplicated: its kind (" << kind
               << ") has no document reader and writer.\n";
        return nullptr;
    }
    nMItem* copy = CreateItem(kind, "_");
    if (!copy) return nullptr;
    // The copy takes every saved property of its source but keeps the UID
    // it was given: two items with one UID would make lookups and the
    // documents that refer to items by UID ambiguous.
    const int32_t uid = copy->GetUid();
    nMetaFile document;
    // The copy is made by writing the source to a document in memory and reading it back into the
    // new item. If the writer gives no tag, the copy keeps its initial state and is still
    // returned.
    if (nMetaTag* tag = handlers.write(item, &document)) {
        document.AddRoot(tag);
        handlers.read(copy, &document, tag);
    }
    copy->SetUid(uid);
    // A copy of an inactive item is inactive: the update must not run it.
    if (!copy->GetActiveField()) UnlinkActive(copy);
    if (handlers.complete_duplicate) handlers.complete_duplicate(copy);
    // The copy becomes a sibling of its source, under the same parent.
    copy->SetParent(item->GetItemPart()->GetParent());
    return copy;
}

void nScene::SetMotion(const char* name, nAnimationSourceList** out, float fade, bool additive,
                       float weight) {
    // The list is made only if the caller asks for it. If it cannot be allocated, the caller gets
    // null and the motions are still played, with no list to join.
    nAnimationSourceList* list = nullptr;
    if (out) {
        list = new (std::nothrow) nAnimationSourceList();
        *out = list;
    }
    nListIterator<nMItem*> it;
    while (nMItem* item = m_active.GetNext(it))
        if (nMotion* motion = item->FindMotion(name))
            item->PlayMotion(motion, list, fade, additive, weight);
}

nMItem* nScene::RaytraceTrigger(const nVector& origin, const nVector& direction, float length,
                                nVector* hit) const {
    static const nMinMax kVolume{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    // Each ray is taken into the trigger's own space, where the volume is a unit cube around the
    // origin. The result is the first trigger touched in list order, which need not be the
    // nearest.
    for (nListNode<nMItem*>* node = m_kinds[kItemKindTrigger].GetHead(); node; node = node->next) {
        nItem* part = node->item->GetItemPart();
        const nMatrix4& inverse = part->GetInverseWorldMatrix();
        const nVector o = origin.ApplyMatrix(inverse);
        nVector d;
        inverse.RotateVectors(&d, &direction, 1);
        nVector point;
        // A length of -1 stands for a ray without end; other lengths test the segment from the
        // origin.
        const bool touched = length == -1.0f
                                 ? kVolume.IntersectRay(o, d, &point)
                                 : kVolume.IntersectSegment(o, o.Add(d.Scale(length)), &point);
        if (!touched) continue;
        // The point was found in the trigger's space and goes back to world space. Without a hit
        // the caller's vector is not written.
        if (hit) *hit = point.ApplyMatrix(part->GetWorldMatrix());
        return node->item;
    }
    return nullptr;
}

namespace {

// The first box is copied, later ones enlarge it.
void Gather(nMinMax* out, const nMinMax& box, bool* first) {
    // Before the first box out holds whatever the caller left there, so growing it would mix that
    // in.
    if (*first)
        *out = box;
    else
        out->GrowByMinMax(box);
    *first = false;
}

} // namespace

// The returned flag is dropped here: if no object has geometry, out stays as it was and the caller
// is not told.
void nScene::GetSceneMinMax(nMinMax* out) const { GetItemsMinMax(m_all, out); }

bool nScene::GetItemsMinMax(const nList<nMItem*>& items, nMinMax* out) {
    if (!out) return false;
    bool first = true;
    for (nListNode<nMItem*>* node = items.GetHead(); node; node = node->next) {
        nMItem* item = node->item;
        nSceneObject* object = item->GetKind() == kItemKindObject ? item->AsSceneObject() : nullptr;
        if (!object || !object->GetGeometry()) continue;
        nMinMax box;
        item->GetItemPart()->GetWorldMinMax(&box);
        nOrientedBox oriented = nOrientedBox::FromMinMax(box);
        oriented.Transform(item->GetItemPart()->GetWorldMatrix());
        nMinMax aligned;
        oriented.GetMinMax(&aligned);
        Gather(out, aligned, &first);
    }
    // False means no item had geometry and out was not written.
    return !first;
}

void nScene::GetObjectsMinMax(nMinMax* out) const {
    if (!out) return;
    bool first = true;
    // Only active items count here, unlike in GetSceneMinMax, and the geometry works out its box
    // with the world matrix itself. With no geometry among them, out is left untouched.
    for (nListNode<nMItem*>* node = m_active.GetHead(); node; node = node->next) {
        nMItem* item = node->item;
        nSceneObject* object = item->GetKind() == kItemKindObject ? item->AsSceneObject() : nullptr;
        nGeometry* geometry = object ? object->GetGeometry() : nullptr;
        if (!geometry) continue;
        nMinMax box;
        geometry->GetMinMax(&box, &item->GetItemPart()->GetWorldMatrix());
        Gather(out, box, &first);
    }
}
