// The math library as scripts see it: result types, conversions, edge values and the
// argument errors raised by its type masks.
#include "stdlib_bind_fixture.h"

namespace {

using sqstd_test::EvalCase;

class MathLibTest : public sqstd_test::LibTest {
protected:
    MathLibTest() : LibTest(sqstd_register_mathlib) {}
};

TEST_F(MathLibTest, ResultsAndTypes) {
    const EvalCase cases[] = {
        // abs truncates a float and answers an integer; the most negative value wraps
        {"abs(-5)", "integer 5"},
        {"abs(-2.5)", "integer 2"},
        {"abs(-2147483647 - 1)", "integer -2147483648"},
        {"abs(1.0e30)", "integer -2147483648"},
        // everything else answers a float, integer arguments converted
        {"fabs(3)", "float 3"},
        {"fabs(-0.0)", "float 0"},
        {"sqrt(16)", "float 4"},
        {"sqrt(2)", "float 1.41421"},
        {"floor(-2.7)", "float -3"},
        {"ceil(-0.5)", "float -0"},
        {"pow(2, 10)", "float 1024"},
        {"pow(10, -2)", "float 0.01"},
        {"pow(0, 0)", "float 1"},
        {"log10(1000)", "float 3"},
        {"exp(10)", "float 22026.5"},
        {"floor(atan2(1, -1) * 10000 + 0.5)", "float 23562"},
        {"floor((asin(1) + acos(0) + atan(1) + tan(0)) * 10000 + 0.5)", "float 39270"},
        {"floor((sin(PI / 6) + cos(PI / 3) + log(1)) * 10000 + 0.5)", "float 10000"},
        {"PI", "float 3.14159"},
        {"typeof RAND_MAX + (RAND_MAX > 0)", "string integertrue"},
        // results beyond the float range and outside the domain stay well defined
        {"pow(10, 40) > 1.0e38 && exp(1000) == pow(10, 40)", "bool true"},
        {"sqrt(-1) != sqrt(-1)", "bool true"},
        // A domain error gives the processor's negative NaN, whatever the C library returns.
        {"sqrt(-1) + \" \" + log(-1) + \" \" + acos(2) + \" \" + (0.0 / 0.0)",
         "string -nan -nan -nan -nan"},
        {"log(0) < -1.0e38", "bool true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

TEST_F(MathLibTest, ArgumentErrors) {
    const EvalCase cases[] = {
        {"sqrt(\"x\")", "ERROR: parameter 1 has an invalid type 'string' ; expected: "
                        "'integer|float'"},
        {"atan2(1, null)", "ERROR: parameter 2 has an invalid type 'null' ; expected: "
                           "'integer|float'"},
        {"abs(true)", "ERROR: parameter 1 has an invalid type 'bool' ; expected: "
                      "'integer|float'"},
        {"pow(1)", "ERROR: wrong number of parameters"},
        {"sin()", "ERROR: wrong number of parameters"},
        {"floor(1, 2)", "ERROR: wrong number of parameters"},
        {"rand(1)", "ERROR: wrong number of parameters"},
        {"srand(\"seed\")", "ERROR: parameter 1 has an invalid type 'string' ; expected: "
                            "'integer|float'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

// The one-number functions run without a call frame of their own; seen from the script they
// must stay ordinary natives: `this` let go when the call returns (abs, a plain native, is the
// yardstick), an environment bound to a copy, the result landing in any register.
TEST_F(MathLibTest, DirectCallsBehaveLikeNativeCalls) {
    for (const char* fn : {"sin", "sqrt", "abs"}) {
        std::string script = std::string("local t = { f = ") + fn +
                             " }; local w = t.weakref();"
                             // nested so that later calls do not reuse the argument slots
                             "local r = [[[t.f(1)]]]; t = null;"
                             "return \"\" + (w.ref() == null);";
        EXPECT_EQ(Run(script), "true") << fn;
    }
    EXPECT_EQ(Eval("sqrt.bindenv({})(16) + cos.bindenv({}).call({}, 0)"), "float 5");
    EXPECT_EQ(Eval("[1, 2, sqrt(9), 4][2]"), "float 3");
    EXPECT_EQ(Run("local a = 0.0; for (local i = 0; i < 100; i++) a += floor(i / 10.0);"
                  "return \"\" + a;"),
              "450");
}

TEST_F(MathLibTest, RandStaysInRangeAndSrandRepeats) {
    EXPECT_EQ(Run("srand(99); local a = []; for (local i = 0; i < 50; i++) a.append(rand());"
                  "srand(99); foreach (x in a) { local y = rand();"
                  "  if (x != y || x < 0 || x > RAND_MAX) return \"bad \" + x + \" \" + y; }"
                  "return \"ok\";"),
              "ok");
}

// A host calls the functions directly too: arguments pushed through the API, the result
// read back, and nothing left behind.
TEST_F(MathLibTest, DirectCallFromHost) {
    SQInteger top = sq_gettop(v);
    PushGlobal("pow");
    sq_pushroottable(v);
    sq_pushinteger(v, 3);
    sq_pushfloat(v, 2.0f);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    SQFloat f = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, -1, &f)));
    EXPECT_EQ(f, 9.0f);
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), top);
}

// Registration goes into whatever table is on top, not always the root table.
TEST_F(MathLibTest, RegistersIntoGivenTable) {
    SQInteger top = sq_gettop(v);
    sq_newtable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_mathlib(v)));
    EXPECT_EQ(sq_gettop(v), top + 1);
    sq_pushstring(v, "sqrt", -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
    sq_settop(v, top);
}

} // namespace
