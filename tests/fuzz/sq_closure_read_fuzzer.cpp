// Loads fuzzed data as a stored closure (the form loadfile and writeclosuretofile use) and
// runs whatever loads under an instruction budget.
#include "squirrel/squirrel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Discard(HSQUIRRELVM, const SQChar*, ...) {}

struct Cursor {
    const uint8_t* data;
    size_t left;
};

SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger size) {
    auto* c = static_cast<Cursor*>(up);
    const size_t n = std::min(c->left, static_cast<size_t>(size));
    std::memcpy(dst, c->data, n);
    c->data += n;
    c->left -= n;
    return static_cast<SQInteger>(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Discard, Discard);
    sq_pushroottable(v);
    sq_registerbaselib(v);
    sq_pop(v, 1);
    Cursor cursor{data, size};
    if (SQ_SUCCEEDED(sq_readclosure(v, Read, &cursor))) {
        sq_setinstructionbudget(v, 20000);
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
        sq_pop(v, 1);
    }
    sq_close(v);
    return 0;
}
