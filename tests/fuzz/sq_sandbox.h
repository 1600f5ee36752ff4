// Script machines for the fuzz targets that run fuzzed Squirrel: the base
// library and, when asked, the math, string and blob libraries; never io or
// system, so fuzzed code cannot touch files or start processes. What scripts
// print is dropped.
#pragma once

#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <cstddef>
#include <cstdint>

inline void DiscardScriptOutput(HSQUIRRELVM, const SQChar*, ...) {}

inline HSQUIRRELVM OpenSandboxMachine(bool libraries) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, DiscardScriptOutput, DiscardScriptOutput);
    sq_pushroottable(v);
    sq_registerbaselib(v);
    if (libraries) {
        sqstd_register_mathlib(v);
        sqstd_register_stringlib(v);
        sqstd_register_bloblib(v);
    }
    sq_pop(v, 1);
    return v;
}

// Compiles the bytes and runs them, with the root table as "this", under an
// instruction budget so that endless loops end; errors are not reported.
// The stack is left as it was.
inline void RunUnderBudget(HSQUIRRELVM v, const uint8_t* data, size_t size, uint64_t budget) {
    if (SQ_FAILED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data),
                                   static_cast<SQInteger>(size), "fuzz", SQFalse)))
        return;
    sq_setinstructionbudget(v, budget);
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQFalse);
    sq_pop(v, 1);
    sq_setinstructionbudget(v, 0);
}
