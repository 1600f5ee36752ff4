// Scripts on untrusted input against the registered script API (the math
// classes, the constants, the argument readers behind them, the System and
// Metafile families with their handles), on a sandboxed machine under an
// instruction budget. Whatever the script does with vectors, matrices,
// documents and tags must neither crash nor leak.
#include "sq_sandbox.h"

#include "script/cobject.h"
#include "scriptapi/registration.h"

#include <cstddef>
#include <cstdint>

namespace {

SQInteger DoNothing(HSQUIRRELVM) { return 0; }

// Functions that sleep or reach files: fuzzed code must neither stall the
// run nor read and write the machine's files.
void StubHostFunctions(HSQUIRRELVM v) {
    const nScriptFunctionEntry stubs[] = {
        {DoNothing, "SystemSleep", ".i"},
        {DoNothing, "SystemCacheFile", ".s"},
        {DoNothing, "MetafileLoad", ".xs"},
        {DoNothing, "MetafileSave", ".xs"},
        {DoNothing, "WindowSystemLoadBitmapThreaded", ".xs"},
        {DoNothing, "SceneFromNMLThreaded", ".xs"},
        {DoNothing, "EngineLoadGeometryThreaded", ".xs"},
    };
    RegisterScriptFunctions(v, stubs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = OpenSandboxMachine(true);
    RegisterNativeClass(v, GetCObjectClassDecl());
    RegisterScriptAPI(v);
    StubHostFunctions(v);
    RunUnderBudget(v, data, size, 50000);
    sq_close(v);
    return 0;
}
