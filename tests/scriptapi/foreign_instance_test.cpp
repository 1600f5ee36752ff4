// Native constructors and members called on instances of other classes:
// each refuses what is not an instance of its class or of a script class
// derived from it, and the instance refused keeps what it held. Clones of
// the math values work like their originals.
#include "api_scene_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A script class derived from each native class, one of no class, and
// instances of them.
constexpr const char* kClasses = R"(
class MyVector extends Vector { constructor(x) { base.constructor(x, 2, 3); } }
class BareVector extends Vector { constructor() {} }
class MyMatrix extends Matrix4 {}
class MyHandle extends CObject {}
class Other { x = 1; }
)";

TEST_F(ApiFamilies, ConstructorsAndMembersRefuseForeignInstances) {
    ASSERT_TRUE(Run(kClasses));
    const Cases cases = {
        // A Vector's four floats in a Matrix4: its members read past them.
        {"local m = Matrix4(); try { Vector.constructor.call(m, 1, 2, 3, 4); } catch (e) { r = e; }"
         " r += \" \" + m.m33;",
         "Invalid instance type 1"},
        // A matrix in the engine's record: the next Engine call would jump
        // through whatever the script wrote.
        {"try { Matrix4.constructor.call(g_engine, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "
         "15, 16); } catch (e) { r = e; } r += \" \" + g_engine.type();",
         "Invalid instance type 3"},
        // A registry record in a Vector subclass: its members would write
        // over the record's list links.
        {"local v = BareVector(); try { CObject.constructor.call(v); } catch (e) { r = e; }"
         " try { v.x = 5; } catch (e) { r += \" \" + e; }",
         "Invalid instance type Internal failure"},
        {"try { Matrix3.constructor.call(Vector(1, 2, 3)); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Vector.constructor.call(g_engine, 1); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { CObject.constructor.call(Matrix3()); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Vector.constructor.call(Other(), 1); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { CObject.constructor.call(Other()); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Matrix4.constructor.call(MyVector(1)); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Vector.constructor.call(MyMatrix()); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Vector.constructor.call(regexp(\"a\")); } catch (e) { r = e; }",
         "Invalid instance type"},
        // Values that are no instances at all.
        {"try { Vector.constructor.call(null, 1); } catch (e) { r = e; }", "Invalid instance type"},
        {"try { Vector.constructor.call(Vector, 1); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Matrix3.constructor.call({}); } catch (e) { r = e; }", "Invalid instance type"},
        {"try { CObject.constructor.call(\"text\"); } catch (e) { r = e; }",
         "Invalid instance type"},
        // Members on "this" of another class.
        {"try { Matrix4.GetRow.call(Vector(1, 2, 3), 0); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { Matrix3.AsEuler.call(g_engine); } catch (e) { r = e; }", "Invalid instance type"},
        {"try { Vector.Set.call(Matrix4(), 1); } catch (e) { r = e; }", "Invalid instance type"},
        {"try { Vector.Len.call(CObject()); } catch (e) { r = e; }", "Invalid instance type"},
        {"try { CObject.type.call(Matrix3()); } catch (e) { r = e; }", "Invalid instance type"},
        {"try { CObject.collisionShapeCount.call(MyVector(1)); } catch (e) { r = e; }",
         "Invalid instance type"},
        {"try { CObject.isValid.call(Other()); } catch (e) { r = e; }", "Invalid instance type"},
        // Script classes derived from the native classes are theirs.
        {"r = MyVector(1).Len2();", "14"},
        {"local v = BareVector(); Vector.constructor.call(v, 3); r = v.x;", "3"},
        {"r = MyMatrix().m33 + MyMatrix(Vector(7), Vector(), Vector(), Vector()).m00;", "8"},
        {"r = MyHandle().isNull();", "true"},
        {"local h = MyHandle(); CObject.constructor.call(h); r = h.type();", "0"},
    };
    Check(cases);
}

TEST_F(ApiFamilies, ClonesOfNativeValuesWork) {
    ASSERT_TRUE(Run(kClasses));
    const Cases cases = {
        {"local m = Matrix4(); m.m03 = 5; local c = clone m; c.m03 = 7; r = m.m03 + \",\" + c.m03;",
         "5,7"},
        {"local m = Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9); local c = clone m; m.m11 = 0;"
         " r = c.m11 + \",\" + c.GetRow(2).y + \",\" + (c * m).m00;",
         "5,8,30"},
        {"local c = clone Matrix4(); r = c.AsMatrix3().AsEuler().Len();", "0"},
        {"local v = Vector(1, 2, 3); local c = clone v; v.x = 9; r = c.x + c.y;", "3"},
        {"local c = clone MyMatrix(); r = (c instanceof MyMatrix) + \",\" + c.m22;", "true,1"},
        {"local c = clone MyVector(4); r = c.x + c.z;", "7"},
        // A handle's clone carries no record of its own.
        {"local c = clone g_engine; try { c.type(); } catch (e) { r = e; }", "Internal failure"},
    };
    Check(cases);
}

// A script may put anything under the classes' names; values the engine
// hands out are then not made at all rather than made of that class.
TEST_F(ApiFamilies, ReplacedClassNamesMakeNoForeignInstances) {
    const Cases cases = {
        {"local kept = ::Vector; ::Vector <- Matrix4; local row = Matrix4().GetRow(0);"
         " ::Vector <- kept; r = typeof row;",
         "null"},
        {"local kept = ::Matrix3; ::Matrix3 <- Vector; local m = Matrix4().AsMatrix3();"
         " ::Matrix3 <- kept; r = typeof m;",
         "null"},
        {"local kept = ::CObject; ::CObject <- Vector; local item = scene.findItem(\"Crate\");"
         " ::CObject <- kept; r = typeof item;",
         "null"},
        // A script class derived from the native one stands in for it.
        {"class Mine extends Vector {} local kept = ::Vector; ::Vector <- Mine;"
         " local row = Matrix4().GetRow(3); ::Vector <- kept; r = (row instanceof Mine) + \",\" + "
         "row.w;",
         "true,1"},
    };
    Check(cases);
    EXPECT_TRUE(Logged("Could not allocate C Object.")) << log.Text();
}

} // namespace
