// The font system: opening on the default font, loading TrueType files by
// their bare name, and measuring one line of text.
#include "font_fixture.h"
#include "foundation/system.h"
#include "text/font.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using fonttest::DejaVuSans;
using fonttest::FontFixture;

class FontSystem : public FontFixture {};

TEST_F(FontSystem, OpensOnlyWithTheDefaultFont) {
    EXPECT_FALSE(OpenFontSystem());
    EXPECT_TRUE(log.Has("[!] Failed to open default system font.\n"));
    EXPECT_FALSE(IsFontSystemOpen());
    EXPECT_EQ(GetDefaultSystemFont(), nullptr);
    // A closed system loads nothing, even a good file.
    Put("sans.ttf", DejaVuSans());
    EXPECT_EQ(LoadSystemFont("sans.ttf"), nullptr);

    nWindowSystemFont* font = OpenWithDejaVu();
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->GetName().CStr(), "default");
    EXPECT_TRUE(font->HasKerning());
    EXPECT_TRUE(log.Has("Font 'default.ttf' loaded as 'default'.\n"));
    // The default font is kept apart from the loaded ones.
    EXPECT_EQ(FindSystemFont("default"), nullptr);

    log.Clear();
    EXPECT_TRUE(OpenFontSystem());
    EXPECT_EQ(GetDefaultSystemFont(), font);
    EXPECT_TRUE(log.Lines().empty());

    CloseFontSystem();
    CloseFontSystem();
    EXPECT_FALSE(IsFontSystemOpen());
    EXPECT_EQ(GetDefaultSystemFont(), nullptr);
}

TEST_F(FontSystem, KnowsFontsByTheirBareName) {
    ASSERT_NE(OpenWithDejaVu(), nullptr);
    Put("fonts/Sans.ttf", DejaVuSans());
    Put("other/Sans.ttf", DejaVuSans());

    nWindowSystemFont* font = LoadSystemFont("fonts/Sans.ttf");
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->GetName().CStr(), "Sans");
    EXPECT_TRUE(log.Has("Font 'fonts/Sans.ttf' loaded as 'Sans'.\n"));
    EXPECT_EQ(FindSystemFont("Sans"), font);

    // The same bare name is loaded once, whatever folder it comes from; a
    // second load says so.
    for (const char* path : {"fonts/Sans.ttf", "other/Sans.ttf", "fonts\\Sans.ttf"}) {
        log.Clear();
        EXPECT_EQ(LoadSystemFont(path), nullptr) << path;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("[*] Font '") + path +
                                                        "' is not loaded again: a font named "
                                                        "'Sans' is loaded already.\n"});
    }
    EXPECT_EQ(FindSystemFont("Sans"), font);
}

TEST_F(FontSystem, RefusesFilesThatAreNoFont) {
    ASSERT_NE(OpenWithDejaVu(), nullptr);
    Put("text.ttf", "This is not a TrueType file.");
    Put("cut.ttf", DejaVuSans().substr(0, 200));
    for (const char* path : {"text.ttf", "cut.ttf", "missing.ttf"}) {
        log.Clear();
        EXPECT_EQ(LoadSystemFont(path), nullptr) << path;
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{std::string("[!] Failed to open font file '") + path +
                                           "'.\n"});
    }
    EXPECT_EQ(FindSystemFont("text"), nullptr);
    EXPECT_EQ(FindSystemFont("cut"), nullptr);
    // A refused file leaves its name free for a good one.
    Put("fonts/text.ttf", DejaVuSans());
    EXPECT_NE(LoadSystemFont("fonts/text.ttf"), nullptr);
}

TEST_F(FontSystem, MeasuresOneLineWithKerning) {
    nWindowSystemFont* font = OpenWithDejaVu();
    ASSERT_NE(font, nullptr);
    const auto extent = [&](const char* text) {
        nRect r{1, 2, 3, 4};
        GetSystemFontTextExtent(&r, text, font);
        EXPECT_EQ(r.sx, 0);
        EXPECT_EQ(r.sy, 0);
        return r;
    };
    // A font nothing has drawn with yet measures at the default size.
    const nRect a = extent("A");
    EXPECT_GT(a.ex, 5);
    EXPECT_GT(a.ey, 5);
    EXPECT_LT(a.ey, 16);

    const nRect empty = extent("");
    EXPECT_EQ(empty.ex, 0);
    EXPECT_EQ(empty.ey, 0);
    // The pair "AV" is kerned closer than its glyphs one by one.
    EXPECT_LT(extent("AV").ex, a.ex + extent("V").ex);
    EXPECT_EQ(extent("AA").ex, 2 * a.ex);
    // A newline adds nothing.
    EXPECT_EQ(extent("ab\ncd").ex, extent("abcd").ex);
    // UTF-8 is measured as the characters it encodes: e acute is one glyph
    // as wide as e and taller.
    EXPECT_EQ(extent("\xC3\xA9").ex, extent("e").ex);
    EXPECT_GT(extent("\xC3\xA9").ey, extent("e").ey);
    nRect none{1, 1, 1, 1};
    GetSystemFontTextExtent(&none, "abc", nullptr);
    EXPECT_EQ(none.ex, 0);
}

// A font on disk is read as its glyphs are needed; one from an archive is
// read whole. Both measure alike, and a file cut short under a loaded font
// makes its glyphs fail to load rather than the program.
TEST_F(FontSystem, FontsOnDiskAndInArchivesMeasureAlike) {
    const char* const texts[] = {"A", "AV", "Hello, world", "\xC3\xA9t\xC3\xA9", "Wavy lines"};
    const auto extents = [&](nWindowSystemFont* font) {
        std::vector<std::pair<int32_t, int32_t>> sizes;
        for (int32_t pixels : {9, 16, 40})
            for (const char* text : texts) {
                EXPECT_TRUE(SetSystemFontPixelSize(font, pixels));
                nRect r;
                GetSystemFontTextExtent(&r, text, font);
                sizes.emplace_back(r.ex, r.ey);
            }
        return sizes;
    };
    nWindowSystemFont* on_disk = OpenWithDejaVu();
    ASSERT_NE(on_disk, nullptr);
    const auto from_disk = extents(on_disk);

    // Cut to its first kilobytes after the face opened: the outlines are gone.
    const std::string path = Put("cut/Sans.ttf", DejaVuSans());
    nWindowSystemFont* cut = LoadSystemFont("cut/Sans.ttf");
    ASSERT_NE(cut, nullptr);
    ASSERT_TRUE(SetSystemFontPixelSize(on_disk, 16));
    nRect whole;
    GetSystemFontTextExtent(&whole, "Hello", on_disk);
    std::filesystem::resize_file(path, 4096);
    nRect short_read;
    GetSystemFontTextExtent(&short_read, "Hello", cut);
    EXPECT_LT(short_read.ex, whole.ex);
    CloseFontSystem();

    archivetest::Writer writer;
    writer.Add({"default.ttf", DejaVuSans(), true});
    ASSERT_TRUE(UseArchive(writer));
    ASSERT_TRUE(OpenFontSystem());
    nWindowSystemFont* archived = GetDefaultSystemFont();
    ASSERT_NE(archived, nullptr);
    EXPECT_TRUE(archived->HasKerning());
    EXPECT_EQ(extents(archived), from_disk);
}

// A text of millions of characters costs its measuring and layout seconds
// even with every glyph's metrics known: a stop request ends both where
// they are.
TEST_F(FontSystem, AStopRequestEndsTheMeasuringOfAHugeText) {
    nWindowSystemFont* font = OpenWithDejaVu();
    ASSERT_NE(font, nullptr);
    const std::string text(size_t{1} << 20, 'a');
    nTextStyle style;
    style.font = font;
    const auto measure = [&] {
        nRect extent, block;
        GetSystemFontTextExtent(&extent, text.c_str(), font);
        MeasureTextBlock(&block, text.c_str(), &style, nullptr);
        return std::pair{extent.ex, block.ex};
    };
    const auto [extent, block] = measure();
    EXPECT_GT(extent, 100000);
    EXPECT_GT(block, 100000);
    struct Asked {
        Asked() {
            SetStopQuery([](void*) { return true; }, nullptr);
        }
        ~Asked() { SetStopQuery(nullptr, nullptr); }
    } asked;
    const auto [stopped_extent, stopped_block] = measure();
    EXPECT_GT(stopped_extent, 0);
    EXPECT_LT(stopped_extent, extent / 100);
    EXPECT_GT(stopped_block, 0);
    EXPECT_LT(stopped_block, block / 100);
}

} // namespace
