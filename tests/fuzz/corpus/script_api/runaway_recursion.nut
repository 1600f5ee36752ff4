// A recursion without end: the machine reports "stack overflow" with the
// line it was raised at and stops, in a body, an event or a constructor.
function f(n) { return f(n + 1) + 1 }
class Deep {
    constructor() { f(0) }
    function OnUpdate(owner) { f(0) }
}
function g() { return [1].map(@(x) g()) }
try { f(0) } catch (e) { print(e) }
try { g() } catch (e) { print(e) }
f(0)
