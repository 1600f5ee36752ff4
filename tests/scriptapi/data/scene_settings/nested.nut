// Updates and renders its own scene from inside the scene's update and
// render callbacks, counting how deep it went.
::updates <- 0;
::renders <- 0;
class Nested {
    function OnUpdate(scene) { ::updates += 1; SceneUpdate(scene) }
    function OnRenderDone(scene) { ::renders += 1; SceneRender(scene, SceneRenderFlagDefault) }
}
