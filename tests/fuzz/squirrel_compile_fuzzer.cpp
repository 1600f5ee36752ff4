// Feeds arbitrary bytes to the Squirrel compiler and runs whatever compiles, under an
// instruction budget so that endless loops end.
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
    sq_pop(v, 1);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data),
                                      static_cast<SQInteger>(size), "fuzz", SQFalse))) {
        sq_setinstructionbudget(v, 20000);
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
        sq_pop(v, 1);
    }
    sq_close(v);
    return 0;
}
