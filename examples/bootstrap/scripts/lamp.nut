// The scripts of lamp.nms: the scene's own and the falling crate's, which
// also colours the lamp when the crate lands.
class Lamp {
    function OnSetup(scene) {
        Say("Lamp scene set up")
        local crate = scene.findItem("Falling crate")
        Say(format("The crate weighs %.1f on %d shape(s); the scene steps %d times a second",
                   crate.collisionShape(0).mass(), crate.collisionShapeCount(),
                   (1.0 / scene.physicsFrequency() + 0.5).tointeger()))
    }
}

class FallingCrate {
    landed = false;

    function OnSetup(crate) { Say("Crate waiting to fall") }

    // Each contact brings its points as Vectors. The first one also kicks
    // the crate back up, so it lands twice.
    function OnCollisionEx(crate, other, contact, first) {
        if (landed) return
        landed = true
        local p = contact.p[0]
        Say(format("Crate landed at (%.1f, %.1f, %.1f) after %d contact point(s)", p.x, p.y, p.z,
                   contact.count))
        // The lamp above warms to orange for the landing.
        local lamp = ItemCastToLight(crate.scene().findItem("Lamp"))
        LightSetDiffuseColor(lamp, Vector(1.0, 0.5, 0.2))
        local c = LightGetDiffuseColor(lamp)
        Say(format("The lamp turns (%.1f, %.1f, %.1f)", c.x, c.y, c.z))
        crate.applyLinearImpulse(Vector(0.0, 6.0, 0.0))
        Say(format("Crate kicked back up at %.1f units a second", crate.linearVelocity().y))
    }
}
