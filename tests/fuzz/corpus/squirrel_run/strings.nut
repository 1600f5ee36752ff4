local s = "Hello" + 1 + 2.5 + null + true; print(s.len() + s.slice(1, -1).toupper() + s.find("l"));
print(format("%d %5.2f %s %x", 42, 3.14159, "x", 255) + " " + "a,b,,c".find(",,"));
print(0x7fffffff + 1); print(-2147483648 / -1); print(1 << 35); print(1.0 / 3); print(1e30 * 1e30);
foreach (i, c in "abc") print(i + c); enum E { A, B = "b" } const K = 3; print(E.B + K);
local x = 5; x += 2; x = x << 1; x %= 5; print(x++ + --x);
switch (x) { case 1: print("one"); case 4: print("four"); break; default: print("d"); }
