// Byte classification as the C library's <ctype.h> does it in the "C" locale, without its
// undefined behaviour for negative (signed char) arguments: bytes above 127 are in no class.
#pragma once

namespace sqstd::ascii {

constexpr bool isLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAlpha(int c) { return isLower(c) || isUpper(c); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(int c) { return isAlpha(c) || isDigit(c); }
constexpr bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isCntrl(int c) { return (c >= 0 && c < 32) || c == 127; }
constexpr bool isPrint(int c) { return c >= 32 && c < 127; }
constexpr bool isPunct(int c) { return isPrint(c) && c != ' ' && !isAlnum(c); }
constexpr bool isXDigit(int c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace sqstd::ascii
