// The System, Metafile and threaded-loading families: their code lives in
// this library, and the registration frame has them from the start.
#pragma once

#include "squirrel/squirrel.h"

#include <cstdint>

void RegisterSystemFunctions(HSQUIRRELVM vm);
// Also installs the deleter of the documents scripts own.
void RegisterMetafileFunctions(HSQUIRRELVM vm);
void RegisterThreadedLoadingFunctions(HSQUIRRELVM vm);

// The longest a script may suspend the main thread in one call: the window
// gets no events meanwhile, and a longer wait looks like a hang. Scripts
// that mean to wait longer call again.
inline constexpr int32_t kScriptSleepMaxMilliseconds = 1000;
// The milliseconds SystemSleep sleeps: negative values sleep 0, values past
// the bound sleep the bound; both with a warning line.
uint32_t ClampScriptSleep(int32_t milliseconds);
