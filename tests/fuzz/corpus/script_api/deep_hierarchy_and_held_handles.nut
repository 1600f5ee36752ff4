// A chain of 20000 items in the scene in g_scene, each the child of the one
// before, deactivated and activated again from its root, then the whole
// content deleted while the script holds a handle on every item.
local held = [];
local last = null;
for (local i = 0; i < 20000; i++) {
    local item = CameraGetItem(SceneAddCamera(g_scene, "link"));
    if (last) ItemSetParent(item, last);
    held.push(item);
    last = item;
}
ItemActivateHierarchy(held[0], false);
SceneUpdate(g_scene);
ItemActivateHierarchy(held[0], true);
SceneUpdate(g_scene);
SceneDeleteContent(g_scene);
print(ObjectIsValid(held[held.len() - 1]));
