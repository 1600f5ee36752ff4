#include "script/cobject.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/thread.h"
#include "physics/physicitem.h"
#include "picture/picture.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct TypeEntry {
    const char* name;
    const char* constant;
};

constexpr TypeEntry kTypes[kObjectTypeCount] = {
    {"Undefined", "objectTypeUndefined"},
    {"Deleted native", "objectTypeDeleted"},
    {"C Thread", "objectTypeCThread"},
    {"Engine", "objectTypeEngine"},
    {"Resource Set", "objectTypeResourceCache"},
    {"Project", "objectTypeProject"},
    {"Renderer", "objectTypeRenderer"},
    {"Raytracer", "objectTypeRaytracer"},
    {"Mixer", "objectTypeMixer"},
    {"Scene", "objectTypeScene"},
    {"Truetype Font", "objectTypeFont"},
    {"Raster Font", "objectTypeRasterFont"},
    {"Window System", "objectTypeWindowSystem"},
    {"Window", "objectTypeWindow"},
    {"Widget", "objectTypeWidget"},
    {"Base Sizer", "objectTypeSizerWidget"},
    {"Container Widget", "objectTypeContainerWidget"},
    {"Spacer Widget", "objectTypeSpacerWidget"},
    {"Canvas Widget", "objectTypeCanvasWidget"},
    {"Text Widget", "objectTypeTextWidget"},
    {"Bitmap Widget", "objectTypeBitmapWidget"},
    {"Check Widget", "objectTypeCheckWidget"},
    {"Picture", "objectTypePicture"},
    {"Scene Group", "objectTypeGroup"},
    {"Item", "objectTypeItem"},
    {"Camera", "objectTypeCamera"},
    {"Object", "objectTypeObject"},
    {"Light", "objectTypeLight"},
    {"Instance", "objectTypeInstance"},
    {"Emitter", nullptr},
    {"Motion", "objectTypeMotion"},
    {"Trigger", "objectTypeTrigger"},
    {"Path", "objectTypePath"},
    {"Sound", "objectTypeSound"},
    {"Texture", "objectTypeTexture"},
    {"Geometry", "objectTypeGeometry"},
    {"Material", "objectTypeMaterial"},
    {"Collision Shape", "objectTypeColShape"},
    {"Physic Constraint", "objectTypeConstraint"},
    {"Metafile", "objectTypeMetafile"},
    {"Metatag", "objectTypeMetatag"},
    {"Joypad", "objectTypeJoypad"},
    {"HID", "objectTypeHidDevice"},
    {"Editor Plugin", "objectTypeEditorPlugin"},
    {"Project Scene", "objectTypeProjectScene"},
    {"Project Layer", "objectTypeProjectLayer"},
    {"Animation Source", "objectTypeAnimationSource"},
};

// Function-local so that records made during another global's construction
// still find the index and its lock built.
nMutex& RegistryMutex() {
    static nMutex mutex;
    return mutex;
}

nCObjectDeleter g_deleters[kObjectTypeCount] = {};
nCObjectSharedBase g_shared_bases[kObjectTypeCount] = {};

bool IsValidType(int32_t type) { return type >= 0 && type < kObjectTypeCount; }

// The shared-object base of the engine objects that are reference counted.
// An owned picture is held by reference too: another owner (a cache, a
// texture list) may still use it when the script lets go.
nSharedObject* SharedBase(int32_t type, void* pointer, bool owned) {
    if (!pointer) return nullptr;
    switch (type) {
    case kObjectTypeTexture: return static_cast<nTexture*>(pointer);
    case kObjectTypeGeometry: return static_cast<nGeometry*>(pointer);
    case kObjectTypeMaterial: return static_cast<nMaterial*>(pointer);
    case kObjectTypePicture: return owned ? static_cast<nPicture*>(pointer) : nullptr;
    default:
        return IsValidType(type) && g_shared_bases[type] ? g_shared_bases[type](pointer) : nullptr;
    }
}

SQInteger CObjectTypeOf(HSQUIRRELVM vm) {
    sq_pushstring(vm, "CObject", -1);
    return 1;
}

extern const nScriptClassDecl kCObjectClass;

SQInteger CObjectConstructor(HSQUIRRELVM vm) {
    SQUserPointer existing = nullptr;
    if (!GetNativeInstance(vm, 1, &kCObjectClass, &existing))
        return sq_throwerror(vm, "Invalid instance type");
    // Calling the constructor again on a live instance must not orphan the
    // record it already carries.
    if (existing) return 0;
    nCObject* record = new nCObject(kObjectTypeUndefined, nullptr, false);
    if (!SetNativeInstance(vm, 1, &kCObjectClass, record, ReleaseCObjectHook)) {
        delete record;
        return sq_throwerror(vm, "Invalid instance type");
    }
    return 0;
}

SQInteger CObjectCollisionShapeCount(HSQUIRRELVM vm);

// The one declaration of the class: every member in registration order with
// its parameter check and type mask. The script host defines three of the
// functions; the script API fills in the others by name before the class is
// registered, and members still without a function are left out of it.
nScriptMemberDecl g_cobject_members[] = {
    {"_SCypeof", CObjectTypeOf, 1, nullptr},
    {"constructor", CObjectConstructor, -1, "."},
    {"_cmp", nullptr, 2, ".xx"},
    {"isValid", nullptr, 1, "."},
    {"isNull", nullptr, 1, "."},
    {"type", nullptr, 1, "."},
    {"isCommandListDone", nullptr, 1, "."},
    {"setCommandList", nullptr, 2, ".s"},
    {"name", nullptr, 1, "."},
    {"setName", nullptr, 2, ".s"},
    {"load", nullptr, -2, ".s"},
    {"setPosition", nullptr, 2, ".x"},
    {"position", nullptr, 1, "."},
    {"setRotation", nullptr, 2, ".x"},
    {"rotation", nullptr, 1, "."},
    {"scene", nullptr, 1, "."},
    {"setNoTarget", nullptr, 1, "."},
    {"setParent", nullptr, 2, ".x"},
    {"matrix", nullptr, 1, "."},
    {"worldPosition", nullptr, 1, "."},
    {"ui", nullptr, 1, "."},
    {"currentCamera", nullptr, 1, "."},
    {"setCurrentCamera", nullptr, 2, ".x"},
    {"findGroup", nullptr, -1, ".s"},
    {"addObject", nullptr, -1, ".sx"},
    {"findItem", nullptr, 2, ".s|i"},
    {"physicsFrequency", nullptr, 1, "."},
    {"setPhysicsFrequency", nullptr, 2, ".n"},
    {"physicsActive", nullptr, 1, "."},
    {"setPhysicsActive", nullptr, 2, ".b"},
    {"physicsMode", nullptr, 1, "."},
    {"setPhysicsMode", nullptr, 2, ".i"},
    {"linearVelocity", nullptr, 1, "."},
    {"setLinearVelocity", nullptr, 2, ".x"},
    {"angularVelocity", nullptr, 1, "."},
    {"setAngularVelocity", nullptr, 2, ".x"},
    {"applyLinearImpulse", nullptr, 2, ".x"},
    {"applyImpulse", nullptr, 3, ".xx"},
    {"applyLinearForce", nullptr, 2, ".x"},
    {"applyForce", nullptr, 3, ".xx"},
    {"collisionShapeCount", CObjectCollisionShapeCount, 1, "."},
    {"collisionShape", nullptr, 2, ".i"},
    {"addCollisionShape", nullptr, 1, "."},
    {"collisionMask", nullptr, 1, "."},
    {"setCollisionMask", nullptr, 2, ".i"},
    {"selfMask", nullptr, 1, "."},
    {"setSelfMask", nullptr, 2, ".i"},
    {"setLinearFactor", nullptr, 2, ".x"},
    {"setAngularFactor", nullptr, 2, ".x"},
    {"mass", nullptr, 1, "."},
    {"setMass", nullptr, 2, ".n"},
    {"staticFriction", nullptr, 1, "."},
    {"setStaticFriction", nullptr, 2, ".n"},
    {"dynamicFriction", nullptr, 1, "."},
    {"setDynamicFriction", nullptr, 2, ".n"},
    {"restitution", nullptr, 1, "."},
    {"setRestitution", nullptr, 2, ".n"},
    {"setBox", nullptr, 2, ".x"},
    {"setCapsule", nullptr, 3, ".nn"},
    {"setConvex", nullptr, 2, ".s"},
    {"setCylinder", nullptr, 3, ".nn"},
    {"setMesh", nullptr, 2, ".s"},
    {"setSphere", nullptr, 2, ".n"},
    {"loadGeometry", nullptr, -2, ".sb"},
    {"globalFade", nullptr, 1, "."},
    {"setGlobalFade", nullptr, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

const nScriptClassDecl kCObjectClass = {"CObject", nullptr, g_cobject_members};

nCObjectItemPhysics g_item_physics = nullptr;

bool ReadRecord(HSQUIRRELVM vm, SQInteger index, nCObject** record) {
    SQUserPointer up = nullptr;
    if (!GetNativeInstance(vm, index, &kCObjectClass, &up) || !up) return false;
    *record = static_cast<nCObject*>(up);
    return true;
}

bool IsItemType(int32_t type) {
    return (type >= kObjectTypeItem && type <= kObjectTypeLight) || type == kObjectTypeTrigger;
}

SQInteger CObjectCollisionShapeCount(HSQUIRRELVM vm) {
    nCObject* record = nullptr;
    if (!ReadRecord(vm, 1, &record)) return sq_throwerror(vm, "Invalid instance type");
    if (!record->GetPointer()) return sq_throwerror(vm, "Item is null");
    if (!IsItemType(record->GetType())) return sq_throwerror(vm, "Object is not an item");
    // An item of a scene without a physics world has no physic item, and so
    // no shapes.
    const nPhysicItem* physic = g_item_physics ? g_item_physics(record->GetPointer()) : nullptr;
    sq_pushinteger(vm, physic ? static_cast<SQInteger>(physic->GetShapes().GetCount()) : 0);
    return 1;
}

} // namespace

bool SetCObjectMember(const char* name, SQFUNCTION function) {
    if (!name) return false;
    for (nScriptMemberDecl* member = g_cobject_members; member->name; ++member) {
        if (std::strcmp(member->name, name) != 0) continue;
        member->function = function;
        return true;
    }
    return false;
}

void SetCObjectItemPhysics(nCObjectItemPhysics lookup) { g_item_physics = lookup; }

const char* GetObjectTypeName(int32_t type) {
    if (IsValidType(type)) return kTypes[type].name;
    *g_log << "[!] "
           << "No matching description string for type " << type << ".\n";
    return "Unknown";
}

const char* GetObjectTypeConstant(int32_t type) {
    return IsValidType(type) ? kTypes[type].constant : nullptr;
}

void SetCObjectDeleter(int32_t type, nCObjectDeleter deleter) {
    if (IsValidType(type)) g_deleters[type] = deleter;
}

void SetCObjectSharedBase(int32_t type, nCObjectSharedBase base) {
    if (IsValidType(type)) g_shared_bases[type] = base;
}

// The live records by the pointer they hold: a table of the pointers
// (open addressing, probed in order, kept at most half full) whose slots hold
// the first of a chain of that pointer's records. A record comes and goes
// without an allocation of its own, and an object's records are retagged
// without a look at any other record. Used under the registry's lock only.
class nCObjectIndex {
public:
    // Never destroyed: records held by other globals may go after it would.
    static nCObjectIndex& Get() {
        static nCObjectIndex* index = new nCObjectIndex();
        return *index;
    }

    void Add(nCObject* record) {
        ++m_count;
        if (!record->m_pointer) return;
        Slot* slot = FindOrClaim(record->m_pointer);
        nCObject*& head = slot ? slot->head : m_loose;
        record->m_next_same = head;
        if (head) head->m_prev_same = record;
        head = record;
        record->m_indexed = slot != nullptr;
    }

    void Remove(nCObject* record) {
        --m_count;
        Unlink(record);
    }

    // Retags every record of the pointer as deleted; how many there were.
    int32_t InvalidatePointer(const void* pointer) {
        int32_t changed = 0;
        if (const uint32_t at = Find(pointer); at != kNone) {
            nCObject* record = m_slots[at].head;
            Erase(at);
            while (record) {
                nCObject* next = record->m_next_same;
                Retag(record);
                ++changed;
                record = next;
            }
        }
        for (nCObject* record = m_loose; record;) {
            nCObject* next = record->m_next_same;
            if (record->m_pointer == pointer) {
                Unlink(record);
                Retag(record);
                ++changed;
            }
            record = next;
        }
        return changed;
    }

    // Retags the records of the type whose pointer match accepts. The table
    // changes as they leave it, so they are gathered first.
    int32_t InvalidateMatching(int32_t type, nCObject::nCObjectMatch match, void* context) {
        std::vector<nCObject*> found;
        const auto gather = [&](nCObject* chain) {
            for (nCObject* record = chain; record; record = record->m_next_same)
                if (record->m_type == type && match(record->m_pointer, context))
                    found.push_back(record);
        };
        for (uint32_t i = 0; i < m_capacity; ++i) gather(m_slots[i].head);
        gather(m_loose);
        for (nCObject* record : found) {
            Unlink(record);
            Retag(record);
        }
        return static_cast<int32_t>(found.size());
    }

    uint32_t GetCount() const { return m_count; }

private:
    struct Slot {
        const void* key;
        nCObject* head;
    };
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kSmallest = 64;

    // The pointer's slot first tried: its bits spread over the table by a
    // multiplication, the top ones kept.
    uint32_t Home(const void* key) const {
        const uint64_t spread = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
        return uint32_t(spread >> (64 - m_bits));
    }

    uint32_t Find(const void* key) const {
        if (!m_slots) return kNone;
        for (uint32_t at = Home(key);; at = (at + 1) & (m_capacity - 1)) {
            if (m_slots[at].key == key) return at;
            if (!m_slots[at].key) return kNone;
        }
    }

    // The pointer's slot, a free one claimed for it when it has none; null
    // when the table is full and cannot grow.
    Slot* FindOrClaim(const void* key) {
        if (const uint32_t at = Find(key); at != kNone) return &m_slots[at];
        if ((m_used + 1) * 2 > m_capacity) Resize(m_capacity ? m_capacity * 2 : kSmallest);
        if (m_used + 1 >= m_capacity) return nullptr;
        uint32_t at = Home(key);
        while (m_slots[at].key) at = (at + 1) & (m_capacity - 1);
        m_slots[at] = {key, nullptr};
        ++m_used;
        return &m_slots[at];
    }

    // Empties a slot, moving back the later slots of its run that would
    // otherwise no longer be found from their home.
    void Erase(uint32_t at) {
        const uint32_t mask = m_capacity - 1;
        for (uint32_t next = (at + 1) & mask; m_slots[next].key; next = (next + 1) & mask) {
            const uint32_t home = Home(m_slots[next].key);
            // Whether home lies cyclically in (at, next]: then it stays.
            const bool stays = at < next ? (home > at && home <= next) : (home > at || home <= next);
            if (stays) continue;
            m_slots[at] = m_slots[next];
            at = next;
        }
        m_slots[at] = {nullptr, nullptr};
        --m_used;
        if (m_capacity > kSmallest && m_used * 8 < m_capacity) Resize(m_capacity / 2);
    }

    void Unlink(nCObject* record) {
        if (record->m_prev_same) {
            record->m_prev_same->m_next_same = record->m_next_same;
        } else if (!record->m_indexed) {
            if (m_loose == record) m_loose = record->m_next_same;
        } else if (const uint32_t at = Find(record->m_pointer); at != kNone) {
            m_slots[at].head = record->m_next_same;
            if (!record->m_next_same) {
                record->m_prev_same = nullptr;
                record->m_indexed = false;
                Erase(at);
                return;
            }
        }
        if (record->m_next_same) record->m_next_same->m_prev_same = record->m_prev_same;
        record->m_prev_same = record->m_next_same = nullptr;
        record->m_indexed = false;
    }

    static void Retag(nCObject* record) {
        record->m_type = kObjectTypeDeleted;
        record->m_pointer = nullptr;
        record->m_prev_same = record->m_next_same = nullptr;
        record->m_indexed = false;
    }

    // A table of the capacity (a power of two) with every slot moved over;
    // the old one stays when the new one cannot be had.
    void Resize(uint32_t capacity) {
        Slot* slots = new (std::nothrow) Slot[capacity]();
        if (!slots) return;
        Slot* old = m_slots;
        const uint32_t old_capacity = m_capacity;
        m_slots = slots;
        m_capacity = capacity;
        m_bits = uint32_t(std::countr_zero(capacity));
        for (uint32_t i = 0; i < old_capacity; ++i) {
            if (!old[i].key) continue;
            uint32_t at = Home(old[i].key);
            while (m_slots[at].key) at = (at + 1) & (m_capacity - 1);
            m_slots[at] = old[i];
        }
        delete[] old;
    }

    Slot* m_slots = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_bits = 0;
    uint32_t m_used = 0;
    uint32_t m_count = 0;
    // Records with a pointer the full table had no room for.
    nCObject* m_loose = nullptr;
};

nCObject::nCObject(int32_t type, void* pointer, bool owned)
    : m_owned(owned), m_type(type), m_pointer(pointer) {
    nMutexLock lock(&RegistryMutex());
    m_shared = SharedBase(type, pointer, owned);
    if (m_shared) m_shared->AddRef();
    nCObjectIndex::Get().Add(this);
}

nCObject::~nCObject() {
    nSharedObject* shared = nullptr;
    void* pointer = nullptr;
    int32_t type = 0;
    {
        // Once unlinked no sweep can reach the record; the object itself is
        // let go outside the lock, so a destructor that takes locks of its own
        // (or waits for a thread making records) cannot deadlock against it.
        nMutexLock lock(&RegistryMutex());
        nCObjectIndex::Get().Remove(this);
        shared = m_shared;
        m_shared = nullptr;
        pointer = m_pointer;
        type = m_type;
    }
    if (shared) shared->Release();
    if (!pointer || !m_owned) return;
    switch (type) {
    case kObjectTypePicture:
        // Released above: the picture went with its last reference.
        return;
    case kObjectTypeMetafile:
        // The script API's deleter also retags the handles of its tags.
        if (g_deleters[type])
            g_deleters[type](pointer);
        else
            delete static_cast<nMetaFile*>(pointer);
        return;
    case kObjectTypeRaytracer:
    case kObjectTypeScene:
    case kObjectTypeWindowSystem:
    case kObjectTypeRasterFont:
    case kObjectTypeAnimationSource:
        if (g_deleters[type]) {
            g_deleters[type](pointer);
            return;
        }
        break;
    default: break;
    }
    *g_log << "[!] "
           << "Type " << GetObjectTypeName(type) << " lifetime should not be managed by the VM.\n";
}

int32_t nCObject::InvalidatePointer(const void* pointer) {
    if (!pointer) return 0;
    nMutexLock lock(&RegistryMutex());
    return nCObjectIndex::Get().InvalidatePointer(pointer);
}

int32_t nCObject::InvalidateMatching(int32_t type, nCObjectMatch match, void* context) {
    nMutexLock lock(&RegistryMutex());
    return nCObjectIndex::Get().InvalidateMatching(type, match, context);
}

uint32_t nCObject::GetLiveCount() {
    nMutexLock lock(&RegistryMutex());
    return nCObjectIndex::Get().GetCount();
}

const nScriptClassDecl* GetCObjectClassDecl() { return &kCObjectClass; }

bool PushCObject(HSQUIRRELVM vm, void* pointer, int32_t type, bool owned) {
    nCObject* record = new nCObject(type, pointer, owned);
    if (!CreateNativeInstance(vm, &kCObjectClass, record, ReleaseCObjectHook)) {
        *g_log << "[!] "
               << "Could not allocate C Object.\n";
        delete record;
        return false;
    }
    return true;
}

SQInteger ReleaseCObjectHook(SQUserPointer record, SQInteger) {
    delete static_cast<nCObject*>(record);
    return 0;
}

bool GetCObjectType(HSQUIRRELVM vm, SQInteger index, int32_t* type) {
    nCObject* record = nullptr;
    if (!ReadRecord(vm, index, &record)) return false;
    if (type) *type = record->GetType();
    return true;
}

bool GetCObject(HSQUIRRELVM vm, SQInteger index, void** pointer, int32_t expected_type) {
    nCObject* record = nullptr;
    if (!ReadRecord(vm, index, &record)) return false;
    if (expected_type != kObjectTypeUndefined && expected_type != record->GetType()) {
        char text[160];
        std::snprintf(text, sizeof text, "Expected '%s' got '%s'", GetObjectTypeName(expected_type),
                      GetObjectTypeName(record->GetType()));
        sq_throwerror(vm, text);
        return false;
    }
    if (pointer) *pointer = record->GetPointer();
    return true;
}
