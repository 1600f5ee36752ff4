// A function held in a local is called with the value the local has once the arguments
// were computed, and with the caller's 'this'. Calls of script functions, natives, classes
// and generators held in locals report their results, errors, lines and stack infos and
// suspend their thread as any other call does.
local show = function(x) { print(x + "\n"); };

// The arguments change the local: the call goes to the function they left in it, whether
// they assign it, run a closure that captured it (made before or, in a loop, after the
// call's place in the code) or run a metamethod that captured it.
local f = @(x) "first " + x;
local g = @(x) "second " + x;
show(f((f = g) ? 1 : 2));
show(f(3));
local h = @(x) "h " + x;
local swap = function() { h = @(x) "swapped " + x; return 1; };
show(h(swap()));
show(h(2));
local k = @(x) "k " + x;
local change = null;
for (local i = 0; i < 2; i++) {
  show(k(change ? change() : i));
  change = function() { k = @(x) "changed " + x; return 10; };
}
show(k(3));
local m = @(x) "m " + x;
class Num {
  v = 0;
  constructor(v) { this.v = v; }
  function _add(o) { m = @(x) "late " + x; return v + o; }
}
show(m(Num(1) + 2));
show(m(4));

// 'this' of the call is the caller's.
class Box {
  name = "box";
  function run() { local who = function() { return this.name; }; return who() + " " + who(); }
}
show(Box().run());

// Natives: results, a failed parameter check, stack infos (the native's own frame first) and
// a suspension.
local a = abs, fmt = format, gsi = getstackinfos;
local s = 0;
for (local i = 0; i < 100; i++) s += a((i & 7) - 4);
show(s + " " + fmt("%d/%s", a(-5), "x"));
try { a("x"); } catch (e) show(e);
try { fmt("%d", "x"); } catch (e) show(e);
local i0 = gsi(0), i1 = gsi(1);
show(i0.func + " " + i0.src + " " + i0.line + " / " + i1.func + " " + i1.line);
local where = function() {
  local info = gsi(2);
  return info.func + " " + info.line;
};
show(where());
local co = newthread(function(x) {
  local sus = suspend;
  local got = sus(x + 1);
  return sus(got * 2) + 1;
});
show(co.call(1) + " " + co.wakeup(5) + " " + co.wakeup(7) + " " + co.getstatus());

// Classes, callable instances, generators, default and variable arguments, and calls in a
// loop's step, at the start of a loop's body, in the arguments of another and in a returned
// expression.
class Pair {
  x = 0; y = 0;
  constructor(x, y = 9) { this.x = x; this.y = y; }
  function _call(self, z) { return x + y + z; }
}
local P = Pair;
local p = P(1);
show(p.x + " " + p.y + " " + p(10));
local gen = function(n) { for (local i = 0; i < n; i++) yield i * i; };
local total = 0;
foreach (v in gen(4)) total += v;
show(total);
local va = function(first, ...) { return first + vargv.len(); };
local dp = function(x, y = 5) { return x * y; };
show(va(1, 2, 3) + " " + dp(2) + " " + dp(2, 3) + " " + dp(dp(1), va(1)));
local step = @(i) i + 2;
local seen = "";
for (local i = 0; i < 9; i = step(i)) {
  if (i == 4) continue;
  seen += i;
}
local n = 0, calls = 0;
do {
  n = a(n - 3);
  calls++;
} while (calls < 5);
foreach (x in [1, -2]) seen += a(x);
show(seen + " " + n + " " + calls);
local twice = function(x) { return dp(x, 2); };
show(twice(21));
local nothing = null;
try { nothing(1); } catch (e) show(e);

// An error raised two calls deep reports every frame with its line.
local outer = function(x) {
  local inner = function(y) {
    local z = y;
    return z.missing;
  };
  local r = inner(x);
  return r;
};
outer({});
