// An insertion that takes the last free node re-lays the table, sized by the keys there were
// before it: after deletes left room, a full table is laid out again at its own size rather
// than doubled, and the key just inserted takes its turn in node order like the others.
function keys(t) {
    local s = "";
    foreach (k, v in t) s += (s == "" ? "" : " ") + k;
    return s;
}

// Three keys in four nodes, one deleted, then one more: the last free node is taken.
local t = {};
t.a <- 1; t.b <- 1; t.c <- 1;
delete t.b;
t.d <- 1;
print("strings: " + keys(t) + "\n");
local n = {};
n[1] <- 1; n[2] <- 1; n[3] <- 1;
delete n[2];
n[5] <- 1;
print("integers: " + keys(n) + "\n");

// Fill, delete keys of a chain (their nodes keep their links, so they are not free), then
// insert until no node is free: five keys before the insertion that takes the last of eight
// nodes re-lay them at eight, and the next key finds its node in that layout.
local m = {};
foreach (k in [1, 9, 17, 2, 3, 4]) m[k] <- k;
print("filled: " + keys(m) + "\n");
delete m[1];
delete m[9];
foreach (k in [25, 33, 41]) {
    m[k] <- k;
    print("+" + k + ": " + keys(m) + "\n");
}
// The same with string keys.
local w = {};
foreach (s in ["mesh", "sound", "light", "camera", "sprite", "font"]) w[s] <- 0;
delete w.light;
delete w.mesh;
foreach (s in ["actor", "scene", "timer"]) {
    w[s] <- 0;
    print("+" + s + ": " + keys(w) + "\n");
}
