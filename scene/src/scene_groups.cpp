// The scene's groups.
#include "foundation/log.h"
#include "scene/group.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "script/scriptvm.h"

#include <new>

// Creates, looks up and frees the scene's groups, telling the listeners around creation and
// removal. RemoveGroup takes the group off the list between its two events, then FreeGroup makes
// the other groups, the instances and the script machine drop it before it is deleted. DeleteGroup
// does the same after queuing the group's items for deletion.
nGroup* nScene::AddGroup(const char* name) {
    NotifyListeners(kSceneEventGroupCreateBegin, nullptr);
    nGroup* group = new (std::nothrow) nGroup(m_engine, name);
    if (group && !m_groups.InsertAfter(group)) {
        delete group;
        group = nullptr;
    }
    if (!group) {
        *g_log << "[!] "
               << "Could not allocate new group.\n";
        return nullptr;
    }
    NotifyListeners(kSceneEventGroupCreateEnd, group);
    return group;
}

void nScene::RemoveGroup(nGroup* group) {
    if (!group || !m_groups.Contains(group)) return;
    NotifyListeners(kSceneEventGroupRemoveBegin, group);
    // A listener may have removed it meanwhile.
    if (!m_groups.Contains(group)) return;
    m_groups.Remove(group);
    // The group has left the list but is not yet freed, so the listeners still get a live pointer;
    // FreeGroup deletes it next.
    NotifyListeners(kSceneEventGroupRemoveEnd, group);
    FreeGroup(group);
}

void nScene::FreeGroup(nGroup* group) {
    // Out of the list already when RemoveGroup told the listeners.
    m_groups.Remove(group);
    nListIterator<nGroup*> it;
    while (nGroup* other = m_groups.GetNext(it)) other->ForgetGroup(group);
    nListIterator<nMItem*> items;
    while (nMItem* instance = m_kinds[kItemKindInstance].GetNext(items))
        if (nSceneInstance* part = instance->AsSceneInstance()) part->ForgetGroup(group);
    if (m_machine) m_machine->InvalidateCObjects(group);
    delete group;
}

void nScene::DeleteGroup(nGroup* group) {
    if (!group || !m_groups.Contains(group)) return;
    // DeleteItem only queues an item, so the group's own list does not change while it is walked.
    nListIterator<nMItem*> it;
    while (nMItem* item = group->GetItems().GetNext(it)) DeleteItem(item);
    RemoveGroup(group);
}

nGroup* nScene::FindGroup(const char* name) const {
    for (nListNode<nGroup*>* node = m_groups.GetHead(); node; node = node->next)
        if (node->item->GetName().EqualsCStr(name)) return node->item;
    return nullptr;
}

void nScene::RemoveItemFromGroups(const nMItem* item) {
    nListIterator<nGroup*> it;
    while (nGroup* group = m_groups.GetNext(it)) group->ForgetItem(item);
}
