// Debug drawing of the renderer base without a device: the wireframe shapes
// as the lines they send, the solid box as triangles, the line display
// list, the placement of raster-font glyphs and the statistics overlay as
// the texts it writes.
#include "cache_fixture.h"
#include "engine/font.h"
#include "engine/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kEps = 1e-4f;

bool SameColour(const nVector& a, const nVector& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

const nVector kNone{-1.0f, -1.0f, -1.0f, -1.0f}; // what the recording shows for no colour

class RendererDebug : public cachetest::CacheFixture {
protected:
    RendererDebug() { renderer.Open(640, 480, 32, 0); }
};

// --- Shapes ---------------------------------------------------------------------------

// Distances of every line end from the nearest of the centres, which must
// all equal radius; used for the circle rows.
::testing::AssertionResult EndsOnSpheres(const std::vector<nRecordingRenderer::Line>& lines,
                                         const std::vector<nVector>& centres, float radius,
                                         size_t first, size_t count) {
    for (size_t i = first; i < first + count; ++i)
        for (const nVector& p : {lines[i].a, lines[i].b}) {
            float best = std::numeric_limits<float>::max();
            for (const nVector& c : centres) best = std::fmin(best, VectorDist(p, c));
            if (std::fabs(best - radius) > kEps)
                return ::testing::AssertionFailure()
                       << "line " << i << " end (" << p.x << ", " << p.y << ", " << p.z
                       << ") lies " << best << " from its centre";
        }
    return ::testing::AssertionSuccess();
}

TEST_F(RendererDebug, ShapesSendTheirEdgesInTheirDefaultColours) {
    const nVector white{1.0f, 1.0f, 1.0f, 1.0f};
    const nVector at{1.0f, 2.0f, 3.0f};
    // Turns the z axis onto x: oriented heights run along x.
    const nMatrix3 along_x = nMatrix3::FromDirection(nVector(1.0f, 0.0f, 0.0f));
    nOrientedBox box;
    box.centre = at;
    box.size = nVector(2.0f, 4.0f, 6.0f);
    const struct Row {
        const char* name;
        std::function<void(nRenderer&)> draw;
        size_t lines;
        nVector colour;
        bool closed_draws_nothing;
        // A check of where the lines lie.
        std::function<::testing::AssertionResult(const std::vector<nRecordingRenderer::Line>&)>
            where;
    } rows[] = {
        {"cross", [&](nRenderer& r) { r.DrawCross(at, 2.0f, nullptr); }, 3, white, true,
         [&](const auto& l) {
             return EndsOnSpheres(l, {at}, 2.0f, 0, 3);
         }},
        {"min-max",
         [&](nRenderer& r) { r.DrawMinMax(nMinMax(nVector(0, 0, 0), nVector(1, 2, 3)), nullptr); },
         12, nVector(0.5f, 1.0f, 0.0f, 1.0f), true,
         [&](const auto& l) {
             // Every edge runs along one axis and is as long as the box that way.
             for (const auto& line : l) {
                 const nVector d = line.b.Sub(line.a);
                 const float len = std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
                 const bool one_axis = (d.x != 0) + (d.y != 0) + (d.z != 0) == 1;
                 const float want = d.x != 0 ? 1.0f : (d.y != 0 ? 2.0f : 3.0f);
                 if (!one_axis || std::fabs(len - want) > kEps)
                     return ::testing::AssertionFailure() << "edge of length " << len;
             }
             return ::testing::AssertionSuccess();
         }},
        {"cube", [&](nRenderer& r) { r.DrawCube(at, 0.5f, nullptr); }, 12,
         nVector(0.0f, 0.5f, 1.0f, 1.0f), true,
         [&](const auto& l) {
             return EndsOnSpheres(l, {at}, std::sqrt(0.75f), 0, 12);
         }},
        {"square", [&](nRenderer& r) { r.DrawSquare(at, 1.0f); }, 4, white, true,
         [&](const auto& l) {
             for (const auto& line : l)
                 if (line.a.z != at.z || line.b.z != at.z)
                     return ::testing::AssertionFailure() << "off the x-y plane";
             return EndsOnSpheres(l, {at}, std::sqrt(2.0f), 0, 4);
         }},
        {"oriented box", [&](nRenderer& r) { r.DrawOrientedBox(box, nullptr); }, 12,
         nVector(1.0f, 0.5f, 0.0f, 1.0f), false,
         [&](const auto& l) {
             return EndsOnSpheres(l, {at}, std::sqrt(1.0f + 4.0f + 9.0f), 0, 12);
         }},
        {"axis circles", [&](nRenderer& r) { r.DrawAxisCircles(at, 2.0f, nullptr); }, 108,
         nVector(1.0f, 1.0f, 0.0f, 1.0f), false,
         [&](const auto& l) {
             // The y-z circle first: x stays put.
             for (size_t i = 0; i < 36; ++i)
                 if (l[i].a.x != at.x) return ::testing::AssertionFailure() << "y-z circle";
             return EndsOnSpheres(l, {at}, 2.0f, 0, 108);
         }},
        {"matrix circles",
         [&](nRenderer& r) { r.DrawMatrixCircles(nMatrix4::FromTranslation(1, 2, 3), 2.0f, nullptr); },
         72, white, false,
         [&](const auto& l) {
             return EndsOnSpheres(l, {at}, 2.0f, 0, 72);
         }},
        {"circle", [&](nRenderer& r) { r.DrawCircle(at, 2.0f, &along_x, nullptr); }, 36, kNone,
         false,
         [&](const auto& l) {
             for (const auto& line : l)
                 if (std::fabs(line.a.x - at.x) > kEps)
                     return ::testing::AssertionFailure() << "not across the oriented z axis";
             return EndsOnSpheres(l, {at}, 2.0f, 0, 36);
         }},
        {"cylinder", [&](nRenderer& r) { r.DrawCylinder(at, 2.0f, 6.0f, &along_x, nullptr); },
         76, kNone, false,
         [&](const auto& l) {
             const std::vector<nVector> ends = {at.Add(nVector(3, 0, 0)), at.Sub(nVector(3, 0, 0))};
             auto ok = EndsOnSpheres(l, ends, 2.0f, 0, 76);
             if (!ok) return ok;
             // The four joining lines are as long as the cylinder.
             for (size_t i = 72; i < 76; ++i)
                 if (std::fabs(VectorDist(l[i].a, l[i].b) - 6.0f) > kEps)
                     return ::testing::AssertionFailure() << "joining line " << i;
             return ok;
         }},
        {"capsule", [&](nRenderer& r) { r.DrawCapsule(at, 2.0f, 6.0f, &along_x, nullptr); }, 220,
         kNone, false,
         [&](const auto& l) {
             const std::vector<nVector> ends = {at.Add(nVector(3, 0, 0)), at.Sub(nVector(3, 0, 0))};
             return EndsOnSpheres(l, ends, 2.0f, 0, 220);
         }},
        {"cone", [&](nRenderer& r) { r.DrawCone(at, 2.0f, 6.0f, nullptr, nullptr); }, 40, kNone,
         false,
         [&](const auto& l) {
             auto ok = EndsOnSpheres(l, {at.Sub(nVector(0, 0, 3))}, 2.0f, 0, 36);
             if (!ok) return ok;
             for (size_t i = 36; i < 40; ++i)
                 if (VectorDist(l[i].b, at.Add(nVector(0, 0, 3))) > kEps)
                     return ::testing::AssertionFailure() << "line " << i << " misses the apex";
             return ok;
         }},
    };
    const nVector red{1.0f, 0.0f, 0.0f, 1.0f};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        renderer.Clear();
        row.draw(renderer);
        ASSERT_EQ(renderer.lines.size(), row.lines);
        for (const auto& line : renderer.lines) EXPECT_TRUE(SameColour(line.colour, row.colour));
        EXPECT_TRUE(row.where(renderer.lines));
        if (row.closed_draws_nothing) {
            renderer.Close();
            renderer.Clear();
            row.draw(renderer);
            EXPECT_TRUE(renderer.lines.empty());
            renderer.Open(640, 480, 32, 0);
        }
    }
    // A colour given is the colour drawn.
    renderer.Clear();
    renderer.DrawCapsule(at, 1.0f, 1.0f, nullptr, &red);
    renderer.DrawCube(at, 1.0f, &red);
    for (const auto& line : renderer.lines) EXPECT_TRUE(SameColour(line.colour, red));
}

TEST_F(RendererDebug, SolidBoxIsTwelveTrianglesFacingOut) {
    nOrientedBox box;
    box.centre = nVector(1.0f, 2.0f, 3.0f);
    box.size = nVector(2.0f, 4.0f, 6.0f);
    box.rotation = nMatrix3::RotationY(0.5f);
    renderer.DrawOrientedBoxSolid(box, nullptr, 0x8);
    ASSERT_EQ(renderer.triangles.size(), 12u);
    EXPECT_TRUE(renderer.lines.empty());
    int faces[6] = {};
    for (const auto& t : renderer.triangles) {
        EXPECT_TRUE(SameColour(t.colour, nVector(1.0f, 0.5f, 0.0f, 1.0f)));
        EXPECT_EQ(t.flags, 0x8);
        const nVector e1 = t.corners[1].Sub(t.corners[0]);
        const nVector e2 = t.corners[2].Sub(t.corners[0]);
        const nVector n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                        e1.x * e2.y - e1.y * e2.x};
        const nVector middle =
            t.corners[0].Add(t.corners[1]).Add(t.corners[2]).Scale(1.0f / 3.0f).Sub(box.centre);
        // Every triangle lies in a face and is wound about the outward
        // direction, the side the renderer shows.
        EXPECT_GT(n.x * middle.x + n.y * middle.y + n.z * middle.z, 0.0f);
        const nVector local = middle.ApplyRotationMatrix(box.rotation.GetTransposed());
        const float half[3] = {1.0f, 2.0f, 3.0f};
        const float coords[3] = {local.x, local.y, local.z};
        int on = -1;
        for (int a = 0; a < 3; ++a)
            if (std::fabs(std::fabs(coords[a]) - half[a]) < kEps) on = a * 2 + (coords[a] > 0);
        ASSERT_GE(on, 0);
        ++faces[on];
    }
    for (int f = 0; f < 6; ++f) EXPECT_EQ(faces[f], 2) << f;
}

// --- Line display list ------------------------------------------------------------------

TEST_F(RendererDebug, LineListHoldsItsCapacityAndLogsTheOverflowOnce) {
    const nVector red{1.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_TRUE(renderer.AppendLine(nVector(1, 2, 3), nVector(4, 5, 6), nullptr));
    EXPECT_TRUE(renderer.AppendLine(nVector(), nVector(), &red));
    ASSERT_EQ(renderer.GetLineCount(), 2);
    EXPECT_TRUE(SameColour(renderer.GetLines()[0].colour, nVector(1, 1, 1, 1)));
    EXPECT_EQ(renderer.GetLines()[0].b.z, 6.0f);
    EXPECT_TRUE(SameColour(renderer.GetLines()[1].colour, red));
    for (int i = 2; i < nRenderer::kLineListCapacity; ++i)
        ASSERT_TRUE(renderer.AppendLine(nVector(), nVector(), nullptr));
    const std::string full =
        "[!] The line display list is full, please increase its capacity or flush it more "
        "frequently.\n";
    EXPECT_FALSE(renderer.AppendLine(nVector(), nVector(), &red));
    EXPECT_FALSE(renderer.AppendLine(nVector(), nVector(), &red));
    EXPECT_EQ(renderer.GetLineCount(), nRenderer::kLineListCapacity);
    EXPECT_EQ(log.Count(full), 1);
    // A later frame that overflows again says nothing more.
    renderer.ClearLines();
    for (int i = 0; i < nRenderer::kLineListCapacity; ++i)
        renderer.AppendLine(nVector(), nVector(), nullptr);
    EXPECT_FALSE(renderer.AppendLine(nVector(), nVector(), nullptr));
    EXPECT_EQ(log.Count(full), 1);
}

// --- Glyph placement ----------------------------------------------------------------------

class GlyphPlacement : public RendererDebug {
protected:
    GlyphPlacement() { Put("page_00.tga", cachetest::Tga(4, 4, 255, 255, 255, 255)); }
    // A font of the glyphs given as (code, step) with W = step, so a quad is
    // as wide as its advance; U and V tell the glyphs apart.
    void MakeFont(const std::vector<std::pair<int, float>>& glyphs, int height = 10) {
        std::string chars;
        for (const auto& [code, step] : glyphs)
            chars += "<Char=<Id=" + std::to_string(code) + "><U=" + std::to_string(code) +
                     "><V=0.25><W=" + std::to_string(step) + "><H=0.5><OffsetU=0.0><OffsetV=0.0>" +
                     "<Step=" + std::to_string(step) + "><Page=0>>";
        Put("font.nml", "<NML=1.0>\n<Font=<Common=<Height=" + std::to_string(height) +
                            "><PageCount=1>>" + chars + ">\n");
        ASSERT_TRUE(font.Load("font.nml", "page"));
    }
    // With the fixture's font unless another is given.
    std::vector<nGlyphQuad> Place(const char* text, const nTextPlacement& p,
                                  const nRasterFont* other = nullptr) {
        std::vector<nGlyphQuad> quads;
        const int32_t n = nRenderer::PlaceGlyphs(
            other ? *other : font, text, p,
            [](void* c, const nGlyphQuad& q) { static_cast<std::vector<nGlyphQuad>*>(c)->push_back(q); },
            &quads);
        EXPECT_EQ(n, static_cast<int32_t>(quads.size()));
        return quads;
    }
    static nTextPlacement At(float x, float y, float size, int alignment = kAlignLeft,
                             float r = 1.0f, float ratio = 1.0f) {
        nTextPlacement p;
        p.x = x;
        p.y = y;
        p.size = size;
        p.alignment = alignment;
        p.aspect_factor = r;
        p.aspect_ratio = ratio;
        return p;
    }
    nRasterFont font{&engine};
};

TEST_F(GlyphPlacement, LinesPenAndAlignment) {
    MakeFont({{'A', 0.2f}, {'B', 0.4f}, {200, 0.1f}});
    // Screen fraction x -> NDC left edge.
    const auto ndc = [](float fraction) { return 2.0f * fraction - 1.0f; };
    const struct {
        const char* name;
        const char* text;
        nTextPlacement placement;
        std::vector<std::pair<float, float>> left_top; // per quad
    } cases[] = {
        {"one glyph", "A", At(0.25f, 0.25f, 1.0f), {{ndc(0.25f), 0.5f}}},
        // The pen moves by step x 0.5 x size x r.
        {"advance", "AB", At(0.25f, 0.25f, 1.0f), {{ndc(0.25f), 0.5f}, {ndc(0.35f), 0.5f}}},
        // A newline drops one line height x size x 0.5, the height in the
        // glyphs' units, fractions of a page (10 pixels of a 4-pixel page:
        // 2.5 x 0.1 x 0.5 = 0.125 of the screen, 0.25 in NDC), and starts at
        // the line start again.
        {"newline", "A\nB", At(0.25f, 0.25f, 0.1f), {{ndc(0.25f), 0.5f}, {ndc(0.25f), 0.25f}}},
        // A glyph the font lacks neither draws nor moves the pen.
        {"missing glyph", "AzA", At(0.0f, 0.0f, 1.0f), {{-1.0f, 1.0f}, {ndc(0.1f), 1.0f}}},
        {"high byte", "\xC8\x81" "A", At(0.0f, 0.0f, 1.0f), {{-1.0f, 1.0f}, {ndc(0.05f), 1.0f}}},
        // Middle: every line centred on x (widths 0.6 and 0.2 at size 1 are
        // 0.3 and 0.1 of the screen).
        {"middle", "AB\nA", At(0.5f, 0.0f, 1.0f, kAlignMiddle),
         {{ndc(0.35f), 1.0f}, {ndc(0.45f), 1.0f}, {ndc(0.45f), -1.5f}}},
        // Middle with an aspect factor: half the width at half the advance.
        {"middle, aspect", "AB", At(0.5f, 0.0f, 1.0f, kAlignMiddle, 0.5f),
         {{ndc(0.425f), 1.0f}, {ndc(0.475f), 1.0f}}},
        // Right: all lines start where the widest ends at 1 - x.
        {"right", "AB\nA", At(0.1f, 0.0f, 1.0f, kAlignRight),
         {{ndc(0.6f), 1.0f}, {ndc(0.7f), 1.0f}, {ndc(0.6f), -1.5f}}},
        // ... with the aspect factor as well.
        {"right, aspect", "AB", At(0.1f, 0.0f, 1.0f, kAlignRight, 0.5f),
         {{ndc(0.75f), 1.0f}, {ndc(0.8f), 1.0f}}},
        // The global aspect ratio scales the x of the device coordinates.
        {"aspect ratio", "A", At(0.75f, 0.0f, 1.0f, kAlignLeft, 1.0f, 2.0f), {{1.0f, 1.0f}}},
        {"empty", "", At(0.0f, 0.0f, 1.0f), {}},
        {"only newlines", "\n\n", At(0.0f, 0.0f, 1.0f), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto quads = Place(c.text, c.placement);
        ASSERT_EQ(quads.size(), c.left_top.size());
        for (size_t i = 0; i < quads.size(); ++i) {
            EXPECT_NEAR(quads[i].left, c.left_top[i].first, kEps) << i;
            EXPECT_NEAR(quads[i].top, c.left_top[i].second, kEps) << i;
        }
    }
    // The right-aligned widest line ends at the margin, with or without the
    // aspect factor.
    for (float r : {1.0f, 0.5f}) {
        const auto quads = Place("ABA", At(0.1f, 0.0f, 1.0f, kAlignRight, r));
        ASSERT_EQ(quads.size(), 3u);
        EXPECT_NEAR(quads.back().left + quads.back().width, ndc(0.9f), kEps) << r;
    }
    // Without a page of known height a line is as high as the tallest
    // glyph (0.5).
    nRasterFont pageless(&engine);
    ASSERT_TRUE(pageless.Load("font.nml", "missing"));
    const auto lines = Place("A\nA", At(0.0f, 0.0f, 1.0f), &pageless);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].top - lines[1].top, 0.5f, kEps);
    // The quad's size and page rectangle.
    const auto quads = Place("B", At(0.0f, 0.0f, 2.0f, kAlignLeft, 0.5f, 3.0f));
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_NEAR(quads[0].width, 0.4f * 2.0f * 0.5f * 3.0f, kEps);
    EXPECT_NEAR(quads[0].height, 0.5f * 2.0f, kEps);
    EXPECT_EQ(quads[0].u0, float('B'));
    EXPECT_NEAR(quads[0].u1, float('B') + 0.4f, kEps);
    EXPECT_EQ(quads[0].v0, 0.25f);
    EXPECT_EQ(quads[0].v1, 0.75f);
}

TEST_F(GlyphPlacement, BadNumbersLeaveGlyphsOut) {
    MakeFont({{'A', 0.2f}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const nTextPlacement& p : {At(nan, 0.0f, 1.0f), At(0.0f, nan, 1.0f), At(0.0f, 0.0f, nan),
                                    At(inf, 0.0f, 1.0f), At(0.0f, 0.0f, 1.0f, kAlignMiddle, nan),
                                    At(0.0f, 0.0f, 1.0f, kAlignRight, 1.0f, inf)})
        EXPECT_TRUE(Place("AA\nA", p).empty());
    // A huge size keeps the quads that are still numbers: the newline's
    // drop runs off to infinity.
    const auto huge = Place("AA\nA", At(0.0f, 0.0f, 3e38f));
    EXPECT_EQ(huge.size(), 2u);
    for (const nGlyphQuad& q : huge) EXPECT_TRUE(std::isfinite(q.left + q.width + q.top));
    EXPECT_TRUE(Place(nullptr, At(0.0f, 0.0f, 1.0f)).empty());
    // An empty font places nothing.
    nRasterFont empty(&engine);
    EXPECT_EQ(nRenderer::PlaceGlyphs(empty, "AAA", At(0.0f, 0.0f, 1.0f), nullptr, nullptr), 0);
}

TEST_F(GlyphPlacement, WriterPlacementTakesTheOutputAspect) {
    renderer.SetGlobalAspectRatio(1.25f);
    const nTextPlacement kept = renderer.MakeTextPlacement(0.1f, 0.2f, 0.3f, true, kAlignRight);
    EXPECT_FLOAT_EQ(kept.aspect_factor, 480.0f / 640.0f);
    EXPECT_FLOAT_EQ(kept.aspect_ratio, 1.25f);
    EXPECT_EQ(kept.alignment, kAlignRight);
    EXPECT_FLOAT_EQ(renderer.MakeTextPlacement(0.1f, 0.2f, 0.3f, false, 0).aspect_factor, 1.0f);
    renderer.Open(0, 0, 32, 0); // no output size: nothing to keep
    EXPECT_FLOAT_EQ(renderer.MakeTextPlacement(0.1f, 0.2f, 0.3f, true, 0).aspect_factor, 1.0f);
}

// --- Statistics ------------------------------------------------------------------------------

TEST_F(RendererDebug, StatisticsResetKeepsTheByteCounters) {
    nRenderStatistics& s = renderer.GetStatistics();
    s = {1, 2, 3, 4, 5, 6, 7000, 8000};
    renderer.ResetStatistics();
    const nRenderStatistics& after = renderer.GetStatistics();
    EXPECT_EQ(after.queue_passes + after.lights_processed + after.objects_sent +
                  after.objects_drawn + after.triangles_drawn + after.lists_drawn,
              0);
    EXPECT_EQ(after.texture_bytes, 7000);
    EXPECT_EQ(after.geometry_bytes, 8000);
}

class Statistics : public RendererDebug {
protected:
    Statistics() {
        Put("page_00.tga", cachetest::Tga(4, 4));
        Put("font.nml", "<NML=1.0>\n<Font=<Common=<Height=10>><Char=<Id=65><Step=1>>>\n");
    }
    nRasterFont font{&engine};
};

TEST_F(Statistics, OverlayWritesTheCountersUnderTheirShadows) {
    ASSERT_TRUE(font.Load("font.nml", "page"));
    renderer.GetStatistics() = {3, 4, 0, 10, 1000, 7, 123, 456};
    // 200 ms over one frame; the culling timer 1134 units over two.
    renderer.GetTimer().ResetAt(0);
    renderer.GetTimer().StartAt(0);
    renderer.GetTimer().StopAt(2000);
    nTimer& culling = engine.GetCullingTimer();
    culling.ResetAt(0);
    culling.StartAt(0);
    culling.StopAt(500);
    culling.StartAt(600);
    culling.StopAt(1234);
    renderer.Clear();
    const float end = renderer.DrawStatistics(&font, 0.1f, 0.2f);
    const std::vector<std::string> want = {
        "Renderer:",
        "Render queue = 200.00 ms",
        "Queue pass = 3",
        "Culling = 56.70 ms",
        "Light processed = 4",
        "Object sent = 0",
        "Object drawn = 10 (pass avg. = 3)",
        "Triangle drawn = 1000 (pass avg. = 333)",
        "List drawn = 7 (avg. list length = 142.86, efficiency = 0.4286)",
    };
    ASSERT_EQ(renderer.texts.size(), want.size() * 2);
    const nVector black{0.0f, 0.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i]);
        const auto& shadow = renderer.texts[2 * i];
        const auto& text = renderer.texts[2 * i + 1];
        EXPECT_EQ(shadow.text, want[i]);
        EXPECT_EQ(text.text, want[i]);
        const float y = 0.2f + 0.0225f * static_cast<float>(i);
        EXPECT_NEAR(text.x, 0.1f, kEps);
        EXPECT_NEAR(text.y, y, kEps);
        EXPECT_NEAR(shadow.x, 0.1f + 1.0f / 640.0f, kEps);
        EXPECT_NEAR(shadow.y, y + 1.0f / 480.0f, kEps);
        EXPECT_TRUE(SameColour(shadow.colour, black));
        EXPECT_TRUE(SameColour(text.colour, i == 0 ? nVector(0.75f, 0.5f, 1.0f, 1.0f)
                                                   : nVector(1.0f, 1.0f, 1.0f, 1.0f)));
        for (const auto* t : {&shadow, &text}) {
            EXPECT_EQ(t->size, 0.375f);
            EXPECT_TRUE(t->keep_aspect);
            EXPECT_EQ(t->alignment, kAlignLeft);
        }
    }
    EXPECT_NEAR(end, 0.2f + 0.0225f * 9.0f, kEps);

    // Without passes or lists the averages are 0 and the efficiency 1.
    renderer.GetStatistics() = {};
    renderer.Clear();
    renderer.DrawStatistics(&font, 0.1f, 0.2f);
    ASSERT_EQ(renderer.texts.size(), 18u);
    EXPECT_EQ(renderer.texts[13].text, "Object drawn = 0 (pass avg. = 0)");
    EXPECT_EQ(renderer.texts[15].text, "Triangle drawn = 0 (pass avg. = 0)");
    EXPECT_EQ(renderer.texts[17].text,
              "List drawn = 0 (avg. list length = 0.00, efficiency = 1.0000)");
}

TEST_F(Statistics, OverlayWrapsToTheNextColumn) {
    ASSERT_TRUE(font.Load("font.nml", "page"));
    const float end = renderer.DrawStatistics(&font, 0.1f, 0.95f);
    ASSERT_EQ(renderer.texts.size(), 18u);
    EXPECT_NEAR(renderer.texts[1].x, 0.1f, kEps);
    EXPECT_NEAR(renderer.texts[1].y, 0.95f, kEps);
    // The second line no longer fits: 0.05 in the column 0.5 to the right.
    for (size_t i = 1; i < 9; ++i) {
        EXPECT_NEAR(renderer.texts[2 * i + 1].x, 0.6f, kEps) << i;
        EXPECT_NEAR(renderer.texts[2 * i + 1].y, 0.05f + 0.0225f * float(i - 1), kEps) << i;
    }
    EXPECT_NEAR(end, 0.05f + 0.0225f * 8.0f, kEps);
    // The returned y wraps as a next line would.
    renderer.Clear();
    EXPECT_NEAR(renderer.DrawStatistics(&font, 0.0f, 0.955f - 0.0225f * 8.5f), 0.05f, kEps);
}

TEST_F(Statistics, NothingWithoutAFontPageZero) {
    EXPECT_EQ(renderer.DrawStatistics(nullptr, 0.1f, 0.3f), 0.3f);
    // No pages at all.
    Put("font.nml", "<NML=1.0>\n<Font=<Common=<PageCount=0>><Char=<Id=65><Step=1>>>\n");
    ASSERT_TRUE(font.Load("font.nml", "page"));
    EXPECT_EQ(renderer.DrawStatistics(&font, 0.1f, 0.3f), 0.3f);
    EXPECT_TRUE(renderer.texts.empty());
}

} // namespace
