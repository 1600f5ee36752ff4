// NaN is neither equal to nor less than anything, so ordering it against a number gives
// "greater" from either side: > and >= hold, < and <= do not, and <=> gives 1. Ordered
// against the same NaN value it is equal (<=> gives 0), though == still says it differs.
local nan = 0.0 / 0.0;
print("nan > 1: " + (nan > 1) + ", nan >= 1: " + (nan >= 1) + ", nan <=> 1: " + (nan <=> 1) +
      ", 1 > nan: " + (1 > nan) + "\n");
print("nan < 1: " + (nan < 1) + ", nan <= 1: " + (nan <= 1) + ", 1 < nan: " + (1 < nan) +
      ", 1 >= nan: " + (1 >= nan) + ", 1 <=> nan: " + (1 <=> nan) + "\n");
print("floats: " + (nan > 2.5) + " " + (2.5 > nan) + " " + (nan < 2.5) + " " + (nan <=> 2.5) +
      " " + (2.5 <=> nan) + "\n");
print("with itself: " + (nan > nan) + " " + (nan >= nan) + " " + (nan < nan) + " " +
      (nan <=> nan) + " " + (nan == nan) + " " + (nan != nan) + "\n");
// The same in tests that branch.
local r = "";
if (nan > 0) r += "gt ";
if (nan >= 100) r += "ge ";
if (nan < 0) r += "lt ";
if (!(nan <= 0)) r += "not-le ";
if (0 < nan) r += "0<nan ";
print("branches: " + r + "\n");
local n = 0;
for (local x = nan; x < 10; x += 1) n++;
print("loop turns: " + n + "\n");
// A counter that turns into NaN ends the loop at its next test.
n = 0;
for (local x = 0.0; x < 10; x = x > 2 ? nan : x + 1) n++;
print("loop to nan: " + n + "\n");
n = 0;
while (nan > n && n < 3) n++;
print("while turns: " + n + "\n");
