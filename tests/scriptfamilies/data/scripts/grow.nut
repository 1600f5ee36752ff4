// Loads the example scene into its own scene from inside its callbacks.
class Grow {
    function OnUpdate(scene) { LoadThreadIsDone(SceneFromNMLThreaded(scene, "scene.nms")) }
    function OnRenderDone(scene) { SceneFromNMLThreaded(scene, "stack.nms") }
}
