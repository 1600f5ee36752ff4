// Scripts that run into a limit of the script machine. The definition 'limit'
// says which: "recursion" a recursion without end whose frames hold as many
// locals as the definition 'locals' says, "compile" functions compiled from a
// long text and kept, "pattern" long patterns compiled and kept.
function Recurse() {
    local text = "function walk(node) { "
    for (local k = 0; k < locals.tointeger(); k++) text += "local l" + k + " = node; "
    compilestring(text + "return 1 + walk(node) }", "walk.nut").call(getroottable())
    print("walking with " + locals + " locals")
    walk(1)
}

function KeepCompiled() {
    local items = "1,"
    for (local k = 0; k < 18; k++) items += items
    local text = "return [" + items + "]"
    local kept = []
    while (true) kept.push(compilestring(text))
}

function KeepPatterns() {
    local pattern = "a"
    for (local k = 0; k < 16; k++) pattern += pattern
    local kept = []
    while (true) kept.push(regexp(pattern))
}

class SceneLimits {
    function OnUpdate(scene) {
        if (limit == "recursion") Recurse()
        if (limit == "compile") KeepCompiled()
        if (limit == "pattern") KeepPatterns()
        print("no limit reached")
    }
}
