// The families of native functions whose code lives in this library; the
// registration frame installs them as the families' registrars from the
// start.
#pragma once

#include "squirrel/squirrel.h"

#include <cstdint>

// __Assert, the arithmetic, identity, shell and file functions.
void RegisterRootFunctions(HSQUIRRELVM vm);
// The Engine family: caches, loaders, textures, frame and clock.
void RegisterEngineFunctions(HSQUIRRELVM vm);
class nGeometry;

// A geometry a loader gave, as the script's result: null for one whose file
// was missing or held no mesh; one that nothing else holds (a cache bypass)
// lives as long as the handle.
SQInteger ReturnLoadedGeometry(HSQUIRRELVM vm, nGeometry* geometry);

// Gives the members of the CObject class declaration their functions; the
// class is made from the declaration each time a machine opens.
void InstallCObjectMembers();

// The System, Metafile and threaded-loading families.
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
