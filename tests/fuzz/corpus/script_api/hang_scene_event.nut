class SceneHang {
    function OnUpdate(scene) { while (true) {} }
}
SceneHang().OnUpdate(null)
