// A sort's comparator sees the root table as 'this' on every call, or the environment it is
// bound to; a comparator that is a native gets its arguments anew each time too.
local wrong = 0;
local a = [5, 3, 9, 1, 7, 2, 8, 6, 4];
a.sort(function(x, y) { if (this != getroottable()) wrong++; return x <=> y; });
local line = "";
foreach (v in a) line += v + " ";
print(line + "wrong " + wrong + "\n");

local env = { name = "env", seen = 0 };
local b = [5, 3, 9, 1, 7, 2];
b.sort((function(x, y) { if (this.name == "env") seen++; return y <=> x; }).bindenv(env));
line = "";
foreach (v in b) line += v + " ";
print(line + (env.seen > 0 ? "bound" : "unbound") + "\n");

// The same closure unbound afterwards is back to the root table.
local c = [3, 1, 2];
c.sort(function(x, y) { return (this == getroottable() ? 1 : -1) * (x <=> y); });
print(c[0] + " " + c[1] + " " + c[2] + "\n");

// A comparator that sets another root table sees it as 'this' from its next call on.
local oldroot = getroottable();
local newroot = { marker = "new" };
local roots = [];
local d = [4, 2, 3, 1];
d.sort(function(x, y) {
    roots.append(this == oldroot ? "old" : this == newroot ? "new" : "other");
    if (roots.len() == 1) setroottable(newroot);
    return x <=> y;
});
setroottable(oldroot);
print(roots[0] + " " + roots[1] + " " + roots[roots.len() - 1] + "\n");
