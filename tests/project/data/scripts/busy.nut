// Asks the project for another scene while the project draws this one.
class Busy {
    function OnRenderDone(scene) {
        local instance = ProjectInstantiateScene(g_project, "scenes/blue.nms")
        try {
            ProjectSceneGetType(instance)
            print("busy got a scene")
        } catch (e) {
            print("busy got " + e)
        }
    }
}
