// Two units on the scene in g_scene; their OnUpdate reads a document with a
// <ScriptedObject> into the same scene, replacing the units while the update
// walks them. The item units of the scene do the same from their own walk.
::swaps <- 3;
function UnitOnUpdate(unit, owner, ...) {
    if (::swaps <= 0) return;
    ::swaps--;
    SceneFromFile(g_scene, "two_units.nms");
}
local doc = MetafileNew();
local holder = MetatagAddChild(MetafileAddRoot(doc, "Scene"), "ScriptedObject");
for (local i = 0; i < 2; i++) {
    local unit = MetatagAddChild(holder, "ScriptUnit");
    MetatagAddChildWithValue(unit, "Script", "unit.nut");
    MetatagAddChildWithValue(unit, "Class", "Unit");
}
MetafileSave(doc, "two_units.nms");
SceneFromFile(g_scene, "two_units.nms");
SceneSetup(g_scene);
for (local i = 0; i < 4; i++) SceneUpdate(g_scene);
SceneFromFile(g_scene, "units.nms");
SceneSetup(g_scene);
::swaps <- 2;
SceneUpdate(g_scene);
SceneUpdate(g_scene);
