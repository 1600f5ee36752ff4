// Drawing into pictures: compositing, pixels, lines, fills, flips, canvas
// changes, blits and stretched blits.
#include "picture/picture.h"
#include "picture/picturedraw.h"
#include "picture_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace picture_test;

namespace {

using Px = std::vector<uint8_t>;

// A picture of w x h RGBA8 pixels, each set to one value.
std::unique_ptr<nPicture> Solid(uint32_t w, uint32_t h, Px pixel) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < w * h; ++i) AppendPixel(bytes, pixel[0], pixel[1], pixel[2], pixel[3]);
    return MakePicture(w, h, RGBA8, bytes);
}

// Pixels whose bytes are x, y, 0, 255: each one names its position.
std::unique_ptr<nPicture> Numbered(uint32_t w, uint32_t h) {
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) AppendPixel(bytes, uint8_t(x), uint8_t(y), 0, 255);
    return MakePicture(w, h, RGBA8, bytes);
}

// Which pixels of a picture differ from a background byte 0 value.
std::vector<std::pair<int, int>> Marked(const nPicture& p, uint8_t background) {
    std::vector<std::pair<int, int>> marked;
    for (uint32_t y = 0; y < p.GetHeight(); ++y)
        for (uint32_t x = 0; x < p.GetWidth(); ++x)
            if (p.GetPixelAddress(x, y)[3] != background) marked.emplace_back(x, y);
    return marked;
}

// --- Compositing ------------------------------------------------------------------

TEST(PictureCompose, ScreenAndComponentFormulas) {
    EXPECT_EQ(BlendScreenComponent(255, 255), 255);
    EXPECT_EQ(BlendScreenComponent(128, 128), 192);
    EXPECT_EQ(BlendScreenComponent(0, 77), 77);
    EXPECT_EQ(ComposeComponent(10, 20, 0, 0, 0), 0);
    EXPECT_EQ(ComposeComponent(0, 200, 0, 255, 255), 200);
    // Half source over opaque: (100*128 + 200*255 - (128*200*255 >> 8)) / 255.
    EXPECT_EQ(ComposeComponent(200, 100, 255, 128, 255), 150);
}

TEST(PictureCompose, PixelOverTransparent) {
    uint8_t p[4] = {0, 0, 0, 0};
    ComposePixel(p, 10, 20, 30, 255);
    EXPECT_EQ(Px(p, p + 4), (Px{10, 20, 30, 255}));
    uint8_t q[4] = {0, 0, 0, 0};
    ComposePixel(q, 10, 20, 30, 0);
    EXPECT_EQ(Px(q, q + 4), (Px{0, 0, 0, 0}));
    uint8_t r[4] = {200, 200, 200, 255};
    ComposePixel(r, 100, 100, 100, 128);
    EXPECT_EQ(Px(r, r + 4), (Px{150, 150, 150, 255}));
}

// --- Plotting ---------------------------------------------------------------------

TEST(PictureDraw, SetPixelTruncatesAndRefusesOutside) {
    auto p = Solid(4, 3, {0, 0, 0, 0});
    p->SetPixel(1.9f, 2.2f, 1.0f, 0.5f, 0.0f, 1.0f);
    EXPECT_EQ(Pixel(*p, 1, 2), (Px{255, 127, 0, 255}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float outside[][2] = {{-0.5f, 0}, {4, 0},    {0, 3},     {nan, 0},        {0, nan},
                                {inf, 1},   {-inf, 1}, {1e30f, 1}, {-1e30f, -1e30f}};
    auto clean = Solid(4, 3, {0, 0, 0, 0});
    for (const auto& xy : outside) clean->SetPixel(xy[0], xy[1], 1, 1, 1, 1);
    EXPECT_TRUE(Marked(*clean, 0).empty());

    const nRectF clip{1, 1, 2, 2};
    clean->SetPixel(0, 0, 1, 1, 1, 1, &clip);
    clean->SetPixel(2, 1, 1, 1, 1, 1, &clip);
    EXPECT_TRUE(Marked(*clean, 0).empty());
    clean->SetPixel(1, 1, 1, 1, 1, 1, &clip);
    EXPECT_EQ(Marked(*clean, 0), (std::vector<std::pair<int, int>>{{1, 1}}));

    // Only 32-bit pictures are drawn into.
    auto rgb = MakePicture(1, 1, RGB24, {0, 0, 0});
    rgb->SetPixel(0, 0, 1, 1, 1, 1);
    EXPECT_EQ(Bytes(*rgb), (Px{0, 0, 0}));
}

TEST(PictureDraw, SetPixelBilinearSplatsByCoverage) {
    auto p = Solid(3, 3, {0, 0, 0, 0});
    p->SetPixelBilinear(0.5f, 0.0f, 1, 1, 1, 1);
    EXPECT_EQ(Pixel(*p, 0, 0)[3], 127);
    EXPECT_EQ(Pixel(*p, 1, 0)[3], 127);
    EXPECT_EQ(Pixel(*p, 0, 1)[3], 0);

    auto q = Solid(3, 3, {0, 0, 0, 0});
    q->SetPixelBilinear(1.0f, 1.0f, 1, 0, 0, 1);
    EXPECT_EQ(Pixel(*q, 1, 1), (Px{255, 0, 0, 255}));
    // The 2 x 2 block must fit: the last row and column refuse.
    auto r = Solid(3, 3, {0, 0, 0, 0});
    r->SetPixelBilinear(2.0f, 0.0f, 1, 1, 1, 1);
    r->SetPixelBilinear(0.0f, 2.0f, 1, 1, 1, 1);
    r->SetPixelBilinear(-0.5f, 0.0f, 1, 1, 1, 1);
    r->SetPixelBilinear(std::nanf(""), 0.0f, 1, 1, 1, 1);
    EXPECT_TRUE(Marked(*r, 0).empty());
}

TEST(PictureDraw, LinesPlotAllButTheFarEnd) {
    struct Case {
        const char* name;
        float x0, y0, x1, y1;
        std::vector<std::pair<int, int>> pixels;
    };
    const Case cases[] = {
        {"point", 0, 0, 0, 0, {}},
        {"right", 0, 0, 4, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"left", 4, 1, 0, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"down", 2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"fraction snaps", 1.5f, 2, 4, 2, {{1, 2}, {2, 2}, {3, 2}}},
        {"past the edges", -10, 0, 100, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"far outside", 1e30f, 1e30f, -1e30f, 1e30f, {}},
        {"huge start", -1e30f, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {"infinite", -INFINITY, 0, 3, 0, {}},
        {"nan", NAN, 0, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Solid(5, 4, {0, 0, 0, 0});
        p->Line(false, c.x0, c.y0, c.x1, c.y1, 1, 1, 1, 1);
        EXPECT_EQ(Marked(*p, 0), c.pixels);
    }
}

TEST(PictureDraw, LineClipRectangle) {
    auto p = Solid(8, 3, {0, 0, 0, 0});
    const nRectF clip{2, 0, 5, 3};
    p->Line(false, 0, 1, 8, 1, 1, 1, 1, 1, &clip);
    EXPECT_EQ(Marked(*p, 0), (std::vector<std::pair<int, int>>{{2, 1}, {3, 1}, {4, 1}}));
    auto q = Solid(8, 3, {0, 0, 0, 0});
    const nRectF away{20, 0, 30, 3};
    q->Line(false, 0, 1, 8, 1, 1, 1, 1, 1, &away);
    EXPECT_TRUE(Marked(*q, 0).empty());
}

TEST(PictureDraw, SmoothLineSplats) {
    auto p = Solid(6, 4, {0, 0, 0, 0});
    p->Line(true, 0, 1, 4, 1, 1, 1, 1, 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(*p, x, 1)[3], 255) << x;
    EXPECT_EQ(Pixel(*p, 0, 2)[3], 0);
}

// --- Fill, flip, grey, canvas -------------------------------------------------------

TEST(PictureDraw, FillReplacesAndClips) {
    auto p = Solid(3, 3, {9, 9, 9, 9});
    EXPECT_TRUE(p->Fill(1, 0, 0, 0.5f));
    EXPECT_EQ(Pixel(*p, 2, 2), (Px{255, 0, 0, 127}));

    const nRect empty{2, 2, 2, 5};
    EXPECT_FALSE(p->Fill(0, 0, 0, 0, &empty));
    const nRect corner{-5, -5, 1, 1};
    EXPECT_TRUE(p->Fill(0, 0, 1, 1, &corner));
    EXPECT_EQ(Marked(*p, 127), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(Pixel(*p, 0, 0), (Px{0, 0, 255, 255}));

    // Rectangles far outside, or spanning the int range, stay in the block.
    const nRect cases[] = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                           {100, 100, 200, 200},
                           {-200, -200, -100, -100},
                           {INT32_MAX - 1, 0, INT32_MAX, 1}};
    for (const nRect& r : cases) EXPECT_TRUE(p->Fill(0, 1, 0, 1, &r));
    EXPECT_EQ(Pixel(*p, 1, 1), (Px{0, 255, 0, 255}));

    // Fill packs for the picture's own layout.
    auto bgra = MakePicture(1, 1, BGRA8, {0, 0, 0, 0});
    bgra->Fill(1, 0, 0, 1);
    EXPECT_EQ(Bytes(*bgra), (Px{0, 0, 255, 255}));

    nPicture none;
    EXPECT_FALSE(none.Fill(1, 1, 1, 1));
    auto rgb = MakePicture(1, 1, RGB24, {0, 0, 0});
    EXPECT_FALSE(rgb->Fill(1, 1, 1, 1));
}

TEST(PictureDraw, Flips) {
    struct Case {
        bool h, v;
        Px first_row; // byte 0 of each pixel of row 0 then row 1
    };
    // Numbered(3, 2): byte 0 is x, byte 1 is y.
    const Case cases[] = {
        {false, false, {0, 1, 2, 0, 1, 2}},
        {true, false, {2, 1, 0, 2, 1, 0}},
        {false, true, {0, 1, 2, 0, 1, 2}},
        {true, true, {2, 1, 0, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        auto p = Numbered(3, 2);
        ASSERT_TRUE(p->Flip(c.h, c.v));
        Px xs;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x) xs.push_back(Pixel(*p, x, y)[0]);
        EXPECT_EQ(xs, c.first_row) << c.h << c.v;
        EXPECT_EQ(Pixel(*p, 0, 0)[1], c.v ? 1 : 0) << c.h << c.v;
    }
    auto pair = MakePicture(2, 1, RGBA8, {1, 1, 1, 1, 2, 2, 2, 2});
    ASSERT_TRUE(pair->Flip(true, true));
    EXPECT_EQ(Bytes(*pair), (Px{2, 2, 2, 2, 1, 1, 1, 1}));
    auto single = Numbered(1, 1);
    EXPECT_TRUE(single->Flip(true, false));
    nPicture none;
    EXPECT_FALSE(none.Flip(true, true));
}

TEST(PictureDraw, GreyscaleAveragesColourBytes) {
    auto p = MakePicture(1, 1, RGBA8, {10, 20, 31, 77});
    ASSERT_TRUE(p->MakeGreyscale());
    EXPECT_EQ(Bytes(*p), (Px{20, 20, 20, 77}));
    auto rgb = MakePicture(1, 1, RGB24, {10, 20, 30});
    EXPECT_FALSE(rgb->MakeGreyscale());
}

TEST(PictureDraw, ResizeCanvasAddsBordersAndCrops) {
    auto p = Numbered(2, 2);
    ASSERT_TRUE(p->ResizeCanvas(-1, -1, 1, 1));
    ASSERT_EQ(p->GetWidth(), 4u);
    ASSERT_EQ(p->GetHeight(), 4u);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const bool centre = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            const Px expected =
                centre ? Px{uint8_t(x - 1), uint8_t(y - 1), 0, 255} : Px{0, 0, 0, 255};
            EXPECT_EQ(Pixel(*p, x, y), expected) << x << "," << y;
        }
    }

    auto q = Numbered(3, 2);
    ASSERT_TRUE(q->ResizeCanvas(1, 0, 0, 0));
    ASSERT_EQ(q->GetWidth(), 2u);
    EXPECT_EQ(Pixel(*q, 0, 1), (Px{1, 1, 0, 255}));

    auto r = Numbered(2, 2);
    const nVector red(1, 0, 0, 1);
    ASSERT_TRUE(r->ResizeCanvas(0, 0, 1, 0, &red));
    EXPECT_EQ(Pixel(*r, 2, 1), (Px{255, 0, 0, 255}));

    // A canvas moved entirely away from the picture is all fill.
    auto s = Numbered(2, 2);
    ASSERT_TRUE(s->ResizeCanvas(10, 10, 12, 12));
    EXPECT_EQ(Pixel(*s, 1, 1), (Px{0, 0, 0, 255}));

    // Sizes of 0 or less, and absurd ones, are refused with the error line.
    const int32_t bad[][4] = {{2, 0, 0, 0},
                              {0, 0, -5, 0},
                              {0, 0, INT32_MAX, INT32_MAX},
                              {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
    for (const auto& b : bad) {
        auto t = Numbered(2, 2);
        nLogCapture log;
        EXPECT_FALSE(t->ResizeCanvas(b[0], b[1], b[2], b[3]));
        EXPECT_EQ(log.Text(), "[!] Failed to allocate destination buffer.\n");
        EXPECT_EQ(t->GetWidth(), 2u);
    }
}

// --- Blits --------------------------------------------------------------------------

TEST(PictureBlit, ClipRectsKeepCorrespondence) {
    struct Case {
        const char* name;
        nRect place_s, place_d;
        nRect s, d;
    };
    // Source picture 4 x 4, destination 6 x 5.
    const Case cases[] = {
        {"whole", {0, 0, 4, 4}, {0, 0, 6, 5}, {0, 0, 4, 4}, {0, 0, 4, 4}},
        {"offset", {0, 0, 4, 4}, {3, 4, 0, 0}, {0, 0, 3, 1}, {3, 4, 6, 5}},
        {"negative", {0, 0, 4, 4}, {-2, -1, 0, 0}, {2, 1, 4, 4}, {0, 0, 2, 3}},
        {"source part", {1, 1, 3, 3}, {0, 0, 6, 5}, {1, 1, 3, 3}, {0, 0, 2, 2}},
        {"source outside", {-1, -1, 2, 2}, {4, 3, 0, 0}, {0, 0, 1, 1}, {5, 4, 6, 5}},
        {"placement keeps its start", {-9, -9, 2, 2}, {5, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nRect s{0, 0, 4, 4};
        nRect d{0, 0, 6, 5};
        ClipBlitRects(s, d, c.place_s, c.place_d);
        EXPECT_EQ(std::vector<int>({s.sx, s.sy, s.ex, s.ey}),
                  std::vector<int>({c.s.sx, c.s.sy, c.s.ex, c.s.ey}));
        EXPECT_EQ(std::vector<int>({d.sx, d.sy, d.ex, d.ey}),
                  std::vector<int>({c.d.sx, c.d.sy, c.d.ex, c.d.ey}));
    }
}

TEST(PictureBlit, ReplacePlacesTheTopLeftAtTheDestinationStart) {
    auto src = Numbered(4, 4);
    auto dst = Solid(6, 6, {0, 0, 0, 0});
    const nRect where{3, 4, 4, 5}; // its size does not limit the copy
    ASSERT_TRUE(nPicture::Blit(*src, *dst, nullptr, &where, kBlitReplace));
    EXPECT_EQ(Pixel(*dst, 3, 4), (Px{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(*dst, 5, 5), (Px{2, 1, 0, 255}));
    EXPECT_EQ(Pixel(*dst, 2, 4), (Px{0, 0, 0, 0}));
}

TEST(PictureBlit, NoOverlapGivesFalse) {
    auto src = Numbered(2, 2);
    auto dst = Solid(2, 2, {0, 0, 0, 0});
    const nRect cases[] = {{2, 2, 9, 9},
                           {-2, 0, 0, 0},
                           {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                           {INT32_MIN, INT32_MIN, 0, 0}};
    for (const nRect& r : cases) EXPECT_FALSE(nPicture::Blit(*src, *dst, nullptr, &r));
    EXPECT_TRUE(Marked(*dst, 0).empty());
    nPicture empty;
    EXPECT_FALSE(nPicture::Blit(empty, *dst));
    EXPECT_FALSE(nPicture::Blit(*src, empty));
}

TEST(PictureBlit, Modes) {
    struct Case {
        const char* name;
        int mode;
        Px src, dst, out;
    };
    const Case cases[] = {
        {"replace", kBlitReplace, {1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3, 4}},
        {"compose opaque", kBlitCompose, {10, 20, 30, 255}, {9, 9, 9, 255}, {10, 20, 30, 255}},
        {"compose half",
         kBlitCompose,
         {100, 100, 100, 128},
         {200, 200, 200, 255},
         {150, 150, 150, 255}},
        {"compose onto nothing", kBlitCompose, {50, 60, 70, 128}, {0, 0, 0, 0}, {50, 60, 70, 128}},
        {"grey to alpha", kBlitRgbToAlpha, {30, 60, 90, 255}, {1, 2, 3, 4}, {1, 2, 3, 60}},
        {"add", kBlitAdd, {1, 2, 3, 4}, {9, 9, 9, 9}, {9, 9, 9, 9}},
        {"alpha multiply 2x", kBlitAlphaMultiply2x, {1, 2, 3, 4}, {9, 9, 9, 9}, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = MakePicture(1, 1, RGBA8, c.src);
        auto dst = MakePicture(1, 1, RGBA8, c.dst);
        EXPECT_TRUE(nPicture::Blit(*src, *dst, nullptr, nullptr, c.mode));
        EXPECT_EQ(Bytes(*dst), c.out);
    }
}

TEST(PictureBlit, DestinationPassesThroughTheSourceFormat) {
    auto src = MakePicture(1, 1, BGR8, {1, 2, 3});
    auto dst = MakePicture(2, 1, BGRA8, {9, 9, 9, 255, 8, 8, 8, 255});
    ASSERT_TRUE(nPicture::Blit(*src, *dst));
    EXPECT_TRUE(dst->GetFormat().IsEqual(BGRA8));
    // BGR8 has no alpha: the round trip leaves alpha 0 everywhere.
    EXPECT_EQ(Bytes(*dst), (Px{1, 2, 3, 0, 8, 8, 8, 0}));

    auto rgba = MakePicture(1, 1, RGBA8, {10, 20, 30, 40});
    auto bgra = MakePicture(1, 1, BGRA8, {0, 0, 0, 0});
    ASSERT_TRUE(nPicture::Blit(*rgba, *bgra));
    EXPECT_EQ(Bytes(*bgra), (Px{30, 20, 10, 40}));
}

TEST(PictureBlit, DestinationThatCannotTakeTheSourceFormatIsLeftAlone) {
    // A 12-bit layout no conversion produces: copying its rows into the
    // 32-bit destination would run past the destination's rows.
    nPicture odd;
    auto* block = static_cast<uint8_t*>(std::calloc(4, 1));
    odd.AttachBuffer(block, 2, 2, nPixelFormat(1, 0x0F, 0xF0, 0xF00, 0xF000, 12, 0));
    auto dst = Solid(2, 2, {5, 5, 5, 5});
    EXPECT_FALSE(nPicture::Blit(odd, *dst));
    EXPECT_TRUE(dst->GetFormat().IsEqual(RGBA8));
    EXPECT_EQ(Bytes(*dst), Px(16, 5));
}

TEST(PictureBlit, OntoItselfReadsTheOriginal) {
    auto p = Numbered(4, 1);
    const nRect src{0, 0, 3, 1};
    const nRect dst{1, 0, 0, 0};
    ASSERT_TRUE(nPicture::Blit(*p, *p, &src, &dst));
    Px xs;
    for (uint32_t x = 0; x < 4; ++x) xs.push_back(Pixel(*p, x, 0)[0]);
    EXPECT_EQ(xs, (Px{0, 0, 1, 2}));
}

TEST(PictureBlit, AnyRectanglesStayInsideBothPictures) {
    // Run under the address sanitizer: every combination must stay in the
    // blocks, and the destination must keep its size and format.
    const int32_t coords[] = {INT32_MIN, -100, -3, -1, 0, 1, 2, 3, 5, 100, INT32_MAX};
    auto src = Numbered(3, 4);
    auto dst = Solid(5, 3, {0, 0, 0, 0});
    for (int32_t a : coords)
        for (int32_t b : coords)
            for (int32_t c : coords) {
                const nRect s{a, b, c, c};
                const nRect d{c, a, b, b};
                for (int mode : {kBlitReplace, kBlitCompose, kBlitRgbToAlpha}) {
                    nPicture::Blit(*src, *dst, &s, &d, mode);
                    nPicture::Blit(*src, *dst, nullptr, &d, mode);
                }
                dst->Fill(1, 1, 1, 1, &s);
            }
    EXPECT_EQ(dst->GetWidth(), 5u);
    EXPECT_TRUE(dst->GetFormat().IsEqual(RGBA8));
}

TEST(PictureBlit, StretchCopiesAtOneToOneAndScales) {
    auto src = Numbered(4, 4);
    auto dst = Solid(4, 4, {0, 0, 0, 0});
    ASSERT_TRUE(src->StretchBlit(*dst));
    EXPECT_TRUE(dst->IsEqual(*src));

    // Doubling: every source pixel covers 2 x 2 destination pixels; their
    // centres land a quarter pixel either side of the source centre.
    auto two = MakePicture(2, 1, RGBA8, {0, 0, 0, 255, 200, 0, 0, 255});
    auto wide = Solid(4, 2, {9, 9, 9, 9});
    ASSERT_TRUE(two->StretchBlit(*wide));
    Px reds;
    for (uint32_t x = 0; x < 4; ++x) reds.push_back(Pixel(*wide, x, 1)[0]);
    EXPECT_EQ(reds, (Px{0, 50, 150, 200}));

    // Into a rectangle partly outside the destination.
    auto part = Solid(4, 4, {0, 0, 0, 0});
    const nRectF where{2, 2, 6, 6};
    ASSERT_TRUE(src->StretchBlit(*part, nullptr, &where));
    EXPECT_EQ(Pixel(*part, 2, 2), (Px{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(*part, 3, 3), (Px{1, 1, 0, 255}));
    EXPECT_EQ(Pixel(*part, 1, 1), (Px{0, 0, 0, 0}));

    // A fractional edge blends with what was there.
    auto edge = Solid(2, 1, {0, 0, 0, 0});
    auto white = Solid(1, 1, {255, 255, 255, 255});
    const nRectF half{0, 0, 1.5f, 1};
    ASSERT_TRUE(white->StretchBlit(*edge, nullptr, &half));
    EXPECT_EQ(Pixel(*edge, 0, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(Pixel(*edge, 1, 0), (Px{127, 127, 127, 127}));
}

TEST(PictureBlit, StretchRefusals) {
    auto src = Numbered(2, 2);
    auto dst = Solid(2, 2, {0, 0, 0, 0});
    const nRectF cases[] = {{0, 0, 0, 2},
                            {5, 5, 9, 9},
                            {0, 0, NAN, 2},
                            {0, 0, INFINITY, 2},
                            {-1e30f, -1e30f, 1e30f, 1e30f},
                            {3, 3, 1, 1}};
    for (const nRectF& r : cases) {
        src->StretchBlit(*dst, nullptr, &r);
        src->StretchBlit(*dst, &r, nullptr);
    }
    EXPECT_FALSE(src->StretchBlit(*dst, nullptr, &cases[0]));
    EXPECT_FALSE(src->StretchBlit(*dst, nullptr, &cases[1]));
    nPicture none;
    EXPECT_FALSE(none.StretchBlit(*dst));
    EXPECT_FALSE(src->StretchBlit(none));
}

} // namespace
