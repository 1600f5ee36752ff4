// Scene scripts of the test project's layers.
class Left {
    function OnRenderDone(scene) {
        print("left drawn in frame " + ::g_frame)
        if (::g_frame == 2) {
            // The project is drawing this scene: both are refused.
            local got = ProjectInstantiateScene(g_project, "scenes/loose.nms")
            try { ProjectSceneGetType(got) } catch (e) { print("left got " + e) }
            ProjectRender(g_project)
            print("left asked for a frame")
        }
    }
}
class Right {
    function OnRenderDone(scene) { print("right drawn in frame " + ::g_frame) }
}
