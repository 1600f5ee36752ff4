#include "script/scriptvector.h"

#include <cstring>
#include <new>

namespace {

extern const nScriptClassDecl kVectorClass;

SQInteger ReleaseVector(SQUserPointer data, SQInteger) {
    delete static_cast<nVector*>(data);
    return 1;
}

// The component a key selects, or null: a string by its first character
// (only one character when reading), an integer 0 to 3.
float* Component(HSQUIRRELVM vm, nVector* v, SQInteger key, bool reading) {
    if (sq_gettype(vm, key) == OT_INTEGER) {
        SQInteger index = -1;
        sq_getinteger(vm, key, &index);
        switch (index) {
        case 0: return &v->x;
        case 1: return &v->y;
        case 2: return &v->z;
        case 3: return &v->w;
        default: return nullptr;
        }
    }
    const SQChar* text = nullptr;
    if (SQ_FAILED(sq_getstring(vm, key, &text)) || !text || !text[0]) return nullptr;
    if (reading && text[1]) return nullptr;
    switch (text[0]) {
    case 'x':
    case 'r': return &v->x;
    case 'y':
    case 'g': return &v->y;
    case 'z':
    case 'b': return &v->z;
    case 'w':
    case 'a': return &v->w;
    default: return nullptr;
    }
}

// Gives the instance "this" its own copy of value.
SQInteger AdoptVector(HSQUIRRELVM vm, const nVector& value) {
    auto* data = new (std::nothrow) nVector(value);
    if (!data || SQ_FAILED(sq_setinstanceup(vm, 1, data))) {
        delete data;
        return sq_throwerror(vm, "Invalid instance type");
    }
    sq_setreleasehook(vm, 1, ReleaseVector);
    return 0;
}

SQFloat NumberAt(HSQUIRRELVM vm, SQInteger index) {
    SQFloat value = 0.0f;
    if (SQ_FAILED(sq_getfloat(vm, index, &value))) value = 0.0f;
    return value;
}

SQInteger VectorConstructor(HSQUIRRELVM vm) {
    const SQInteger top = sq_gettop(vm);
    if (top > 5) return sq_throwerror(vm, "Vector wrong parameters");
    nVector value{0.0f, 0.0f, 0.0f, 1.0f};
    float* slots[4] = {&value.x, &value.y, &value.z, &value.w};
    for (SQInteger i = 2; i <= top; ++i) *slots[i - 2] = NumberAt(vm, i);
    if (nVector* existing = GetVectorInstance(vm, 1)) {
        *existing = value;
        return 0;
    }
    return AdoptVector(vm, value);
}

SQInteger VectorCloned(HSQUIRRELVM vm) {
    nVector* source = GetVectorInstance(vm, 2);
    if (!source) return sq_throwerror(vm, "Invalid instance type");
    return AdoptVector(vm, *source);
}

SQInteger VectorGet(HSQUIRRELVM vm) {
    nVector* v = GetVectorInstance(vm, 1);
    if (!v) return sq_throwerror(vm, "Invalid instance type");
    float* component = Component(vm, v, 2, true);
    if (!component) return SQ_ERROR;
    sq_pushfloat(vm, *component);
    return 1;
}

SQInteger VectorSet(HSQUIRRELVM vm) {
    nVector* v = GetVectorInstance(vm, 1);
    if (!v) return sq_throwerror(vm, "Invalid instance type");
    float* component = Component(vm, v, 2, false);
    if (!component) return SQ_ERROR;
    *component = NumberAt(vm, 3);
    sq_pushfloat(vm, *component);
    return 1;
}

const nScriptMemberDecl kVectorMembers[] = {
    {"constructor", VectorConstructor, -1, ".nnnn"},
    {"_cloned", VectorCloned, 2, ".x"},
    {"_get", VectorGet, 2, "xs|n"},
    {"_set", VectorSet, 3, "xs|nn"},
    {nullptr, nullptr, 0, nullptr},
};

const nScriptClassDecl kVectorClass = {"Vector", nullptr, kVectorMembers};

} // namespace

const nScriptClassDecl* GetVectorClassDecl() { return &kVectorClass; }

bool RegisterVectorClass(HSQUIRRELVM vm) { return RegisterNativeClass(vm, &kVectorClass); }

bool PushVectorInstance(HSQUIRRELVM vm, const nVector& v) {
    auto* data = new (std::nothrow) nVector(v);
    if (!data) return false;
    if (!CreateNativeInstance(vm, kVectorClass.class_name, data, ReleaseVector)) {
        delete data;
        return false;
    }
    return true;
}

nVector* GetVectorInstance(HSQUIRRELVM vm, SQInteger index) {
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sq_getinstanceup(vm, index, &data, const_cast<nScriptClassDecl*>(&kVectorClass))))
        return nullptr;
    return static_cast<nVector*>(data);
}
