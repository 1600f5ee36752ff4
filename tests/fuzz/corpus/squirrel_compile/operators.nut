enum E { A, B = 0x10, C }
const K = -1.5e3;
local c = @(x) x << 2 | E.B ^ ~x >>> 1;
local s = @"verb""atim" + "\x41\t" + '\n';
print(c(3) <=> K);
::g <- clone [1];
delete ::g;
