// Loops whose last step counts the variable their test reads: the counter wraps around at
// the integer limits, may be or become a float, the bound may change type or value inside
// the body, and `continue` reaches the step; every turn is tested as written.
local out = [];
local i = 2147483645, n = 0;
while (i > 0) { n++; i++; }
out.append("wrap " + n + " " + i);
for (local k = -2147483647; k >= -2147483648 && n < 10; k--) n++;
out.append("down " + n);
for (local x = 0.5; x < 3; x++) out.append(x);
for (local k = 0; k < 5; k++) { if (k == 2) k = 2.5; out.append(k); }
local lim = 3;
for (local k = 0; k < lim; k++) { if (k == 0) lim = 5; out.append("l" + k); }
lim = 4;
for (local k = 0; k < lim; k++) { if (k == 1) lim = 2.5; out.append("f" + k); }
lim = 2;
for (local k = 0; k < lim; k++) { if (k == 1) lim = null; out.append("n" + k); }
for (local k = 0; k < 100000; k += 1) { if (k % 2) continue; if (k > 6) break; out.append("c" + k); }
for (local k = 40000; k != 40003; k++) out.append("e" + k);
for (local k = 0; k <= 3; k++) out.append("le" + k);
for (local k = 3; k > 3 - 3; k--) out.append("gt" + k);
local m = 0;
for (local k = 0; k < 1000000; k++) m += k & 3;
out.append("m" + m);
print(out.reduce(@(a, b) a + " " + b) + "\n");
try {
  for (local k = 0; k < 3; k++) { if (k == 1) k = null; }
} catch (e) print("caught " + e + "\n");
