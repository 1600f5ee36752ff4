// Immediate drawing of the renderer as it lands in the window: the queued
// lines after the frame, single triangles and their flags, raster-font text,
// and the debug overlay of light volumes, G-buffer maps and shadow maps.
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "engine/font.h"
#include "engine/material.h"
#include "engine/propertyrequest.h"
#include "engine/vantor.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using gltest::Pixel;

// The pixels of the window, row 0 at the bottom.
std::vector<Pixel> ReadWindow() {
    std::vector<Pixel> pixels(gltest::kSize * gltest::kSize);
    glReadPixels(0, 0, gltest::kSize, gltest::kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

bool Near(Pixel a, Pixel b, int tolerance = 3) {
    return gltest::NearPixel(a, b, tolerance);
}

// Whether any pixel of the rectangle (inclusive) is near the colour.
bool AnyIn(const std::vector<Pixel>& window, int x0, int y0, int x1, int y1, Pixel colour) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (Near(window[y * gltest::kSize + x], colour)) return true;
    return false;
}

// A provider that answers with its lights in one batch.
struct Lights {
    std::vector<nItem*> items;
    bool endless = false;
    int requests = 0;
    static bool Answer(int kind, nPropertyRequest* request) {
        auto* self = static_cast<Lights*>(request->user_data);
        if (kind != kPropertyLightsInVolume) return false;
        ++self->requests;
        for (nItem* item : self->items)
            if (request->light_count < nPropertyRequest::kMaxLights)
                request->lights[request->light_count++] = item;
        request->cursor = self->endless ? static_cast<const void*>(self) : nullptr;
        request->answered = true;
        return true;
    }
};

class RenderDebugDraw : public gltest::RendererTest<nGL3Renderer> {
protected:
    void Open(uint32_t system_word) {
        renderer.SetSystemWord(system_word);
        OpenRenderer();
        renderer.ApplyView();
    }
    void Frame(float r = 0.0f, float g = 0.0f, float b = 0.0f) {
        renderer.ClearFrame(r, g, b, 1.0f, false);
        renderer.ApplyView();
        renderer.RenderQueue();
        EXPECT_NO_GL_ERROR();
    }
    // The window's colour and depth cleared, the view applied.
    void Clear(float r, float g, float b, float depth = 1.0f) {
        if (renderer.HasFramebuffers()) renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glClearColor(r, g, b, 1.0f);
        glClearDepth(depth);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearDepth(1.0f);
        renderer.ApplyView();
    }
    // Where a world point lands in the window, in pixels.
    void Project(const nVector& p, int* x, int* y) {
        renderer.SetModelMatrix(nMatrix4());
        float mv[16], pr[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, mv);
        glGetFloatv(GL_PROJECTION_MATRIX, pr);
        float eye[4], clip[4];
        for (int r = 0; r < 4; ++r)
            eye[r] = mv[r] * p.x + mv[4 + r] * p.y + mv[8 + r] * p.z + mv[12 + r];
        for (int r = 0; r < 4; ++r)
            clip[r] = pr[r] * eye[0] + pr[4 + r] * eye[1] + pr[8 + r] * eye[2] + pr[12 + r] * eye[3];
        *x = static_cast<int>((clip[0] / clip[3] * 0.5f + 0.5f) * gltest::kSize);
        *y = static_cast<int>((clip[1] / clip[3] * 0.5f + 0.5f) * gltest::kSize);
    }
};

// --- Lines -------------------------------------------------------------------------------------

TEST_F(RenderDebugDraw, LinesAppearAfterTheFrameInTheirColours) {
    for (uint32_t word : {uint32_t{kSystemDisableShader}, uint32_t{0}}) {
        SCOPED_TRACE(word);
        Open(word);
        const nVector red{1.0f, 0.0f, 0.0f, 1.0f};
        renderer.DrawLine(nVector(-3.0f, 0.0f, 0.0f), nVector(3.0f, 0.0f, 0.0f), &red);
        renderer.DrawLine(nVector(0.0f, 1.0f, 0.0f), nVector(0.0f, 3.0f, 0.0f), nullptr);
        EXPECT_EQ(renderer.GetLineCount(), 2);
        Frame(0.0f, 0.0f, 1.0f);
        EXPECT_EQ(renderer.GetLineCount(), 0);
        int cx, cy, top_x, top_y;
        Project(nVector(1.5f, 0.0f, 0.0f), &cx, &cy);
        Project(nVector(0.0f, 2.0f, 0.0f), &top_x, &top_y);
        auto window = ReadWindow();
        EXPECT_TRUE(AnyIn(window, cx - 1, cy - 2, cx + 1, cy + 2, {255, 0, 0, 255}));
        EXPECT_TRUE(AnyIn(window, top_x - 2, top_y - 1, top_x + 2, top_y + 1, {255, 255, 255, 255}));
        // Drawn once: the next frame is clear.
        Frame(0.0f, 0.0f, 1.0f);
        window = ReadWindow();
        EXPECT_FALSE(AnyIn(window, cx - 1, cy - 2, cx + 1, cy + 2, {255, 0, 0, 255}));
        EXPECT_NO_GL_ERROR();
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
}

TEST_F(RenderDebugDraw, TheLineBeyondTheCapacityIsDroppedAndLoggedOnce) {
    Open(kSystemDisableShader);
    const std::string full =
        "[!] The line display list is full, please increase its capacity or flush it more "
        "frequently.\n";
    const nVector red{1.0f, 0.0f, 0.0f, 1.0f};
    const nVector behind(0.0f, 0.0f, -50.0f); // behind the camera: draws nothing
    int cx, cy;
    Project(nVector(1.5f, 0.0f, 0.0f), &cx, &cy);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        for (int i = 0; i < nRenderer::kLineListCapacity; ++i)
            renderer.DrawLine(behind, behind, nullptr);
        renderer.DrawLine(nVector(-3.0f, 0.0f, 0.0f), nVector(3.0f, 0.0f, 0.0f), &red);
        Frame();
        EXPECT_FALSE(AnyIn(ReadWindow(), cx - 1, cy - 2, cx + 1, cy + 2, {255, 0, 0, 255}));
        EXPECT_EQ(log.Count(full), 1);
    }
    // After the flush the list takes lines again.
    renderer.DrawLine(nVector(-3.0f, 0.0f, 0.0f), nVector(3.0f, 0.0f, 0.0f), &red);
    Frame();
    EXPECT_TRUE(AnyIn(ReadWindow(), cx - 1, cy - 2, cx + 1, cy + 2, {255, 0, 0, 255}));
    EXPECT_EQ(log.Count(full), 1);
}

// --- Triangles ---------------------------------------------------------------------------------

TEST_F(RenderDebugDraw, TriangleColourAndFlags) {
    Open(kSystemDisableShader);
    // Clockwise on screen: the side the renderer shows.
    const nVector a(-3.0f, -3.0f, 0.0f), b(0.0f, 3.0f, 0.0f), c(3.0f, -3.0f, 0.0f);
    const nVector half_red{1.0f, 0.0f, 0.0f, 0.5f};
    const nVector green{0.0f, 1.0f, 0.0f, 1.0f};
    const struct {
        const char* name;
        bool reversed;       // wound the other way
        const nVector* colour;
        int flags;
        float clear_depth;
        Pixel want;
    } cases[] = {
        {"no colour is black", false, nullptr, 0, 1.0f, {0, 0, 0, 255}},
        {"blended", false, &half_red, 0, 1.0f, {128, 0, 128, 191}},
        {"additive", false, &half_red, kMaterialAdditive, 1.0f, {128, 0, 255, 255}},
        {"back side culled", true, &green, 0, 1.0f, {0, 0, 255, 255}},
        {"double-sided", true, &green, kMaterialDoubleSided, 1.0f, {0, 255, 0, 255}},
        {"behind the depth", false, &green, 0, 0.0f, {0, 0, 255, 255}},
        {"always passes", false, &green, kMaterialNoZTest, 0.0f, {0, 255, 0, 255}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Clear(0.0f, 0.0f, 1.0f, t.clear_depth);
        if (t.reversed)
            renderer.DrawTriangle(a, c, b, t.colour, nullptr, nullptr, t.flags);
        else
            renderer.DrawTriangle(a, b, c, t.colour, nullptr, nullptr, t.flags);
        EXPECT_NO_GL_ERROR();
        EXPECT_TRUE(Near(gltest::ReadPixel(128, 120), t.want, 2));
        GLint func = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &func);
        EXPECT_EQ(func, GL_LEQUAL) << "the depth state is put back";
    }
    // Depth writes: a farther triangle hides behind the first, unless the
    // first left the depth alone.
    const nVector far_a(-3.0f, -3.0f, 5.0f), far_b(0.0f, 3.0f, 5.0f), far_c(3.0f, -3.0f, 5.0f);
    for (int flags : {0, int{kMaterialNoZWrite}}) {
        SCOPED_TRACE(flags);
        Clear(0.0f, 0.0f, 1.0f);
        renderer.DrawTriangle(a, b, c, nullptr, nullptr, nullptr, flags);
        renderer.DrawTriangle(far_a, far_b, far_c, &green, nullptr, nullptr, 0);
        EXPECT_TRUE(Near(gltest::ReadPixel(128, 120), flags ? Pixel{0, 255, 0, 255}
                                                            : Pixel{0, 0, 0, 255}, 2));
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask, GL_TRUE);
    }
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderDebugDraw, TexturedTriangleShowsItsTexture) {
    Open(kSystemDisableShader);
    // Two texels: red on the left, green on the right.
    nSharedPtr<nTexture> texture(new nTexture(&engine));
    nGL3Renderer::GL_TextureData data;
    glGenTextures(1, &data.name);
    glBindTexture(GL_TEXTURE_2D, data.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const Pixel texels[2] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture->SetRenderData(&data);
    const nVector white{1.0f, 1.0f, 1.0f, 1.0f};
    const nVector a(-3.0f, -3.0f, 0.0f), b(0.0f, 3.0f, 0.0f), c(3.0f, -3.0f, 0.0f);
    const struct {
        float u;
        Pixel want;
    } cases[] = {{0.25f, {255, 0, 0, 255}}, {0.75f, {0, 255, 0, 255}}};
    for (const auto& t : cases) {
        Clear(0.0f, 0.0f, 1.0f);
        const nVector2 uv[3] = {{t.u, 0.5f}, {t.u, 0.5f}, {t.u, 0.5f}};
        renderer.DrawTriangle(a, b, c, &white, uv, texture.Get(), 0);
        EXPECT_TRUE(Near(gltest::ReadPixel(128, 120), t.want, 2)) << t.u;
        EXPECT_EQ(renderer.GetTextureUnitState(0), 0u) << "unit 0 is released";
    }
    // A texture without GPU data draws in the colour alone.
    nSharedPtr<nTexture> bare(new nTexture(&engine));
    Clear(0.0f, 0.0f, 1.0f);
    const nVector2 uv[3] = {{0.25f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.5f}};
    renderer.DrawTriangle(a, b, c, &white, uv, bare.Get(), 0);
    EXPECT_TRUE(Near(gltest::ReadPixel(128, 120), {255, 255, 255, 255}, 2));
    EXPECT_NO_GL_ERROR();
    texture->SetRenderData(nullptr);
    glDeleteTextures(1, &data.name);
}

TEST_F(RenderDebugDraw, SolidBoxShowsFromEverySide) {
    Open(kSystemDisableShader);
    const nVector blue{0.0f, 0.0f, 1.0f, 1.0f};
    for (float angle : {0.0f, 1.2f, 2.5f, 4.0f}) {
        SCOPED_TRACE(angle);
        nOrientedBox box;
        box.size = nVector(3.0f, 3.0f, 3.0f);
        box.rotation = nMatrix3::RotationY(angle);
        Clear(0.0f, 0.0f, 0.0f);
        renderer.DrawOrientedBoxSolid(box, &blue, 0);
        EXPECT_TRUE(Near(gltest::ReadPixel(128, 128), {0, 0, 255, 255}, 2));
    }
    EXPECT_NO_GL_ERROR();
}

// --- Text --------------------------------------------------------------------------------------

class RenderWrite : public RenderDebugDraw {
protected:
    // A font of one glyph 'A' on one white page: the glyph is a solid
    // rectangle, as wide as its advance.
    void MakeFont(const std::string& extra_glyphs = "", int pages = 1) {
        std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
        tga.insert(tga.end(), 16, 255);
        ASSERT_TRUE(PutMemoryFile("debugdraw_page_00.tga", tga.data(), tga.size()));
        const std::string description =
            "<NML=1.0>\n<Font=<Common=<Height=8><PageCount=" + std::to_string(pages) +
            ">><Char=<Id=65><U=0><V=0><W=0.25><H=0.25><Step=0.25><Page=0>>" + extra_glyphs +
            ">\n";
        ASSERT_TRUE(PutMemoryFile("debugdraw_font.nml",
                                  reinterpret_cast<const uint8_t*>(description.data()),
                                  description.size()));
        ASSERT_TRUE(font.Load("debugdraw_font.nml", "debugdraw_page"));
        // The engine's own renderer is the null one: the page reaches GL here.
        ASSERT_NE(font.GetPageTexture(0), nullptr);
        ASSERT_TRUE(renderer.SetupTexture(font.GetPageTexture(0)));
    }
    void TearDown() override {
        if (font.GetPageCount() > 0 && font.GetPageTexture(0))
            renderer.FreeTexture(font.GetPageTexture(0));
        font.Clear();
        RenderDebugDraw::TearDown();
    }
    // Columns and rows of the window the colour covers (lit pixels).
    struct Span {
        int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
        int count = 0;
    };
    static Span Lit(const std::vector<Pixel>& window, int x0 = 0, int x1 = gltest::kSize - 1) {
        Span s;
        for (int y = 0; y < gltest::kSize; ++y)
            for (int x = x0; x <= x1; ++x)
                if (window[y * gltest::kSize + x].g > 128) {
                    s.x0 = std::min(s.x0, x);
                    s.x1 = std::max(s.x1, x);
                    s.y0 = std::min(s.y0, y);
                    s.y1 = std::max(s.y1, y);
                    ++s.count;
                }
        return s;
    }
    nRasterFont font{&engine};
};

TEST_F(RenderWrite, GlyphsLandWhereTheyArePlaced) {
    Open(kSystemDisableShader);
    MakeFont();
    // At size 1 a glyph is 0.25 x 0.25 in device units: 32 x 32 pixels; its
    // advance is 0.125 of the screen, 32 pixels.
    const struct {
        const char* name;
        const char* text;
        float x, y;
        int alignment;
        int x0, x1, y0, y1; // the lit rectangle, rows counted from the bottom
    } cases[] = {
        {"left", "A", 0.25f, 0.25f, kAlignLeft, 64, 95, 160, 191},
        // The missing glyphs (bytes above 0x7f too) take no room.
        {"missing glyphs", "A\xE9z\x80" "A", 0.25f, 0.25f, kAlignLeft, 64, 127, 160, 191},
        // Line height 8 x size 1 x 0.5 would leave the screen; size 0.5 in
        // the next row.
        {"middle", "AA", 0.5f, 0.5f, kAlignMiddle, 96, 159, 96, 127},
        {"right", "AA", 0.25f, 0.5f, kAlignRight, 128, 191, 96, 127},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Clear(0.0f, 0.0f, 0.0f);
        renderer.Write(&font, t.text, t.x, t.y, 1.0f, false, t.alignment, nullptr);
        EXPECT_NO_GL_ERROR();
        const Span s = Lit(ReadWindow());
        EXPECT_NEAR(s.x0, t.x0, 1);
        EXPECT_NEAR(s.x1, t.x1, 1);
        EXPECT_NEAR(s.y0, t.y0, 1);
        EXPECT_NEAR(s.y1, t.y1, 1);
        EXPECT_NEAR(s.count, (t.x1 - t.x0 + 1) * (t.y1 - t.y0 + 1), 70) << "solid";
    }
    // "A\nA" at size 0.0625: the line height of 8 pixels on a 2-pixel page
    // is 4 page units, so the second line is 4 x 0.0625 x 0.5 = 0.125 of the
    // screen lower, 32 rows.
    Clear(0.0f, 0.0f, 0.0f);
    renderer.Write(&font, "A\nA", 0.5f, 0.25f, 0.0625f, false, kAlignLeft, nullptr);
    const Span first = Lit(ReadWindow());
    EXPECT_EQ(first.x0, 128);
    EXPECT_NEAR(first.y1 - first.y0, 32 + 1, 1) << "two glyphs two lines apart";
    EXPECT_NEAR(first.count, 2 * 2 * 2, 2);
    // The colour given, and the state put back.
    Clear(0.0f, 0.0f, 0.0f);
    const nVector yellow{1.0f, 1.0f, 0.0f, 1.0f};
    renderer.Write(&font, "A", 0.25f, 0.25f, 1.0f, false, kAlignLeft, &yellow);
    EXPECT_TRUE(Near(gltest::ReadPixel(80, 175), {255, 255, 0, 255}));
    GLint func = 0, mode = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_LEQUAL);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(static_cast<uint32_t>(mode), renderer.GetMatrixMode());
    EXPECT_EQ(renderer.GetTextureUnitState(0), 0u);
    EXPECT_NO_GL_ERROR();
}

// The profiler's font: "A\nB" puts B right under A, one line of the font
// lower, at the profiler's size and at full size, however it is aligned.
TEST_F(RenderWrite, ANewLineStartsRightUnderTheLineBefore) {
    Open(kSystemDisableShader);
    AddSearchPath(nString(OV_EXAMPLES_DIR));
    ASSERT_TRUE(font.Load("fonts/arial.nml", "fonts/arial"));
    ASSERT_NE(font.GetPageTexture(0), nullptr);
    ASSERT_TRUE(renderer.SetupTexture(font.GetPageTexture(0)));
    // 16 pixels of a 128-pixel page: a line is 0.125 x size x 0.5 of the
    // screen, 16 x size rows of the window.
    const float top = gltest::kSize * (1.0f - 0.1f);
    for (const float size : {1.0f, 0.375f})
        for (const int alignment : {kAlignLeft, kAlignMiddle, kAlignRight}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", alignment " +
                         std::to_string(alignment));
            Clear(0.0f, 0.0f, 0.0f);
            renderer.Write(&font, "A\nB", 0.3f, 0.1f, size, false, alignment, nullptr);
            EXPECT_NO_GL_ERROR();
            const std::vector<Pixel> window = ReadWindow();
            const float line = 16.0f * size;
            // The lit columns of the rows [low, high): glyphs drawn smaller
            // than their page are filtered down to greys.
            const auto band = [&](float low, float high) {
                Span s;
                for (int y = 0; y < gltest::kSize; ++y)
                    for (int x = 0; x < gltest::kSize; ++x)
                        if (y >= low && y < high && window[y * gltest::kSize + x].g > 32) {
                            s.x0 = std::min(s.x0, x);
                            s.x1 = std::max(s.x1, x);
                            ++s.count;
                        }
                return s;
            };
            const Span a = band(top - line, top + 1.0f);
            const Span b = band(top - 2.0f * line, top - line);
            ASSERT_GT(a.count, 0) << "A";
            ASSERT_GT(b.count, 0) << "B";
            EXPECT_EQ(band(0.0f, gltest::kSize).count, a.count + b.count)
                << "nothing lit elsewhere";
            // Both lines start at the line start, or are centred on it.
            if (alignment == kAlignMiddle)
                EXPECT_NEAR(a.x0 + a.x1, b.x0 + b.x1, 3);
            else
                EXPECT_NEAR(a.x0, b.x0, 2);
        }
}

TEST_F(RenderWrite, BadTextAndFontsDrawNothingAndLeaveNoError) {
    Open(kSystemDisableShader);
    // A glyph on page 1, which has no texture, and one on page 0.
    MakeFont("<Char=<Id=66><W=0.25><H=0.25><Step=0.25><Page=1>>", 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        nRasterFont* font;
        const char* text;
        float x, y, size;
    } cases[] = {
        {"no font", nullptr, "A", 0.25f, 0.25f, 1.0f},
        {"no text", &font, nullptr, 0.25f, 0.25f, 1.0f},
        {"empty text", &font, "", 0.25f, 0.25f, 1.0f},
        {"page without a texture", &font, "B", 0.25f, 0.25f, 1.0f},
        {"high bytes only", &font, "\xff\x80\xC3\xA9", 0.25f, 0.25f, 1.0f},
        {"nan x", &font, "AAA", nan, 0.25f, 1.0f},
        {"infinite y", &font, "AAA", 0.25f, inf, 1.0f},
        {"nan size", &font, "AAA", 0.25f, 0.25f, nan},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Clear(0.0f, 0.0f, 0.0f);
        for (int alignment : {kAlignLeft, kAlignMiddle, kAlignRight})
            renderer.Write(t.font, t.text, t.x, t.y, t.size, true, alignment, nullptr);
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Lit(ReadWindow()).count, 0);
    }
    // A glyph whose page has no texture still takes its room: the A after
    // it sits one advance on.
    Clear(0.0f, 0.0f, 0.0f);
    renderer.Write(&font, "BA", 0.25f, 0.25f, 1.0f, false, kAlignLeft, nullptr);
    const Span s = Lit(ReadWindow());
    EXPECT_NEAR(s.x0, 96, 1);
    EXPECT_NEAR(s.x1, 127, 1);
    // A huge size draws what is still a number and errs not.
    Clear(0.0f, 0.0f, 0.0f);
    renderer.Write(&font, "A\nA", 0.0f, 0.0f, 1e30f, true, kAlignMiddle, nullptr);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderWrite, StatisticsDrawTheirTitleOverItsShadow) {
    Open(kSystemDisableShader);
    // 'R' begins the title and the first line.
    MakeFont("<Char=<Id=82><W=0.25><H=0.25><Step=0.25><Page=0>>");
    Clear(0.0f, 0.0f, 1.0f);
    const float end = renderer.DrawStatistics(&font, 0.1f, 0.1f);
    EXPECT_NEAR(end, 0.1f + 9.0f * 0.0225f, 1e-5f);
    EXPECT_NO_GL_ERROR();
    // The title's R: 0.25 x 0.375 device units, 12 pixels, from (0.1, 0.1).
    EXPECT_TRUE(Near(gltest::ReadPixel(31, 228), {191, 128, 255, 255}, 2));
    // Its shadow shows one pixel right of it, black.
    EXPECT_TRUE(Near(gltest::ReadPixel(38, 228), {0, 0, 0, 255}, 2));
    // Nothing on the rest of the screen.
    EXPECT_TRUE(Near(gltest::ReadPixel(200, 100), {0, 0, 255, 255}, 2));
}

// --- Statistics over a frame -------------------------------------------------------------------

TEST_F(RenderDebugDraw, FramesCountTheirPasses) {
    Open(kSystemDisableShader);
    renderer.ResetStatistics();
    Frame();
    EXPECT_EQ(renderer.GetStatistics().queue_passes, 2) << "opaque and transparent";
    Frame();
    EXPECT_EQ(renderer.GetStatistics().queue_passes, 4);
    renderer.ResetStatistics();
    EXPECT_EQ(renderer.GetStatistics().queue_passes, 0);
}

// --- Debug quads and overlay ---------------------------------------------------------------------

TEST_F(RenderDebugDraw, DebugQuadDrawsNothingOnTheFixedFunctionPath) {
    Open(kSystemDisableShader);
    nSharedPtr<nTexture> texture(new nTexture(&engine));
    nGL3Renderer::GL_TextureData data;
    glGenTextures(1, &data.name);
    texture->SetRenderData(&data);
    Clear(0.0f, 0.0f, 1.0f);
    renderer.DrawDebugQuad(texture.Get(), -1.0f, -1.0f, 2.0f, 2.0f, true);
    EXPECT_TRUE(Near(gltest::ReadPixel(128, 128), {0, 0, 255, 255}));
    // The frame's overlay draws no map quads either.
    renderer.SetSystemWord(kSystemDisableShader | kSystemEnableDebug);
    Frame(0.0f, 0.0f, 1.0f);
    EXPECT_TRUE(Near(gltest::ReadPixel(20, 20), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(gltest::ReadPixel(40, 200), {0, 0, 255, 255}));
    texture->SetRenderData(nullptr);
    glDeleteTextures(1, &data.name);
    EXPECT_NO_GL_ERROR();
}

// Fills a GL texture's level 0 with one colour or a depth: 0.5, or the
// depth given for each texel's place across (0 to 1).
void Fill(nTexture* texture, Pixel colour, bool depth, float (*depth_across)(float) = nullptr) {
    ASSERT_NE(texture, nullptr);
    auto* data = dynamic_cast<nGL3Renderer::GL_TextureData*>(texture->GetRenderData());
    ASSERT_NE(data, nullptr);
    glBindTexture(GL_TEXTURE_2D, data->name);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    if (depth) {
        std::vector<float> texels(size_t(w) * size_t(h), 0.5f);
        if (depth_across)
            for (size_t i = 0; i < texels.size(); ++i)
                texels[i] = depth_across((float(i % size_t(w)) + 0.5f) / float(w));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
    } else {
        std::vector<Pixel> texels(size_t(w) * size_t(h), colour);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A shadow map as the lights leave it, comparing depths: its quad shows
// the depths it holds, a ramp from black on the left to white on the right,
// and the map compares again afterwards.
TEST_F(RenderDebugDraw, AShadowMapQuadShowsItsDepths) {
    Open(0);
    if (!renderer.GetShadowMap(0)) renderer.CreateShadowMaps();
    nTexture* map = renderer.UseShadowMap(0);
    ASSERT_NE(map, nullptr);
    ASSERT_NO_FATAL_FAILURE(Fill(map, {}, true, [](float across) { return across; }));
    Clear(0.0f, 0.0f, 1.0f);
    renderer.DrawDebugQuad(map, -1.0f, -1.0f, 2.0f, 2.0f, true);
    EXPECT_NO_GL_ERROR();
    for (const float at : {0.1f, 0.5f, 0.9f}) {
        SCOPED_TRACE(at);
        const Pixel p = gltest::ReadPixel(static_cast<int>(at * gltest::kSize), 128);
        const auto level = static_cast<uint8_t>(at * 255.0f);
        EXPECT_TRUE(Near(p, {level, level, level, 255}, 8));
    }
    glBindTexture(GL_TEXTURE_2D,
                  dynamic_cast<nGL3Renderer::GL_TextureData*>(map->GetRenderData())->name);
    GLint mode = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(mode, GL_COMPARE_R_TO_TEXTURE);
}

TEST_F(RenderDebugDraw, OverlayShowsTheMapsAndTheLightVolumesAsWireframes) {
    Open(kSystemEnableDebug);
    if (!renderer.GetShadowMap(0)) renderer.CreateShadowMaps();
    for (int i = 0; i < nGL3Renderer::kShadowMapCount; ++i)
        ASSERT_NE(renderer.GetShadowMap(i), nullptr) << i;
    // A point light and a spot light right of the map views.
    nLight point(&engine), spot(&engine);
    point.SetType(kLightPoint);
    point.SetVolumeRange(0.8f);
    point.SetMatrix(nMatrix4::FromTranslation(2.5f, 0.0f, 0.0f), false, false);
    point.Update();
    spot.SetType(kLightSpot);
    spot.SetVolumeRange(2.0f);
    spot.SetMatrix(nMatrix4::FromTranslation(2.5f, 2.5f, 0.0f), false, false);
    spot.Update();
    ASSERT_TRUE(renderer.SetupLight(&point));
    ASSERT_TRUE(renderer.SetupLight(&spot));
    Lights lights;
    lights.items = {&point, &spot};
    lights.endless = true; // the overlay's requests stay within their bound
    renderer.SetPropertyRequestCallback(&Lights::Answer, &lights);

    // The frame without the overlay, then with it, each over a window
    // cleared to blue.
    renderer.SetSystemWord(0);
    Clear(0.0f, 0.0f, 0.5f);
    Frame(0.0f, 0.0f, 0.0f);
    const std::vector<Pixel> plain = ReadWindow();
    const int requests_without = lights.requests;
    renderer.SetSystemWord(kSystemEnableDebug);
    renderer.ResetStatistics();
    renderer.ClearFrame(0.0f, 0.0f, 0.0f, 1.0f, false);
    const Pixel map_colours[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    for (int i = 0; i < 4; ++i)
        Fill(renderer.GetRenderMap(nGL3Renderer::kMapAttr0 + i), map_colours[i], false);
    // As a light's pass takes a shadow map: with its level made.
    for (int i = 0; i < nGL3Renderer::kShadowMapCount; ++i)
        Fill(renderer.UseShadowMap(i), {}, true);
    // The overlay alone, as the frame's passes would draw over the maps.
    Clear(0.0f, 0.0f, 0.0f);
    renderer.DrawDebugOverlay();
    EXPECT_NO_GL_ERROR();
    EXPECT_EQ(renderer.GetStatistics().lights_processed, 0) << "the overlay lights nothing";
    EXPECT_LE(lights.requests - requests_without, 2 / 8 + 1) << "bounded requests";
    const std::vector<Pixel> overlay = ReadWindow();

    // The four map views at their places (device units to pixels).
    const struct {
        float x, y;
    } views[] = {{-0.9f, 0.4f}, {-0.9f, -0.2f}, {-0.3f, 0.4f}, {-0.3f, -0.2f}};
    const auto pixel = [](float ndc) { return static_cast<int>((ndc + 1.0f) * 0.5f * gltest::kSize); };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int x = pixel(views[i].x + 0.25f), y = pixel(views[i].y + 0.25f);
        EXPECT_TRUE(gltest::NearPixel(overlay[y * gltest::kSize + x], map_colours[i], 3));
    }
    // The volumes as wireframes: lit along their edges, not filled.
    int px, py;
    Project(nVector(2.5f, 0.0f, 0.0f), &px, &py);
    int lit = 0, inside = 0;
    for (int y = py - 12; y <= py + 12; ++y)
        for (int x = px - 12; x <= px + 12; ++x) {
            ++inside;
            if (overlay[y * gltest::kSize + x].r > 128) ++lit;
        }
    EXPECT_GT(lit, 10) << "the sphere's edges show";
    EXPECT_LT(lit, inside / 2) << "and only its edges";
    Project(nVector(2.5f, 2.5f, 0.0f), &px, &py);
    EXPECT_TRUE(AnyIn(overlay, px - 12, py - 12, px + 12, py + 12, {255, 255, 255, 255}))
        << "the spot light's pyramid";

    // The frame with EnableDebug puts the six shadow maps along the bottom,
    // left to right, 0.4 wide with gaps of 0.05.
    Clear(0.0f, 0.0f, 0.5f);
    Frame(0.0f, 0.0f, 0.0f);
    const std::vector<Pixel> framed = ReadWindow();
    const int bottom = pixel(-0.7f);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const float left = -0.9f + 0.45f * static_cast<float>(i);
        const int x = std::min(pixel(left + 0.05f), gltest::kSize - 1);
        const Pixel got = framed[bottom * gltest::kSize + x];
        const Pixel was = plain[bottom * gltest::kSize + x];
        EXPECT_FALSE(Near(got, was, 8)) << "the map quad";
        const int gap = pixel(left + 0.425f);
        if (gap < gltest::kSize) {
            EXPECT_TRUE(Near(framed[bottom * gltest::kSize + gap],
                             plain[bottom * gltest::kSize + gap], 8))
                << "the gap after it";
        }
    }
    const int above = pixel(-0.45f);
    EXPECT_TRUE(Near(framed[above * gltest::kSize + pixel(-0.7f)],
                     plain[above * gltest::kSize + pixel(-0.7f)], 8))
        << "nothing above the row";
    renderer.SetPropertyRequestCallback(nullptr, nullptr);
    renderer.FreeLight(&point);
    renderer.FreeLight(&spot);
}

} // namespace
