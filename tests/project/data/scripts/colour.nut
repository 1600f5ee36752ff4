// Scene scripts of the colour scenes: each says what happens to it.
class Red {
    function OnSetup(scene) { print("red set up") }
    function OnUpdate(scene) { print("red updated") }
    function OnRenderDone(scene) { print("red drawn") }
    function OnDelete(scene) { print("red deleted") }
}
class Blue {
    function OnSetup(scene) { print("blue set up") }
    function OnUpdate(scene) { print("blue updated") }
    function OnRenderDone(scene) { print("blue drawn") }
    function OnDelete(scene) { print("blue deleted") }
}
