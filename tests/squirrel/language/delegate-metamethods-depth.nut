// A table's metamethods are slots of its delegate itself: one more level up they do not
// count, except _get and _set, which reading and writing a key reach through the chain.
local top = {
    _get = function(k) { return "got " + k; },
    _set = function(k, v) { ::print("set " + k + " = " + v + "\n"); },
    _newslot = function(k, v) { ::print("newslot " + k + "\n"); },
    _delslot = function(k) { ::print("delslot " + k + "\n"); },
    _call = function(self, x) { return "called " + x; },
    _add = function(o) { return "added"; },
    _unm = function() { return "negated"; },
    _tostring = function() { return "text"; },
    _typeof = function() { return "custom"; },
    _cloned = function(o) { ::print("cloned\n"); }
};
local mid = {}.setdelegate(top);
local leaf = {}.setdelegate(mid);

// One level up, every one of them runs.
print(mid.x + "\n");
mid.y = 1;
mid.z <- 2;
delete mid.q;
print(mid(3) + " " + (mid + 1) + " " + (-mid) + " " + mid + " " + typeof mid + "\n");
local c = clone mid;

// Two levels up, only _get and _set.
print(leaf.x + "\n");
leaf.y = 1;
leaf.z <- 2;
print("inserted raw: " + leaf.rawget("z") + "\n");
try { delete leaf.q; } catch (e) print("delete: " + e + "\n");
try { leaf(3); } catch (e) print("call: " + e + "\n");
try { leaf + 1; } catch (e) print("add: " + e + "\n");
try { -leaf; } catch (e) print("negate: " + e + "\n");
print("typeof: " + typeof leaf + "\n");
print("tostring: " + (leaf.tostring().slice(0, 5)) + "\n");
local d = clone leaf;
print("clone: " + typeof d + "\n");
