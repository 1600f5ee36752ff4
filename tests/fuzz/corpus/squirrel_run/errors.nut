function deep(n) { return n == 0 ? null.x : deep(n - 1); }
try { deep(20); } catch (e) { print(e); }
seterrorhandler(function(e) { print(getstackinfos(2).func + ":" + e); });
local t = {}.setdelegate({ _get = function(k) { throw null; }, _call = function(self, x) { return x; } });
try { t.nothing; } catch (e) { print("caught " + e); }
print(t(5)); assert(1); try { assert(0); } catch (e) { print(e); }
throw "uncaught";
