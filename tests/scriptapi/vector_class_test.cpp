// The script class Vector: every member, the edge cases scripts meet, and
// the native side that reads and makes instances.
#include "scriptapi/arguments.h"
#include "scriptapi/mathclasses.h"
#include "scriptapi_test_support.h"

#include "foundation/system.h"

#include <string>

namespace {

// One row of a table: a script expression and the exact text Eval must give for it. The comparison
// is on text, so a number has to be written as the script prints it, such as 5 for the length of
// (3, 4, 0). An expression expected to raise has "<error>" as its value.
struct Case {
    const char* expression;
    const char* value;
};

class VectorClass : public ScriptApiTest {
protected:
    // The rows share one machine until one of them kills it, so a row must not depend on what an
    // earlier row left behind. The expression is added to the failure message because every row
    // fails at the same source line.
    void ExpectAll(const Case* cases, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(Eval(cases[i].expression), cases[i].value) << cases[i].expression;
            // An error that kills the machine would otherwise spoil all the rows after it. The
            // expectation above does not end the loop, so the remaining rows still run on the
            // reopened machine.
            if (vm.IsKilled()) Reopen();
        }
    }
    // Takes the row count from the array type, so rows can be added without keeping a number in
    // step. The inner call passes two arguments and so reaches the overload above, not this one
    // again.
    template <size_t N> void ExpectAll(const Case (&cases)[N]) { ExpectAll(cases, N); }
};

TEST_F(VectorClass, ConstructionAndComponents) {
    // Components left out become 0, except the fourth, which becomes 1. Set follows the same rule
    // instead of keeping old values: (1, 2, 3) after Set(4, 5) reads 4,5,0,1, with z back at 0.
    const Case cases[] = {
        {"V(Vector())", "0,0,0,1"},
        {"V(Vector(1, 2))", "1,2,0,1"},
        {"V(Vector(1, 2, 3))", "1,2,3,1"},
        {"V(Vector(1.5, 2, 3, 4))", "1.5,2,3,4"},
        {"V(Vector(7))", "7,0,0,1"},
        {"V(Vector(Vector(1, 2, 3, 4)))", "1,2,3,4"},
        {"Vector(1, 2, 3, 4).a", "4"},
        {"Vector(1, 2, 3, 4).g", "2"},
        {"Vector(1, 2, 3)[2]", "3"},
        {"Vector(1, 2, 3)[3]", "1"},
        {"function() { local v = Vector(1, 2, 3); v.r = 7; return V(v) }()", "7,2,3,1"},
        // Setting reads only the first character of the key.
        {"function() { local v = Vector(1, 2, 3); v.xy = 8; return V(v) }()", "8,2,3,1"},
        {"function() { local v = Vector(1, 2, 3); v[3] = 5; return V(v) }()", "1,2,3,5"},
        {"function() { local v = Vector(1, 2, 3); return v.z = 6 }()", "6"},
        {"function() { local v = Vector(1, 2, 3); v.Set(4, 5); return V(v) }()", "4,5,0,1"},
        {"function() { local v = Vector(1, 2, 3); v.Set(); return V(v) }()", "0,0,0,1"},
        {"function() { local v = Vector(1, 2, 3); local c = clone v; v.x = 9; return V(c) }()",
         "1,2,3,1"},
        {"Vector(1, 2, 3)._SCypeof()", "Vector"},
        // Keys the class does not have fall through to the default members.
        {"Vector(1, 2, 3).getclass() == Vector", "true"},
        // _SCypeof is a plain member: typeof stays the machine's own.
        {"typeof Vector(1, 2, 3)", "instance"},
    };
    ExpectAll(cases);
}

// Results made from the class of "this" are instances of the registered
// classes, as those made by name are.
TEST_F(VectorClass, ResultsAreOfTheRegisteredClasses) {
    // Comparing getclass() with the class checks identity, so a look-alike class with the same
    // members would fail. The Cross row uses instanceof, which would also accept a derived class.
    // In the Randomize row "this" is the class itself, not an instance.
    const Case cases[] = {
        {"(Vector(1, 2, 3) + Vector(1, 1, 1)).getclass() == Vector", "true"},
        {"Vector(1, 2, 3).Cross(Vector(0, 0, 1)) instanceof Vector", "true"},
        {"(Matrix4() * Matrix4()).getclass() == Matrix4", "true"},
        {"(Matrix3() * Matrix3()).getclass() == Matrix3", "true"},
        {"Matrix4().GetRow(0).getclass() == Vector", "true"},
        {"Matrix4().AsMatrix3().getclass() == Matrix3", "true"},
        {"Vector.Randomize(1).getclass() == Vector", "true"},
    };
    ExpectAll(cases);
}

TEST_F(VectorClass, OperatorsTakeNumbersVectorsAndMatrices) {
    // The fourth component takes no part in the arithmetic: a 9 or a 5 there still gives 1 in the
    // result. Dividing by the number 0 gives zeros, neither an error nor infinities. In the
    // Matrix4 row the translation is the thirteenth to fifteenth arguments, so the point becomes
    // (1+5, 2+6, 3+7).
    const Case cases[] = {
        {"V(Vector(1, 2, 3) * Vector(2, 2, 2))", "2,4,6,1"},
        {"V(Vector(1, 2, 3) * 2)", "2,4,6,1"},
        {"V(Vector(1, 2, 3) * 0.5)", "0.5,1,1.5,1"},
        {"V(Vector(1, 2, 3, 9) + 1)", "2,3,4,1"},
        {"V(Vector(1, 2, 3) + Vector(1, 1, 1, 5))", "2,3,4,1"},
        {"V(Vector(1, 2, 3) - 1)", "0,1,2,1"},
        {"V(Vector(1, 2, 3) - Vector(3, 2, 1))", "-2,0,2,1"},
        {"V(Vector(2, 4, 6) / 2)", "1,2,3,1"},
        {"V(Vector(2, 4, 6) / 0)", "0,0,0,1"},
        {"V(Vector(2, 4, 6) / Vector(2, 8, 3))", "1,0.5,2,1"},
        // Matrix3: component a = ma0 x + ma1 y + ma2 z.
        {"V(Vector(1, 2, 3) * Matrix3(0, 1, 0, 1, 0, 0, 0, 0, 1))", "2,1,3,1"},
        // Matrix4 moves the point by (m03, m13, m23).
        {"V(Vector(1, 2, 3) * Matrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1))",
         "6,8,10,1"},
        // The operands are left as they were.
        {"function() { local v = Vector(1, 2, 3); local w = v * 2; return V(v) }()", "1,2,3,1"},
        // An equality test through _cmp is refused: the machine needs an
        // integer from it for ordering.
        {"Vector(1, 2, 3) < Vector(1, 2, 3)", "<error>"},
    };
    ExpectAll(cases);
    // The row itself shows only that something was raised; the log tells that it was the
    // comparison. ExpectAll may have reopened the machine by now, so this relies on the log
    // keeping its text across Reopen.
    EXPECT_NE(log.Text().find("_cmp must return an integer"), std::string::npos);
}

TEST_F(VectorClass, Members) {
    // The weight given to Lerp belongs to "this", not to the argument: 0.25 gives 0.25 * (1, 0, 0)
    // + 0.75 * (0, 1, 0), and 1 gives back "this". ClampMagnitude only shortens: (3, 4, 0) has
    // length 5, so a limit of 2.5 halves it, while length 0.5 stays as it is. With a single
    // number, Max compares (5, -5, 5) with (1, 0, 0), which raises the middle component to 0.
    // Normalize leaves a zero vector at zero.
    const Case cases[] = {
        {"V(Vector(1, 2, 3).AddReal(1))", "2,3,4,1"},
        {"V(Vector(1, 2, 3).SubReal(1))", "0,1,2,1"},
        {"V(Vector(1, 2, 3).MulReal(2))", "2,4,6,1"},
        {"V(Vector(1, 2, 3).DivReal(2))", "0.5,1,1.5,1"},
        {"V(Vector(1, 2, 3).Scale(3))", "3,6,9,1"},
        {"V(Vector(1, 2, 3).Reverse())", "-1,-2,-3,1"},
        {"V(Vector(-5, 0.5, 5).Clamp(0, 1))", "0,0.5,1,1"},
        {"V(Vector(-5, 0.5, 5).Clamp(Vector(-1, 1, 2), Vector(0, 2, 3)))", "-1,1,3,1"},
        // Bounds that cross: the low bound wins.
        {"V(Vector(0, 0, 0).Clamp(3, 1))", "3,3,3,1"},
        {"V(Vector(3, 4, 0).ClampMagnitude(2.5))", "1.5,2,0,1"},
        {"V(Vector(0.3, 0.4, 0).ClampMagnitude(2.5))", "0.3,0.4,0,1"},
        // One number a stands for (a, 0, 0).
        {"V(Vector(5, 5, 5).Min(1.0))", "1,0,0,1"},
        {"V(Vector(5, 5, 5).Min(1))", "1,0,0,1"},
        {"V(Vector(5, -5, 5).Max(1))", "5,0,5,1"},
        {"V(Vector(5, 1, 5).Min(2, 3, 4))", "2,1,4,1"},
        {"V(Vector(5, 1, 5).Max(Vector(6, 0, 7)))", "6,1,7,1"},
        {"Vector(1, 2, 3).Dot(Vector(4, 5, 6))", "32"},
        {"V(Vector(1, 0, 0).Cross(Vector(0, 1, 0)))", "0,0,1,1"},
        {"Vector(3, 4, 0).Len()", "5"},
        {"Vector(3, 4, 0).Len2()", "25"},
        {"N(Vector(3, 0, 0).AngleWithVector(Vector(0, 3, 0)))", "1.571"},
        {"N(Vector(2, 0, 0).AngleWithVector(Vector(2, 0, 0)))", "0"},
        {"N(Vector(1, 1, 0).AngleWithVector(Vector(2, 0, 0)))", "0.785"},
        {"V(Vector(0, 3, 4).Normalize())", "0,0.6,0.8,1"},
        {"V(Vector(0, 3, 4).Normalize(10))", "0,6,8,1"},
        {"V(Vector().Normalize())", "0,0,0,1"},
        {"Vector(1, 1, 1).Dist(Vector(1, 4, 5))", "5"},
        {"Vector(1, 1, 1).Dist2(Vector(1, 4, 5))", "25"},
        {"V(Vector(1, 0, 0).Lerp(0.25, Vector(0, 1, 0)))", "0.25,0.75,0,1"},
        {"V(Vector(1, 0, 0).Lerp(1, Vector(0, 1, 0)))", "1,0,0,1"},
        {"Vector(1, 2, 3).IsEqual(Vector(1, 2, 3.00005))", "true"},
        {"Vector(1, 2, 3).IsEqual(Vector(1, 2, 3.001))", "false"},
        {"Vector(1, 2, 3).IsEqual(Vector(1, 2, 3.001), 0.01)", "true"},
        {"V(Vector(1, 2, 3).ApplyMatrix(Matrix3(0, 1, 0, 1, 0, 0, 0, 0, 1)))", "2,1,3,1"},
        {"V(Vector(1, 2, 3).ApplyMatrix(Matrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1)))",
         "6,8,10,1"},
        // The rotation part only: no translation.
        {"V(Vector(1, 2, 3).ApplyRotationMatrix(Matrix4(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 6, "
         "7, 1)))",
         "2,1,3,1"},
    };
    ExpectAll(cases);
}

TEST_F(VectorClass, RandomizeDrawsFromTheEngineGenerator) {
    // The same seed is set before the script's draws and again before the native ones, so both
    // sides walk the same sequence. The native calls must keep the script's order, a before b, and
    // nothing else may draw in between.
    SeedRand(7);
    ASSERT_TRUE(Run("a <- Vector.Randomize(2, 3)\nb <- Vector(9, 9, 9).Randomize(4)\n"));
    SeedRand(7);
    const nVector first = nVector::Randomize(2.0f, 3.0f);
    // A single argument is the upper bound, with 0 as the lower one. The (9, 9, 9) of the instance
    // the script called it on has no influence.
    const nVector second = nVector::Randomize(0.0f, 4.0f);
    // The native floats reach the script as six-decimal literals, and both sides are then printed
    // by V, so only differences that V shows can fail the test.
    EXPECT_EQ(Eval("V(a)"), Eval("V(Vector(" + std::to_string(first.x) + ", " +
                                 std::to_string(first.y) + ", " + std::to_string(first.z) + "))"));
    EXPECT_EQ(Eval("V(b)"), Eval("V(Vector(" + std::to_string(second.x) + ", " +
                                 std::to_string(second.y) + ", " + std::to_string(second.z) +
                                 "))"));
    EXPECT_EQ(Eval("a.x >= 2 && a.x < 3 && b.z >= 0 && b.z < 4"), "true");
}

TEST_F(VectorClass, PrintWritesOneScriptLine) {
    // The fourth component, 9 here, is not printed. Without an argument the name is 'Vector'; an
    // argument that is not a string, such as 5, leaves the quoted name out altogether.
    ASSERT_TRUE(Run("Vector(1, 2.5, -3, 9).Print(\"p\")\nVector(1, 2, 3).Print()\n"
                    "Vector(1, 2, 3).Print(5)\n"));
    EXPECT_TRUE(log.Has("[S] Vector 'p' = {1.000,2.500,-3.000}\n")) << log.Text();
    EXPECT_TRUE(log.Has("[S] Vector 'Vector' = {1.000,2.000,3.000}\n")) << log.Text();
    EXPECT_TRUE(log.Has("[S] Vector = {1.000,2.000,3.000}\n")) << log.Text();
}

TEST_F(VectorClass, WrongArgumentsRaiseTheirErrors) {
    const struct {
        // Placed after "local r = ", so it has to be an expression that yields a value.
        const char* statement;
        // Searched for directly after "Exception: ", so it must be the beginning of the message;
        // further text may follow it.
        const char* error;
    } cases[] = {
        {"Vector(1, 2, 3, 4, 5)", "Vector wrong parameters"},
        {"Vector(Vector.instance())", "Vector() invalid instance type"},
        {"Vector(Matrix3())", "Invalid instance type"},
        {"Vector(1, 2, 3).Set(1, 2, 3, 4, 5)", "Vector Set() wrong parameters"},
        {"Vector(1, 2, 3) + Matrix3()", "Vector + operator: Invalid argument type."},
        {"Vector(1, 2, 3) - Matrix4()", "Vector - operator: Invalid argument type."},
        {"Vector(1, 2, 3) / Matrix3()", "Vector / operator: Invalid argument type."},
        {"Vector(1, 2, 3) * Other()", "Vector * operator: Invalid argument type."},
        {"Vector(1, 2, 3).ApplyMatrix(Vector())", "Vector::ApplyMatrix(): Invalid parameter"},
        {"Vector(1, 2, 3).ApplyRotationMatrix(Other())",
         "Vector::ApplyRotationMatrix(): Invalid parameter"},
        {"Vector(1, 2, 3).Min(1, 2)", "Vector Min(): Invalid parameter list."},
        {"Vector(1, 2, 3).Max(Vector(), 2, 3)", "Vector Max(): Invalid parameter list."},
        {"Vector(1, 2, 3).IsEqual(Vector(), 1, 2)", "Vector::IsEqual() wrong parameter count"},
        {"Vector(1, 2, 3).Dot(Matrix4())", "Invalid instance type"},
        {"Vector(1, 2, 3).Lerp(0.5, Other())", "Invalid instance type"},
        // An instance made without the constructor carries no vector.
        {"Vector.instance().Len()", "Internal failure"},
        {"Vector(1, 2, 3) + Vector.instance()", "Internal failure"},
        // "this" of another class.
        {"Vector.Len.call(Other())", "Invalid instance type"},
        // Reading takes one-character keys only.
        {"Vector(1, 2, 3).xy", "the index 'xy' does not exist"},
        {"Matrix3().m00 + Matrix3().m33", "the index 'm33' does not exist"},
    };
    for (const auto& c : cases) {
        // Several rows expect the same message, such as "Invalid instance type", so text left by
        // an earlier row could satisfy a later one.
        log.Clear();
        // Other is declared along with each statement, so no row relies on a class defined before
        // the machine was reopened.
        EXPECT_FALSE(Run(std::string("class Other {}\nlocal r = ") + c.statement + "\n"))
            << c.statement;
        EXPECT_TRUE(vm.IsKilled()) << c.statement;
        EXPECT_NE(log.Text().find(std::string("Exception: ") + c.error), std::string::npos)
            << c.statement << "\n" << log.Text();
        // Unconditional, unlike in ExpectAll, because each row here is expected to kill the
        // machine.
        Reopen();
    }
}

TEST_F(VectorClass, NativeSideReadsAndMakesInstances) {
    HSQUIRRELVM v = vm.GetInterpreter();
    const SQInteger top = sq_gettop(v);
    ASSERT_TRUE(PushVectorInstance(v, {1.5f, 2.5f, 3.5f, 1.0f}));
    // The pointer is read while the instance is still on the stack; the sq_settop below drops the
    // slot that holds it.
    nVector* held = GetVectorInstance(v, -1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->y, 2.5f);
    sq_pushinteger(v, 3);
    // A value that is no instance gives null and raises nothing, so native callers can use this as
    // a test of type.
    EXPECT_EQ(GetVectorInstance(v, -1), nullptr);
    sq_settop(v, top);
    // Through the machine's call protocol, as the scene makes its points.
    ASSERT_TRUE(vm.PrepareCall("Vector", nullptr, nullptr));
    // Arguments go in the order the script constructor takes them, between PrepareCall and
    // ExecuteCall. The third, 6, is the one read back as z.
    vm.PushCallArgument(nScriptArgument(4.0f));
    vm.PushCallArgument(nScriptArgument(5.0f));
    vm.PushCallArgument(nScriptArgument(6.0f));
    nScriptArgument result;
    ASSERT_TRUE(vm.ExecuteCall(&result));
    ASSERT_EQ(result.GetKind(), nScriptArgument::kObject);
    nScriptArgument z;
    // Passing the result's object makes the lookup read the component from that instance instead
    // of finding a variable of that name.
    ASSERT_TRUE(vm.GetVariable("z", z, result.GetObject()));
    // Starts at a value other than the expected 6, so a conversion that stores nothing fails the
    // check.
    float value = 0;
    z.GetValue().GetFloat(&value);
    EXPECT_EQ(value, 6.0f);
    // The call and the lookup must leave the stack at the height they found it, even though result
    // still refers to the new instance.
    EXPECT_EQ(sq_gettop(v), top);
}

} // namespace
