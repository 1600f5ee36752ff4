// The scripts of lamp.nms: the scene's own and the falling crate's.
class Lamp {
    function OnSetup(scene) { Say("Lamp scene set up") }
}

class FallingCrate {
    landed = false;

    function OnSetup(crate) { Say("Crate waiting to fall") }

    // Each contact brings its points as Vectors.
    function OnCollisionEx(crate, other, contact, first) {
        if (landed) return
        landed = true
        local p = contact.p[0]
        Say(format("Crate landed at (%.1f, %.1f, %.1f) after %d contact point(s)", p.x, p.y, p.z,
                   contact.count))
    }
}
