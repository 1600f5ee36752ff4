// Copies of a dynamic body on one spot, as many as the instruction budget
// lets through: the physics world pairs no more of them than it holds.
local copies = 0
for (local i = 0; i < 20000; i++) {
    SceneDuplicateItem(g_scene, g_item)
    copies++
}
SceneUpdate(g_scene)
print(copies)
