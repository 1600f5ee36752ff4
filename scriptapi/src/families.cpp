// The helpers the families share (declared in families.h).
#include "families.h"

#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/variant.h"
#include "native_values.h"
#include "physics/physicitem.h"
#include "scene/mitem.h"
#include "script/cobject.h"
#include "script/scriptunit.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/mathclasses.h"

namespace {

template <class M> void ClampElements(M* matrix) {
    for (float& element : matrix->m) element = ClampCoordinate(element);
}

} // namespace

SQInteger GetItemPhysicArgument(HSQUIRRELVM vm, nPhysicItem** physic) {
    nMItem* item = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeItem, &item)) return error;
    *physic = item->GetPhysicItem();
    return 0;
}

SQInteger ReturnScriptInstance(HSQUIRRELVM vm, const nScriptUnit* unit) {
    const auto* instance = static_cast<const nSquirrelObject*>(unit->GetInstance());
    if (!instance || !instance->IsCurrent()) return sq_throwerror(vm, "Script unit is not open");
    sq_pushobject(vm, instance->GetHandle());
    return 1;
}

const nScriptUnit* FindScriptUnitOfClass(const nScriptedObject& holder, const char* class_name) {
    nListIterator<nScriptUnit*> it;
    while (const nScriptUnit* unit = holder.GetScriptUnits().GetNext(it))
        if (unit->GetClassName().EqualsCStr(class_name)) return unit;
    return nullptr;
}

float GetFiniteFloatArgument(HSQUIRRELVM vm, SQInteger index) {
    return ClampCoordinate(GetFloatArgument(vm, index));
}

SQInteger GetFiniteVectorArgument(HSQUIRRELVM vm, SQInteger index, nVector* out) {
    nVector value;
    if (SQInteger error = GetVectorArgument(vm, index, &value)) return error;
    *out =
        nVector(ClampCoordinate(value.x), ClampCoordinate(value.y), ClampCoordinate(value.z), 1.0f);
    return 0;
}

SQInteger GetFiniteColourArgument(HSQUIRRELVM vm, SQInteger index, nVector* out) {
    nVector value;
    if (SQInteger error = GetVectorArgument(vm, index, &value)) return error;
    *out = nVector(ClampCoordinate(value.x), ClampCoordinate(value.y), ClampCoordinate(value.z),
                   ClampCoordinate(value.w));
    return 0;
}

void SetRegistryKey(HSQUIRRELVM vm, nMetaFile& registry, SQInteger path_index) {
    const SQChar* path = nullptr;
    sq_getstring(vm, path_index, &path);
    const SQInteger at = path_index + 1;
    nVariant value;
    bool typed = true;
    switch (sq_gettype(vm, at)) {
    case OT_BOOL: value.SetBool(scriptapi::Bool(vm, at)); break;
    case OT_INTEGER: value.SetInt(GetIntArgument(vm, at)); break;
    case OT_FLOAT: value.SetFloat(GetFloatArgument(vm, at)); break;
    case OT_STRING: {
        const SQChar* text = nullptr;
        sq_getstring(vm, at, &text);
        value.SetString(text ? text : "");
        break;
    }
    default: typed = false; break;
    }
    registry.CreateTag(path ? path : "", typed ? &value : nullptr);
    if (!typed)
        *g_log << "[*] "
               << "Incorrect binding argument count.\n";
}

SQInteger ReturnRegistryKey(HSQUIRRELVM vm, nMetaFile& registry, SQInteger path_index) {
    const SQChar* path = nullptr;
    sq_getstring(vm, path_index, &path);
    const nMetaTag* tag = path ? FindMetaTag(&registry.GetRoots(), path, false) : nullptr;
    if (tag && PushVariant(vm, tag->GetValue())) return 1;
    return scriptresult::Int(vm, -1);
}

SQInteger GetFiniteMatrix3Argument(HSQUIRRELVM vm, SQInteger index, nMatrix3* out) {
    if (SQInteger error = GetMatrix3Argument(vm, index, out)) return error;
    ClampElements(out);
    return 0;
}

SQInteger GetFiniteMatrix4Argument(HSQUIRRELVM vm, SQInteger index, nMatrix4* out) {
    if (SQInteger error = GetMatrix4Argument(vm, index, out)) return error;
    ClampElements(out);
    return 0;
}

SQInteger scriptresult::Vector(HSQUIRRELVM vm, const nVector& value) {
    PushVector(vm, value);
    return 1;
}
