// Our own TGA reader and writer: image types, run-length packets,
// palettes, row order, the formats the writer takes, and damaged files.
#include "../support/log_capture.h"
#include "codec_test_support.h"

#include "foundation/filesystem.h"
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace codec_test;

namespace {

struct Tga {
    uint8_t type = 2;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t depth = 24;
    uint8_t descriptor = 0x20;
    Bytes id;
    uint8_t map_type = 0;
    uint16_t map_first = 0;
    uint16_t map_length = 0;
    uint8_t map_bits = 0;
    Bytes map;
    Bytes data;

    Bytes Build() const {
        Bytes b = {static_cast<uint8_t>(id.size()),
                   map_type,
                   type,
                   static_cast<uint8_t>(map_first),
                   static_cast<uint8_t>(map_first >> 8),
                   static_cast<uint8_t>(map_length),
                   static_cast<uint8_t>(map_length >> 8),
                   map_bits,
                   0,
                   0,
                   0,
                   0,
                   static_cast<uint8_t>(width),
                   static_cast<uint8_t>(width >> 8),
                   static_cast<uint8_t>(height),
                   static_cast<uint8_t>(height >> 8),
                   depth,
                   descriptor};
        b.insert(b.end(), id.begin(), id.end());
        b.insert(b.end(), map.begin(), map.end());
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// A colour-mapped file of one row with the given colour map.
Tga Mapped(uint8_t type, uint16_t width, uint8_t map_bits, const Bytes& map) {
    Tga t;
    t.type = type;
    t.depth = 8;
    t.width = width;
    t.map_type = 1;
    t.map_bits = map_bits;
    t.map_length = static_cast<uint16_t>(map.size() / ((map_bits + 7) / 8));
    t.map = map;
    return t;
}

class TgaTest : public testing::Test {
protected:
    // Runs the TGA reader alone on the bytes.
    bool Read(const Bytes& bytes, nPicture& picture) {
        const std::string path = m_dir.Write("in.tga", bytes);
        nIOFile file(1);
        if (!file.Open(path.c_str(), true, false)) return false;
        return LoadPictureFromTGA(file, picture);
    }
    // Pixel (x, y) as B, G, R, A.
    static Bytes At(const nPicture& p, uint32_t x, uint32_t y) {
        const uint8_t* px = p.GetPixelAddress(x, y);
        return Bytes(px, px + 4);
    }

    ScratchDir m_dir{"tga"};
};

} // namespace

TEST_F(TgaTest, BottomUpTrueColourIsFlippedAndOpaque) {
    Tga t;
    t.width = 2;
    t.height = 2;
    t.descriptor = 0; // bottom row first
    t.data = {1, 2, 3, 4, 5, 6, /* top: */ 7, 8, 9, 10, 11, 12};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    EXPECT_TRUE(p.GetFormat().IsEqual(BGRA8));
    EXPECT_EQ(At(p, 0, 0), (Bytes{7, 8, 9, 255}));
    EXPECT_EQ(At(p, 1, 0), (Bytes{10, 11, 12, 255}));
    EXPECT_EQ(At(p, 0, 1), (Bytes{1, 2, 3, 255}));
}

TEST_F(TgaTest, DepthsConvertToBgra) {
    struct Case {
        uint8_t type, depth;
        Bytes pixel;
        Bytes expected;
    };
    const Case cases[] = {
        {3, 8, {0x80}, {0x80, 0x80, 0x80, 0x80}},
        {2, 16, {0x1F | (0x3 << 5), (0x1F << 2) | 0x80}, {0xF8, 0x18, 0xF8, 255}},
        {2, 15, {0x01, 0x00}, {0x08, 0, 0, 255}},
        {2, 24, {1, 2, 3}, {1, 2, 3, 255}},
        {2, 32, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {3, 32, {9, 8, 7, 6}, {9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        Tga t;
        t.type = c.type;
        t.depth = c.depth;
        t.data = c.pixel;
        nPicture p;
        ASSERT_TRUE(Read(t.Build(), p)) << int(c.depth);
        EXPECT_EQ(At(p, 0, 0), c.expected) << int(c.depth);
    }
}

TEST_F(TgaTest, ImageIdAndColourMapOfTrueColourFilesAreSkipped) {
    Tga t;
    t.id = Bytes(5, 0xEE);
    t.map_type = 1;
    t.map_length = 2;
    t.map_bits = 24;
    t.map = Bytes(6, 0xDD);
    t.data = {1, 2, 3};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    EXPECT_EQ(At(p, 0, 0), (Bytes{1, 2, 3, 255}));
}

TEST_F(TgaTest, PaletteWithMagentaGivesTransparentPixels) {
    Tga t = Mapped(1, 3, 24, {10, 20, 30, /* magenta (B, G, R) */ 255, 0, 255, 255, 255, 255});
    t.data = {1, 0, 2};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    EXPECT_EQ(At(p, 0, 0), (Bytes{255, 0, 255, 0}));
    EXPECT_EQ(At(p, 1, 0), (Bytes{10, 20, 30, 255}));
    EXPECT_EQ(At(p, 2, 0), (Bytes{255, 255, 255, 255}));
}

TEST_F(TgaTest, PaletteEntrySizes) {
    Tga t = Mapped(1, 2, 32, {1, 2, 3, 4, 5, 6, 7, 8});
    t.data = {1, 0};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    EXPECT_EQ(At(p, 0, 0), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(At(p, 1, 0), (Bytes{1, 2, 3, 4}));

    t.map_bits = 48;
    t.map = Bytes(12, 7);
    ASSERT_TRUE(Read(t.Build(), p));
    EXPECT_EQ(At(p, 0, 0), (Bytes{0, 0, 0, 0}));

    t.map_bits = 8;
    t.map = {1, 2};
    nLogCapture log;
    EXPECT_FALSE(Read(t.Build(), p));
    EXPECT_TRUE(
        log.Has("[!] Palette is in unsupported pixel format (neither RGB16, RGB24 or BGR8).\n"));
}

TEST_F(TgaTest, ShortPaletteIsReported) {
    Tga t = Mapped(1, 1, 24, Bytes(30, 1));
    t.map_length = 256; // more entries than the file holds
    nLogCapture log;
    nPicture p;
    EXPECT_FALSE(Read(t.Build(), p));
    EXPECT_TRUE(log.Has("[!] Could not read TGA palette.\n"));
}

TEST_F(TgaTest, RunLengthPackets) {
    Tga t;
    t.type = 10;
    t.width = 3;
    t.height = 2;
    // A run of four, then two raw pixels.
    t.data = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(At(p, i % 3, i / 3), (Bytes{1, 2, 3, 255}));
    EXPECT_EQ(At(p, 1, 1), (Bytes{4, 5, 6, 255}));
    EXPECT_EQ(At(p, 2, 1), (Bytes{7, 8, 9, 255}));
}

TEST_F(TgaTest, RunPastTheLastPixelIsCut) {
    Tga t;
    t.type = 10;
    t.width = 2;
    t.height = 2;
    t.depth = 32;
    t.data = {0xFF, 1, 2, 3, 4, /* raw packet of 128 pixels, data absent */ 0x7F};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(At(p, i % 2, i / 2), (Bytes{1, 2, 3, 4}));
}

TEST_F(TgaTest, RunLengthColourMapped) {
    Tga t = Mapped(9, 4, 16, {0x00, 0x7C, 0x1F, 0x00}); // red, blue in 5-5-5
    t.data = {0x81, 1, 0x01, 0, 0};
    nPicture p;
    ASSERT_TRUE(Read(t.Build(), p));
    EXPECT_EQ(At(p, 0, 0), (Bytes{0xF8, 0, 0, 255}));
    EXPECT_EQ(At(p, 1, 0), (Bytes{0xF8, 0, 0, 255}));
    EXPECT_EQ(At(p, 2, 0), (Bytes{0, 0, 0xF8, 255}));
    EXPECT_EQ(At(p, 3, 0), (Bytes{0, 0, 0xF8, 255}));
}

TEST_F(TgaTest, TruncatedDataKeepsWhatWasReadAndLeavesTheRestBlank) {
    const Bytes blank = {0, 0, 0, 0};
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t descriptor;
        Bytes data;
        // Pixels (x, y) of the 2 x 3 picture in reading order; the rest blank.
        std::vector<Bytes> kept;
        uint32_t first_kept_row;
        uint8_t depth = 24;
    };
    const Case cases[] = {
        // A row and a half of three.
        {"raw", 2, 0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}}, 0},
        // Stored bottom row first: what was read is the bottom of the picture.
        {"raw bottom-up", 2, 0, {1, 2, 3, 4, 5, 6}, {{1, 2, 3, 255}, {4, 5, 6, 255}}, 2},
        // A run of two pixels of six.
        {"run", 10, 0x20, {0x81, 1, 2, 3}, {{1, 2, 3, 255}, {1, 2, 3, 255}}, 0},
        // Six raw pixels promised, two and a part present.
        {"cut packet", 10, 0x20, {0x05, 1, 2, 3, 4, 5, 6, 7}, {{1, 2, 3, 255}, {4, 5, 6, 255}}, 0},
        // 32-bit rows go straight into the picture; a part of a pixel is not kept.
        {"raw 32-bit", 2, 0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, 0, 32},
        {"raw 32-bit bottom-up", 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 2, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tga t;
        t.type = c.type;
        t.width = 2;
        t.height = 3;
        t.descriptor = c.descriptor;
        t.depth = c.depth;
        t.data = c.data;
        nLogCapture log;
        nPicture p;
        ASSERT_TRUE(Read(t.Build(), p));
        EXPECT_TRUE(p.HasPixels());
        EXPECT_NE(log.Text().find("ends before its last pixel; the rest of the picture is left blank."),
                  std::string::npos);
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t x = i % 2;
            const uint32_t y = c.first_kept_row + i / 2;
            if (y >= 3) break;
            EXPECT_EQ(At(p, x, y), i < c.kept.size() ? c.kept[i] : blank) << x << "," << y;
        }
        if (c.first_kept_row > 0) {
            EXPECT_EQ(At(p, 0, 0), blank);
        }
    }
    // Loading through the whole chain takes it as well.
    Tga raw;
    raw.width = 2;
    raw.height = 3;
    raw.data = {1, 2, 3};
    RegisterPictureCodecs(false);
    const std::string path = m_dir.Write("cut.tga", raw.Build());
    nQuietLog quiet;
    nPicture p;
    EXPECT_TRUE(p.LoadContent(path.c_str()));
    EXPECT_EQ(p.GetWidth(), 2u);
    EXPECT_EQ(At(p, 0, 0), (Bytes{1, 2, 3, 255}));
    EXPECT_EQ(At(p, 1, 2), blank);
}

// A picture that already holds pixels of the same size gets the file's
// pixels and blanks, none of what it held before.
TEST_F(TgaTest, TruncatedDataLeavesNothingOfWhatThePictureHeld) {
    for (const uint8_t depth : {24, 32}) {
        for (const uint8_t descriptor : {0x00, 0x20}) {
            SCOPED_TRACE(testing::Message() << int{depth} << " bits, descriptor " << int{descriptor});
            nPicture p;
            ASSERT_TRUE(p.Alloc(2, 2, BGRA8));
            std::memset(p.GetPixels(), 0x77, 2 * 2 * 4);
            Tga t;
            t.width = 2;
            t.height = 2;
            t.depth = depth;
            t.descriptor = descriptor;
            t.data = Bytes(depth / 8, 9); // one pixel of four
            nQuietLog quiet;
            ASSERT_TRUE(Read(t.Build(), p));
            const uint32_t first_row = descriptor ? 0 : 1;
            EXPECT_EQ(At(p, 0, first_row), (Bytes{9, 9, 9, depth == 32 ? uint8_t{9} : uint8_t{255}}));
            EXPECT_EQ(At(p, 1, first_row), (Bytes{0, 0, 0, 0}));
            EXPECT_EQ(At(p, 0, 1 - first_row), (Bytes{0, 0, 0, 0}));
            EXPECT_EQ(At(p, 1, 1 - first_row), (Bytes{0, 0, 0, 0}));
        }
    }
}

TEST_F(TgaTest, RefusedHeadersLeaveTheFileToTheCodecs) {
    struct Case {
        const char* name;
        Tga tga;
        const char* line; // what the reader says after the file's name, or null for nothing
    };
    Tga rle_grey;
    rle_grey.type = 11;
    rle_grey.depth = 8;
    Tga zero_width;
    zero_width.width = 0;
    Tga odd_depth;
    odd_depth.depth = 12;
    Tga wide_index;
    wide_index.type = 1;
    wide_index.depth = 16;
    wide_index.map_type = 1;
    wide_index.map_bits = 24;
    // Gigapixel headers with a handful of bytes behind them.
    Tga huge_raw;
    huge_raw.width = huge_raw.height = 16384;
    huge_raw.depth = 32;
    huge_raw.data = Bytes(64, 1);
    Tga huge_rle = huge_raw;
    huge_rle.type = 10;
    const Case cases[] = {
        {"rle grey", rle_grey, nullptr},
        {"zero width", zero_width, "' gives a size of 0 x 1 pixels.\n"},
        {"depth 12", odd_depth, nullptr},
        {"16-bit index", wide_index, nullptr},
        {"huge raw", huge_raw,
         "' asks for 16384 x 16384 pixels, more than its 64 bytes of data can hold.\n"},
        {"huge rle", huge_rle,
         "' asks for 16384 x 16384 pixels, more than its 64 bytes of data can hold.\n"}};
    for (const Case& c : cases) {
        nLogCapture log;
        nPicture p;
        EXPECT_FALSE(Read(c.tga.Build(), p)) << c.name;
        EXPECT_LE(p.GetBufferSize(), size_t{1} << 22) << c.name;
        if (c.line)
            EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] TGA header of '" +
                                                            m_dir.File("in.tga") + c.line})
                << c.name;
        else
            EXPECT_TRUE(log.Lines().empty()) << c.name;
    }
    nPicture p;
    EXPECT_FALSE(Read(Bytes{0, 0, 2, 0, 0}, p)); // shorter than a header
}

// Writer ----------------------------------------------------------------------

namespace {

void Fill(nPicture& p) {
    uint8_t* px = p.GetPixels();
    for (size_t i = 0; i < p.GetBufferSize(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
}

} // namespace

TEST_F(TgaTest, WrittenBgraReadsBackUnchanged) {
    nPicture source(5, 3, BGRA8);
    Fill(source);
    const std::string path = m_dir.File("out.tga");
    ASSERT_TRUE(SavePictureToTGA(path.c_str(), source));
    const Bytes file = ScratchDir::Read(path);
    ASSERT_EQ(file.size(), 18u + 5 * 3 * 4);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 32);
    EXPECT_EQ(file[17], 0x28);
    nPicture back;
    ASSERT_TRUE(LoadPictureContent(back, path.c_str()));
    EXPECT_EQ(back.GetName().CStr(), path);
    ASSERT_EQ(back.GetWidth(), 5u);
    ASSERT_EQ(back.GetHeight(), 3u);
    EXPECT_EQ(0, std::memcmp(back.GetPixels(), source.GetPixels(), source.GetBufferSize()));
}

TEST_F(TgaTest, RgbaIsWrittenAsTheEquivalentBgra) {
    nPicture rgba(2, 1, RGBA8);
    nPicture bgra(2, 1, BGRA8);
    const uint8_t r[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const uint8_t b[8] = {30, 20, 10, 40, 70, 60, 50, 80};
    std::memcpy(rgba.GetPixels(), r, 8);
    std::memcpy(bgra.GetPixels(), b, 8);
    ASSERT_TRUE(SavePictureToTGA(m_dir.File("a.tga").c_str(), rgba));
    ASSERT_TRUE(SavePictureToTGA(m_dir.File("b.tga").c_str(), bgra));
    EXPECT_EQ(ScratchDir::Read(m_dir.File("a.tga")), ScratchDir::Read(m_dir.File("b.tga")));
}

TEST_F(TgaTest, TwentyFourAndSixteenBitFormats) {
    struct Case {
        const nPixelFormat* format;
        Bytes pixel;
        Bytes written;
        uint8_t depth;
    };
    const Case cases[] = {
        {&BGR8, {1, 2, 3}, {1, 2, 3}, 24},
        {&RGB24, {1, 2, 3}, {3, 2, 1}, 24},
        // Red in the low bits of RGB555 moves to bits 10-14 in the file.
        {&RGB555, {0x1F, 0x00}, {0x00, 0x7C}, 16},
    };
    for (const Case& c : cases) {
        nPicture p(1, 1, *c.format);
        std::memcpy(p.GetPixels(), c.pixel.data(), c.pixel.size());
        const std::string path = m_dir.File("f.tga");
        ASSERT_TRUE(SavePictureToTGA(path.c_str(), p));
        const Bytes file = ScratchDir::Read(path);
        ASSERT_EQ(file.size(), 18 + c.written.size());
        EXPECT_EQ(file[16], c.depth);
        EXPECT_EQ(file[17], 0x20);
        EXPECT_EQ(Bytes(file.begin() + 18, file.end()), c.written);
    }
}

TEST_F(TgaTest, UnsupportedFormatWritesNothing) {
    nPicture p(2, 2, RGB565);
    Fill(p);
    const std::string path = m_dir.File("565.tga");
    nLogCapture log;
    EXPECT_FALSE(SavePictureToTGA(path.c_str(), p));
    EXPECT_TRUE(log.Has("[!] Only supports BGRA8/BGR8/RGB24/RGB555.\n"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TgaTest, UnwritablePathIsReported) {
    nPicture p(1, 1, BGRA8);
    const std::string path = m_dir.File("missing/folder/x.tga");
    nLogCapture log;
    EXPECT_FALSE(SavePictureToTGA(path.c_str(), p));
    EXPECT_TRUE(log.Has("[!] Cannot write to '" + path + "'.\n"));
}
