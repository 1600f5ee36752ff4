// The layer every native function of the script side is written on: native
// classes declared in static tables, instances that carry an engine pointer
// with a release hook, a held script value, and the reader of a native call's
// arguments.
#pragma once

#include "squirrel/squirrel.h"

#include <cstdint>

// One member of a native class. A table of them ends at the first record
// whose name is null; a member whose function is null is not registered.
struct nScriptMemberDecl {
    const char* name;
    SQFUNCTION function;
    int32_t param_check; // positive: exactly; negative: at least
    const char* type_mask;
};

// A native class. Its address is the class's type tag. A script class
// derived from it inherits the tag; a native class derived from it is given
// its own, since its instances carry data of another kind.
struct nScriptClassDecl {
    const char* class_name;
    const char* base_class_name; // null: no base
    const nScriptMemberDecl* members;
};

// Creates the class in the root table. False (stack as it was) when the base
// is not in the root table or the class cannot be made.
bool RegisterNativeClass(HSQUIRRELVM vm, const nScriptClassDecl* decl);

// Leaves a new instance of the class the root table holds under the
// declaration's name on the stack, without running its constructor, carrying
// the pointer and the hook. False (stack as it was) when any step fails, and
// when that slot holds no class of the declaration's (a script may have put
// something else there).
bool CreateNativeInstance(HSQUIRRELVM vm, const nScriptClassDecl* decl, SQUserPointer user_pointer,
                          SQRELEASEHOOK release_hook);

// The one check every native constructor and member makes before it trusts
// an instance's user pointer: the value at index is an instance of the
// declared class or of a script class derived from it. Only the code of that
// class sets the pointer of such an instance, so the pointer is of the kind
// the class expects; an instance of any other class (another native class,
// a script class, a native class derived from this one) is refused.
bool IsNativeInstance(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl);
// The user pointer of such an instance (null when it carries none yet);
// false, with out untouched and the machine's "invalid type tag" (or "the
// object is not a class instance") set as the error, for any other value.
bool GetNativeInstance(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl,
                       SQUserPointer* out);
// Gives such an instance its user pointer and release hook; false, the
// value untouched and the error set as above, for any other value.
bool SetNativeInstance(HSQUIRRELVM vm, SQInteger index, const nScriptClassDecl* decl,
                       SQUserPointer user_pointer, SQRELEASEHOOK release_hook);

// One script value held with a reference of its own. It must be destroyed
// before its interpreter is closed.
class SquirrelObject {
public:
    explicit SquirrelObject(HSQUIRRELVM vm);
    virtual ~SquirrelObject();
    SquirrelObject(const SquirrelObject&) = delete;
    SquirrelObject& operator=(const SquirrelObject&) = delete;

    // Holds the value at the stack index instead of the current one.
    void SetFromStack(SQInteger index);
    const HSQOBJECT& GetObject() const { return m_object; }
    HSQUIRRELVM GetVM() const { return m_vm; }

private:
    HSQOBJECT m_object;
    HSQUIRRELVM m_vm;
};

// Reads the arguments of a native call by 1-based index (1 is "this") and
// pushes its result. An index outside the frame gives the default.
class nScriptStack {
public:
    explicit nScriptStack(HSQUIRRELVM vm);

    int32_t GetTop() const { return m_top; }
    float GetFloat(int32_t index) const;
    int32_t GetInt(int32_t index) const;
    const char* GetString(int32_t index) const;
    bool GetBool(int32_t index) const;
    // The slot's object type, or -1.
    int32_t GetType(int32_t index) const;

    // Each returns 1, the count of values handed back to the script.
    SQInteger ReturnString(const char* text);
    SQInteger ReturnFloat(float value);
    SQInteger ReturnInt(int32_t value);
    SQInteger ReturnBool(bool value);
    SQInteger ReturnObject(const SquirrelObject& object);
    // Sets the error text; the native function returns the result to raise it.
    SQInteger ThrowError(const char* text);

private:
    bool InRange(int32_t index) const { return index >= 1 && index <= m_top; }

    int32_t m_top;
    HSQUIRRELVM m_vm;
};
