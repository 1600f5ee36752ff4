// The families of native functions whose code lives in this library; the
// registration frame installs them as the families' registrars from the
// start.
#pragma once

#include "squirrel/squirrel.h"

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
