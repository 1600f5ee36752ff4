// The Scene family's settings, lifecycle and rendering natives: set-up,
// reset, update and end of a scene, its globals (background, ambient light,
// fog), its render passes, the step and gravity of its physics world, its
// debug drawing and profiler, and the switch of its deletion queue.
#include "families.h"
#include "native_values.h"
#include "scene_family.h"

#include "engine/renderer.h"
#include "foundation/log.h"
#include "physics/physicworld.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"

namespace scenefamily {

namespace {

// The natives that take the scene and nothing else, and run one operation
// on it. The operation is a captureless lambda given as the template
// argument itself: GCC refuses the function pointer it converts to, which
// has no linkage.
template <auto kOperation> SQInteger OnScene(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    kOperation(scene);
    return 0;
}

// A switch read from the bool at index 3.
template <void (nScene::*kSet)(bool)> SQInteger SetSwitch(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    (scene->*kSet)(scriptapi::Bool(vm, 3));
    return 0;
}

// A colour setting read from the Vector at index 3.
template <void (nScene::*kSet)(const nVector&)> SQInteger SetColour(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nVector colour;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetVectorArgument(vm, 3, &colour)) return error;
    (scene->*kSet)(colour);
    return 0;
}

template <const nVector& (nScene::*kGet)() const> SQInteger GetColour(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    return scriptresult::Vector(vm, (scene->*kGet)());
}

template <float (nScene::*kGet)() const> SQInteger GetSetting(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    return scriptresult::Float(vm, (scene->*kGet)());
}

nRenderer* CurrentRenderer(const nScene* scene) {
    return scene->GetEngine() ? scene->GetEngine()->GetRenderer() : nullptr;
}

} // namespace

SQInteger SceneSetup(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->Setup(true, 1); }>(vm);
}

SQInteger SceneReset(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene, true)) return error;
    if (scene) scene->Reset();
    return 0;
}

SQInteger SceneUpdate(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->Update(kSceneUpdateAll); }>(vm);
}

SQInteger SceneEnd(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->SetEndRequested(true); }>(vm);
}

SQInteger SceneSetGlobal(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->SetScriptGlobals(nullptr); }>(vm);
}

SQInteger SceneGetPath(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const char* path = scene->GetPath().CStr();
    sq_pushstring(vm, path ? path : "", -1);
    return 1;
}

SQInteger SceneRecordLocation(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->RecordLocation(); }>(vm);
}

SQInteger SceneAudit(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->Audit(); }>(vm);
}

SQInteger ScenePrintItemList(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->PrintItemList(); }>(vm);
}

SQInteger SceneDeleteContent(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->DeleteContent(true); }>(vm);
}

SQInteger SceneFlushDeletionQueue(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->FlushDeletionQueue(); }>(vm);
}

SQInteger SceneEnableItemDeletionQueue(HSQUIRRELVM vm) {
    return SetSwitch<&nScene::SetDeletionQueueEnabled>(vm);
}

// Kept for old scripts: the line at every call and nothing else.
SQInteger SceneSetItemDeletionDelay(HSQUIRRELVM) {
    *g_log << "[|] "
           << "SceneSetItemDeletionDelay() is deprecated, please use "
              "SceneEnableItemDeletionQueue() instead.\n";
    return 0;
}

SQInteger SceneGetAmbientIntensity(HSQUIRRELVM vm) {
    return GetSetting<&nScene::GetAmbientIntensity>(vm);
}

// The intensity scales every light the renderer is given: NaN and
// overflowing values read as the finite reader makes them.
SQInteger SceneSetAmbientIntensity(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    scene->SetAmbientIntensity(GetFiniteFloatArgument(vm, 3));
    return 0;
}

SQInteger SceneGetAmbientColor(HSQUIRRELVM vm) { return GetColour<&nScene::GetAmbientColour>(vm); }
SQInteger SceneSetAmbientColor(HSQUIRRELVM vm) { return SetColour<&nScene::SetAmbientColour>(vm); }

SQInteger SceneGetBackgroundColor(HSQUIRRELVM vm) {
    return GetColour<&nScene::GetBackgroundColour>(vm);
}
SQInteger SceneSetBackgroundColor(HSQUIRRELVM vm) {
    return SetColour<&nScene::SetBackgroundColour>(vm);
}

// Built through the root table's Vector class, as scripts that replace the
// class expect.
SQInteger SceneGetFogColor(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    PushScriptVector(vm, scene->GetFogColour());
    return 1;
}

SQInteger SceneGetFogNear(HSQUIRRELVM vm) { return GetSetting<&nScene::GetFogNear>(vm); }
SQInteger SceneGetFogFar(HSQUIRRELVM vm) { return GetSetting<&nScene::GetFogFar>(vm); }

// The colour is kept whatever the switch, so that turning the fog back on
// needs only the distances. The distances reach the renderer's fog
// equation: NaN reads as 0 and huge values are clamped.
SQInteger SceneSetFog(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nVector colour;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetVectorArgument(vm, 4, &colour)) return error;
    if (scriptapi::Bool(vm, 3))
        scene->SetFog(GetFiniteFloatArgument(vm, 5), GetFiniteFloatArgument(vm, 6), colour);
    else
        scene->SetFog(0.0f, 0.0f, colour);
    return 0;
}

SQInteger SceneSetRenderless(HSQUIRRELVM vm) { return SetSwitch<&nScene::SetRenderless>(vm); }

SQInteger SceneRegisterAsPropertyCallback(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeRenderer, &renderer)) return error;
    scene->AttachRenderer(renderer);
    return 0;
}

SQInteger SceneRenderSetup(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    scene->RenderSetup(GetIntArgument(vm, 3));
    return 0;
}

// The whole pass on the engine's current renderer, which the scene serves
// with its lights from then on. The UI step runs with its scripts whatever
// the flags.
SQInteger SceneRender(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const int32_t flags = GetIntArgument(vm, 3);
    nRenderer* renderer = CurrentRenderer(scene);
    scene->AttachRenderer(renderer);
    scene->RenderSetup(flags);
    scene->RenderToQueue(flags);
    // The queue's scripts may have made another renderer current.
    if (nRenderer* current = CurrentRenderer(scene)) current->RenderQueue();
    scene->RenderUI(0);
    return 0;
}

SQInteger SceneRenderToQueue(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->RenderToQueue(kSceneRenderClear); }>(vm);
}

SQInteger SceneRenderUI(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->RenderUI(0); }>(vm);
}

SQInteger SceneCreateProfiler(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene, true)) return error;
    const SQChar* description = nullptr;
    const SQChar* pages = nullptr;
    sq_getstring(vm, 3, &description);
    sq_getstring(vm, 4, &pages);
    if (scene) scene->CreateProfiler(description ? description : "", pages ? pages : "");
    return 0;
}

SQInteger SceneUpdateProfiler(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) { scene->UpdateProfiler(0.025f, 0.05f, true, nullptr); }>(vm);
}

// No selection, no exclusion, every drawing flag.
SQInteger SceneDebug(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) {
        scene->DebugDraw(CurrentRenderer(scene), nullptr, nullptr, -1);
    }>(vm);
}

SQInteger SceneDebugPath(HSQUIRRELVM vm) {
    return OnScene<[](nScene* scene) {
        if (nRenderer* renderer = CurrentRenderer(scene)) scene->GetAIWorld().DebugDraw(renderer);
    }>(vm);
}

SQInteger SceneDebugCollisionSystem(HSQUIRRELVM vm) {
    return OnScene<[](nScene*) {}>(vm);
}

// The step is what the world keeps. A rate that has no usable step (zero,
// negative, NaN, infinite, too slow or too fast) is refused and the step
// kept, as a document's is.
SQInteger SceneSetPhysicFrequency(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    scene->SetPhysicFrequency(GetFloatArgument(vm, 3), nullptr);
    return 0;
}

SQInteger SceneGetPhysicFrequency(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    const nPhysicWorld* world = scene->GetPhysicWorld();
    return scriptresult::Float(vm, world ? 1.0f / world->GetFixedStep() : 0.0f);
}

// Bodies already in the world keep their gravity; those added later take
// this one.
SQInteger SceneSetGravity(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    nVector gravity;
    if (SQInteger error = GetScene(vm, &scene)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &gravity)) return error;
    if (nPhysicWorld* world = scene->GetPhysicWorld()) world->SetGravity(gravity);
    return 0;
}

// The physics tuning that the world does on its own: kept for old scripts,
// reads nothing.
SQInteger ScenePhysicNothing(HSQUIRRELVM) { return 0; }

SQInteger ScenePhysicAllocateCollisionNode(HSQUIRRELVM) {
    *g_log << "ScenePhysicAllocateCollisionNode is obsolete.\n";
    return 0;
}

} // namespace scenefamily
