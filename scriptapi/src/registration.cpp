#include "scriptapi/registration.h"

#include "foundation/clock.h"
#include "foundation/strings.h"
#include "foundation/thread.h"
#include "script/cobject.h"
#include "scriptapi/families.h"
#include "scriptapi/mathclasses.h"

#include "families.h"

#include <array>
#include <unordered_map>

namespace {

using nFamilyTable = std::array<nScriptFamilyRegistrar, kScriptFamilyCount>;

// The families this library holds; those of libraries above it (the
// project's) install themselves.
constexpr nFamilyTable BuiltInFamilies() {
    nFamilyTable families{};
    families[kScriptFamilyRoot] = RegisterRootFunctions;
    families[kScriptFamilyEngine] = RegisterEngineFunctions;
    families[kScriptFamilyInput] = RegisterInputBindings;
    families[kScriptFamilyUI] = RegisterUIBindings;
    families[kScriptFamilySystem] = RegisterSystemFunctions;
    families[kScriptFamilyMetafile] = RegisterMetafileFunctions;
    families[kScriptFamilyThreadedLoading] = RegisterThreadedLoadingFunctions;
    families[kScriptFamilyItem] = RegisterItemFunctions;
    families[kScriptFamilyCollisionShape] = RegisterCollisionShapeFunctions;
    families[kScriptFamilyConstraint] = RegisterConstraintFunctions;
    families[kScriptFamilyObject] = RegisterObjectBindings;
    families[kScriptFamilyCamera] = RegisterCameraBindings;
    families[kScriptFamilyGroup] = RegisterGroupBindings;
    families[kScriptFamilyInstance] = RegisterInstanceBindings;
    families[kScriptFamilyTrigger] = RegisterTriggerBindings;
    families[kScriptFamilyAIPath] = RegisterAIPathFunctions;
    families[kScriptFamilyMotion] = RegisterMotionFunctions;
    families[kScriptFamilyAnimationSource] = RegisterAnimationSourceFunctions;
    families[kScriptFamilyEmitter] = RegisterEmitterBindings;
    families[kScriptFamilyScene] = RegisterSceneBindings;
    families[kScriptFamilyMath] = RegisterMathBindings;
    families[kScriptFamilyRaytracer] = RegisterRaytracerBindings;
    families[kScriptFamilyRenderer] = RegisterRendererFunctions;
    families[kScriptFamilyLight] = RegisterLightBindings;
    families[kScriptFamilyMaterial] = RegisterMaterialBindings;
    families[kScriptFamilyMixer] = RegisterMixerBindings;
    families[kScriptFamilyPicture] = RegisterPictureBindings;
    families[kScriptFamilyTexture] = RegisterTextureBindings;
    families[kScriptFamilySound] = RegisterSoundBindings;
    families[kScriptFamilyGeometry] = RegisterGeometryBindings;
    return families;
}

nFamilyTable g_families = BuiltInFamilies();

// The class is made when a machine opens, so its members have their
// functions before any program reaches main.
[[maybe_unused]] const bool g_cobject_members_installed = (InstallCObjectMembers(), true);

// Machines may open on loading threads too.
nMutex g_registered_mutex;
std::vector<std::pair<std::string, std::string>> g_registered;
// Where each name sits in g_registered: every machine registers about a
// thousand functions, and a scan of the list per name made each start pay
// for half a million comparisons.
std::unordered_map<std::string, size_t> g_registered_index;

void NoteRegistered(const char* name, const char* type_mask) {
    nMutexLock lock(&g_registered_mutex);
    const char* mask = type_mask ? type_mask : "";
    const auto [slot, added] = g_registered_index.try_emplace(name, g_registered.size());
    if (added)
        g_registered.emplace_back(slot->first, mask);
    else
        g_registered[slot->second].second = mask;
}

void RunFamily(HSQUIRRELVM vm, nScriptFamily family) {
    if (g_families[family]) g_families[family](vm);
}

// "EngineType" and the display name without its blanks ("Deleted native"
// gives "EngineTypeDeletednative").
nString EngineTypeConstantName(int32_t type) {
    return nString("EngineType").Concat(nString(GetObjectTypeName(type)).StripChar(' '));
}

} // namespace

bool SetScriptFamilyRegistrar(nScriptFamily family, nScriptFamilyRegistrar registrar) {
    if (family < 0 || family >= kScriptFamilyCount) return false;
    g_families[family] = registrar;
    return true;
}

nScriptFamilyRegistrar GetScriptFamilyRegistrar(nScriptFamily family) {
    if (family < 0 || family >= kScriptFamilyCount) return nullptr;
    return g_families[family];
}

void RegisterScriptFunction(HSQUIRRELVM vm, SQFUNCTION function, const char* name,
                            const char* type_mask) {
    if (!vm || !function || !name) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, function, 0);
    sq_setnativeclosurename(vm, -1, name);
    sq_setparamscheck(vm, SQ_MATCHTYPEMASKSTRING, type_mask);
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
    NoteRegistered(name, type_mask);
}

std::vector<std::pair<std::string, std::string>> GetRegisteredScriptFunctions() {
    nMutexLock lock(&g_registered_mutex);
    return g_registered;
}

void RegisterScriptConstant(HSQUIRRELVM vm, const char* name, int32_t value) {
    if (!vm || !name) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_pushinteger(vm, value);
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
}

void RegisterTypedNullObject(HSQUIRRELVM vm, const char* name, int32_t type) {
    if (!vm || !name) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    if (PushCObject(vm, nullptr, type, false)) sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
}

bool RegisterScriptAPI(HSQUIRRELVM vm) {
    if (!vm) return false;
    RunFamily(vm, kScriptFamilyRoot);
    RegisterScriptConstant(vm, "SystemClockFrequency", static_cast<int32_t>(kClockFrequency));
    for (int32_t type = 0; type < kObjectTypeCount; ++type)
        RegisterScriptConstant(vm, EngineTypeConstantName(type).CStr(), type);
    for (int32_t family = kScriptFamilyMath; family < kScriptFamilyCount; ++family)
        RunFamily(vm, static_cast<nScriptFamily>(family));
    const bool vector = RegisterVectorClass(vm);
    const bool matrices = RegisterMatrixClasses(vm);
    return vector && matrices;
}
