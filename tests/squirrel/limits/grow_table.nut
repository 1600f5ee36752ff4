// A table grown by the interpreter's own instruction until the memory runs out.
local t = {}
for (local i = 0; ; i++) t[i] <- i
