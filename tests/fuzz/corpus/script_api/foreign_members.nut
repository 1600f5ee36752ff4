// Every constructor and member of the native classes on every kind of value;
// the budget ends the run somewhere in the middle, a mutation elsewhere.
class MyVector extends Vector { constructor(x) { base.constructor(x, 2, 3); } }
class BareVector extends Vector { constructor() {} }
class MyMatrix extends Matrix4 {}
class MyHandle extends CObject {}
class Other { x = 1; }
local m4 = Matrix4();
local m3 = Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9);
local v = Vector(1, 2, 3, 4);
local bare = BareVector();
local values = [m4, m3, v, bare, MyVector(1), MyMatrix(), MyHandle(), Other(), CObject(),
                g_engine, g_scene, g_item, null, 1, 2.5, "text", {}, [], Vector, blob(4),
                regexp("a+"), clone g_engine, Vector.instance(), Matrix4.instance()];
local classes = [Vector, Matrix3, Matrix4, CObject, blob, regexp];
local args = [[], [1], [1, 2, 3, 4], [v], [v, v, v], [v, v, v, v], ["a"],
              [1, 2, 3, 4, 5, 6, 7, 8, 9], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]];
foreach (c in classes)
    foreach (target in values)
        foreach (a in args) {
            try { c.constructor.acall([target].extend(a)); } catch (e) {}
        }
// Every member of each class on every value.
foreach (c in classes)
    foreach (name, member in c)
        if (typeof member == "function" || typeof member == "native function")
            foreach (target in values) {
                try { member.call(target); } catch (e) {}
                try { member.call(target, 0); } catch (e) {}
                try { member.call(target, v); } catch (e) {}
                try { member.call(target, m4); } catch (e) {}
                try { member.call(target, "m00", 1.5); } catch (e) {}
            }
