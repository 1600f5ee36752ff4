// PLACEHOLDER: the Scene family's settings, lifecycle and rendering natives, not built yet; each
// raises a script error so that no script mistakes it for done work.
#include "scene_family.h"

namespace scenefamily {

SQInteger SceneSetup(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetup is not available"); }
SQInteger SceneReset(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneReset is not available"); }
SQInteger SceneUpdate(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneUpdate is not available"); }
SQInteger SceneEnd(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneEnd is not available"); }
SQInteger SceneSetGlobal(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetGlobal is not available"); }
SQInteger SceneGetPath(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetPath is not available"); }
SQInteger SceneRecordLocation(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRecordLocation is not available"); }
SQInteger SceneAudit(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneAudit is not available"); }
SQInteger ScenePrintItemList(HSQUIRRELVM vm) { return sq_throwerror(vm, "ScenePrintItemList is not available"); }
SQInteger SceneDeleteContent(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDeleteContent is not available"); }
SQInteger SceneFlushDeletionQueue(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFlushDeletionQueue is not available"); }
SQInteger SceneEnableItemDeletionQueue(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneEnableItemDeletionQueue is not available"); }
SQInteger SceneSetItemDeletionDelay(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetItemDeletionDelay is not available"); }
SQInteger SceneGetAmbientIntensity(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetAmbientIntensity is not available"); }
SQInteger SceneSetAmbientIntensity(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetAmbientIntensity is not available"); }
SQInteger SceneGetAmbientColor(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetAmbientColor is not available"); }
SQInteger SceneSetAmbientColor(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetAmbientColor is not available"); }
SQInteger SceneGetBackgroundColor(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetBackgroundColor is not available"); }
SQInteger SceneSetBackgroundColor(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetBackgroundColor is not available"); }
SQInteger SceneGetFogColor(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetFogColor is not available"); }
SQInteger SceneGetFogNear(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetFogNear is not available"); }
SQInteger SceneGetFogFar(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetFogFar is not available"); }
SQInteger SceneSetFog(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetFog is not available"); }
SQInteger SceneSetRenderless(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetRenderless is not available"); }
SQInteger SceneRegisterAsPropertyCallback(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRegisterAsPropertyCallback is not available"); }
SQInteger SceneRenderSetup(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRenderSetup is not available"); }
SQInteger SceneRender(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRender is not available"); }
SQInteger SceneRenderToQueue(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRenderToQueue is not available"); }
SQInteger SceneRenderUI(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRenderUI is not available"); }
SQInteger SceneCreateProfiler(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneCreateProfiler is not available"); }
SQInteger SceneUpdateProfiler(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneUpdateProfiler is not available"); }
SQInteger SceneDebug(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDebug is not available"); }
SQInteger SceneDebugPath(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDebugPath is not available"); }
SQInteger SceneDebugCollisionSystem(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDebugCollisionSystem is not available"); }
SQInteger SceneSetPhysicFrequency(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetPhysicFrequency is not available"); }
SQInteger SceneGetPhysicFrequency(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetPhysicFrequency is not available"); }
SQInteger SceneSetGravity(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetGravity is not available"); }
SQInteger ScenePhysicNothing(HSQUIRRELVM vm) { return sq_throwerror(vm, "ScenePhysicNothing is not available"); }
SQInteger ScenePhysicAllocateCollisionNode(HSQUIRRELVM vm) { return sq_throwerror(vm, "ScenePhysicAllocateCollisionNode is not available"); }

} // namespace scenefamily
