// The 2D scene's script.
class Hud {
    function OnSetup(ui) { print("hud set up") }
    function OnUpdate(ui) { print("hud updated") }
}
