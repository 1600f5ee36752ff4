// Where a table places its keys decides the order foreach visits them: keys that collide in
// a small table, and tables grown one key at a time through their re-lays.
function name(k) { return typeof k == "float" ? k + "f" : "" + k; }
function keys(t) {
    local s = "";
    foreach (k, v in t) s += (s == "" ? "" : " ") + name(k);
    return s;
}
function show(label, t) { print(label + ": " + keys(t) + "\n"); }

// Four keys fill a literal's four nodes; the last one re-lays it at twice the size.
show("literal", { P = 1, E = 2, W = 4, K = 8 });
show("literal ints", { [1] = 1, [5] = 5, [9] = 9, [2] = 2 });
show("literal three", { [3] = 1, [7] = 1, [11] = 1 });

local t = {};
t[5] <- 5;
t[1] <- 1;
show("two ints", t);

// The order after every insertion, strings then integers with many collisions.
t = {};
foreach (name in ["player", "enemy", "score", "level", "health", "ammo", "speed", "name",
                  "x", "y", "z", "angle", "target", "state", "timer", "visible", "id"]) {
    t[name] <- name.len();
    show("+" + name, t);
}
t = {};
foreach (k in [5, 1, 13, 9, 2, 6, 17, 33, 4, 100, -3, 0, 64, 21, 8, 12, 40]) {
    t[k] <- k;
    show("+" + name(k), t);
}
// Floats place by their value truncated toward zero, beside the integers of that value;
// true places as 1.
t = {};
foreach (k in [2.5, 2, 6.75, -1.5, 1, 1.0, true, 3.0, 0.25, -2.5]) {
    t[k] <- k;
    show("+" + name(k), t);
}
// Rewriting a slot moves nothing.
t.P <- 1;
t[2] <- "two";
t[6.75] = 0;
show("rewritten", t);
