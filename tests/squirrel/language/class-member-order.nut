// A class keeps its members in a table: foreach over the class visits them in that table's
// order, a derived class starts from a clone of its base's, and attributes are table
// literals of their own.
function keys(t) {
    local s = "";
    foreach (k, v in t) s += (s == "" ? "" : " ") + k;
    return s;
}
function show(label, t) { print(label + ": " + keys(t) + "\n"); }

class Item </ category = "weapon", weight = 3, rare = true, icon = "sword.png" /> {
    name = null;
    damage = 0;
    </ min = 0, max = 99, step = 1, unit = "coins", hidden = false />
    price = 10;
    constructor(n) { name = n; }
    function use() {}
    function drop() {}
    static kind = "item";
}
show("members", Item);
show("attributes", Item.getattributes(null));
show("price attributes", Item.getattributes("price"));

class Sword extends Item </ slot = "hand", hands = 1 /> {
    edge = 1;
    function swing() {}
}
show("derived", Sword);
show("derived attributes", Sword.getattributes(null));
class Blade extends Sword {
    curve = 0.5;
    function parry() {}
    function swing() {}
}
show("derived twice", Blade);

// Members added after the declaration, before the first instance.
class Door {
    open = false;
}
foreach (m in ["locked", "key", "hinge", "frame", "knob", "color", "width", "height"])
    Door[m] <- 0;
show("added", Door);

show("blob", blob);
class Packet extends blob {
    function header() {}
}
show("blob derived", Packet);
