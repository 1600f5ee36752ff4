// The lexer shared by the NML parser and the engine's other text readers.
#include "foundation/nml.h"
#include "nml_internal.h"

const char* SkipLineComment(const char* p, const char* end) {
    while (p < end && *p != '\n' && *p != '\r') ++p;
    return p;
}

const char* SkipBlockComment(const char* p, const char* end) {
    p += 2;
    while (p + 1 < end) {
        if (p[0] == '*' && p[1] == '/') return p + 2;
        ++p;
    }
    return end;
}

const char* SkipSpaceAndComments(const char* p, const char* end) {
    return nml_lex::SkipSpaceAndComments(p, end);
}

const char* FindTokenEnd(const char* p, const char* end, bool allow_dash) {
    return nml_lex::FindTokenEnd(p, end, allow_dash);
}

const char* NextToken(const char* p, const char* end, bool allow_dash) {
    return SkipSpaceAndComments(FindTokenEnd(p, end, allow_dash), end);
}

const char* SkipQuotedString(const char* p, const char* end) {
    while (p < end && *p != '"') {
        if (*p == '\\') {
            if (end - p < 2) return end;
            p += 2;
        } else {
            ++p;
        }
    }
    return p;
}

bool IsFloatToken(const char* p, const char* end) {
    if (p < end && *p == '-') ++p;
    const char* token_end = FindTokenEnd(p, end);
    for (; p < token_end; ++p)
        if (*p == '.' || *p == 'f') return true;
    return false;
}

const char* FindUnbracketedChar(const char* p, const char* end, char c) {
    int depth = 0;
    for (;;) {
        p = SkipSpaceAndComments(p, end);
        if (p >= end) return nullptr;
        if (depth == 0 && *p == c) return p;
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            if (--depth < 0) return nullptr;
        }
        ++p;
    }
}

const char* FindMatchingBracket(const char* p, const char* end) {
    if (!p || p >= end) return nullptr;
    const char open = *p;
    char close = 0;
    switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    default: return nullptr;
    }
    int depth = 0;
    for (; p < end; ++p) {
        if (*p == open) {
            ++depth;
        } else if (*p == close) {
            if (--depth == 0) return p;
        }
    }
    return nullptr;
}

const char* FindArgumentEnd(const char* p, const char* end) {
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            p = SkipQuotedString(p + 1, end);
            if (p < end) ++p;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if ((c == ',' || c == ';') && depth == 0) {
            return p;
        }
        ++p;
    }
    return end;
}
