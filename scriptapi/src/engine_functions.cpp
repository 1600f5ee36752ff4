// The Engine family of the script API: resource caches, loading by name,
// textures made empty, the frame bracket and the engine clock. Every
// function takes the engine (g_engine) first.
#include "families.h"
#include "native_values.h"

#include "engine/audiostream.h"
#include "engine/geometry.h"
#include "engine/resourcecache.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/shared.h"
#include "picture/picture.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cstdint>
#include <new>

namespace {

// Clock scales beyond a thousand times real time only make the deltas
// meaningless.
constexpr int32_t kMaxClockScale = 1000000;
// A fixed step longer than ten seconds is no frame step any more.
constexpr int32_t kMaxFixedStep = 100000;

// The engine of the first argument; null raises the null error unless
// accept_null.
SQInteger GetEngine(HSQUIRRELVM vm, SQInteger index, nVantor** engine, bool accept_null = false) {
    return GetObjectArgument(vm, index, kObjectTypeEngine, engine, accept_null);
}

// The current cache of the engine, or null.
nResourceCache* CurrentCache(const nVantor* engine) {
    return engine ? engine->GetResourceCache() : nullptr;
}

// A picture that only the cache keeps dies when the cache lets go of it:
// the handles scripts hold of it go first.
void InvalidateIfLast(nPicture* picture) {
    if (picture && picture->GetRefCount() <= 1) nCObject::InvalidatePointer(picture);
}

// --- Resource caches -----------------------------------------------------------------

SQInteger EngineNewResourceCache(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    return ReturnObject(vm, engine->NewResourceCache(), kObjectTypeResourceCache);
}

SQInteger EngineGetResourceCache(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    return ReturnObject(vm, engine->GetResourceCache(), kObjectTypeResourceCache);
}

SQInteger EngineSetResourceCache(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    nResourceCache* cache = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeResourceCache, &cache)) return error;
    return ReturnObject(vm, engine->SetResourceCache(cache), kObjectTypeResourceCache);
}

SQInteger EngineClearResourceCache(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    nResourceCache* cache = CurrentCache(engine);
    if (!cache) return 0;
    // Sounds belong to the cache alone; pictures may have other holders.
    for (nListNode<nSound*>* node = cache->GetSoundList().GetHead(); node; node = node->next)
        nCObject::InvalidatePointer(node->item);
    for (auto* node = cache->GetPictureList().GetHead(); node; node = node->next)
        if (node->item) InvalidateIfLast(node->item->Get());
    cache->Clear();
    return 0;
}

SQInteger EngineGetCacheGeometryList(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    sq_newarray(vm, 0);
    nResourceCache* cache = CurrentCache(engine);
    if (!cache) return 1;
    for (auto* node = cache->GetGeometryList(0).GetHead(); node; node = node->next) {
        nGeometry* geometry = node->item ? node->item->Get() : nullptr;
        if (!geometry) continue;
        ReturnObject(vm, geometry, kObjectTypeGeometry);
        sq_arrayappend(vm, -2);
    }
    return 1;
}

SQInteger EngineOutputCacheStatistics(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    nResourceCache* cache = CurrentCache(engine);
    if (!cache) return 0;
    *g_log << "[H] "
           << "Engine resource cache statistics\n";
    *g_log << "  - " << cache->GetGeometryList(1).GetCount() << " geometries (CPU),\n";
    *g_log << "  - " << cache->GetGeometryList(0).GetCount() << " geometries (GPU),\n";
    *g_log << "  - " << cache->GetTextureList(1).GetCount() << " textures (CPU),\n";
    *g_log << "  - " << cache->GetTextureList(0).GetCount() << " textures (GPU),\n";
    *g_log << "  - " << cache->GetSoundList().GetCount() << " sounds.\n";
    *g_log << "\n";
    return 0;
}

SQInteger EngineFindTexture(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine, true)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, -1, &name);
    nResourceCache* cache = CurrentCache(engine);
    nTexture* texture = cache ? FindByName(cache->GetTextureList(0), name) : nullptr;
    return ReturnObject(vm, texture, kObjectTypeTexture);
}

SQInteger EngineCacheUnregisterPicture(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, -1, &name);
    nResourceCache* cache = CurrentCache(engine);
    nPicture* picture = cache ? FindByName(cache->GetPictureList(), name) : nullptr;
    if (picture) InvalidateIfLast(picture);
    const bool removed = picture && RemovePicture(cache->GetPictureList(), picture);
    sq_pushbool(vm, removed ? SQTrue : SQFalse);
    return 1;
}

// --- Loading by name ----------------------------------------------------------------------

// What a loader gave, for the script: a resource whose file was missing or
// did not load is cached empty, and the script gets a null object for it.
// The hold keeps an object that nothing else references (a cache bypass)
// alive until the handle has its own reference, and lets it go otherwise.
template <class T>
SQInteger ReturnResource(HSQUIRRELVM vm, T* resource, bool has_content, int32_t type) {
    nSharedPtr<T> hold(resource);
    return ReturnObject(vm, has_content ? resource : nullptr, type);
}

bool PictureHasContent(const nPicture* picture) {
    return picture && picture->GetWidth() > 0 && picture->GetHeight() > 0;
}

// A video texture waits for its stream's first picture with none: its open
// stream is its content, and scripts steer it through the handle.
bool TextureHasContent(const nTexture* texture) {
    const nTextureStreamInterface* stream = texture ? texture->GetStreamInterface() : nullptr;
    return PictureHasContent(texture) || (stream && stream->GetStream());
}

bool GeometryHasContent(const nGeometry* geometry) {
    return geometry && geometry->GetVertexCount() > 0 && geometry->GetPolygonCount() > 0;
}

SQInteger LoadTexture(HSQUIRRELVM vm, bool bypass_cache) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, -1, &name);
    nTexture* texture = engine->LoadTexture(name, 0, bypass_cache);
    return ReturnResource(vm, texture, TextureHasContent(texture), kObjectTypeTexture);
}

SQInteger EngineLoadTexture(HSQUIRRELVM vm) { return LoadTexture(vm, false); }
SQInteger EngineLoadTextureBypassCache(HSQUIRRELVM vm) { return LoadTexture(vm, true); }

SQInteger EngineLoadPicture(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, -1, &name);
    nPicture* picture = engine->LoadPicture(name);
    // Not owned by the script: the cache keeps the picture.
    return ReturnObject(vm, PictureHasContent(picture) ? picture : nullptr, kObjectTypePicture);
}

SQInteger LoadGeometry(HSQUIRRELVM vm, bool bypass_cache) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, -1, &name);
    return ReturnLoadedGeometry(vm, engine->LoadGeometry(name, 0, bypass_cache));
}

SQInteger EngineLoadGeometry(HSQUIRRELVM vm) { return LoadGeometry(vm, false); }
SQInteger EngineLoadGeometryBypassCache(HSQUIRRELVM vm) { return LoadGeometry(vm, true); }

SQInteger EngineLoadSound(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, -1, &name);
    nSound* sound = engine->LoadSound(name);
    return ReturnObject(vm, sound && sound->GetDataSize() > 0 ? sound : nullptr, kObjectTypeSound);
}

// A geometry read from a document the script holds; in no cache. A document
// that does not read as a geometry gives a null object rather than the half
// it read.
SQInteger EngineLoadGeometryFromMetafile(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    nMetaFile* document = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetafile, &document)) return error;
    nGeometry* geometry = new (std::nothrow) nGeometry(engine);
    if (!geometry) {
        *g_log << "[!] "
               << "Failed to allocate geometry to load '" << document->GetFileName() << "'.\n";
        return ReturnObject(vm, nullptr, kObjectTypeGeometry);
    }
    nSharedPtr<nGeometry> hold(geometry);
    const bool read = geometry->Parse(document, document->GetFirstRoot());
    return ReturnObject(vm, read ? geometry : nullptr, kObjectTypeGeometry);
}

SQInteger EngineSetTextureContent(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    nTexture* texture = nullptr;
    if (SQInteger error = GetEngine(vm, -3, &engine)) return error;
    if (SQInteger error = GetObjectArgument(vm, -2, kObjectTypeTexture, &texture)) return error;
    const SQChar* path = nullptr;
    sq_getstring(vm, -1, &path);
    sq_pushbool(vm, engine->SetTextureContent(texture, path) ? SQTrue : SQFalse);
    return 1;
}

// --- Textures made empty ---------------------------------------------------------------

// A zeroed RGBA8 texture of the size, set up for the renderer; the handle
// holds it. Sizes outside 1..16384 give a null object.
SQInteger CreateTexture(HSQUIRRELVM vm, nVantor* engine, int32_t width, int32_t height,
                        uint32_t flags) {
    if (!AcceptPictureSize(width, height, "create a texture of"))
        return ReturnObject(vm, nullptr, kObjectTypeTexture);
    nTexture* texture = new (std::nothrow) nTexture(engine);
    if (!texture) return ReturnObject(vm, nullptr, kObjectTypeTexture);
    nSharedPtr<nTexture> hold(texture);
    // Its pixels are charged whether they stay or go to the renderer.
    const uint64_t bytes =
        uint64_t{4} * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    if (SQInteger error = RefuseUnlessPictureFits(vm, texture, bytes)) return error;
    texture->SetTextureFlags(flags);
    if (!texture->Alloc(static_cast<uint32_t>(width), static_cast<uint32_t>(height), RGBA8))
        return ReturnObject(vm, nullptr, kObjectTypeTexture);
    if (SQInteger error = ChargePicture(vm, texture, bytes)) return error;
    texture->Setup();
    return ReturnObject(vm, texture, kObjectTypeTexture);
}

SQInteger EngineCreateCanvasTexture(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -3, &engine)) return error;
    return CreateTexture(vm, engine, GetIntArgument(vm, -2), GetIntArgument(vm, -1),
                         nTexture::kKeepPixels | nTexture::kDirectUpload);
}

SQInteger EngineCreateTexture(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -4, &engine)) return error;
    return CreateTexture(vm, engine, GetIntArgument(vm, -3), GetIntArgument(vm, -2),
                         scriptapi::Bool(vm, -1) ? nTexture::kDirectUpload : 0);
}

// --- Frame and clock -------------------------------------------------------------------

SQInteger EngineGetToolMode(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    sq_pushinteger(vm, engine->GetToolMode());
    return 1;
}

SQInteger EngineGetRenderer(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    return ReturnObject(vm, engine->GetRenderer(), kObjectTypeRenderer);
}

SQInteger EngineBeginDraw(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    engine->BeginDraw(true, true);
    return 0;
}

SQInteger EngineEndDraw(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    engine->EndDraw(false, false, true);
    return 0;
}

SQInteger EngineResetClock(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    engine->ResetClock();
    return 0;
}

// Thousandths of real time, kept between a stopped clock and a thousand
// times real time.
SQInteger EngineSetClockScale(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine, true)) return error;
    if (!engine) return 0;
    const double asked = GetFloatArgument(vm, -1);
    const int32_t scale = SaturateToInt(asked * 1000.0);
    const int32_t used = scale < 0 ? 0 : scale > kMaxClockScale ? kMaxClockScale : scale;
    if (!(asked * 1000.0 >= 0.0 && asked * 1000.0 <= kMaxClockScale))
        *g_log << "[*] "
               << nString::Format("Clock scale %g is outside 0..%d; %g is used.\n", asked,
                                  kMaxClockScale / 1000, used / 1000.0);
    engine->SetClockScale(used);
    return 0;
}

SQInteger EngineGetClockScale(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -1, &engine)) return error;
    sq_pushfloat(vm, static_cast<SQFloat>(engine->GetClockScale()) / 1000.0f);
    return 1;
}

// A negative step (and a step that is no number) switches the fixed step
// off; the correction starts over either way.
SQInteger EngineSetFixedDeltaFrame(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    const double seconds = GetFloatArgument(vm, -1);
    int32_t step = -1;
    if (seconds >= 0.0) {
        step = SaturateToInt(seconds * 10000.0);
        if (step > kMaxFixedStep) {
            step = kMaxFixedStep;
            *g_log << "[*] "
                   << nString::Format("Fixed frame step %g s is above %d s; %d s is used.\n",
                                      seconds, kMaxFixedStep / 10000, kMaxFixedStep / 10000);
        }
    }
    engine->SetFixedStep(step);
    engine->SetCorrectionRate(-1);
    engine->SetCorrectionAccumulator(0);
    return 0;
}

SQInteger EngineSetFixedFramerateCorrection(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    engine->SetCorrectionRate(GetIntArgument(vm, -1));
    engine->SetCorrectionAccumulator(0);
    return 0;
}

SQInteger EngineEnableLoadCallback(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetEngine(vm, -2, &engine)) return error;
    return 0;
}

// Kept for old scripts: a warning and nothing else.
SQInteger Deprecated(const char* text) {
    *g_log << "[*] " << text;
    return 0;
}

SQInteger EngineSetResourceAutoSetup(HSQUIRRELVM vm) {
    return Deprecated("EngineSetResourceAutoSetup() is deprecated.\n");
}
SQInteger EngineSetupResources(HSQUIRRELVM vm) {
    return Deprecated("EngineSetupResources() is deprecated.\n");
}
SQInteger EngineSetupAllGeometries(HSQUIRRELVM vm) {
    return Deprecated("EngineSetupAllGeometries() is deprecated.\n");
}
SQInteger EngineDeleteTexture(HSQUIRRELVM vm) {
    return Deprecated("EngineDeleteTexture() is obsolete.\n");
}

} // namespace

bool AcceptPictureSize(int32_t width, int32_t height, const char* what) {
    if (width >= 1 && height >= 1 && width <= kMaxScriptPictureSide &&
        height <= kMaxScriptPictureSide && int64_t{width} * height <= kMaxScriptPicturePixels)
        return true;
    *g_log << "[!] "
           << "Cannot " << what << " " << width << "x" << height << " pixels.\n";
    return false;
}

namespace {

constexpr uint64_t kScriptPictureBytes = nSquirrelVM::kMemoryBudget;
static_assert(kScriptPictureBytes == uint64_t{256} << 20, "the error names the size");

SQInteger RefusePicture(HSQUIRRELVM vm) {
    return sq_throwerror(vm, "pictures kept by scripts would take more than 256 MB");
}

} // namespace

SQInteger RefuseUnlessPictureFits(HSQUIRRELVM vm, const nPicture* picture, uint64_t bytes) {
    return picture->FitsScriptAccount(bytes, kScriptPictureBytes) ? 0 : RefusePicture(vm);
}

SQInteger ChargePicture(HSQUIRRELVM vm, nPicture* picture, uint64_t bytes) {
    if (picture->ChargeToScripts(bytes, kScriptPictureBytes)) return 0;
    picture->FreeBuffer();
    picture->ChargeToScripts(0, kScriptPictureBytes);
    return RefusePicture(vm);
}

uint64_t PixelBytes(const nPicture* picture) {
    return picture && picture->HasPixels() ? picture->GetBufferSize() : 0;
}

SQInteger ReturnLoadedGeometry(HSQUIRRELVM vm, nGeometry* geometry) {
    return ReturnResource(vm, geometry, GeometryHasContent(geometry), kObjectTypeGeometry);
}

void RegisterEngineFunctions(HSQUIRRELVM vm) {
    static const nScriptFunctionEntry functions[] = {
        {EngineNewResourceCache, "EngineNewResourceCache", ".x"},
        {EngineNewResourceCache, "EngineNewResourceManagerSet", ".x"},
        {EngineNewResourceCache, "EngineNewResourceSet", ".x"},
        {EngineGetResourceCache, "EngineGetResourceCache", ".x"},
        {EngineGetResourceCache, "EngineGetResourceManagerSet", ".x"},
        {EngineGetResourceCache, "EngineGetResourceSet", ".x"},
        {EngineSetResourceCache, "EngineSetResourceCache", ".xx"},
        {EngineSetResourceCache, "EngineSetResourceManagerSet", ".xx"},
        {EngineSetResourceCache, "EngineSetResourceSet", ".xx"},
        {EngineClearResourceCache, "EngineClearResourceCache", ".x"},
        {EngineClearResourceCache, "EngineDeleteAllResources", ".x"},
        {EngineGetCacheGeometryList, "EngineGetCacheGeometryList", ".x"},
        {EngineGetCacheGeometryList, "EngineGetManagerGeometryList", ".x"},
        {EngineOutputCacheStatistics, "EngineOutputCacheStatistics", ".x"},
        {EngineFindTexture, "EngineFindTexture", ".xs"},
        {EngineCacheUnregisterPicture, "EngineCacheUnregisterPicture", ".xs"},
        {EngineCacheUnregisterPicture, "EngineUnloadPicture", ".xs"},
        {EngineLoadTexture, "EngineLoadTexture", ".xs"},
        {EngineLoadTextureBypassCache, "EngineLoadTextureBypassCache", ".xs"},
        {EngineLoadPicture, "EngineLoadPicture", ".xs"},
        {EngineLoadGeometry, "EngineLoadGeometry", ".xs"},
        {EngineLoadGeometryBypassCache, "EngineLoadGeometryBypassCache", ".xs"},
        {EngineLoadSound, "EngineLoadSound", ".xs"},
        {EngineLoadGeometryFromMetafile, "EngineLoadGeometryFromMetafile", ".xx"},
        {EngineSetTextureContent, "EngineSetTextureContent", ".xxs"},
        {EngineCreateCanvasTexture, "EngineCreateCanvasTexture", ".xnn"},
        {EngineCreateTexture, "EngineCreateTexture", ".xnnb"},
        {EngineGetToolMode, "EngineGetToolMode", ".x"},
        {EngineGetRenderer, "EngineGetRenderer", ".x"},
        {EngineBeginDraw, "EngineBeginDraw", ".x"},
        {EngineEndDraw, "EngineEndDraw", ".x"},
        {EngineResetClock, "EngineResetClock", ".x"},
        {EngineSetClockScale, "EngineSetClockScale", ".xn"},
        {EngineGetClockScale, "EngineGetClockScale", ".x"},
        {EngineSetFixedDeltaFrame, "EngineSetFixedDeltaFrame", ".xn"},
        {EngineSetFixedFramerateCorrection, "EngineSetFixedFramerateCorrection", ".xn"},
        {EngineEnableLoadCallback, "EngineEnableLoadCallback", ".xb"},
        {EngineSetResourceAutoSetup, "EngineSetResourceAutoSetup", ".xb"},
        {EngineSetupResources, "EngineSetupResources", ".x"},
        {EngineSetupAllGeometries, "EngineSetupAllGeometries", ".x"},
        {EngineDeleteTexture, "EngineDeleteTexture", ".xx"},
    };
    RegisterScriptFunctions(vm, functions);
    const nScriptConstantDecl constants[] = {
        {"PlatformWin32", 0},
        {"PlatformLinuxX86", 1},
        {"PlatformNintendoWii", 2},
        {"PlatformUnknown", 65535},
        {"g_platform", 0},
        {"NoTool", 0},
        {"ToolEdit", 1},
        {"ToolPreview", 2},
        {"ToolProjectPreview", 3},
    };
    RegisterScriptConstants(vm, constants);
}
