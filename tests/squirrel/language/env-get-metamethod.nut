// A name that is neither local nor in 'this' is read as indexing 'this' reads it: through
// its delegates, the table type's methods and its delegate's _get, then the root table the
// same way, its own delegate's _get included. A _get that throws null lets the name go on.
local stats = {
    _get = function(key) {
        if (key == "speed") return 7;
        if (key == "broken") throw "no " + key;
        throw null;
    }
};
local car = {
    drive = function() { return speed * 2; },
    global = function() { return typeof print; },
    method = function() { return typeof rawget; },
    fails = function() { return broken; }
}.setdelegate(stats);
print("through _get: " + car.drive() + "\n");
print("thrown null goes on: " + car.global() + "\n");
print("table method: " + car.method() + "\n");
try { car.fails(); } catch (e) print("thrown: " + e + "\n");
// A name _get answers shadows a global of that name.
speed <- 1;
print("shadows the global: " + car.drive() + "\n");
// Two levels up, _get still answers.
local trailer = { drive = function() { return speed + 1; } }.setdelegate({}.setdelegate(stats));
print("two levels: " + trailer.drive() + "\n");

// A delegate of the root table answering unknown globals.
getroottable().setdelegate({
    _get = function(key) {
        if (key.len() > 4 && key.slice(0, 4) == "cfg_") return key.slice(4);
        throw null;
    }
});
print("top level: " + cfg_volume + "\n");
function setting() { return cfg_music; }
print("in a function: " + setting() + "\n");
print("from a table's method: " + { get = function() { return cfg_speed; } }.get() + "\n");
class Menu { function title() { return cfg_title; } }
print("from a class's method: " + Menu().title() + "\n");
print("through :: " + ::cfg_lang + "\n");
try { print(not_a_setting); } catch (e) print(e + "\n");
function missing() { return not_a_setting; }
try { missing(); } catch (e) print(e + "\n");
