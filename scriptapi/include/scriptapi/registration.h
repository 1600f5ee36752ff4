// Registration of the script API: every native function, constant, typed
// null object and native class goes into the root table of the project's
// machine, in one fixed order, each time the project opens.
#pragma once

#include "squirrel/squirrel.h"

#include <cstddef>
#include <cstdint>

// The families of native functions, in the order they register: the root
// functions before the clock-frequency and object-type constants, every
// other family after them. A family whose code lives in a library above
// this one (the project's) installs its registrar; a family without one
// registers nothing.
enum nScriptFamily : int32_t {
    kScriptFamilyRoot = 0,
    kScriptFamilyMath,
    kScriptFamilyAnimationSource,
    kScriptFamilyAIPath,
    kScriptFamilySystem,
    kScriptFamilyEngine,
    kScriptFamilyRenderer,
    kScriptFamilyMixer,
    kScriptFamilyScene,
    kScriptFamilyInstance,
    kScriptFamilyGroup,
    kScriptFamilyCamera,
    kScriptFamilyObject,
    kScriptFamilyMaterial,
    kScriptFamilyLight,
    kScriptFamilyItem,
    kScriptFamilyMotion,
    kScriptFamilyCollisionShape,
    kScriptFamilyConstraint,
    kScriptFamilyPicture,
    kScriptFamilyTexture,
    kScriptFamilySound,
    kScriptFamilyGeometry,
    kScriptFamilyInput,
    kScriptFamilyUI,
    kScriptFamilyThreadedLoading,
    kScriptFamilyMetafile,
    kScriptFamilyRaytracer,
    kScriptFamilyProject,
    kScriptFamilyTrigger,
    kScriptFamilyEmitter,
    kScriptFamilyCount,
};

// Registers a family's functions, then its constants and typed null objects.
using nScriptFamilyRegistrar = void (*)(HSQUIRRELVM vm);
// Installs (null: removes) the registrar of a family; false for a family
// out of range.
bool SetScriptFamilyRegistrar(nScriptFamily family, nScriptFamilyRegistrar registrar);

// Registers the whole API: the root functions, the clock-frequency and
// object-type constants, the families in their order, then the classes
// Vector, Matrix3 and Matrix4. Names registered before are replaced. False
// when a class cannot be made; what was registered before stays.
bool RegisterScriptAPI(HSQUIRRELVM vm);

// One native function in the root table, its closure named after it (as the
// call-stack listings show it). The type mask fixes the parameter count:
// one letter (or alternatives joined by '|') per parameter, the receiver
// first.
void RegisterScriptFunction(HSQUIRRELVM vm, SQFUNCTION function, const char* name,
                            const char* type_mask);
// One row of a family's table of functions.
struct nScriptFunctionEntry {
    SQFUNCTION function;
    const char* name;
    const char* type_mask;
};
// Registers every row of the table, in order.
template <size_t N>
void RegisterScriptFunctions(HSQUIRRELVM vm, const nScriptFunctionEntry (&entries)[N]) {
    for (const nScriptFunctionEntry& entry : entries)
        RegisterScriptFunction(vm, entry.function, entry.name, entry.type_mask);
}
// An integer constant in the root table.
void RegisterScriptConstant(HSQUIRRELVM vm, const char* name, int32_t value);
// A null engine object of a type in the root table (NullItem and its
// kind): it passes the type check of its type and then meets the null
// check.
void RegisterTypedNullObject(HSQUIRRELVM vm, const char* name, int32_t type);
