// The yard's script: slides the Mover crate across the floor into the
// other crate, writes a line of text over the picture and rings the chime.
class Yard {
    mover = null;
    crate = null;
    font = null;
    told = false;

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
        // Along x, from -3 to 3 over three seconds, then it stays.
        local t = g_clock / SystemClockFrequency.tofloat()
        local x = t < 3.0 ? -3.0 + 2.0 * t : 3.0
        ItemSetPosition(mover, Vector(x, 0.5, 0.0))
        if (t >= 3.5 && !told) {
            told = true
            local body = ItemGetPhysicPosition(mover)
            local at = ItemGetWorldPosition(crate)
            // The mover's right face is at x=3.5: the crate, one unit wide,
            // was pushed past x=4 when it is clear of it.
            print(format("The mover's body is at x=%.1f; the crate %s (x=%.1f)", body.x,
                         at.x >= 4.0 ? "was pushed clear of it" : "is in its way", at.x))
        }
    }

    // Text in the raster font, in the 0..1 units of the window.
    function OnRenderUI(scene) {
        if (font)
            RendererWrite(g_render, font, "My first yard", 0.05, 0.05, 1.0, false, WriterAlignLeft,
                          Vector(1.0, 1.0, 1.0, 1.0))
    }
}
