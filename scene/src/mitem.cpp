#include "scene/mitem.h"

#include "doc_util.h"
#include "item_heap.h"

#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "physics/physicworld.h"
#include "scene/group.h"
#include "scene/scene.h"
#include "script/cobject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace {

// pi as the single-precision value the rotation command converts with.
constexpr float kCommandPi = 3.1415927f;

} // namespace

nMItem::nMItem(nScene* scene, nItem* part, uint32_t kind, uint32_t traits)
    : m_kind(kind), m_traits(traits), m_scene(scene), m_item_part(part),
      m_dispatcher(nItemScriptEventDispatcher::GetDefault()) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    if (m_scene) m_scene->RegisterItem(this);
    if (nPhysicWorld* world = m_scene ? m_scene->GetPhysicWorld() : nullptr) {
        m_physic_item = world->NewItem();
        if (m_physic_item) m_physic_item->SetOwner(this);
    }
}

nMItem::~nMItem() {
    BeginDelete();
    if (m_scene) m_scene->UnregisterItem(this);
    delete m_physic_item;
    m_physic_item = nullptr;
}

// --- Memory ---------------------------------------------------------------------------

namespace {

// The item heap's blocks start on a cache line; a kind that asks for more
// than that gets its block from the ordinary heap.
bool FitsItemHeap(std::align_val_t alignment) { return std::size_t(alignment) <= itemheap::kGrain; }

} // namespace

void* nMItem::operator new(std::size_t size) {
    if (void* block = itemheap::Allocate(size)) return block;
    throw std::bad_alloc();
}

void* nMItem::operator new(std::size_t size, std::align_val_t alignment) {
    if (!FitsItemHeap(alignment)) return ::operator new(size, alignment);
    return operator new(size);
}

void* nMItem::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return itemheap::Allocate(size);
}

void* nMItem::operator new(std::size_t size, std::align_val_t alignment,
                           const std::nothrow_t&) noexcept {
    if (!FitsItemHeap(alignment)) return ::operator new(size, alignment, std::nothrow);
    return itemheap::Allocate(size);
}

void nMItem::operator delete(void* block, std::size_t size) noexcept {
    itemheap::Free(block, size);
}

void nMItem::operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
    if (!FitsItemHeap(alignment)) return ::operator delete(block, alignment);
    itemheap::Free(block, size);
}

void nMItem::BeginDelete() {
    if (m_delete_begun) return;
    m_delete_begun = true;
    m_dispatcher->OnDelete(this);
    ClearScripts();
}

void nMItem::SetDispatcher(nItemScriptEventDispatcher* dispatcher) {
    m_dispatcher = dispatcher ? dispatcher : nItemScriptEventDispatcher::GetDefault();
    if (m_scene && m_dispatcher != nItemScriptEventDispatcher::GetDefault())
        m_scene->m_item_dispatchers_replaced = true;
}

// --- Channels ----------------------------------------------------------------------

namespace {

// The vector of a channel (1-3 position, 4-6 rotation, 7-9 scale) and the
// component in it; false for any other channel.
bool ChannelSlot(int32_t id, int* group, int* component) {
    if (id < 1 || id > 9) return false;
    *group = (id - 1) / 3;
    *component = (id - 1) % 3;
    return true;
}

float& Component(nVector& v, int component) {
    return component == 0 ? v.x : component == 1 ? v.y : v.z;
}

} // namespace

bool nMItem::GetChannel(int32_t id, float* value) {
    int group = 0, component = 0;
    if (!ChannelSlot(id, &group, &component) || !value) return false;
    nVector v = group == 0 ? m_item_part->GetPosition()
                : group == 1 ? m_item_part->GetRotation()
                             : m_item_part->GetScale();
    *value = Component(v, component);
    return true;
}

bool nMItem::SetChannel(int32_t id, float value) {
    int group = 0, component = 0;
    if (!ChannelSlot(id, &group, &component)) return false;
    switch (group) {
    case 0: {
        nVector v = m_item_part->GetPosition();
        Component(v, component) = value;
        m_item_part->SetPosition(v);
        break;
    }
    case 1: {
        nVector v = m_item_part->GetRotation();
        Component(v, component) = value;
        m_item_part->SetRotation(v);
        break;
    }
    default: {
        nVector v = m_item_part->GetScale();
        Component(v, component) = value;
        m_item_part->SetScale(v);
        break;
    }
    }
    return true;
}

void nMItem::GetRotationQuaternion(nQuaternion* q) {
    if (!q) return;
    const nVector& r = m_item_part->GetRotation();
    *q = nQuaternion::FromEuler(r.x, r.y, r.z, m_item_part->GetRotationOrder());
}

bool nMItem::SetRotationQuaternion(const nQuaternion& q) {
    m_item_part->SetRotationQuaternion(q);
    return true;
}

// --- Commands -----------------------------------------------------------------------

bool nMItem::Execute(nACECommand* command, float slice) {
    if (!command || command->code < kItemCommandToPosition ||
        command->code > kItemCommandToAlpha)
        return nACEUnit::Execute(command, slice);
    const float f = ACESliceFraction(*command, slice);
    const float* p = command->parameters;
    nItem* part = m_item_part;
    const auto toward = [f](const nVector& from, const nVector& to) {
        return nVector(ACEMoveToward(from.x, to.x, f), ACEMoveToward(from.y, to.y, f),
                       ACEMoveToward(from.z, to.z, f), 1.0f);
    };
    switch (command->code) {
    case kItemCommandToPosition: part->SetPosition(toward(part->GetPosition(), {p[0], p[1], p[2]})); break;
    case kItemCommandOffsetPosition: {
        const float share = command->duration > 0.0f ? slice / command->duration : 1.0f;
        part->SetPosition(part->GetPosition().Add(nVector(p[0], p[1], p[2]).Scale(share)));
        break;
    }
    case kItemCommandToOffset: {
        nMatrix4 pivot = part->GetPivot();
        pivot.m[3] = ACEMoveToward(pivot.m[3], p[0], f);
        pivot.m[7] = ACEMoveToward(pivot.m[7], p[1], f);
        pivot.m[11] = ACEMoveToward(pivot.m[11], p[2], f);
        part->SetPivot(pivot);
        break;
    }
    case kItemCommandToScale: part->SetScale(toward(part->GetScale(), {p[0], p[1], p[2]})); break;
    case kItemCommandToRotation: {
        const float k = kCommandPi / 180.0f;
        part->SetRotation(toward(part->GetRotation(), {p[0] * k, p[1] * k, p[2] * k}));
        break;
    }
    default: {
        const float alpha = ACEMoveToward(part->GetAlpha(), p[0], f);
        part->SetAlpha(alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha);
        break;
    }
    }
    return true;
}

// --- Scripts -------------------------------------------------------------------------

nScriptUnit* nMItem::NewScriptUnit() {
    nSubsystemScope subsystem(kSubsystemScene3D);
    nScriptUnit* unit = AdoptUnit(
        new (std::nothrow) nManagerScriptUnit(m_scene ? m_scene->GetScriptMachine() : nullptr),
        this, kObjectTypeItem);
    if (!unit)
        *g_log << "[!] "
               << "Failed to allocate script unit for item '" << m_name << "'.\n";
    else if (m_scene)
        m_scene->m_item_script_units = true;
    return unit;
}

void nMItem::CountUnitMethods(uint32_t methods, bool added) {
    const int32_t change = added ? 1 : -1;
    if (methods & (1u << nManagerScriptUnit::kOnLogicUpdate)) m_logic_units += change;
    if (!m_scene) return;
    for (int32_t i = 0; i < nManagerScriptUnit::kMethodCount; ++i)
        if (methods & (1u << i)) m_scene->m_item_method_units[i] += change;
}

void nMItem::OnCommandListStarted() {
    if (m_scene) m_scene->m_item_command_lists = true;
}

void nMItem::OnSourceAdded() {
    if (m_scene) m_scene->m_item_animations = true;
}

void nMItem::SetFlags(uint32_t flags) {
    m_flags = flags;
    if (m_scene && (flags & kFlagBillboard)) m_scene->m_item_billboards = true;
    // Trigger detection keeps what it found while nothing changes.
    nItem::NoteChange();
}

void nMItem::SetupScript() { m_dispatcher->OnSetup(this); }

void nMItem::ResetScript() { m_dispatcher->OnReset(this); }

// --- State ---------------------------------------------------------------------------

void nMItem::ChangeActive(bool active) {
    if (active == m_active) return;
    if (m_scene) m_scene->QueueActivation(this, active);
    if (active) m_logic_accumulator = 0.0f;
    m_dispatcher->OnActivate(this, active);
    m_active = active;
    nItem::NoteChange();
}

bool nMItem::Activate(bool active, bool recursive) {
    if (!recursive) {
        ChangeActive(active);
        return active;
    }
    // A hierarchy may be far deeper than the stack allows recursion. The
    // scene walks meanwhile, so an item a script deletes stays alive until
    // the walk ends: the items waiting on the stack remain valid.
    nScene::WalkScope walk(m_scene);
    std::vector<nMItem*> waiting{this};
    while (!waiting.empty()) {
        nMItem* item = waiting.back();
        waiting.pop_back();
        item->ChangeActive(active);
        // The children as they are after the item's scripts ran, pushed last
        // first so that the first child comes next.
        const size_t first = waiting.size();
        for (nListNode<nItem*>* node = item->m_item_part->GetChildren().GetHead(); node;
             node = node->next)
            if (nMItem* managed = node->item->GetManagedItem()) waiting.push_back(managed);
        std::reverse(waiting.begin() + std::ptrdiff_t(first), waiting.end());
    }
    return false;
}

void nMItem::Setup() {
    if (!m_physic_item) return;
    m_physic_item->CreateBody();
    // A body built for an item that is not active would take part in the
    // simulation and collisions until the item is activated.
    if (!m_active) m_physic_item->EnableSimulation(false);
}

void nMItem::SetScriptLogicFq(float rate) {
    m_script_logic_fq = rate;
    if (rate > kMaxScriptLogicFq)
        *g_log << "[*] "
               << "Logic rate " << rate << " Hz of item '" << m_name << "' is above "
               << int32_t(kMaxScriptLogicFq) << " Hz; its logic runs at "
               << int32_t(kMaxScriptLogicFq) << " Hz.\n";
}

float nMItem::GetEffectiveLogicFq() const {
    if (!(m_script_logic_fq >= kMinScriptLogicFq)) return kMinScriptLogicFq;
    return m_script_logic_fq < kMaxScriptLogicFq ? m_script_logic_fq : kMaxScriptLogicFq;
}

void nMItem::Reset() {
    if (m_physic_item) {
        m_physic_item->ClearVelocities();
        const nMatrix4& world = m_item_part->GetWorldMatrix();
        if (docutil::IsFinite(world)) {
            m_physic_item->SetTransform(world);
        } else {
            *g_log << "[!] "
                   << "Item '" << m_name
                   << "' has a transformation that is not a number; its body stays where it "
                      "is.\n";
        }
    }
    const nMatrix4& local = m_item_part->GetLocalMatrix();
    m_current_logic = local;
    m_previous_logic = local;
    m_logic_accumulator = RandFloat(1.0f / GetEffectiveLogicFq());
}

void nMItem::RecordLocation() {
    m_initial_matrix = m_item_part->GetPivot().Inverse().Mul(m_item_part->GetLocalMatrix());
    m_has_initial_matrix = true;
}

void nMItem::SetLogicMatrix(const nMatrix4& matrix) {
    m_current_logic = matrix;
    m_previous_logic = matrix;
}

void nMItem::SetPriority(float priority) {
    m_priority = priority;
    if (m_kind == kItemKindLight && m_scene) m_scene->SortLights();
}

void nMItem::EvaluateAnimation() {
    // Without a source the evaluation changes nothing.
    if (!IsPlaying()) return;
    const nVantor* engine = m_item_part->GetEngine();
    Evaluate(engine ? float(engine->GetFrameDelta()) / float(kClockFrequency) : 0.0f);
}

nMatrix4 nMItem::GetPhysicOwnerMatrix() const {
    const nMatrix4& world = m_item_part->GetWorldMatrix();
    if (docutil::IsFinite(world)) m_physic_matrix = world;
    return m_physic_matrix;
}

// --- Links ----------------------------------------------------------------------------

void NotifyReparent(nMItem* item, bool after) {
    if (item && item->GetScene())
        item->GetScene()->NotifyListeners(after ? kSceneEventReparentEnd : kSceneEventReparentBegin,
                                          nullptr);
}

void nMItem::SetParent(nItem* parent) { m_item_part->SetParent(parent); }

nMItem* nMItem::GetParentManagedItem() const {
    return ::GetManagedItem(m_item_part->GetParent());
}

uint32_t nMItem::GetGroups(nList<nGroup*>* out) const {
    if (!m_scene) return 0;
    uint32_t count = 0;
    nListIterator<nGroup*> it;
    while (nGroup* group = m_scene->GetGroups().GetNext(it)) {
        if (!group->IsMember(this)) continue;
        ++count;
        if (out) out->InsertBefore(group);
    }
    return count;
}
