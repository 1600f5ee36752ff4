// The file object of format readers and writers, and the byte and bit
// helpers.
#include "fs_test_util.h"

using fstest::ManagerGuard;
using fstest::TempDir;

namespace {

class FsFile : public ::testing::Test {
protected:
    ManagerGuard guard;
    nLogCapture log;
    TempDir dir;

    std::string Put(const std::string& name, const std::string& bytes) {
        return dir.Put(name, bytes);
    }
};

TEST_F(FsFile, ByteOrderDecidesHowValuesAreRead) {
    const std::string path = Put("v.bin", std::string("\x01\x02\x03\x04\x01\x02", 6));
    struct Case {
        int32_t order;
        uint32_t u32;
        uint16_t u16;
    };
    for (const Case& c : {Case{0, 0x01020304u, 0x0102}, Case{1, 0x04030201u, 0x0201},
                          Case{2, 0x01020304u, 0x0102}}) {
        nIOFile file(c.order);
        ASSERT_TRUE(file.Open(path.c_str(), true, false));
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        EXPECT_TRUE(file.ReadU32(u32));
        EXPECT_TRUE(file.ReadU16(u16));
        EXPECT_EQ(u32, c.u32) << "order " << c.order;
        EXPECT_EQ(u16, c.u16) << "order " << c.order;
    }
}

TEST_F(FsFile, WrittenValuesReadBackInTheSameOrder) {
    const std::string path = dir / "w.bin";
    {
        nIOFile file(0);
        ASSERT_TRUE(file.Open(path.c_str(), false, true));
        EXPECT_TRUE(file.WriteU32(0x11223344u));
        EXPECT_TRUE(file.WriteU16(0x5566));
        EXPECT_TRUE(file.WriteU8(0x77));
    }
    EXPECT_EQ(fstest::ReadAll(path), std::string("\x11\x22\x33\x44\x55\x66\x77", 7));
    nIOFile file(0);
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    EXPECT_TRUE(file.ReadU32(u32) && file.ReadU16(u16) && file.ReadU8(u8));
    EXPECT_EQ(u32, 0x11223344u);
    EXPECT_EQ(u16, 0x5566);
    EXPECT_EQ(u8, 0x77);
}

TEST_F(FsFile, FloatsAreSwappedLikeIntegers) {
    const float value = 1.5f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::string big = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                             static_cast<char>(bits >> 8), static_cast<char>(bits)};
    nIOFile file(0);
    ASSERT_TRUE(file.Open(Put("f.bin", big).c_str(), true, false));
    float read = 0;
    EXPECT_TRUE(file.ReadFloat(read));
    EXPECT_EQ(read, 1.5f);
}

TEST_F(FsFile, ShortReadsAreReportedAndGiveZero) {
    nIOFile file;
    ASSERT_TRUE(file.Open(Put("s.bin", "\x7f\x7f\x7f").c_str(), true, false));
    uint32_t u32 = 99;
    EXPECT_FALSE(file.ReadU32(u32));
    EXPECT_EQ(u32, 0u);
    file.Rewind();
    uint16_t u16 = 99;
    EXPECT_TRUE(file.ReadU16(u16));
    EXPECT_FALSE(file.ReadU16(u16));
    EXPECT_EQ(u16, 0);
    float f = 9.f;
    EXPECT_FALSE(file.ReadFloat(f));
    EXPECT_EQ(f, 0.f);
    uint8_t u8 = 9;
    EXPECT_FALSE(file.ReadU8(u8));
    EXPECT_EQ(u8, 0);
}

TEST_F(FsFile, ClosedFileDoesNothing) {
    nIOFile file;
    char buffer[4];
    uint32_t value = 5;
    EXPECT_EQ(file.Read(buffer, 4), 0);
    EXPECT_EQ(file.Write(buffer, 4), 0);
    EXPECT_FALSE(file.ReadU32(value));
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_FALSE(file.Seek(0, kSeekSet));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Open((dir / "missing").c_str(), true, false));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(FsFile, FailedCloseIsLoggedAndTheFileStillCloses) {
    nIOMemoryFS memory;
    SetCurrentFileSystem(&memory);
    nIOFile file;
    ASSERT_TRUE(file.Open("m.bin", false, true));
    EXPECT_EQ(file.GetFileSystem(), &memory);
    memory.CloseAll();
    EXPECT_FALSE(file.Close());
    EXPECT_TRUE(log.Has("[!] File system failed to close handle.\n"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close());
}

TEST_F(FsFile, ReadLineReadsZeroTerminatedStrings) {
    nIOFile file;
    ASSERT_TRUE(file.Open(Put("l.bin", std::string("abc\0\0def\0gh", 11)).c_str(), true, false));
    nString text;
    EXPECT_TRUE(file.ReadLine(text));
    EXPECT_EQ(text, nString("abc"));
    EXPECT_TRUE(file.ReadLine(text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(file.ReadLine(text));
    EXPECT_EQ(text, nString("def"));
    EXPECT_FALSE(file.ReadLine(text));
    EXPECT_EQ(text, nString("gh"));
    EXPECT_FALSE(file.ReadLine(text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(FsFile, ReadLineKeeps1023CharactersAndSkipsTheRest) {
    struct Case {
        size_t length;
        bool truncated;
    };
    for (const Case& c : {Case{1023, false}, Case{1024, true}, Case{5000, true}}) {
        log.Clear();
        std::string bytes(c.length, 'x');
        bytes += std::string("\0next\0", 6);
        nIOFile file;
        ASSERT_TRUE(file.Open(Put("long.bin", bytes).c_str(), true, false));
        nString text;
        EXPECT_TRUE(file.ReadLine(text));
        EXPECT_EQ(text.GetLength(), static_cast<int32_t>(c.length < 1023 ? c.length : 1023));
        EXPECT_EQ(log.Count("[*] String truncated.\n"), c.truncated ? 1 : 0) << c.length;
        EXPECT_TRUE(file.ReadLine(text));
        EXPECT_EQ(text, nString("next")) << c.length;
    }
}

TEST_F(FsFile, SeekTellAndSizeForward) {
    nIOFile file;
    ASSERT_TRUE(file.Open(Put("p.bin", "0123456789").c_str(), true, false));
    EXPECT_EQ(file.GetSize(), 10);
    EXPECT_TRUE(file.Seek(-3, kSeekEnd));
    EXPECT_EQ(file.Tell(), 7);
    char c = 0;
    EXPECT_EQ(file.Read(&c, 1), 1);
    EXPECT_EQ(c, '7');
    EXPECT_EQ(file.Rewind(), 0);
    EXPECT_EQ(file.Read(&c, -1), 0);
}

TEST(FsBytes, SwapBytes) {
    uint32_t u32 = 0x01020304u;
    SwapBytes(4, &u32);
    EXPECT_EQ(u32, 0x04030201u);
    uint16_t u16 = 0x0102;
    SwapBytes(2, &u16);
    EXPECT_EQ(u16, 0x0201);
    uint8_t three[3] = {1, 2, 3};
    SwapBytes(3, three);
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(three[2], 3);
}

TEST(FsBytes, ByteOrderInMemory) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    nByteOrder native{1};
    nByteOrder swapped{0};
    EXPECT_EQ(native.ReadU32(bytes), 0x04030201u);
    EXPECT_EQ(swapped.ReadU32(bytes), 0x01020304u);
    EXPECT_EQ(swapped.ReadU16(bytes), 0x0102);
    uint8_t out[4] = {};
    swapped.WriteU32(out, 0x01020304u);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
    swapped.WriteU16(out, 0x0A0B);
    EXPECT_EQ(out[0], 0x0A);
    native.WriteU8(out, 0xEE);
    EXPECT_EQ(out[0], 0xEE);
    swapped.WriteFloat(out, -2.25f);
    EXPECT_EQ(swapped.ReadFloat(out), -2.25f);
    EXPECT_EQ(out[0], 0xC0); // sign and exponent first
}

TEST(FsBytes, BitCounts) {
    struct Case {
        uint32_t value;
        int count;
        int lowest;
    };
    for (const Case& c : {Case{0, 0, 32}, Case{0xFF00, 8, 8}, Case{1, 1, 0},
                          Case{0x80000000u, 1, 31}, Case{0xFFFFFFFFu, 32, 0}}) {
        EXPECT_EQ(CountBits(c.value), c.count) << c.value;
        EXPECT_EQ(LowestBitIndex(c.value), c.lowest) << c.value;
    }
}

TEST(FsBytes, BitsGoMostSignificantFirstFromTheLowBitOfEachByte) {
    uint8_t buffer[8] = {};
    WriteBits(buffer, 0, 3, 0b101);
    EXPECT_EQ(buffer[0], 0x05);
    WriteBits(buffer, 6, 4, 0b1011);
    EXPECT_EQ(buffer[0], 0x45);
    EXPECT_EQ(buffer[1], 0x03);
    EXPECT_EQ(ReadBits(buffer, 6, 4), 0b1011u);
    EXPECT_EQ(ReadBits(buffer, 0, 3), 0b101u);

    // Existing bits stay set.
    uint8_t ones[2] = {0xFF, 0xFF};
    WriteBits16(ones, 0, 0);
    EXPECT_EQ(ReadBits16(ones, 0), 0xFFFFu);

    uint8_t wide[12] = {};
    WriteBits(wide, 5, 32, 0xDEADBEEFu);
    EXPECT_EQ(ReadBits(wide, 5, 32), 0xDEADBEEFu);
    WriteBits16(wide + 6, 1, 0xABCD);
    EXPECT_EQ(ReadBits16(wide + 6, 1), 0xABCDu);
    EXPECT_EQ(ReadBits(wide, 0, 0), 0u);
}

TEST(FsBytes, MemoryHelpers) {
    const char a[] = "abcd";
    const char b[] = "abce";
    EXPECT_FALSE(MemoryDiffers(a, b, 3));
    EXPECT_TRUE(MemoryDiffers(a, b, 4));
    EXPECT_TRUE(MemoryDiffers(nullptr, b, 0));
    EXPECT_TRUE(MemoryDiffers(a, nullptr, 0));
    char out[5] = {};
    MemCopy(out, a, 4);
    EXPECT_STREQ(out, "abcd");
    MemFill(out, 'z', 2);
    EXPECT_STREQ(out, "zzcd");
}

} // namespace
