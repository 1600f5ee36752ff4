// Raster fonts: the NML description, its TGA pages loaded through the texture
// cache, and the widths the renderer's Write lays text out with.
#include "cache_fixture.h"
#include "engine/font.h"
#include "engine/renderer.h"
#include "engine/texture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RasterFont : public cachetest::CacheFixture {
protected:
    RasterFont() {
        // Two small pages of our own; the glyphs are rectangles on them.
        Put("page_00.tga", cachetest::Tga(16, 8, 255, 255, 255, 255));
        Put("page_01.tga", cachetest::Tga(8, 8, 0, 0, 0, 255));
    }

    // A description with the header's children and the Char tags given.
    std::string Describe(const std::string& header, const std::string& chars) {
        return Put("font.nml", "<NML=1.0>\n<Font=<Common=" + header + ">" + chars + ">\n");
    }

    static std::string Char(int id, float step, int page = -1) {
        std::string text = "<Char=<Id=" + std::to_string(id) + "><U=0.25><V=0.5><W=0.125>" +
                           "<H=0.75><OffsetU=1.5><OffsetV=-2.0><Step=" + std::to_string(step) + ">";
        if (page >= 0) text += "<Page=" + std::to_string(page) + ">";
        return text + ">";
    }

    nRasterFont font{&engine};
};

TEST_F(RasterFont, LoadsGlyphsAndPages) {
    Describe("<Height=16><BaseLine=12><PageCount=2><Style=\"bold\">",
             Char(' ', 4.0f) + Char('A', 10.0f, 1) + Char(200, 7.0f) + "<Kerning=<Id=1>>");
    ASSERT_TRUE(font.Load("font.nml", "page"));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "[*] Unexpected tag in font description header ('Style').\n"});
    EXPECT_STREQ(font.GetName().CStr(), "font.nml");
    EXPECT_EQ(font.GetHeight(), 16);
    EXPECT_EQ(font.GetBaseLine(), 12);

    const nRasterGlyph* a = font.GetGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->u, 0.25f);
    EXPECT_FLOAT_EQ(a->v, 0.5f);
    EXPECT_FLOAT_EQ(a->w, 0.125f);
    EXPECT_FLOAT_EQ(a->h, 0.75f);
    EXPECT_FLOAT_EQ(a->offset_u, 1.5f);
    EXPECT_FLOAT_EQ(a->offset_v, -2.0f);
    EXPECT_FLOAT_EQ(a->step, 10.0f);
    EXPECT_EQ(a->page, 1);
    EXPECT_EQ(font.GetGlyph(' ')->page, 0);
    // Codes from 128 up index the table as the bytes they are.
    ASSERT_NE(font.GetGlyph(200), nullptr);
    EXPECT_FLOAT_EQ(font.GetGlyph(200)->step, 7.0f);
    EXPECT_EQ(font.GetGlyph('B'), nullptr);

    ASSERT_EQ(font.GetPageCount(), 2u);
    ASSERT_NE(font.GetPageTexture(0), nullptr);
    ASSERT_NE(font.GetPageTexture(1), nullptr);
    EXPECT_EQ(font.GetPageTexture(0)->GetWidth(), 16u);
    EXPECT_EQ(font.GetPageTexture(1)->GetWidth(), 8u);
    EXPECT_EQ(font.GetPageTexture(2), nullptr);
    // The pages are the cache's textures, shared.
    EXPECT_EQ(engine.LoadTexture("page_01.tga"), font.GetPageTexture(1));

    // A later load starts from nothing.
    Describe("<Height=8>", Char('B', 3.0f));
    ASSERT_TRUE(font.Load("font.nml", "page"));
    EXPECT_EQ(font.GetGlyph('A'), nullptr);
    EXPECT_NE(font.GetGlyph('B'), nullptr);
    EXPECT_EQ(font.GetPageCount(), 1u);
}

TEST_F(RasterFont, SkipsGlyphsItCannotPlace) {
    struct Case {
        std::string chars;
        std::vector<std::string> lines;
        std::vector<int> valid;
    };
    const std::string space = Char(' ', 4.0f);
    const std::string bad_page = "[*] Invalid glyph page in font 'font.nml' (Glyph #65), skipping.\n";
    const std::string bad_id = "[*] Glyph with no or invalid ID in font 'font.nml', skipping.\n";
    const std::vector<Case> cases = {
        {space + Char('A', 1.0f, 2), {bad_page}, {' '}},
        {space + "<Char=<Id=65><Page=-1>>", {bad_page}, {' '}},
        {space + "<Char=<Id=65><Page=\"one\">>", {bad_page}, {' '}},
        // A glyph defined again takes the later definition, here a refused one.
        {space + Char('A', 1.0f, 1) + Char('A', 1.0f, 5), {bad_page}, {' '}},
        {space + "<Char=<U=1.0>>" + "<Char=<Id=\"A\">>", {bad_id, bad_id}, {' '}},
        {space + Char(300, 1.0f) + Char(-1, 1.0f) + Char(256, 1.0f), {}, {' '}},
        {Char('A', 1.0f), {"[*] No space character in font 'font.nml'.\n"}, {'A'}},
    };
    for (const Case& c : cases) {
        Describe("<PageCount=2>", c.chars);
        log.Clear();
        EXPECT_TRUE(font.Load("font.nml", "page")) << c.chars;
        EXPECT_EQ(log.Lines(), c.lines) << c.chars;
        std::vector<int> valid;
        for (int code = 0; code < 256; ++code) {
            if (font.GetGlyph(static_cast<uint8_t>(code))) valid.push_back(code);
        }
        EXPECT_EQ(valid, c.valid) << c.chars;
    }
}

TEST_F(RasterFont, RefusedDescriptionsLeaveTheFontCleared) {
    struct Case {
        const char* file;
        std::string text;
        std::string line;
    };
    const std::string glyphs = Char(' ', 4.0f) + Char('A', 2.0f);
    const std::vector<Case> cases = {
        {"missing.nml", "", "[!] Failed to load raster font description file 'missing.nml'.\n"},
        {"font.nml", "<NML=1.0>\n<Font=" + glyphs + ">\n",
         "[!] Missing base tag in font description ('font.nml').\n"},
        {"font.nml", "<NML=1.0>\n<Font=<Common=<PageCount=100000000>>" + glyphs + ">\n",
         "[!] Invalid page count 100000000 in font description ('font.nml').\n"},
        {"font.nml", "<NML=1.0>\n<Font=<Common=<PageCount=-2>>" + glyphs + ">\n",
         "[!] Invalid page count -2 in font description ('font.nml').\n"},
    };
    for (const Case& c : cases) {
        Describe("<PageCount=2>", glyphs);
        ASSERT_TRUE(font.Load("font.nml", "page"));
        if (!c.text.empty()) Put(c.file, c.text);
        log.Clear();
        EXPECT_FALSE(font.Load(c.file, "page")) << c.text;
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_EQ(font.GetPageCount(), 0u);
        EXPECT_EQ(font.GetGlyph(' '), nullptr);
        EXPECT_EQ(font.GetGlyph('A'), nullptr);
    }
}

TEST_F(RasterFont, MeasuresLinesByTheirSteps) {
    Describe("<PageCount=1>", Char(' ', 4.0f) + Char('A', 10.0f) + Char('B', 6.0f) +
                                  Char(233, 5.0f));
    ASSERT_TRUE(font.Load("font.nml", "page"));
    const char* text = "AB A\nBB\xE9zz\n";
    const char* next = nullptr;
    EXPECT_FLOAT_EQ(font.GetLineWidth(text, &next), 30.0f);
    EXPECT_EQ(next, text + 5);
    // Characters without a glyph take no room; 0xE9 is glyph 233.
    EXPECT_FLOAT_EQ(font.GetLineWidth(next, &next), 17.0f);
    EXPECT_EQ(next, text + 11);
    EXPECT_FLOAT_EQ(font.GetLineWidth(next, &next), 0.0f);
    EXPECT_EQ(next, text + 11);
    EXPECT_FLOAT_EQ(font.GetTextWidth(text), 30.0f);
    EXPECT_FLOAT_EQ(font.GetTextWidth("B\nAA\nB"), 20.0f);
    EXPECT_FLOAT_EQ(font.GetTextWidth(""), 0.0f);
}

TEST_F(RasterFont, RendererLoadsWriterFonts) {
    Describe("<PageCount=2>", Char(' ', 4.0f) + Char('A', 10.0f, 1));
    std::unique_ptr<nRasterFont> loaded(renderer.LoadWriterFont("font.nml", "page"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetEngine(), &engine);
    EXPECT_NE(loaded->GetGlyph('A'), nullptr);
    EXPECT_NE(loaded->GetPageTexture(1), nullptr);
    EXPECT_EQ(renderer.LoadWriterFont("missing.nml", "page"), nullptr);
}

} // namespace
