// Patterns of 64 KB, compiled and kept until the memory runs out.
local pattern = "a"
for (local k = 0; k < 16; k++) pattern += pattern
local kept = []
while (true) kept.push(regexp(pattern))
