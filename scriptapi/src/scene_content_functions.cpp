// The Scene family's content natives: scene documents read into a running
// scene, items created, duplicated, merged and deleted, finds by name and
// path (on a scene or inside an instance), item lists, ray casts against the
// physics world and the triggers, the scene's script units and its motions.
// Items come back as handles the script does not own: the scene keeps
// every item and group.
#include "families.h"
#include "scene_family.h"

#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "scene/camera.h"
#include "scene/group.h"
#include "scene/itemkinds.h"
#include "scene/light.h"
#include "scene/mitem.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/trigger.h"
#include "script/cobject.h"
#include "script/scriptunit.h"
#include "scriptapi/arguments.h"

#include <cmath>
#include <memory>
#include <string>

SQInteger ReturnItems(HSQUIRRELVM vm, const nList<nMItem*>& items, const nMItem* parent,
                      bool children_only) {
    sq_newarray(vm, 0);
    for (nListNode<nMItem*>* node = items.GetHead(); node; node = node->next) {
        if (children_only && node->item->GetParentManagedItem() != parent) continue;
        if (!PushCObject(vm, node->item, kObjectTypeItem, false)) sq_pushnull(vm);
        sq_arrayappend(vm, -2);
    }
    return 1;
}

SQInteger RefuseWhenItemsRefused(HSQUIRRELVM vm, uint64_t refused_before) {
    if (nScene::GetRefusedItemCount() == refused_before) return 0;
    static const std::string error =
        "the scenes hold " + std::to_string(nScene::kMaxItems) + " items, the most they may";
    return sq_throwerror(vm, error.c_str());
}

namespace scenefamily {
namespace {

const char* GetString(HSQUIRRELVM vm, SQInteger index) {
    const SQChar* text = nullptr;
    sq_getstring(vm, index, &text);
    return text ? text : "";
}

// Kind handles and Item handles wrap the managed item itself.
SQInteger ReturnItem(HSQUIRRELVM vm, nMItem* item, int32_t type = kObjectTypeItem) {
    return ReturnObject(vm, item, type);
}

// The scene, or the instance item, that a find works in. A Scene fills the
// scene, an Item of an instance fills the instance; every other handle
// (an Instance handle too) is refused.
SQInteger GetSceneOrInstanceArgument(HSQUIRRELVM vm, SQInteger index, nScene** scene,
                                     nInstance** instance) {
    int32_t type = kObjectTypeUndefined;
    void* pointer = nullptr;
    if (!GetCObjectType(vm, index, &type) || !GetCObject(vm, index, &pointer, type))
        return sq_throwerror(vm, "Expected scene or instance");
    if (type == kObjectTypeScene) {
        *scene = static_cast<nScene*>(pointer);
        if (!*scene) return sq_throwerror(vm, "Null object");
        return 0;
    }
    if (type == kObjectTypeItem) {
        auto* item = static_cast<nMItem*>(pointer);
        if (!item) return sq_throwerror(vm, "Null object");
        if (item->GetKind() == kItemKindInstance) {
            *instance = static_cast<nInstance*>(item);
            return 0;
        }
    }
    return sq_throwerror(vm, "Expected scene or instance");
}

// A new item gets what the scene's set-up would have given it: its body
// and its reset state. The scenes' refusal to make it, at their limit, is
// the script's error.
template <class Kind>
SQInteger ReturnNewItem(HSQUIRRELVM vm, Kind* created, int32_t type, uint64_t refused_before) {
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused_before)) return error;
    nMItem* item = created;
    if (item) {
        item->Setup();
        item->Reset();
    }
    return ReturnItem(vm, item, type);
}

// What a managed light, camera or object handle must name to be queued by
// the scene given: an item of another scene is queued where its owner
// deletes it, after a warning.
void QueueDeletion(nScene* scene, nMItem* item) {
    nScene* owner = item->GetScene();
    if (owner && owner != scene) {
        *g_log << "[*] "
               << "Deleting item '" << item->GetName() << "' (uid=" << item->GetUid()
               << ") using the wrong owner scene '" << scene->GetPath()
               << "' (current owner is scene '" << owner->GetPath() << "').\n";
        scene = owner;
    }
    scene->DeleteItem(item);
}

SQInteger DeleteItemOfType(HSQUIRRELVM vm, int32_t type) {
    nScene* scene = nullptr;
    nMItem* item = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, type, &item)) return error;
    QueueDeletion(scene, item);
    return 0;
}

SQInteger SetMotion(HSQUIRRELVM vm, bool additive) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const char* name = GetString(vm, 3);
    const float fade = GetFiniteFloatArgument(vm, 4);
    nAnimationSourceList* sources = nullptr;
    scene->SetMotion(name, &sources, fade > 0.0f ? fade : 0.0f, additive, 1.0f);
    return ReturnObject(vm, sources, kObjectTypeAnimationSource, sources != nullptr);
}

// The geometry an object of the merge contributes: its own once set up,
// else the one of that name the cache loads.
nGeometry* MergeSource(nMItem* item) {
    nGeometry* geometry = static_cast<nMObject*>(item)->GetGeometry();
    if (!geometry || geometry->IsSetup()) return geometry;
    nVantor* engine = item->GetScene() ? item->GetScene()->GetEngine() : nullptr;
    return engine ? engine->LoadGeometry(geometry->GetName().CStr(), 1, false) : nullptr;
}

// The shapes of source, placed in the merged object's space (the merged
// object stands at the origin, so the source's world matrix places them).
// Heightmap shapes carry samples the source owns and are left out.
void CopyPhysicShapesForMerge(nMItem* merged, nMItem* source) {
    nPhysicItem* from = source->GetPhysicItem();
    nPhysicItem* to = merged->GetPhysicItem();
    if (!from || !to) return;
    const nMatrix4 world = source->GetItemPart()->GetWorldMatrix();
    for (nListNode<nPhysicShape*>* node = from->GetShapes().GetHead(); node; node = node->next) {
        const nPhysicShape* shape = node->item;
        switch (shape->kind) {
        case nPhysicShape::kBox:
        case nPhysicShape::kSphere:
        case nPhysicShape::kCylinder:
        case nPhysicShape::kCone:
        case nPhysicShape::kCapsule:
        case nPhysicShape::kConvex:
        case nPhysicShape::kMesh: break;
        default: continue;
        }
        nPhysicShape* copy = to->AddShape();
        if (!copy) return;
        copy->SetMatrix(world.Mul(shape->GetMatrix()));
        if (shape->kind == nPhysicShape::kConvex || shape->kind == nPhysicShape::kMesh)
            copy->SetGeometryShape(shape->kind, shape->geometry_name.CStr());
        else
            copy->SetPrimitiveShape(shape->kind, shape->dimensions);
    }
    to->SetMode(from->GetMode());
}

// A segment shorter than this gives the physics library no direction to
// cast along.
constexpr float kMinRaySegmentSquared = 1.0e-12f;

// A slot of the table under the key: PushKey, push the value, NewSlot.
void PushKey(HSQUIRRELVM vm, const char* key) { sq_pushstring(vm, key, -1); }
void NewSlot(HSQUIRRELVM vm) { sq_newslot(vm, -3, SQFalse); }

} // namespace

// --- Documents ------------------------------------------------------------------------------

SQInteger ScenePreloadResources(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    return scriptresult::Bool(vm, scene->PreloadResources(GetString(vm, 3)));
}

// The document's first root tag must be the scene; its content joins what
// the scene holds.
SQInteger SceneFromFile(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    nMetaFile document;
    if (!LoadMetaFile(GetString(vm, 3), &document)) return scriptresult::Bool(vm, false);
    const uint64_t refused = nScene::GetRefusedItemCount();
    const bool parsed = scene->Parse(&document, document.GetFirstRoot());
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused)) return error;
    return scriptresult::Bool(vm, parsed);
}

SQInteger SceneFromFileStoreGroup(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    // The group is made only once a <Scene> root is found.
    nGroup* group = nullptr;
    const uint64_t refused = nScene::GetRefusedItemCount();
    if (!scene->ImportFile(GetString(vm, 3), &group, GetIntArgument(vm, 4), 0)) group = nullptr;
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused)) return error;
    return ReturnObject(vm, group, kObjectTypeGroup);
}

// --- Creation, duplication, merge and deletion -------------------------------------------

SQInteger SceneAddObject(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const uint64_t refused = nScene::GetRefusedItemCount();
    return ReturnNewItem(vm, scene->AddObject(GetString(vm, 3), nullptr), kObjectTypeObject,
                         refused);
}

SQInteger SceneAddCamera(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const uint64_t refused = nScene::GetRefusedItemCount();
    return ReturnNewItem(vm, scene->AddCamera(GetString(vm, 3)), kObjectTypeCamera, refused);
}

SQInteger SceneAddLight(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const uint64_t refused = nScene::GetRefusedItemCount();
    return ReturnNewItem(vm, scene->AddLight(GetString(vm, 3), kLightPoint, 0.5f), kObjectTypeLight,
                         refused);
}

// The copy is made in the scene that holds the source: it takes the
// source's parent, which no other scene may hold.
SQInteger SceneDuplicateItem(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nMItem* item = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &item)) return error;
    nScene* owner = item->GetScene() ? item->GetScene() : scene;
    const uint64_t refused = nScene::GetRefusedItemCount();
    nMItem* copy = owner->DuplicateItem(item);
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused)) return error;
    return ReturnItem(vm, copy);
}

SQInteger SceneMergeItems(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nMItem* first = nullptr;
    nMItem* second = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &first)) return error;
    if (SQInteger error = GetObjectArgument(vm, 4, kObjectTypeItem, &second)) return error;
    if (first->GetKind() != kItemKindObject || second->GetKind() != kItemKindObject)
        return sq_throwerror(vm, "Only objects can be merged.");
    if (!static_cast<nMObject*>(first)->GetGeometry() ||
        !static_cast<nMObject*>(second)->GetGeometry())
        return sq_throwerror(vm, "Only objects with a geometry can be merged.");
    nGeometry* a = MergeSource(first);
    nGeometry* b = MergeSource(second);
    if (!a || !b) return sq_throwerror(vm, "Failed to load geometry to merge.");
    const nMatrix4 matrix_a = first->GetItemPart()->GetWorldMatrix();
    const nMatrix4 matrix_b = second->GetItemPart()->GetWorldMatrix();
    // Held until the new object takes its own reference.
    nSharedPtr<nGeometry> merged_geometry(MergeGeometries(a, b, &matrix_a, &matrix_b));
    if (!merged_geometry.Get()) return ReturnItem(vm, nullptr);
    const uint64_t refused = nScene::GetRefusedItemCount();
    nMItem* merged = scene->AddObject("merged", merged_geometry.Get());
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused)) return error;
    if (merged) {
        CopyPhysicShapesForMerge(merged, first);
        CopyPhysicShapesForMerge(merged, second);
    }
    return ReturnItem(vm, merged);
}

SQInteger SceneDeleteItem(HSQUIRRELVM vm) { return DeleteItemOfType(vm, kObjectTypeItem); }

SQInteger SceneDeleteObject(HSQUIRRELVM vm) { return DeleteItemOfType(vm, kObjectTypeObject); }

SQInteger SceneDeleteLight(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (nMItem* light = scene->FindLight(GetString(vm, 3))) scene->DeleteItem(light);
    return 0;
}

SQInteger SceneDeleteAllLights(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    for (nListNode<nMItem*>* node = scene->GetLights().GetHead(); node; node = node->next)
        scene->DeleteItem(node->item);
    return 0;
}

SQInteger SceneDeleteGroup(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nGroup* group = nullptr;
    if (SQInteger error = GetScene(vm, &scene, true)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeGroup, &group, true)) return error;
    if (scene && group) scene->DeleteGroup(group);
    return 0;
}

// --- Cameras and lists ------------------------------------------------------------------

SQInteger SceneGetCurrentCamera(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    nMItem* camera = GetManagedItem(scene->GetCurrentCamera());
    if (camera && (camera->GetKind() != kItemKindCamera || camera->GetScene() != scene))
        camera = nullptr;
    return ReturnItem(vm, camera, kObjectTypeCamera);
}

// A scene forgets its current camera when it deletes that camera; a
// camera of another scene would outlive it there, so it is refused.
SQInteger SceneSetCurrentCamera(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nMItem* camera = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeCamera, &camera)) return error;
    if (camera->GetScene() != scene) {
        *g_log << "[*] "
               << "Camera '" << camera->GetName() << "' does not belong to scene '"
               << scene->GetPath() << "'.\n";
        return 0;
    }
    scene->SetCurrentCamera(camera->GetItemPart());
    return 0;
}

SQInteger SceneGetItemList(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    return ReturnItems(vm, scene->GetAllItems(), nullptr, false);
}

SQInteger SceneGetItemChildrenList(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nMItem* parent = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &parent)) return error;
    return ReturnItems(vm, scene->GetAllItems(), parent, true);
}

// --- Finds ----------------------------------------------------------------------------------

// An instance that has not brought its template in yet has no group:
// nothing is found in it.
SQInteger SceneFindItem(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nInstance* instance = nullptr;
    if (SQInteger error = GetSceneOrInstanceArgument(vm, 2, &scene, &instance)) return error;
    const char* path = GetString(vm, 3);
    if (scene) return ReturnItem(vm, scene->FindItem(path, nullptr));
    nGroup* group = instance->GetGroup();
    return ReturnItem(vm, group ? group->FindItem(path) : nullptr);
}

SQInteger SceneFindItemChild(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nInstance* instance = nullptr;
    nMItem* start = nullptr;
    if (SQInteger error = GetSceneOrInstanceArgument(vm, 2, &scene, &instance)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &start)) return error;
    if (!scene) return ReturnItem(vm, nullptr);
    return ReturnItem(vm, scene->FindItem(GetString(vm, 4), start));
}

SQInteger SceneFindGroup(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nInstance* instance = nullptr;
    if (SQInteger error = GetSceneOrInstanceArgument(vm, 2, &scene, &instance)) return error;
    const char* name = GetString(vm, 3);
    nGroup* found = nullptr;
    if (scene)
        found = scene->FindGroup(name);
    else if (nGroup* group = instance->GetGroup())
        found = group->FindGroup(name);
    return ReturnObject(vm, found, kObjectTypeGroup);
}

// Constraints are not kept by name: there is never one to find.
SQInteger SceneFindConstraint(HSQUIRRELVM vm) {
    return ReturnObject(vm, nullptr, kObjectTypeConstraint);
}

// --- Ray casts --------------------------------------------------------------------------

SQInteger SceneCollisionRaytrace(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nVector origin;
    nVector direction;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &origin)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 4, &direction)) return error;
    nPhysicWorld* world = scene->GetPhysicWorld();
    if (!world) return 0;
    const int32_t group = GetIntArgument(vm, 5);
    float length = GetFiniteFloatArgument(vm, 7);
    if (!(length > 0.0f)) length = nPhysicWorld::kDefaultRayLength;
    const nVector segment = direction.Scale(length);
    const float squared = segment.LenSq();
    nPhysicRayHit hit;
    const bool touched =
        squared > kMinRaySegmentSquared &&
        world->RayCast(origin, direction, &hit, static_cast<uint16_t>(group), 0, length);
    sq_newtable(vm);
    PushKey(vm, "hit");
    sq_pushbool(vm, touched ? SQTrue : SQFalse);
    NewSlot(vm);
    if (!touched) return 1;
    nMItem* item =
        hit.item && hit.item->GetOwner() ? static_cast<nMItem*>(hit.item->GetOwner()) : nullptr;
    const nVector offset = hit.point.Sub(origin);
    PushKey(vm, "shape");
    ReturnObject(vm, nullptr, kObjectTypeColShape);
    NewSlot(vm);
    PushKey(vm, "item");
    ReturnItem(vm, item);
    NewSlot(vm);
    PushKey(vm, "material");
    ReturnObject(vm, nullptr, kObjectTypeMaterial);
    NewSlot(vm);
    PushKey(vm, "p");
    PushVector(vm, hit.point);
    NewSlot(vm);
    PushKey(vm, "n");
    PushVector(vm, hit.normal);
    NewSlot(vm);
    PushKey(vm, "d");
    sq_pushfloat(vm, offset.Len());
    NewSlot(vm);
    return 1;
}

SQInteger SceneRaytraceTriggerList(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nVector origin;
    nVector direction;
    if (SQInteger error = GetScene(vm, &scene, true)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &origin)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 4, &direction)) return error;
    const float length = GetFiniteFloatArgument(vm, 5);
    return ReturnItem(vm,
                      scene ? scene->RaytraceTrigger(origin, direction, length, nullptr) : nullptr);
}

// --- Script units -----------------------------------------------------------------------

SQInteger SceneGetScriptInstance(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const nScriptUnit* unit = scene->GetScriptUnits().GetAtIndex(0);
    if (!unit) return sq_throwerror(vm, "No script unit");
    return ReturnScriptInstance(vm, unit);
}

SQInteger SceneGetScriptInstanceFromClass(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const nScriptUnit* unit = FindScriptUnitOfClass(*scene, GetString(vm, 3));
    if (!unit) return sq_throwerror(vm, "Script unit not found");
    return ReturnScriptInstance(vm, unit);
}

SQInteger SceneSetScript(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    nScriptUnit* unit = scene->GetScriptUnits().GetAtIndex(0);
    if (!unit) unit = scene->NewScriptUnit();
    if (!unit) return 0;
    unit->SetScriptPath(GetString(vm, 3));
    unit->SetClassName(GetString(vm, 4));
    return 0;
}

// The countdown is in clock units, taken down by each frame's delta.
SQInteger SceneSuspendScriptUpdate(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (nScriptUnit* unit = scene->GetScriptUnits().GetAtIndex(0))
        static_cast<nSceneScriptUnit*>(unit)->SuspendUpdate(GetIntArgument(vm, 3));
    return 0;
}

// --- Motions ----------------------------------------------------------------------------

SQInteger SceneSetMotion(HSQUIRRELVM vm) { return SetMotion(vm, false); }

SQInteger SceneSetMotionAdd(HSQUIRRELVM vm) { return SetMotion(vm, true); }

} // namespace scenefamily
