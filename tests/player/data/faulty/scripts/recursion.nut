// A scene whose update recurses without end.
class Recursion {
    function OnUpdate(scene) { deeper(0) }
}
function deeper(n) { return deeper(n + 1) + 1 }
