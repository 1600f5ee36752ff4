// Scripts on untrusted input against the registered script API (the math
// classes, the constants and the argument readers behind them), on a machine
// with the base, math, string and blob libraries only (no files, no
// processes) and an instruction budget. Whatever the script does with
// vectors and matrices must neither crash nor leak.
#include "script/cobject.h"
#include "scriptapi/registration.h"

#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <cstddef>
#include <cstdint>

namespace {

void Discard(HSQUIRRELVM, const SQChar*, ...) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Discard, Discard);
    sq_pushroottable(v);
    sq_registerbaselib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_register_bloblib(v);
    sq_pop(v, 1);
    RegisterNativeClass(v, GetCObjectClassDecl());
    RegisterScriptAPI(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data),
                                      static_cast<SQInteger>(size), "fuzz", SQFalse))) {
        sq_setinstructionbudget(v, 50000);
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
        sq_setinstructionbudget(v, 0);
    }
    sq_close(v);
    return 0;
}
