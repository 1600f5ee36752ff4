// Shared by the standard library bindings: installs native functions and constants in the
// table on top of the stack, leaving the stack as it was.
#pragma once

#include "squirrel/squirrel.h"

#include <cstddef>
#include <cstring>

namespace sqstd {

struct NativeFunction {
    const char* name;
    SQFUNCTION function;
    SQInteger nparamscheck; // counts `this`; negative: at least that many
    const char* typemask;   // nullptr: no type check
    // For a function of one number computing exactly floatmap(argument): the interpreter
    // may call the map directly (see setFloatMap).
    SQFloat (*floatmap)(SQFloat) = nullptr;
};

// Marks the native closure on top of the stack (taking exactly one number) as computing
// map(argument) and nothing else, so that the interpreter may call the map directly.
void setFloatMap(HSQUIRRELVM v, SQFloat (*map)(SQFloat));

// Stops at the first failure so that a broken registration is reported, not half-ignored.
inline SQRESULT registerFunctions(HSQUIRRELVM v, const NativeFunction* functions,
                                  std::size_t count) {
    const SQInteger top = sq_gettop(v);
    for (std::size_t k = 0; k < count; k++) {
        const NativeFunction& f = functions[k];
        sq_pushstring(v, f.name, -1);
        sq_newclosure(v, f.function, 0);
        if (SQ_FAILED(sq_setparamscheck(v, f.nparamscheck, f.typemask)) ||
            SQ_FAILED(sq_setnativeclosurename(v, -1, f.name))) {
            sq_settop(v, top);
            return SQ_ERROR;
        }
        if (f.floatmap) setFloatMap(v, f.floatmap);
        if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) {
            sq_settop(v, top);
            return SQ_ERROR;
        }
    }
    return SQ_OK;
}

// The string at idx for a C library call taking a zero-terminated name; nullptr for a
// non-string or for one holding a zero byte, which would silently name something else.
inline const char* cStringArg(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s))) return nullptr;
    const SQInteger len = sq_getsize(v, idx);
    if (len < 0 || std::strlen(s) != static_cast<std::size_t>(len)) return nullptr;
    return s;
}

// Whether the value at idx is an instance of the class tagged typetag or of a script class
// derived from it (which carries the tag of its nearest native base). A constructor gives
// only those its native pointer: the pointer of an instance of any other class is what
// that class's own methods read.
inline bool isInstanceOf(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    SQUserPointer tag = nullptr;
    return sq_gettype(v, idx) == OT_INSTANCE && SQ_SUCCEEDED(sq_gettypetag(v, idx, &tag)) &&
           tag == typetag;
}

inline SQRESULT registerInteger(HSQUIRRELVM v, const char* name, SQInteger value) {
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, value);
    return sq_newslot(v, -3, SQFalse);
}

inline SQRESULT registerFloat(HSQUIRRELVM v, const char* name, SQFloat value) {
    sq_pushstring(v, name, -1);
    sq_pushfloat(v, value);
    return sq_newslot(v, -3, SQFalse);
}

// Gives the class on top of the stack a `_typeof` answering `name`, so that `typeof` of its
// instances names the library type instead of "instance".
inline SQRESULT registerTypeof(HSQUIRRELVM v, const char* name) {
    sq_pushstring(v, "_typeof", -1);
    sq_pushstring(v, name, -1);
    // The name arrives as the closure's free variable, pushed after the arguments.
    sq_newclosure(
        v,
        [](HSQUIRRELVM vm) -> SQInteger {
            sq_push(vm, -1);
            return 1;
        },
        1);
    if (SQ_FAILED(sq_setparamscheck(v, 1, "x"))) {
        sq_pop(v, 2);
        return SQ_ERROR;
    }
    return sq_newslot(v, -3, SQFalse);
}

// Adds the methods of a null-terminated list to the class or table on top of the stack.
inline SQRESULT registerMethods(HSQUIRRELVM v, const SQRegFunction* methods) {
    for (; methods && methods->name; ++methods) {
        const NativeFunction f{methods->name, methods->f, methods->nparamscheck, methods->typemask};
        if (SQ_FAILED(registerFunctions(v, &f, 1))) return SQ_ERROR;
    }
    return SQ_OK;
}

} // namespace sqstd
