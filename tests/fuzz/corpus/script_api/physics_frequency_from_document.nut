// Documents whose physics rates have no usable step (far too slow, zero,
// negative, far too fast) read into the scene in g_scene, which then steps.
// The document is saved to the in-memory file system.
foreach (rate in [0.000001, 0.5, 0.0, -5.0, 1e30, 2e6, 60.0]) {
    local doc = MetafileNew();
    local physics = MetatagAddChild(MetafileAddRoot(doc, "Scene"), "Physics");
    MetatagAddChildWithValue(physics, "Frequency", rate);
    MetafileSave(doc, "physics_rate.nms");
    SceneFromFile(g_scene, "physics_rate.nms");
    print(SceneGetPhysicFrequency(g_scene));
    SceneUpdate(g_scene);
}
