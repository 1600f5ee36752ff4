// An error raised by the first instruction after a foreach loop: neither its key and value
// nor its hidden iteration state are among the locals the report lists.
local list = [1, 2, 3];
local total = 0;
foreach (i, v in list) total += v;
total.parts;
