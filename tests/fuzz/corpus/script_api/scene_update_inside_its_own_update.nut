// Three items with a unit on the scene in g_scene; the first item's OnUpdate
// deactivates the second, deletes the third and updates the scene from inside
// the scene's own update, and the same again from a physics step.
::armed <- 3;
function IsFirst(item) {
    try { return ItemGetName(item) == "a"; } catch (e) { return false; }
}
function UnitOnUpdate(unit, item, ...) {
    if (::armed <= 0 || !IsFirst(item)) return;
    ::armed--;
    ItemActivate(::walk_b, false);
    SceneDeleteItem(g_scene, ::walk_c);
    SceneFlushDeletionQueue(g_scene);
    SceneUpdate(g_scene);
}
function UnitOnPhysicStep(unit, item, ...) {
    if (::armed <= 0) return;
    ::armed--;
    SceneUpdate(g_scene);
}
local items = [];
foreach (name in ["a", "b", "c"]) {
    local item = CameraGetItem(SceneAddCamera(g_scene, name));
    ItemSetScript(item, "unit.nut", "Unit");
    ItemSetupScript(item);
    ItemSetPhysicMode(item, 2);
    items.push(item);
}
::walk_b <- items[1];
::walk_c <- items[2];
SceneSetPhysicFrequency(g_scene, 1000);
for (local i = 0; i < 4; i++) SceneUpdate(g_scene);
ItemActivate(items[1], true);
SceneUpdate(g_scene);
