#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "stdlib/number_text.h"

namespace sqstd {
namespace {

TEST(StdlibNumberText, FloatsPrintAsShortestSingleG) {
    const std::pair<float, const char*> cases[] = {
        {0.1f, "0.1"},
        {0.2f, "0.2"},
        {0.1f + 0.2f, "0.3"},
        {1.0f / 3, "0.333333"},
        {2.0f / 3, "0.666667"},
        {100.0f, "100"},
        {1.0e6f, "1e+06"},
        {1.0e7f, "1e+07"},
        {123456.7f, "123457"},
        {1234567.0f, "1.23457e+06"},
        {12345678.0f, "1.23457e+07"},
        {0.00001f, "1e-05"},
        {0.000012345f, "1.2345e-05"},
        {1.0e-10f, "1e-10"},
        {3.14159265358979f, "3.14159"},
        {2.718281828f, "2.71828"},
        {-0.0f, "-0"},
        {1.0e38f, "1e+38"},
        {1.0e-38f, "1e-38"},
        {65504.0f, "65504"},
        {2.0f, "2"},
        {-3.0f, "-3"},
        {1.0e5f, "100000"},
        {16777217.0f, "1.67772e+07"},
        {123456789.0f, "1.23457e+08"},
        {1.0e6f + 0.5f, "1e+06"},
        {0.125f, "0.125"},
        {-7.75f, "-7.75"},
        {999999.0f, "999999"},
        {0.000123f, "0.000123"},
        {10.0f / 3, "3.33333"},
        {1.5e-7f, "1.5e-07"},
        {98765.4321f, "98765.4"},
        {-0.5e-5f, "-5e-06"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(floatToString(value), text) << text;
    float tenth = 0.0f;
    for (int i = 0; i < 10; ++i) tenth += 0.1f;
    EXPECT_EQ(floatToString(tenth), "1");
    EXPECT_NE(tenth, 1.0f);
}

TEST(StdlibNumberText, IntegersPrintAsDecimal) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "0"},
        {-42, "-42"},
        {2147483647, "2147483647"},
        {INT32_MIN, "-2147483648"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(integerToString(value), text);
}

TEST(StdlibNumberText, FloatToIntegerTruncatesSafely) {
    const std::pair<float, std::int32_t> cases[] = {
        {0.9f, 0},
        {1.5f, 1},
        {-1.5f, -1},
        {2.49999f, 2},
        {-0.1f, 0},
        {100.999f, 100},
        {2147483520.0f, 2147483520},
        {16777217.0f, 16777216},
        {-2147483648.0f, INT32_MIN},
        {2147483648.0f, INT32_MIN},
        {1e20f, INT32_MIN},
        {-1e20f, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MIN},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(floatToInteger(value), expected) << value;
}

TEST(StdlibNumberText, StringToInteger) {
    struct Case {
        std::string text;
        int base;
        bool ok;
        std::int32_t value;
    };
    const Case cases[] = {
        {"123", 10, true, 123},
        {"-45", 10, true, -45},
        {"0", 10, true, 0},
        {"1000000", 10, true, 1000000},
        {"007", 10, true, 7},
        {"42", 10, true, 42},
        {"3.9", 10, true, 3},
        {"0x1A", 10, true, 0},
        {"12abc", 10, true, 12},
        {"1.2.3", 10, true, 1},
        {"abc", 10, false, 0},
        {"", 10, false, 0},
        {"2147483648", 10, true, 2147483647},
        {"-2147483649", 10, true, INT32_MIN},
        {"-2147483648", 10, true, INT32_MIN},
        {"99999999999999999999", 10, true, 2147483647},
        {"  +17", 10, true, 17},
        {"\t\n-8", 10, true, -8},
        {"- 8", 10, false, 0},
        {"1e5", 10, true, 100000},
        {"1e10", 10, true, INT32_MIN},
        // With a base.
        {"ff", 16, true, 255},
        {"0xff", 16, true, 255},
        {"0x", 16, true, 0},
        {"0xg", 16, true, 0},
        {"FF", 16, true, 255},
        {"-ff", 16, true, -255},
        {"ffffffff", 16, true, 2147483647},
        {"56f0791e", 16, true, 0x56f0791e},
        {"1e", 15, true, 29},
        {"1e", 14, true, 1},
        {"1e", 13, true, 1},
        {"1e2", 13, true, 100},
        {"777", 8, true, 511},
        {"8", 8, false, 0},
        {"101", 2, true, 5},
        {"zz", 36, true, 1295},
        {"0x10", 0, true, 16},
        {"010", 0, true, 8},
        {"10", 0, true, 10},
        {"10", 1, false, 0},
        {"10", 37, false, 0},
        {"10", -1, false, 0},
        // The text ends at its first zero byte.
        {std::string("12\0"
                     "34",
                     5),
         10, true, 12},
        {std::string("\0"
                     "1",
                     2),
         10, false, 0},
        {std::string("1\0.5", 4), 10, true, 1},
    };
    for (const auto& c : cases) {
        std::int32_t value = -999;
        EXPECT_EQ(stringToInteger(c.text, c.base, value), c.ok) << c.text << " base " << c.base;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text << " base " << c.base;
        }
    }
}

TEST(StdlibNumberText, StringToFloat) {
    struct Case {
        std::string text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        {"3.5", true, 3.5f},
        {"-0.25", true, -0.25f},
        {"7.0", true, 7.0f},
        {"123", true, 123.0f},
        {"1.5e2", true, 150.0f},
        {"0.001", true, 0.001f},
        {"2.5", true, 2.5f},
        {"10", true, 10.0f},
        {"12abc", true, 12.0f},
        {"1.2.3", true, 1.2f},
        {"abc", false, 0},
        {"", false, 0},
        {".5", true, 0.5f},
        {"  -1.25x", true, -1.25f},
        {"1e39", true, INFINITY},
        {"-1e39", true, -INFINITY},
        {"3.4028235e38", true, 3.4028235e38f},
        {"1e-50", true, 0.0f},
        {"0.1", true, 0.1f},
        {"16777217.0", true, 16777216.0f},
        {".", false, 0},
    };
    for (const auto& c : cases) {
        float value = -999.0f;
        EXPECT_EQ(stringToFloat(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    Number n;
    ASSERT_TRUE(parseNumber("10", 10, n));
    EXPECT_FALSE(n.isFloat);
    ASSERT_TRUE(parseNumber("10.", 10, n));
    EXPECT_TRUE(n.isFloat);
    EXPECT_STREQ(kCannotConvertMessage, "cannot convert the string");
}

TEST(StdlibNumberText, DoubleToFloatRoundsAtTheTop) {
    EXPECT_EQ(doubleToFloat(0x1.fffffefp127), std::numeric_limits<float>::max());
    EXPECT_EQ(doubleToFloat(0x1.ffffffp127), INFINITY);
    EXPECT_EQ(doubleToFloat(-1e300), -INFINITY);
    EXPECT_EQ(doubleToFloat(0.1), 0.1f);
    EXPECT_TRUE(std::isnan(doubleToFloat(std::nan(""))));
}

} // namespace
} // namespace sqstd
