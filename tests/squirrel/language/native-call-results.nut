// A native's result lands in the register of its call whether the native succeeds, fails
// its parameter checks, raises, calls back into scripts (growing the stack meanwhile) or
// suspends its thread; a failed call leaves the variable it was to set as it was. The frame
// a native runs in shows in the stack infos, and takes the caller's line along.
local f = abs;
local out = [];
out.append(f(-7) + f(7) + f(-2.5) + f(0));
out.append(f(-2147483647 - 1));
out.append(f(f(-3) - 5));
local s = 0;
for (local i = 0; i < 1000; i++) s += f((i & 15) - 8);
out.append(s);
local r = 7;
foreach (args in [["x"], [], [1, 2], [null]]) {
  try { r = f.acall([this].extend(args)); } catch (e) out.append(e);
}
try { r = f("x"); } catch (e) out.append(r);
try { r = f(); } catch (e) out.append(r);
out.append([3, -1, 2].map(@(x) f(x) * 10).reduce(@(a, b) a + "," + b));
function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }
out.append([3000].map(deep)[0] + f(-1));
local function tail(x) { return f(x); }
out.append(tail(-4));
local function raises(x) { throw "bad " + x; }
try { r = [1].map(raises); } catch (e) out.append(e + " r=" + r);
foreach (o in out) print(o + "\n");
local co = newthread(function(a) {
  local got = suspend(a + 1) * 2;
  local again = suspend(got);
  return again;
});
print(co.call(1) + "\n");
print(co.wakeup(5) + "\n");
print(co.wakeup(3) + " " + co.getstatus() + "\n");
local co2 = newthread(function() { local keep = "kept"; try { suspend(1); } catch (e) return keep + " " + e; });
co2.call();
print(co2.wakeupthrow("thrown", false) + "\n");
local co3 = newthread(function() { return suspend("t"); });
print(co3.call() + " " + co3.wakeup(8) + "\n");
// Natives called at every depth of a recursion: some of these calls find the frame records
// or the stack full, and have them grown first.
function natdeep(n) { return n == 0 ? f(-1) : f(-1) + natdeep(n - 1); }
print(natdeep(5000) + "\n");
local function line() { return getstackinfos(2).line; }
print(getstackinfos(0).func + " " + line() + "\n");
try { f("x"); } catch (e) print(e + " caught at " + line() + "\n");
print([5, -6].map(@(x) f(x) * 100 + line()).reduce(@(a, b) a + "," + b) + "\n");
// A native with a bound environment, and one taking at least some arguments.
local bound = f.bindenv({});
print(bound(-6) + " " + format("%d-%d", 1, 2) + " " + bound.getinfos().paramscheck + "\n");
