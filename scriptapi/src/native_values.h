// Plain arguments and results of the natives: the machine has checked each
// argument's type against the native's mask, so a value that cannot be read
// is only possible through a wrong index and reads as 0, false or null.
#pragma once

#include "script/cobject.h"
#include "squirrel/squirrel.h"

#include <cstdint>

namespace scriptapi {

inline int32_t Int(HSQUIRRELVM vm, SQInteger index) {
    SQInteger value = 0;
    if (SQ_FAILED(sq_getinteger(vm, index, &value))) value = 0;
    return value;
}

inline float Float(HSQUIRRELVM vm, SQInteger index) {
    SQFloat value = 0.0f;
    if (SQ_FAILED(sq_getfloat(vm, index, &value))) value = 0.0f;
    return value;
}

inline bool Bool(HSQUIRRELVM vm, SQInteger index) {
    SQBool value = SQFalse;
    if (SQ_FAILED(sq_getbool(vm, index, &value))) value = SQFalse;
    return value != SQFalse;
}

inline const char* String(HSQUIRRELVM vm, SQInteger index) {
    const SQChar* text = nullptr;
    if (SQ_FAILED(sq_getstring(vm, index, &text))) text = nullptr;
    return text;
}

// Each pushes one result and returns 1, the count of results.
inline SQInteger PushBool(HSQUIRRELVM vm, bool value) {
    sq_pushbool(vm, value ? SQTrue : SQFalse);
    return 1;
}

inline SQInteger PushInt(HSQUIRRELVM vm, int32_t value) {
    sq_pushinteger(vm, value);
    return 1;
}

inline SQInteger PushFloat(HSQUIRRELVM vm, float value) {
    sq_pushfloat(vm, value);
    return 1;
}

// An engine object, or null when the handle cannot be made.
inline SQInteger PushObject(HSQUIRRELVM vm, void* pointer, int32_t type, bool owned = false) {
    if (!PushCObject(vm, pointer, type, owned)) sq_pushnull(vm);
    return 1;
}

} // namespace scriptapi
