// The project script of survey.ngp: one look at the yard on the first
// frame, through the Scene functions, then the end of the run.
class Survey {
    yard = null;

    function OnSetup(project) {
        local layer = ProjectInstantiateScene(project, "survey.nms")
        ProjectAddLayer(project, layer, 1.0)
        yard = ProjectSceneGetInstance(layer)
    }

    function OnUpdate(project) {
        Say("Looking through " + ItemGetName(CameraGetItem(SceneGetCurrentCamera(yard))) +
            " at " + SceneGetItemList(yard).len() + " items")

        // Only the crates of the stack, in a group named after its file.
        local stack = SceneFromFileStoreGroup(yard, "stack.nms", FlagLoadObject)
        GroupSetup(stack)
        GroupReset(stack)
        Say("Brought in " + GroupGetItemList(stack).len() + " crates; the yard holds " +
            SceneGetItemList(yard).len() + " items")

        // Straight down onto the top crate, then onto bare ground.
        foreach (x in [0.0, 5.0]) {
            local ray = SceneCollisionRaytrace(yard, Vector(x, 10, 0), Vector(0, -1, 0), 0xffff, 0, 20)
            if (ray.hit)
                Say(format("A ray down at x=%.0f hits %s at y=%.2f, %.2f away", x,
                           ItemGetName(ray.item), ray.p.y, ray.d))
        }
        local gate = SceneRaytraceTriggerList(yard, Vector(0, 1, 0), Vector(-1, 0, 0), -1)
        Say("Looking west the first trigger is " + ItemGetName(gate))

        // Two crates become one object; the originals leave the scene at its
        // next update.
        local merged = SceneMergeItems(yard, SceneFindItem(yard, "Bottom"), SceneFindItem(yard, "Middle"))
        SceneDeleteItem(yard, SceneFindItem(yard, "Bottom"))
        SceneDeleteItem(yard, SceneFindItem(yard, "Middle"))
        SceneAddLight(yard, "Torch")
        Say("Merged two crates into '" + ItemGetName(merged) + "' and lit a torch")
        ProjectEnd(project)
    }
}
