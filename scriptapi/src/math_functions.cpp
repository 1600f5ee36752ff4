// The Math family of the script API: conversions between directions,
// rotation matrices, Euler angles and transformations.
#include "families.h"

#include "foundation/matrix.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

namespace {

// Arguments are read with their w taken as 1.
SQInteger GetPointArgument(HSQUIRRELVM vm, SQInteger index, nVector* out) {
    if (SQInteger error = GetVectorArgument(vm, index, out)) return error;
    out->w = 1.0f;
    return 0;
}

SQInteger MatrixToEuler(HSQUIRRELVM vm) {
    nMatrix3 m;
    if (SQInteger error = GetMatrix3Argument(vm, 2, &m)) return error;
    int32_t order = GetIntArgument(vm, 3);
    if (order < RotationOrderZYX || order > RotationOrderXY) order = RotationOrderYXZ;
    PushVector(vm, m.AsEuler(order));
    return 1;
}

SQInteger EulerFromDirection(HSQUIRRELVM vm) {
    nVector direction;
    if (SQInteger error = GetPointArgument(vm, 2, &direction)) return error;
    PushVector(vm, nMatrix3::FromDirection(direction).AsEuler(RotationOrderYXZ));
    return 1;
}

SQInteger RotationMatrixFromDirection(HSQUIRRELVM vm) {
    nVector direction;
    if (SQInteger error = GetPointArgument(vm, 2, &direction)) return error;
    PushMatrix3(vm, nMatrix3::FromDirection(direction));
    return 1;
}

SQInteger TransformationMatrix(HSQUIRRELVM vm) {
    nVector position, rotation, scale, offset;
    if (SQInteger error = GetPointArgument(vm, 2, &position)) return error;
    if (SQInteger error = GetPointArgument(vm, 3, &rotation)) return error;
    if (SQInteger error = GetPointArgument(vm, 4, &scale)) return error;
    if (SQInteger error = GetPointArgument(vm, 5, &offset)) return error;
    PushMatrix4(vm, nMatrix4::ComposeEuler(position, rotation, scale, &offset));
    return 1;
}

constexpr nScriptFunctionEntry kMathFunctions[] = {
    {MatrixToEuler, "MatrixToEuler", ".xi"},
    {EulerFromDirection, "EulerFromDirection", ".x"},
    {RotationMatrixFromDirection, "RotationMatrixFromDirection", ".x"},
    {TransformationMatrix, "TransformationMatrix", ".xxxx"},
};

} // namespace

void RegisterMathBindings(HSQUIRRELVM vm) { RegisterScriptFunctions(vm, kMathFunctions); }
