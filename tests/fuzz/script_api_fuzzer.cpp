// Scripts on untrusted input against the registered script API (the math
// classes, the constants and the argument readers behind them), on a
// sandboxed machine under an instruction budget. Whatever the script does
// with vectors and matrices must neither crash nor leak.
#include "sq_sandbox.h"

#include "script/cobject.h"
#include "scriptapi/registration.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = OpenSandboxMachine(true);
    RegisterNativeClass(v, GetCObjectClassDecl());
    RegisterScriptAPI(v);
    RunUnderBudget(v, data, size, 50000);
    sq_close(v);
    return 0;
}
