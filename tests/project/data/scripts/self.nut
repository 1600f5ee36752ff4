// Instantiates the scene it belongs to from its own set-up.
class Self {
    function OnSetup(scene) {
        local instance = ProjectInstantiateScene(g_project, "scenes/self.nms")
        try {
            ProjectSceneGetType(instance)
            print("self got a scene")
        } catch (e) {
            print("self got " + e)
        }
    }
}
