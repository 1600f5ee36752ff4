// Units that cannot start: each is named in one line (unit, owner, script
// and why) and the run goes on; a constructor that throws stops the machine.
class Refusing { constructor() { throw "not today" } }
local eye = SceneAddCamera(g_scene, "Eye")
ItemSetScript(eye, "nothere.nut", "Missing")
ItemSetupScript(eye)
ItemSetScript(eye, "nothere/either.nut", "Misspelt")
ItemSetupScript(eye)
SceneSetScript(g_scene, "nothere.nut", "Missing")
Refusing()
