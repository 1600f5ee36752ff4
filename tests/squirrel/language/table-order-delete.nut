// Deleting a key re-lays a table that is still at least 3/4 full (at twice the size) or is
// down to 1/4 (at half the size, not below four nodes); otherwise the node only loses its
// key and keeps its link, and foreach sees the table as the deletions left it.
function name(k) { return typeof k == "float" ? k + "f" : "" + k; }
function keys(t) {
    local s = "";
    foreach (k, v in t) s += (s == "" ? "" : " ") + name(k);
    return s;
}
function show(label, t) { print(label + ": " + keys(t) + "\n"); }
function fill(list) {
    local t = {};
    foreach (k in list) t[k] <- 0;
    return t;
}
local words = ["mesh", "sound", "light", "camera", "sprite", "font", "actor", "scene",
               "timer", "path", "group", "layer", "world"];

// Thirteen keys in sixteen nodes: one deletion leaves twelve, still 3/4, and the table doubles.
local t = fill(words);
show("13 keys", t);
delete t.light;
show("-light", t);
t.light <- 1;
show("+light", t);

// Down to a quarter, one deletion at a time.
t = fill(words);
foreach (w in ["mesh", "actor", "sound", "world", "scene", "path", "camera", "font", "timer",
               "group", "sprite", "layer"]) {
    delete t[w];
    show("-" + w, t);
}
local n = fill([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]);
for (local i = 17; i >= 2; i -= 3) {
    delete n[i];
    n[i + 32] <- i;
    show("-" + i + " +" + (i + 32), n);
}

// A deleted key's node stays linked: keys that collided with it are still found, a key whose
// main position it is moves in, and it is not taken as a free node.
t = {};
t[1] <- "a";
t[5] <- "b";
delete t[1];
show("chain", t);
print("5 in t: " + (5 in t) + " " + t[5] + "\n");
t[9] <- "c";
t[13] <- "d";
t[2] <- "e";
show("refilled", t);
print("found: " + t[5] + t[9] + t[13] + t[2] + "\n");
delete t[5];
t[3] <- "f";
t[7] <- "g";
show("after end delete", t);

// Deletions inside foreach: a re-lay in the middle of the walk changes what it visits next.
t = fill(words);
local seen = "";
foreach (k, v in t) {
    seen += " " + k;
    if (k == "scene" || k == "timer") delete t[k];
}
print("walk:" + seen + "\n");
show("after walk", t);
t = fill([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
seen = "";
foreach (k, v in t) {
    seen += " " + k;
    if (k > 1) delete t[k];
}
print("walk ints:" + seen + "\n");
show("left", t);
