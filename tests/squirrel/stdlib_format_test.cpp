#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/format.h"

namespace sqstd {
namespace {

FormatArg I(std::int32_t v) { return FormatArg::fromInteger(v); }
FormatArg F(float v) { return FormatArg::fromFloat(v); }
FormatArg S(std::string_view v) { return FormatArg::fromString(v); }
FormatArg B(bool v) { return FormatArg::fromBool(v); }
FormatArg O() { return FormatArg::other(); }

// The formatted text, or "error: <message>".
std::string run(std::string_view fmt, std::vector<FormatArg> args) {
    std::string out;
    std::string error;
    if (!formatString(fmt, FormatArgList(args), out, error)) return "error: " + error;
    return out;
}

struct Case {
    std::string fmt;
    std::vector<FormatArg> args;
    std::string expected;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(run(c.fmt, c.args), c.expected) << "format " << c.fmt;
}

TEST(StdlibFormat, ConformanceDirectives) {
    check({
        {"plain text, no directives", {}, "plain text, no directives"},
        {"%d|%i|%d", {I(42), I(-7), I(0)}, "42|-7|0"},
        {"[%5d] [%-5d] [%05d] [%+d]",
         {I(42), I(42), I(42), I(42)},
         "[   42] [42   ] [00042] [+42]"},
        {"%s and %s", {S("first"), S("second")}, "first and second"},
        {"[%10s] [%-10s] [%.3s]",
         {S("right"), S("left"), S("truncate")},
         "[     right] [left      ] [tru]"},
        {"%f %f %f", {F(1.5f), F(-0.25f), I(3)}, "1.500000 -0.250000 3.000000"},
        {"%.2f %.0f %.3f %10.4f|",
         {F(3.14159f), F(2.5f), F(1.0f / 3), F(2.0f)},
         "3.14 2 0.333     2.0000|"},
        {"[%5.2f] [%-8.2f] [%08.3f]",
         {F(3.14159f), F(2.5f), F(-1.5f)},
         "[ 3.14] [2.50    ] [-001.500]"},
        {"%x %X %x %X", {I(255), I(255), I(4096), I(48879)}, "ff FF 1000 BEEF"},
        {"%08x %#x %o", {I(0xBEEF), I(255), I(8)}, "0000beef 0xff 10"},
        {"%c%c%c", {I(72), I(105), I(33)}, "Hi!"},
        {"%e %g %g %g",
         {F(12345.678f), F(0.0001f), F(1000000.0f), F(123.456f)},
         "1.234568e+04 0.0001 1e+06 123.456"},
        {"100%% sure, %d%%", {I(50)}, "100% sure, 50%"},
        {"%d", {F(3.99f)}, "3"},
        {"%f", {I(7)}, "7.000000"},
        {"%.1f", {I(2)}, "2.0"},
        {"%s=%d (%.1f%%) [%x]", {S("ratio"), I(3), F(37.5f), I(3)}, "ratio=3 (37.5%) [3]"},
        {"%03d-%s", {I(7), S("x")}, "007-x"},
        {"%d %d %x", {I(2147483647), I(-2147483647), I(65535)}, "2147483647 -2147483647 ffff"},
        {"%d %x %X", {I(INT32_MIN), I(-1), I(INT32_MIN)}, "-2147483648 ffffffff 80000000"},
        {"swap2 %04x %04x", {I(0x0201), I(0x0403)}, "swap2 0201 0403"},
        // Floats are single precision and widened only for printing.
        {"%g", {F(0.5f)}, "0.5"},
        {"%.3f", {F(0.5f)}, "0.500"},
        {"%.10f", {F(1.0f / 3)}, "0.3333333433"},
        {"%.12f", {F(0.1f)}, "0.100000001490"},
        {"%.8f", {F(3.14159265358979f)}, "3.14159274"},
    });
}

TEST(StdlibFormat, ConversionsAndFlags) {
    check({
        {"%u %o %X", {I(-1), I(-1), I(-255)}, "4294967295 37777777777 FFFFFF01"},
        {"%E %G %G", {F(1.5f), F(1e-10f), F(0.25f)}, "1.500000E+00 1E-10 0.25"},
        {"[% d] [%+.2e] [%#o]", {I(5), F(-2.0f), I(8)}, "[ 5] [-2.00e+00] [010]"},
        {"[%-+5d]", {I(3)}, "[+3   ]"},
        {"[%.0d]", {I(0)}, "[]"},
        {"[%99d]", {I(1)}, "[" + std::string(98, ' ') + "1]"},
        {"[%.99f]", {F(0.0f)}, "[0." + std::string(99, '0') + "]"},
        {"%f", {F(3.4e38f)}, "339999995214436424907732413799364296704.000000"},
        {"%d %c", {B(true), B(false)}, std::string("1 \0", 3)},
        {"%c", {I(0x141)}, "A"},
        {"%c", {I(-23)}, "\xe9"},
        {"%d", {F(-2.9f)}, "-2"},
        // Zero bytes of the format are copied; a string argument ends at its first zero byte.
        {std::string("a\0%d", 4),
         {I(5)},
         std::string("a\0"
                     "5",
                     3)},
        {"[%s]", {S(std::string_view("ab\0cd", 5))}, "[ab]"},
        // Unused arguments are ignored.
        {"%d", {I(1), I(2), S("x")}, "1"},
        {"", {}, ""},
        {"%%", {}, "%"},
        // The longest accepted directive: 20 characters between '%' and the letter.
        {"%" + std::string(16, '-') + "12.3d", {I(5)}, "005         "},
    });
}

TEST(StdlibFormat, Errors) {
    check({
        {"%d", {S("notnumber")}, "error: integer expected for the specified format"},
        {"%s", {I(12)}, "error: string expected for the specified format"},
        {"%s", {F(1.5f)}, "error: string expected for the specified format"},
        {"%f", {S("1.5")}, "error: float expected for the specified format"},
        {"%f", {B(true)}, "error: float expected for the specified format"},
        {"%s", {O()}, "error: string expected for the specified format"},
        {"%x", {O()}, "error: integer expected for the specified format"},
        {"%z", {I(1)}, "error: invalid format"},
        {"%d %d", {I(1)}, "error: not enough parameters for the given format string"},
        {"%z", {}, "error: not enough parameters for the given format string"},
        // '*', length modifiers and the C library's other conversions are not part of it.
        {"%*d", {I(3), I(1)}, "error: invalid format"},
        {"%ld", {I(1)}, "error: invalid format"},
        {"%n", {I(1)}, "error: invalid format"},
        {"%p", {I(1)}, "error: invalid format"},
        {"%a", {F(1.0f)}, "error: invalid format"},
        {"50%", {I(1)}, "error: invalid format"},
        {"50%", {}, "error: not enough parameters for the given format string"},
        {"%5", {I(1)}, "error: invalid format"},
        {std::string("%\0", 2), {I(1)}, "error: invalid format"},
        {"%100d", {I(1)}, "error: width format too long"},
        {"%.100f", {F(1.0f)}, "error: precision format too long"},
        {"%" + std::string(17, '-') + "12.3d", {I(5)}, "error: format too long"},
        // The first failing directive decides, after the text before it.
        {"%d %s %d", {I(1), I(2)}, "error: string expected for the specified format"},
    });
}

} // namespace
} // namespace sqstd
