// A step that fails is reported at its own line, not at the loop's test.
local n = 0;
for (local i = 0; i < 10;
     i++) {
  n++;
  if (n == 3) i = null;
}
