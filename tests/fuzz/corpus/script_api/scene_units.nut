// A scene document whose scene and items carry units; their events call the
// root functions "Unit" + event, which change the scene while it walks them.
function UnitOnSetup(unit, self) { ItemSetPosition(g_item, Vector(0, 1, 0)); }
function UnitOnUpdate(unit, self) {
    if (typeof self == "instance" && self.type() == objectTypeObject) {
        ItemActivate(g_other, false);
        try { SceneUpdate(g_scene); } catch (e) {}
    }
}
function UnitOnLogicUpdate(unit, self, p) { ItemApplyForce(g_item, Vector(0, 10, 0), Vector(0, 0, 0)); }
function UnitOnDelete(unit, self) { SceneDeleteContent(g_scene); }
local group = SceneFromFile(g_scene, "units.nms");
SceneSetup(g_scene);
SceneReset(g_scene);
for (local i = 0; i < 3; i++) SceneUpdate(g_scene);
try { SceneFromFile(g_scene, "units.nms"); } catch (e) {}
SceneUpdate(g_scene);
local doc = MetafileNew();
local root = MetafileAddRoot(doc, "Scene");
MetafileSave(doc, "made.nms");
SceneFromFile(g_scene, "made.nms");
try { Include("bad.nut"); } catch (e) {}
try { Include("self.nut"); } catch (e) {}
SceneDeleteContent(g_scene);
