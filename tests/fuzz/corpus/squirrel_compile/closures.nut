function mk() { local n = 0; return function() { return ++n; }; }
local c = mk(); c(); print(c());
local r = [3,1,2].sort(@(a,b) b <=> a).map(@(v) v * 2).reduce(@(a, b) a + b);
