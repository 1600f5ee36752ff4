// Native constructors and members called on instances of other classes, on
// values that are no instances, and on script classes derived from them.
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
try { Vector.constructor.call(m4, 1, 2, 3, 4); m4.m33 = m4.m33 + 1; } catch (e) {}
try { Matrix4.constructor.call(g_engine, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); } catch (e) {}
try { EngineGetClockScale(g_engine); g_engine.loadGeometry("x"); } catch (e) {}
try { CObject.constructor.call(bare); bare.x = 5; bare.Set(1, 2, 3, 4); } catch (e) {}
try { blob.constructor.call(v, 64); v.x = 1e30; v.Len(); } catch (e) {}
try { regexp.constructor.call(m3, "a"); m3.m22 = 0; } catch (e) {}
// Clones.
local c4 = clone m4; c4.m03 = 7; c4.GetRow(3);
local c3 = clone m3; c3.AsEuler(2); (c3 * m3).SlerpTo(0.5, c3);
local cv = clone v; cv.x = 9;
local cm = clone MyMatrix(); cm.m00 = 2;
try { (clone g_engine).type(); } catch (e) {}
try { (clone Vector.instance()).Len(); } catch (e) {}
// Names of the classes holding other classes while the engine makes values.
local kept = ::Vector;
::Vector <- Matrix4;
try { Matrix4().GetRow(0).m33; } catch (e) {}
try { g_item.position().m33; } catch (e) {}
::Vector <- MyVector;
try { Matrix4().GetRow(0).Len(); } catch (e) {}
::Vector <- kept;
local handle = ::CObject;
::CObject <- Vector;
try { SceneGetItemList(g_scene); g_scene.findItem("body").x = 1; } catch (e) {}
::CObject <- handle;
