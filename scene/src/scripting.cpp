#include "scene/scripting.h"

#include "foundation/log.h"
#include "foundation/nml.h"
#include "physics/physicitem.h"
#include "scene/mitem.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"

#include <algorithm>
#include <new>

// --- Holder of units ------------------------------------------------------------

nScriptedObject::~nScriptedObject() {
    ClearScripts();
    // An owner never goes while its units are walked; were it to, the units
    // still go with it.
    DeleteRetiredUnits();
}

nScriptedObject::UnitWalk::UnitWalk(nScriptedObject* owner) : m_owner(owner) {
    ++owner->m_walk_depth;
}

nScriptedObject::UnitWalk::~UnitWalk() {
    if (--m_owner->m_walk_depth == 0) m_owner->DeleteRetiredUnits();
}

nScriptUnit* nScriptedObject::UnitWalk::Next() {
    nListNode<nScriptUnit*>* node = nullptr;
    if (!m_started)
        node = m_owner->m_units.GetHead();
    else if (m_removals == m_owner->m_removals)
        node = m_next;
    else
        node = m_owner->FindListedFrom(m_next_unit);
    m_started = true;
    m_removals = m_owner->m_removals;
    m_next = node ? node->next : nullptr;
    m_next_unit = m_next ? m_next->item : nullptr;
    return node ? node->item : nullptr;
}

nListNode<nScriptUnit*>* nScriptedObject::FindListedFrom(nScriptUnit* unit) const {
    // Each successor was listed when its predecessor was removed, so it
    // was removed later if at all: the search ends.
    while (unit) {
        const auto retired = std::find_if(m_retired.begin(), m_retired.end(),
                                          [unit](const RetiredUnit& r) { return r.unit == unit; });
        if (retired == m_retired.end()) return m_units.FindNode(unit);
        unit = retired->successor;
    }
    return nullptr;
}

void nScriptedObject::DropUnit(nListNode<nScriptUnit*>* node) {
    nScriptUnit* unit = node->item;
    nScriptUnit* successor = node->next ? node->next->item : nullptr;
    m_units.RemoveNode(node);
    ++m_removals;
    if (m_walk_depth == 0)
        delete unit;
    else
        m_retired.push_back({unit, successor});
}

void nScriptedObject::DeleteRetiredUnits() {
    // Deleting a unit runs no script, so nothing is retired meanwhile.
    std::vector<RetiredUnit> retired;
    retired.swap(m_retired);
    for (const RetiredUnit& entry : retired) delete entry.unit;
}

void nScriptedObject::ClearScripts() {
    while (nListNode<nScriptUnit*>* head = m_units.GetHead()) DropUnit(head);
}

nScriptUnit* nScriptedObject::AdoptUnit(nScriptUnit* unit, void* owner, int32_t type) {
    if (!unit || !m_units.InsertAfter(unit)) {
        delete unit;
        return nullptr;
    }
    unit->SetOwner(owner, type);
    return unit;
}

bool nScriptedObject::RemoveScriptUnit(nScriptUnit* unit) {
    nListNode<nScriptUnit*>* node = unit ? m_units.FindNode(unit) : nullptr;
    if (!node) return false;
    DropUnit(node);
    return true;
}

nScriptUnit* nScriptedObject::FindScriptUnit(const char* script_path,
                                             const char* class_name) const {
    for (nListNode<nScriptUnit*>* node = m_units.GetHead(); node; node = node->next)
        if (node->item->GetScriptPath().EqualsCStr(script_path) &&
            node->item->GetClassName().EqualsCStr(class_name))
            return node->item;
    return nullptr;
}

bool nScriptedObject::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!tag) return false;
    if (tag->GetName().DiffersCStr("ScriptedObject")) {
        *g_log << "[!] "
               << "Could not parse scripted object. Root tag id is incorrect (" << tag->GetName()
               << ").\n";
        return false;
    }
    ClearScripts();
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetName().DiffersCStr("ScriptUnit")) {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <ScriptedObject>.\n";
            continue;
        }
        if (nScriptUnit* unit = NewScriptUnit()) unit->LoadFromTag(document, child);
    }
    return true;
}

nMetaTag* nScriptedObject::SaveToTag(nMetaFile* document) const {
    if (m_units.GetCount() == 0) return nullptr;
    nMetaTag* root = nMetaTag::nMetaTagNamed("ScriptedObject");
    if (!root) {
        *g_log << "[!] "
               << "Could not create managed root tag to serialize.\n";
        return nullptr;
    }
    for (nListNode<nScriptUnit*>* node = m_units.GetHead(); node; node = node->next)
        root->AddChild(node->item->SaveToTag(document));
    // Units with nothing to store write nothing; an empty tag would read
    // back as no units at all.
    if (root->GetChildCount() == 0) {
        delete root;
        return nullptr;
    }
    return root;
}

// --- Units ------------------------------------------------------------------------

namespace {

// The instance's member of a name, or null when the class has none.
nScriptObject* FindMethod(nScriptUnit* unit, const char* name) {
    nScriptVM* machine = unit->GetMachine();
    return machine && unit->GetInstance() ? machine->FindObject(name, unit->GetInstance())
                                          : nullptr;
}

void DeleteMethod(nScriptObject*& method) {
    delete method;
    method = nullptr;
}

} // namespace

nSceneScriptUnit::~nSceneScriptUnit() { nSceneScriptUnit::ReleaseInstance(); }

bool nSceneScriptUnit::Setup() {
    if (!nScriptUnit::Setup()) return false;
    m_suspend = 0;
    DeleteMethod(m_on_render_done);
    DeleteMethod(m_on_render_ui);
    DeleteMethod(m_on_update);
    DeleteMethod(m_on_physic_step);
    m_on_render_done = FindMethod(this, "OnRenderDone");
    m_on_render_ui = FindMethod(this, "OnRenderUI");
    m_on_update = FindMethod(this, "OnUpdate");
    m_on_physic_step = FindMethod(this, "OnPhysicStep");
    return true;
}

nString nSceneScriptUnit::DescribeOwner() const {
    void* owner = nullptr;
    GetOwner(&owner, nullptr);
    return owner ? QuoteOwner("scene", static_cast<const nScene*>(owner)->GetName()) : nString();
}

void nSceneScriptUnit::ReleaseInstance() {
    DeleteMethod(m_on_render_done);
    DeleteMethod(m_on_render_ui);
    DeleteMethod(m_on_update);
    DeleteMethod(m_on_physic_step);
    nScriptUnit::ReleaseInstance();
}

namespace {

const char* const kManagerMethodNames[nManagerScriptUnit::kMethodCount] = {
    "OnLogicUpdate", "OnUpdate",          "OnTrigger",   "OnActivate",
    "OnPhysicStep",  "OnPhysicSleepStep", "OnCollision", "OnCollisionEx",
};

} // namespace

nManagerScriptUnit::~nManagerScriptUnit() { nManagerScriptUnit::ReleaseInstance(); }

bool nManagerScriptUnit::Setup() {
    if (!nScriptUnit::Setup()) return false;
    for (int32_t i = 0; i < kMethodCount; ++i) {
        DeleteMethod(m_methods[i]);
        m_methods[i] = FindMethod(this, kManagerMethodNames[i]);
    }
    ForgetCountingOwner();
    void* owner = nullptr;
    int32_t type = 0;
    GetOwner(&owner, &type);
    uint32_t methods = 0;
    for (int32_t i = 0; i < kMethodCount; ++i)
        if (m_methods[i]) methods |= 1u << i;
    // The owner of an item's unit is the managed item that made it.
    if (methods && owner && type == kObjectTypeItem) {
        m_counting_owner = static_cast<nMItem*>(owner);
        m_counted_methods = methods;
        m_counting_owner->CountUnitMethods(methods, true);
    }
    return true;
}

nString nManagerScriptUnit::DescribeOwner() const {
    void* owner = nullptr;
    int32_t type = 0;
    GetOwner(&owner, &type);
    if (!owner || type != kObjectTypeItem) return nString();
    const auto* item = static_cast<const nMItem*>(owner);
    const nScene* scene = item->GetScene();
    nString text = QuoteOwner("item", item->GetName());
    if (scene) {
        text.AppendCStr(" of ");
        text.Append(QuoteOwner("scene", scene->GetName()));
    }
    return text;
}

void nManagerScriptUnit::ForgetCountingOwner() {
    if (m_counting_owner) m_counting_owner->CountUnitMethods(m_counted_methods, false);
    m_counting_owner = nullptr;
    m_counted_methods = 0;
}

void nManagerScriptUnit::ReleaseInstance() {
    ForgetCountingOwner();
    for (nScriptObject*& method : m_methods) DeleteMethod(method);
    nScriptUnit::ReleaseInstance();
}

// --- Dispatch ------------------------------------------------------------------------

namespace {

// One method call with the owner first and up to four more arguments; a
// unit without instance or method is skipped without a word.
void CallUnit(nScriptUnit* unit, const char* method, nScriptObject* function,
              const nScriptArgument* a = nullptr, const nScriptArgument* b = nullptr,
              const nScriptArgument* c = nullptr) {
    if (!unit->BeginMethodCall(method, function)) return;
    for (const nScriptArgument* argument : {a, b, c})
        if (argument) unit->PushArgument(*argument);
    unit->EndMethodCall(nullptr);
}

// Walks the units of an owner; the walk takes each unit as it reaches it, and
// a call may remove any unit of the owner, the one it runs in included.
template <class Unit, class Body> void ForEachUnit(nScriptedObject* owner, Body body) {
    nScriptedObject::UnitWalk walk(owner);
    while (nScriptUnit* unit = walk.Next()) body(static_cast<Unit*>(unit));
}

// The set-up style: units without an instance are set up and then get
// OnSetup; units that have one already get nothing.
void SetupUnits(nScriptedObject* owner) {
    ForEachUnit<nScriptUnit>(owner, [](nScriptUnit* unit) {
        if (unit->GetInstance()) return;
        if (unit->Setup()) CallUnit(unit, "OnSetup", nullptr);
    });
}

void CallByName(nScriptedObject* owner, const char* method, const nScriptArgument* a = nullptr,
                const nScriptArgument* b = nullptr) {
    ForEachUnit<nScriptUnit>(owner,
                             [&](nScriptUnit* unit) { CallUnit(unit, method, nullptr, a, b); });
}

// An item as scripts see it.
nScriptArgument ItemArgument(nMItem* item) { return nScriptArgument(kObjectTypeItem, item); }

} // namespace

nSceneScriptEventDispatcher* nSceneScriptEventDispatcher::GetDefault() {
    static nSceneScriptEventDispatcher dispatcher;
    return &dispatcher;
}

void nSceneScriptEventDispatcher::OnPreSetup(nScene* scene) {
    nScene::WalkScope walk(scene);
    CallByName(scene, "OnPreSetup");
}

void nSceneScriptEventDispatcher::OnSetup(nScene* scene) {
    nScene::WalkScope walk(scene);
    SetupUnits(scene);
}

void nSceneScriptEventDispatcher::OnPostSetup(nScene* scene) {
    nScene::WalkScope walk(scene);
    CallByName(scene, "OnPostSetup");
}

void nSceneScriptEventDispatcher::OnReset(nScene* scene) {
    nScene::WalkScope walk(scene);
    CallByName(scene, "OnReset");
}

void nSceneScriptEventDispatcher::OnRenderDone(nScene* scene) {
    nScene::WalkScope walk(scene);
    ForEachUnit<nSceneScriptUnit>(scene, [](nSceneScriptUnit* unit) {
        if (unit->GetOnRenderDone()) CallUnit(unit, "OnRenderDone", unit->GetOnRenderDone());
    });
}

void nSceneScriptEventDispatcher::OnRenderUI(nScene* scene) {
    nScene::WalkScope walk(scene);
    ForEachUnit<nSceneScriptUnit>(scene, [](nSceneScriptUnit* unit) {
        if (unit->GetOnRenderUI()) CallUnit(unit, "OnRenderUI", unit->GetOnRenderUI());
    });
}

void nSceneScriptEventDispatcher::OnPhysicStep(nScene* scene, bool pre) {
    nScene::WalkScope walk(scene);
    const nScriptArgument flag(pre);
    ForEachUnit<nSceneScriptUnit>(scene, [&](nSceneScriptUnit* unit) {
        if (unit->GetOnPhysicStep())
            CallUnit(unit, "OnPhysicStep", unit->GetOnPhysicStep(), &flag);
    });
}

void nSceneScriptEventDispatcher::OnUpdate(nScene* scene) {
    nScene::WalkScope walk(scene);
    const int32_t delta = scene->GetEngine() ? scene->GetEngine()->GetFrameDelta() : 0;
    ForEachUnit<nSceneScriptUnit>(scene, [&](nSceneScriptUnit* unit) {
        if (unit->GetSuspendCountdown() < 1) {
            if (unit->GetOnUpdate()) CallUnit(unit, "OnUpdate", unit->GetOnUpdate());
        } else {
            unit->SetSuspendCountdown(unit->GetSuspendCountdown() - delta);
        }
    });
}

void nSceneScriptEventDispatcher::OnDelete(nScene* scene) {
    nScene::WalkScope walk(scene);
    CallByName(scene, "OnDelete");
}

nItemScriptEventDispatcher* nItemScriptEventDispatcher::GetDefault() {
    static nItemScriptEventDispatcher dispatcher;
    return &dispatcher;
}

namespace {

// A cached method of every unit of an item, inside a walk of its scene.
template <class... Args>
void CallCached(nMItem* item, nManagerScriptUnit::Method method, const char* name,
                const Args&... args) {
    nScene::WalkScope walk(item->GetScene());
    ForEachUnit<nManagerScriptUnit>(item, [&](nManagerScriptUnit* unit) {
        if (nScriptObject* function = unit->GetMethod(method))
            CallUnit(unit, name, function, &args...);
    });
}

void CallItemByName(nMItem* item, const char* name, const nScriptArgument* a = nullptr) {
    nScene::WalkScope walk(item->GetScene());
    CallByName(item, name, a);
}

// The events whose one argument is another item.
void CallItemWithItem(nMItem* item, const char* name, nMItem* other) {
    const nScriptArgument argument = ItemArgument(other);
    CallItemByName(item, name, &argument);
}

} // namespace

void nItemScriptEventDispatcher::OnSetup(nMItem* item) {
    nScene::WalkScope walk(item->GetScene());
    SetupUnits(item);
}

void nItemScriptEventDispatcher::OnReset(nMItem* item) { CallItemByName(item, "OnReset"); }

void nItemScriptEventDispatcher::OnActivate(nMItem* item, bool active) {
    CallCached(item, nManagerScriptUnit::kOnActivate, "OnActivate", nScriptArgument(active));
}

void nItemScriptEventDispatcher::OnPhysicStep(nMItem* item, bool pre) {
    CallCached(item, nManagerScriptUnit::kOnPhysicStep, "OnPhysicStep", nScriptArgument(pre));
}

void nItemScriptEventDispatcher::OnPhysicSleepStep(nMItem* item) {
    CallCached(item, nManagerScriptUnit::kOnPhysicSleepStep, "OnPhysicSleepStep");
}

void nItemScriptEventDispatcher::OnItemEnter(nMItem* item, nMItem* other) {
    CallItemWithItem(item, "OnItemEnter", other);
}

void nItemScriptEventDispatcher::OnItemExit(nMItem* item, nMItem* other) {
    CallItemWithItem(item, "OnItemExit", other);
}

void nItemScriptEventDispatcher::OnEnterTrigger(nMItem* item, nMItem* trigger) {
    CallItemWithItem(item, "OnEnterTrigger", trigger);
}

void nItemScriptEventDispatcher::OnTrigger(nMItem* item, nMItem* trigger) {
    CallItemWithItem(item, "OnTrigger", trigger);
}

void nItemScriptEventDispatcher::OnExitTrigger(nMItem* item, nMItem* trigger) {
    CallItemWithItem(item, "OnExitTrigger", trigger);
}

void nItemScriptEventDispatcher::OnUpdate(nMItem* item) {
    CallCached(item, nManagerScriptUnit::kOnUpdate, "OnUpdate");
}

void nItemScriptEventDispatcher::OnLogicUpdate(nMItem* item, float period) {
    CallCached(item, nManagerScriptUnit::kOnLogicUpdate, "OnLogicUpdate",
               nScriptArgument(period));
}

void nItemScriptEventDispatcher::OnDelete(nMItem* item) { CallItemByName(item, "OnDelete"); }

void nItemScriptEventDispatcher::OnCollisionEx(nMItem* item, nMItem* other,
                                               const nPhysicContact*, nScriptObject* table) {
    CallCached(item, nManagerScriptUnit::kOnCollisionEx, "OnCollisionEx", ItemArgument(other),
               nScriptArgument(table, false), nScriptArgument(true));
}

void nItemScriptEventDispatcher::OnCollision(nMItem* item, nMItem* other,
                                             const nPhysicContact*) {
    CallCached(item, nManagerScriptUnit::kOnCollision, "OnCollision", ItemArgument(other));
}

// --- Physics steps ----------------------------------------------------------------------

namespace {

// The managed item a physic item belongs to, or null.
nMItem* OwnerItem(const nPhysicItem* physic) {
    if (!physic || !physic->GetOwner()) return nullptr;
    return static_cast<nMItem*>(physic->GetOwner());
}

bool HasCollisionEx(nMItem* item) {
    if (!item) return false;
    for (nListNode<nScriptUnit*>* node = item->GetScriptUnits().GetHead(); node; node = node->next)
        if (static_cast<nManagerScriptUnit*>(node->item)->GetMethod(
                nManagerScriptUnit::kOnCollisionEx))
            return true;
    return false;
}

// A new script array of Vectors made by the script class "Vector"; points
// the class cannot be made for are left out.
nScriptObject* NewVectorArray(nScriptVM* machine, const nVector* points, int32_t count) {
    nScriptObject* array = machine->NewArray();
    if (!array) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (!machine->PrepareCall("Vector", nullptr, nullptr)) continue;
        machine->PushCallArgument(nScriptArgument(points[i].x));
        machine->PushCallArgument(nScriptArgument(points[i].y));
        machine->PushCallArgument(nScriptArgument(points[i].z));
        nScriptArgument vector;
        if (machine->ExecuteCall(&vector) && vector.GetKind() == nScriptArgument::kObject)
            machine->ArrayAppend(vector, array);
    }
    return array;
}

// The contact table of OnCollisionEx: "count", "p" (points on B) and "n"
// (normals on B).
nScriptObject* NewContactTable(nScriptVM* machine, const nPhysicContact& contact) {
    nScriptObject* table = machine->NewTable();
    if (!table) return nullptr;
    int32_t count = contact.point_count;
    if (count < 0) count = 0;
    if (count > nPhysicContact::kMaxPoints) count = nPhysicContact::kMaxPoints;
    machine->SetVariable("count", nScriptArgument(count), table);
    const nScriptArgument points(NewVectorArray(machine, contact.points, count), true);
    machine->SetVariable("p", points, table);
    const nScriptArgument normals(NewVectorArray(machine, contact.normals, count), true);
    machine->SetVariable("n", normals, table);
    return table;
}

} // namespace

void nScenePhysicWorldCallback::OnStep(float, bool pre) {
    nScene* scene = m_scene;
    if (!scene) return;
    nScene::WalkScope walk(scene);
    if (pre) {
        scene->GetDispatcher()->OnPhysicStep(scene, true);
        // Asked at every item: once nothing can hear the event, no script
        // runs in the rest of the walk that could change that.
        nListIterator<nMItem*> it;
        nMItem* item = nullptr;
        while (scene->ItemsMayHear(nManagerScriptUnit::kOnPhysicStep) &&
               (item = scene->GetActiveItems().GetNext(it))) {
            const nPhysicItem* physic = item->GetPhysicItem();
            if (item->GetKind() == kItemKindInstance ||
                (physic && physic->GetMode() != nPhysicItem::kModeNone))
                item->GetDispatcher()->OnPhysicStep(item, true);
        }
        return;
    }
    nPhysicWorld* world = scene->GetPhysicWorld();
    if (!world) return;
    for (int32_t i = 0; (scene->ItemsMayHear(nManagerScriptUnit::kOnCollision) ||
                         scene->ItemsMayHear(nManagerScriptUnit::kOnCollisionEx)) &&
                        i < world->GetContactCount();
         ++i) {
        nPhysicContact contact;
        if (world->GetContact(i, &contact)) DispatchContact(contact);
    }
}

void nScenePhysicWorldCallback::DispatchContact(const nPhysicContact& contact) {
    nMItem* a = OwnerItem(contact.item_a);
    nMItem* b = OwnerItem(contact.item_b);
    if (HasCollisionEx(a) || HasCollisionEx(b)) {
        nScriptVM* machine = m_scene->GetScriptMachine();
        nScriptObject* table = machine ? NewContactTable(machine, contact) : nullptr;
        if (table) {
            if (a && b && a->IsActive()) a->GetDispatcher()->OnCollisionEx(a, b, &contact, table);
            if (a && b && b->IsActive()) b->GetDispatcher()->OnCollisionEx(b, a, &contact, table);
            delete table;
        }
    }
    if (a && b && a->IsActive()) a->GetDispatcher()->OnCollision(a, b, &contact);
    if (a && b && b->IsActive()) b->GetDispatcher()->OnCollision(b, a, &contact);
}
