// The project script of the example: builds the layer stack, follows the
// first frames and ends the run.
class Game {
    seconds = 3.0;   // set by the project document
    frames = 0;
    shown = 0;

    function OnSetup(project) {
        // A definition on the command line (-Df run_seconds 10) wins.
        if ("run_seconds" in getroottable()) seconds = run_seconds
        local yard = ProjectInstantiateScene(project, "scene.nms")
        local lamp = ProjectInstantiateScene(project, "lamp.nms")
        local hud = ProjectInstantiateScene(project, "hud.n2d")
        // Layers are drawn highest z order first: the first one clears the
        // frame to its scene's background, every later one is drawn over
        // what lies below it. The yard is at the bottom, the HUD on top.
        ProjectAddLayer(project, yard, 3.0)
        ProjectAddLayer(project, lamp, 2.0)
        ProjectAddLayer(project, hud, 1.0)
        Say("Stack of " + ProjectGetSceneLayerList(project, yard).len() + "+" +
            ProjectGetSceneLayerList(project, lamp).len() + "+" +
            ProjectGetSceneLayerList(project, hud).len() + " layers set up")
        // The boot script's classes are there for the engine to fill.
        local box = MinMax()
        box.max = Vector(2, 1, 2)
        Say("A box of " + box.Size().Len() + " across, a rectangle " + Rect(0, 0, 640, 480).Width() + " wide")
        // A chime as the stack comes up; with -m none it plays nowhere. A
        // start that found no channel gives -1, which the setter ignores.
        local chime = EngineLoadSound(g_engine, "sounds/chime.wav")
        MixerChannelSetGain(g_mixer, MixerSoundStart(g_mixer, chime), 0.8)
        Say("Chime of " + SoundGetDuration(chime) + " ms")
    }

    function OnUpdate(project) {
        frames += 1
        if (g_clock >= seconds * SystemClockFrequency) {
            Say("Ending the run after " + frames + " frames")
            ProjectEnd(project)
        }
    }

    // The first frame tells which layer is drawn in which order.
    function OnRenderScene(project, scene, layer) {
        if (shown >= 3) return
        shown += 1
        Say("Drawing layer " + ProjectLayerGetZOrder(layer) + " (scene kind " +
            ProjectSceneGetType(ProjectLayerGetScene(layer)) + ")")
    }

    function OnClose(project) {
        Say("Project closed")
    }
}
