#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/string_utils.h"

namespace sqstd {
namespace {

// "N:[a],[b]" as the conformance scripts print split results, or "error: ...".
std::string showSplit(std::string_view text, std::string_view seps, bool skipEmpty = false) {
    std::vector<std::string_view> pieces;
    const char* error = nullptr;
    if (!split(text, seps, skipEmpty, pieces, &error)) return std::string("error: ") + error;
    std::string out = std::to_string(pieces.size()) + ":";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        out += (i ? ",[" : "[") + std::string(pieces[i]) + "]";
    }
    return out;
}

TEST(StdlibStringUtils, Strip) {
    struct Case {
        std::string text;
        std::string both;
        std::string left;
        std::string right;
    };
    const Case cases[] = {
        {"  both sides  ", "both sides", "both sides  ", "  both sides"},
        {"\t\ntabs and newlines\r\n", "tabs and newlines", "tabs and newlines\r\n",
         "\t\ntabs and newlines"},
        {"none", "none", "none", "none"},
        {"", "", "", ""},
        {" inner  spaces kept ", "inner  spaces kept", "inner  spaces kept ",
         " inner  spaces kept"},
        {"x ", "x", "x ", "x"},
        {" \t\n\v\f\r", "", "", ""},
        // Zero bytes and bytes above 127 are not whitespace, and nothing stops at them.
        {std::string(" a\0b ", 5), std::string("a\0b", 3), std::string("a\0b ", 4),
         std::string(" a\0b", 4)},
        {std::string("\0 ", 2), std::string("\0", 1), std::string("\0 ", 2), std::string("\0", 1)},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip(c.text), c.both) << c.text;
        EXPECT_EQ(lstrip(c.text), c.left) << c.text;
        EXPECT_EQ(rstrip(c.text), c.right) << c.text;
    }
}

TEST(StdlibStringUtils, Split) {
    struct Case {
        std::string text;
        std::string seps;
        bool skipEmpty;
        std::string expected;
    };
    const Case cases[] = {
        {"a,b,c", ",", false, "3:[a],[b],[c]"},
        {"one two three", " ", false, "3:[one],[two],[three]"},
        {"k=v;x=y", ";=", false, "4:[k],[v],[x],[y]"},
        {"", ",", false, "0:"},
        {"no separators here", ",", false, "1:[no separators here]"},
        {"path/to/file.txt", "/.", false, "4:[path],[to],[file],[txt]"},
        {"1, 2, 3, 40", ",", false, "4:[1],[ 2],[ 3],[ 40]"},
        // Empty pieces are kept, except a trailing one.
        {"a,,b,", ",", false, "3:[a],[],[b]"},
        {",x", ",", false, "2:[],[x]"},
        {"p  q", " ", false, "3:[p],[],[q]"},
        {",", ",", false, "1:[]"},
        {",,", ",", false, "2:[],[]"},
        {"a,,b", ",", true, "2:[a],[b]"},
        {",a,,b,,", ",", true, "2:[a],[b]"},
        {",,,", ",", true, "0:"},
        // Every byte is data, zero bytes included.
        {std::string("a\0b", 3), ",", false, std::string("1:[a\0b]", 7)},
        {std::string("a\0b", 3), std::string("\0", 1), false, "2:[a],[b]"},
        {"x\xe9y", "\xe9", false, "2:[x],[y]"},
        {"a,b", "", false, "error: empty separators string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showSplit(c.text, c.seps, c.skipEmpty), c.expected) << c.text << " / " << c.seps;
    }
}

TEST(StdlibStringUtils, Escape) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\tb\"c", "a\\x09b\\\"c"},
        {"", ""},
        {"plain text 123 ~", "plain text 123 ~"},
        {"back\\slash 'q'", "back\\\\slash \\'q\\'"},
        {std::string("z\0z", 3), "z\\0z"},
        {"\a\b\n\v\f\r\x1f\x7f", "\\x07\\x08\\x0a\\x0b\\x0c\\x0d\\x1f\\x7f"},
        // Characters are signed: bytes above 127 are negative codes, sign-extended.
        {"\xe9\xff\x80", "\\xffffffe9\\xffffffff\\xffffff80"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape(text), escaped) << text;
}

TEST(StdlibStringUtils, StartsEndsWith) {
    struct Case {
        std::string text;
        std::string part;
        bool starts;
        bool ends;
    };
    const Case cases[] = {
        {"hello", "he", true, false},
        {"hello", "lo", false, true},
        {"hello", "", true, true},
        {"hello", "hello", true, true},
        {"hello", "hello!", false, false},
        {"", "", true, true},
        {"", "a", false, false},
        {std::string("a\0b", 3), std::string("a\0", 2), true, false},
        {std::string("a\0b", 3), std::string("\0b", 2), false, true},
        {"a", std::string("a\0", 2), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startsWith(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(endsWith(c.text, c.part), c.ends) << c.text << " / " << c.part;
    }
}

} // namespace
} // namespace sqstd
