// A call of a class gives the new instance whatever way its constructor ends.
class P {
  v = 0;
  constructor(a) { v = a; return 99; }
}
function helper(p) { p.v *= 2; return "ignored"; }
class Tail {
  v = 0;
  constructor(a) { v = a; return helper(this); }          // a tail call
}
class NativeTail {
  v = 0;
  constructor(a) { v = a; return ::type(a); }             // a tail call of a native
}
class Guarded {
  v = 0;
  constructor(a) {
    try { if (a < 0) throw "negative"; v = a; return 1; }  // returns from inside a try
    catch (e) { v = -1; }
  }
}
class Throws {
  constructor() { throw "no"; }
}
class Nested {
  inner = null;
  constructor(a) { inner = P(a + 1); }
}
function make(a) { return P(a); }                          // a class call as a tail call

local cases = [P(3), Tail(4), NativeTail(5), Guarded(6), Guarded(-6), Nested(7).inner, make(8)];
foreach (o in cases) print(typeof o + " " + o.v + "\n");
try { Throws(); } catch (e) print("caught " + e + "\n");
local sum = 0;
for (local i = 0; i < 1000; i++) sum += P(i).v;
print(sum + "\n");
// Constructors that fail leave nothing behind: many caught failures still let classes nest.
local failed = 0;
for (local i = 0; i < 500; i++) try { Throws(); } catch (e) failed++;
print(failed + " " + Nested(1).inner.v + "\n");
