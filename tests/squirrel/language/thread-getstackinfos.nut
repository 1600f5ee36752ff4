// A thread's getstackinfos(level) describes the frames of that thread, level 0 being its
// innermost: for a suspended thread, the function that suspended it.
function describe(i) {
    return i == null ? "null" : i.func + " " + i.src + " " + i.line;
}
function patrol(steps) {
    for (local i = 0; i < steps; i++)
        suspend(i);
    return "done";
}
function guard() {
    local r = patrol(2);
    return r;
}
local t = newthread(guard);
print("idle: " + describe(t.getstackinfos(0)) + "\n");
t.call();
print("level 0: " + describe(t.getstackinfos(0)) + "\n");
print("level 1: " + describe(t.getstackinfos(1)) + "\n");
print("level 2: " + describe(t.getstackinfos(2)) + "\n");
t.wakeup();
print("after wakeup: " + describe(t.getstackinfos(0)) + "\n");
t.wakeup();
print("finished: " + describe(t.getstackinfos(0)) + " " + t.getstatus() + "\n");

// An anonymous function reads as "unknown".
local anon = newthread(function(n) {
    local k = n + 1;
    suspend(k);
});
anon.call(4);
local info = anon.getstackinfos(0);
print("anonymous: " + describe(info) + " " + typeof info.locals + "\n");
