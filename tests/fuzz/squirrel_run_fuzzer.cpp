// Runs arbitrary scripts with the base, math, string and blob libraries (not io or system:
// fuzzed code must not touch files or start processes) under an instruction budget. Beyond
// not crashing, a run must leave the value stack as it found it and, once the VM drops its
// roots, leave no object or string behind: a reference count off by one aborts here instead of
// being swept away silently when the VM closes.
#include "sq_sandbox.h"
#include "state.h"
#include "vm.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "squirrel_run: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = OpenSandboxMachine(true);
    sqstd_seterrorhandlers(v); // the error report walks frames and locals as well
    if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data),
                                      static_cast<SQInteger>(size), "fuzz", SQTrue))) {
        sq_setinstructionbudget(v, 50000);
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQTrue);
        for (int n = 0; sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED && n < 16; n++)
            sq_wakeupvm(v, SQFalse, SQFalse, SQTrue, SQFalse);
        if (sq_getvmstate(v) != SQ_VMSTATE_SUSPENDED) {
            sq_pop(v, 1);
            Check(sq_gettop(v) == 0, "value stack not balanced");
        }
        sq_setinstructionbudget(v, 0);
    }
    SQSharedState* ss = v->_ss;
    v->Clear();
    ss->ReleaseRoots();
    ss->CollectGarbage();
    for (SQCollectable* c = ss->_gcchain; c; c = c->_gcnext)
        Check(c == v, "objects left after the roots went");
    Check(ss->_stringtable.Count() == 0, "strings left after the roots went");
    sq_close(v);
    return 0;
}
