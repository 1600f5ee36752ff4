// Engine objects as seen by scripts: each CObject instance carries an
// nCObject record with the object's pointer and type. Every live record of an
// object is found through one global index by the object's pointer, so the
// engine can retag all records of an object it is deleting before scripts
// reach through them, at a cost that does not grow with the other records.
#pragma once

#include "foundation/containers.h"
#include "script/binding.h"

#include <cstdint>

class nPhysicItem;
class nSharedObject;

enum nObjectType : int32_t {
    kObjectTypeUndefined = 0,
    kObjectTypeDeleted = 1,
    kObjectTypeCThread = 2,
    kObjectTypeEngine = 3,
    kObjectTypeResourceCache = 4,
    kObjectTypeProject = 5,
    kObjectTypeRenderer = 6,
    kObjectTypeRaytracer = 7,
    kObjectTypeMixer = 8,
    kObjectTypeScene = 9,
    kObjectTypeFont = 10,
    kObjectTypeRasterFont = 11,
    kObjectTypeWindowSystem = 12,
    kObjectTypeWindow = 13,
    kObjectTypeWidget = 14,
    kObjectTypeSizerWidget = 15,
    kObjectTypeContainerWidget = 16,
    kObjectTypeSpacerWidget = 17,
    kObjectTypeCanvasWidget = 18,
    kObjectTypeTextWidget = 19,
    kObjectTypeBitmapWidget = 20,
    kObjectTypeCheckWidget = 21,
    kObjectTypePicture = 22,
    kObjectTypeGroup = 23,
    kObjectTypeItem = 24,
    kObjectTypeCamera = 25,
    kObjectTypeObject = 26,
    kObjectTypeLight = 27,
    kObjectTypeInstance = 28,
    kObjectTypeEmitter = 29,
    kObjectTypeMotion = 30,
    kObjectTypeTrigger = 31,
    kObjectTypePath = 32,
    kObjectTypeSound = 33,
    kObjectTypeTexture = 34,
    kObjectTypeGeometry = 35,
    kObjectTypeMaterial = 36,
    kObjectTypeColShape = 37,
    kObjectTypeConstraint = 38,
    kObjectTypeMetafile = 39,
    kObjectTypeMetatag = 40,
    kObjectTypeJoypad = 41,
    kObjectTypeHidDevice = 42,
    kObjectTypeEditorPlugin = 43,
    kObjectTypeProjectScene = 44,
    kObjectTypeProjectLayer = 45,
    kObjectTypeAnimationSource = 46,
    kObjectTypeCount = 47,
};

// The display name of a type; "Unknown" (with a logged error) for others.
const char* GetObjectTypeName(int32_t type);
// The script constant of a type ("objectTypeScene"); null for types that
// have none (29 and anything out of range).
const char* GetObjectTypeConstant(int32_t type);

// Deletes an owned engine object of a type whose class lives above the
// script host (scenes, 2D scenes, raytracers, raster fonts, animation
// sources); the library that defines the class installs it. Documents
// (Metafile) are deleted plainly unless a deleter is installed for them.
using nCObjectDeleter = void (*)(void* object);
void SetCObjectDeleter(int32_t type, nCObjectDeleter deleter);

class nCObject {
public:
    nCObject(int32_t type, void* pointer, bool owned);
    ~nCObject();
    nCObject(const nCObject&) = delete;
    nCObject& operator=(const nCObject&) = delete;

    bool IsOwned() const { return m_owned; }
    int32_t GetType() const { return m_type; }
    void* GetPointer() const { return m_pointer; }

    // Retags every live record of the pointer as deleted; returns how many.
    static int32_t InvalidatePointer(const void* pointer);
    // Retags every live record of the type whose pointer match accepts;
    // returns how many. match runs under the registry's lock: it must not
    // make or release records.
    using nCObjectMatch = bool (*)(const void* pointer, void* context);
    static int32_t InvalidateMatching(int32_t type, nCObjectMatch match, void* context);
    static uint32_t GetLiveCount();

private:
    friend class nCObjectIndex;

    bool m_owned;
    // Whether the record is in the index: exactly the records with a
    // pointer, but for those the index had no room for (kept apart).
    bool m_indexed = false;
    int32_t m_type;
    void* m_pointer;
    // The other records of the same pointer.
    nCObject* m_prev_same = nullptr;
    nCObject* m_next_same = nullptr;
    // The reference held on a shared object; kept apart from the pointer so
    // that retagging never loses it.
    nSharedObject* m_shared = nullptr;
};

// The native class behind every engine object in scripts. Its one member
// table lists every member with its parameter check and type mask; the script
// host defines "_SCypeof", "constructor" and "collisionShapeCount", and the
// script API supplies the other members' functions with SetCObjectMember
// before a machine opens. Members without a function are not registered.
const nScriptClassDecl* GetCObjectClassDecl();
// Gives the named member its function (null takes it away again); false for
// a name the class does not declare.
bool SetCObjectMember(const char* name, SQFUNCTION function);

// The shared-object base of an engine object of a type whose class lives
// above the script host (the widgets); the library that defines the class
// installs it. Handles to such objects then hold a reference on them, so an
// object that only scripts hold goes with its last handle.
using nCObjectSharedBase = nSharedObject* (*)(void* object);
void SetCObjectSharedBase(int32_t type, nCObjectSharedBase base);

// The physic item of a managed item (the pointer of an Item, Camera, Object,
// Light or Trigger record), or null when it has none. The scene installs it;
// without it no item has collision shapes.
using nCObjectItemPhysics = const nPhysicItem* (*)(void* item);
void SetCObjectItemPhysics(nCObjectItemPhysics lookup);

// Leaves a new CObject instance for the pointer on the stack. False, with
// nothing pushed, when the instance cannot be made.
bool PushCObject(HSQUIRRELVM vm, void* pointer, int32_t type, bool owned);
SQInteger ReleaseCObjectHook(SQUserPointer record, SQInteger size);
// The type of the CObject instance at the index; false when it is none.
bool GetCObjectType(HSQUIRRELVM vm, SQInteger index, int32_t* type);
// The pointer of the CObject instance at the index. With an expected type
// other than 0, a record of another type fails with the script error
// "Expected '<expected>' got '<actual>'".
bool GetCObject(HSQUIRRELVM vm, SQInteger index, void** pointer, int32_t expected_type);
