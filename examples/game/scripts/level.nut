// The scripts of the two levels. Both write the HUD in the raster font of
// the bootstrap example, play the chime as they start and keep a picture of
// their twentieth frame when the project grabs (see Grab in game.nut).
class Level {
    scene = null;
    font = null;
    frames = 0;
    title = "";

    function OnSetup(self) {
        scene = self
        font = RendererLoadWriterFont(g_render, "fonts/arial.nml", "fonts/arial")
        Chime(1.0)
        Say(title + " set up with " + SceneGetItemList(scene).len() + " items")
    }

    function Chime(gain) {
        local chime = EngineLoadSound(g_engine, "sounds/chime.wav")
        MixerChannelSetGain(g_mixer, MixerSoundStart(g_mixer, chime), gain)
    }

    // The display still holds the frame presented last.
    function OnUpdate(self) {
        frames += 1
        if (frames == 20) Grab(title == "Crate yard" ? "yard" : "hall")
    }

    function OnRenderUI(self) {
        if (font)
            RendererWrite(g_render, font, title, 0.2, 0.03, 1.0, false, WriterAlignLeft,
                          Vector(1.0, 0.95, 0.6, 1.0))
    }
}

// Level 1: the patrolling crate walks the level's AI path.
class Yard extends Level {
    title = "Crate yard";
    patrol = null;
    walker = null;
    told = false;

    function OnSetup(self) {
        base.OnSetup(self)
        patrol = SceneFindAIPath(self, "Patrol")
        walker = SceneFindItem(self, "Patroller")
    }

    function OnUpdate(self) {
        base.OnUpdate(self)
        local t = (g_clock / SystemClockFrequency.tofloat()) % 16.0
        local p = AIPathGetPosition(patrol, t)
        ItemSetPosition(walker, p)
        // With pictures asked for, the raytracer draws the yard through the
        // current camera as well.
        if (frames == 25 && "grab_folder" in getroottable()) {
            local raytracer = EngineNewRaytracer(g_engine)
            local path = ::grab_folder + "yard_raytraced.tga"
            local traced = RaytracerSetScene(raytracer, self) && RaytracerTrace(raytracer, path, 200, 150)
            Say((traced ? "Raytraced " : "Could not raytrace ") + path)
        }
        if (!told && frames == 10) {
            told = true
            Say(format("The patroller walks its path at (%.1f, %.1f, %.1f)", p.x, p.y, p.z))
        }
    }
}

// Level 2: the bell rings for each crate that lands in its trigger, the
// skinned column sways (every item that has the Bend motion, its three
// bones, starts it, on repeat) and the screen's video stream is paused,
// resumed and rewound.
class Hall extends Level {
    title = "Lamp hall";
    sway = null;
    column = null;
    screen = null;

    function OnSetup(self) {
        base.OnSetup(self)
        column = SceneFindItem(self, "Column")
        sway = SceneSetMotion(self, "Bend", 0.0)
        AnimationSourceSetLoopMode(sway, AnimationRepeat)
        local top = SceneFindItem(self, "Spine 3")
        Say("The column sways on " + (ItemIsMotionPlaying(top) ? "its bones" : "nothing"))
        // The screen's material holds the stream's texture; loading it by
        // its name finds that one in the cache.
        screen = EngineLoadTexture(g_engine, "video/screen.mpg")
    }

    function OnUpdate(self) {
        base.OnUpdate(self)
        if (frames == 5) {
            TextureSetStreamState(screen, StreamPaused)
            Say("The screen's stream is paused")
        } else if (frames == 10) {
            TextureSetStreamState(screen, StreamPlaying)
            Say("The screen's stream plays on")
        } else if (frames == 15) {
            TextureRewindStream(screen)
            Say("The screen's stream is rewound")
        }
        if (frames == 20) {
            // Where the top bone stands, beside the column's foot: leaning.
            local top = ItemGetWorldPosition(SceneFindItem(self, "Spine 3"))
            local foot = ItemGetWorldPosition(column)
            Say(format("The column leans %.2f to the side at %.2f s", top.x - foot.x,
                       AnimationSourceGetClock(sway)))
        }
    }
}

class Bell {
    rung = 0;
    function OnItemEnter(self, item) {
        rung += 1
        Say("The bell rings for " + ItemGetName(item) + " (" + rung + ")")
        local chime = EngineLoadSound(g_engine, "sounds/chime.wav")
        MixerChannelSetGain(g_mixer, MixerSoundStart(g_mixer, chime), 0.6)
    }
}
