// The system library as scripts see it: broken-down dates, environment, commands and file
// operations, including names the C calls must never see truncated.
#include "stdlib_bind_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using sqstd_test::EvalCase;

class SystemLibTest : public sqstd_test::LibTest {
protected:
    SystemLibTest() : LibTest(sqstd_register_systemlib) {}
};

std::string DateText(const char* args) {
    return std::string("local d = date(") + args +
           "); return d.year + \"-\" + d.month + \"-\" + d.day + \" \" + d.hour + \":\" +"
           " d.min + \":\" + d.sec + \" w\" + d.wday + \" y\" + d.yday;";
}

TEST_F(SystemLibTest, DateInUtc) {
    const EvalCase cases[] = {
        {"0, 'u'", "1970-0-1 0:0:0 w4 y0"},
        {"1000000000, 'u'", "2001-8-9 1:46:40 w0 y251"},
        {"-1, 'u'", "1969-11-31 23:59:59 w3 y364"},
        {"2147483647, 'u'", "2038-0-19 3:14:7 w2 y18"},
        {"-2147483647 - 1, 'u'", "1901-11-13 20:45:52 w5 y346"},
        {"86400.9, 'u'", "1970-0-2 0:0:0 w5 y1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(DateText(c.expr)), c.expected) << c.expr;
}

TEST_F(SystemLibTest, DateShapeAndErrors) {
    EXPECT_EQ(Run("local k = []; foreach (n, x in date()) k.append(n + \":\" + typeof x);"
                  "k.sort(); local s = \"\"; foreach (x in k) s += x + \" \"; return s;"),
              "day:integer hour:integer min:integer month:integer sec:integer wday:integer "
              "yday:integer year:integer ");
    EXPECT_EQ(Eval("date(0).len()"), "integer 8");
    EXPECT_EQ(Eval("date(0, 'x')"), "ERROR: invalid format");
    EXPECT_EQ(Eval("date(\"now\")"),
              "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
}

TEST_F(SystemLibTest, ClockTimeAndEnvironment) {
    ASSERT_EQ(setenv("SQSTD_BIND_VAR", "value 1", 1), 0);
    unsetenv("SQSTD_BIND_UNSET");
    const EvalCase cases[] = {
        {"typeof clock() + (clock() >= 0)", "string floattrue"},
        {"typeof time() + (time() > 0)", "string integertrue"},
        {"getenv(\"SQSTD_BIND_VAR\")", "string value 1"},
        {"getenv(\"SQSTD_BIND_UNSET\")", "null null"},
        // an embedded zero must not look the variable up under its first part
        {"getenv(\"SQSTD_BIND_VAR\\0x\")", "null null"},
        {"getenv(1)", "ERROR: parameter 1 has an invalid type 'integer' ; expected: 'string'"},
        {"system(\"exit 0\")", "integer 0"},
        {"system(\"exit 3\") != 0", "bool true"},
        {"system(\"exit 0\\0; exit 5\")", "ERROR: wrong param"},
        {"system()", "ERROR: wrong number of parameters"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    unsetenv("SQSTD_BIND_VAR");
}

class SystemLibFileTest : public SystemLibTest {
protected:
    void SetUp() override {
        SystemLibTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("sqstd_bind_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        SystemLibTest::TearDown();
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
    void Touch(const char* name) const { std::ofstream(dir / name) << "x"; }
    bool Exists(const char* name) const { return std::filesystem::exists(dir / name); }

    std::filesystem::path dir;
};

TEST_F(SystemLibFileTest, RenameAndRemove) {
    Touch("a");
    const std::string a = Path("a"), b = Path("b");
    EXPECT_EQ(Eval("rename(\"" + a + "\", \"" + b + "\")"), "null null");
    EXPECT_FALSE(Exists("a"));
    EXPECT_TRUE(Exists("b"));
    EXPECT_EQ(Eval("rename(\"" + a + "\", \"" + b + "\")"), "ERROR: rename() failed");
    EXPECT_EQ(Eval("remove(\"" + b + "\")"), "null null");
    EXPECT_FALSE(Exists("b"));
    EXPECT_EQ(Eval("remove(\"" + b + "\")"), "ERROR: remove() failed");
    EXPECT_EQ(Eval("remove(1)"),
              "ERROR: parameter 1 has an invalid type 'integer' ; expected: 'string'");
    EXPECT_EQ(Eval("rename(\"" + a + "\")"), "ERROR: wrong number of parameters");
}

// A name with an embedded zero byte names no file; the C call must not act on its prefix.
TEST_F(SystemLibFileTest, EmbeddedZeroNamesAreRefused) {
    Touch("keep");
    const std::string keep = Path("keep");
    EXPECT_EQ(Eval("remove(\"" + keep + "\\0.tmp\")"), "ERROR: remove() failed");
    EXPECT_EQ(Eval("rename(\"" + keep + "\\0.tmp\", \"" + Path("other") + "\")"),
              "ERROR: rename() failed");
    EXPECT_EQ(Eval("rename(\"" + keep + "\", \"" + Path("other") + "\\0x\")"),
              "ERROR: rename() failed");
    EXPECT_TRUE(Exists("keep"));
    EXPECT_FALSE(Exists("other"));
}

} // namespace
