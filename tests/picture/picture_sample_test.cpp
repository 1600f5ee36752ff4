// Reading pictures: bilinear samples, gradient normals, resizing,
// convolution filters and YCbCr planes.
#include "picture/picture.h"
#include "picture_test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace picture_test;

namespace {

using Px = std::vector<uint8_t>;

// 2 x 2 RGBA8: red, green / blue, white, all opaque.
std::unique_ptr<nPicture> Quad() {
    return MakePicture(2, 2, RGBA8,
                       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
}

void ExpectColor(const nVector& c, float r, float g, float b, float a, float tolerance = 1e-5f) {
    EXPECT_NEAR(c.x, r, tolerance);
    EXPECT_NEAR(c.y, g, tolerance);
    EXPECT_NEAR(c.z, b, tolerance);
    EXPECT_NEAR(c.w, a, tolerance);
}

TEST(PictureSample, BilinearCornersEdgesAndMiddle) {
    auto p = Quad();
    struct Case {
        float u, v;
        float r, g, b;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0},           // top-left exactly
        {1, 1, 1, 1, 1},           // bottom-right
        {-3, 0, 1, 0, 0},          // clamped to the left edge
        {0.25f, 0, 0.5f, 0.5f, 0}, // halfway between red and green
        {0.25f, 0.25f, 0.5f, 0.5f, 0.5f},
        {0, 0.25f, 0.5f, 0, 0.5f},
        {NAN, NAN, 1, 0, 0},
        {INFINITY, -INFINITY, 0, 1, 0},
    };
    for (const Case& c : cases) {
        nVector out;
        p->SampleBilinear(c.u, c.v, out);
        SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
        ExpectColor(out, c.r, c.g, c.b, 1);
    }
}

TEST(PictureSample, ReadsThroughTheFormatShifts) {
    auto bgra = MakePicture(1, 1, BGRA8, {0, 0, 255, 255});
    EXPECT_EQ(bgra->GetPixel(0, 0), 0xFF0000FFu);
    auto white = MakePicture(1, 1, BGRA8, {255, 255, 255, 255});
    EXPECT_EQ(white->GetPixel(0.5f, 0.5f), 0xFFFFFFFFu);
    auto argb = MakePicture(1, 1, ARGB8, {0x40, 0x10, 0x20, 0x30});
    EXPECT_EQ(argb->GetPixel(0, 0), 0x40302010u);
}

TEST(PictureSample, UnreadablePicturesAreMagenta) {
    auto rgb = MakePicture(1, 1, BGR8, {1, 2, 3});
    nPicture empty;
    const nPicture* pictures[] = {rgb.get(), &empty};
    for (const nPicture* p : pictures) {
        nVector out;
        p->SampleBilinear(0.5f, 0.5f, out);
        ExpectColor(out, 1, 0, 1, 1);
    }
}

TEST(PictureSample, FloatPictures) {
    const float floats[] = {0.0f, 2.0f, -1.0f, 1.0f, 4.0f, 1.0f};
    std::vector<uint8_t> bytes(sizeof(floats));
    std::memcpy(bytes.data(), floats, sizeof(floats));
    auto p = MakePicture(2, 1, RGB96F, bytes);
    nVector out;
    p->SampleBilinear(0.25f, 0, out);
    EXPECT_NEAR(out.x, 0.5f, 1e-6f);
    EXPECT_NEAR(out.y, 3.0f, 1e-6f);
    EXPECT_NEAR(out.z, 0.0f, 1e-6f);
}

TEST(PictureSample, AddressingSizeCannotExceedThePicture) {
    auto p = Quad();
    nVector out;
    // A larger size would address past the block; the picture's own is used.
    p->SampleBilinear(1, 1, out, 1000, 1000);
    ExpectColor(out, 1, 1, 1, 1);
    // A smaller one addresses the first pixels with its own stride.
    p->SampleBilinear(1, 1, out, 1, 1);
    ExpectColor(out, 1, 0, 0, 1);
}

TEST(PictureSample, GradientNormalFollowsBrightness) {
    // Brightness rises to the right: 0, 85, 170, 255 (grey).
    std::vector<uint8_t> bytes;
    for (uint8_t v : {0, 85, 170, 255}) AppendPixel(bytes, v, v, v, 255);
    auto p = MakePicture(4, 1, RGBA8, bytes);
    nVector n;
    p->GetGradientNormal(0.5f, 0.0f, n);
    EXPECT_NEAR(n.x, 4.0f * (255 - 85) / 255.0f, 1e-4f);
    EXPECT_NEAR(n.y, 0.0f, 1e-6f);
    EXPECT_EQ(n.z, 4.0f);
    EXPECT_EQ(n.w, 1.0f);
}

// --- Resizing --------------------------------------------------------------------

TEST(PictureResize, CompletesTheAspectRatioAndBecomesRGBA8) {
    nPicture p(200, 100, BGRA8);
    ASSERT_TRUE(p.Resize(-1, 50));
    EXPECT_EQ(p.GetWidth(), 100u);
    EXPECT_EQ(p.GetHeight(), 50u);
    EXPECT_TRUE(p.GetFormat().IsEqual(RGBA8));
    EXPECT_FALSE(p.Resize(-1, -1));
    ASSERT_TRUE(p.Resize(50, -1));
    EXPECT_EQ(p.GetHeight(), 25u);
}

TEST(PictureResize, SameSizeChangesNothing) {
    auto p = MakePicture(1, 1, BGRA8, {1, 2, 3, 4});
    EXPECT_TRUE(p->Resize(1, 1));
    EXPECT_TRUE(p->GetFormat().IsEqual(BGRA8));
    EXPECT_EQ(Bytes(*p), (Px{1, 2, 3, 4}));
}

TEST(PictureResize, Refusals) {
    nLogCapture log;
    auto rgb = MakePicture(2, 2, RGB24, Px(12, 0));
    EXPECT_FALSE(rgb->Resize(4, 4));
    nPicture empty;
    EXPECT_FALSE(empty.Resize(4, 4));
    EXPECT_FALSE(empty.ResizeDown(-1, 4));
    auto p = Quad();
    // Sizes that round or are set to nothing leave the picture alone.
    EXPECT_FALSE(p->Resize(0, 3));
    EXPECT_FALSE(p->Resize(1, 0));
    // Absurd sizes are refused by the allocation cap, with its error line.
    EXPECT_FALSE(p->Resize(INT32_MAX, INT32_MAX));
    EXPECT_FALSE(p->Resize(-1, INT32_MAX));
    EXPECT_EQ(p->GetWidth(), 2u);
    EXPECT_TRUE(p->HasPixels());
    EXPECT_NE(log.Text().find("Failed to allocate picture buffer (2147483647x2147483647@32bpp)"),
              std::string::npos);
}

TEST(PictureResize, BilinearUpsampling) {
    auto p = MakePicture(2, 1, BGRA8, {0, 0, 0, 255, 0, 0, 200, 255});
    ASSERT_TRUE(p->Resize(4, 1));
    Px reds;
    for (uint32_t x = 0; x < 4; ++x) reds.push_back(p->GetPixelAddress(x, 0)[0]);
    EXPECT_EQ(reds, (Px{0, 100, 200, 200}));
    EXPECT_EQ(p->GetPixelAddress(1, 0)[3], 255);
}

TEST(PictureResize, FloatPicturesStayFloat) {
    const float floats[] = {0.0f, 0.0f, 0.0f, 2.0f, 4.0f, 8.0f};
    std::vector<uint8_t> bytes(sizeof(floats));
    std::memcpy(bytes.data(), floats, sizeof(floats));
    auto p = MakePicture(2, 1, RGB96F, bytes);
    ASSERT_TRUE(p->Resize(4, 2));
    EXPECT_TRUE(p->GetFormat().IsEqual(RGB96F));
    const float* f = reinterpret_cast<const float*>(p->GetPixels());
    EXPECT_NEAR(f[3], 1.0f, 1e-6f);
    EXPECT_NEAR(f[5], 4.0f, 1e-6f);
}

TEST(PictureResize, DownAveragesFootprints) {
    // 4 x 2 to 2 x 1: each destination pixel is the mean of a 2 x 2 block.
    auto p = MakePicture(4, 2, BGRA8, {0, 0, 0, 0, 4, 4, 4, 4, 10, 0, 0, 0, 10, 0, 0, 0,
                                       8, 8, 8, 8, 1, 1, 1, 1, 10, 0, 0, 0, 11, 0, 0, 0});
    ASSERT_TRUE(p->ResizeDown(2, 1));
    EXPECT_TRUE(p->GetFormat().IsEqual(BGRA8));
    EXPECT_EQ(Bytes(*p), (Px{3, 3, 3, 3, 10, 0, 0, 0}));
}

TEST(PictureResize, DownWeighsPartialPixels) {
    // 3 to 2: footprints of 1.5 pixels, the middle pixel split in halves.
    auto p = MakePicture(3, 1, RGBA8, {0, 0, 0, 255, 90, 0, 0, 255, 180, 0, 0, 255});
    ASSERT_TRUE(p->ResizeDown(2, 1));
    EXPECT_EQ(Bytes(*p), (Px{30, 0, 0, 255, 150, 0, 0, 255}));
}

TEST(PictureResize, DownToOnePixelAndUpwards) {
    auto p = Quad();
    ASSERT_TRUE(p->ResizeDown(1, 1));
    EXPECT_EQ(Bytes(*p), (Px{127, 127, 127, 255}));

    auto q = MakePicture(1, 1, BGRA8, {1, 2, 3, 4});
    ASSERT_TRUE(q->ResizeDown(2, 1)); // an enlargement resamples
    EXPECT_EQ(q->GetWidth(), 2u);
    EXPECT_TRUE(q->GetFormat().IsEqual(RGBA8));
    EXPECT_EQ(Bytes(*q), (Px{3, 2, 1, 4, 3, 2, 1, 4}));

    auto rgb = MakePicture(2, 2, RGB24, Px(12, 0));
    EXPECT_FALSE(rgb->ResizeDown(1, 1));
}

// --- Convolution ---------------------------------------------------------------------

TEST(PictureConvolution, UniformPictureIsUnchanged) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 12; ++i) AppendPixel(bytes, 40, 80, 120, 200);
    auto p = MakePicture(4, 3, RGBA8, bytes);
    const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(p->ApplyConvolution(3, 3, ones));
    EXPECT_EQ(Bytes(*p), bytes);
}

TEST(PictureConvolution, EdgesReuseThePixelsOwnRowAndColumn) {
    auto p = MakePicture(3, 1, RGBA8, {0, 0, 0, 255, 30, 0, 0, 255, 90, 0, 0, 255});
    const int32_t box[3] = {1, 1, 1};
    ASSERT_TRUE(p->ApplyConvolution(3, 1, box));
    EXPECT_EQ(Bytes(*p), (Px{10, 0, 0, 255, 40, 0, 0, 255, 70, 0, 0, 255}));
}

TEST(PictureConvolution, ZeroSumKernelsGivePlainSums) {
    auto p = MakePicture(3, 1, RGBA8, {0, 0, 0, 255, 30, 0, 0, 255, 90, 0, 0, 255});
    const int32_t edge[3] = {-1, 0, 1};
    ASSERT_TRUE(p->ApplyConvolution(3, 1, edge));
    EXPECT_EQ(Bytes(*p), (Px{30, 0, 0, 0, 90, 0, 0, 0, 60, 0, 0, 0}));
}

TEST(PictureConvolution, RectangleLimitsTheFilter) {
    auto p = MakePicture(3, 1, RGBA8, {0, 0, 0, 255, 30, 0, 0, 255, 90, 0, 0, 255});
    const int32_t box[3] = {1, 1, 1};
    const nRect only_middle{1, -10, 2, 10};
    ASSERT_TRUE(p->ApplyConvolution(3, 1, box, &only_middle));
    EXPECT_EQ(Bytes(*p), (Px{0, 0, 0, 255, 40, 0, 0, 255, 90, 0, 0, 255}));
    const nRect outside{INT32_MIN, INT32_MIN, -1, -1};
    EXPECT_TRUE(p->ApplyConvolution(3, 1, box, &outside));
}

TEST(PictureConvolution, BadInputIsLogged) {
    const int32_t ones[3] = {1, 1, 1};
    {
        auto p = MakePicture(1, 1, RGBA8, {1, 2, 3, 4});
        nLogCapture log;
        EXPECT_FALSE(p->ApplyConvolution(0, 3, ones));
        EXPECT_EQ(log.Text(), "[!] Invalid kernel size (0x3).\n");
        EXPECT_EQ(Bytes(*p), (Px{1, 2, 3, 4}));
    }
    {
        auto p = MakePicture(1, 1, BGR8, {1, 2, 3});
        nLogCapture log;
        EXPECT_FALSE(p->ApplyConvolution(3, 1, ones));
        EXPECT_EQ(log.Text(), "[!] Cannot apply convolution filter to a non RGB32 picture.\n");
        EXPECT_EQ(Bytes(*p), (Px{1, 2, 3}));
    }
}

// --- Y Cb Cr planes ---------------------------------------------------------------------

TEST(PictureYCbCr, Planes) {
    struct Case {
        const char* name;
        Px rgb;
        Px ycc;
    };
    const Case cases[] = {
        {"white", {255, 255, 255}, {255, 128, 128}},
        {"black", {0, 0, 0}, {0, 128, 128}},
        // Saturated red and blue reach 256 and are kept at 255, not wrapped.
        {"red", {255, 0, 0}, {76, 85, 255}},
        {"blue", {0, 0, 255}, {29, 255, 107}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakePicture(1, 1, RGBA8, {c.rgb[0], c.rgb[1], c.rgb[2], 9});
        uint8_t y = 0, cb = 0, cr = 0;
        ASSERT_EQ(p->ToYCbCrPlanes(&y, &cb, &cr), 1u);
        EXPECT_EQ((Px{y, cb, cr}), c.ycc);
    }
}

TEST(PictureYCbCr, RoundTripKeepsAlphaAndIsClose) {
    auto p = MakePicture(2, 1, RGBA8, {200, 100, 50, 7, 10, 240, 120, 9});
    const Px original = Bytes(*p);
    uint8_t y[2], cb[2], cr[2];
    ASSERT_EQ(p->ToYCbCrPlanes(y, cb, cr), 2u);
    ASSERT_EQ(p->FromYCbCrPlanes(y, cb, cr), 2u);
    const Px back = Bytes(*p);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], original[i], 2) << i;
    EXPECT_EQ(back[3], 7);
    EXPECT_EQ(back[7], 9);

    EXPECT_EQ(p->ToYCbCrPlanes(nullptr, cb, cr), 0u);
    auto rgb = MakePicture(1, 1, RGB24, {1, 2, 3});
    EXPECT_EQ(rgb->ToYCbCrPlanes(y, cb, cr), 0u);
    EXPECT_EQ(rgb->FromYCbCrPlanes(y, cb, cr), 0u);
}

TEST(PictureClampInt, Limits) {
    EXPECT_EQ(ClampInt(-5, 0, 10), 0);
    EXPECT_EQ(ClampInt(15, 0, 10), 10);
    EXPECT_EQ(ClampInt(7, 0, 10), 7);
}

} // namespace
