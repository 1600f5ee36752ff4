// Three items with a script unit on the scene in g_scene; the first item's
// OnUpdate deactivates the second, deletes a third and updates the scene from
// inside the scene's own update, and the same again from a physics step.
// Writes walk_changes.nut in the working folder.
local units =
    "::armed <- 2;\n" +
    "class Walker {\n" +
    "  function OnUpdate(item) {\n" +
    "    if (::armed <= 0 || ItemGetName(item) != \"a\") return;\n" +
    "    ::armed--;\n" +
    "    ItemActivate(::walk_b, false);\n" +
    "    SceneDeleteItem(::g_scene, ::walk_c);\n" +
    "    SceneFlushDeletionQueue(::g_scene);\n" +
    "    SceneUpdate(::g_scene);\n" +
    "  }\n" +
    "  function OnPhysicStep(item, pre) { if (::armed > 0) { ::armed--; SceneUpdate(::g_scene); } }\n" +
    "}\n";
local out = file("walk_changes.nut", "w");
foreach (c in units) out.writen(c, 'b');
out.close();
local items = [];
foreach (name in ["a", "b", "c"]) {
    local item = CameraGetItem(SceneAddCamera(g_scene, name));
    ItemSetScript(item, "walk_changes.nut", "Walker");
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
