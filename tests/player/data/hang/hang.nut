// Scripts that never return. The definition 'hang' says where: "setup" or
// "update" in the scene's script, "unit" in an item's script unit, "catch"
// in a loop that catches whatever it is thrown, "sleep" in a loop of sleeps
// of a second each (work that looks at no stop request for a second at a
// time, as in a slow frame), "project" in the project's script; any other
// value runs the frames as usual.
function Hang(where) {
    if (where != hang) return
    print("hanging in " + where)
    if (where == "catch") {
        while (true) try { while (true) {} } catch (e) {}
    }
    if (where == "sleep") {
        while (true) SystemSleep(1000)
    }
    while (true) {}
}

class SceneHang {
    function OnSetup(scene) { Hang("setup") }
    function OnUpdate(scene) {
        Hang("update")
        Hang("catch")
        Hang("sleep")
    }
}

class UnitHang {
    function OnUpdate(item) { Hang("unit") }
}

class ProjectHang {
    function OnUpdate(project) { Hang("project") }
    function OnClose(project) { print("project closed") }
}
