// Number <-> text conversions exactly as the language prints and parses them.
//
// Integers are 32-bit, floats single precision. Parsing reads the text only up to its first
// zero byte, as the language does, and needs the C library's numeric locale to be "C" (the
// default unless the host calls setlocale).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace sqstd {

// The message string.tointeger()/tofloat() raise when parseNumber fails.
inline constexpr const char* kCannotConvertMessage = "cannot convert the string";

// "%d".
std::string integerToString(std::int32_t value);

// "%g" of the single-precision value: 0.1f -> "0.1", 1e6f -> "1e+06", -0.0f -> "-0".
std::string floatToString(float value);

// Truncation toward zero. NaN and values outside the integer range give INT32_MIN, which is
// what the hardware conversion yields on x86; the conversion is never undefined behaviour.
std::int32_t floatToInteger(float value);

// Half-way between FLT_MAX and 2^128: from here on a cast to float would round to infinity.
constexpr double kFloatOverflow = 0x1.ffffffp127;

// Double to float as a C cast rounds it, but with values beyond the float range going to
// +-infinity instead of being undefined behaviour. Inline: every math library call ends here.
inline float doubleToFloat(double value) {
    if (value > -kFloatOverflow && value < kFloatOverflow) [[likely]]
        return static_cast<float>(value);
    if (value >= kFloatOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kFloatOverflow) return -std::numeric_limits<float>::infinity();
    // A NaN keeps its sign.
    return static_cast<float>(value);
}

// A script number: an integer or a float.
struct Number {
    bool isFloat = false;
    std::int32_t integer = 0;
    float real = 0.0f;
};

// The parse behind string.tointeger([base]) and string.tofloat(). The text is a float if it
// holds a '.', or an 'e'/'E' while base <= 13; floats are read like strtod, integers like a
// 32-bit strtol in `base` (0 or 2..36; leading spaces, a sign and for base 16 a "0x" prefix
// allowed; out-of-range values saturate). Trailing garbage is ignored ("12abc" -> 12).
// Returns false if no number starts the text (or the base is invalid).
bool parseNumber(std::string_view text, int base, Number& out);

// string.tointeger(base): a float result is truncated toward zero.
bool stringToInteger(std::string_view text, int base, std::int32_t& out);

// string.tofloat(): parses with base 10; an integer result is converted to float.
bool stringToFloat(std::string_view text, float& out);

} // namespace sqstd
