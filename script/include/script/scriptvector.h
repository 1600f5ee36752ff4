// The script class Vector, as far as the engine's own callbacks need it:
// scripts build one from up to four numbers and read and write its
// components by key ("x", "y", "z", "w", or "r", "g", "b", "a", or 0 to 3).
// Each instance carries its own heap copy of an nVector. The script API
// registers the class with its full set of members through the same
// declaration table.
#pragma once

#include "foundation/vector.h"
#include "script/binding.h"

// The class declaration; its address is the instances' type tag.
const nScriptClassDecl* GetVectorClassDecl();
// Creates the class in the root table.
bool RegisterVectorClass(HSQUIRRELVM vm);
// Leaves a new instance holding v on the stack, without running the
// constructor; false (nothing pushed) when it cannot be made.
bool PushVectorInstance(HSQUIRRELVM vm, const nVector& v);
// The vector of the Vector instance at the index; null for anything else.
nVector* GetVectorInstance(HSQUIRRELVM vm, SQInteger index);
