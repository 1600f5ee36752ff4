#include "script/binding.h"

bool RegisterNativeClass(HSQUIRRELVM vm, const nScriptClassDecl* decl) {
    if (!vm || !decl || !decl->class_name) return false;
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, decl->class_name, -1);
    const bool has_base = decl->base_class_name != nullptr;
    if (has_base) {
        sq_pushstring(vm, decl->base_class_name, -1);
        if (SQ_FAILED(sq_get(vm, -3))) {
            sq_settop(vm, top);
            return false;
        }
    }
    if (SQ_FAILED(sq_newclass(vm, has_base ? SQTrue : SQFalse))) {
        sq_settop(vm, top);
        return false;
    }
    sq_settypetag(vm, -1, const_cast<nScriptClassDecl*>(decl));
    for (const nScriptMemberDecl* member = decl->members; member && member->name; ++member) {
        // A declared member whose function is not supplied yet is left out.
        if (!member->function) continue;
        sq_pushstring(vm, member->name, -1);
        sq_newclosure(vm, member->function, 0);
        sq_setparamscheck(vm, member->param_check, member->type_mask);
        sq_setnativeclosurename(vm, -1, member->name);
        sq_newslot(vm, -3, SQFalse);
    }
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
    return true;
}

bool CreateNativeInstance(HSQUIRRELVM vm, const nScriptClassDecl* decl, SQUserPointer user_pointer,
                          SQRELEASEHOOK release_hook) {
    if (!vm || !decl || !decl->class_name) return false;
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, decl->class_name, -1);
    SQUserPointer tag = nullptr;
    if (SQ_FAILED(sq_rawget(vm, -2)) || sq_gettype(vm, -1) != OT_CLASS ||
        SQ_FAILED(sq_gettypetag(vm, -1, &tag)) || tag != decl ||
        SQ_FAILED(sq_createinstance(vm, -1))) {
        sq_settop(vm, top);
        return false;
    }
    // Root table and class go; the instance stays on top.
    sq_remove(vm, -2);
    sq_remove(vm, -2);
    if (SQ_FAILED(sq_setinstanceup(vm, -1, user_pointer))) {
        sq_settop(vm, top);
        return false;
    }
    sq_setreleasehook(vm, -1, release_hook);
    return true;
}

bool IsNativeInstance(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl) {
    // The tag of the instance's class is its own for a native class and the
    // nearest native base's for a script class.
    SQUserPointer tag = nullptr;
    return vm && decl && sq_gettype(vm, index) == OT_INSTANCE &&
           SQ_SUCCEEDED(sq_gettypetag(vm, index, &tag)) && tag == decl;
}

namespace {

// Leaves the machine's own error for a value that fails the check, as its
// instance readers do, for callers that raise nothing of their own.
bool Refuse(HSQUIRRELVM vm, SQInteger index) {
    if (vm)
        sq_throwerror(vm, sq_gettype(vm, index) == OT_INSTANCE
                              ? "invalid type tag"
                              : "the object is not a class instance");
    return false;
}

} // namespace

bool GetNativeInstance(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl,
                       SQUserPointer* out) {
    SQUserPointer pointer = nullptr;
    if (!IsNativeInstance(vm, index, decl) ||
        SQ_FAILED(sq_getinstanceup(vm, index, &pointer, nullptr)))
        return Refuse(vm, index);
    *out = pointer;
    return true;
}

bool SetNativeInstance(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl,
                       SQUserPointer user_pointer, SQRELEASEHOOK release_hook) {
    if (!IsNativeInstance(vm, index, decl) || SQ_FAILED(sq_setinstanceup(vm, index, user_pointer)))
        return Refuse(vm, index);
    sq_setreleasehook(vm, index, release_hook);
    return true;
}

SquirrelObject::SquirrelObject(HSQUIRRELVM vm) : m_vm(vm) { sq_resetobject(&m_object); }

SquirrelObject::~SquirrelObject() {
    if (m_vm) sq_release(m_vm, &m_object);
}

void SquirrelObject::SetFromStack(SQInteger index) {
    HSQOBJECT held;
    if (!m_vm || SQ_FAILED(sq_getstackobj(m_vm, index, &held))) return;
    // Taking the new reference before dropping the old one keeps a value
    // alive when it is set to itself.
    sq_addref(m_vm, &held);
    sq_release(m_vm, &m_object);
    m_object = held;
}

nScriptStack::nScriptStack(HSQUIRRELVM vm) : m_top(vm ? sq_gettop(vm) : 0), m_vm(vm) {}

float nScriptStack::GetFloat(int32_t index) const {
    SQFloat value = 0.0f;
    if (InRange(index) && SQ_FAILED(sq_getfloat(m_vm, index, &value))) value = 0.0f;
    return value;
}

int32_t nScriptStack::GetInt(int32_t index) const {
    SQInteger value = 0;
    if (InRange(index) && SQ_FAILED(sq_getinteger(m_vm, index, &value))) value = 0;
    return value;
}

const char* nScriptStack::GetString(int32_t index) const {
    const SQChar* text = nullptr;
    if (InRange(index) && SQ_FAILED(sq_getstring(m_vm, index, &text))) text = nullptr;
    return text;
}

bool nScriptStack::GetBool(int32_t index) const {
    SQBool value = SQFalse;
    if (InRange(index) && SQ_FAILED(sq_getbool(m_vm, index, &value))) value = SQFalse;
    return value != SQFalse;
}

int32_t nScriptStack::GetType(int32_t index) const {
    return InRange(index) ? static_cast<int32_t>(sq_gettype(m_vm, index)) : -1;
}

SQInteger nScriptStack::ReturnString(const char* text) {
    sq_pushstring(m_vm, text ? text : "", -1);
    return 1;
}

SQInteger nScriptStack::ReturnFloat(float value) {
    sq_pushfloat(m_vm, value);
    return 1;
}

SQInteger nScriptStack::ReturnInt(int32_t value) {
    sq_pushinteger(m_vm, value);
    return 1;
}

SQInteger nScriptStack::ReturnBool(bool value) {
    sq_pushbool(m_vm, value ? SQTrue : SQFalse);
    return 1;
}

SQInteger nScriptStack::ReturnObject(const SquirrelObject& object) {
    sq_pushobject(m_vm, object.GetObject());
    return 1;
}

SQInteger nScriptStack::ThrowError(const char* text) { return sq_throwerror(m_vm, text); }
