// The Math family: directions to rotation matrices and Euler angles, Euler
// angles of matrices by order, transformation matrices, and their errors.
#include "scriptapi_test_support.h"

#include <string>
#include <vector>

namespace {

class MathFunctions : public ScriptApiTest {};

TEST_F(MathFunctions, DirectionsMatricesAndAngles) {
    const std::string up = "RotationMatrixFromDirection(Vector(0, 1, 0))";
    const std::string slant = "RotationMatrixFromDirection(Vector(1, 1, 0))";
    const struct {
        std::string expression;
        std::string value;
    } kCases[] = {
        // Along +z: the identity, whatever the length.
        {"M(RotationMatrixFromDirection(Vector(0, 0, 5)), 3)", "1 0 0 0 1 0 0 0 1"},
        {"M(RotationMatrixFromDirection(Vector(0, 0, 0)), 3)", "1 0 0 0 1 0 0 0 1"},
        // Straight up: X is -x, Y is z, Z the direction.
        {"V(" + up + ".GetRow(0)) + \" \" + V(" + up + ".GetRow(1)) + \" \" + V(" + up +
             ".GetRow(2))",
         "-1,0,0,1 0,0,1,1 0,1,0,1"},
        // The matrix turns +z onto the direction.
        {"V(Vector(0, 0, 1).ApplyRotationMatrix(" + slant + "))", "0.707,0.707,0,1"},
        // Orders 0 to 6 are themselves; any other reads as 4.
        {"V(MatrixToEuler(" + slant + ", 9)) == V(MatrixToEuler(" + slant + ", 4))", "true"},
        {"V(MatrixToEuler(" + slant + ", -1)) == V(MatrixToEuler(" + slant + ", 4))", "true"},
        {"V(MatrixToEuler(" + slant + ", 0)) == V(MatrixToEuler(" + slant + ", 4))", "false"},
        {"V(EulerFromDirection(Vector(1, 1, 0))) == V(MatrixToEuler(" + slant + ", 4))", "true"},
        {"V(EulerFromDirection(Vector(0, 1, 0)))", "-1.571,0,3.142,1"},
        // The origin moved by the offset, scaled, turned and moved.
        {"V(Vector(0, 0, 0).ApplyMatrix(TransformationMatrix(Vector(1, 2, 3), Vector(0, 0, 0), "
         "Vector(2, 2, 2), Vector(1, 0, 0))))",
         "3,2,3,1"},
        {"V(Vector(0, 0, 0).ApplyMatrix(TransformationMatrix(Vector(0, 0, 0), Vector(0, 1.5707964, "
         "0), Vector(1, 1, 1), Vector(1, 0, 0))))",
         "0,0,-1,1"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
        if (vm.IsKilled()) Reopen();
    }
}

TEST_F(MathFunctions, ArgumentsOfOtherClassesRaise) {
    const std::string kCalls[] = {
        "MatrixToEuler(Vector(), 0)", "MatrixToEuler(Matrix4(), 0)",
        "EulerFromDirection(Matrix3())", "RotationMatrixFromDirection(Matrix4())",
        "TransformationMatrix(Vector(), Vector(), Matrix3(), Vector())",
    };
    for (const std::string& call : kCalls) {
        log.Clear();
        ASSERT_TRUE(Run("r <- \"\"; try { " + call + "; } catch (e) { r = e; }"));
        nScriptArgument value;
        const char* text = nullptr;
        ASSERT_TRUE(vm.GetVariable("r", value, nullptr) && value.GetValue().GetString(&text));
        EXPECT_STREQ(text, "Invalid instance type") << call;
    }
}

} // namespace
