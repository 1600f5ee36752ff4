// The value a native math instance carries: its own heap copy, read through
// the class's type tag and freed by the instance's release hook.
#pragma once

#include "script/binding.h"
#include "squirrel/squirrel.h"

#include <new>

template <class T> SQInteger ReleaseInstanceData(SQUserPointer data, SQInteger) {
    delete static_cast<T*>(data);
    return 1;
}

// The value of the instance at index, or null for a value of another class
// and for an instance that carries none.
template <class T>
T* PeekInstanceData(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl) {
    SQUserPointer data = nullptr;
    return GetNativeInstance(vm, index, decl, &data) ? static_cast<T*>(data) : nullptr;
}

// 0 with *out set; else the raised error: "Invalid instance type" for a
// value of another class, "Internal failure" for an instance of the class
// that carries no value (made without its constructor and never filled).
template <class T>
SQInteger ReadInstanceData(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl,
                           T** out) {
    SQUserPointer data = nullptr;
    if (!GetNativeInstance(vm, index, decl, &data))
        return sq_throwerror(vm, "Invalid instance type");
    if (!data) return sq_throwerror(vm, "Internal failure");
    *out = static_cast<T*>(data);
    return 0;
}

// A new instance of the class holding a copy of value, left on the stack;
// false (nothing pushed, nothing leaked) when it cannot be made.
template <class T>
bool PushInstanceData(HSQUIRRELVM vm, const nScriptClassDecl* decl, const T& value) {
    T* data = new (std::nothrow) T(value);
    if (!data) return false;
    if (!CreateNativeInstance(vm, decl, data, ReleaseInstanceData<T>)) {
        delete data;
        return false;
    }
    return true;
}

// The same for the result of a member: a result of the class of "this" is
// made from the class "this" has, which spares the look-up of the class by
// its name in the root table (a third of the time of a Vector addition).
// A "this" of another class, or of a script class derived from this one,
// leaves the look-up by name, so such results stay instances of the
// registered class.
template <class T>
bool PushResultInstanceData(HSQUIRRELVM vm, const nScriptClassDecl* decl, const T& value) {
    if (sq_gettop(vm) < 1 || !IsNativeInstance(vm, 1, decl))
        return PushInstanceData(vm, decl, value);
    const SQInteger top = sq_gettop(vm);
    sq_getclass(vm, 1);
    sq_getbase(vm, -1);
    const bool derived = sq_gettype(vm, -1) != OT_NULL;
    sq_settop(vm, top + 1);
    T* data = derived ? nullptr : new (std::nothrow) T(value);
    if (!data || SQ_FAILED(sq_createinstance(vm, -1))) {
        delete data;
        sq_settop(vm, top);
        return derived && PushInstanceData(vm, decl, value);
    }
    // The class goes; the instance stays on top.
    sq_remove(vm, -2);
    sq_setinstanceup(vm, -1, data);
    sq_setreleasehook(vm, -1, ReleaseInstanceData<T>);
    return true;
}

// Gives "this" its value: the one it carries is overwritten, an instance
// without one gets its own copy. Called on a value of another class it
// raises "Invalid instance type" and leaves that value alone: its pointer
// is of another kind, which this class's members would misread.
template <class T>
SQInteger SetThisInstanceData(HSQUIRRELVM vm, const nScriptClassDecl* decl, const T& value) {
    SQUserPointer existing = nullptr;
    if (!GetNativeInstance(vm, 1, decl, &existing))
        return sq_throwerror(vm, "Invalid instance type");
    if (existing) {
        *static_cast<T*>(existing) = value;
        return 0;
    }
    T* data = new (std::nothrow) T(value);
    if (!data || !SetNativeInstance(vm, 1, decl, data, ReleaseInstanceData<T>)) {
        delete data;
        return sq_throwerror(vm, "Invalid instance type");
    }
    return 0;
}

// _cloned: the machine makes the clone of an instance without its value,
// then calls this with the clone as "this" and the original as argument; the
// clone gets a copy of its own.
template <class T> SQInteger CloneInstanceData(HSQUIRRELVM vm, const nScriptClassDecl* decl) {
    T* source = nullptr;
    if (SQInteger error = ReadInstanceData(vm, 2, decl, &source)) return error;
    return SetThisInstanceData(vm, decl, *source);
}

// What _get and _set return for a key the class does not have: a thrown
// null, which tells the machine the member is missing; it then tries the
// instance's default members and raises its own error.
inline SQInteger NoSuchMember(HSQUIRRELVM vm) {
    sq_pushnull(vm);
    return sq_throwobject(vm);
}

inline bool IsNumber(HSQUIRRELVM vm, SQInteger index) {
    const SQObjectType type = sq_gettype(vm, index);
    return type == OT_FLOAT || type == OT_INTEGER;
}
