// A running function stays whole while the last visible reference to it goes away: its
// literals, nested functions, captured variables and default values remain usable until it
// returns, also across a garbage collection and an error.

// Drops its own global binding, then uses everything it owns.
function selfRemoving(n, d = "dflt") {
    ::selfRemoving = null;
    collectgarbage();
    local inner = function(x) { return "inner" + x; };
    return "literal " + n + " " + d + " " + inner(n) + " " + ("selfRemoving" in getroottable() ? typeof ::selfRemoving : "gone");
}
print(selfRemoving(1) + "\n");

// Held only by a captured local, which it clears.
local captured;
local seen = "outer value";
captured = function(x) {
    captured = null;
    collectgarbage();
    return x + " " + seen + " " + (captured == null);
};
print(captured("captured:") + "\n");

// A closure in a cycle with the table holding it: after the table and the closure are
// reachable from nowhere but the running call, a collection must keep both.
local holder = { name = "holder" };
holder.run <- function() {
    local self = holder;
    holder = null;
    self.run = null;
    collectgarbage();
    return this.name + " " + self.name + " " + typeof self.run;
};
print(holder.run() + "\n");

// A temporary closure whose result takes its register, and one made and called in a loop.
print((function(a) { return function() { return a * 2; }; })(21)() + "\n");
local sum = 0;
for (local i = 0; i < 5; i++) sum += (function(k) { collectgarbage(); return k * k; })(i);
print("sum " + sum + "\n");

// Recursion through a function that is unbound on the way down.
function countdown(n, me) {
    if (n == 3) ::countdown = null;
    collectgarbage();
    return n == 0 ? "down" : n + "," + me(n - 1, me);
}
print(countdown(5, countdown) + "\n");

// An error raised after the last reference went away is caught by the caller.
function failing() {
    ::failing = null;
    collectgarbage();
    throw "failed " + typeof ::failing;
}
try { failing(); } catch (e) { print("caught " + e + "\n"); }

// A generator made by a function that is unbound while it runs.
function makeGen() {
    ::makeGen = null;
    collectgarbage();
    local g = (function() { yield 1; yield 2; })();
    return resume g + resume g;
}
print("gen " + makeGen() + "\n");
