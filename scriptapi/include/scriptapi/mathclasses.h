// The native script classes Vector, Matrix3 and Matrix4. Each instance
// carries its own heap copy of its value (4, 9 or 16 floats), freed with the
// instance; members that compute return new instances and leave "this"
// alone (only _set, Set, SetRow, SetColumn and RotationFromMatrix3 change
// it).
//
// Element names of the matrices: "m" followed by two digits a and b names
// element 4a + b of an nMatrix4 (3a + b of an nMatrix3), the coefficient of
// input component b in output component a.
#pragma once

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "script/binding.h"
#include "squirrel/squirrel.h"

// The declarations; their addresses are the classes' type tags.
const nScriptClassDecl* GetVectorClassDecl();
const nScriptClassDecl* GetMatrix3ClassDecl();
const nScriptClassDecl* GetMatrix4ClassDecl();

// Creates Vector in the root table.
bool RegisterVectorClass(HSQUIRRELVM vm);
// Creates Matrix3, then Matrix4; the result is that of Matrix4.
bool RegisterMatrixClasses(HSQUIRRELVM vm);

// Leave a new instance holding a copy of the value on the stack, made
// without running the constructor; false (nothing pushed) when it cannot
// be made.
bool PushVectorInstance(HSQUIRRELVM vm, const nVector& value);
bool PushMatrix3Instance(HSQUIRRELVM vm, const nMatrix3& value);
bool PushMatrix4Instance(HSQUIRRELVM vm, const nMatrix4& value);

// The value carried by the instance at index; null for a value of another
// kind and for an instance that carries none.
nVector* GetVectorInstance(HSQUIRRELVM vm, SQInteger index);
nMatrix3* GetMatrix3Instance(HSQUIRRELVM vm, SQInteger index);
nMatrix4* GetMatrix4Instance(HSQUIRRELVM vm, SQInteger index);
