#include "scene/scene.h"

#include "engine/geometry.h"
#include "engine/renderer.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/system.h"
#include "physics/physicworld.h"
#include "scene/camera.h"
#include "scene/curve.h"
#include "trigger_broadphase.h"
#include "kinds.h"
#include "scene/itemkinds.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/particles.h"
#include "script/cobject.h"
#include "script/scriptvm.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace {

// The sizes the engine's memory-layout report lists for this library.
const bool g_layout_sizes_reported = [] {
    SetMemoryLayoutSize("nItem", sizeof(nItem));
    SetMemoryLayoutSize("nACEUnit", sizeof(nACEUnit));
    SetMemoryLayoutSize("nCurve", sizeof(nCurve));
    // The report's short names of the object and camera items.
    SetMemoryLayoutSize("nObj", sizeof(nObject));
    SetMemoryLayoutSize("nCam", sizeof(nCamera));
    SetMemoryLayoutSize("nLight", sizeof(nLight));
    SetMemoryLayoutSize("nEmitter", sizeof(nEmitter));
    return true;
}();

// A scene a script owns may lose its last handle in one of its own events.
void DeleteSceneObject(void* scene) { nScene::DeleteWhenIdle(static_cast<nScene*>(scene)); }

// The scenes of a kind let go of while they were in use.
template <class Scene> std::vector<Scene*>& KeptScenes() {
    static std::vector<Scene*> kept;
    return kept;
}

bool IsInUse(const nScene* scene) { return scene->IsInUse(); }
bool IsInUse(const nScene2D* scene) { return scene->IsDelivering(); }

void DeleteScene(nScene* scene) { delete scene; }
// Handles made elsewhere of the same 2D scene do not outlive it.
void DeleteScene(nScene2D* scene) {
    nCObject::InvalidatePointer(scene);
    delete scene;
}

// A scene kept already is asked for again when its owner closes.
template <class Scene> void KeepScene(Scene* scene) {
    std::vector<Scene*>& kept = KeptScenes<Scene>();
    if (scene && std::find(kept.begin(), kept.end(), scene) == kept.end()) kept.push_back(scene);
}

// The number of scenes deleted.
template <class Scene> size_t DeleteIdle() {
    std::vector<Scene*>& kept = KeptScenes<Scene>();
    size_t deleted = 0;
    // A scene's OnDelete may let go of others, or ask for this again: each
    // deletion starts over on the list as it then is.
    for (size_t i = 0; i < kept.size();) {
        Scene* scene = kept[i];
        if (IsInUse(scene)) {
            ++i;
            continue;
        }
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        DeleteScene(scene);
        ++deleted;
        i = 0;
    }
    return deleted;
}

// The kinds this library builds.
nItemKindHandlers g_kind_handlers[kItemKindCount] = {
    {},
    CameraKindHandlers(),
    ObjectKindHandlers(),
    LightKindHandlers(),
    TriggerKindHandlers(),
    EmitterKindHandlers(),
    InstanceKindHandlers(),
    TerrainKindHandlers(),
};

} // namespace

bool RegisterItemKind(uint32_t kind, const nItemKindHandlers& handlers) {
    if (kind == kItemKindNone || kind >= kItemKindCount) return false;
    g_kind_handlers[kind] = handlers;
    return true;
}

const nItemKindHandlers& GetItemKindHandlers(uint32_t kind) {
    static const nItemKindHandlers kNone;
    return kind < kItemKindCount ? g_kind_handlers[kind] : kNone;
}

// --- Walks -------------------------------------------------------------------------

nScene::WalkScope::WalkScope(nScene* scene) : m_scene(scene) {
    if (m_scene) ++m_scene->m_walk_depth;
}

nScene::WalkScope::~WalkScope() {
    if (m_scene && --m_scene->m_walk_depth == 0) m_scene->EndWalk();
}

// Runs what was asked for during the walk. The work opens walks of its own,
// whose ends find this loop running and leave the new requests to it.
void nScene::EndWalk() {
    if (m_ending_walk) return;
    m_ending_walk = true;
    while (m_walk_depth == 0 &&
           (m_pending_delete_content || m_pending_apply || m_pending_flush)) {
        if (m_pending_delete_content) {
            const bool keep = m_pending_keep_scripts;
            m_pending_delete_content = false;
            m_pending_keep_scripts = true;
            RunDeleteContent(keep);
        } else if (m_pending_apply) {
            // Before the flush, as an update applies them.
            m_pending_apply = false;
            RunApplyPendingActivations();
        } else {
            m_pending_flush = false;
            RunFlushDeletionQueue();
        }
    }
    m_ending_walk = false;
}

void nScene::DeleteWhenIdle(nScene* scene) {
    KeepScene(scene);
    DeleteIdleScenes();
}

void nScene::DeleteWhenIdle(nScene2D* scene) {
    KeepScene(scene);
    DeleteIdleScenes();
}

void nScene::DeleteIdleScenes() {
    const size_t deleted = DeleteIdle<nScene>() + DeleteIdle<nScene2D>();
    // A scene is what a level frees in bulk: its memory goes back now, before
    // the next one settles into it.
    if (deleted > 0) ReturnFreeMemory();
}

// --- Construction ---------------------------------------------------------------------

nScene::nScene(nVantor* engine, nScriptVM* machine)
    : m_engine(engine), m_machine(machine), m_physic_callback(this), m_ui_layer(engine, machine),
      m_dispatcher(nSceneScriptEventDispatcher::GetDefault()), m_profiler(engine) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    (void)g_layout_sizes_reported;
    DefineCommand("toposition", kItemCommandToPosition, 3);
    DefineCommand("offsetposition", kItemCommandOffsetPosition, 3);
    DefineCommand("tooffset", kItemCommandToOffset, 3);
    DefineCommand("toscale", kItemCommandToScale, 3);
    DefineCommand("torotation", kItemCommandToRotation, 3);
    DefineCommand("toalpha", kItemCommandToAlpha, 1);
    nItem::InstallRendererHooks();
    nParticleModel::InstallLoaderHooks();
    SetCObjectDeleter(kObjectTypeScene, DeleteSceneObject);
    for (nTimer& timer : m_timers) timer.Reset();
}

nScene::~nScene() {
    SetScriptGlobals(nullptr);
    for (nSharedPtr<nGeometry>& marker : m_debug_geometries) marker = nullptr;
    RunDeleteContent(false);
    delete m_physic_world;
    m_physic_world = nullptr;
    m_profiler.font.Clear();
    if (nRenderer* renderer = GetLiveRenderer())
        if (renderer->GetPropertyRequestUserData() == this)
            renderer->SetPropertyRequestCallback(nullptr, nullptr);
    if (m_machine) m_machine->InvalidateCObjects(this);
}

bool nScene::CreatePhysicWorld() { return InstallPhysicWorld(NewBulletPhysicWorld(m_engine)); }

bool nScene::InstallPhysicWorld(nPhysicWorld* world) {
    if (IsWalking()) {
        *g_log << "[!] "
               << "The physics world of scene '" << m_path
               << "' cannot be replaced while the scene runs its items.\n";
        delete world;
        return false;
    }
    RunDeleteContent(false);
    delete m_physic_world;
    m_physic_world = nullptr;
    if (!world) return false;
    // A world whose set-up failed has nothing to simulate with; keeping it
    // would hand items physic items of a world that cannot hold bodies.
    if (!world->Setup()) {
        delete world;
        return false;
    }
    world->CreateDebugDrawer(m_engine ? m_engine->GetRenderer() : nullptr);
    world->SetCallback(&m_physic_callback);
    m_physic_world = world;
    return true;
}

bool nScene::SetPhysicFrequency(float frequency, const char* document) {
    if (!m_physic_world) return false;
    if (frequency >= kMinPhysicFrequency && frequency <= kMaxPhysicFrequency) {
        m_physic_world->SetFixedStep(1.0f / frequency);
        return true;
    }
    *g_log << "[*] "
           << "Physics frequency " << frequency;
    if (document) *g_log << " of scene '" << document << "'";
    *g_log << " has no usable step, keeping " << 1.0f / m_physic_world->GetFixedStep() << " Hz.\n";
    return false;
}

void nScene::DeleteAll() {
    if (IsWalking()) {
        DeleteContent(false);
        return;
    }
    RunDeleteContent(false);
    delete m_physic_world;
    m_physic_world = nullptr;
}

void nScene::DeleteContent(bool keep_scripts) {
    if (IsWalking() || m_deleting_content) {
        // A deletion already running takes the request in; otherwise it
        // waits for the walk to end.
        if (!m_deleting_content) m_pending_delete_content = true;
        if (!keep_scripts) m_pending_keep_scripts = false;
        return;
    }
    RunDeleteContent(keep_scripts);
}

void nScene::RunDeleteContent(bool keep_scripts) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    m_deleting_content = true;
    {
        WalkScope walk(this);
        NotifyListeners(kSceneEventDeleteContentBegin, nullptr);
        m_dispatcher->OnDelete(this);
        ClearItemList(m_pending_activation, &nMItem::m_pending_node);
        ClearItemList(m_pending_deactivation, &nMItem::m_pending_node);
        for (nListNode<nMItem*>* node = m_deletion_queue.GetHead(); node; node = node->next)
            node->item->m_delete_queued = false;
        m_deletion_queue.Clear();
        m_name.Clear();
        m_path.Clear();
        while (nListNode<nGroup*>* head = m_groups.GetHead()) FreeGroup(head->item);
        ClearItemList(m_active, &nMItem::m_active_node);
        for (nList<nMItem*>& list : m_kinds) ClearItemList(list, &nMItem::m_kind_node);
        // Scripts told of a deletion may create items: they go too.
        while (nListNode<nMItem*>* head = m_all.GetHead()) {
            nMItem* item = head->item;
            m_all.RemoveNode(head);
            item->m_all_node = nullptr;
            m_all_parts_stale = true;
            ForgetRendererView(item->GetItemPart());
            item->BeginDelete();
            delete item;
        }
        // What the deleted items' scripts queued or activated is gone too;
        // every item left its lists as it went, so no node is kept anywhere.
        m_pending_activation.Clear();
        m_pending_deactivation.Clear();
        m_deletion_queue.Clear();
        m_active.Clear();
        for (nList<nMItem*>& list : m_kinds) list.Clear();
        m_next_uid = 0;
        m_ui_layer.DeleteContent();
        // Script handles of the paths and of their motions go with them.
        if (m_machine)
            for (nLinkedListEntry* entry = m_ai_world.GetPaths().GetHead(); entry;
                 entry = entry->GetNext()) {
                auto* path = static_cast<nAIPath*>(entry);
                m_machine->InvalidateCObjects(path);
                m_machine->InvalidateCObjects(&path->GetMotion());
            }
        m_ai_world.Clear();
        m_pending_flush = false;
        m_pending_apply = false;
    }
    if (!keep_scripts || !m_pending_keep_scripts) ClearScripts();
    m_pending_keep_scripts = true;
    m_fog_colour = {0.0f, 0.0f, 0.0f, 1.0f};
    m_current_camera = nullptr;
    m_fog_near = 0.0f;
    m_fog_far = 0.0f;
    m_deleting_content = false;
    NotifyListeners(kSceneEventDeleteContentEnd, nullptr);
}

// --- Set-up and reset ----------------------------------------------------------------------

void nScene::Setup(bool optimize, int32_t octree_budget) {
    *g_log << "[H] "
           << "Setup scene '" << m_path << "'\n";
    WalkScope walk(this);
    const bool tool = m_engine && m_engine->GetToolMode() == 1;
    if (!tool) m_dispatcher->OnPreSetup(this);
    nListIterator<nMItem*> it;
    while (nMItem* instance = m_kinds[kItemKindInstance].GetNext(it))
        if (nSceneInstance* part = instance->AsSceneInstance()) part->Instantiate();
    if (optimize) OptimizeGeometries(octree_budget);
    if (!tool) {
        it = {};
        while (nMItem* item = m_all.GetNext(it)) item->SetupScript();
        m_dispatcher->OnSetup(this);
    }
    it = {};
    // Scripts may have made tens of thousands of items; a program asked to
    // stop does not wait for the rest.
    while (nMItem* item = m_all.GetNext(it)) {
        if (IsStopRequested()) break;
        item->Setup();
    }
    if (!tool) m_dispatcher->OnPostSetup(this);
    SortLights();
}

void nScene::Reset() {
    *g_log << "[H] "
           << "Scene reset\n";
    WalkScope walk(this);
    nListIterator<nMItem*> it;
    while (nMItem* item = m_all.GetNext(it))
        if (item->HasInitialMatrix()) item->GetItemPart()->SetMatrix(item->GetInitialMatrix(), true, false);
    it = {};
    while (nMItem* item = m_all.GetNext(it)) item->Reset();
    if (!m_engine || m_engine->GetToolMode() != 1) {
        it = {};
        while (nMItem* item = m_all.GetNext(it)) item->GetDispatcher()->OnReset(item);
    }
    m_dispatcher->OnReset(this);
    for (nTimer& timer : m_timers) timer.Reset();
    if (m_engine) {
        m_engine->ResetClock();
        m_engine->UpdateClock();
    }
    SetFlag(kFlagEndRequested, false);
}

void nScene::RecordLocation() {
    nListIterator<nMItem*> it;
    while (nMItem* item = m_all.GetNext(it)) item->RecordLocation();
}

void nScene::SetScriptGlobals(nScriptVM* machine) {
    nScriptVM* target = machine ? machine : m_machine;
    if (!target || !target->IsReady()) return;
    target->SetVariable("g_scene", nScriptArgument(kObjectTypeScene, this), nullptr);
    target->SetVariable("g_clock_fq", nScriptArgument(int32_t(kClockFrequency)), nullptr);
}

void nScene::SetFileName(const char* name) {
    m_name.AssignCStr(name);
    m_path.AssignCStr(name);
    StripSearchPath(m_path);
}

// Highest priority first; lights of equal priority keep their order. A pass
// swaps neighbours (moving the lower light after the higher one) until one
// pass moves nothing.
void nScene::SortLights() {
    nList<nMItem*>& lights = m_kinds[kItemKindLight];
    bool moved = true;
    while (moved) {
        moved = false;
        for (nListNode<nMItem*>* node = lights.GetHead(); node && node->next; node = node->next) {
            nListNode<nMItem*>* next = node->next;
            if (next->item->GetPriority() > node->item->GetPriority()) {
                nMItem* item = node->item;
                node->item = next->item;
                next->item = item;
                moved = true;
            }
        }
    }
}

void nScene::NotifyListeners(int event, void* data) {
    nListIterator<nSceneListener*> it;
    while (nSceneListener* listener = m_listeners.GetNext(it)) listener->OnSceneEvent(event, data);
}

void nScene::AddListener(nSceneListener* listener) {
    if (listener && !m_listeners.Contains(listener)) m_listeners.InsertAfter(listener);
}

bool nScene::RemoveListener(nSceneListener* listener) { return m_listeners.Remove(listener); }

nScriptUnit* nScene::NewScriptUnit() {
    nSubsystemScope subsystem(kSubsystemScene3D);
    nScriptUnit* unit =
        AdoptUnit(new (std::nothrow) nSceneScriptUnit(m_machine), this, kObjectTypeScene);
    if (!unit)
        *g_log << "[!] "
               << "Failed to allocate script unit for item '" << m_path << "'.\n";
    return unit;
}

void nScene::OnCoreEvent(int, const nCoreEventRecord*) {}

void nScene::SetDispatcher(nSceneScriptEventDispatcher* dispatcher) {
    m_dispatcher = dispatcher ? dispatcher : nSceneScriptEventDispatcher::GetDefault();
}

void nScene::PrintMemoryLayout() {
    const auto line = [](const char* label, uint32_t size) { *g_log << label << size << "\n"; };
    *g_log << "Scene memory layout:\n\n";
    line("    sizeof(nScene) = ", sizeof(nScene));
    line("    sizeof(nMItem) = ", sizeof(nMItem));
    line("    sizeof(nChannel) = ", sizeof(nMotionChannel));
    line("    sizeof(nMotion) = ", sizeof(nMotion));
    line("    sizeof(nMotionPlayer) = ", sizeof(nAnimationPlayer));
    line("    sizeof(nMObject) = ", sizeof(nMObject));
    line("    sizeof(nMCamera) = ", sizeof(nMCamera));
    line("    sizeof(nMLight) = ", sizeof(nMLight));
    line("    sizeof(nManagerScriptUnit) = ", sizeof(nManagerScriptUnit));
}
