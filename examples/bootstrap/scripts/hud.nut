// The 2D scene's script: counts the frames it is drawn in.
class Hud {
    frames = 0;

    function OnSetup(ui) { Say("Window with the title shown") }
    function OnUpdate(ui) { frames += 1 }
    function OnDelete(ui) { Say("The window was drawn in " + frames + " frames") }
}
