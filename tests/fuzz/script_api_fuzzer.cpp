// Scripts on untrusted input against the registered script API (the math
// classes, the root functions, the Engine, System, Metafile, Item,
// CollisionShape and Constraint families and the CObject members, the
// constants and the argument readers behind them), on a sandboxed machine
// under an instruction budget. Whatever the script does with vectors,
// matrices, numbers, documents, tags and handles must neither crash nor
// leak. The shell and the file renaming are left out and the functions that
// sleep or reach files do nothing: the input must not reach the machine it
// runs on nor stall the run.
#include "sq_sandbox.h"

#include "engine/geometry.h"
#include "engine/vantor.h"
#include "physics/physicshape.h"
#include "scene/mitem.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "scriptapi/registration.h"

#include <cstddef>
#include <cstdint>

namespace {

void Publish(HSQUIRRELVM v, const char* name, void* pointer, int32_t type) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    PushCObject(v, pointer, type, false);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

void RemoveRootSlot(HSQUIRRELVM v, const char* name) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_deleteslot(v, -2, SQFalse);
    sq_pop(v, 1);
}

SQInteger DoNothing(HSQUIRRELVM) { return 0; }

// Functions that sleep or reach files: fuzzed code must neither stall the
// run nor read and write the machine's files.
void StubHostFunctions(HSQUIRRELVM v) {
    const nScriptFunctionEntry stubs[] = {
        {DoNothing, "SystemSleep", ".i"},
        {DoNothing, "SystemCacheFile", ".s"},
        {DoNothing, "MetafileLoad", ".xs"},
        {DoNothing, "MetafileSave", ".xs"},
        {DoNothing, "WindowSystemLoadBitmapThreaded", ".xs"},
        {DoNothing, "SceneFromNMLThreaded", ".xs"},
        {DoNothing, "EngineLoadGeometryThreaded", ".xs"},
    };
    RegisterScriptFunctions(v, stubs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nVantor engine;
    HSQUIRRELVM v = OpenSandboxMachine(true);
    RegisterNativeClass(v, GetCObjectClassDecl());
    RegisterScriptAPI(v);
    RemoveRootSlot(v, "ShellExecute");
    RemoveRootSlot(v, "FileRename");
    StubHostFunctions(v);
    Publish(v, "g_engine", &engine, kObjectTypeEngine);
    // A scene with a physics world and two items, one a dynamic body: the
    // machine is closed before the scene goes, so no handle outlives it.
    auto* scene = new nScene(&engine, nullptr);
    scene->CreatePhysicWorld();
    nMItem* body = scene->AddObject("body", nullptr);
    nMItem* other = scene->AddObject("other", nullptr);
    if (body && body->GetPhysicItem()) {
        body->GetPhysicItem()->SetMode(3);
        body->GetPhysicItem()->AddShape()->mass = 1.0f;
        body->Setup();
    }
    Publish(v, "g_scene", scene, kObjectTypeScene);
    Publish(v, "g_item", body, kObjectTypeItem);
    Publish(v, "g_other", other, kObjectTypeItem);
    RunUnderBudget(v, data, size, 50000);
    sq_close(v);
    delete scene;
    // What one input loaded or made is gone before the next.
    engine.FreeResourceCaches();
    engine.SetClockScale(1000);
    engine.SetFixedStep(-1);
    engine.ResetDrawNesting();
    return 0;
}
