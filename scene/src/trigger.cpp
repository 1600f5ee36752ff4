/*
 * Tracks which items stand inside a trigger and reports their coming and going, and brings
 * template documents into the scene for instances. A detection pass is BeginDetection, DetectItem
 * for the items found inside, then EndDetection, which drops the records left unmarked. An
 * instance holds a template name and a link to the group imported from it. Instantiate sets that
 * link and then descends into the template's own instances, handing down the chain of template
 * names that stops endless nesting.
 */
#include "scene/trigger.h"

#include "engine/vantor.h"
#include "foundation/log.h"
#include "kinds.h"
#include "scene/group.h"
#include "scene/scene.h"

#include <memory>
#include <new>
#include <vector>

using docutil::AddChild;
using docutil::Named;

// ---------------------------------------------------------------------------
// Triggers

nTrigger::nTrigger(nScene* scene)
    : nMItem(scene, &m_part, kItemKindTrigger,
             nMItem::kTraitNoFrameUpdate | nMItem::kTraitNoPostUpdate), m_part(scene ? scene->GetEngine() : nullptr) {
    // The base receives the address of m_part before that member is constructed, so the link back
    // from the part is made here, once both exist.
    m_part.SetManagedItem(this);
}

// The records belong to the trigger, the items in them do not. No exit events are sent from here.
nTrigger::~nTrigger() {
    while (nListNode<nTriggerItem*>* head = m_items.GetHead()) {
        delete head->item;
        m_items.RemoveNode(head);
    }
}

// Clears the marks but keeps the records, so that EndDetection can tell who stayed from who left.
void nTrigger::BeginDetection() {
    for (nListNode<nTriggerItem*>* node = m_items.GetHead(); node; node = node->next)
        node->item->present = false;
}

bool nTrigger::IsInside(const nVector& position) {
    const nVector p = position.ApplyMatrix(m_part.GetInverseWorldMatrix());
    return p.x > -0.5f && p.x < 0.5f && p.y > -0.5f && p.y < 0.5f && p.z > -0.5f && p.z < 0.5f;
}

// Takes the item as being inside; the position is not tested here. OnTrigger is sent on each call,
// the first included, whereas the enter events are sent only when a new record is made.
void nTrigger::DetectItem(nMItem* item) {
    if (!item) return;
    item->GetDispatcher()->OnTrigger(item, this);
    for (nListNode<nTriggerItem*>* node = m_items.GetHead(); node; node = node->next)
        if (node->item->item == item) {
            node->item->present = true;
            return;
        }
    // If the record cannot be made or listed, no enter events go out and the item stays unknown,
    // so the next call tries again. On success the record is listed before the events, so a
    // handler that calls RemoveItem finds it.
    auto* record = new (std::nothrow) nTriggerItem{true, item};
    if (!record || !m_items.InsertAfter(record)) {
        delete record;
        return;
    }
    item->GetDispatcher()->OnEnterTrigger(item, this);
    GetDispatcher()->OnItemEnter(this, item);
}

// Tells the item first and the trigger second, the same order as on entering. The callers have
// removed the record by then, but the item itself must still be alive.
void nTrigger::Leave(nMItem* item) {
    item->GetDispatcher()->OnExitTrigger(item, this);
    GetDispatcher()->OnItemExit(this, item);
}

void nTrigger::EndDetection() {
    nListNode<nTriggerItem*>* node = m_items.GetHead();
    while (node) {
        // Taken before the node is removed, since the node cannot be relied on afterwards.
        nListNode<nTriggerItem*>* next = node->next;
        if (!node->item->present) {
            // Copied out because the record is deleted before Leave needs the item. With the
            // record already gone, a handler that calls RemoveItem for this item finds nothing and
            // sends no second exit.
            nMItem* item = node->item->item;
            delete node->item;
            m_items.RemoveNode(node);
            Leave(item);
        }
        node = next;
    }
}

// Takes an item out without waiting for a detection pass. Stopping at the first match is enough
// because DetectItem keeps one record per item; an item without a record causes no events.
void nTrigger::RemoveItem(nMItem* item) {
    for (nListNode<nTriggerItem*>* node = m_items.GetHead(); node; node = node->next) {
        if (node->item->item != item) continue;
        delete node->item;
        m_items.RemoveNode(node);
        Leave(item);
        return;
    }
}

bool nTrigger::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    return kinddoc::ReadManaged(this, document, tag, "Trigger",
                                "Could not parse trigger. Root tag id is incorrect",
                                [&](const nMetaTag* child) {
                                    if (!Named(child, "Item")) return false;
                                    // The qualified call reads the plain nItem part, bypassing any
                                    // override in the part's own class. SaveToTag writes it the
                                    // same way.
                                    m_part.nItem::LoadFromTag(document, child);
                                    return true;
                                });
}

nMetaTag* nTrigger::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "Trigger");
    if (tag) AddChild(tag, m_part.nItem::SaveToTag(document));
    return tag;
}

nTrigger* nScene::AddTrigger(const char* name) {
    return dynamic_cast<nTrigger*>(CreateItem(kItemKindTrigger, name));
}

template <> const char* AllocationFailure<nTrigger>() {
    return "Scene could not allocate new trigger!\n";
}

nItemKindHandlers TriggerKindHandlers() { return KindHandlers<nTrigger>(); }

// ---------------------------------------------------------------------------
// Instances

nInstance::nInstance(nScene* scene)
    : nMItem(scene, &m_part, kItemKindInstance,
             nMItem::kTraitNoFrameUpdate | nMItem::kTraitNoPostUpdate), m_part(scene ? scene->GetEngine() : nullptr) {
    m_part.SetManagedItem(this);
}

// Only the link to the old group is dropped; the group itself is not touched here. The new
// template comes in at the next Instantiate, which a remaining link would have blocked.
void nInstance::SetTemplate(const char* file) {
    m_template.AssignCStr(file);
    m_group = nullptr;
}

nMItem* nInstance::FindGroupItem(const char* name) {
    return m_group ? m_group->FindItem(name) : nullptr;
}

// Does nothing for a group other than the linked one. Once the link is cleared, Instantiate can
// bring the template in again.
void nInstance::ForgetGroup(const nGroup* group) {
    if (m_group == group) m_group = nullptr;
}

namespace {

// Template names compared as the file systems find them: normalised, and
// whatever their case.
nString TemplateKey(const nString& name) { return name.GetNormalizedPath().GetLower(); }

} // namespace

// Does nothing if a group is already linked, so repeated calls do not import twice. The refusals
// leave m_group null, which lets a later call try again.
void nInstance::Instantiate() {
    nScene* scene = GetScene();
    const nVantor* engine = scene ? scene->GetEngine() : nullptr;
    if (!scene || !IsActive() || (engine && engine->GetToolMode() == 1) || m_group ||
        m_template.IsEmpty())
        return;
    // A template that holds an instance of itself, directly or through
    // others, would bring itself in without end.
    const nString key = TemplateKey(m_template);
    for (nListNode<nString>* node = m_enclosing.GetHead(); node; node = node->next)
        if (TemplateKey(node->item) == key) {
            *g_log << "[!] "
                   << "Instance '" << GetName() << "' does not bring in '" << m_template
                   << "': an enclosing instance is bringing it in already.\n";
            return;
        }
    // An instance placed directly in the scene has an empty chain, so at most kMaxNesting
    // templates can lie within one another.
    if (m_enclosing.GetCount() >= kMaxNesting) {
        *g_log << "[!] "
               << "Instance '" << GetName() << "' does not bring in '" << m_template
               << "': instances nest " << kMaxNesting << " deep at most.\n";
        return;
    }
    // The lines about the template name the file; this one names the
    // document holding the instance, where the reference is to be mended.
    const auto refused = [&] {
        // The last name in the chain is the template that holds this instance; with an empty chain
        // it is the scene itself.
        const nListNode<nString>* outer = m_enclosing.GetTail();
        *g_log << "[!] "
               << "Instance '" << GetName() << "' of '" << (outer ? outer->item : scene->GetName())
               << "' could not bring in '" << m_template << "'.\n";
    };
    // The document is owned until this call returns, so it also stays open while the inner
    // instances bring in theirs.
    std::unique_ptr<nMetaFile> document(NewMetaFileFromFile(m_template.CStr()));
    if (!document) return refused();
    if (const nMetaTag* scripts = document->GetTag("Scene:ScriptedObject;"))
        nScriptedObject::LoadFromTag(document.get(), scripts);
    nGroup* group = nullptr;
    scene->ImportDocument(document.get(), m_template.CStr(), &group, kLoadInstanceTemplate, 0);
    // The import reports through the group pointer, which still being null means failure.
    if (!group) return refused();
    m_group = group;
    group->SetName(m_template.CStr());
    std::vector<nInstance*> inner;
    for (nListNode<nMItem*>* node = group->GetItems().GetHead(); node; node = node->next) {
        auto* instance = node->item->GetKind() == kItemKindInstance
                             ? dynamic_cast<nInstance*>(node->item)
                             : nullptr;
        if (!instance) continue;
        // The chain is rebuilt from this instance's chain plus its own template, added last so
        // that the nearest name stays at the tail. Clearing first keeps names from an earlier
        // chain out of the loop check.
        instance->m_enclosing.Clear();
        for (nListNode<nString>* outer = m_enclosing.GetHead(); outer; outer = outer->next)
            instance->m_enclosing.InsertAfter(outer->item);
        instance->m_enclosing.InsertAfter(m_template);
        inner.push_back(instance);
    }
    group->SetRootItem(this);
    // The template's own instances come in now, whoever asked for this
    // one: the set-up's walk of the instances, or a duplication. Each level
    // is one template deeper, so this ends within the nesting bound.
    for (nInstance* instance : inner) instance->Instantiate();
}

bool nInstance::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    // Reading only stores the template name; the group comes in when Instantiate is called.
    return kinddoc::ReadManaged(this, document, tag, "Instance",
                                "Could not parse instance. Root tag id is incorrect",
                                [&](const nMetaTag* child) {
                                    if (Named(child, "Item"))
                                        m_part.nItem::LoadFromTag(document, child);
                                    else if (Named(child, "Template"))
                                        m_template.AssignCStr(docutil::TextOf(child));
                                    else
                                        return false;
                                    return true;
                                });
}

nMetaTag* nInstance::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "Instance");
    if (!tag) return nullptr;
    AddChild(tag, m_part.nItem::SaveToTag(document));
    // Only the reference is written, not the items brought in from the template.
    AddChild(tag, nMetaTag::nMetaTagString("Template", m_template.CStr() ? m_template.CStr() : ""));
    return tag;
}

// The template is named but not brought in here. Without a template file the name is not set, and
// Instantiate returns early while it is empty.
nInstance* nScene::AddInstance(const char* name, const char* template_file) {
    auto* instance = dynamic_cast<nInstance*>(CreateItem(kItemKindInstance, name));
    if (instance && template_file) instance->SetTemplate(template_file);
    return instance;
}

template <> const char* AllocationFailure<nInstance>() {
    return "Scene could not allocate new instance.\n";
}

nItemKindHandlers InstanceKindHandlers() {
    nItemKindHandlers handlers = KindHandlers<nInstance>();
    // The order matters: the group has to be brought in before it can be set up, and its set-up
    // and scripts run before the instance's own. When nothing was brought in, only the instance is
    // set up. The static cast relies on these handlers serving nInstance items alone.
    handlers.complete_duplicate = [](nMItem* copy) {
        auto* instance = static_cast<nInstance*>(copy);
        instance->Instantiate();
        if (nGroup* group = instance->GetGroup()) {
            group->Setup();
            group->SetupScript();
        }
        instance->Setup();
        instance->SetupScript();
    };
    return handlers;
}
