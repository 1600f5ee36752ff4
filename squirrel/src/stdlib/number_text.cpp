#include "stdlib/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "stdlib/char_class.h"

namespace sqstd {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// strtol as on a platform whose long is 32 bits.
bool parseInteger(std::string_view s, int base, std::int32_t& out) {
    if (base != 0 && (base < 2 || base > 36)) return false;
    std::size_t i = 0;
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const bool hexPrefix = i + 2 < s.size() && s[i] == '0' &&
                           (s[i + 1] == 'x' || s[i + 1] == 'X') && digitValue(s[i + 2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        base = i < s.size() && s[i] == '0' ? 8 : 10;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    std::uint64_t magnitude = 0;
    const std::size_t firstDigit = i;
    for (; i < s.size() && digitValue(s[i]) < base; ++i) {
        magnitude =
            magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(s[i]));
        if (magnitude > limit) magnitude = limit; // saturate like strtol
    }
    if (i == firstDigit) return false;
    out =
        negative ? static_cast<std::int32_t>(0 - magnitude) : static_cast<std::int32_t>(magnitude);
    return true;
}

bool parseFloat(std::string_view s, float& out) {
    const std::string text(s); // strtod needs the zero terminator
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    out = doubleToFloat(value);
    return true;
}

} // namespace

std::string integerToString(std::int32_t value) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string floatToString(float value) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::int32_t floatToInteger(float value) {
    // 2^31 is exactly representable as a float; anything at or beyond it does not fit.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

bool parseNumber(std::string_view text, int base, Number& out) {
    text = text.substr(0, text.find('\0'));
    // Above base 13 'e' is a digit, so "56f0791e" stays a hexadecimal integer.
    const bool exponentIsDigit = base > 13;
    bool isFloat = false;
    for (char c : text) {
        if (c == '.' || (!exponentIsDigit && (c == 'e' || c == 'E'))) {
            isFloat = true;
            break;
        }
    }
    out = Number{};
    out.isFloat = isFloat;
    return isFloat ? parseFloat(text, out.real) : parseInteger(text, base, out.integer);
}

bool stringToInteger(std::string_view text, int base, std::int32_t& out) {
    Number n;
    if (!parseNumber(text, base, n)) return false;
    out = n.isFloat ? floatToInteger(n.real) : n.integer;
    return true;
}

bool stringToFloat(std::string_view text, float& out) {
    Number n;
    if (!parseNumber(text, 10, n)) return false;
    out = n.isFloat ? n.real : static_cast<float>(n.integer);
    return true;
}

} // namespace sqstd
