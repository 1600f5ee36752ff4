// setdebughook calls its hook with the event ('c' as a script function is entered, 'r' as it
// returns), the source, the line and the function's name (null for an anonymous one). The
// hook's own calls are not reported; null removes the hook. The function that set the hook
// reports its return too.
local events = [];
function hook(type, src, line, name) {
    events.append(type.tochar() + " " + src + ":" + line + " " + name);
}
function add(a, b) { return a + b; }
class Counter {
    n = 0;
    constructor(start) { n = start; }
    function bump() { n++; return n; }
}
function run() {
    setdebughook(hook);
    local x = add(1, 2);
    local c = Counter(x);
    c.bump();
    [1, 2].apply(@(v) v * 2);
    abs(-1); // natives report nothing
    return x;
}
run();
setdebughook(null);
add(5, 6);
foreach (e in events) print(e + "\n");
print("after removing: " + events.len() + "\n");


// Code compiled with debug infos also reports each line it starts; code compiled without
// them does not.
enabledebuginfo(true);
local snippet = compilestring("local a = 1;\nlocal b = a + 1;\nreturn b;", "snippet");
enabledebuginfo(false);
local plain = compilestring("local a = 1;\nreturn a;", "plain");
events.clear();
setdebughook(hook);
snippet();
plain();
setdebughook(null);
foreach (e in events) print(e + "\n");
