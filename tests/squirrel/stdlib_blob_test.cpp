#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/blob.h"

namespace sqstd {
namespace {

Number Int(std::int32_t v) { return {false, v, 0.0f}; }
Number Real(float v) { return {true, 0, v}; }

std::vector<int> bytesOf(const Blob& b) { return {b.bytes().begin(), b.bytes().end()}; }

TEST(StdlibBlob, WritenReadnEveryTypeLetter) {
    Blob b;
    EXPECT_EQ(b.len(), 0);
    EXPECT_EQ(b.tell(), 0);
    EXPECT_TRUE(b.eos());
    struct Case {
        char type;
        Number written;
        Number read;
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {'c', Int(0x41), Int(65), {0x41}},
        {'b', Int(200), Int(200), {200}},
        {'s', Int(-2), Int(-2), {0xfe, 0xff}},
        {'w', Int(65000), Int(65000), {0xe8, 0xfd}},
        {'i', Int(-100000), Int(-100000), {0x60, 0x79, 0xfe, 0xff}},
        {'l', Int(123456), Int(123456), {0x40, 0xe2, 0x01, 0x00}},
        {'f', Real(1.5f), Real(1.5f), {0, 0, 0xc0, 0x3f}},
        {'d', Real(0.25f), Real(0.25f), {0, 0, 0, 0, 0, 0, 0xd0, 0x3f}},
        // Values are converted to what the letter stores.
        {'c', Int(255), Int(-1), {0xff}},
        {'b', Int(-1), Int(255), {0xff}},
        {'s', Int(0x12345), Int(0x2345), {0x45, 0x23}},
        {'w', Int(-1), Int(65535), {0xff, 0xff}},
        {'i', Real(-2.9f), Int(-2), {0xfe, 0xff, 0xff, 0xff}},
        {'f', Int(3), Real(3.0f), {0, 0, 0x40, 0x40}},
        {'d', Real(0.1f), Real(0.1f), {0, 0, 0, 0xa0, 0x99, 0x99, 0xb9, 0x3f}},
    };
    std::vector<int> all;
    for (const auto& c : cases) {
        ASSERT_EQ(b.writen(c.written, c.type), nullptr) << c.type;
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    }
    EXPECT_EQ(bytesOf(b), all);
    EXPECT_EQ(b.len(), static_cast<std::int32_t>(all.size()));
    EXPECT_EQ(b.tell(), b.len());
    std::int32_t r = 1;
    ASSERT_EQ(b.seek(0, 'b', &r), nullptr);
    for (const auto& c : cases) {
        Number v;
        ASSERT_EQ(b.readn(c.type, &v), nullptr) << c.type;
        EXPECT_EQ(v.isFloat, c.read.isFloat) << c.type;
        EXPECT_EQ(v.integer, c.read.integer) << c.type;
        EXPECT_EQ(v.real, c.read.real) << c.type;
    }
    EXPECT_TRUE(b.eos());
    Number v;
    EXPECT_STREQ(b.writen(Int(1), 'z'), "invalid format");
    EXPECT_STREQ(b.readn('q', &v), "invalid format");
}

TEST(StdlibBlob, ReadsAreCheckedAgainstTheBytesLeft) {
    Blob b;
    ASSERT_EQ(b.writen(Int(1), 'c'), nullptr);
    std::int32_t r;
    b.seek(0, 'b', &r);
    Number v;
    ASSERT_EQ(b.readn('c', &v), nullptr);
    for (char type : {'c', 'b', 's', 'w', 'i', 'l', 'f', 'd'}) {
        EXPECT_STREQ(b.readn(type, &v), "io error") << type;
    }
    ASSERT_EQ(b.writen(Int(0x0102), 'w'), nullptr);
    b.seek(1, 'b', &r);
    EXPECT_STREQ(b.readn('i', &v), "io error");
    EXPECT_EQ(b.tell(), 1); // a failed read consumes nothing
    ASSERT_EQ(b.readn('s', &v), nullptr);
    EXPECT_EQ(v.integer, 0x0102);
}

TEST(StdlibBlob, SeekOrigins) {
    Blob s;
    ASSERT_EQ(s.create(10), nullptr);
    EXPECT_EQ(s.len(), 10);
    EXPECT_EQ(bytesOf(s), std::vector<int>(10, 0));
    struct Case {
        std::int32_t offset;
        char origin;
        std::int32_t result;
        std::int32_t tell;
    };
    const Case cases[] = {
        {4, 'b', 0, 4},           {2, 'c', 0, 6},           {-3, 'e', 0, 7},   {0, 'b', 0, 0},
        {11, 'b', -1, 0},         {-1, 'b', -1, 0},         {10, 'b', 0, 10},  {1, 'c', -1, 10},
        {-10, 'c', 0, 0},         {1, 'e', -1, 0},          {-11, 'e', -1, 0}, {0, 'e', 0, 10},
        {INT32_MAX, 'c', -1, 10}, {INT32_MIN, 'c', -1, 10},
    };
    for (const auto& c : cases) {
        std::int32_t result = 99;
        ASSERT_EQ(s.seek(c.offset, c.origin, &result), nullptr);
        EXPECT_EQ(result, c.result) << c.offset << c.origin;
        EXPECT_EQ(s.tell(), c.tell) << c.offset << c.origin;
    }
    EXPECT_TRUE(s.eos());
    std::int32_t result;
    EXPECT_STREQ(s.seek(0, 'x', &result), "invalid origin");
    Blob negative;
    EXPECT_STREQ(negative.create(-1), "cannot create blob with negative size");
}

TEST(StdlibBlob, ResizeOnlyTruncates) {
    Blob r;
    ASSERT_EQ(r.writen(Int(0x01020304), 'i'), nullptr);
    EXPECT_EQ(bytesOf(r), (std::vector<int>{4, 3, 2, 1}));
    ASSERT_EQ(r.resize(8), nullptr);
    EXPECT_EQ(r.len(), 4);
    ASSERT_EQ(r.resize(2), nullptr);
    EXPECT_EQ(r.len(), 2);
    EXPECT_EQ(r.tell(), 2);
    EXPECT_EQ(bytesOf(r), (std::vector<int>{4, 3}));
    std::int32_t v;
    EXPECT_STREQ(r.get(2, &v), "index out of range");
    EXPECT_STREQ(r.resize(-1), "negative size");
    // Growing again after a cut shows the newly written bytes only.
    ASSERT_EQ(r.writen(Int(9), 'b'), nullptr);
    EXPECT_EQ(bytesOf(r), (std::vector<int>{4, 3, 9}));
    ASSERT_EQ(r.resize(0), nullptr);
    EXPECT_EQ(r.len(), 0);
    EXPECT_TRUE(r.eos());
}

TEST(StdlibBlob, IndexingAndIteration) {
    Blob b;
    for (int v : {65, 200, 254, 255}) ASSERT_EQ(b.writen(Int(v), 'b'), nullptr);
    std::int32_t v = 0;
    ASSERT_EQ(b.get(2, &v), nullptr);
    EXPECT_EQ(v, 254);
    ASSERT_EQ(b.set(0, 0x5A), nullptr);
    ASSERT_EQ(b.set(1, -1), nullptr);
    ASSERT_EQ(b.set(3, 0x1234), nullptr);
    EXPECT_EQ(bytesOf(b), (std::vector<int>{0x5A, 255, 254, 0x34}));
    for (std::int32_t bad : {-1, 4, 99, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(b.get(bad, &v), "index out of range") << bad;
        EXPECT_STREQ(b.set(bad, 1), "index out of range") << bad;
    }
    std::vector<std::int32_t> seen;
    for (auto i = b.nextIndex(std::nullopt); i; i = b.nextIndex(i)) seen.push_back(*i);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Blob().nextIndex(std::nullopt), std::nullopt);
    EXPECT_EQ(b.nextIndex(INT32_MAX), std::nullopt);
    EXPECT_EQ(b.nextIndex(-5), std::nullopt);
}

TEST(StdlibBlob, Swaps) {
    Blob w;
    w.writen(Int(0x0102), 'w');
    w.writen(Int(0x0304), 'w');
    w.writen(Int(0x05), 'b'); // a partial unit at the end stays
    w.swap2();
    EXPECT_EQ(bytesOf(w), (std::vector<int>{1, 2, 3, 4, 5}));
    Blob d;
    d.writen(Int(0x01020304), 'i');
    d.writen(Int(0x0607), 'w');
    d.swap4();
    EXPECT_EQ(bytesOf(d), (std::vector<int>{1, 2, 3, 4, 7, 6}));
    Blob empty;
    empty.swap2();
    empty.swap4();
    EXPECT_EQ(empty.len(), 0);

    EXPECT_EQ(swap4(0x12345678), 0x78563412);
    EXPECT_EQ(swap2(0x3412), 0x1234);
    EXPECT_EQ(swap2(0x1234), 0x3412); // the upper bits are dropped
    EXPECT_EQ(swap2(0x00ff), 0xff00);
    EXPECT_EQ(swap2(-1), 0xffff);
    EXPECT_EQ(castF2I(1.0f), 0x3f800000);
    EXPECT_EQ(castI2F(0x40490fdb), 3.14159265f);
}

TEST(StdlibBlob, ReadBlobWriteBlobClone) {
    Blob src;
    for (char c : std::string("hello")) src.writen(Int(c), 'c');
    std::int32_t r;
    src.seek(1, 'b', &r);
    Blob part;
    ASSERT_EQ(src.readBlob(3, &part), nullptr);
    EXPECT_EQ(bytesOf(part), (std::vector<int>{'e', 'l', 'l'}));
    EXPECT_EQ(part.tell(), 0);
    EXPECT_EQ(src.tell(), 4);
    ASSERT_EQ(src.readBlob(100, &part), nullptr); // capped at what is left
    EXPECT_EQ(bytesOf(part), (std::vector<int>{'o'}));
    EXPECT_STREQ(src.readBlob(1, &part), "no data left to read");
    src.seek(0, 'b', &r);
    EXPECT_STREQ(src.readBlob(0, &part), "no data left to read");
    EXPECT_STREQ(src.readBlob(-5, &part), "no data left to read");

    Blob dst;
    ASSERT_EQ(dst.writeBlob(src), nullptr); // all of src, whatever its position
    EXPECT_EQ(dst.len(), 5);
    // Writing a blob into itself reads the data before the buffer grows.
    ASSERT_EQ(dst.writeBlob(dst), nullptr);
    EXPECT_EQ(bytesOf(dst), (std::vector<int>{'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'}));
    dst.seek(2, 'b', &r);
    ASSERT_EQ(dst.writeBytes(dst.bytes().subspan(0, 4)), nullptr);
    EXPECT_EQ(bytesOf(dst), (std::vector<int>{'h', 'e', 'h', 'e', 'l', 'l', 'e', 'l', 'l', 'o'}));

    int sum = 0;
    for (auto i = src.nextIndex(std::nullopt); i; i = src.nextIndex(i)) {
        std::int32_t v;
        src.get(*i, &v);
        sum += v;
    }
    EXPECT_EQ(sum, 532);

    Blob copy;
    ASSERT_EQ(src.clone(&copy), nullptr);
    copy.set(0, 'j');
    std::int32_t a, b;
    src.get(0, &a);
    copy.get(0, &b);
    EXPECT_EQ(a, 'h');
    EXPECT_EQ(b, 'j');
    EXPECT_EQ(copy.tell(), 0);
    EXPECT_EQ(copy.len(), 5);
    EXPECT_TRUE(copy.flush());
}

TEST(StdlibBlob, WritesStopAtTheSizeLimit) {
    Blob b;
    ASSERT_EQ(b.create(8), nullptr);
    std::int32_t r;
    b.seek(0, 'e', &r);
    // A span claiming more than the largest blob is refused before anything is touched.
    const std::uint8_t byte = 1;
    std::span<const std::uint8_t> huge(&byte, static_cast<std::size_t>(Blob::kMaxSize));
    EXPECT_STREQ(b.writeBytes(huge), "io error");
    EXPECT_EQ(b.len(), 8);
    EXPECT_EQ(b.tell(), 8);
}

} // namespace
} // namespace sqstd
