// Marks the scene's render callbacks in the order the test renderer sees
// its own calls.
class Passes {
    function OnRenderDone(scene) { TestMark("done") }
    function OnRenderUI(scene) { TestMark("ui") }
}
