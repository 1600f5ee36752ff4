// The families of native functions whose code lives in this library; the
// registration frame installs them as the families' registrars from the
// start.
#pragma once

#include "foundation/mathutil.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "squirrel/squirrel.h"

#include <cstdint>

// __Assert, the arithmetic, identity, shell and file functions.
void RegisterRootFunctions(HSQUIRRELVM vm);
// The Engine family: caches, loaders, textures, frame and clock.
void RegisterEngineFunctions(HSQUIRRELVM vm);
// The Math family: directions, rotation matrices, Euler angles and
// transformations.
void RegisterMathBindings(HSQUIRRELVM vm);
// The Raytracer family; also installs the deleter of the raytracers scripts
// own.
void RegisterRaytracerBindings(HSQUIRRELVM vm);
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

// The Item family: identity, state, casts, registry, command lists, script
// units, transform, hierarchy and physics of the items of 3D scenes.
void RegisterItemFunctions(HSQUIRRELVM vm);
// The CollisionShape and Constraint families.
void RegisterCollisionShapeFunctions(HSQUIRRELVM vm);
void RegisterConstraintFunctions(HSQUIRRELVM vm);

// The Object, Camera (with the Visibility constants), Group and Instance
// families.
void RegisterObjectBindings(HSQUIRRELVM vm);
void RegisterCameraBindings(HSQUIRRELVM vm);
void RegisterGroupBindings(HSQUIRRELVM vm);
void RegisterInstanceBindings(HSQUIRRELVM vm);
// The item motion functions (the end of the Item family's names), the
// Motion family with the channel constants, and the AnimationSource family
// with the loop modes; the last installs the deleter of the source sets
// scripts own.
void RegisterItemMotionFunctions(HSQUIRRELVM vm);
void RegisterMotionFunctions(HSQUIRRELVM vm);
void RegisterAnimationSourceFunctions(HSQUIRRELVM vm);
// The AIPath family, then NullPath.
void RegisterAIPathFunctions(HSQUIRRELVM vm);
// The Emitter and Trigger families.
void RegisterEmitterBindings(HSQUIRRELVM vm);
void RegisterTriggerBindings(HSQUIRRELVM vm);
// The Renderer family (also installs the deleter of the raster fonts scripts
// own), the Light family and the Material family with NullMaterial.
void RegisterRendererFunctions(HSQUIRRELVM vm);
void RegisterLightBindings(HSQUIRRELVM vm);
void RegisterMaterialBindings(HSQUIRRELVM vm);
// The Scene family: its 74 names, the render, load and import flags, then
// NullItem.
void RegisterSceneBindings(HSQUIRRELVM vm);

// The Mixer family (with EngineGetMixer first), then its loop, state and
// channel constants.
void RegisterMixerBindings(HSQUIRRELVM vm);
// The Picture family, then the blit modes.
void RegisterPictureBindings(HSQUIRRELVM vm);
// The Texture (with StreamPlaying, StreamPaused and NullTexture), Sound and
// Geometry families.
void RegisterTextureBindings(HSQUIRRELVM vm);
void RegisterSoundBindings(HSQUIRRELVM vm);
void RegisterGeometryBindings(HSQUIRRELVM vm);

// The largest side of a picture or texture a script may make, and the most
// pixels (8192 x 8192, 256 MB of RGBA8): larger ones would only ask for
// gigabytes, and a resampling or filter of them would hold the frame for
// minutes.
inline constexpr int32_t kMaxScriptPictureSide = 16384;
inline constexpr int64_t kMaxScriptPicturePixels = int64_t{1} << 26;
// Whether a script may have a picture of width x height (each 1..16384, at
// most 2^26 pixels); otherwise logs "Cannot <what> <width>x<height>
// pixels." and answers false.
bool AcceptPictureSize(int32_t width, int32_t height, const char* what);

// Raises "the scenes hold <n> items, the most they may" when the scenes
// refused an item for their limit since refused_before (what
// nScene::GetRefusedItemCount said before the call made items); 0 when
// none was refused.
SQInteger RefuseWhenItemsRefused(HSQUIRRELVM vm, uint64_t refused_before);

class nPicture;
// The pixels of the pictures and textures scripts make and size count on
// one account for the run, as large as the script memory budget: past it
// the call is refused with the error "pictures kept by scripts would take
// more than 256 MB".
// Raises that error unless the picture may hold bytes; 0 when it may.
SQInteger RefuseUnlessPictureFits(HSQUIRRELVM vm, const nPicture* picture, uint64_t bytes);
// After a call changed what the picture holds, makes its part of the
// account bytes; when that does not fit, the pixels go and the error is
// raised. 0 when charged.
SQInteger ChargePicture(HSQUIRRELVM vm, nPicture* picture, uint64_t bytes);
// What a picture's pixels take, or nothing without pixels.
uint64_t PixelBytes(const nPicture* picture);

class nWindowSystemFont;
struct nTextStyle;
// The font a name gives: that registered font, else the default font.
nWindowSystemFont* FontNamed(const char* name);
// Applies a text-parameter table at index to a style; unknown keys and
// values are reported and the other keys still apply.
void ReadTextParameters(HSQUIRRELVM vm, SQInteger table, nTextStyle* style);

class nPhysicItem;
// The physic item of the Item handle that is the first argument; null for an
// item of a scene without a physics world (the functions then do nothing).
SQInteger GetItemPhysicArgument(HSQUIRRELVM vm, nPhysicItem** physic);

// A Vector argument for the families that hand values to the scene and the
// physics: w set to 1, NaN components read as 0 and the others clamped to
// +-kMaxCoordinate, so that no value the script makes up reaches a
// transform or a rigid body as an overflow. The Vector errors otherwise.
inline constexpr float kMaxCoordinate = 1.0e9f;
// A coordinate the script gave: NaN read as 0, magnitudes clamped.
inline float ClampCoordinate(float value) {
    return value != value ? 0.0f : Clamp(value, -kMaxCoordinate, kMaxCoordinate);
}
SQInteger GetFiniteVectorArgument(HSQUIRRELVM vm, SQInteger index, nVector* out);
// A colour given as a Vector with its four components kept: NaN read as 0,
// magnitudes clamped, so no script value reaches a colour as a NaN.
SQInteger GetFiniteColourArgument(HSQUIRRELVM vm, SQInteger index, nVector* out);
// A number argument the same way: NaN reads as 0, magnitudes clamped.
float GetFiniteFloatArgument(HSQUIRRELVM vm, SQInteger index);
// The same for every element of a Matrix3 or Matrix4 argument.
SQInteger GetFiniteMatrix3Argument(HSQUIRRELVM vm, SQInteger index, nMatrix3* out);
SQInteger GetFiniteMatrix4Argument(HSQUIRRELVM vm, SQInteger index, nMatrix4* out);

class nMetaFile;
// The registries of keys scripts read and write (items, the renderer): the
// key path at path_index and the value after it. A bool, integer, float or
// string is stored as such; any other value creates the tag without a value
// and logs "Incorrect binding argument count.". Paths deeper than documents
// may nest create nothing.
void SetRegistryKey(HSQUIRRELVM vm, nMetaFile& registry, SQInteger path_index);
// The value of the key path at path_index as its own type; -1 for a missing
// key or one without a value.
SQInteger ReturnRegistryKey(HSQUIRRELVM vm, nMetaFile& registry, SQInteger path_index);

class nScriptUnit;
class nScriptedObject;
// The unit's instance as the script value it is; a unit of another machine
// (or of one that has closed) raises "Script unit is not open".
SQInteger ReturnScriptInstance(HSQUIRRELVM vm, const nScriptUnit* unit);
// The first unit of the holder whose class name is exactly class_name, or
// null.
const nScriptUnit* FindScriptUnitOfClass(const nScriptedObject& holder, const char* class_name);

class nMItem;
template <class T> class nList;
// An array of Item handles of the items of the list, in its order; with
// children_only, of those whose parent is parent.
SQInteger ReturnItems(HSQUIRRELVM vm, const nList<nMItem*>& items, const nMItem* parent = nullptr,
                      bool children_only = false);

// Single results of the families; each returns the native's result count.
namespace scriptresult {
inline SQInteger Float(HSQUIRRELVM vm, float value) {
    sq_pushfloat(vm, value);
    return 1;
}
inline SQInteger Int(HSQUIRRELVM vm, int32_t value) {
    sq_pushinteger(vm, value);
    return 1;
}
inline SQInteger Bool(HSQUIRRELVM vm, bool value) {
    sq_pushbool(vm, value ? SQTrue : SQFalse);
    return 1;
}
SQInteger Vector(HSQUIRRELVM vm, const nVector& value);
} // namespace scriptresult
