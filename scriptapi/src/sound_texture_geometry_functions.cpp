// The Sound, Texture and Geometry families of the script API: a sound's
// length, a texture's video stream and the upload of its pixels, and a
// geometry's name, bounds, materials and preparation for drawing.
#include "families.h"
#include "native_values.h"

#include "engine/audiostream.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/renderer.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "scene/octree.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cstdint>
#include <limits>

namespace {

using namespace scriptapi;

// --- Sound -------------------------------------------------------------------------------

// Milliseconds of the sample; a sample without a rate has no duration (0)
// rather than a division by zero, and lengths past the integer range are
// held at its end.
SQInteger SoundGetDuration(HSQUIRRELVM vm) {
    nSound* sound = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeSound, &sound)) return error;
    const int64_t rate = sound->GetFormat().rate;
    const int64_t milliseconds =
        rate > 0 ? int64_t{sound->GetFrameCount()} * 1000 / rate : 0;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    return scriptresult::Int(vm, static_cast<int32_t>(milliseconds < kMax ? milliseconds : kMax));
}

// --- Texture ------------------------------------------------------------------------------

SQInteger GetTexture(HSQUIRRELVM vm, nTexture** texture) {
    return GetObjectArgument(vm, 2, kObjectTypeTexture, texture);
}

SQInteger TextureSetStreamState(HSQUIRRELVM vm) {
    nTexture* texture = nullptr;
    if (SQInteger error = GetTexture(vm, &texture)) return error;
    texture->SetStreamState(Int(vm, 3));
    return 0;
}

// A texture that is no video texture has nothing to rewind.
SQInteger TextureRewindStream(HSQUIRRELVM vm) {
    nTexture* texture = nullptr;
    if (SQInteger error = GetTexture(vm, &texture)) return error;
    nTextureStreamInterface* stream_interface = texture->GetStreamInterface();
    kMX_Stream* stream = stream_interface ? stream_interface->GetStream() : nullptr;
    if (stream) stream->Rewind();
    return 0;
}

// The texture seen as its picture. The handle holds the texture, so that
// the picture outlives a texture handle the script lets go of first.
SQInteger TextureGetPicture(HSQUIRRELVM vm) {
    nTexture* texture = nullptr;
    if (SQInteger error = GetTexture(vm, &texture)) return error;
    return ReturnObject(vm, static_cast<nPicture*>(texture), kObjectTypePicture, true);
}

// The renderer takes RGBA8 rows; pixels of another layout go through a
// converted copy rather than being read as what they are not.
SQInteger TextureUpdate(HSQUIRRELVM vm) {
    nTexture* texture = nullptr;
    if (SQInteger error = GetTexture(vm, &texture)) return error;
    nRenderer* renderer = texture->GetEngine() ? texture->GetEngine()->GetRenderer() : nullptr;
    if (!texture->HasPixels()) {
        *g_log << "[!] "
               << "Cannot update texture, CPU-side data missing.\n";
        return 0;
    }
    if (!renderer) return 0;
    const int width = static_cast<int>(texture->GetWidth());
    const int height = static_cast<int>(texture->GetHeight());
    if (!texture->GetFormat().IsDifferent(RGBA8)) {
        renderer->UpdateTexture(texture, texture->GetPixels(), width, height, 0, 0);
        return 0;
    }
    nPicture rows(*texture);
    if (rows.Convert(RGBA8) && rows.HasPixels())
        renderer->UpdateTexture(texture, rows.GetPixels(), width, height, 0, 0);
    return 0;
}

// --- Geometry -----------------------------------------------------------------------------

SQInteger GetGeometry(HSQUIRRELVM vm, nGeometry** geometry) {
    return GetObjectArgument(vm, 2, kObjectTypeGeometry, geometry);
}

SQInteger GeometryGetName(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    sq_pushstring(vm, geometry->GetName().CStr(), -1);
    return 1;
}

SQInteger GeometrySetHidden(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    const uint32_t flags = geometry->GetFlags();
    geometry->SetFlags(Bool(vm, 3) ? flags | nGeometry::kFlagHidden
                                   : flags & ~nGeometry::kFlagHidden);
    return 0;
}

// Only geometries of more than four of the renderer's batches gain from
// being split into an octree.
SQInteger GeometryOptimize(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    nRenderer* renderer = geometry->GetEngine() ? geometry->GetEngine()->GetRenderer() : nullptr;
    const int64_t batch = renderer ? renderer->GetOptimalBatchSize() : 0;
    if (batch > 0 && int64_t{geometry->GetPolygonCount()} > 4 * batch)
        BuildOctree(geometry, static_cast<int32_t>(batch));
    return 0;
}

SQInteger GeometrySetup(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    geometry->Setup();
    return 0;
}

SQInteger GeometryGetMinMax(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    nMinMax box;
    PushMinMax(vm, *geometry->GetMinMax(&box));
    return 1;
}

SQInteger GeometryGetMaterialList(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    sq_newarray(vm, 0);
    for (uint32_t i = 0; i < geometry->GetMaterialCount(); ++i) {
        ReturnObject(vm, geometry->GetMaterialFromIndex(i), kObjectTypeMaterial);
        sq_arrayappend(vm, -2);
    }
    return 1;
}

SQInteger GeometryGetMaterialCount(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    return scriptresult::Int(vm, static_cast<int32_t>(geometry->GetMaterialCount()));
}

SQInteger GeometryGetMaterial(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    const char* name = String(vm, 3);
    return ReturnObject(vm, geometry->GetMaterial(name ? name : ""), kObjectTypeMaterial);
}

// A negative index is out of range like any other: material 0.
SQInteger GeometryGetMaterialFromIndex(HSQUIRRELVM vm) {
    nGeometry* geometry = nullptr;
    if (SQInteger error = GetGeometry(vm, &geometry)) return error;
    const int32_t index = Int(vm, 3);
    const uint32_t slot = index < 0 ? geometry->GetMaterialCount() : static_cast<uint32_t>(index);
    return ReturnObject(vm, geometry->GetMaterialFromIndex(slot), kObjectTypeMaterial);
}

} // namespace

void RegisterSoundBindings(HSQUIRRELVM vm) {
    static const nScriptFunctionEntry functions[] = {
        {SoundGetDuration, "SoundGetDuration", ".x"},
    };
    RegisterScriptFunctions(vm, functions);
}

void RegisterTextureBindings(HSQUIRRELVM vm) {
    static const nScriptFunctionEntry functions[] = {
        {TextureSetStreamState, "TextureSetStreamState", ".xi"},
        {TextureRewindStream, "TextureRewindStream", ".x"},
        {TextureGetPicture, "TextureGetPicture", ".x"},
        {TextureUpdate, "TextureUpdate", ".x"},
    };
    RegisterScriptFunctions(vm, functions);
    const nScriptConstantDecl constants[] = {
        {"StreamPlaying", nTextureStreamInterface::StreamPlaying},
        {"StreamPaused", nTextureStreamInterface::StreamPaused},
    };
    RegisterScriptConstants(vm, constants);
    RegisterTypedNullObject(vm, "NullTexture", kObjectTypeTexture);
}

void RegisterGeometryBindings(HSQUIRRELVM vm) {
    static const nScriptFunctionEntry functions[] = {
        {GeometryGetName, "GeometryGetName", ".x"},
        {GeometrySetHidden, "GeometrySetHidden", ".xb"},
        {GeometryOptimize, "GeometryOptimize", ".x"},
        {GeometrySetup, "GeometrySetup", ".x"},
        {GeometryGetMinMax, "GeometryGetMinMax", ".x"},
        {GeometryGetMaterialList, "GeometryGetMaterialList", ".x"},
        {GeometryGetMaterialCount, "GeometryGetMaterialCount", ".x"},
        {GeometryGetMaterial, "GeometryGetMaterial", ".xs"},
        {GeometryGetMaterialFromIndex, "GeometryGetMaterialFromIndex", ".xi"},
    };
    RegisterScriptFunctions(vm, functions);
}
