// Project script of the family tests: two scene layers, z orders swapped in
// the OnRender of frame 1 (drawn so from frame 2 on), a frame drawn at
// once from the set-up, dead handles tried in frame 3, and the end asked
// for in frame 4.
g_frame <- 0

class Game {
    left = null
    right = null
    left_layer = null
    right_layer = null

    function OnSetup(project) {
        left = ProjectInstantiateScene(project, "scenes/left.nms")
        right = ProjectInstantiateScene(project, "scenes/right.nms")
        local again = ProjectInstantiateScene(project, "scenes/left.nms")
        local loose = ProjectInstantiateScene(project, "scenes/loose.nms")
        ::same_left <- left
        ::again_left <- again
        left_layer = ProjectAddLayer(project, left, 1.0)
        right_layer = ProjectAddLayer(project, right, 2.0)
        print("loose layers " + ProjectGetSceneLayerList(project, loose).len() +
              ", left layers " + ProjectGetSceneLayerList(project, left).len())
        ProjectRender(project)
        print("set-up render done")
    }
    function OnUpdate(project) {
        ::g_frame += 1
        if (::g_frame == 3) TryDeadHandles(project)
        if (::g_frame == 4) ProjectEnd(project)
    }
    function OnRender(project) {
        if (::g_frame == 1) {
            ProjectLayerSetZOrder(left_layer, 3.0)
            print("swapped in frame 1")
        }
    }
    function OnRenderScene(project, scene, layer) {
        print("frame " + ::g_frame + " layer " + ProjectLayerGetZOrder(layer))
    }
    function TryDeadHandles(project) {
        local loose = ProjectFindScene(project, "scenes/loose.nms")
        local scene = ProjectSceneGetInstance(loose)
        local layer = ProjectAddLayer(project, loose, -1.0)
        ProjectUnloadScene(project, loose)
        foreach (name, use in {
            instance = @() ProjectSceneGetType(loose),
            layer = @() ProjectLayerGetZOrder(layer),
            scene = @() SceneFromNMLThreaded(scene, "scenes/loose.nms"),
            unload = @() ProjectUnloadScene(project, loose) }) {
            try { use(); print("dead " + name + " answered") }
            catch (e) { print("dead " + name + ": " + e) }
        }
    }
}
