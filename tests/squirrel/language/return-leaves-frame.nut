// A function's return leaves nothing of its frame behind: a trap set in a try it returns
// from is gone, so an error raised afterwards goes to the caller's own handler; and the
// locals its closures captured keep their last values once the frame's registers are
// reused by other calls.

function fromTry() { try { return "from try"; } catch (e) { return "wrong catch " + e; } }
function throwsAfter() {
    local r = fromTry();
    throw "after " + r;
}
try { throwsAfter(); } catch (e) { print("caught " + e + "\n"); }

// Deeper: the try returned from sits several frames above the one that throws.
function level(n) { return n == 0 ? fromTry() : level(n - 1) + "."; }
function throwsDeeper() {
    local r = level(3);
    local x = [1, 2, 3];
    return x[r.len()];
}
try { throwsDeeper(); } catch (e) { print("caught " + e + "\n"); }

// A frame that set a trap and left it by a normal path returns its value as usual.
function tryDone(v) { try { v += 1; } catch (e) {} return v * 10; }
print("tryDone " + (tryDone(1) + tryDone(2)) + "\n");

function counter(start) {
    local n = start;
    local next = function() { n += 1; return n; };
    n += 10;
    return next;
}
function clobber(a, b, c, d) { local x = "junk", y = [a, b]; return c + d; }
local c1 = counter(0);
clobber(7, 8, 9, 10);
local c2 = counter(100);
clobber("p", "q", "r", "s");
print("counters " + c1() + " " + c1() + " " + c2() + " " + c1() + "\n");

// A closure made in a frame that goes on calling other functions before it returns.
function busy() {
    local total = 1;
    local add = @(k) total += k;
    clobber(1, 2, 3, 4);
    add(5);
    clobber(5, 6, 7, 8);
    return add;
}
local add = busy();
clobber(0, 0, 0, 0);
print("busy " + add(100) + "\n");
