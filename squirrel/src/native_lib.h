// Shared by the built-in libraries (base, class and coroutine delegates): argument access
// from natives and tables of native functions.
#pragma once

#include "vm.h"

namespace sqlib {

inline SQObjectPtr& Arg(HSQUIRRELVM v, SQInteger idx) { return v->StackGet(idx); }

inline SQInteger Ret(HSQUIRRELVM v, const SQObject& o) {
    v->Push(o);
    return 1;
}

// One native of a list ending in a null name.
struct Reg {
    const char* name;
    SQFUNCTION f;
    SQInteger nparams;
    const char* mask;
};

// Adds each native of regs to t under its name.
void RegisterInto(HSQUIRRELVM v, SQTable* t, const Reg* regs);
// A new table holding the natives of regs.
SQObjectPtr MakeDelegate(HSQUIRRELVM v, const Reg* regs);
// What getstackinfos gives for a frame of thread t (level 0 its innermost): a table of the
// function's name, source, line and locals, or null for a level t does not have.
SQObjectPtr StackInfos(HSQUIRRELVM t, SQInteger level);
// tostring() of every type: its _tostring metamethod, else the default text.
SQInteger ObjToString(HSQUIRRELVM v);

} // namespace sqlib
