// Work outside the scripts that holds the player unless it looks at a stop
// request. The definition 'work' says which: "trace" a raytrace of the room
// gathering light without end, "blob" blobs of 2 GB asked for again and
// again, "text" a window with a static text of 10 MB, "duplicate" 20 000
// copies of a body on one spot, which the scene then sets up; "sort" a
// heap sort of 2^23 elements whose comparator sends each one to the bottom,
// "reduce" 400 000 strings joined one by one (some 8 * 10^11 bytes copied:
// tens of seconds on the fastest machine, where 100 000 took under two);
// in mesh.nms "mesh" 200 balls over a mesh of fine triangles, in hulls.nms
// "hulls" 100 rocks of large hulls, each on one spot.
class Busy {
    shown = false;

    function OnSetup(scene) {
        if (work == "duplicate") {
            print("working on " + work)
            local crate = SceneFindItem(scene, "Crate")
            for (local i = 0; i < 20000; i++) SceneDuplicateItem(scene, crate)
            print("duplicated")
        } else if (work == "mesh" || work == "hulls") {
            local body = SceneFindItem(scene, work == "mesh" ? "Ball" : "Rock")
            for (local i = work == "mesh" ? 199 : 99; i > 0; i--) SceneDuplicateItem(scene, body)
        }
    }

    function OnUpdate(scene) {
        if ((work == "mesh" || work == "hulls") && !shown) {
            shown = true
            print("working on " + work)
        } else if (work == "sort") {
            local items = array(1 << 23, 0)
            print("working on " + work)
            items.sort(@(a, b) -1)
            print("sorted")
        } else if (work == "reduce") {
            local parts = array(400000, "0123456789")
            print("working on " + work)
            print("joined " + parts.reduce(@(a, b) a + b).len())
        } else if (work == "trace") {
            local tracer = EngineNewRaytracer(g_engine)
            RaytracerSetScene(tracer, scene)
            RaytracerSetGlobalIllum(tracer, true, 100000, 100000)
            print("working on " + work)
            print("traced: " + RaytracerTrace(tracer, "room.tga", 8, 8))
        } else if (work == "blob") {
            print("working on " + work)
            local told = false
            while (true) {
                try {
                    blob(2000000000)
                } catch (e) {
                    if (!told) print("refused: " + e)
                    told = true
                }
            }
        } else if (work == "text" && !shown) {
            shown = true
            local text = "The quick brown fox jumps over the lazy dog. "
            while (text.len() < 10000000) text += text
            local ui = SceneGetUI(scene)
            local window = UIAddWindow(ui, 1, 10, 10, 200, 100)
            WindowSetBaseWidget(window, UIAddStaticTextWidget(ui, 2, text, "default"))
            print("working on " + work)
        }
    }
}
