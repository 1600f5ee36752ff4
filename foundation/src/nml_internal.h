// What the NML parser shares with its lexer and the tree: the lexer's hot
// loops, inline, so that the parser's many calls per tag cost no call each
// (the lexer's public functions are these same loops), and the path lookup
// that counts its work.
#pragma once

#include "foundation/nml.h"

#include <cstdint>

namespace nml_lex {

// Character classes: bit 0 blank, bit 1 ends a token, bit 2 '-'.
struct CharClasses {
    uint8_t bits[256] = {};
    constexpr CharClasses() {
        for (unsigned char c : {' ', '\t', '\r', '\n'}) bits[c] |= 1 | 2;
        for (unsigned char c : {'"', '(', ')', '*', '+', ',', '/', ':', ';', '<', '=', '>'})
            bits[c] |= 2;
        bits[static_cast<unsigned char>('-')] |= 4;
    }
};
inline constexpr CharClasses kClasses{};

inline bool IsBlank(char c) { return kClasses.bits[static_cast<unsigned char>(c)] & 1; }

// Whether c ends a token (FindTokenEnd); '-' does unless allow_dash.
inline bool EndsToken(char c, bool allow_dash) {
    const uint8_t bits = kClasses.bits[static_cast<unsigned char>(c)];
    return (bits & 2) || ((bits & 4) && !allow_dash);
}

inline const char* FindTokenEnd(const char* p, const char* end, bool allow_dash = false) {
    while (p < end && !EndsToken(*p, allow_dash)) ++p;
    return p;
}

inline const char* SkipSpaceAndComments(const char* p, const char* end) {
    while (p < end) {
        if (IsBlank(*p)) {
            ++p;
        } else if (*p == '/' && p + 1 < end && p[1] == '/') {
            p = SkipLineComment(p, end);
        } else if (*p == '/' && p + 1 < end && p[1] == '*') {
            p = SkipBlockComment(p, end);
        } else {
            break;
        }
    }
    return p;
}

} // namespace nml_lex

// FindMetaTag without reports, counting every tag it compares off
// *visits_left: null, with *visits_left below 0, when they run out first.
nMetaTag* FindMetaTagCounted(const nLinkedListId* tags, const char* path, int64_t* visits_left);
