function f(a, b = 2, ...) { return a + b + vargv.len(); }
local t = { x = 1, "y": 2, [3] = 4, function g() { return this.x; } };
t.x += f(1);
print(t.g());
