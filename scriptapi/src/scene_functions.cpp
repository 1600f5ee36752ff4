// The registration of the Scene family: every name in the order scripts
// and tools list them, then the render flags, the load and import flags and
// NullItem.
#include "families.h"
#include "scene_family.h"

#include "scene/scene.h"
#include "script/cobject.h"
#include "scriptapi/registration.h"

#include <iterator>

using namespace scenefamily;

void RegisterSceneBindings(HSQUIRRELVM vm) {
    const nScriptFunctionEntry functions[] = {
        {SceneSetMotion, "SceneSetMotion", ".xsn"},
        {SceneSetMotionAdd, "SceneSetMotionAdd", ".xsn"},
        {ScenePreloadResources, "ScenePreloadResources", ".xs"},
        {SceneFromFile, "SceneFromFile", ".xs"},
        {SceneFromFile, "SceneFromNML", ".xs"},
        {SceneFromFileStoreGroup, "SceneFromFileStoreGroup", ".xsi"},
        {SceneFromFileStoreGroup, "SceneFromNMLStoreGroup", ".xsi"},
        {SceneDeleteItem, "SceneDeleteItem", ".xx"},
        {SceneEnd, "SceneEnd", ".x"},
        {SceneSetGlobal, "SceneSetGlobal", ".x"},
        {SceneGetScriptInstance, "SceneGetScriptInstance", ".x"},
        {SceneGetScriptInstanceFromClass, "SceneGetScriptInstanceFromClass", ".xs"},
        {SceneSetScript, "SceneSetScript", ".xss"},
        {SceneSuspendScriptUpdate, "SceneSuspendScriptUpdate", ".xn"},
        {SceneGetPath, "SceneGetName", ".x"},
        {SceneGetPath, "SceneGetPath", ".x"},
        {SceneSetup, "SceneSetup", ".x"},
        {SceneReset, "SceneReset", ".x"},
        {SceneUpdate, "SceneUpdate", ".x"},
        {SceneAudit, "SceneAudit", ".x"},
        {SceneRecordLocation, "SceneRecordLocation", ".x"},
        {SceneSetItemDeletionDelay, "SceneSetItemDeletionDelay", ".xn"},
        {SceneEnableItemDeletionQueue, "SceneEnableItemDeletionQueue", ".xb"},
        {SceneDeleteContent, "SceneDeleteContent", ".x"},
        {SceneFlushDeletionQueue, "SceneFlushDeletionQueue", ".x"},
        {SceneGetCurrentCamera, "SceneGetCurrentCamera", ".x"},
        {SceneSetCurrentCamera, "SceneSetCurrentCamera", ".xx"},
        {SceneAddCamera, "SceneAddCamera", ".xs"},
        {SceneAddLight, "SceneAddLight", ".xs"},
        {SceneDeleteLight, "SceneDeleteLight", ".xs"},
        {SceneDeleteAllLights, "SceneDeleteAllLights", ".x"},
        {SceneAddObject, "SceneAddObject", ".xs"},
        {SceneDeleteObject, "SceneDeleteObject", ".xx"},
        {SceneMergeItems, "SceneMergeItems", ".xxx"},
        {SceneGetAmbientIntensity, "SceneGetAmbientIntensity", ".x"},
        {SceneSetAmbientIntensity, "SceneSetAmbientIntensity", ".xn"},
        {SceneGetAmbientColor, "SceneGetAmbientColor", ".x"},
        {SceneSetAmbientColor, "SceneSetAmbientColor", ".xx"},
        {SceneGetBackgroundColor, "SceneGetBackgroundColor", ".x"},
        {SceneSetBackgroundColor, "SceneSetBackgroundColor", ".xx"},
        {SceneGetFogColor, "SceneGetFogColor", ".x"},
        {SceneGetFogNear, "SceneGetFogNear", ".x"},
        {SceneGetFogFar, "SceneGetFogFar", ".x"},
        {SceneSetFog, "SceneSetFog", ".xbxnn"},
        {SceneSetRenderless, "SceneSetRenderless", ".xb"},
        {SceneRegisterAsPropertyCallback, "SceneRegisterAsPropertyCallback", ".xx"},
        {SceneRenderSetup, "SceneRenderSetup", ".xi"},
        {SceneRender, "SceneRender", ".xi"},
        {SceneRenderToQueue, "SceneRenderToQueue", ".x"},
        {SceneRenderUI, "SceneRenderUI", ".x"},
        {SceneCreateProfiler, "SceneCreateProfiler", ".xss"},
        {SceneUpdateProfiler, "SceneUpdateProfiler", ".x"},
        {ScenePrintItemList, "ScenePrintItemList", ".x"},
        {SceneDebugCollisionSystem, "SceneDebugCollisionSystem", ".x"},
        {SceneDebugCollisionSystem, "SceneDebugPhysicSystem", ".x"},
        {SceneDebugPath, "SceneDebugPath", ".x"},
        {SceneDebug, "SceneDebug", ".x"},
        {SceneGetItemList, "SceneGetItemList", ".x"},
        {SceneGetItemChildrenList, "SceneGetItemChildrenList", ".xx"},
        {SceneFindItem, "SceneFindItem", ".xs"},
        {SceneFindItemChild, "SceneFindItemChild", ".xxs"},
        {SceneDuplicateItem, "SceneDuplicateItem", ".xx"},
        {SceneDeleteGroup, "SceneDeleteGroup", ".xx"},
        {SceneFindGroup, "SceneFindGroup", ".xs"},
        {ScenePhysicAllocateCollisionNode, "ScenePhysicAllocateCollisionNode", ".xii"},
        {ScenePhysicNothing, "ScenePhysicEnableDeactivation", ".xb"},
        {ScenePhysicNothing, "SceneSetPhysicContactSolverIteration", ".xi"},
        {ScenePhysicNothing, "SceneSetPhysicConstraintSolverIteration", ".xi"},
        {SceneSetPhysicFrequency, "SceneSetPhysicFrequency", ".xn"},
        {SceneGetPhysicFrequency, "SceneGetPhysicFrequency", ".x"},
        {SceneSetGravity, "SceneSetGravity", ".xx"},
        {SceneFindConstraint, "SceneFindConstraint", ".xs"},
        {SceneCollisionRaytrace, "SceneCollisionRaytrace", ".xxxiin"},
        {SceneRaytraceTriggerList, "SceneRaytraceTriggerList", ".xxxn"},
    };
    static_assert(std::size(functions) == 74);
    RegisterScriptFunctions(vm, functions);

    const nScriptConstantDecl render_flags[] = {
        {"SceneRenderFlagNone", 0},
        {"SceneRenderFlagClearViewport", kSceneRenderClear},
        {"SceneRenderFlagDisableScript", kSceneRenderNoScript},
        {"SceneRenderFlagDefault", kSceneRenderClear},
    };
    RegisterScriptConstants(vm, render_flags);

    // Each load flag has an import twin of the same value; the instance bit
    // has no name of its own.
    const nScriptConstantDecl load_flags[] = {
        {"FlagLoadCamera", kLoadCamera},
        {"ImportFlagCamera", kLoadCamera},
        {"FlagLoadLight", kLoadLight},
        {"ImportFlagLight", kLoadLight},
        {"FlagLoadObject", kLoadObject},
        {"ImportFlagObject", kLoadObject},
        {"FlagLoadTrigger", kLoadTrigger},
        {"ImportFlagTrigger", kLoadTrigger},
        {"FlagLoadGroup", kLoadGroup},
        {"ImportFlagGroup", kLoadGroup},
        {"FlagLoadMotion", kLoadMotion},
        {"ImportFlagMotion", kLoadMotion},
        {"FlagLoadSettings", kLoadSettings},
        {"ImportFlagSettings", kLoadSettings},
        {"FlagLoadGlobals", kLoadGlobals},
        {"ImportFlagGlobals", kLoadGlobals},
        {"FlagLoadCollision", kLoadCollision},
        {"ImportFlagCollision", kLoadCollision},
        {"FlagLoadPhysic", kLoadPhysic},
        {"ImportFlagPhysic", kLoadPhysic},
        {"FlagLoadPath", kLoadPath},
        {"ImportFlagPath", kLoadPath},
        {"FlagLoadAll", kLoadAll},
        {"ImportFlagAll", kLoadAll},
    };
    RegisterScriptConstants(vm, load_flags);

    RegisterTypedNullObject(vm, "NullItem", kObjectTypeItem);
}
