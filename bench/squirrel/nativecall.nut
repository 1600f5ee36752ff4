// benchmark: a cheap native function called from a loop, 5M calls (the
// function held in a local on both sides, so that the call itself is what
// is measured)
local f = abs;
local sum = 0;
for (local i = 0; i < 5000000; i++) {
  sum += f((i & 255) - 128);
}
print("nativecall calls=5000000 sum=" + sum + "\n");
