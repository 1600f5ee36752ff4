// Functions compiled from a text of 600 KB, kept until the memory runs out.
local items = "1,"
for (local k = 0; k < 18; k++) items += items
local text = "return [" + items + "]"
local kept = []
while (true) kept.push(compilestring(text))
