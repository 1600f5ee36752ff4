// Two script units on the scene in g_scene; the first one's OnUpdate reads a
// document with a <ScriptedObject> into its own scene, replacing both units
// while the update walks them. Writes swap_units.nut and swap_units.nms in the
// working folder.
local units =
    "class Swap { function OnUpdate(s) { SceneFromFile(s, \"swap_units.nms\") } }\n" +
    "class Other { function OnUpdate(s) { print(\"other\") } }\n";
local out = file("swap_units.nut", "w");
foreach (c in units) out.writen(c, 'b');
out.close();
local doc = MetafileNew();
local holder = MetatagAddChild(MetafileAddRoot(doc, "Scene"), "ScriptedObject");
foreach (name in ["Swap", "Other"]) {
    local unit = MetatagAddChild(holder, "ScriptUnit");
    MetatagAddChildWithValue(unit, "Script", "swap_units.nut");
    MetatagAddChildWithValue(unit, "Class", name);
}
MetafileSave(doc, "swap_units.nms");
SceneFromFile(g_scene, "swap_units.nms");
SceneSetup(g_scene);
SceneUpdate(g_scene);
SceneUpdate(g_scene);
SceneSetup(g_scene);
SceneUpdate(g_scene);
