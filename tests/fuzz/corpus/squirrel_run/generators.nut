function gen(n) { for (local i = 0; i < n; i++) yield i * i; return -1; }
local s = 0; foreach (v in gen(5)) s += v;
local g = gen(2); print(resume g); print(resume g); print(resume g);
local t = newthread(function(a) { local b = suspend(a + 1); return b * 2; });
print(t.call(1)); print(t.wakeup(10)); print(t.getstatus());
