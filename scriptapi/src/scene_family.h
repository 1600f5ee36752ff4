// The Scene family of the script API, in two halves: the settings,
// lifecycle and rendering natives (scene_settings_functions.cpp) and the
// content, query, script-unit and motion natives
// (scene_content_functions.cpp). RegisterSceneBindings
// (scene_functions.cpp) installs both under their names in one order.
#pragma once

#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "squirrel/squirrel.h"

class nScene;

namespace scenefamily {

// The Scene handle every native of the family takes first.
inline SQInteger GetScene(HSQUIRRELVM vm, nScene** out, bool accept_null = false) {
    return GetObjectArgument(vm, 2, kObjectTypeScene, out, accept_null);
}

// --- settings, lifecycle and rendering ----------------------------------------------------
SQInteger SceneSetup(HSQUIRRELVM vm);
SQInteger SceneReset(HSQUIRRELVM vm);
SQInteger SceneUpdate(HSQUIRRELVM vm);
SQInteger SceneEnd(HSQUIRRELVM vm);
SQInteger SceneSetGlobal(HSQUIRRELVM vm);
// SceneGetName and SceneGetPath.
SQInteger SceneGetPath(HSQUIRRELVM vm);
SQInteger SceneRecordLocation(HSQUIRRELVM vm);
SQInteger SceneAudit(HSQUIRRELVM vm);
SQInteger ScenePrintItemList(HSQUIRRELVM vm);
SQInteger SceneDeleteContent(HSQUIRRELVM vm);
SQInteger SceneFlushDeletionQueue(HSQUIRRELVM vm);
SQInteger SceneEnableItemDeletionQueue(HSQUIRRELVM vm);
SQInteger SceneSetItemDeletionDelay(HSQUIRRELVM vm);
SQInteger SceneGetAmbientIntensity(HSQUIRRELVM vm);
SQInteger SceneSetAmbientIntensity(HSQUIRRELVM vm);
SQInteger SceneGetAmbientColor(HSQUIRRELVM vm);
SQInteger SceneSetAmbientColor(HSQUIRRELVM vm);
SQInteger SceneGetBackgroundColor(HSQUIRRELVM vm);
SQInteger SceneSetBackgroundColor(HSQUIRRELVM vm);
SQInteger SceneGetFogColor(HSQUIRRELVM vm);
SQInteger SceneGetFogNear(HSQUIRRELVM vm);
SQInteger SceneGetFogFar(HSQUIRRELVM vm);
SQInteger SceneSetFog(HSQUIRRELVM vm);
SQInteger SceneSetRenderless(HSQUIRRELVM vm);
SQInteger SceneRegisterAsPropertyCallback(HSQUIRRELVM vm);
SQInteger SceneRenderSetup(HSQUIRRELVM vm);
SQInteger SceneRender(HSQUIRRELVM vm);
SQInteger SceneRenderToQueue(HSQUIRRELVM vm);
SQInteger SceneRenderUI(HSQUIRRELVM vm);
SQInteger SceneCreateProfiler(HSQUIRRELVM vm);
SQInteger SceneUpdateProfiler(HSQUIRRELVM vm);
SQInteger SceneDebug(HSQUIRRELVM vm);
SQInteger SceneDebugPath(HSQUIRRELVM vm);
// SceneDebugCollisionSystem and SceneDebugPhysicSystem.
SQInteger SceneDebugCollisionSystem(HSQUIRRELVM vm);
SQInteger SceneSetPhysicFrequency(HSQUIRRELVM vm);
SQInteger SceneGetPhysicFrequency(HSQUIRRELVM vm);
SQInteger SceneSetGravity(HSQUIRRELVM vm);
// ScenePhysicEnableDeactivation and the two solver-iteration setters.
SQInteger ScenePhysicNothing(HSQUIRRELVM vm);
SQInteger ScenePhysicAllocateCollisionNode(HSQUIRRELVM vm);

// --- content, queries, script units and motions -------------------------------------------
SQInteger SceneSetMotion(HSQUIRRELVM vm);
SQInteger SceneSetMotionAdd(HSQUIRRELVM vm);
SQInteger ScenePreloadResources(HSQUIRRELVM vm);
// SceneFromFile and SceneFromNML.
SQInteger SceneFromFile(HSQUIRRELVM vm);
// SceneFromFileStoreGroup and SceneFromNMLStoreGroup.
SQInteger SceneFromFileStoreGroup(HSQUIRRELVM vm);
SQInteger SceneDeleteItem(HSQUIRRELVM vm);
SQInteger SceneGetScriptInstance(HSQUIRRELVM vm);
SQInteger SceneGetScriptInstanceFromClass(HSQUIRRELVM vm);
SQInteger SceneSetScript(HSQUIRRELVM vm);
SQInteger SceneSuspendScriptUpdate(HSQUIRRELVM vm);
SQInteger SceneGetCurrentCamera(HSQUIRRELVM vm);
SQInteger SceneSetCurrentCamera(HSQUIRRELVM vm);
SQInteger SceneAddCamera(HSQUIRRELVM vm);
SQInteger SceneAddLight(HSQUIRRELVM vm);
SQInteger SceneDeleteLight(HSQUIRRELVM vm);
SQInteger SceneDeleteAllLights(HSQUIRRELVM vm);
SQInteger SceneAddObject(HSQUIRRELVM vm);
SQInteger SceneDeleteObject(HSQUIRRELVM vm);
SQInteger SceneMergeItems(HSQUIRRELVM vm);
SQInteger SceneGetItemList(HSQUIRRELVM vm);
SQInteger SceneGetItemChildrenList(HSQUIRRELVM vm);
SQInteger SceneFindItem(HSQUIRRELVM vm);
SQInteger SceneFindItemChild(HSQUIRRELVM vm);
SQInteger SceneDuplicateItem(HSQUIRRELVM vm);
SQInteger SceneDeleteGroup(HSQUIRRELVM vm);
SQInteger SceneFindGroup(HSQUIRRELVM vm);
SQInteger SceneFindConstraint(HSQUIRRELVM vm);
SQInteger SceneCollisionRaytrace(HSQUIRRELVM vm);
SQInteger SceneRaytraceTriggerList(HSQUIRRELVM vm);

} // namespace scenefamily
