local a = { v = 1 }; local w = a.weakref(); a = null; print(w.ref());
local c = []; c.append(c); c = null; print(collectgarbage() >= 0);
local arr = [3, 1, 2]; arr.sort(@(x, y) y <=> x); print(arr.map(@(x) x * 2).reduce(@(p, q) p + q));
local f = function() { return this.v; }.bindenv({ v = 9 }); print(f() + f.pcall(null) + f.acall([null]));
