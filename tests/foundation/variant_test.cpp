#include "foundation/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

TEST(VariantTest, SettersAndGetters) {
    nVariant v;
    EXPECT_EQ(v.GetType(), kVariantNone);
    float f = -1.0f;
    int32_t i = -1;
    bool b = false;
    const char* s = "untouched";

    v.SetFloat(2.5f);
    EXPECT_EQ(v.GetType(), kVariantFloat);
    EXPECT_TRUE(v.GetFloat(&f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_FALSE(v.GetInt(&i));
    EXPECT_EQ(i, -1); // a getter of the wrong kind leaves its output alone
    EXPECT_FALSE(v.GetString(&s));
    EXPECT_STREQ(s, "untouched");

    v.SetInt(7);
    EXPECT_TRUE(v.GetInt(&i));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(v.GetFloat(&f));

    v.SetString("text");
    EXPECT_EQ(v.GetType(), kVariantString);
    EXPECT_TRUE(v.GetString(&s));
    EXPECT_STREQ(s, "text");
    EXPECT_FALSE(v.GetBool(&b));

    v.SetString("");
    EXPECT_TRUE(v.GetString(&s));
    EXPECT_EQ(s, nullptr);

    v.SetBool(true);
    EXPECT_TRUE(v.GetBool(&b));
    EXPECT_TRUE(b);
}

TEST(VariantTest, GetBoolReadsNumbers) {
    struct Case {
        float f;
        bool expected;
    };
    for (const Case& c : {Case{0.5f, true}, Case{0.0f, false}, Case{-0.0f, false}}) {
        nVariant v(c.f);
        bool b = !c.expected;
        EXPECT_TRUE(v.GetBool(&b));
        EXPECT_EQ(b, c.expected) << c.f;
    }
    nVariant i("n", 0);
    bool b = true;
    EXPECT_TRUE(i.GetBool(&b));
    EXPECT_FALSE(b);
    nVariant s("n", "1");
    EXPECT_FALSE(s.GetBool(&b));
}

// Numbers are read for their value across int and float; out-of-range floats
// and other kinds leave the output alone.
TEST(VariantTest, NumbersReadAcrossIntAndFloat) {
    float f = -1.0f;
    int32_t i = -1;
    EXPECT_TRUE(nVariant("n", 3).GetNumberAsFloat(&f));
    EXPECT_EQ(f, 3.0f);
    EXPECT_TRUE(nVariant(2.75f).GetNumberAsInt(&i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(nVariant(-2.75f).GetNumberAsInt(&i));
    EXPECT_EQ(i, -2);
    for (float out_of_range : {3e9f, -3e9f, std::numeric_limits<float>::quiet_NaN()}) {
        i = 7;
        EXPECT_FALSE(nVariant(out_of_range).GetNumberAsInt(&i)) << out_of_range;
        EXPECT_EQ(i, 7);
    }
    f = 7.0f;
    EXPECT_FALSE(nVariant("n", "1").GetNumberAsFloat(&f));
    EXPECT_FALSE(nVariant().GetNumberAsInt(&i));
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(i, 7);
}

TEST(VariantTest, NamedValues) {
    nVariant s("Speed", "fast");
    nVariant i("Count", 3);
    nVariant f("Scale", 1.5f);
    nVariant b("Visible", true);
    EXPECT_STREQ(s.GetName().CStr(), "Speed");
    EXPECT_EQ(s.GetType(), kVariantString);
    EXPECT_EQ(i.GetType(), kVariantInt);
    EXPECT_EQ(f.GetType(), kVariantFloat);
    EXPECT_EQ(b.GetType(), kVariantBool);
    s.Reset();
    EXPECT_EQ(s.GetType(), kVariantNone);
    EXPECT_STREQ(s.GetName().CStr(), "Speed"); // the name stays
}

TEST(VariantTest, BinaryCopiesAndReportsFailure) {
    const uint8_t bytes[] = {1, 2, 3, 0, 255};
    nVariant v;
    ASSERT_TRUE(v.SetBinary(bytes, sizeof bytes));
    EXPECT_EQ(v.GetType(), kVariantBinary);
    EXPECT_EQ(v.GetBinaryLength(), 5);
    EXPECT_NE(v.PeekBinary(), bytes);
    uint8_t* copy = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(v.GetBinary(&copy, &length));
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(copy, bytes, 5), 0);
    delete[] copy;

    // A pointer wider than 32 bits survives (heap addresses are on 64-bit).
    ASSERT_NE(v.PeekBinary(), nullptr);
    EXPECT_EQ(v.PeekBinary()[4], 255);

    EXPECT_FALSE(v.SetBinary(nullptr, 4));
    EXPECT_EQ(v.GetType(), kVariantNone);
    EXPECT_FALSE(v.SetBinary(bytes, -1));
    EXPECT_EQ(v.GetType(), kVariantNone);
    EXPECT_TRUE(v.SetBinary(nullptr, 0));
    EXPECT_EQ(v.GetBinaryLength(), 0);
    EXPECT_FALSE(v.GetBinary(nullptr, &length));

    // Bytes taken from the value's own buffer, whole or in part.
    ASSERT_TRUE(v.SetBinary(bytes, sizeof bytes));
    ASSERT_TRUE(v.SetBinary(v.PeekBinary() + 1, 3));
    EXPECT_EQ(v.GetBinaryLength(), 3);
    EXPECT_EQ(std::memcmp(v.PeekBinary(), bytes + 1, 3), 0);
    ASSERT_TRUE(v.SetBinary(v.PeekBinary(), v.GetBinaryLength()));
    EXPECT_EQ(std::memcmp(v.PeekBinary(), bytes + 1, 3), 0);
    v.SetInt(1); // frees the buffer; LeakSanitizer checks
}

TEST(VariantTest, AssignCopiesScalarsOnly) {
    nVariant target("Target", 5);
    nVariant binary;
    const uint8_t byte = 9;
    binary.SetBinary(&byte, 1);
    target.Assign(binary);
    EXPECT_EQ(target.GetType(), kVariantNone);

    nVariant list;
    target.SetInt(5);
    target.Assign(list); // a none (or list) source resets too
    EXPECT_EQ(target.GetType(), kVariantNone);

    nVariant source("Source", "words");
    target.Assign(source);
    const char* s = nullptr;
    EXPECT_TRUE(target.GetString(&s));
    EXPECT_STREQ(s, "words");
    EXPECT_STREQ(target.GetName().CStr(), "Target"); // the name is not copied
    target.Assign(target);
    EXPECT_TRUE(target.GetString(&s));
    EXPECT_STREQ(s, "words");
    target.SetString(s); // its own text
    EXPECT_TRUE(target.GetString(&s));
    EXPECT_STREQ(s, "words");
}

TEST(VariantTest, Comparisons) {
    struct Case {
        const char* what;
        nVariant* a;
        nVariant* b;
        bool equals;
        bool less;
    };
    nVariant i3("", 3), i4("", 4), f39(3.9f), fm39(-3.9f), im3("", -3), f25(2.5f), f26(2.6f);
    nVariant t("", true), fa("", false), s1("", "a"), s2("", "b"), e1("", ""), e2("", "");
    nVariant none, nan(std::numeric_limits<float>::quiet_NaN()), huge(1e30f);
    const Case cases[] = {
        {"int 3 = float 3.9", &i3, &f39, true, false},
        {"float 3.9 = int 3", &f39, &i3, true, false},
        {"int -3 = float -3.9", &im3, &fm39, true, false},
        {"int 3 < int 4", &i3, &i4, false, true},
        {"int 4 !< float 3.9", &i4, &f39, false, false},
        {"int 3 !< float 3.9", &i3, &f39, true, false},
        {"float 2.5 < float 2.6", &f25, &f26, false, true},
        {"float 2.5 < int 3", &f25, &i3, false, true},
        {"false < true", &fa, &t, false, true},
        {"true = true", &t, &t, true, false},
        {"strings", &s1, &s2, false, false},
        {"same string", &s1, &s1, true, false},
        {"empty strings", &e1, &e2, true, false},
        {"none", &none, &none, false, false},
        {"bool vs int", &t, &i3, false, false},
        {"NaN vs int", &nan, &i3, false, false},
        {"int vs huge float", &i3, &huge, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a->Equals(*c.b), c.equals) << c.what;
        EXPECT_EQ(c.a->Differs(*c.b), !c.equals) << c.what;
        EXPECT_EQ(c.a->Less(*c.b), c.less) << c.what;
        EXPECT_EQ(c.a->NotLess(*c.b), !c.less) << c.what;
    }
}

} // namespace
