// The scene's frame: the update, the render passes and the answers to the
// renderer's questions on lights and ambient.
#include "engine/propertyrequest.h"
#include "engine/renderer.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "physics/physicworld.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "trigger_broadphase.h"

#include <cmath>
#include <cstring>

// --- Update ----------------------------------------------------------------------------

namespace {

// How many items ahead the update's walks ask the memory for an item: a
// long scene's items are no longer in the caches when a walk comes back to
// them, and each takes only a few nanoseconds once there.
constexpr uint32_t kLookahead = 6;

} // namespace

// The prefetch helper is forced inline: a call to a function that does
// nothing but prefetch looks free of effects to the optimiser, which then
// drops the call and the prefetches with it.

// The OnUpdate walk spends long on each item's scripts, so what the calls of
// the next three items read is asked for one level further each step: the
// item's unit list and dispatcher, then the list's first node, then the unit.
// Every node on the way is linked at that moment.
[[gnu::always_inline]] inline void nScene::PrefetchScriptCalls(const nListNode<nMItem*>* node) {
    for (int level = 0; node && level < 3; ++level, node = node->next) {
        const nMItem* item = node->item;
        const nListNode<nScriptUnit*>* first = item->GetScriptUnits().GetHead();
        if (level == 0 && first) {
            __builtin_prefetch(first->item);
            __builtin_prefetch(reinterpret_cast<const char*>(first->item) + 64);
        } else if (level == 1 && first) {
            __builtin_prefetch(first);
        } else if (level == 2) {
            __builtin_prefetch(&item->GetScriptUnits());
            __builtin_prefetch(&item->m_dispatcher);
        }
    }
}

// Every walk of the update meets each item at the moment it is reached. No
// node a walk stands on leaves its list while the scene walks (removals and
// (de)activations wait for the walk's end), so the last node's successor is
// looked up again when the walk goes on from it: an item that the last
// one's scripts created is met in the same walk, as one created by any
// other item is.
inline nMItem* nScene::NextInWalk(const nList<nMItem*>& list, nListIterator<nMItem*>& it) {
    if (it.current && !it.next) it.next = it.current->next;
    return list.GetNext(it);
}

// Defined before the update, which calls it for every active item: the
// common case (no billboard) is then compiled into the walk.
void nScene::UpdateItem(nMItem* item, nItem* part, int32_t flags) {
    // Without a source the evaluation changes nothing.
    if ((flags & kSceneUpdateAnimation) && item->IsPlaying()) item->EvaluateAnimation();
    if (!(flags & kSceneUpdateBillboards)) return;
    if (item->GetFlags() & nMItem::kFlagBillboard) FaceCamera(part);
    item->PostUpdate();
}

// Whether the per-item tail of the update can do anything for some item.
bool nScene::NeedsItemUpdates(int32_t flags) const {
    return ((flags & kSceneUpdateAnimation) && m_item_animations) ||
           ((flags & kSceneUpdateBillboards) && (m_item_billboards || m_post_update_items > 0));
}

void nScene::Update(int32_t flags) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    m_timers[kTimerUpdate].Start();
    ApplyPendingActivations();
    if (!m_deletion_queue_enabled) FlushDeletionQueue();
    {
        WalkScope walk(this);
        // The parts in the order of m_all, gathered again after the list
        // changed. Bringing a part up to date runs no script and makes or
        // deletes no item, so the array holds for the whole walk.
        if (m_all_parts_stale) {
            m_all_parts.clear();
            m_all_parts.reserve(m_all.GetCount());
            for (nListNode<nMItem*>* node = m_all.GetHead(); node; node = node->next)
                m_all_parts.push_back(node->item->GetItemPart());
            m_all_parts_stale = false;
        }
        nItem* const* parts = m_all_parts.data();
        const size_t part_count = m_all_parts.size();
        for (size_t i = 0; i < part_count; ++i) {
            if (i + kLookahead < part_count) parts[i + kLookahead]->PrefetchHot();
            nItem* part = parts[i];
            part->SetPreviousWorldMatrix(part->GetWorldMatrix());
        }
        nListIterator<nMItem*> it;
        nMItem* item = nullptr;

        nTimer& script_timer = m_timers[kTimerScript];
        script_timer.CountFrame();
        if (flags & kSceneUpdateScripts) {
            script_timer.Start(true);
            m_dispatcher->OnUpdate(this);
            script_timer.Stop();
        }

        // A long frame (loading, a breakpoint) must not make physics,
        // command lists and logic jump.
        float dt = m_engine ? float(m_engine->GetFrameDelta()) / float(kClockFrequency) : 0.0f;
        if (!(dt >= 0.0f)) dt = 0.0f;
        if (dt > kMaxFrameTime) dt = kMaxFrameTime;

        if (flags & kSceneUpdatePhysics) {
            if (m_physic_world) {
                m_timers[kTimerPhysics].Start();
                m_physic_world->Step(dt);
                m_timers[kTimerPhysics].Stop();
            }
            // Items have physic items only in a scene with a world.
            it = {};
            while (m_physic_world && (item = NextInWalk(m_active, it))) {
                nPhysicItem* physic = item->GetPhysicItem();
                if (!physic || physic->GetMode() != nPhysicItem::kModeDynamic || !physic->HasBody())
                    continue;
                nMatrix4 matrix;
                physic->GetMotionStateMatrix(&matrix);
                // A body at rest leaves its item where the last frame put
                // it: the item's matrices and parts need no rebuilding.
                nItem* part = item->GetItemPart();
                if (!part->IsOutOfDate() &&
                    std::memcmp(part->GetWorldMatrix().m, matrix.m, sizeof matrix.m) == 0)
                    continue;
                part->SetWorldMatrix(matrix);
            }
        }

        if (flags & kSceneUpdateTriggers) DetectTriggers();

        // The walks below find nothing to do on items that never had a command
        // list or a script unit: they are skipped until one has.
        it = {};
        while (m_item_command_lists && (item = NextInWalk(m_active, it))) nACEUnit::Update(item, dt);

        if (flags & kSceneUpdateScripts) {
            script_timer.Start(true);
            it = {};
            while (m_item_script_units && ItemsMayHear(nManagerScriptUnit::kOnUpdate) &&
                   (item = NextInWalk(m_active, it))) {
                PrefetchScriptCalls(it.next);
                if (item->GetScriptUnits().GetCount()) item->GetDispatcher()->OnUpdate(item);
            }
            StepLogic(dt);
            script_timer.Stop();
        }

        // Kinds whose frame work is empty say so: a scene of them has no walk
        // to make here. An item made by a script in this update counts at once.
        it = {};
        while (m_frame_update_items > 0 && (item = NextInWalk(m_active, it))) item->FrameUpdate();
        it = {};
        while (NeedsItemUpdates(flags) && (item = NextInWalk(m_active, it)))
            UpdateItem(item, item->GetItemPart(), flags);
        it = {};
        while (m_kinds[kItemKindObject].GetCount() && (item = NextInWalk(m_active, it)))
            if (item->GetKind() == kItemKindObject)
                if (nSceneObject* object = item->AsSceneObject()) object->UpdateSkinning();
    }
    m_timers[kTimerUpdate].Stop();
}

// The events are those of testing every detected item against every
// trigger in list order, each at the moment it is reached. The broad phase
// finds the same items at once while nothing changes; after a callback moved,
// made or (de)activated an item, the trigger being passed goes on item by
// item and the next one finds its items afresh.
void nScene::DetectTriggers() {
    if (!m_kinds[kItemKindTrigger].GetCount()) return;
    if (!m_trigger_phase) m_trigger_phase = std::make_unique<nTriggerBroadPhase>();
    nTriggerBroadPhase& phase = *m_trigger_phase;
    bool built = false;
    uint32_t epoch = 0;
    uint64_t generation = 0;
    uint32_t slot = 0;
    const auto current = [&] {
        return built && nItem::GetChangeEpoch() == epoch && phase.GetGeneration() == generation;
    };
    nListIterator<nMItem*> it;
    while (nMItem* trigger = NextInWalk(m_kinds[kItemKindTrigger], it)) {
        if (!trigger->IsActive()) continue;
        nSceneTrigger* volume = trigger->AsSceneTrigger();
        if (!volume) continue;
        volume->BeginDetection();
        if (current() && slot + 1 < phase.GetSlotCount() && phase.GetTrigger(slot + 1) == trigger) {
            ++slot;
        } else {
            epoch = nItem::GetChangeEpoch();
            // The pass's first build meets every active trigger.
            phase.Build(it.current, m_active, !built);
            generation = phase.GetGeneration();
            built = true;
            slot = 0;
        }
        uint32_t count = 0;
        nMItem* const* hits = phase.GetHits(slot, &count);
        for (uint32_t i = 0; i < count; ++i) {
            nMItem* item = hits[i];
            volume->DetectItem(item);
            // While nothing changed the hits still hold (and so do their
            // buffers: a callback that updated the scene built them anew).
            if (current()) continue;
            nListIterator<nMItem*> rest;
            rest.current = item->m_active_node;
            while (rest.current && (item = NextInWalk(m_active, rest))) {
                if (!(item->GetFlags() & nMItem::kFlagTriggerDetected) || !item->IsActive())
                    continue;
                if (volume->IsInside(item->GetItemPart()->GetWorldPosition()))
                    volume->DetectItem(item);
            }
            break;
        }
        volume->EndDetection();
    }
}

// The fixed-rate logic of the items that have some, then the display of
// those without a body moves smoothly between the last two logic steps.
void nScene::StepLogic(float dt) {
    nTimer& timer = m_timers[kTimerLogic];
    timer.Start();
    nListIterator<nMItem*> it;
    nMItem* item = nullptr;
    bool any_logic = false;
    while (m_item_method_units[nManagerScriptUnit::kOnLogicUpdate] > 0 &&
           (item = NextInWalk(m_active, it))) {
        if (!item->HasLogicScript()) continue;
        any_logic = true;
        const float rate = item->GetEffectiveLogicFq();
        const float period = 1.0f / rate;
        float accumulator = item->GetLogicAccumulator();
        if (!std::isfinite(accumulator)) accumulator = 0.0f;
        accumulator -= dt;
        // The frame time bounds the steps: an accumulator left in (0,
        // period] by the last update needs no more than dt x rate + 1. A
        // backlog beyond that (an accumulator set from outside) is dropped,
        // keeping the phase.
        const int32_t max_steps = int32_t(dt * rate) + 1;
        int32_t steps = 0;
        while (accumulator <= 0.0f) {
            if (steps == max_steps) {
                accumulator = std::fmod(accumulator, period) + period;
                break;
            }
            ++steps;
            item->m_previous_logic = item->m_current_logic;
            accumulator += period;
            item->SetLogicAccumulator(accumulator);
            item->GetDispatcher()->OnLogicUpdate(item, period);
            item->m_current_logic = item->GetItemPart()->GetLocalMatrix();
            accumulator = item->GetLogicAccumulator();
        }
        item->SetLogicAccumulator(accumulator);
    }
    // When the first pass met no logic, no script ran in between and there
    // is nothing to interpolate.
    it = {};
    while (any_logic && (item = NextInWalk(m_active, it))) {
        if (item->GetPhysicItem() || !item->HasLogicScript()) continue;
        // The stored rate, as content wrote it; a factor outside [0, 1]
        // would throw the item beyond its two logic placements.
        float t = item->GetLogicAccumulator() * item->GetScriptLogicFq();
        if (!(t >= 0.0f)) t = 0.0f;
        if (t > 1.0f) t = 1.0f;
        item->GetItemPart()->SetMatrix(
            nMatrix4::Lerp(item->m_current_logic, item->m_previous_logic, t, false), true, false);
    }
    timer.Stop();
}

void nScene::FaceCamera(nItem* part) {
    nVector position = part->GetPosition();
    nVector scale = part->GetScale();
    if (nItem* parent = part->GetParent()) {
        position = position.ApplyMatrix(parent->GetWorldMatrix());
        scale = scale.MultiplyByVector(parent->GetScale());
    }
    const nMatrix3 camera =
        m_current_camera ? m_current_camera->GetWorldMatrix().AsMatrix3() : nMatrix3::Identity;
    const nMatrix3 rotation = camera.Mul(nMatrix3::RotationZ(part->GetRotation().z));
    part->SetMatrix(nMatrix4::Compose(position, rotation, scale), false, true);
}

// --- Rendering ------------------------------------------------------------------------------

void nScene::AttachRenderer(nRenderer* renderer) {
    if (renderer) renderer->SetPropertyRequestCallback(&nScene::PropertyCallback, this);
    m_renderer = renderer;
}

void nScene::RenderSetup(int32_t flags) {
    if (IsRenderless() || !m_engine) return;
    nRenderer* renderer = m_engine->GetRenderer();
    if (!renderer) return;
    if (flags & kSceneRenderClear)
        renderer->ClearFrame(m_background.x, m_background.y, m_background.z, 1.0f, false);
    renderer->SetTargetExposure(m_target_exposure);
    renderer->SetFog(m_fog_far > 0.0f, &m_fog_colour, m_fog_near, m_fog_far);
    if (m_made_up_camera.pending) {
        // Drawn through a camera nobody placed, a scene shows little or
        // nothing; the author hears why, once.
        m_made_up_camera.pending = false;
        *g_log << "Scene '" << m_made_up_camera.file << "' ";
        if (m_made_up_camera.named)
            *g_log << "names the current camera '" << m_made_up_camera.name
                   << "', which is not a camera of the scene";
        else
            *g_log << "names no current camera (<CurrentCamera>)";
        *g_log << ": it is drawn through the camera 'Default' the load made.\n";
    }
    if (m_current_camera) {
        renderer->SetViewItem(m_current_camera);
        renderer->ApplyView();
    }
}

void nScene::RenderToQueue(int32_t flags) {
    nTimer& timer = m_timers[kTimerSendToRender];
    timer.Start();
    WalkScope walk(this);
    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    if (!IsRenderless() && renderer) {
        const bool tool = m_engine->GetToolMode() == 1;
        nListIterator<nMItem*> it;
        while (nMItem* item = NextInWalk(m_active, it)) {
            const uint32_t kind = item->GetKind();
            if (kind != kItemKindObject && kind != kItemKindEmitter && kind != kItemKindTerrain)
                continue;
            if (tool && (item->GetFlags() & nMItem::kFlagToolHidden)) continue;
            if (nRenderable* renderable = item->GetRenderable())
                renderer->QueueRenderable(renderable);
        }
    }
    if (!(flags & kSceneRenderNoScript)) m_dispatcher->OnRenderDone(this);
    timer.Stop();
}

void nScene::RenderUI(int32_t flags) {
    nTimer& timer = m_timers[kTimerUserInterface];
    timer.Start();
    WalkScope walk(this);
    if (!IsRenderless()) m_ui_layer.Render((flags & kSceneRenderNoScript) != 0);
    if (!(flags & kSceneRenderNoScript)) m_dispatcher->OnRenderUI(this);
    timer.Stop();
}

// --- Lights and ambient for the renderer ------------------------------------------------------

bool nScene::PropertyCallback(int kind, nPropertyRequest* request) {
    auto* scene = request ? static_cast<nScene*>(request->user_data) : nullptr;
    if (!scene) return false;
    if (scene->m_chained_handler) {
        request->user_data = scene->m_chained_user_data;
        const bool handled = scene->m_chained_handler(kind, request);
        request->user_data = scene;
        if (handled) return true;
    }
    return scene->ProcessPropertyRequest(kind, request);
}

bool nScene::ProcessPropertyRequest(int kind, nPropertyRequest* request) {
    nSubsystemScope subsystem(kSubsystemScene3D);
    if (!request) return false;
    switch (kind) {
    case kPropertyLightsOfObject: return AnswerLightsOfObject(request);
    case kPropertyLightsInVolume: return AnswerLightsInVolume(request);
    case kPropertyAmbient:
        AnswerAmbient(request);
        request->answered = true;
        return true;
    default:
        *g_log << "** Scene could not process one of the property request (" << kind << ").\n";
        return false;
    }
}

void nScene::AnswerAmbient(nPropertyRequest* request) const {
    request->ambient[0] = m_ambient.x * m_ambient_intensity;
    request->ambient[1] = m_ambient.y * m_ambient_intensity;
    request->ambient[2] = m_ambient.z * m_ambient_intensity;
    request->ambient[3] = m_ambient.w * m_ambient_intensity;
}

bool nScene::AnswerLightsOfObject(nPropertyRequest* request) {
    // The answer holds at most kMaxLights entries whatever the renderer asks.
    const uint32_t capacity = request->capacity < nPropertyRequest::kMaxLights
                                  ? request->capacity
                                  : nPropertyRequest::kMaxLights;
    const nList<nMItem*>& lights = m_kinds[kItemKindLight];
    uint32_t count = 0;
    if (lights.GetCount() <= capacity) {
        for (nListNode<nMItem*>* node = lights.GetHead(); node; node = node->next)
            if (node->item->IsActive() && count < capacity)
                request->lights[count++] = node->item->GetItemPart();
    } else {
        const nVector position{request->position[0], request->position[1], request->position[2]};
        nFloatKeyPair keys[kMaxSortedLights];
        nMItem* keyed[kMaxSortedLights];
        int32_t collected = 0;
        for (nListNode<nMItem*>* node = lights.GetHead(); node; node = node->next) {
            nMItem* light = node->item;
            if (!light->IsActive()) continue;
            const float d2 = VectorDist2(position, light->GetItemPart()->GetWorldPosition());
            keys[collected] = {d2 * (1.0f - light->GetPriority()), collected};
            keyed[collected] = light;
            if (++collected == kMaxSortedLights) {
                // Once per scene: the query runs for every lit object of
                // every frame.
                if (!m_light_query_warned) {
                    *g_log << "[*] "
                           << "the light proximity query cannot sort more than 256 lights! "
                              "CORRECT THE HACK!\n";
                    m_light_query_warned = true;
                }
                break;
            }
        }
        if (collected > 1) QuickSortKeyed(keys, 0, collected - 1);
        for (int32_t i = 0; i < collected && count < capacity; ++i)
            request->lights[count++] = keyed[keys[i].value]->GetItemPart();
    }
    request->light_count = count;
    AnswerAmbient(request);
    request->answered = true;
    return true;
}

bool nScene::AnswerLightsInVolume(nPropertyRequest* request) {
    request->light_count = 0;
    const nList<nMItem*>& lights = m_kinds[kItemKindLight];
    nListNode<nMItem*>* node = lights.GetHead();
    if (request->cursor) {
        nListNode<nMItem*>* last = lights.FindNode(static_cast<nMItem*>(const_cast<void*>(request->cursor)));
        if (!last) {
            request->cursor = nullptr;
            request->answered = true;
            return true;
        }
        node = last->next;
    }
    const nVector position{request->position[0], request->position[1], request->position[2]};
    for (; node; node = node->next) {
        nMItem* light = node->item;
        if (!light->IsActive()) continue;
        const nSceneLight* info = light->AsSceneLight();
        const float range = info ? info->GetRange() : 0.0f;
        if (range != 0.0f) {
            const nVector at = light->GetItemPart()->GetWorldPosition();
            if (range + info->GetClipDistance() <= VectorDist(position, at)) continue;
            if (request->view) {
                const nFrustum& view = request->view->frustum;
                const int32_t type = info->GetLightType();
                if (type == 1 && view.TestSphere(at, range) == CullOutside) continue;
                const nFrustum* spot = type == 3 ? info->GetSpotFrustum() : nullptr;
                if (spot && view.TestFrustum(*spot) == CullOutside) continue;
            }
        }
        request->lights[request->light_count++] = light->GetItemPart();
        if (request->light_count == nPropertyRequest::kMaxLights) {
            request->cursor = light;
            request->answered = true;
            return true;
        }
    }
    request->cursor = nullptr;
    request->answered = true;
    return true;
}
