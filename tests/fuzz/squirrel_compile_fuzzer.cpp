// Feeds arbitrary bytes to the Squirrel compiler and runs whatever compiles, under an
// instruction budget so that endless loops end.
#include "sq_sandbox.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = OpenSandboxMachine(false);
    RunUnderBudget(v, data, size, 20000);
    sq_close(v);
    return 0;
}
