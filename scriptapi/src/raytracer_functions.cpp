// The Raytracer family of the script API: scripts create the offline
// raytracer, give it a scene, change its settings and render the scene's
// current camera into a TGA file. The raytracer belongs to its script
// object and goes with the last reference to it.
#include "families.h"

#include "foundation/log.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "raytracer/raytracer.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <new>

namespace {

void DeleteRaytracer(void* pointer) {
    nCObject::InvalidatePointer(pointer);
    delete static_cast<nRaytracer*>(pointer);
}

SQInteger GetRaytracer(HSQUIRRELVM vm, nRaytracer** raytracer) {
    return GetObjectArgument(vm, 2, kObjectTypeRaytracer, raytracer);
}

bool GetBool(HSQUIRRELVM vm, SQInteger index) {
    SQBool value = SQFalse;
    sq_getbool(vm, index, &value);
    return value != SQFalse;
}

SQInteger EngineNewRaytracer(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeEngine, &engine)) return error;
    return ReturnObject(vm, new (std::nothrow) nRaytracer(engine), kObjectTypeRaytracer, true);
}

SQInteger RaytracerDeleteSelf(HSQUIRRELVM vm) {
    *g_log << "[*] "
           << "RaytracerDeleteSelf() is now obsolete, you can remove this call.\n";
    return 0;
}

// Each setter changes its own fields of the current record and applies the
// whole record again.
template <class Edit>
SQInteger EditSettings(HSQUIRRELVM vm, Edit edit) {
    nRaytracer* raytracer = nullptr;
    if (SQInteger error = GetRaytracer(vm, &raytracer)) return error;
    nRaytracerSettings settings = raytracer->GetSettings();
    edit(settings);
    raytracer->SetSettings(settings);
    return 0;
}

SQInteger RaytracerSetAntialias(HSQUIRRELVM vm) {
    return EditSettings(vm, [vm](nRaytracerSettings& settings) {
        settings.Antialias = GetBool(vm, 3);
        settings.AASubSamples = GetIntArgument(vm, 4);
        settings.AAThreshold = GetFloatArgument(vm, 5);
        settings.AAJitter = GetBool(vm, 6);
    });
}

SQInteger RaytracerSetGlobalIllum(HSQUIRRELVM vm) {
    return EditSettings(vm, [vm](nRaytracerSettings& settings) {
        settings.GlobalIllum = GetBool(vm, 3);
        settings.GIDirections = GetIntArgument(vm, 4);
        settings.GIBounces = GetIntArgument(vm, 5);
    });
}

SQInteger RaytracerSetInterlace(HSQUIRRELVM vm) {
    return EditSettings(vm, [vm](nRaytracerSettings& settings) {
        settings.Interlace = GetBool(vm, 3);
        settings.StartField = GetBool(vm, 4);
    });
}

SQInteger RaytracerStartInterlacedSequence(HSQUIRRELVM vm) {
    nRaytracer* raytracer = nullptr;
    if (SQInteger error = GetRaytracer(vm, &raytracer)) return error;
    raytracer->StartInterlacedSequence();
    return 0;
}

SQInteger RaytracerSetScene(HSQUIRRELVM vm) {
    nRaytracer* raytracer = nullptr;
    nScene* scene = nullptr;
    if (SQInteger error = GetRaytracer(vm, &raytracer)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeScene, &scene)) return error;
    return scriptresult::Bool(vm, raytracer->SetScene(scene));
}

SQInteger RaytracerTrace(HSQUIRRELVM vm) {
    nRaytracer* raytracer = nullptr;
    if (SQInteger error = GetRaytracer(vm, &raytracer)) return error;
    const SQChar* path = nullptr;
    sq_getstring(vm, 3, &path);
    const int32_t width = GetIntArgument(vm, 4);
    const int32_t height = GetIntArgument(vm, 5);
    nPicture picture;
    bool written = false;
    // The first field of an interlaced pair leaves the picture empty.
    if (raytracer->Trace(&picture, width, height) && picture.GetWidth() > 0 &&
        picture.GetHeight() > 0 && picture.HasPixels())
        written = SavePictureToTGA(path ? path : "", picture);
    picture.Clear();
    return scriptresult::Bool(vm, written);
}

constexpr nScriptFunctionEntry kRaytracerFunctions[] = {
    {EngineNewRaytracer, "EngineNewRaytracer", ".x"},
    {RaytracerDeleteSelf, "RaytracerDeleteSelf", ".x"},
    {RaytracerSetAntialias, "RaytracerSetAntialias", ".xbinb"},
    {RaytracerSetGlobalIllum, "RaytracerSetGlobalIllum", ".xbii"},
    {RaytracerSetInterlace, "RaytracerSetInterlace", ".xbb"},
    {RaytracerStartInterlacedSequence, "RaytracerStartInterlacedSequence", ".x"},
    {RaytracerSetScene, "RaytracerSetScene", ".xx"},
    {RaytracerTrace, "RaytracerTrace", ".xsii"},
};

} // namespace

void RegisterRaytracerBindings(HSQUIRRELVM vm) {
    SetCObjectDeleter(kObjectTypeRaytracer, DeleteRaytracer);
    RegisterScriptFunctions(vm, kRaytracerFunctions);
}
