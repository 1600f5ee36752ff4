// The string library's global functions as scripts see them: format and printf, the strip
// family, split, escape and the affix tests, with zero bytes and bad arguments.
#include "stdlib_bind_fixture.h"

namespace {

using sqstd_test::EvalCase;

class StringLibTest : public sqstd_test::LibTest {
protected:
    StringLibTest() : LibTest(sqstd_register_stringlib) {}
};

TEST_F(StringLibTest, Format) {
    const EvalCase cases[] = {
        {"format(\"[%5d] [%-5d] [%05d] [%+d]\", 42, 42, 42, 42)",
         "string [   42] [42   ] [00042] [+42]"},
        {"format(\"%s|%.3s|%c\", \"ab\", \"truncate\", 72)", "string ab|tru|H"},
        {"format(\"%.2f %g %x\", 3.14159, 0.0001, 255)", "string 3.14 0.0001 ff"},
        {"format(\"%d %f %d\", 3.99, 7, true)", "string 3 7.000000 1"},
        {"format(\"no directives\", 1, 2)", "string no directives"},
        // zero bytes pass through both the format and the result
        {"format(\"a\\0b%c\", 0).len()", "integer 4"},
        {"format(\"%s\", \"x\\0y\")", "string x"},
        {"format(\"%d\", \"1\")", "ERROR: integer expected for the specified format"},
        {"format(\"%s\", 1.5)", "ERROR: string expected for the specified format"},
        {"format(\"%f\", \"1.5\")", "ERROR: float expected for the specified format"},
        {"format(\"%s\", {})", "ERROR: string expected for the specified format"},
        {"format(\"%d %d\", 1)", "ERROR: not enough parameters for the given format string"},
        {"format(\"%z\", 1)", "ERROR: invalid format"},
        // oversized widths are refused, not allocated
        {"format(\"%999999999d\", 1)", "ERROR: width format too long"},
        {"format(\"%.999999999f\", 1)", "ERROR: precision format too long"},
        {"format()", "ERROR: wrong number of parameters"},
        {"format(1)", "ERROR: parameter 1 has an invalid type 'integer' ; expected: 'string'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

TEST_F(StringLibTest, PrintfWritesThroughThePrintFunction) {
    EXPECT_EQ(Eval("printf(\"%s=%d\\n\", \"n\", 5)"), "null null");
    EXPECT_EQ(cap.out, "n=5\n");
    EXPECT_EQ(Eval("printf(\"%d\", \"x\")"), "ERROR: integer expected for the specified format");
    EXPECT_EQ(cap.out, "");
}

TEST_F(StringLibTest, StripFamily) {
    const EvalCase cases[] = {
        {"\"[\" + strip(\" \\t a b \\r\\n\") + \"]\"", "string [a b]"},
        {"\"[\" + lstrip(\"  a  \") + \"]\"", "string [a  ]"},
        {"\"[\" + rstrip(\"  a  \") + \"]\"", "string [  a]"},
        {"\"[\" + strip(\"   \") + strip(\"\") + \"]\"", "string []"},
        {"strip(\" a\\0b \").len()", "integer 3"},
        {"lstrip(\" \\0 \").len()", "integer 2"},
        {"strip(null)", "ERROR: parameter 1 has an invalid type 'null' ; expected: 'string'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

TEST_F(StringLibTest, Split) {
    const char* join = "function j(a) { local s = a.len() + \":\"; "
                       "foreach (i, p in a) s += (i ? \",\" : \"\") + \"[\" + p + \"]\"; "
                       "return s; } return ";
    const EvalCase cases[] = {
        {"j(split(\"a,b,c\", \",\"))", "3:[a],[b],[c]"},
        {"j(split(\"k=v;x=y\", \";=\"))", "4:[k],[v],[x],[y]"},
        {"j(split(\"a,,b,\", \",\"))", "3:[a],[],[b]"},
        {"j(split(\",x\", \",\"))", "2:[],[x]"},
        {"j(split(\"a,,b\", \",\", true))", "2:[a],[b]"},
        {"j(split(\"a,,b\", \",\", false))", "3:[a],[],[b]"},
        {"j(split(\"\", \",\"))", "0:"},
        {"split(\"a\\0b,c\", \",\").len()", "2"},
        {"split(\"a\\0b,c\", \",\")[0].len()", "3"},
        {"split(\"abc\", \"\")", "ERROR: empty separators string"},
        {"split(\"a\", \",\", 1)",
         "ERROR: parameter 3 has an invalid type 'integer' ; expected: 'bool'"},
        {"split(\"a\")", "ERROR: wrong number of parameters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string(join) + c.expr + ";"), c.expected) << c.expr;
}

TEST_F(StringLibTest, EscapeAndAffixes) {
    const EvalCase cases[] = {
        {"escape(\"a\\tb\\\"c\")", "string a\\x09b\\\"c"},
        {"escape(\"\")", "string "},
        {"escape(\"\\0\") == \"\\\\0\"", "bool true"},
        {"startswith(\"hello\", \"he\")", "bool true"},
        {"startswith(\"he\", \"hello\")", "bool false"},
        {"startswith(\"hello\", \"\")", "bool true"},
        {"endswith(\"hello\", \"lo\")", "bool true"},
        {"endswith(\"a\\0b\", \"\\0b\")", "bool true"},
        {"endswith(\"lo\", \"hello\")", "bool false"},
        {"startswith(\"a\", 1)",
         "ERROR: parameter 2 has an invalid type 'integer' ; expected: 'string'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

// Called from the host: the pieces come back as an array, and the stack is left as found.
TEST_F(StringLibTest, DirectCallFromHost) {
    SQInteger top = sq_gettop(v);
    PushGlobal("split");
    sq_pushroottable(v);
    sq_pushstring(v, "x y z", -1);
    sq_pushstring(v, " ", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    ASSERT_EQ(sq_gettype(v, -1), OT_ARRAY);
    EXPECT_EQ(sq_getsize(v, -1), 3);
    sq_pop(v, 2);

    PushGlobal("format");
    sq_pushroottable(v);
    sq_pushstring(v, "%s-%d", -1);
    sq_pushstring(v, "id", -1);
    sq_pushinteger(v, 7);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 4, SQTrue, SQFalse)));
    EXPECT_EQ(ToString(-1), "id-7");
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), top);
}

} // namespace
