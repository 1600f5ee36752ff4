// Project script of the player tests: ends the run after end_after frames
// (a -Di definition), throws in the frame given by fail_at.
class Game {
    frames = 0;
    function OnSetup(project) { print("project set up, end after " + end_after) }
    function OnUpdate(project) {
        frames += 1
        if ("fail_at" in getroottable() && frames == fail_at) throw "failing on purpose"
        if (frames == end_after) ProjectEnd(project)
    }
    function OnClose(project) { print("project closed after " + frames + " frames") }
}
