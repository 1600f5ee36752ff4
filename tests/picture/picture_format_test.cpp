// Pixel formats and the picture's block: allocation, relabelling, conversion
// between formats, and inspection.
#include "picture/picture.h"
#include "picture_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace picture_test;

namespace {

TEST(PixelFormat, PredefinedFormatsDeriveShiftsAndBitCounts) {
    struct Case {
        const char* name;
        nPixelFormat format;
        uint8_t shifts[4];
        uint8_t counts[4];
    };
    const Case cases[] = {
        {"BGRA8", BGRA8, {24, 16, 8, 0}, {8, 8, 8, 8}},
        {"RGBA8", RGBA8, {24, 0, 8, 16}, {8, 8, 8, 8}},
        {"ARGB8", ARGB8, {0, 8, 16, 24}, {8, 8, 8, 8}},
        {"BGR8", BGR8, {32, 16, 8, 0}, {0, 8, 8, 8}},
        {"RGB555", RGB555, {32, 0, 5, 10}, {0, 5, 5, 5}},
        {"RGB565", RGB565, {32, 0, 5, 11}, {0, 5, 6, 5}},
        {"RGBA4444", RGBA4444, {12, 0, 4, 8}, {4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format.kind, 1);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.format.shifts[i], c.shifts[i]) << "channel " << i;
            EXPECT_EQ(c.format.bit_counts[i], c.counts[i]) << "channel " << i;
        }
    }
    const nPixelFormat none;
    EXPECT_EQ(none.kind, 0);
    EXPECT_EQ(none.bits_per_pixel, 0);
}

TEST(PixelFormat, EqualityIgnoresDerivedFields) {
    nPixelFormat f = RGBA8;
    f.shifts[1] = 7; // derived fields never take part
    EXPECT_TRUE(f.IsEqual(RGBA8));
    EXPECT_TRUE(RGBA8.IsDifferent(BGRA8));
    nPixelFormat g;
    g.Assign(f);
    EXPECT_EQ(g.shifts[1], 0); // Assign recomputes them
    EXPECT_TRUE(RGB96F.IsDifferent(RGB24));
}

TEST(PixelFormat, PackColorShiftsUnclampedComponents) {
    nLogCapture log;
    EXPECT_EQ(BGRA8.PackColor(1, 0, 0, 1), 0xFFFF0000u);
    EXPECT_EQ(RGBA8.PackColor(1, 0, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(ARGB8.PackColor(0, 0, 1, 0.5f), 0xFF00007Fu);
    // Out of range components spill into the neighbouring channel.
    EXPECT_EQ(RGBA8.PackColor(2, 0, 0, 0), 510u);
    // Extreme and NaN values are defined, whatever they pack to.
    RGBA8.PackColor(1e30f, -1e30f, NAN, 0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(RGB565.PackColor(1, 1, 1, 1), 0u);
    EXPECT_EQ(log.Text(), "[*] Unimplemented formatting.\n");
}

TEST(PixelFormat, LerpColorInterpolatesEachByte) {
    EXPECT_EQ(LerpColor(0x00000000u, 0xFFFFFFFFu, 0.5f), 0x7F7F7F7Fu);
    EXPECT_EQ(LerpColor(0x10203040u, 0xFFFFFFFFu, 0.0f), 0x10203040u);
    EXPECT_EQ(LerpColor(0x10203040u, 0x80808080u, 1.0f), 0x80808080u);
    EXPECT_EQ(LerpColor(0x000000FFu, 0x0000FF00u, 0.25f), 0x00003FBFu);
}

// --- Buffer management ---------------------------------------------------------

TEST(PictureBuffer, NewPictureIsEmpty) {
    nPicture p;
    EXPECT_FALSE(p.HasPixels());
    EXPECT_EQ(p.GetWidth(), 0u);
    EXPECT_EQ(p.GetFormat().kind, 0);
    EXPECT_EQ(p.GetFlags(), 0u);
    EXPECT_TRUE(p.GetName().IsEmpty());
}

TEST(PictureBuffer, AllocZeroFillsAndStoresTheSize) {
    nPicture p(3, 2, BGR8);
    ASSERT_TRUE(p.HasPixels());
    EXPECT_EQ(p.GetBufferSize(), 18u);
    EXPECT_EQ(Bytes(p), std::vector<uint8_t>(18, 0));
    EXPECT_TRUE(p.GetFormat().IsEqual(BGR8));
}

TEST(PictureBuffer, RefusedAllocationsLogTheirNumbers) {
    struct Case {
        uint32_t width, height;
        nPixelFormat format;
        const char* line;
    };
    const Case cases[] = {
        {0, 16, RGBA8, "[!] Failed to allocate picture buffer (0x16@32bpp).\n"},
        {16, 0, RGBA8, "[!] Failed to allocate picture buffer (16x0@32bpp).\n"},
        {4, 4, nPixelFormat(), "[!] Failed to allocate picture buffer (4x4@0bpp).\n"},
        // Sizes read from files: the product would overflow 32 bits.
        {65536, 65536, RGBA8, "[!] Failed to allocate picture buffer (65536x65536@32bpp).\n"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, RGB96F,
         "[!] Failed to allocate picture buffer (4294967295x4294967295@96bpp).\n"},
        // Over the sane cap without overflowing.
        {40000, 40000, RGBA8, "[!] Failed to allocate picture buffer (40000x40000@32bpp).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        nPicture p(2, 2, RGBA8);
        nLogCapture log;
        EXPECT_FALSE(p.Alloc(c.width, c.height, c.format));
        EXPECT_FALSE(p.HasPixels());
        EXPECT_EQ(log.Text(), c.line);
    }
}

TEST(PictureBuffer, FailedAllocKeepsTheOldSize) {
    nPicture p(5, 6, RGBA8);
    nLogCapture log;
    EXPECT_FALSE(p.Alloc(0, 3, RGBA8));
    EXPECT_EQ(p.GetWidth(), 5u);
    EXPECT_EQ(p.GetHeight(), 6u);
}

TEST(PictureBuffer, AllocWithTheSameSizeAndDepthRelabels) {
    auto p = MakePicture(1, 1, BGRA8, {1, 2, 3, 4});
    const uint8_t* block = p->GetPixels();
    EXPECT_TRUE(p->Alloc(1, 1, RGBA8));
    EXPECT_EQ(p->GetPixels(), block);
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(p->GetFormat().IsEqual(RGBA8));
    // Another depth replaces the block with a zeroed one.
    EXPECT_TRUE(p->Alloc(1, 1, RGB24));
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(PictureBuffer, AllocAdoptsAGivenBlock) {
    nPicture p;
    auto* block = static_cast<uint8_t*>(std::malloc(8));
    std::memset(block, 7, 8);
    EXPECT_TRUE(p.Alloc(2, 1, RGBA8, block));
    EXPECT_EQ(p.GetPixels(), block);
    // A block handed over with sizes that cannot be used is still released
    // (the leak checker would report it otherwise).
    nLogCapture log;
    EXPECT_FALSE(p.Alloc(0, 1, RGBA8, static_cast<uint8_t*>(std::malloc(4))));
    EXPECT_FALSE(p.HasPixels());
}

TEST(PictureBuffer, AttachBufferAdoptsAndZeroesTheChecksum) {
    auto p = MakePicture(1, 1, RGBA8, {1, 1, 1, 1});
    ASSERT_TRUE(p->ComputeChecksum());
    EXPECT_NE(p->GetChecksum(), 0u);
    p->AttachBuffer(nullptr, 9, 9, RGB24); // nothing
    EXPECT_EQ(p->GetWidth(), 1u);
    auto* block = static_cast<uint8_t*>(std::calloc(6, 1));
    p->AttachBuffer(block, 2, 1, RGB24);
    EXPECT_EQ(p->GetChecksum(), 0u);
    EXPECT_EQ(p->GetWidth(), 2u);
    EXPECT_EQ(p->GetFormat().shifts[kChannelBlue], 16);
}

TEST(PictureBuffer, SizeOnlyAndCopies) {
    nPicture size_only;
    size_only.SetSizeOnly(640, 480);
    EXPECT_TRUE(size_only.IsSizeOnly());
    EXPECT_FALSE(size_only.HasPixels());
    EXPECT_EQ(size_only.GetFormat().kind, 0);

    nPicture copy(size_only);
    EXPECT_TRUE(copy.IsSizeOnly());
    EXPECT_EQ(copy.GetWidth(), 640u);
    EXPECT_EQ(copy.GetHeight(), 480u);

    auto source = MakePicture(2, 1, BGR8, {1, 2, 3, 4, 5, 6});
    source->SetName("pics/a.tga");
    nPicture pixels(*source);
    EXPECT_TRUE(pixels.IsEqual(*source));
    EXPECT_NE(pixels.GetPixels(), source->GetPixels());
    EXPECT_TRUE(pixels.GetName().IsEmpty());

    EXPECT_TRUE(pixels.CopyFrom(pixels)); // copying itself keeps it
    EXPECT_TRUE(pixels.IsEqual(*source));

    // Allocating pixels ends the size-only state.
    ASSERT_TRUE(size_only.Alloc(2, 2, RGBA8));
    EXPECT_FALSE(size_only.IsSizeOnly());

    nLogCapture log;
    nPicture empty;
    nPicture from_empty(empty);
    EXPECT_FALSE(from_empty.HasPixels());
    EXPECT_EQ(log.Text(), "[!] Failed to allocate picture buffer (0x0@0bpp).\n");
}

TEST(PictureBuffer, ClearAndFreeBuffer) {
    nPicture p(2, 2, RGBA8);
    p.FreeBuffer();
    EXPECT_FALSE(p.HasPixels());
    EXPECT_EQ(p.GetWidth(), 2u);
    EXPECT_TRUE(p.GetFormat().IsEqual(RGBA8));
    p.Clear();
    EXPECT_EQ(p.GetWidth(), 0u);
    EXPECT_EQ(p.GetFormat().kind, 0);
}

TEST(PictureBuffer, IsEqualNeedsPixelsFormatAndSize) {
    auto a = MakePicture(2, 1, RGBA8, {1, 2, 3, 4, 5, 6, 7, 8});
    auto b = MakePicture(2, 1, RGBA8, {1, 2, 3, 4, 5, 6, 7, 8});
    auto c = MakePicture(1, 2, RGBA8, {1, 2, 3, 4, 5, 6, 7, 8});
    auto small = MakePicture(1, 1, RGBA8, {1, 2, 3, 4});
    EXPECT_TRUE(a->IsEqual(*b));
    EXPECT_FALSE(a->IsEqual(*c));
    EXPECT_FALSE(a->IsEqual(*small)); // would read past the smaller block
    b->SetFormat(BGRA8);
    EXPECT_FALSE(a->IsEqual(*b));
    nPicture none;
    EXPECT_FALSE(none.IsEqual(none));
}

// --- Format changes -------------------------------------------------------------

TEST(PictureFormat, SetFormatOnlyRelabelsTheSameDepth) {
    auto p = MakePicture(1, 1, BGRA8, {1, 2, 3, 4});
    nLogCapture log;
    EXPECT_FALSE(p->SetFormat(RGB24));
    EXPECT_EQ(log.Text(), "[!] (Picture::SetFormat) Target format requires a data conversion. See "
                          "Convert().\n");
    EXPECT_TRUE(p->SetFormat(RGBA8));
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(p->GetFormat().IsEqual(RGBA8));
}

struct ConvertCase {
    const char* name;
    nPixelFormat from;
    std::vector<uint8_t> in;
    nPixelFormat to;
    std::vector<uint8_t> out;
};

// Keeps the case's bytes out of the test names that CTest lists.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class PictureConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(PictureConvert, OnePixel) {
    const ConvertCase& c = GetParam();
    auto p = MakePicture(1, 1, c.from, c.in);
    ASSERT_TRUE(p->Convert(c.to));
    EXPECT_TRUE(p->GetFormat().IsEqual(c.to));
    EXPECT_EQ(Bytes(*p), c.out);
}

std::vector<uint8_t> FloatBytes(float r, float g, float b) {
    std::vector<uint8_t> bytes(12);
    const float f[3] = {r, g, b};
    std::memcpy(bytes.data(), f, 12);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureConvert,
    ::testing::Values(
        ConvertCase{"BGRA8ToRGBA8", BGRA8, {1, 2, 3, 4}, RGBA8, {3, 2, 1, 4}},
        ConvertCase{"BGRA8ToARGB8", BGRA8, {1, 2, 3, 4}, ARGB8, {4, 3, 2, 1}},
        ConvertCase{"ARGB8ToRGBA8", ARGB8, {4, 3, 2, 1}, RGBA8, {3, 2, 1, 4}},
        // No alpha in the source: alpha 0 in the target.
        ConvertCase{"BGR8ToRGBA8", BGR8, {10, 20, 30}, RGBA8, {30, 20, 10, 0}},
        ConvertCase{"RGBA8ToRGB24", RGBA8, {10, 20, 30, 40}, RGB24, {10, 20, 30}},
        ConvertCase{"RGB24ToBGR8", RGB24, {10, 20, 30}, BGR8, {30, 20, 10}},
        // Channels widen by shifting only: 5-bit 31 becomes 248.
        ConvertCase{"RGB555ToBGRA8", RGB555, {0xFF, 0x7F}, BGRA8, {0xF8, 0xF8, 0xF8, 0x00}},
        ConvertCase{"RGB565ToRGB24", RGB565, {0x1F, 0xF8}, RGB24, {0xF8, 0x00, 0xF8}},
        ConvertCase{"BGRA8ToRGB565", BGRA8, {0xFF, 0xFF, 0x00, 0xFF}, RGB565, {0xE0, 0xFF}},
        ConvertCase{"RGBA8ToRGBA4444", RGBA8, {0xFF, 0x10, 0x00, 0x80}, RGBA4444, {0x1F, 0x80}},
        ConvertCase{"RGBA4444ToRGBA8", RGBA4444, {0x1F, 0x80}, RGBA8, {0xF0, 0x10, 0x00, 0x80}},
        // Floats: clamped to 255, truncated, full alpha.
        ConvertCase{
            "FloatToRGBA8", RGB96F, FloatBytes(2.0f, 0.5f, -0.0f), RGBA8, {255, 127, 0, 255}},
        ConvertCase{"FloatToRGB555", RGB96F, FloatBytes(1.0f, 0.0f, 1.0f), RGB555, {0x1F, 0x7C}},
        // Negative floats are dark rather than wrapped round to bright bytes.
        ConvertCase{
            "NegativeFloatToBGRA8", RGB96F, FloatBytes(-0.5f, NAN, 0.25f), BGRA8, {63, 0, 0, 255}},
        ConvertCase{"RGBA8ToFloat", RGBA8, {255, 0, 51, 9}, RGB96F, FloatBytes(1.0f, 0.0f, 0.2f)}),
    [](const ::testing::TestParamInfo<ConvertCase>& param_info) {
        return std::string(param_info.param.name);
    });

TEST(PictureFormat, ByteFormatsArePermutedInPlace) {
    auto p = MakePicture(2, 1, BGRA8, {1, 2, 3, 4, 5, 6, 7, 8});
    const uint8_t* block = p->GetPixels();
    ASSERT_TRUE(p->Convert(RGBA8));
    EXPECT_EQ(p->GetPixels(), block);
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(PictureFormat, ConvertEdgeCases) {
    auto p = MakePicture(1, 1, RGBA8, {1, 2, 3, 4});
    EXPECT_TRUE(p->Convert(RGBA8)); // same format: nothing to do
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{1, 2, 3, 4}));

    nPicture empty;
    EXPECT_FALSE(empty.Convert(RGBA8));

    // An odd custom depth is refused and leaves the picture alone.
    nPixelFormat odd(1, 0, 0x0F, 0xF0, 0xF00, 12, 0);
    EXPECT_FALSE(p->Convert(odd));
    EXPECT_TRUE(p->GetFormat().IsEqual(RGBA8));

    // A 0-bit target clears the picture.
    EXPECT_TRUE(p->Convert(nPixelFormat()));
    EXPECT_FALSE(p->HasPixels());
    EXPECT_EQ(p->GetWidth(), 0u);
}

TEST(PictureFormat, WideChannelsKeepTheirTopBits) {
    // A 32-bit layout with 10-bit colour channels and 2-bit alpha.
    const nPixelFormat a2r10(1, 0xC0000000u, 0x000003FFu, 0x000FFC00u, 0x3FF00000u, 32, 0);
    auto p = MakePicture(1, 1, RGBA8, {0xFF, 0x80, 0x01, 0xFF});
    ASSERT_TRUE(p->Convert(a2r10));
    ASSERT_TRUE(p->Convert(RGBA8));
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{0xFF, 0x80, 0x01, 0xC0}));
}

// --- Inspection ----------------------------------------------------------------

TEST(PictureInspect, TranslucentPixels) {
    struct Case {
        const char* name;
        nPixelFormat format;
        std::vector<uint8_t> bytes;
        bool translucent;
    };
    const Case cases[] = {
        {"opaque RGBA8", RGBA8, {9, 9, 9, 255, 1, 1, 1, 255}, false},
        {"one 254", RGBA8, {9, 9, 9, 255, 1, 1, 1, 254}, true},
        {"ARGB8 alpha first", ARGB8, {200, 9, 9, 9, 255, 0, 0, 0}, true},
        {"no alpha channel", BGR8, {0, 0, 0, 0, 0, 0}, false},
        {"4-bit full", RGBA4444, {0x00, 0xF0, 0x00, 0xF0}, false},
        // 4-bit alpha 14 of 15 is translucent.
        {"4-bit 14", RGBA4444, {0x00, 0xF0, 0x00, 0xE0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakePicture(2, 1, c.format, c.bytes);
        EXPECT_EQ(p->HasTranslucentPixels(), c.translucent);
    }
    // One translucent pixel anywhere in a wide picture, also at the edges of
    // the runs the search takes at a time, and a last run cut short.
    for (const int at : {-1, 0, 511, 512, 1023, 1500, 1536, 1602}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> bytes(4 * 1603, 255);
        if (at >= 0) bytes[size_t(4 * at + 3)] = 254;
        auto p = MakePicture(1603, 1, RGBA8, bytes);
        EXPECT_EQ(p->HasTranslucentPixels(), at >= 0);
    }
    nPicture empty;
    EXPECT_FALSE(empty.HasTranslucentPixels());
}

TEST(PictureInspect, ChecksumSumsArgbInAnyLayout) {
    auto rgba = MakePicture(2, 1, RGBA8, {0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x00, 0x00});
    ASSERT_TRUE(rgba->ComputeChecksum());
    EXPECT_EQ(rgba->GetChecksum(), 0x44112233u + 0x00010000u);
    auto bgra = MakePicture(2, 1, BGRA8, {0x33, 0x22, 0x11, 0x44, 0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(bgra->ComputeChecksum());
    EXPECT_EQ(bgra->GetChecksum(), rgba->GetChecksum());
    // 32-bit wrap-around.
    auto white = MakePicture(2, 1, RGBA8, std::vector<uint8_t>(8, 0xFF));
    ASSERT_TRUE(white->ComputeChecksum());
    EXPECT_EQ(white->GetChecksum(), 0xFFFFFFFEu);
    nPicture empty;
    EXPECT_FALSE(empty.ComputeChecksum());
}

TEST(PictureInspect, InvertChannelsComplementsFlaggedBytes) {
    auto p = MakePicture(1, 1, BGRA8, {0x01, 0x02, 0x03, 0x04});
    p->InvertChannels(true, false, false, true);
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{0x01, 0x02, 0xFC, 0xFB}));
    p->InvertChannels(false, false, false, false);
    EXPECT_EQ(Bytes(*p), (std::vector<uint8_t>{0x01, 0x02, 0xFC, 0xFB}));
    auto rgb = MakePicture(1, 1, RGB24, {1, 2, 3});
    rgb->InvertChannels(true, true, true, true);
    EXPECT_EQ(Bytes(*rgb), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
