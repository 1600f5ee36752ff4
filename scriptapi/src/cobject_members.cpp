// The members of the CObject class: method-call access to items, scenes,
// groups, collision shapes, the engine and 2D scenes through their handles.
// Each member checks the kind and the pointer of its handle in a fixed
// order and raises the error of the first check that fails.
#include "families.h"

#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "scene/group.h"
#include "scene/mitem.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/trigger.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "ui/scene2d.h"

#include <cmath>
#include <cstdio>

namespace {

// The record behind a CObject instance: what the handle points at.
struct Handle {
    int32_t type = kObjectTypeUndefined;
    void* pointer = nullptr;
};

// The record of the CObject instance at index. An instance of another class
// raises "Invalid instance type"; a CObject without a record of its own (a
// clone of a handle) raises "Internal failure".
SQInteger ReadHandle(HSQUIRRELVM vm, SQInteger index, Handle* out) {
    SQUserPointer up = nullptr;
    if (!GetNativeInstance(vm, index, GetCObjectClassDecl(), &up))
        return sq_throwerror(vm, "Invalid instance type");
    if (!up) return sq_throwerror(vm, "Internal failure");
    const auto* record = static_cast<const nCObject*>(up);
    out->type = record->GetType();
    out->pointer = record->GetPointer();
    return 0;
}

bool IsItemHandle(int32_t type) {
    return (type >= kObjectTypeItem && type <= kObjectTypeLight) || type == kObjectTypeTrigger;
}

nMItem* ItemOf(const Handle& handle) { return static_cast<nMItem*>(handle.pointer); }

// Members that serve items only: "Item is null", then "Object is not an
// item".
SQInteger ReadItem(HSQUIRRELVM vm, nMItem** item) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (!self.pointer) return sq_throwerror(vm, "Item is null");
    if (!IsItemHandle(self.type)) return sq_throwerror(vm, "Object is not an item");
    *item = ItemOf(self);
    return 0;
}

// The physic item of an item handle. An item of a scene without a physics
// world has none: the physics members then do nothing and read zeros.
SQInteger ReadPhysicItem(HSQUIRRELVM vm, nPhysicItem** physic) {
    nMItem* item = nullptr;
    if (SQInteger error = ReadItem(vm, &item)) return error;
    *physic = item->GetPhysicItem();
    return 0;
}

// Members that serve one kind of handle: the kind's error first, then the
// null error.
template <class T>
SQInteger ReadKind(HSQUIRRELVM vm, int32_t type, const char* kind_error, const char* null_error,
                   T** out) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (self.type != type) return sq_throwerror(vm, kind_error);
    if (!self.pointer) return sq_throwerror(vm, null_error);
    *out = static_cast<T*>(self.pointer);
    return 0;
}

SQInteger ReadScene(HSQUIRRELVM vm, nScene** scene) {
    return ReadKind(vm, kObjectTypeScene, "Object is not a scene", "Scene is null", scene);
}

SQInteger ReadShape(HSQUIRRELVM vm, nPhysicShape** shape) {
    return ReadKind(vm, kObjectTypeColShape, "Invalid type", "Object is null", shape);
}

SQInteger ReadScene2D(HSQUIRRELVM vm, nScene2D** scene) {
    return ReadKind(vm, kObjectTypeWindowSystem, "Object is not a scene 2d", "Scene 2d is null",
                    scene);
}

// --- Any handle ------------------------------------------------------------------

SQInteger Compare(HSQUIRRELVM vm) {
    Handle self, other;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (SQInteger error = ReadHandle(vm, 2, &other)) return error;
    return scriptresult::Bool(vm, self.pointer == other.pointer);
}

SQInteger IsValid(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    return scriptresult::Bool(vm, self.pointer != nullptr);
}

SQInteger IsNull(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    return scriptresult::Bool(vm, self.pointer == nullptr);
}

SQInteger Type(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    return scriptresult::Int(vm, self.type);
}

// --- Command lists (2D scenes and items) -----------------------------------------

// The unit that runs the handle's command list and the vocabulary that
// compiles it.
SQInteger ReadCommandUnit(HSQUIRRELVM vm, nACEUnit** unit, const nACEManager** manager) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (self.type != kObjectTypeWindowSystem && !IsItemHandle(self.type))
        return sq_throwerror(vm, "Object cannot execute command lists");
    if (!self.pointer) return sq_throwerror(vm, "Object is null");
    if (self.type == kObjectTypeWindowSystem) {
        auto* scene2d = static_cast<nScene2D*>(self.pointer);
        *unit = scene2d;
        *manager = scene2d;
    } else {
        nMItem* item = ItemOf(self);
        *unit = item;
        *manager = item->GetScene();
    }
    return 0;
}

SQInteger IsCommandListDone(HSQUIRRELVM vm) {
    nACEUnit* unit = nullptr;
    const nACEManager* manager = nullptr;
    if (SQInteger error = ReadCommandUnit(vm, &unit, &manager)) return error;
    return scriptresult::Bool(vm, unit->IsDone());
}

SQInteger SetCommandList(HSQUIRRELVM vm) {
    nACEUnit* unit = nullptr;
    const nACEManager* manager = nullptr;
    if (SQInteger error = ReadCommandUnit(vm, &unit, &manager)) return error;
    const SQChar* text = nullptr;
    sq_getstring(vm, 2, &text);
    return scriptresult::Int(vm, manager && text ? manager->LoadCommandList(text, unit) : -1);
}

// --- Names -----------------------------------------------------------------------------

SQInteger Name(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (self.type != kObjectTypeScene && !IsItemHandle(self.type))
        return sq_throwerror(vm, "Object has no name");
    if (!self.pointer) return sq_throwerror(vm, "Object is null");
    if (IsItemHandle(self.type)) {
        sq_pushstring(vm, ItemOf(self)->GetName().CStr(), -1);
        return 1;
    }
    nString path = static_cast<nScene*>(self.pointer)->GetPath();
    StripSearchPath(path);
    sq_pushstring(vm, path.CStr(), -1);
    return 1;
}

SQInteger SetName(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (!IsItemHandle(self.type)) return sq_throwerror(vm, "Cannot set object name");
    if (!self.pointer) return sq_throwerror(vm, "Object is null");
    const SQChar* name = nullptr;
    sq_getstring(vm, 2, &name);
    ItemOf(self)->SetName(name);
    return 0;
}

// --- Scenes ----------------------------------------------------------------------------

SQInteger Load(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error =
            ReadKind(vm, kObjectTypeScene, "Object cannot be loaded", "Scene is null", &scene))
        return error;
    const SQInteger top = sq_gettop(vm);
    const SQChar* path = nullptr;
    if (top >= 2) sq_getstring(vm, 2, &path);
    int32_t flags = kLoadAll;
    if (top >= 3 && sq_gettype(vm, 3) == OT_INTEGER) flags = GetIntArgument(vm, 3);
    nGroup* group = nullptr;
    const uint64_t refused = nScene::GetRefusedItemCount();
    if (path) scene->ImportFile(path, &group, flags, 0);
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused)) return error;
    return ReturnObject(vm, group, kObjectTypeGroup);
}

SQInteger Ui(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = ReadScene(vm, &scene)) return error;
    return ReturnObject(vm, &scene->GetUILayer(), kObjectTypeWindowSystem);
}

SQInteger CurrentCamera(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = ReadScene(vm, &scene)) return error;
    return ReturnObject(vm, GetManagedItem(scene->GetCurrentCamera()), kObjectTypeCamera);
}

// Only a camera can be the scene's view; any other item would be read as
// one by the renderer.
SQInteger SetCurrentCamera(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    Handle camera;
    if (SQInteger error = ReadScene(vm, &scene)) return error;
    if (SQInteger error = ReadHandle(vm, 2, &camera)) return error;
    if (!camera.pointer) return sq_throwerror(vm, "Item is null");
    if (!IsItemHandle(camera.type)) return sq_throwerror(vm, "Object is not an item");
    nMItem* item = ItemOf(camera);
    if (item->GetKind() != kItemKindCamera) return sq_throwerror(vm, "Item is not a camera");
    scene->SetCurrentCamera(item->GetItemPart());
    return 0;
}

// The group an Item handle of an instance brings in; null for any other
// item.
nGroup* InstanceGroup(nMItem* item) {
    if (item->GetKind() != kItemKindInstance) return nullptr;
    return static_cast<nInstance*>(item)->GetGroup();
}

SQInteger FindGroup(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (!self.pointer) return sq_throwerror(vm, "Object is null");
    const SQChar* name = nullptr;
    if (sq_gettop(vm) >= 2) sq_getstring(vm, 2, &name);
    nGroup* found = nullptr;
    switch (self.type) {
    case kObjectTypeScene: found = static_cast<nScene*>(self.pointer)->FindGroup(name); break;
    case kObjectTypeGroup: found = static_cast<nGroup*>(self.pointer)->FindGroup(name); break;
    case kObjectTypeItem:
        if (nGroup* group = InstanceGroup(ItemOf(self))) found = group->FindGroup(name);
        break;
    default: return sq_throwerror(vm, "Object does not manage groups");
    }
    return ReturnObject(vm, found, kObjectTypeGroup);
}

SQInteger FindItem(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadHandle(vm, 1, &self)) return error;
    if (!self.pointer) return sq_throwerror(vm, "Object is null");
    const bool by_uid = sq_gettype(vm, 2) != OT_STRING;
    const SQChar* name = nullptr;
    int32_t uid = 0;
    if (by_uid)
        uid = GetIntArgument(vm, 2);
    else
        sq_getstring(vm, 2, &name);
    nMItem* found = nullptr;
    nGroup* group = nullptr;
    switch (self.type) {
    case kObjectTypeScene: {
        auto* scene = static_cast<nScene*>(self.pointer);
        found = by_uid ? scene->FindItemByUid(uid) : scene->FindItem(name, nullptr);
        return ReturnObject(vm, found, kObjectTypeItem);
    }
    case kObjectTypeGroup: group = static_cast<nGroup*>(self.pointer); break;
    case kObjectTypeItem: group = InstanceGroup(ItemOf(self)); break;
    default: return sq_throwerror(vm, "Object does not manage items");
    }
    if (group) found = by_uid ? group->FindItemByUid(uid) : group->FindItem(name);
    return ReturnObject(vm, found, kObjectTypeItem);
}

// The geometry of the new object must be one: any other engine object
// would be read as a geometry.
SQInteger AddObject(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = ReadScene(vm, &scene)) return error;
    const SQInteger top = sq_gettop(vm);
    if (top > 3) return sq_throwerror(vm, "Too many parameters");
    const SQChar* name = "New Object";
    if (top >= 2) sq_getstring(vm, 2, &name);
    nGeometry* geometry = nullptr;
    if (top == 3) {
        Handle argument;
        if (SQInteger error = ReadHandle(vm, 3, &argument)) return error;
        if (!argument.pointer) return sq_throwerror(vm, "C Object is null");
        if (argument.type != kObjectTypeGeometry) {
            char text[160];
            std::snprintf(text, sizeof text, "Expected '%s' got '%s'",
                          GetObjectTypeName(kObjectTypeGeometry), GetObjectTypeName(argument.type));
            return sq_throwerror(vm, text);
        }
        geometry = static_cast<nGeometry*>(argument.pointer);
    }
    const uint64_t refused = nScene::GetRefusedItemCount();
    nMObject* object = scene->AddObject(name, geometry);
    if (SQInteger error = RefuseWhenItemsRefused(vm, refused)) return error;
    return ReturnObject(vm, static_cast<nMItem*>(object), kObjectTypeObject);
}

// The physics world's step in seconds, as stored (1/60 by default); a scene
// without a world reads 0.
SQInteger PhysicsFrequency(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = ReadScene(vm, &scene)) return error;
    const nPhysicWorld* world = scene->GetPhysicWorld();
    return scriptresult::Float(vm, world ? world->GetFixedStep() : 0.0f);
}

// A step that is not a positive number would stall the simulation or make
// it step without end; it is refused with a line.
SQInteger SetPhysicsFrequency(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = ReadScene(vm, &scene)) return error;
    const float step = GetFloatArgument(vm, 2);
    nPhysicWorld* world = scene->GetPhysicWorld();
    if (!world) return 0;
    if (!(step > 0.0f) || !std::isfinite(step)) {
        *g_log << "[*] "
               << "Ignoring physics step " << step
               << ": it must be a positive number of seconds.\n";
        return 0;
    }
    world->SetFixedStep(step);
    return 0;
}

// --- Items and shapes: position and rotation ---------------------------------------------

// The handle of a position or rotation member: "Object is null" first; the
// setters read their vector next; then a handle that is neither an item nor
// a shape raises the member's own error.
SQInteger ReadPlaced(HSQUIRRELVM vm, Handle* self, nVector* value, const char* kind_error) {
    if (SQInteger error = ReadHandle(vm, 1, self)) return error;
    if (!self->pointer) return sq_throwerror(vm, "Object is null");
    if (value)
        if (SQInteger error = GetVectorArgument(vm, 2, value)) return error;
    if (!IsItemHandle(self->type) && self->type != kObjectTypeColShape)
        return sq_throwerror(vm, kind_error);
    return 0;
}

SQInteger SetPosition(HSQUIRRELVM vm) {
    Handle self;
    nVector value;
    if (SQInteger error = ReadPlaced(vm, &self, &value, "Object has no position")) return error;
    if (self.type == kObjectTypeColShape)
        static_cast<nPhysicShape*>(self.pointer)->SetPosition(value);
    else
        ItemOf(self)->GetItemPart()->SetPosition(value);
    return 0;
}

SQInteger Position(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadPlaced(vm, &self, nullptr, "Object has no position")) return error;
    if (self.type == kObjectTypeColShape)
        return scriptresult::Vector(vm, static_cast<nPhysicShape*>(self.pointer)->position);
    return scriptresult::Vector(vm, ItemOf(self)->GetItemPart()->GetPosition());
}

SQInteger SetRotation(HSQUIRRELVM vm) {
    Handle self;
    nVector value;
    if (SQInteger error = ReadPlaced(vm, &self, &value, "Object has no rotation")) return error;
    if (self.type == kObjectTypeColShape)
        static_cast<nPhysicShape*>(self.pointer)->SetRotation(value);
    else
        ItemOf(self)->GetItemPart()->SetRotation(value);
    return 0;
}

SQInteger Rotation(HSQUIRRELVM vm) {
    Handle self;
    if (SQInteger error = ReadPlaced(vm, &self, nullptr, "Object has no rotation")) return error;
    if (self.type == kObjectTypeColShape)
        return scriptresult::Vector(vm, static_cast<nPhysicShape*>(self.pointer)->rotation);
    return scriptresult::Vector(vm, ItemOf(self)->GetItemPart()->GetRotation());
}

// --- Items: scene, hierarchy, transform ---------------------------------------------------

SQInteger Scene(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = ReadItem(vm, &item)) return error;
    return ReturnObject(vm, item->GetScene(), kObjectTypeScene);
}

SQInteger SetNoTarget(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = ReadItem(vm, &item)) return error;
    item->GetItemPart()->SetTarget(nullptr);
    return 0;
}

// A null item handle (NullItem) detaches the item from its parent.
SQInteger SetParent(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    Handle parent;
    if (SQInteger error = ReadItem(vm, &item)) return error;
    if (SQInteger error = ReadHandle(vm, 2, &parent)) return error;
    if (!IsItemHandle(parent.type)) return sq_throwerror(vm, "Object is not an item");
    item->GetItemPart()->SetParent(parent.pointer ? ItemOf(parent)->GetItemPart() : nullptr);
    return 0;
}

SQInteger Matrix(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = ReadItem(vm, &item)) return error;
    PushMatrix4(vm, item->GetItemPart()->GetWorldMatrix());
    return 1;
}

SQInteger WorldPosition(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = ReadItem(vm, &item)) return error;
    nVector position = item->GetItemPart()->GetWorldMatrix().GetRow(3);
    position.w = 1.0f;
    return scriptresult::Vector(vm, position);
}

// --- Items: physics ------------------------------------------------------------------------

SQInteger PhysicsActive(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    return scriptresult::Bool(vm, physic && physic->IsAwake());
}

SQInteger SetPhysicsActive(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    SQBool on = SQFalse;
    if (sq_gettype(vm, 2) == OT_BOOL) sq_getbool(vm, 2, &on);
    if (physic) physic->EnableSimulation(on != SQFalse);
    return 0;
}

SQInteger PhysicsMode(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    return scriptresult::Int(vm, physic ? physic->GetMode() : 0);
}

SQInteger SetPhysicsMode(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    if (physic) physic->SetMode(GetIntArgument(vm, 2));
    return 0;
}

// The members that hand one vector to the physic item.
template <void (nPhysicItem::*Set)(const nVector&)> SQInteger SetPhysicVector(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector value;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    if (SQInteger error = GetVectorArgument(vm, 2, &value)) return error;
    if (physic) (physic->*Set)(value);
    return 0;
}

template <nVector (nPhysicItem::*Get)() const> SQInteger GetPhysicVector(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    return scriptresult::Vector(vm, physic ? (physic->*Get)() : nVector(0.0f, 0.0f, 0.0f, 0.0f));
}

// Impulses and forces: the vector, and with a second vector the world point
// it acts at.
template <void (nPhysicItem::*Apply)(const nVector&, const nVector*), bool kAtPoint>
SQInteger ApplyPhysicVector(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector value, point;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    if (SQInteger error = GetVectorArgument(vm, 2, &value)) return error;
    if (kAtPoint)
        if (SQInteger error = GetVectorArgument(vm, 3, &point)) return error;
    if (physic) (physic->*Apply)(value, kAtPoint ? &point : nullptr);
    return 0;
}

template <int32_t (nPhysicItem::*Get)() const> SQInteger GetPhysicInt(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    return scriptresult::Int(vm, physic ? (physic->*Get)() : 0);
}

template <void (nPhysicItem::*Set)(int32_t)> SQInteger SetPhysicInt(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    if (physic) (physic->*Set)(GetIntArgument(vm, 2));
    return 0;
}

// Null past the end, and for a negative index.
SQInteger CollisionShape(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    const int32_t index = GetIntArgument(vm, 2);
    nPhysicShape* shape = physic && index >= 0
                              ? physic->GetShapes().GetAtIndex(static_cast<uint32_t>(index))
                              : nullptr;
    return ReturnObject(vm, shape, kObjectTypeColShape);
}

SQInteger AddCollisionShape(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = ReadPhysicItem(vm, &physic)) return error;
    return ReturnObject(vm, physic ? physic->AddShape() : nullptr, kObjectTypeColShape);
}

// --- Collision shapes -----------------------------------------------------------------------

template <float nPhysicShape::*Field> SQInteger GetShapeFloat(HSQUIRRELVM vm) {
    nPhysicShape* shape = nullptr;
    if (SQInteger error = ReadShape(vm, &shape)) return error;
    return scriptresult::Float(vm, shape->*Field);
}

template <float nPhysicShape::*Field> SQInteger SetShapeFloat(HSQUIRRELVM vm) {
    nPhysicShape* shape = nullptr;
    if (SQInteger error = ReadShape(vm, &shape)) return error;
    shape->*Field = GetFloatArgument(vm, 2);
    return 0;
}

SQInteger SetBox(HSQUIRRELVM vm) {
    nPhysicShape* shape = nullptr;
    nVector dimensions;
    if (SQInteger error = ReadShape(vm, &shape)) return error;
    if (SQInteger error = GetVectorArgument(vm, 2, &dimensions)) return error;
    shape->SetPrimitiveShape(nPhysicShape::kBox, dimensions);
    return 0;
}

// Capsules and cylinders: radius and height.
template <int32_t kKind> SQInteger SetRoundShape(HSQUIRRELVM vm) {
    nPhysicShape* shape = nullptr;
    if (SQInteger error = ReadShape(vm, &shape)) return error;
    shape->SetPrimitiveShape(kKind,
                             nVector(GetFloatArgument(vm, 2), GetFloatArgument(vm, 3), 0.0f, 1.0f));
    return 0;
}

SQInteger SetSphere(HSQUIRRELVM vm) {
    nPhysicShape* shape = nullptr;
    if (SQInteger error = ReadShape(vm, &shape)) return error;
    shape->SetPrimitiveShape(nPhysicShape::kSphere,
                             nVector(GetFloatArgument(vm, 2), 0.0f, 0.0f, 1.0f));
    return 0;
}

template <int32_t kKind> SQInteger SetGeometryShape(HSQUIRRELVM vm) {
    nPhysicShape* shape = nullptr;
    if (SQInteger error = ReadShape(vm, &shape)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, 2, &name);
    shape->SetGeometryShape(kKind, name ? name : "");
    return 0;
}

// --- Engine ------------------------------------------------------------------------------------

// With more arguments than the name and the bypass flag nothing is loaded.
SQInteger LoadGeometry(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error =
            ReadKind(vm, kObjectTypeEngine, "Invalid type", "Object is null", &engine))
        return error;
    const SQInteger top = sq_gettop(vm);
    if (top > 3) return ReturnObject(vm, nullptr, kObjectTypeGeometry);
    const SQChar* name = nullptr;
    sq_getstring(vm, 2, &name);
    SQBool bypass = SQFalse;
    if (top == 3) sq_getbool(vm, 3, &bypass);
    return ReturnLoadedGeometry(vm, engine->LoadGeometry(name, 0, bypass != SQFalse));
}

// --- 2D scenes
// ------------------------------------------------------------------------------------

SQInteger GlobalFade(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = ReadScene2D(vm, &scene)) return error;
    return scriptresult::Float(vm, scene->GetGlobalFade());
}

SQInteger SetGlobalFade(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = ReadScene2D(vm, &scene)) return error;
    scene->SetGlobalFade(GetFloatArgument(vm, 2));
    return 0;
}

const nPhysicItem* ItemPhysics(void* item) {
    return item ? static_cast<nMItem*>(item)->GetPhysicItem() : nullptr;
}

} // namespace

void InstallCObjectMembers() {
    const struct {
        const char* name;
        SQFUNCTION function;
    } members[] = {
        {"_cmp", Compare},
        {"isValid", IsValid},
        {"isNull", IsNull},
        {"type", Type},
        {"isCommandListDone", IsCommandListDone},
        {"setCommandList", SetCommandList},
        {"name", Name},
        {"setName", SetName},
        {"load", Load},
        {"setPosition", SetPosition},
        {"position", Position},
        {"setRotation", SetRotation},
        {"rotation", Rotation},
        {"scene", Scene},
        {"setNoTarget", SetNoTarget},
        {"setParent", SetParent},
        {"matrix", Matrix},
        {"worldPosition", WorldPosition},
        {"ui", Ui},
        {"currentCamera", CurrentCamera},
        {"setCurrentCamera", SetCurrentCamera},
        {"findGroup", FindGroup},
        {"addObject", AddObject},
        {"findItem", FindItem},
        {"physicsFrequency", PhysicsFrequency},
        {"setPhysicsFrequency", SetPhysicsFrequency},
        {"physicsActive", PhysicsActive},
        {"setPhysicsActive", SetPhysicsActive},
        {"physicsMode", PhysicsMode},
        {"setPhysicsMode", SetPhysicsMode},
        {"linearVelocity", GetPhysicVector<&nPhysicItem::GetLinearVelocity>},
        {"setLinearVelocity", SetPhysicVector<&nPhysicItem::SetLinearVelocity>},
        {"angularVelocity", GetPhysicVector<&nPhysicItem::GetAngularVelocity>},
        {"setAngularVelocity", SetPhysicVector<&nPhysicItem::SetAngularVelocity>},
        {"applyLinearImpulse", ApplyPhysicVector<&nPhysicItem::ApplyImpulse, false>},
        {"applyImpulse", ApplyPhysicVector<&nPhysicItem::ApplyImpulse, true>},
        {"applyLinearForce", ApplyPhysicVector<&nPhysicItem::ApplyForce, false>},
        {"applyForce", ApplyPhysicVector<&nPhysicItem::ApplyForce, true>},
        {"collisionShape", CollisionShape},
        {"addCollisionShape", AddCollisionShape},
        {"collisionMask", GetPhysicInt<&nPhysicItem::GetMask>},
        {"setCollisionMask", SetPhysicInt<&nPhysicItem::SetMask>},
        {"selfMask", GetPhysicInt<&nPhysicItem::GetSelfMask>},
        {"setSelfMask", SetPhysicInt<&nPhysicItem::SetSelfMask>},
        {"setLinearFactor", SetPhysicVector<&nPhysicItem::SetLinearFactor>},
        {"setAngularFactor", SetPhysicVector<&nPhysicItem::SetAngularFactor>},
        {"mass", GetShapeFloat<&nPhysicShape::mass>},
        {"setMass", SetShapeFloat<&nPhysicShape::mass>},
        {"staticFriction", GetShapeFloat<&nPhysicShape::static_friction>},
        {"setStaticFriction", SetShapeFloat<&nPhysicShape::static_friction>},
        {"dynamicFriction", GetShapeFloat<&nPhysicShape::dynamic_friction>},
        {"setDynamicFriction", SetShapeFloat<&nPhysicShape::dynamic_friction>},
        {"restitution", GetShapeFloat<&nPhysicShape::restitution>},
        {"setRestitution", SetShapeFloat<&nPhysicShape::restitution>},
        {"setBox", SetBox},
        {"setCapsule", SetRoundShape<nPhysicShape::kCapsule>},
        {"setConvex", SetGeometryShape<nPhysicShape::kConvex>},
        {"setCylinder", SetRoundShape<nPhysicShape::kCylinder>},
        {"setMesh", SetGeometryShape<nPhysicShape::kMesh>},
        {"setSphere", SetSphere},
        {"loadGeometry", LoadGeometry},
        {"globalFade", GlobalFade},
        {"setGlobalFade", SetGlobalFade},
    };
    for (const auto& member : members) SetCObjectMember(member.name, member.function);
    // collisionShapeCount, which the script host defines, finds the shapes
    // through the item.
    SetCObjectItemPhysics(ItemPhysics);
}
