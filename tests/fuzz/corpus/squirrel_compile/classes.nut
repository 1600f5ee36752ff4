class Base { x = 1; static count = 0; constructor(v) { x = v; Base.count++; }
  function _add(o) { return Base(x + o.x); } function _cmp(o) { return x <=> o.x; }
  function _tostring() { return "B" + x; } }
class Derived extends Base </ tag = "d" /> { function _cloned(o) { x = -x; } function get() { return base.x; } }
local a = Derived(3), b = clone a;
print(a + b + " " + (a < b) + " " + " " + Derived.getattributes(null).tag + " " + (b instanceof Base));
