local s = 0;
for (local i = 0; i < 10; i++) { switch (i % 3) { case 0: s++; break; case 1: continue; default: s += 2; } }
while (s > 0) s -= 3;
do { s++; } while (s < 5);
try { throw "x"; } catch (e) { s = e; }
