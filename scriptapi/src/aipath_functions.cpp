// The AIPath family of the script API: loading a scene's AI paths, finding
// them by name, placing them, positions along them and closest points.
// Path handles never own their path: the scene's AI world does, and
// invalidates the handles when it lets the paths go.
#include "families.h"

#include "scene/aiworld.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cmath>

namespace {

SQInteger GetPath(HSQUIRRELVM vm, nAIPath** out) {
    return GetObjectArgument(vm, 2, kObjectTypePath, out);
}

SQInteger SceneLoadAIPath(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeScene, &scene, true)) return error;
    const SQChar* file = nullptr;
    sq_getstring(vm, 3, &file);
    if (scene) scene->GetAIWorld().LoadPaths(file ? file : "");
    return 0;
}

SQInteger SceneFindAIPath(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeScene, &scene, true)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, 3, &name);
    return ReturnObject(vm, scene ? scene->GetAIWorld().FindPath(name ? name : "") : nullptr,
                        kObjectTypePath);
}

SQInteger AIPathGetMotion(HSQUIRRELVM vm) {
    nAIPath* path = nullptr;
    if (SQInteger error = GetPath(vm, &path)) return error;
    return ReturnObject(vm, &path->GetMotion(), kObjectTypeMotion);
}

SQInteger AIPathGetMatrix(HSQUIRRELVM vm) {
    nAIPath* path = nullptr;
    if (SQInteger error = GetPath(vm, &path)) return error;
    PushMatrix4(vm, path->GetMatrix());
    return 1;
}

SQInteger AIPathSetMatrix(HSQUIRRELVM vm) {
    nAIPath* path = nullptr;
    nMatrix4 matrix;
    if (SQInteger error = GetPath(vm, &path)) return error;
    if (SQInteger error = GetFiniteMatrix4Argument(vm, 3, &matrix)) return error;
    path->SetMatrix(matrix);
    return 0;
}

// A time that is no number reads as 0; the motion repeats over its range,
// so any finite time has a position.
SQInteger AIPathGetPosition(HSQUIRRELVM vm) {
    nAIPath* path = nullptr;
    if (SQInteger error = GetPath(vm, &path)) return error;
    float time = GetFloatArgument(vm, 3);
    if (!std::isfinite(time)) time = 0.0f;
    nVector position(0.0f, 0.0f, 0.0f, 1.0f);
    path->GetPosition(time, &position);
    position.w = 1.0f;
    return scriptresult::Vector(vm, position);
}

// The query as the script sees it: the point starts at the origin, which
// a path without segments places by its matrix.
SQInteger ClosestPoint(HSQUIRRELVM vm, bool want_time) {
    nAIPath* path = nullptr;
    nVector position;
    if (SQInteger error = GetPath(vm, &path)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &position)) return error;
    nVector point(0.0f, 0.0f, 0.0f, 1.0f);
    float time = 0.0f;
    if (!path->GetClosestPoint(position, &point, &time))
        point = nVector(0.0f, 0.0f, 0.0f, 1.0f).ApplyMatrix(path->GetMatrix());
    if (want_time) return scriptresult::Float(vm, time);
    point.w = 1.0f;
    return scriptresult::Vector(vm, point);
}

SQInteger AIPathGetClosestPoint(HSQUIRRELVM vm) { return ClosestPoint(vm, false); }
SQInteger AIPathGetClosestTime(HSQUIRRELVM vm) { return ClosestPoint(vm, true); }

} // namespace

void RegisterAIPathFunctions(HSQUIRRELVM vm) {
    const nScriptFunctionEntry functions[] = {
        {SceneLoadAIPath, "SceneLoadAIPath", ".xs"},
        {SceneFindAIPath, "SceneFindAIPath", ".xs"},
        {SceneFindAIPath, "SceneAIPathFind", ".xs"},
        {AIPathGetMotion, "AIPathGetMotion", ".x"},
        {AIPathGetMatrix, "AIPathGetMatrix", ".x"},
        {AIPathSetMatrix, "AIPathSetMatrix", ".xx"},
        {AIPathGetPosition, "AIPathGetPosition", ".xn"},
        {AIPathGetClosestPoint, "AIPathGetClosestPosition", ".xx"},
        {AIPathGetClosestPoint, "AIPathGetClosestPoint", ".xx"},
        {AIPathGetClosestTime, "AIPathGetClosestTime", ".xx"},
    };
    RegisterScriptFunctions(vm, functions);
    RegisterTypedNullObject(vm, "NullPath", kObjectTypePath);
}
