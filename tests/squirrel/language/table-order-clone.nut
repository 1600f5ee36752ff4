// A clone is a new table of the original's size given the keys in the original's iteration
// order, so it may iterate differently, and keys deleted from the original leave no trace.
function name(k) { return typeof k == "float" ? k + "f" : "" + k; }
function keys(t) {
    local s = "";
    foreach (k, v in t) s += (s == "" ? "" : " ") + name(k);
    return s;
}
function show(label, t) { print(label + ": " + keys(t) + "\n"); }

local t = { z = 1, m = 2, c = 3, b = 4, a = 5, q = 6 };
local c = clone t;
show("original", t);
show("clone", c);
show("clone of clone", clone c);
c.w <- 7;
t.w <- 7;
show("original +w", t);
show("clone +w", c);

// After deletions the clone starts from the keys that are left, at the same size.
local big = {};
foreach (k in [3, 19, 35, 51, 7, 23, 2, 18, 34, 50]) big[k] <- k;
show("ints", big);
show("ints clone", clone big);
delete big[19];
delete big[2];
show("ints -19 -2", big);
local bc = clone big;
show("clone after deletes", bc);
foreach (k in [66, 82, 4, 20]) {
    big[k] <- k;
    bc[k] <- k;
}
show("original +66 +82 +4 +20", big);
show("clone +66 +82 +4 +20", bc);

// A clone keeps the values and the delegate, and shares nothing else.
local proto = { kind = "base" };
local s = { name = "ship", hp = 10, shield = 3.5, alive = true }.setdelegate(proto);
local sc = clone s;
sc.hp = 9;
local vals = "";
foreach (k, v in sc) vals += " " + k + "=" + v;
print("values:" + vals + " kind=" + sc.kind + " original hp=" + s.hp + "\n");
show("empty clone", clone {});
local e = clone {};
e.x <- 1;
e.y <- 2;
show("empty clone grown", e);
