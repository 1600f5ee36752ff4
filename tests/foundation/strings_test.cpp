#include "foundation/containers.h"
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The two forms of an empty string: no text at all, and a zero-length text.
nString Absent() { return nString(); }
nString ZeroLength() {
    nString s;
    s.AssignCStr("");
    return s;
}

std::vector<std::string> Pieces(const nList<nString>& list) {
    std::vector<std::string> out;
    for (auto* node = list.GetHead(); node; node = node->next)
        out.emplace_back(node->item.CStr() ? node->item.CStr() : "<null>");
    return out;
}

TEST(StringTest, EmptyFormsAreDistinctButBothEmpty) {
    const nString absent = Absent(), zero = ZeroLength();
    EXPECT_EQ(absent.CStr(), nullptr);
    ASSERT_NE(zero.CStr(), nullptr);
    EXPECT_EQ(zero.GetLength(), 0);
    EXPECT_TRUE(absent.IsEmpty());
    EXPECT_TRUE(zero.IsEmpty());

    nString s("x");
    s.SetText("");
    EXPECT_EQ(s.CStr(), nullptr);
    const char* abc = "abc";
    s.AssignRange(abc, abc);
    EXPECT_EQ(s.CStr(), nullptr);
    s.AssignCStr(nullptr);
    EXPECT_EQ(s.CStr(), nullptr);
}

// A string over text its owner keeps never frees it, and never hands it on:
// copies and moves get text of their own, so they outlive the owner's
// storage; new text replaces the borrowed text without freeing it.
TEST(StringTest, BorrowedTextStaysWithItsString) {
    std::vector<char> storage = {'n', 'a', 'm', 'e', '\0'};
    nString borrowed;
    borrowed.BorrowText(storage.data(), 4);
    EXPECT_TRUE(borrowed.IsBorrowed());
    EXPECT_EQ(borrowed.GetLength(), 4);
    EXPECT_TRUE(borrowed.EqualsCStr("name"));
    EXPECT_EQ(borrowed, nString("name"));

    nString copy(borrowed);
    nString moved(static_cast<nString&&>(borrowed));
    nString assigned;
    assigned = static_cast<nString&&>(borrowed);
    for (const nString* s : {&copy, &moved, &assigned}) {
        EXPECT_FALSE(s->IsBorrowed());
        EXPECT_NE(s->CStr(), storage.data());
        EXPECT_TRUE(s->EqualsCStr("name"));
    }
    EXPECT_EQ(borrowed.CStr(), storage.data()); // the source keeps its text

    borrowed.AppendCStr("s");
    EXPECT_FALSE(borrowed.IsBorrowed());
    EXPECT_TRUE(borrowed.EqualsCStr("names"));
    storage.assign(storage.size(), 'x'); // the owner's storage may go now
    EXPECT_TRUE(copy.EqualsCStr("name"));
    EXPECT_TRUE(moved.EqualsCStr("name"));

    nString empty;
    empty.BorrowText(storage.data() + 4, 0);
    EXPECT_TRUE(empty.IsEmpty());
    empty.Clear();
    EXPECT_EQ(empty.CStr(), nullptr);
}

TEST(StringTest, EqualityBetweenEmptyForms) {
    const nString absent = Absent(), zero = ZeroLength(), text("a");
    EXPECT_TRUE(absent.Equals(zero));
    EXPECT_TRUE(zero.Equals(absent));
    EXPECT_FALSE(absent.Equals(text));
    EXPECT_FALSE(text.Equals(zero));
    EXPECT_TRUE(absent.EqualsNoHash(zero));

    EXPECT_TRUE(absent.EqualsCStr(nullptr));
    EXPECT_TRUE(zero.EqualsCStr(nullptr));
    EXPECT_TRUE(zero.EqualsCStr(""));
    EXPECT_FALSE(absent.EqualsCStr(""));
    EXPECT_TRUE(text.EqualsCStr(text.CStr()));

    EXPECT_FALSE(zero.IsSameCStr(""));
    EXPECT_TRUE(zero.IsSameCStr(nullptr));
    EXPECT_TRUE(absent.IsSameCStr(nullptr));
    EXPECT_FALSE(text.IsSameCStr(nullptr));
    EXPECT_TRUE(text.IsSameCStr("a"));
}

TEST(StringTest, EqualsCStrHashedRejectsOnKnownHash) {
    const nString s("name");
    EXPECT_TRUE(s.EqualsCStrHashed("name", HashString("name")));
    EXPECT_TRUE(s.EqualsCStrHashed("name", 0));
    EXPECT_FALSE(s.EqualsCStrHashed("name", HashString("other")));
    EXPECT_FALSE(s.EqualsCStrHashed("other", 0));
}

TEST(StringTest, HashValues) {
    EXPECT_EQ(HashString("a"), 97u);
    EXPECT_EQ(HashString("ab"), 3687u);
    EXPECT_EQ(HashString(nullptr), 1u);
    EXPECT_EQ(HashString(""), 1u);
    // Bytes above 0x7F count as negative values.
    EXPECT_EQ(HashString("\xE9"), static_cast<uint32_t>(-23) | 1u);
    EXPECT_EQ(HashString("a\xE9"), (97u * 37u + static_cast<uint32_t>(-23)) | 1u);
    EXPECT_EQ(nString("ab").GetHash(), 3687u);
    EXPECT_EQ(Absent().GetHash(), 1u);
}

TEST(StringTest, EveryMutationForgetsTheHash) {
    nString s("ab");
    ASSERT_EQ(s.GetHash(), 3687u);
    s.AppendCStr("c");
    EXPECT_EQ(s.GetHash(), HashString("abc"));
    s.CutExtension();
    s.AssignCStr("a.b");
    EXPECT_EQ(s.GetHash(), HashString("a.b"));
    s.CutExtension();
    EXPECT_EQ(s.GetHash(), HashString("a"));
    s.Buffer()[0] = 'z';
    s.UpdateLength();
    EXPECT_EQ(s.GetHash(), HashString("z"));
    EXPECT_TRUE(s.Equals(nString("z")));
}

TEST(StringTest, CopiesOwnTheirText) {
    nString a("hello");
    nString b(a);
    nString c;
    c = a;
    EXPECT_NE(a.CStr(), b.CStr());
    EXPECT_NE(a.CStr(), c.CStr());
    a.Assign(a);
    EXPECT_STREQ(a.CStr(), "hello");
    nString d(std::move(a));
    EXPECT_STREQ(d.CStr(), "hello");
    b.Assign(Absent());
    EXPECT_EQ(b.CStr(), nullptr);
    const char* letters = "abcdef";
    nString range(letters + 1, letters + 4);
    EXPECT_STREQ(range.CStr(), "bcd");
    nString rest(letters + 2, nullptr);
    EXPECT_STREQ(rest.CStr(), "cdef");
}

TEST(StringTest, CompareStringsOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"abc", "abd", 1}, {"abd", "abc", -1},    {"abc", "ab", -1}, {"ab", "abc", 1},
        {"abc", "abc", 0}, {nullptr, nullptr, 0}, {nullptr, "a", 1}, {"a", nullptr, 1},
        {"\xE9", "a", 1}, // 0xE9 is negative, so it sorts first
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareStrings(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}

TEST(StringTest, FormatCutsAt1023) {
    const std::string long_text(2000, 'x');
    const nString s = nString::Format("%s", long_text.c_str());
    EXPECT_EQ(s.GetLength(), 1023);
    EXPECT_STREQ(nString::Format("%d-%s", 7, "a").CStr(), "7-a");
}

TEST(StringTest, BuildingNewStrings) {
    const nString s("a b_c");
    EXPECT_STREQ(s.ConcatCStr("!").CStr(), "a b_c!");
    EXPECT_STREQ(s.Concat(nString("?")).CStr(), "a b_c?");
    EXPECT_STREQ(s.StripChar(' ').CStr(), "ab_c");
    EXPECT_STREQ(s.GetUpper().CStr(), "A B_C");
    EXPECT_STREQ(nString("MiXed").GetLower().CStr(), "mixed");
    EXPECT_EQ(Absent().GetUpper().CStr(), nullptr);
    EXPECT_STREQ(nString("Tag;Path;").StripChar(';').CStr(), "TagPath");
}

TEST(StringTest, ToTitle) {
    struct Case {
        const char* in;
        bool keep_blanks;
        const char* out;
    };
    const Case cases[] = {
        {"hello_world", false, "Hello World"},
        {"my item", false, "My_item"},
        {"my item", true, "My Item"},
        {"_x", false, " X"},
        {"a__b", false, "A  B"},
        {"1st_place", false, "1st Place"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(nString(c.in).ToTitle(c.keep_blanks).CStr(), c.out) << c.in;
}

TEST(StringTest, AppendForms) {
    nString s;
    s.AppendCStr(nullptr);
    EXPECT_EQ(s.CStr(), nullptr);
    s.AppendCStr("ab");
    s.AppendInt(-12);
    EXPECT_STREQ(s.CStr(), "ab-12");
    s.Append(Absent());
    s.Append(s);
    EXPECT_STREQ(s.CStr(), "ab-12ab-12");
    // Appending a part of the string's own text.
    s.AppendCStr(s.CStr() + 8);
    EXPECT_STREQ(s.CStr(), "ab-12ab-1212");
    EXPECT_EQ(s.GetLength(), 12);
}

TEST(StringTest, NormalizePath) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\Data\\\\My File(1).tga", "c:/Data/My File_1_.tga"},
        {"a//b///c", "a/b/c"},
        {"\\\\server\\share", "/server/share"},
        {"x:", "x:"}, // too short for a drive: kept as it is apart from ':'
        {"Z:/", "z:/"},
        {"a:b:c", "a:b_c"},
        {"\xE9t\xE9.png", "_t_.png"},
        {"ok!+-._ 9", "ok!+-._ 9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        nString s(c.in);
        EXPECT_TRUE(s.NormalizePath());
        EXPECT_STREQ(s.CStr(), c.out) << c.in;
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(std::strlen(c.out)));
    }
    nString absent;
    EXPECT_FALSE(absent.NormalizePath());
    EXPECT_STREQ(nString("A:\\b").GetNormalizedPath().CStr(), "a:/b");
}

TEST(StringTest, PathCuts) {
    struct Case {
        const char* in;
        const char* directory;
        const char* file;
        const char* without_extension;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {
        {"a/b.tga", "a/", "b.tga", "a/b", "b", "tga"},
        {"a/", "a/", "", "a/", "", ""},
        {"b.tga", "", "b.tga", "b", "b", "tga"},
        {"c:x.y", "c:", "c:x.y", "c:x", "c:x", "y"},
        {"d\\e\\f.g.h", "d\\e\\", "f.g.h", "d\\e\\f.g", "f.g", "h"},
        {"dir.v2/file", "dir.v2/", "file", "dir", "file", "v2/file"},
    };
    for (const Case& c : cases) {
        const nString s(c.in);
        EXPECT_STREQ(s.GetDirectory().CStr(), c.directory) << c.in;
        EXPECT_STREQ(s.GetFileName().CStr(), c.file) << c.in;
        EXPECT_STREQ(s.GetWithoutExtension().CStr(), c.without_extension) << c.in;
        EXPECT_STREQ(s.GetBaseName().CStr(), c.base) << c.in;
        EXPECT_STREQ(s.GetExtension().CStr() ? s.GetExtension().CStr() : "", c.extension) << c.in;
    }
    EXPECT_STREQ(nString("a/b.tga").GetWithExtension(".png").CStr(), "a/b.png");
    EXPECT_STREQ(nString("noext").GetWithExtension(".nml").CStr(), "noext.nml");
    EXPECT_TRUE(nString("c:/x").HasDrive());
    EXPECT_FALSE(nString("c:").HasDrive());

    char buffer[] = "dir/sub/name.ext";
    EXPECT_EQ(StripFileName(buffer), 7);
    EXPECT_STREQ(buffer, "dir/sub/");
    char bare[] = "name";
    EXPECT_EQ(StripFileName(bare), -1);
    EXPECT_STREQ(bare, "");
    char full[] = "dir\\sub/name.ext";
    StripDirectoryAndExtension(full);
    EXPECT_STREQ(full, "name");
    EXPECT_EQ(GetExtension(nullptr).CStr(), nullptr);
}

TEST(StringTest, Split) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a", ",", {"a"}},
        {"Scene:Items:;", ":", {"Scene", "Items", ";"}},
        {"x--y--", "--", {"x", "y"}},
        {"a-b", "--", {"a-b"}},
        // An empty separator occurs nowhere instead of looping for ever.
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        nList<nString> out;
        EXPECT_EQ(nString(c.text).Split(c.separator, out), static_cast<int>(c.pieces.size()))
            << c.text;
        EXPECT_EQ(Pieces(out), c.pieces) << c.text;
    }

    nList<nString> out;
    out.Add(nString("kept"));
    EXPECT_EQ(nString("p,q").Split(",", out), 3); // counts what was there before
    EXPECT_EQ(Absent().Split(",", out), 0);
    EXPECT_EQ(ZeroLength().Split(",", out), 3);
    EXPECT_EQ(nString("abc").Split(nullptr, out), 4);
}

TEST(StringTest, StringToInt) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"123", 123},
        {"-45x", -45},
        {" 7", 0},
        {"+7", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN}, // wraps at 32 bits without undefined behaviour
        {"4294967297", 1},
        {"99999999999999999999", static_cast<int32_t>(1661992959u)},
    };
    for (const Case& c : cases) EXPECT_EQ(StringToInt(c.text), c.value) << c.text;
    EXPECT_EQ(StringToInt(nullptr), 0);
}

TEST(StringTest, StringToFloat) {
    struct Case {
        const char* text;
        bool allow_comma;
        float value;
    };
    const Case cases[] = {
        {"-1,5", true, -1.5f},
        {"-1,5", false, -1.0f},
        {"2.5e-1", false, 0.25f},
        {"3e2", false, 3.0f}, // the exponent's sign character is mandatory
        {"1e5", false, 1.0f}, // ... so stored "1e5" keeps reading as 1
        {"1e+5", false, 100000.0f},
        {"7.", false, 7.0f},
        {"0.125", false, 0.125f},
        {".5", false, 0.5f},
        {"12abc", false, 12.0f},
        {"1.5e", false, 1.5f},
        {"1.5e-", false, 1.5f},
        {"1.5x3", false, 1.5f},
        {"", false, 0.0f},
        {"1e+99", false, INFINITY},
        {"1e-99", false, 0.0f},
        {"0e+99", false, 0.0f}, // not 0 * infinity
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToFloat(c.text, nullptr, c.allow_comma), c.value) << c.text;

    const float negative_zero = StringToFloat("-");
    EXPECT_EQ(negative_zero, 0.0f);
    EXPECT_TRUE(std::signbit(negative_zero));
    EXPECT_EQ(StringToFloat(nullptr), 0.0f);

    const char* text = "12.75;rest";
    EXPECT_EQ(StringToFloat(text, text + 4), 12.7f);
    EXPECT_EQ(StringToFloat(text, text), 0.0f);
    // Long fractions stay numbers.
    const std::string long_fraction = "0." + std::string(60, '9');
    EXPECT_FLOAT_EQ(StringToFloat(long_fraction.c_str()), 1.0f);
    // A huge exponent finishes at once.
    EXPECT_EQ(StringToFloat("1e+99999999999999999999999999"), INFINITY);
}

// Stored numbers were read one digit at a time, each step rounded to single
// precision; whatever shortcut the reader takes, every digit count and every
// crossing of the range where floats hold whole numbers exactly must give
// the same bits.
TEST(StringTest, StringToFloatMatchesDigitByDigitRounding) {
    auto stepwise = [](const std::string& text) {
        size_t i = 0;
        float sign = 1.0f, v = 0.0f, f = 0.0f, d = 1.0f;
        if (i < text.size() && text[i] == '-') sign = -1.0f, ++i;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            v = v * 10.0f, v = v + static_cast<float>(text[i] - '0');
        if (i < text.size() && text[i] == '.')
            for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
                if (d < 1e30f) f = f * 10.0f, f = f + static_cast<float>(text[i] - '0'), d *= 10.0f;
        return sign * (v + f / d);
    };
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int n = 0; n < 20000; ++n) {
        std::string text = next() % 3 == 0 ? "-" : "";
        const int whole_digits = static_cast<int>(next() % 12);
        for (int i = 0; i < whole_digits; ++i) text += static_cast<char>('0' + next() % 10);
        if (next() % 4 != 0) {
            text += '.';
            const int places = static_cast<int>(next() % 40);
            for (int i = 0; i < places; ++i) text += static_cast<char>('0' + next() % 10);
        }
        const float want = stepwise(text), got = StringToFloat(text.c_str());
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << text;
    }
    for (const char* text : {"16777215", "16777216", "16777217", "167772171", "0.9999999999",
                             "0.99999999999", "1677721.6", "99999999999.5"}) {
        const float want = stepwise(text), got = StringToFloat(text);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << text;
    }
}

TEST(StringTest, HexToInt) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {"ff", 0xFFu},
        {"0x1A", 0x1Au},
        {"FFh", 0u}, // the digits start after the h
        {"#00ff00", 0x00FF00u},
        {"0xDEADBEEF", 0xDEADBEu}, // only the first 8 characters
        {"12345678AB", 0x12345678u},
        {"g1", 0x01u},
        {"", 0u},
        {"x", 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
    EXPECT_EQ(HexToInt(nullptr), 0u);
    // A short text ends at its terminator; nothing past it is read (ASan
    // reports otherwise).
    char* exact = new char[3]{'a', 'b', '\0'};
    EXPECT_EQ(HexToInt(exact), 0xABu);
    delete[] exact;
}

TEST(StringTest, FindCharAndPrefix) {
    const char* text = "key=value";
    EXPECT_EQ(FindChar(text, '='), text + 3);
    EXPECT_EQ(FindChar(text, '#'), text + 9);
    EXPECT_EQ(FindChar(text, 'v', text + 2), text + 2);
    EXPECT_EQ(FindChar(nullptr, 'x'), nullptr);

    EXPECT_FALSE(PrefixDiffers("abc", "abcdef"));
    EXPECT_TRUE(PrefixDiffers("abx", "abcdef"));
    EXPECT_FALSE(PrefixDiffers(nullptr, "a"));
    EXPECT_FALSE(PrefixDiffers("", "a"));
}

} // namespace
