// A project whose update raises an error in its second frame.
class UpdateThrows {
    frames = 0
    function OnUpdate(project) {
        frames += 1
        if (frames == 2) throw "second frame"
    }
}
