// The yard's script: slides the Mover crate across the floor into the
// other crate, writes a line of text over the picture and rings the chime.
class Yard {
    mover = null;
    crate = null;
    font = null;
    told = false;
    arrived = null;

    function OnSetup(scene) {
        mover = SceneFindItem(scene, "Mover")
        crate = SceneFindItem(scene, "Crate")
        // A body the script moves is Kinematic: the physics then takes its
        // place from the item each step, and it pushes the Dynamic crate
        // aside. A Dynamic body's place is the simulation's: ItemSetPosition
        // on it would be undone by the next step. The new mode takes effect
        // when the body is built again.
        ItemSetPhysicMode(mover, PhysicModeKinematic)
        ItemUpdateInertiaTensorFromCollision(mover)
        font = RendererLoadWriterFont(g_render, "fonts/arial.nml", "fonts/arial")
        local chime = EngineLoadSound(g_engine, "sounds/chime.wav")
        MixerSoundStart(g_mixer, chime)
        print("The yard is set up")
    }

    function OnUpdate(scene) {
        // Along x from -3 to 3 at two units a second, and at most a tenth
        // of a unit a frame: a body that jumps further than the crate is
        // wide in one frame would pass through it.
        local at = ItemGetPosition(mover)
        local step = 2.0 * g_dt_frame
        if (step > 0.1) step = 0.1
        local x = at.x + step < 3.0 ? at.x + step : 3.0
        ItemSetPosition(mover, Vector(x, 0.5, 0.0))
        if (x < 3.0) return
        if (arrived == null) arrived = g_clock
        if (!told && g_clock - arrived >= 0.5 * SystemClockFrequency) {
            told = true
            local body = ItemGetPhysicPosition(mover)
            local where = ItemGetWorldPosition(crate)
            // The mover's right face is at x=3.5: the crate, one unit wide,
            // was pushed past x=4 when it is clear of it.
            print(format("The mover's body is at x=%.1f; the crate %s (x=%.1f)", body.x,
                         where.x >= 4.0 ? "was pushed clear of it" : "is in its way", where.x))
        }
    }

    // Text in the raster font, in the 0..1 units of the window.
    function OnRenderUI(scene) {
        if (font)
            RendererWrite(g_render, font, "My first yard", 0.05, 0.05, 1.0, false, WriterAlignLeft,
                          Vector(1.0, 1.0, 1.0, 1.0))
    }
}
