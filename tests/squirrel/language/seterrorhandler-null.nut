// seterrorhandler takes any value: null removes the handler, so an uncaught error is then
// reported by nobody and the script stops quietly; a value that is not a function leaves
// the handler as it was.
seterrorhandler(function(e) { print("handler: " + e + "\n"); });
seterrorhandler(42);
try { seterrorhandler("text"); print("a string is taken\n"); } catch (e) print(e + "\n");
function fail() { local t = {}; return t.missing; }
try { fail(); } catch (e) print("caught: " + e + "\n");
seterrorhandler(null);
print("removed\n");
fail();
print("not reached\n");
