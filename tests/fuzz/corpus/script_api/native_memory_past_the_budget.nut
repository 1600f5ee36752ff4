// Blobs past the length of a string, then ever more memory held: each is
// refused with a script error, never the process's end.
try { blob(2000000000) } catch (e) { print(e) }
try { blob(4).resize(2000000000) } catch (e) { print(e) }
local held = []
try {
    while (true) held.push(blob(60000000))
} catch (e) { print(e + " after " + held.len()) }
held = []
try {
    while (true) held.push(array(1000000, held))
} catch (e) { print(e) }
