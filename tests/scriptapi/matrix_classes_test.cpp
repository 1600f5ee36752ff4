// The script classes Matrix3 and Matrix4: element names, construction,
// products, rows and columns, conversions and their errors.
#include "scriptapi/arguments.h"
#include "scriptapi/mathclasses.h"
#include "scriptapi_test_support.h"

#include <string>
#include <vector>

namespace {

// One row of a test table: a script expression and the exact text it must evaluate to. The text
// "<error>" is what a failing expression is expected to give, so failures can sit in the same
// table as ordinary values.
struct Case {
    std::string expression;
    std::string value;
};

class MatrixClasses : public ScriptApiTest {
protected:
    // Uses EXPECT rather than ASSERT, so one wrong value does not hide the cases after it. An
    // expression that raises can leave the VM killed; reopening it then gives the next expression
    // a working one, which tables containing "<error>" rows depend on.
    void ExpectAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
            if (vm.IsKilled()) Reopen();
        }
    }
};

// Sixteen numbers 1 to 16 in constructor order: m00 = 1, m10 = 2, ...
const std::string kCounting = "Matrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)";

// The first digit of an element name runs fastest in the constructor: the second number is m10 and
// the fifth m01. The expected dumps run the second digit fastest instead, so the counting matrix
// reads 1 5 9 13 and not 1 2 3 4. A row shares its second digit, a column its first: GetColumn(1)
// is m10, m11, m12, which gives 2, 6, 10.
TEST_F(MatrixClasses, ElementNamesAndConstruction) {
    ExpectAll({
        {"M(Matrix4(), 4)", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
        {"M(Matrix3(), 3)", "1 0 0 0 1 0 0 0 1"},
        {kCounting + ".m00", "1"},
        {kCounting + ".m10", "2"},
        {kCounting + ".m20", "3"},
        {kCounting + ".m30", "4"},
        {kCounting + ".m01", "5"},
        {kCounting + ".m33", "16"},
        // GetRow(0) is (m00, m10, m20) with the fourth replaced by 1.
        {"V(" + kCounting + ".GetRow(0))", "1,2,3,1"},
        {"V(" + kCounting + ".GetColumn(1))", "2,6,10,1"},
        // Four vectors are the rows, all four components.
        {"M(Matrix4(Vector(1, 2, 3, 4), Vector(5, 6, 7, 8), Vector(9, 10, 11, 12), "
         "Vector(13, 14, 15, 16)), 4)",
         "1 5 9 13 2 6 10 14 3 7 11 15 4 8 12 16"},
        {"Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9).m10", "2"},
        {"Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9).m01", "4"},
        {"M(Matrix3(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9)), 3)",
         "1 4 7 2 5 8 3 6 9"},
        {"function() { local m = Matrix4(); m.m33 = 5; return m.m33 }()", "5"},
        {"function() { local m = Matrix4(); return m.m21 = 3 }()", "3"},
        {"Matrix4()._SCypeof() + Matrix3()._SCypeof()", "Matrix4Matrix3"},
    });
}

// Setting m33 to 4 in the first case shows that the moved point is not divided by it and that
// GetRow(3) does not return it as w. SetRow and SetColumn ignore the vector's fourth component:
// the 8 is dropped and 1 is stored, in m23 for column 2. In the product case b swaps x and y and a
// adds 1 to x, so (2, 3, 4) becomes (3, 2, 4) and then (4, 2, 4); the opposite order would give
// (3, 3, 4).
TEST_F(MatrixClasses, TranslationRowsColumnsAndProducts) {
    ExpectAll({
        // m03, m13, m23 = (5, 6, 7) move the origin there; GetRow(3) is the
        // translation with w = 1.
        {"function() { local m = Matrix4(); m.m03 = 5; m.m13 = 6; m.m23 = 7; m.m33 = 4; "
         "return V(Vector(0, 0, 0) * m) + \" \" + V(m.GetRow(3)) }()",
         "5,6,7,1 5,6,7,1"},
        // SetRow(0, v) also sets m30 to 1.
        {"function() { local m = Matrix4(); m.m30 = 9; m.SetRow(0, Vector(2, 3, 4, 8)); "
         "return M(m, 4) }()",
         "2 0 0 0 3 1 0 0 4 0 1 0 1 0 0 1"},
        {"function() { local m = Matrix4(); m.SetColumn(2, Vector(2, 3, 4, 8)); return M(m, 4) }()",
         "1 0 0 0 0 1 0 0 2 3 4 1 0 0 0 1"},
        {"function() { local m = Matrix3(); m.SetRow(1, Vector(2, 3, 4)); return M(m, 3) }()",
         "1 2 0 0 3 0 0 4 1"},
        {"function() { local m = Matrix3(); m.SetColumn(1, Vector(2, 3, 4)); return M(m, 3) }()",
         "1 0 0 2 3 4 0 0 1"},
        {"V(Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9).GetRow(2))", "7,8,9,1"},
        {"V(Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9).GetColumn(2))", "3,6,9,1"},
        // The product applies the right-hand matrix to a point first.
        {"function() { local a = Matrix4(); a.m03 = 1; local b = Matrix4(0, 1, 0, 0, 1, 0, 0, 0, "
         "0, 0, 1, 0, 0, 0, 0, 1); return V(Vector(2, 3, 4) * (a * b)) + \" \" + "
         "V((Vector(2, 3, 4) * b) * a) }()",
         "4,2,4,1 4,2,4,1"},
        {"M(Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9) * Matrix3(), 3)", "1 4 7 2 5 8 3 6 9"},
        // The upper-left part, and back with the last row and column cleared.
        {"M(" + kCounting + ".AsMatrix3(), 3)", "1 5 9 2 6 10 3 7 11"},
        {"M(" + kCounting + ".AsMatrix3().AsMatrix4(), 4)", "1 5 9 0 2 6 10 0 3 7 11 0 0 0 0 1"},
        // RotationFromMatrix3 keeps the translation and the last row.
        {"function() { local m = " + kCounting +
             "; m.RotationFromMatrix3(Matrix3()); return M(m, 4) }()",
         "1 0 0 13 0 1 0 14 0 0 1 15 4 8 12 16"},
    });
}

TEST_F(MatrixClasses, RotationsFromDirectionsAndQuaternions) {
    ExpectAll({
        {"M(Matrix3.FromOrthonormalBasis(Vector(0, 0, 2)), 3)", "1 0 0 0 1 0 0 0 1"},
        // Rows 0, 1 and 2 are (-1, 0, 0), (0, 0, 1) and (0, 1, 0).
        {"function() { local m = Matrix3().FromOrthonormalBasis(Vector(0, 3, 0)); "
         "return V(m.GetRow(0)) + \" \" + V(m.GetRow(1)) + \" \" + V(m.GetRow(2)) }()",
         "-1,0,0,1 0,0,1,1 0,1,0,1"},
        // The matrix turns +z onto the direction.
        {"V(Vector(0, 0, 1) * Matrix3.FromOrthonormalBasis(Vector(1, 0, 0)))", "1,0,0,1"},
        // An up vector perpendicular to the direction is row 1.
        {"V(Matrix3.FromOrthonormalBasis(Vector(0, 0, 1), Vector(1, 0, 0)).GetRow(1))",
         "1,0,0,1"},
        {"M(Matrix3.FromOrthonormalBasis(Vector(0, 0, 0)), 3)", "1 0 0 0 1 0 0 0 1"},
        {"function() { local a = Matrix3(); local b = Matrix3.FromOrthonormalBasis(Vector(1, 0, "
         "0)); return M(a.SlerpTo(0, b), 3) + \" | \" + M(a.SlerpTo(1, b), 3) }()",
         "1 0 0 0 1 0 0 0 1 | 0 0 1 0 1 0 -1 0 0"},
        // Half way about y: 45 degrees.
        {"N(Matrix3().SlerpTo(0.5, Matrix3.FromOrthonormalBasis(Vector(1, 0, 0))).AsEuler().y)",
         "0.785"},
        {"V(Matrix3.FromOrthonormalBasis(Vector(1, 0, 0)).AsEuler(4))", "0,1.571,0,1"},
    });
}

TEST_F(MatrixClasses, PrintWritesTheRows) {
    // The m30 value of 9 must not show up in the dump, since each printed row has only three
    // components. The m03 value of 5 appears as x of the fourth row. The second call passes no
    // name, to exercise the default.
    ASSERT_TRUE(Run("local m = Matrix4(); m.m03 = 5; m.m30 = 9; m.Print(\"pose\"); "
                    "Matrix4().Print()\n"));
    const std::vector<std::string> expected = {
        "Dumping matrix 'pose':\n",
        "[S] Vector 'Row' = {1.000,0.000,0.000}\n",
        "[S] Vector 'Row' = {0.000,1.000,0.000}\n",
        "[S] Vector 'Row' = {0.000,0.000,1.000}\n",
        "[S] Vector 'Row' = {5.000,0.000,0.000}\n",
    };
    // Stops the test before the loop could index past the end of the log. More lines than expected
    // are fine, because the second dump follows the first.
    ASSERT_GE(log.Lines().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.Lines()[i], expected[i]);
    EXPECT_TRUE(log.Has("Dumping matrix 'Matrix':\n"));
}

// The failing keys cover writes as well as reads. m03 is a valid name on Matrix4 but not on
// Matrix3, whose digits stop at 2. The last case checks that a valid name still works after the
// failures.
TEST_F(MatrixClasses, KeysOutsideTheNamesFail) {
    // Upper case, out of range, too long or not a string: no such member.
    ExpectAll({
        {"function() { local m = Matrix4(); m.M00 = 1; return 0 }()", "<error>"},
        {"function() { local m = Matrix4(); m.m40 = 1; return 0 }()", "<error>"},
        {"function() { local m = Matrix3(); m.m03 = 1; return 0 }()", "<error>"},
        {"Matrix4().m000", "<error>"},
        {"Matrix4().m3", "<error>"},
        {"Matrix4()[0]", "<error>"},
        {"function() { local m = Matrix4(); m.m33 = 2; return m.m33 }()", "2"},
    });
}

// In Squirrel, instance() creates an object without running its constructor. Such an argument has
// the right class but no constructed value behind it, so it must give a different error from an
// argument of another class.
TEST_F(MatrixClasses, WrongArgumentsRaiseTheirErrors) {
    const struct {
        // Placed after "local r = ", so it has to be an expression.
        const char* statement;
        const char* error;
    } cases[] = {
        {"Matrix4(1, 2, 3)", "Matrix4() wrong parameter count"},
        {"Matrix3(1, 2, 3, 4)", "Matrix3() wrong parameter count"},
        {"Matrix4(Vector(), Vector(), Vector(), 4)", "Invalid instance type"},
        {"Matrix4(Vector(), Vector(), Vector(), Vector.instance())", "Matrix4() invalid parameters"},
        {"Matrix3(Vector(), Vector.instance(), Vector())", "Matrix3() invalid parameters"},
        {"Matrix4() * Matrix3()", "Invalid instance type"},
        {"Matrix3() * Vector()", "Invalid instance type"},
        {"Matrix4().RotationFromMatrix3(Matrix4())", "Invalid instance type"},
        {"Matrix4.instance().GetRow(0)", "Internal failure"},
        {"Matrix3.FromOrthonormalBasis(Matrix3())", "Invalid instance type"},
        {"Matrix3.FromOrthonormalBasis(Vector(1, 0, 0), Vector(), Vector())",
         "Matrix3::FromOrthonormalBasis() wrong parameter count"},
        // Rows and columns outside the matrix.
        {"Matrix4().GetRow(4)", "Matrix4::GetRow(): Index 4 is outside the matrix."},
        {"Matrix4().SetColumn(-1, Vector())", "Matrix4::SetColumn(): Index -1 is outside the matrix."},
        {"Matrix3().GetColumn(3)", "Matrix3::GetColumn(): Index 3 is outside the matrix."},
        {"Matrix3().SetRow(1000000, Vector())",
         "Matrix3::SetRow(): Index 1000000 is outside the matrix."},
    };
    for (const auto& c : cases) {
        // Without this, a message left by an earlier case could satisfy the search below.
        log.Clear();
        EXPECT_FALSE(Run(std::string("local r = ") + c.statement + "\n")) << c.statement;
        // Searches for a substring, so the log may hold other text around the message.
        EXPECT_NE(log.Text().find(std::string("Exception: ") + c.error), std::string::npos)
            << c.statement << "\n" << log.Text();
        // Every case here is meant to fail with an uncaught exception, so the VM is replaced each
        // time without asking whether it was killed.
        Reopen();
    }
}

TEST_F(MatrixClasses, NativeSideReadsAndMakesInstances) {
    HSQUIRRELVM v = vm.GetInterpreter();
    // The height to return to after each part, so values pushed by one part cannot be read by the
    // next.
    const SQInteger top = sq_gettop(v);
    nMatrix4 m4 = nMatrix4::FromTranslation(1, 2, 3);
    ASSERT_TRUE(PushMatrix4(v, m4));
    nMatrix4 read4;
    EXPECT_EQ(GetMatrix4Argument(v, -1, &read4), 0);
    // Returns 0 on success and a negative number on failure, as the Matrix3 reader shows below
    // when given the same Matrix4 instance.
    EXPECT_EQ(read4.m[7], 2.0f);
    // Element 7 is 4 * 1 + 3, the name m13, which holds the y translation of 2.
    nMatrix3 read3;
    EXPECT_LT(GetMatrix3Argument(v, -1, &read3), 0);
    sq_settop(v, top);
    SquirrelObject held(v);
    // Unlike the push above, this hands the instance to the holder and must leave the stack height
    // unchanged.
    ASSERT_TRUE(NewMatrix3Object(v, nMatrix3::FromScale(2, 3, 4), &held));
    EXPECT_EQ(sq_gettop(v), top);
    sq_pushobject(v, held.GetObject());
    // Must be an ASSERT, because the next line dereferences the pointer. Element 4 is the middle
    // of the 3 by 3 diagonal, so it holds the y scale of 3.
    ASSERT_NE(GetMatrix3Instance(v, -1), nullptr);
    EXPECT_EQ(GetMatrix3Instance(v, -1)->m[4], 3.0f);
    sq_settop(v, top);
}

} // namespace
