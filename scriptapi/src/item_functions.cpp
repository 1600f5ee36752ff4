// The Item family of the script API: the items of 3D scenes through Item
// handles. Identity and state, the casts between Item handles and the kind
// handles, the item's registry of keys, its command list and script units,
// its transform and place in the hierarchy, and the physics of its physic
// item. Every function takes the Item handle first; kind handles (Camera,
// Object, ...) are refused until ItemDerivedCastToItem converts them.
#include "families.h"
#include "native_values.h"

#include "engine/geometry.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/variant.h"
#include "physics/physicitem.h"
#include "physics/physicworld.h"
#include "scene/item.h"
#include "scene/itemkinds.h"
#include "scene/mitem.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptunit.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// Euler angles of rigid-body transforms are read and written in this
// order, whatever the item's own.
constexpr int kBodyRotationOrder = 4;

// Slot 1 of a native call holds the script's this, so the item handle sits in slot 2 and further
// arguments start at slot 3. Zero means success and fills the pointer; anything else is an error
// code that the caller must return at once, before it touches the item.
SQInteger GetItem(HSQUIRRELVM vm, nMItem** item) {
    return GetObjectArgument(vm, 2, kObjectTypeItem, item);
}

// Rows 0 to 2 hold the axes and row 3 the translation. The w of that row is forced to 1, so what
// scripts receive is a point whatever the matrix carried there.
nVector Translation(const nMatrix4& matrix) {
    nVector row = matrix.GetRow(3);
    row.w = 1.0f;
    return row;
}

// Zero in x, y and z with w at 1, the same form Translation gives. It is both the point for empty
// boxes and the answer of the physics readers when there is no physic item.
const nVector kOrigin(0.0f, 0.0f, 0.0f, 1.0f);

// Pushes one value and returns 1, the count Squirrel expects from a native function that gives a
// result; returning 0 would make the script read null.
SQInteger ReturnMinMax(HSQUIRRELVM vm, const nMinMax& box) {
    PushMinMax(vm, box);
    return 1;
}

SQInteger ReturnMatrix4(HSQUIRRELVM vm, const nMatrix4& matrix) {
    PushMatrix4(vm, matrix);
    return 1;
}

// --- Identity and state ------------------------------------------------------------------

SQInteger ItemGetName(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // A length of -1 lets Squirrel measure the text up to its terminator. Squirrel stores its own
    // copy, so a later rename of the item leaves the script's string as it was.
    sq_pushstring(vm, item->GetName().CStr(), -1);
    return 1;
}

SQInteger ItemSetName(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Starts as null because sq_getstring leaves the pointer alone when the slot holds no string;
    // the line that sets the name turns that null into an empty name.
    const SQChar* name = nullptr;
    sq_getstring(vm, 3, &name);
    item->SetName(name ? name : "");
    return 0;
}

// The number is the raw item kind, which scripts compare with the ItemType constants registered at
// the end, for example 3 with ItemTypeLight. The kinds and those constants have to keep the same
// values.
SQInteger ItemGetType(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Int(vm, static_cast<int32_t>(item->GetKind()));
}

// Compares the managed items behind the handles, not the handles: two separate handles of one item
// give true, where a comparison of the script objects themselves could tell them apart.
SQInteger ItemCompare(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMItem* other = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &other)) return error;
    return scriptresult::Bool(vm, item == other);
}

SQInteger ItemPrint(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The address is printed in decimal. The largest 64-bit value has 20 digits, so 32 characters
    // hold it with its terminator.
    char address[32];
    std::snprintf(address, sizeof(address), "%" PRIuPTR, reinterpret_cast<uintptr_t>(item));
    *g_log << "Item at address @" << address << ".\n";
    return 0;
}

// The scene comes back as a handle of the scene type. Other functions here test the scene for null
// before using it, so an item may have none.
SQInteger ItemGetScene(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return ReturnObject(vm, item->GetScene(), kObjectTypeScene);
}

// The engine is reached through the item part, the engine-side half of the item, and not through
// the managed item that the handle wraps.
SQInteger ItemGetEngine(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return ReturnObject(vm, item->GetItemPart()->GetEngine(), kObjectTypeEngine);
}

// One body for two script names: ItemActivate passes false as the second argument and
// ItemActivateHierarchy passes true. Slot 3 says whether to switch on or off.
template <bool kRecursive> SQInteger ItemActivate(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->Activate(scriptapi::Bool(vm, 3), kRecursive);
    return 0;
}

SQInteger ItemIsActive(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, item->IsActive());
}

// Sets or clears bits of the item part's flags.
void SetPartFlag(nItem* part, uint32_t bits, bool on) {
    // The present flags are read first so that the other bits survive. With flags 5 and bits 4,
    // switching off gives 5 & ~4 = 1, and switching on again gives 1 | 4 = 5.
    part->SetFlags(on ? (part->GetFlags() | bits) : (part->GetFlags() & ~bits));
}

// Tests the item part's flags, which are a separate set from the managed item's flags behind
// ItemGetFlags. If kBits held several bits, one of them being set would be enough for true.
template <uint32_t kBits> SQInteger ItemHasPartFlag(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, (item->GetItemPart()->GetFlags() & kBits) != 0);
}

// The writing side of ItemHasPartFlag. The bits are fixed by the registration table, so a script
// chooses on or off but cannot reach other flags of the part through this function.
template <uint32_t kBits> SQInteger ItemSetPartFlag(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    SetPartFlag(item->GetItemPart(), kBits, scriptapi::Bool(vm, 3));
    return 0;
}

// Sets the invisible flag on the item and on what hangs below it. The flag is written into each
// part found, so an item linked under this one later does not receive it from this call.
SQInteger ItemHierarchySetInvisible(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const bool invisible = scriptapi::Bool(vm, 3);
    nItem* root = item->GetItemPart();
    // The root is set by itself, before the scene is looked at, so an item without a scene is
    // still changed.
    SetPartFlag(root, nItem::kFlagInvisible, invisible);
    if (nScene* scene = item->GetScene()) {
        nListIterator<nMItem*> it;
        // Walks the scene's whole item list and asks each part whether it descends from the root,
        // so grandchildren are found without recursion. The price is one ancestry test per scene
        // item that has a part. Items without a part are passed over, as they have no flags to
        // set.
        while (nMItem* other = scene->GetAllItems().GetNext(it))
            if (other->GetItemPart() && other->GetItemPart()->IsDescendantOf(root))
                SetPartFlag(other->GetItemPart(), nItem::kFlagInvisible, invisible);
    }
    return 0;
}

SQInteger ItemReset(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Works on the managed item as a whole. ItemSetScript ends with the same call, after its
    // Setup.
    item->Reset();
    return 0;
}

SQInteger ItemSetup(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->Setup();
    return 0;
}

// These are the managed item's own flags, the ones named by the ItemFlag constants. Invisibility
// and the other part flags do not show up in this number.
SQInteger ItemGetFlags(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Int(vm, static_cast<int32_t>(item->GetFlags()));
}

// Slot 3 is the mask and slot 4 says whether to set or clear it; bits outside the mask stay. From
// flags 1, (2, true) gives 3 and then (1, false) gives 2. A mask of ItemFlagNone changes nothing.
SQInteger ItemSetFlags(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const auto bits = static_cast<uint32_t>(GetIntArgument(vm, 3));
    item->SetFlags(scriptapi::Bool(vm, 4) ? (item->GetFlags() | bits) : (item->GetFlags() & ~bits));
    return 0;
}

SQInteger ItemSetPriority(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->SetPriority(GetFloatArgument(vm, 3));
    return 0;
}

// Registered as ItemGetOpacity and as ItemGetAlpha, so a change here reaches both names. The
// setter is shared in the same way.
SQInteger ItemGetOpacity(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Float(vm, item->GetItemPart()->GetAlpha());
}

// NaN reads as fully transparent.
SQInteger ItemSetOpacity(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const float opacity = GetFloatArgument(vm, 3);
    // The order of the tests matters for NaN: each comparison with it is false, so it falls
    // through to 0. Otherwise 1.5 becomes 1, -0.2 becomes 0 and 0.25 is kept.
    item->GetItemPart()->SetAlpha(opacity > 1.0f ? 1.0f : (opacity > 0.0f ? opacity : 0.0f));
    return 0;
}

SQInteger ItemGetGeometry(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The kind is tested before the item is viewed as a scene object. Any other kind raises a
    // script error, while an object that has no geometry passes and returns whatever null handle
    // its missing geometry gives.
    nSceneObject* object = item->GetKind() == kItemKindObject ? item->AsSceneObject() : nullptr;
    if (!object) return sq_throwerror(vm, "Item is not an object, cannot get geometry");
    return ReturnObject(vm, object->GetGeometry(), kObjectTypeGeometry);
}

// --- Casts -------------------------------------------------------------------------------

template <uint32_t kKind, int32_t kType> SQInteger ItemCastTo(HSQUIRRELVM vm) {
    // Indexed by item kind, so the order of the entries must follow the kinds: index 3 is the
    // light, 6 the instance. The first three are null because no cast to those kinds is registered
    // from this table.
    static constexpr const char* kErrors[] = {
        nullptr,
        nullptr,
        nullptr,
        "Cannot cast item to light",
        "Cannot cast item to trigger",
        "Cannot cast item to emitter",
        "Cannot cast item to instance",
    };
    // Stops the build when a kind lies past the end of the table. It does not look for null
    // entries, so a new cast to one of the first three kinds needs its message filled in as well.
    static_assert(kKind < sizeof(kErrors) / sizeof(kErrors[0]));
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The kind is checked at run time against the one fixed by the template; a mismatch raises the
    // message for the wanted kind, not for the kind the item has.
    if (item->GetKind() != kKind) return sq_throwerror(vm, kErrors[kKind]);
    // The pointer stays the same and only the type tag of the handle changes. That is what lets
    // ItemDerivedCastToItem turn light, trigger and emitter handles back into Item handles.
    return ReturnObject(vm, item, kType);
}

// Any handle of an item kind whose pointer is the managed item itself;
// instances (whose handles scripts use as groups) and everything else give
// a null Item.
SQInteger ItemDerivedCastToItem(HSQUIRRELVM vm) {
    void* pointer = nullptr;
    // Type 0 asks for no particular type and the final true admits a null handle, so this call
    // accepts what GetItem would refuse. The real type is then read separately and judged by the
    // switch.
    if (SQInteger error = GetObjectArgument(vm, 2, 0, &pointer, true)) return error;
    // Undefined is the starting value, so if no type is written into it the switch ends in the
    // default branch and gives a null Item.
    int32_t type = kObjectTypeUndefined;
    GetCObjectType(vm, 2, &type);
    // A type may join this list only if its handles wrap the managed item itself. The pointer is
    // untyped here and is handed on unchanged, so a handle of some other class would be used as an
    // item later.
    switch (type) {
    case kObjectTypeItem:
    case kObjectTypeCamera:
    case kObjectTypeObject:
    case kObjectTypeLight:
    case kObjectTypeEmitter:
    case kObjectTypeTrigger: return ReturnObject(vm, pointer, kObjectTypeItem);
    default: return ReturnObject(vm, nullptr, kObjectTypeItem);
    }
}

// --- Registry of keys ----------------------------------------------------------------------

SQInteger ItemRegistrySetKey(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The registry belongs to the item part. The 3 is the stack slot where the key stands; the
    // value follows it in slot 4 and may be of any type, as the last dot of the \".xs.\" mask
    // says.
    SetRegistryKey(vm, item->GetItemPart()->GetRegistry(), 3);
    return 0;
}

SQInteger ItemRegistryGetKey(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Reads with the key in slot 3, the same slot the setter uses. The helper pushes the result
    // and supplies the return count, so nothing may be pushed here before it.
    return ReturnRegistryKey(vm, item->GetItemPart()->GetRegistry(), 3);
}

// --- Command lists -------------------------------------------------------------------------

SQInteger ItemSetCommandList(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const SQChar* text = nullptr;
    sq_getstring(vm, 3, &text);
    // The scene loads the list and is told which item it is for. An item outside a scene, or a
    // slot without a string, makes the call do nothing instead of raising an error.
    if (nScene* scene = item->GetScene(); scene && text) scene->LoadCommandList(text, item);
    return 0;
}

SQInteger ItemResetCommandList(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->ResetCommandList();
    return 0;
}

// Lets a script poll for the end of the list that ItemSetCommandList started. The answer is the
// managed item's own IsDone.
SQInteger ItemIsCommandListDone(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, item->IsDone());
}

// --- Script units --------------------------------------------------------------------------

SQInteger ItemSetScript(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const SQChar* path = nullptr;
    const SQChar* class_name = nullptr;
    sq_getstring(vm, 3, &path);
    sq_getstring(vm, 4, &class_name);
    // Unit 0 is reused if there is one, so calling this again replaces the script and does not
    // pile up units. Units at index 1 and above keep their path and class.
    nScriptUnit* unit = item->GetScriptUnits().GetAtIndex(0);
    if (!unit) unit = item->NewScriptUnit();
    // Without a unit there is nothing to configure; the call ends quietly, before Setup and Reset,
    // so the item stays as it was.
    if (!unit) return 0;
    // Path and class go in before Setup so that the setup runs with the new pair. After the call
    // the old pair of unit 0 is gone, even if a slot held no string and left an empty text.
    unit->SetScriptPath(path ? path : "");
    unit->SetClassName(class_name ? class_name : "");
    // Setup comes before Reset. Both act on the whole item, not just on the unit that changed, so
    // other state they cover is set up and reset too.
    item->Setup();
    item->Reset();
    return 0;
}

SQInteger ItemSetupScript(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Runs the script setup alone, with neither the full Setup nor the Reset that ItemSetScript
    // performs.
    item->SetupScript();
    return 0;
}

SQInteger ItemGetScriptLogicFrequency(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Gives back the number that was stored, which can differ from the rate in use, since the
    // limits are applied where the scene reads it.
    return scriptresult::Float(vm, item->GetScriptLogicFq());
}

// Stored as given: the scene reads any rate that is not a number of at
// least the minimum as the minimum, and caps the logic steps of a frame.
SQInteger ItemSetScriptLogicFrequency(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->SetScriptLogicFq(GetFloatArgument(vm, 3));
    return 0;
}

SQInteger ItemGetScriptInstance(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Index 0 is the unit ItemSetScript fills, so this finds the instance of the script set there.
    // An item without units raises an error; scripts can ask ItemGetScriptInstanceCount first.
    const nScriptUnit* unit = item->GetScriptUnits().GetAtIndex(0);
    if (!unit) return sq_throwerror(vm, "Item has no script unit");
    return ReturnScriptInstance(vm, unit);
}

SQInteger ItemGetScriptInstanceCount(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Valid indices for ItemGetScriptInstanceFromIndex run from 0 to this count less one.
    return scriptresult::Int(vm, static_cast<int32_t>(item->GetScriptUnits().GetCount()));
}

// An index outside the units raises "Script unit not found".
SQInteger ItemGetScriptInstanceFromIndex(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const int32_t index = GetIntArgument(vm, 3);
    // The sign is tested before the cast: -1 would turn into 4294967295 as an unsigned index. Too
    // large an index is left to GetAtIndex, whose null leads to the same error as a negative one.
    const nScriptUnit* unit =
        index >= 0 ? item->GetScriptUnits().GetAtIndex(static_cast<uint32_t>(index)) : nullptr;
    if (!unit) return sq_throwerror(vm, "Script unit not found");
    return ReturnScriptInstance(vm, unit);
}

SQInteger ItemGetScriptInstanceFromClass(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const SQChar* class_name = nullptr;
    sq_getstring(vm, 3, &class_name);
    // Searches the units by class name and not by path. A miss raises an error here, where
    // ItemHasScript answers false for the same search.
    const nScriptUnit* unit = FindScriptUnitOfClass(*item, class_name ? class_name : "");
    if (!unit) return sq_throwerror(vm, "Script unit not found");
    return ReturnScriptInstance(vm, unit);
}

SQInteger ItemHasScript(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const SQChar* class_name = nullptr;
    sq_getstring(vm, 3, &class_name);
    // The quiet form of ItemGetScriptInstanceFromClass: the same search, but with a Bool for the
    // result, so a script can test for a class without catching an error.
    return scriptresult::Bool(vm, FindScriptUnitOfClass(*item, class_name ? class_name : "") !=
                                      nullptr);
}

// --- Transform -----------------------------------------------------------------------------

template <const nVector& (nItem::*Get)() const> SQInteger ItemGetPartVector(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Vector(vm, (item->GetItemPart()->*Get)());
}

template <void (nItem::*Set)(const nVector&)> SQInteger ItemSetPartVector(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nVector value;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The argument is read in full and checked for finite numbers before the setter runs. A NaN or
    // an infinity therefore ends the call with the item unchanged, instead of spreading into its
    // matrices.
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &value)) return error;
    (item->GetItemPart()->*Set)(value);
    return 0;
}

SQInteger ItemGetPivot(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The pivot is kept as a full matrix, but scripts see its translation alone.
    return scriptresult::Vector(vm, Translation(item->GetItemPart()->GetPivot()));
}

SQInteger ItemSetPivot(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nVector offset;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &offset)) return error;
    // The whole pivot matrix is replaced by a pure translation, so a rotation or scale it held is
    // lost. An offset of (0, 1, 0) gives the identity with (0, 1, 0, 1) in row 3, and ItemGetPivot
    // reads that back.
    item->GetItemPart()->SetPivot(nMatrix4::FromTranslation(offset));
    return 0;
}

SQInteger ItemGetWorldPosition(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Taken from the world matrix and so with the parents' transforms applied, unlike
    // ItemGetPosition, which returns the position stored in the part.
    return scriptresult::Vector(vm, Translation(item->GetItemPart()->GetWorldMatrix()));
}

SQInteger ItemGetPreviousWorldPosition(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Vector(vm, Translation(item->GetItemPart()->GetPreviousWorldMatrix()));
}

// The getters are not const members, because the part rebuilds its matrices when they are read. A
// const getter would not match this parameter; the vector getters use the template above.
template <const nMatrix4& (nItem::*Get)()> SQInteger ItemGetPartMatrix(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return ReturnMatrix4(vm, (item->GetItemPart()->*Get)());
}

SQInteger ItemSetMatrix(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMatrix4 matrix;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The finite check covers the matrix before the part sees it. It does not ask whether the
    // matrix can be inverted.
    if (SQInteger error = GetFiniteMatrix4Argument(vm, 3, &matrix)) return error;
    // The matrix is taken as a world matrix, the counterpart of ItemGetMatrix, and not as one
    // relative to the parent as ItemGetLocalMatrix returns.
    item->GetItemPart()->SetWorldMatrix(matrix);
    return 0;
}

SQInteger ItemGetRotationMatrix(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Cut from the world matrix, so for a linked item it reflects the parents as well as the
    // item's own rotation.
    PushMatrix3(vm, item->GetItemPart()->GetWorldMatrix().AsMatrix3());
    return 1;
}

SQInteger ItemSetRotationMatrix(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMatrix3 rotation;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (SQInteger error = GetFiniteMatrix3Argument(vm, 3, &rotation)) return error;
    item->GetItemPart()->SetRotationMatrix(rotation);
    return 0;
}

SQInteger ItemGetRotationOrder(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Int(vm, item->GetItemPart()->GetRotationOrder());
}

// An order outside the seven leaves the item without a rotation: refused.
SQInteger ItemSetRotationOrder(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const int32_t order = GetIntArgument(vm, 3);
    // The bounds are the first and last order of the enumeration, 0 and 6. An order of 7 or -1 is
    // written to the log and ignored; returning 0 and not an error lets the script run on with the
    // old order.
    if (order < RotationOrderZYX || order > RotationOrderXY) {
        *g_log << "[*] "
               << "Rotation order " << order << " is not one of 0..6; the item keeps order "
               << item->GetItemPart()->GetRotationOrder() << ".\n";
        return 0;
    }
    item->GetItemPart()->SetRotationOrder(order);
    return 0;
}

// Kept for old scripts: the orientation is always the item's Euler angles.
SQInteger ItemSetOrientationMethod(HSQUIRRELVM) { return 0; }

// The matrices are rebuilt when read; nothing to do but check the item.
SQInteger ItemCheckOnly(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    // GetItem's result can be returned as it is: zero on success also means no return value to
    // Squirrel, and an error code passes through. ItemComputeMatrix and ItemComputeLocalMatrix
    // both lead here.
    return GetItem(vm, &item);
}

SQInteger ItemComputeMinMax(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The box is a local that is dropped at the end: the script gets nothing back and has to call
    // ItemGetMinMax for the values.
    nMinMax box;
    item->GetItemPart()->GetWorldMinMax(&box);
    return 0;
}

// Shared by the two snapshot functions so that both pass the same pair of switches to SetMatrix.
void Snapshot(nMItem* item, const nMatrix4& world) {
    item->GetItemPart()->SetMatrix(world, false, false);
}

SQInteger ItemSnapshotTransformation(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Copied by value on purpose. GetWorldMatrix returns a reference, and SetMatrix on the same
    // part could change the matrix behind it while still reading its argument.
    const nMatrix4 world = item->GetItemPart()->GetWorldMatrix();
    Snapshot(item, world);
    return 0;
}

SQInteger ItemSnapshotMatrix(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMatrix4 world;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The matrix comes from the script here and so needs the finite check, which
    // ItemSnapshotTransformation does without because it reuses the item's own.
    if (SQInteger error = GetFiniteMatrix4Argument(vm, 3, &world)) return error;
    Snapshot(item, world);
    return 0;
}

SQInteger ItemRecordLocation(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->RecordLocation();
    return 0;
}

SQInteger ItemSetLogicTransformation(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMatrix4 matrix;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (SQInteger error = GetFiniteMatrix4Argument(vm, 3, &matrix)) return error;
    // Goes to the managed item and not to the item part, unlike ItemSetMatrix, which writes the
    // part's world matrix.
    item->SetLogicMatrix(matrix);
    return 0;
}

SQInteger ItemSetTarget(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nVector target;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &target)) return error;
    // SetTarget takes a pointer so that null can mean no target, which is how ItemSetNoTarget uses
    // it. ItemHasTarget tells the two states apart by a flag of the part.
    item->GetItemPart()->SetTarget(&target);
    return 0;
}

SQInteger ItemSetNoTarget(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->GetItemPart()->SetTarget(nullptr);
    return 0;
}

// --- Hierarchy -----------------------------------------------------------------------------

SQInteger ItemGetParent(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Links are kept between item parts, while handles wrap managed items, so the parent part has
    // to be mapped back to its managed item before it is returned.
    return ReturnObject(vm, GetManagedItem(item->GetItemPart()->GetParent()), kObjectTypeItem);
}

// A null handle (NullItem) takes the item out of its parent; the item part
// refuses itself and cuts loops with its own lines.
SQInteger ItemSetParent(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMItem* parent = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The final true admits a null handle, which is a valid request here. It has to be an Item
    // handle such as NullItem, since the \"x\" in the type mask does not accept the script's plain
    // null.
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &parent, true)) return error;
    // The link is made between the parts. ItemSetLink is registered on this same function.
    item->GetItemPart()->SetParent(parent ? parent->GetItemPart() : nullptr);
    return 0;
}

SQInteger ItemGetChildList(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // The array is pushed first and stays below each child during the loop, so it is the value on
    // top when the function returns 1. An item without children gives an empty array.
    sq_newarray(vm, 0);
    nListIterator<nItem*> it;
    // Lists the children held by the part itself; it does not go down into their own children.
    while (nItem* child = item->GetItemPart()->GetChildren().GetNext(it)) {
        // Something must be on the stack for the append that follows. If the handle cannot be
        // pushed, a null takes its place, so the array keeps one entry per child and the append
        // does not consume the wrong value.
        if (!PushCObject(vm, GetManagedItem(child), kObjectTypeItem, false)) sq_pushnull(vm);
        // The array is at -2 because the child lies on top of it. The append pops the child, which
        // leaves the stack level for the next turn.
        sq_arrayappend(vm, -2);
    }
    return 1;
}

SQInteger ItemGetMinMax(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    nMinMax box;
    // The box is the item part's own answer, whereas ItemGetWorldMinMax works from the geometry;
    // the two need not agree.
    item->GetItemPart()->GetWorldMinMax(&box);
    return ReturnMinMax(vm, box);
}

// Gives null both for items that are not objects and for objects without a geometry. The box
// functions use it because they have a fallback, while ItemGetGeometry raises an error for the
// first case.
nGeometry* ObjectGeometry(nMItem* item) {
    nSceneObject* object = item->GetKind() == kItemKindObject ? item->AsSceneObject() : nullptr;
    return object ? object->GetGeometry() : nullptr;
}

// An object without a geometry has no extent of its own: the point box at
// its origin, as every other kind.
SQInteger ItemGetLocalMinMax(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Minimum and maximum start at the same point. The box stays that way unless a geometry
    // overwrites it, so the value returned is defined in each case.
    nMinMax box(kOrigin, kOrigin);
    if (const nGeometry* geometry = ObjectGeometry(item)) geometry->GetMinMax(&box);
    return ReturnMinMax(vm, box);
}

SQInteger ItemGetWorldMinMax(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    nMinMax box(kOrigin, kOrigin);
    if (item->GetKind() == kItemKindObject) {
        // Needed in both branches below: a geometry takes the matrix to give its box in world
        // space, and an object without one gets a point box at its translation. Such an object at
        // (5, 0, 2) gives (5, 0, 2) as both minimum and maximum.
        const nMatrix4& world = item->GetItemPart()->GetWorldMatrix();
        if (const nGeometry* geometry = ObjectGeometry(item))
            geometry->GetMinMax(&box, &world);
        else
            box = nMinMax(Translation(world), Translation(world));
    }
    return ReturnMinMax(vm, box);
}

// --- Physics -------------------------------------------------------------------------------
//
// An item of a scene without a physics world has no physic item: the
// functions then do nothing and read zeros.

SQInteger ItemGetPhysicMode(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    // Success does not promise a physic item: the call can return zero and leave the pointer null.
    // That is why the functions of this section test the pointer separately after the error.
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // The 0 for a missing physic item equals PhysicModeNone, so scripts need no special case for
    // scenes without physics.
    return scriptresult::Int(vm, physic ? physic->GetMode() : 0);
}

SQInteger ItemSetPhysicMode(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // The number goes on as the script gave it: 1 is static, 2 kinematic, and 3 answers to both
    // PhysicModeDynamic and PhysicModeRigidBody.
    if (physic) physic->SetMode(GetIntArgument(vm, 3));
    return 0;
}

SQInteger ItemGetMass(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    return scriptresult::Float(vm, physic ? physic->GetMass() : 0.0f);
}

SQInteger ItemUpdateInertiaTensorFromCollision(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // There is no separate update of the tensor: the physic item is asked for its body through
    // CreateBody.
    if (physic) physic->CreateBody();
    return 0;
}

SQInteger ItemSetInertiaTensorAndCom(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nMatrix3 tensor;
    nVector centre;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    if (SQInteger error = GetMatrix3Argument(vm, 3, &tensor)) return error;
    return GetVectorArgument(vm, 4, &centre);
}

// These getters return by value, unlike those of the item part, hence a template of their own.
// Without a physic item the result is kOrigin, zeros with w at 1.
template <nVector (nPhysicItem::*Get)() const> SQInteger ItemGetPhysicVector(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    return scriptresult::Vector(vm, physic ? (physic->*Get)() : kOrigin);
}

template <void (nPhysicItem::*Set)(const nVector&)> SQInteger ItemSetPhysicVector(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector value;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // The vector is checked even when there is no physic item, so a wrong argument raises the same
    // error in a scene with or without physics.
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &value)) return error;
    // Set need not store a value: ItemApplyTorque uses this template too, so calling it twice is
    // not the same as calling it once for every name in the table.
    if (physic) (physic->*Set)(value);
    return 0;
}

// Serves ItemPointVelocity and ItemWorldPointVelocity, which differ in the getter they name. The
// point is passed on as given, with no conversion here, so the getter decides how it is read.
template <nVector (nPhysicItem::*Get)(const nVector&) const>
SQInteger ItemPhysicVectorAt(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector point;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &point)) return error;
    return scriptresult::Vector(vm, physic ? (physic->*Get)(point) : kOrigin);
}

SQInteger ItemGetSpeed(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    const nVector v = physic ? physic->GetLinearVelocity() : kOrigin;
    // The length of the linear velocity, so it carries no direction: a velocity of (3, 0, 4) gives
    // 5, and so does (-3, 0, -4).
    return scriptresult::Float(vm, v.Len());
}

// Central with the vector alone; with a world point first, at that point.
template <void (nPhysicItem::*Apply)(const nVector&, const nVector*), bool kAtPoint>
SQInteger ItemApplyVector(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector point, value;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // kAtPoint is a template constant, so the choice is fixed for each registered name. In the
    // central form the point is not read and stays unused.
    if (kAtPoint)
        if (SQInteger error = GetFiniteVectorArgument(vm, 3, &point)) return error;
    // The vector moves one slot along when a point comes first: slot 3 for
    // ItemApplyLinearForce(item, force), slot 4 for ItemApplyForce(item, point, force).
    if (SQInteger error = GetFiniteVectorArgument(vm, kAtPoint ? 4 : 3, &value)) return error;
    // Scripts give the point before the vector, but the method takes the vector first. A null
    // point asks for the central form.
    if (physic) (physic->*Apply)(value, kAtPoint ? &point : nullptr);
    return 0;
}

template <void (nPhysicItem::*Set)(float)> SQInteger ItemSetPhysicFloat(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // This reader returns the number itself and has no error to pass on, unlike the vector
    // readers. Both damping setters come through here.
    if (physic) (physic->*Set)(GetFiniteFloatArgument(vm, 3));
    return 0;
}

// Writes an own gravity made from the world's. The scale is not kept here, so a later change of
// the world's gravity needs another call to be followed.
SQInteger ItemSetGravityScale(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // The world is needed as well as the physic item, because its gravity is the base of the
    // product.
    if (!physic || !physic->GetWorld()) return 0;
    const float scale = GetFiniteFloatArgument(vm, 3);
    // Starting from the world's gravity and not from the item's keeps calls from adding up: with
    // (0, -10, 0), a scale of 0.5 gives (0, -5, 0) however often it is repeated.
    const nVector& g = physic->GetWorld()->GetGravity();
    // Two finite numbers can still multiply to infinity, so the finite check on the scale is not
    // enough and each product is clamped before it reaches the physic item.
    physic->SetGravity(nVector(ClampCoordinate(g.x * scale), ClampCoordinate(g.y * scale),
                               ClampCoordinate(g.z * scale)));
    return 0;
}

// ItemSleep is the true form and ItemWake the false one; the script passes nothing but the item.
template <bool kSleep> SQInteger ItemSetSleeping(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    if (physic) physic->SetSleeping(kSleep);
    return 0;
}

SQInteger ItemIsSleeping(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // The null test comes first and guards the call; an item without physics reads as not
    // sleeping.
    return scriptresult::Bool(vm, physic && physic->WantsSleeping());
}

nMatrix4 BodyMatrix(const nPhysicItem* physic) {
    // Starts as the identity so that a null physic item still yields a usable matrix.
    nMatrix4 matrix = nMatrix4::Identity;
    if (physic) physic->GetBodyMatrix(&matrix);
    return matrix;
}

SQInteger ItemGetPhysicPosition(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    // This is row 3 of the body matrix, while ItemGetCenterOfMass asks the physic item for
    // GetBodyPosition.
    return scriptresult::Vector(vm, physic ? Translation(BodyMatrix(physic)) : kOrigin);
}

SQInteger ItemSetPhysicPosition(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector position;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &position)) return error;
    // Placed after the argument checks, so that errors are still raised, and before the work that
    // needs the physic item.
    if (!physic) return 0;
    // The present matrix is read first so that rotation and scale survive; row 3 alone is
    // replaced. A turned body at (1, 2, 3) moved to (0, 5, 0) keeps its turn.
    nMatrix4 matrix = BodyMatrix(physic);
    matrix.SetRow(3, position, true);
    physic->SetTransform(matrix);
    return 0;
}

SQInteger ItemGetPhysicRotation(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    nVector euler = physic ? BodyMatrix(physic).AsMatrix3().AsEuler(kBodyRotationOrder) : kOrigin;
    // Set here so that the result has the same w of 1 in both cases, whatever the conversion to
    // angles left there.
    euler.w = 1.0f;
    return scriptresult::Vector(vm, euler);
}

SQInteger ItemSetPhysicRotation(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector euler;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &euler)) return error;
    if (!physic) return 0;
    nVector translation, scale;
    // Position and scale are kept from the present matrix. The last output is null because the old
    // rotation is not wanted: the given angles replace it.
    BodyMatrix(physic).Decompose(&translation, &scale, nullptr);
    // No rotation order is passed, so the default of ComposeEuler has to agree with
    // kBodyRotationOrder. If one of them changed alone, ItemGetPhysicRotation would read back
    // other angles than were set.
    physic->SetTransform(nMatrix4::ComposeEuler(translation, euler, scale));
    return 0;
}

SQInteger ItemPhysicResetTransformation(HSQUIRRELVM vm) {
    nPhysicItem* physic = nullptr;
    nVector position, euler;
    if (SQInteger error = GetItemPhysicArgument(vm, &physic)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &position)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 4, &euler)) return error;
    // Nothing of the old matrix is read: position and rotation come from the script and the scale
    // goes back to 1, unlike in the two setters above. Velocities are not touched here.
    if (physic)
        physic->SetTransform(
            nMatrix4::ComposeEuler(position, euler, nVector(1.0f, 1.0f, 1.0f, 1.0f)));
    return 0;
}

// The physic flags, the collision report and the recorded motion of the
// old physics are gone; their names stay for old scripts.
SQInteger ItemPhysicGetFlag(HSQUIRRELVM vm) {
    // Takes the managed item and not the physic item, since nothing of the physics is needed; a
    // wrong handle still raises its error.
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Fits the PhysicFlag constants, which are all registered as 0, so a script that masks this
    // value with one of them gets 0.
    return scriptresult::Int(vm, 0);
}

// The flags are taken and forgotten; the call gives nothing back.
SQInteger ItemPhysicSetFlag(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    // The flags in slot 3 are not read at all; the type mask in the table is what demands an
    // integer there.
    return GetItem(vm, &item);
}

SQInteger ItemCollided(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, false);
}

// Also registered as ItemGetPhysicPreviousPosition, so both names give zeros with w at 1.
SQInteger ItemGetLinearAcceleration(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Vector(vm, kOrigin);
}

SQInteger ItemSetPhysicPreviousPosition(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nVector unused;
    if (SQInteger error = GetItem(vm, &item)) return error;
    // Read for its type alone and then dropped, so the plain reader is used and not the one that
    // insists on finite numbers. A line goes to the log on each call that gets this far.
    if (SQInteger error = GetVectorArgument(vm, 3, &unused)) return error;
    *g_log << "[!] "
           << "OBSOLETE\n";
    return 0;
}

SQInteger ItemPhysicSynchronizeCollision(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    *g_log << "[!] "
           << "OBSOLETE\n";
    return 0;
}

} // namespace

// Publishes the functions and constants of the family to one virtual machine; a function above is
// out of reach for scripts until it has a line in the table.
void RegisterItemFunctions(HSQUIRRELVM vm) {
    // Each line gives the native function, its script name and a Squirrel type mask that starts
    // with the this slot: a dot is any type, x a class instance, s a string, i an integer, n an
    // integer or float, b a bool. The mask \".xib\" of ItemSetFlags therefore means handle,
    // integer, bool in slots 2 to 4. A function that reads a new slot needs its mask extended too.
    static const nScriptFunctionEntry functions[] = {
        // Identity, state, casts, registry, command lists, script units.
        {ItemGetName, "ItemGetName", ".x"},
        {ItemSetName, "ItemSetName", ".xs"},
        {ItemGetType, "ItemGetType", ".x"},
        {ItemCompare, "ItemCompare", ".xx"},
        {ItemPrint, "ItemPrint", ".x"},
        {ItemGetScene, "ItemGetScene", ".x"},
        {ItemGetEngine, "ItemGetEngine", ".x"},
        {ItemActivate<false>, "ItemActivate", ".xb"},
        {ItemActivate<true>, "ItemActivateHierarchy", ".xb"},
        {ItemIsActive, "ItemIsActive", ".x"},
        {ItemHasPartFlag<nItem::kFlagInvisible>, "ItemIsInvisible", ".x"},
        {ItemSetPartFlag<nItem::kFlagInvisible>, "ItemSetInvisible", ".xb"},
        {ItemHierarchySetInvisible, "ItemHierarchySetInvisible", ".xb"},
        {ItemReset, "ItemReset", ".x"},
        {ItemSetup, "ItemSetup", ".x"},
        {ItemGetFlags, "ItemGetFlags", ".x"},
        {ItemSetFlags, "ItemSetFlags", ".xib"},
        {ItemSetPriority, "ItemSetPriority", ".xn"},
        {ItemGetOpacity, "ItemGetOpacity", ".x"},
        {ItemGetOpacity, "ItemGetAlpha", ".x"},
        {ItemSetOpacity, "ItemSetOpacity", ".xn"},
        {ItemSetOpacity, "ItemSetAlpha", ".xn"},
        {ItemGetGeometry, "ItemGetGeometry", ".x"},
        {ItemCastTo<kItemKindTrigger, kObjectTypeTrigger>, "ItemCastToTrigger", ".x"},
        {ItemCastTo<kItemKindLight, kObjectTypeLight>, "ItemCastToLight", ".x"},
        {ItemCastTo<kItemKindInstance, kObjectTypeInstance>, "ItemCastToInstance", ".x"},
        {ItemCastTo<kItemKindEmitter, kObjectTypeEmitter>, "ItemCastToEmitter", ".x"},
        {ItemDerivedCastToItem, "ItemDerivedCastToItem", ".x"},
        {ItemRegistrySetKey, "ItemRegistrySetKey", ".xs."},
        {ItemRegistryGetKey, "ItemRegistryGetKey", ".xs"},
        {ItemSetCommandList, "ItemSetCommandList", ".xs"},
        {ItemResetCommandList, "ItemResetCommandList", ".x"},
        {ItemIsCommandListDone, "ItemIsCommandListDone", ".x"},
        {ItemSetScript, "ItemSetScript", ".xss"},
        {ItemSetupScript, "ItemSetupScript", ".x"},
        {ItemGetScriptLogicFrequency, "ItemGetScriptLogicFrequency", ".x"},
        {ItemSetScriptLogicFrequency, "ItemSetScriptLogicFrequency", ".xn"},
        {ItemGetScriptInstance, "ItemGetScriptInstance", ".x"},
        {ItemGetScriptInstanceCount, "ItemGetScriptInstanceCount", ".x"},
        {ItemGetScriptInstanceFromIndex, "ItemGetScriptInstanceFromIndex", ".xi"},
        {ItemGetScriptInstanceFromClass, "ItemGetScriptInstanceFromClass", ".xs"},
        {ItemHasScript, "ItemHasScript", ".xs"},
        // Transform and hierarchy.
        {ItemGetPartVector<&nItem::GetPosition>, "ItemGetPosition", ".x"},
        {ItemSetPartVector<&nItem::SetPosition>, "ItemSetPosition", ".xx"},
        {ItemGetPartVector<&nItem::GetScale>, "ItemGetScale", ".x"},
        {ItemSetPartVector<&nItem::SetScale>, "ItemSetScale", ".xx"},
        {ItemGetPartVector<&nItem::GetRotation>, "ItemGetRotation", ".x"},
        {ItemSetPartVector<&nItem::SetRotation>, "ItemSetRotation", ".xx"},
        {ItemSetPartVector<&nItem::SetRotation>, "ItemSetRotationQuaternion", ".xx"},
        {ItemGetPivot, "ItemGetPivot", ".x"},
        {ItemSetPivot, "ItemSetPivot", ".xx"},
        {ItemGetWorldPosition, "ItemGetWorldPosition", ".x"},
        {ItemGetPreviousWorldPosition, "ItemGetPreviousWorldPosition", ".x"},
        {ItemGetPartMatrix<&nItem::GetWorldMatrix>, "ItemGetMatrix", ".x"},
        {ItemGetPartMatrix<&nItem::GetInverseWorldMatrix>, "ItemGetInverseMatrix", ".x"},
        {ItemGetPartMatrix<&nItem::GetLocalMatrix>, "ItemGetLocalMatrix", ".x"},
        {ItemSetMatrix, "ItemSetMatrix", ".xx"},
        {ItemGetRotationMatrix, "ItemGetRotationMatrix", ".x"},
        {ItemSetRotationMatrix, "ItemSetRotationMatrix", ".xx"},
        {ItemGetRotationOrder, "ItemGetRotationOrder", ".x"},
        {ItemSetRotationOrder, "ItemSetRotationOrder", ".xi"},
        {ItemSetOrientationMethod, "ItemSetOrientationMethod", ".xi"},
        {ItemCheckOnly, "ItemComputeMatrix", ".x"},
        {ItemCheckOnly, "ItemComputeLocalMatrix", ".x"},
        {ItemComputeMinMax, "ItemComputeMinMax", ".x"},
        {ItemSnapshotTransformation, "ItemSnapshotTransformation", ".x"},
        {ItemSnapshotMatrix, "ItemSnapshotMatrix", ".xx"},
        {ItemRecordLocation, "ItemRecordLocation", ".x"},
        {ItemSetLogicTransformation, "ItemSetLogicTransformation", ".xx"},
        {ItemSetPartFlag<nItem::kFlagLinkOnlyPosition>, "ItemSetLinkInheritsPositionOnly", ".xb"},
        {ItemSetTarget, "ItemSetTarget", ".xx"},
        {ItemSetNoTarget, "ItemSetNoTarget", ".x"},
        {ItemGetPartVector<&nItem::GetTarget>, "ItemGetTarget", ".x"},
        {ItemHasPartFlag<nItem::kFlagHasTarget>, "ItemHasTarget", ".x"},
        {ItemGetParent, "ItemGetParent", ".x"},
        {ItemSetParent, "ItemSetParent", ".xx"},
        {ItemSetParent, "ItemSetLink", ".xx"},
        {ItemGetChildList, "ItemGetChildList", ".x"},
        {ItemGetMinMax, "ItemGetMinMax", ".x"},
        {ItemGetLocalMinMax, "ItemGetLocalMinMax", ".x"},
        {ItemGetWorldMinMax, "ItemGetWorldMinMax", ".x"},
        // Physics.
        {ItemGetPhysicMode, "ItemGetPhysicMode", ".x"},
        {ItemSetPhysicMode, "ItemSetPhysicMode", ".xi"},
        {ItemGetMass, "ItemGetMass", ".x"},
        {ItemGetPhysicVector<&nPhysicItem::GetBodyPosition>, "ItemGetCenterOfMass", ".x"},
        {ItemUpdateInertiaTensorFromCollision, "ItemUpdateInertiaTensorFromCollision", ".x"},
        {ItemSetInertiaTensorAndCom, "ItemSetInertiaTensorAndCom", ".xxx"},
        {ItemGetPhysicVector<&nPhysicItem::GetLinearVelocity>, "ItemGetLinearVelocity", ".x"},
        {ItemGetPhysicVector<&nPhysicItem::GetLinearVelocity>, "ItemGetPreviousLinearVelocity",
         ".x"},
        {ItemSetPhysicVector<&nPhysicItem::SetLinearVelocity>, "ItemSetLinearVelocity", ".xx"},
        {ItemGetSpeed, "ItemGetSpeed", ".x"},
        {ItemGetPhysicVector<&nPhysicItem::GetAngularVelocity>, "ItemGetAngularVelocity", ".x"},
        {ItemSetPhysicVector<&nPhysicItem::SetAngularVelocity>, "ItemSetAngularVelocity", ".xx"},
        {ItemPhysicVectorAt<&nPhysicItem::GetPointVelocity>, "ItemPointVelocity", ".xx"},
        {ItemPhysicVectorAt<&nPhysicItem::GetWorldPointVelocity>, "ItemWorldPointVelocity", ".xx"},
        {ItemApplyVector<&nPhysicItem::ApplyForce, false>, "ItemApplyLinearForce", ".xx"},
        {ItemApplyVector<&nPhysicItem::ApplyForce, true>, "ItemApplyForce", ".xxx"},
        {ItemApplyVector<&nPhysicItem::ApplyImpulse, false>, "ItemApplyLinearImpulse", ".xx"},
        {ItemApplyVector<&nPhysicItem::ApplyImpulse, true>, "ItemApplyImpulse", ".xxx"},
        {ItemSetPhysicVector<&nPhysicItem::ApplyTorque>, "ItemApplyTorque", ".xx"},
        {ItemSetPhysicVector<&nPhysicItem::SetLinearFactor>, "ItemPhysicSetLinearFactor", ".xx"},
        {ItemSetPhysicVector<&nPhysicItem::SetAngularFactor>, "ItemPhysicSetAngularFactor", ".xx"},
        {ItemSetPhysicFloat<&nPhysicItem::SetLinearDamping>, "ItemSetLinearDamping", ".xn"},
        {ItemSetPhysicFloat<&nPhysicItem::SetAngularDamping>, "ItemSetAngularDamping", ".xn"},
        {ItemGetPhysicVector<&nPhysicItem::GetGravity>, "ItemGetGravity", ".x"},
        {ItemSetPhysicVector<&nPhysicItem::SetGravity>, "ItemSetGravity", ".xx"},
        {ItemSetGravityScale, "ItemSetGravityScale", ".xn"},
        {ItemSetSleeping<false>, "ItemWake", ".x"},
        {ItemSetSleeping<true>, "ItemSleep", ".x"},
        {ItemIsSleeping, "ItemIsSleeping", ".x"},
        {ItemGetPhysicPosition, "ItemGetPhysicPosition", ".x"},
        {ItemSetPhysicPosition, "ItemSetPhysicPosition", ".xx"},
        {ItemGetPhysicRotation, "ItemGetPhysicRotation", ".x"},
        {ItemSetPhysicRotation, "ItemSetPhysicRotation", ".xx"},
        {ItemPhysicResetTransformation, "ItemPhysicResetTransformation", ".xxx"},
        {ItemPhysicGetFlag, "ItemPhysicGetFlag", ".x"},
        {ItemPhysicSetFlag, "ItemPhysicSetFlag", ".xi"},
        {ItemCollided, "ItemCollided", ".x"},
        {ItemGetLinearAcceleration, "ItemGetLinearAcceleration", ".x"},
        {ItemGetLinearAcceleration, "ItemGetPhysicPreviousPosition", ".x"},
        {ItemSetPhysicPreviousPosition, "ItemSetPhysicPreviousPosition", ".xx"},
        {ItemPhysicSynchronizeCollision, "ItemPhysicSynchronizeCollision", ".x"},
    };
    RegisterScriptFunctions(vm, functions);
    // Adds a further group of item functions that is kept apart from this table.
    RegisterItemMotionFunctions(vm);
    // These numbers are a contract with the engine side. The ItemType values must match the kinds
    // ItemGetType returns, the RotationOrder values the range ItemSetRotationOrder accepts, and
    // the PhysicMode values what SetMode takes. RotationOrderDefault shares 4 with
    // RotationOrderYXZ, the order used for bodies.
    static const nScriptConstantDecl constants[] = {
        {"PhysicModeNone", 0},        {"PhysicModeStatic", 1},       {"PhysicModeDynamic", 3},
        {"PhysicModeKinematic", 2},   {"PhysicModeRigidBody", 3},    {"PhysicFlagNone", 0},
        {"PhysicFlagNoGravity", 0},   {"PhysicFlagNoForceField", 0}, {"PhysicFlagMobile", 0},
        {"PhysicFlagGhost", 0},       {"OrientationEuler", 0},       {"OrientationMatrix", 1},
        {"OrientationQuaternion", 2}, {"OrientationExternal", 3},    {"RotationOrderDefault", 4},
        {"RotationOrderZYX", 0},      {"RotationOrderYZX", 1},       {"RotationOrderZXY", 2},
        {"RotationOrderXZY", 3},      {"RotationOrderYXZ", 4},       {"RotationOrderXYZ", 5},
        {"RotationOrderXY", 6},       {"ItemTypeNone", 0},           {"ItemTypeCamera", 1},
        {"ItemTypeObject", 2},        {"ItemTypeLight", 3},          {"ItemTypeTrigger", 4},
        {"ItemTypeEmitter", 5},       {"ItemTypeInstance", 6},       {"ItemFlagNone", 0},
        {"ItemFlagBillboard", 1},     {"ItemFlagSolveOverlap", 2},
    };
    RegisterScriptConstants(vm, constants);
    // Gives scripts a null handle that still carries the geometry type, so it can stand where a
    // typed handle is asked for and plain null would be refused.
    RegisterTypedNullObject(vm, "NullGeometry", kObjectTypeGeometry);
}
