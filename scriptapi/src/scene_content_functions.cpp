// PLACEHOLDER: the Scene family's content, queries, script units and motions natives, not built yet; each
// raises a script error so that no script mistakes it for done work.
#include "scene_family.h"

namespace scenefamily {

SQInteger SceneSetMotion(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetMotion is not available"); }
SQInteger SceneSetMotionAdd(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetMotionAdd is not available"); }
SQInteger ScenePreloadResources(HSQUIRRELVM vm) { return sq_throwerror(vm, "ScenePreloadResources is not available"); }
SQInteger SceneFromFile(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFromFile is not available"); }
SQInteger SceneFromFileStoreGroup(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFromFileStoreGroup is not available"); }
SQInteger SceneDeleteItem(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDeleteItem is not available"); }
SQInteger SceneGetScriptInstance(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetScriptInstance is not available"); }
SQInteger SceneGetScriptInstanceFromClass(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetScriptInstanceFromClass is not available"); }
SQInteger SceneSetScript(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetScript is not available"); }
SQInteger SceneSuspendScriptUpdate(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSuspendScriptUpdate is not available"); }
SQInteger SceneGetCurrentCamera(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetCurrentCamera is not available"); }
SQInteger SceneSetCurrentCamera(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneSetCurrentCamera is not available"); }
SQInteger SceneAddCamera(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneAddCamera is not available"); }
SQInteger SceneAddLight(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneAddLight is not available"); }
SQInteger SceneDeleteLight(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDeleteLight is not available"); }
SQInteger SceneDeleteAllLights(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDeleteAllLights is not available"); }
SQInteger SceneAddObject(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneAddObject is not available"); }
SQInteger SceneDeleteObject(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDeleteObject is not available"); }
SQInteger SceneMergeItems(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneMergeItems is not available"); }
SQInteger SceneGetItemList(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetItemList is not available"); }
SQInteger SceneGetItemChildrenList(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneGetItemChildrenList is not available"); }
SQInteger SceneFindItem(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFindItem is not available"); }
SQInteger SceneFindItemChild(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFindItemChild is not available"); }
SQInteger SceneDuplicateItem(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDuplicateItem is not available"); }
SQInteger SceneDeleteGroup(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneDeleteGroup is not available"); }
SQInteger SceneFindGroup(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFindGroup is not available"); }
SQInteger SceneFindConstraint(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneFindConstraint is not available"); }
SQInteger SceneCollisionRaytrace(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneCollisionRaytrace is not available"); }
SQInteger SceneRaytraceTriggerList(HSQUIRRELVM vm) { return sq_throwerror(vm, "SceneRaytraceTriggerList is not available"); }

} // namespace scenefamily
