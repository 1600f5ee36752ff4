// Styled text laid out and drawn into pictures with DejaVu Sans. Pixels are
// compared by region and with a tolerance: what matters is where ink lands
// and in which colour, not FreeType's exact coverage.
#include "font_fixture.h"
#include "picture/picture.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fonttest::FontFixture;

// The rectangle around the pixels that pass the test; empty when none does.
template <class Test> nRect Bounds(const nPicture& picture, const nRect& area, Test test) {
    nRect out{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = std::max(area.sy, 0); y < std::min<int32_t>(area.ey, picture.GetHeight()); ++y)
        for (int32_t x = std::max(area.sx, 0); x < std::min<int32_t>(area.ex, picture.GetWidth());
             ++x) {
            const uint8_t* p = picture.GetPixelAddress(x, y);
            if (!test(p)) continue;
            out = {std::min(out.sx, x), std::min(out.sy, y), std::max(out.ex, x + 1),
                   std::max(out.ey, y + 1)};
        }
    return out.sx == INT32_MAX ? nRect() : out;
}

bool IsEmpty(const nRect& r) { return r.ex <= r.sx || r.ey <= r.sy; }

// On a white RGBA8 picture: anything visibly drawn, black, and red.
bool Inked(const uint8_t* p) { return p[0] < 200 || p[1] < 200 || p[2] < 200; }
bool Dark(const uint8_t* p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }
bool Red(const uint8_t* p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }

class TextBlock : public FontFixture {
protected:
    TextBlock() {
        style.font = OpenWithDejaVu();
        line_height = Measure("A").ey;
    }

    nRect Measure(const char* text, int32_t width = 1000) {
        nRect bounds{0, 0, width, 1000};
        nRect out{};
        MeasureTextBlock(&out, text, &style, &bounds);
        return out;
    }

    // A white opaque picture.
    static std::unique_ptr<nPicture> White(uint32_t width, uint32_t height,
                                           const nPixelFormat& format = RGBA8) {
        auto picture = std::make_unique<nPicture>(width, height, format);
        picture->Fill(1.0f, 1.0f, 1.0f, 1.0f);
        return picture;
    }

    // Measures text in bounds of the given width and draws it with its block
    // at (x, y), the layout as wide as layout_width (the block's own width
    // when 0).
    nRect Draw(nPicture& picture, const char* text, int32_t x, int32_t y, int32_t width = 1000,
               int32_t layout_width = 0, const nRect* clip = nullptr) {
        const nRect size = Measure(text, width);
        const nRect layout{x, y, x + (layout_width ? layout_width : size.ex), y + size.ey};
        nRect out{};
        RenderTextBlock(&out, &picture, text, &style, &layout, clip);
        return out;
    }

    nTextStyle style;
    int32_t line_height = 0;
};

TEST_F(TextBlock, ParsesInlineCommands) {
    struct Case {
        const char* text;
        int32_t kind;
        std::vector<int32_t> values;
        int32_t consumed; // -1: null returned
        bool logged;
    };
    const std::vector<Case> cases = {
        {"~~Color(255,0,0,255)x", kTextCommandColor, {255, 0, 0, 255}, 20, false},
        {"~~COLOR( 1 , 2 ,3, 4 )", kTextCommandColor, {1, 2, 3, 4}, 22, false},
        {"~~Size(32)ab", kTextCommandSize, {32, 0, 0, 0}, 10, false},
        {"~~SIZE( /* big */ 40 )", kTextCommandSize, {40, 0, 0, 0}, 22, false},
        {"~~Size(-5)", kTextCommandSize, {-5, 0, 0, 0}, 10, false},
        {"~Size(3)", kTextCommandNone, {0, 0, 0, 0}, 0, false},
        {"~~Bold(1)", kTextCommandNone, {0, 0, 0, 0}, 0, false},
        {"plain", kTextCommandNone, {0, 0, 0, 0}, 0, false},
        {"~~Size(12", kTextCommandError, {0, 0, 0, 0}, -1, false},
        {"~~Color(1,2,3)", kTextCommandError, {0, 0, 0, 0}, -1, true},
        {"~~Color(1 2,3,4)", kTextCommandError, {0, 0, 0, 0}, -1, true},
        {"~~Size(1 2)", kTextCommandError, {0, 0, 0, 0}, -1, true},
    };
    for (const Case& c : cases) {
        log.Clear();
        nTextCommand command;
        const char* next = ParseTextCommand(c.text, &command);
        EXPECT_EQ(command.kind, c.kind) << c.text;
        EXPECT_EQ(std::vector<int32_t>(command.values, command.values + 4), c.values) << c.text;
        if (c.consumed < 0)
            EXPECT_EQ(next, nullptr) << c.text;
        else
            EXPECT_EQ(next, c.text + c.consumed) << c.text;
        EXPECT_EQ(log.Has("[!] Error parsing text command components.\n"), c.logged) << c.text;
    }
}

TEST_F(TextBlock, DecodesUtf8) {
    struct Case {
        const char* text;
        int length;
        int32_t codepoint;
    };
    const std::vector<Case> cases = {
        {"A", 1, 'A'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xC0\x80", 2, 0}, // overlong forms are taken as they decode
        {"\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\xC3", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xE2\x82"
         "A",
         0, 0},
        {"\xF0\x9F\x98", 0, 0},
    };
    for (const Case& c : cases) {
        int32_t codepoint = -1;
        EXPECT_EQ(DecodeUtf8(c.text, &codepoint), c.length) << c.text;
        EXPECT_EQ(codepoint, c.codepoint) << c.text;
    }
}

TEST_F(TextBlock, ColourCommandTurnsTheFollowingGlyphsRed) {
    const char* text = "HHHH~~Color(255, 0, 0, 255)HHHH";
    // The command takes no room.
    EXPECT_EQ(Measure(text).ex, Measure("HHHHHHHH").ex);
    EXPECT_EQ(Measure(text).ey, line_height);

    auto picture = White(160, 40);
    const nRect block = Draw(*picture, text, 4, 4);
    const int32_t middle = (block.sx + block.ex) / 2;
    const nRect left{0, 0, middle, 40};
    const nRect right{middle, 0, 160, 40};
    EXPECT_FALSE(IsEmpty(Bounds(*picture, left, Dark)));
    EXPECT_TRUE(IsEmpty(Bounds(*picture, left, Red)));
    EXPECT_FALSE(IsEmpty(Bounds(*picture, right, Red)));
    EXPECT_TRUE(IsEmpty(Bounds(*picture, right, Dark)));

    // A command at the end of a line colours the next one.
    auto lines = White(160, 48);
    const nRect two = Draw(*lines, "HHHH~~Color(255,0,0,255)\nHHHH", 4, 4);
    const nRect first_line{0, 0, 160, 4 + line_height};
    const nRect second_line{0, 4 + line_height, 160, two.ey};
    EXPECT_TRUE(IsEmpty(Bounds(*lines, first_line, Red)));
    EXPECT_FALSE(IsEmpty(Bounds(*lines, second_line, Red)));
    EXPECT_TRUE(IsEmpty(Bounds(*lines, second_line, Dark)));

    // The picture's own channel order is followed: in BGRA8 red is byte 2.
    auto bgra = White(160, 40, BGRA8);
    Draw(*bgra, text, 4, 4);
    const nRect red_bgra = Bounds(*bgra, right, [](const uint8_t* p) {
        return p[2] > 180 && p[1] < 90 && p[0] < 90;
    });
    EXPECT_FALSE(IsEmpty(red_bgra));
}

TEST_F(TextBlock, MalformedCommandEndsTheBlock) {
    EXPECT_EQ(Measure("abc\n~~Color(1,2,3)x\ndef").ey, line_height);
    EXPECT_TRUE(log.Has("[!] Error parsing text command components.\n"));
    EXPECT_EQ(Measure("~~Size(8").ey, 0);
}

TEST_F(TextBlock, SizeCommandMakesLinesTaller) {
    const nRect plain = Measure("a\nb");
    const nRect large = Measure("a\n~~Size(32)b");
    EXPECT_EQ(plain.ey, 2 * line_height);
    EXPECT_GT(large.ey, plain.ey + line_height / 2);
    EXPECT_GT(Measure("~~SIZE(32)b").ex, Measure("b").ex);
    // A blank line keeps the height of the text around it; a trailing
    // newline starts no line.
    EXPECT_EQ(Measure("a\n\nb").ey, 3 * line_height);
    EXPECT_EQ(Measure("a\n").ey, line_height);
    // The two characters backslash and n also break the line.
    EXPECT_EQ(Measure("a\\nb").ey, 2 * line_height);
}

TEST_F(TextBlock, ParagraphWrapsAtTheLastSpaceThatFits) {
    style.format = kTextFormatParagraph;
    const std::vector<std::string> words = {"one", "two", "three", "four", "five",
                                            "six", "seven", "eight", "nine"};
    std::string text = words[0];
    for (size_t i = 1; i < words.size(); ++i) text += " " + words[i];

    // Lines as a reader fills them: words while the line stays under 100
    // pixels, measured unwrapped.
    style.format = kTextFormatStandard;
    int lines = 1;
    int32_t widest = 0;
    std::string current = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string longer = current + " " + words[i];
        if (Measure(longer.c_str()).ex < 100) {
            current = longer;
            continue;
        }
        widest = std::max(widest, Measure(current.c_str()).ex);
        current = words[i];
        ++lines;
    }
    widest = std::max(widest, Measure(current.c_str()).ex);
    ASSERT_GE(lines, 3);

    style.format = kTextFormatParagraph;
    const nRect block = Measure(text.c_str(), 100);
    EXPECT_EQ(block.ey, lines * line_height);
    EXPECT_EQ(block.ex, widest);

    // A word that starts with commands still wraps as a whole.
    const std::string first = "aaaa aaaa";
    const int32_t first_width = Measure(first.c_str()).ex;
    const std::string styled = first + " ~~Color(255,0,0,255)~~Size(20)bbbb";
    const nRect wrapped = Measure(styled.c_str(), first_width + 8);
    EXPECT_EQ(wrapped.ex, first_width);
    EXPECT_EQ(wrapped.ey, line_height + Measure("~~Size(20)b").ey);

    // A word wider than the paragraph is cut.
    const nRect cut = Measure("wwwwwwwwwwwwwwwwwwww", 100);
    EXPECT_LE(cut.ex, 100);
    EXPECT_EQ(cut.ey, 3 * line_height);
}

TEST_F(TextBlock, NarrowParagraphsTakeOneCharacterPerLine) {
    style.format = kTextFormatParagraph;
    EXPECT_EQ(Measure("abc", 1).ey, 3 * line_height);
    EXPECT_EQ(Measure("a b", 1).ey, 2 * line_height);
    // The line table stops at 1024 lines.
    const std::string many(3000, 'x');
    EXPECT_EQ(Measure(many.c_str(), 1).ey, 1024 * line_height);
}

TEST_F(TextBlock, ColumnFormatEndsLinesAfterTheColumnWidth) {
    const struct {
        int32_t column_width;
        const char* text;
        std::vector<const char*> lines; // as laid out; "" for an empty one
    } cases[] = {
        {10, "abcdefghijklmnopqrstuvwxy", {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {10, "abcdefghij", {"abcdefghij"}},
        {10, "abcdefghijk", {"abcdefghij", "k"}},
        {3, "abcdefg", {"abc", "def", "g"}},
        {1, "abc", {"a", "b", "c"}},
        // Commands take no character position.
        {10, "~~Color(1,2,3,4)abcdefghij", {"abcdefghij"}},
        // A break right after a full column ends that line, in both spellings.
        {10, "abcdefghij\nklm", {"abcdefghij", "klm"}},
        {10, "abcdefghij~~Size(16)\nklm", {"abcdefghij", "klm"}},
        {10, "abcdefghij\\nklm", {"abcdefghij", "klm"}},
        {10, "abcdefghij\n\nklm", {"abcdefghij", "", "klm"}},
    };
    for (const auto& c : cases) {
        style.format = kTextFormatStandard;
        int32_t widest = 0;
        for (const char* line : c.lines) widest = std::max(widest, Measure(line).ex);
        style.format = kTextFormatColumn;
        style.column_width = c.column_width;
        const nRect block = Measure(c.text);
        EXPECT_EQ(block.ey, int32_t(c.lines.size()) * line_height)
            << c.text << " in " << c.column_width;
        EXPECT_EQ(block.ex, widest) << c.text << " in " << c.column_width;
    }
}

TEST_F(TextBlock, AlignsLinesInTheLayout) {
    // Kerned pairs ("AV", "VA") are drawn as close as they were measured.
    const char* text = "Typography AVAVAVAV";
    const nRect size = Measure(text);
    struct Case {
        int32_t alignment;
        int32_t ink_start; // where the ink should start, within 2 pixels
    };
    const nRect layout{20, 10, 240, 10 + size.ey};
    for (const Case& c : {Case{kTextAlignLeft, 20}, Case{kTextAlignRight, 240 - size.ex},
                          Case{kTextAlignCentre, 20 + (220 - size.ex) / 2}}) {
        style.alignment = c.alignment;
        auto picture = White(260, 40);
        Measure(text);
        nRect out{};
        RenderTextBlock(&out, picture.get(), text, &style, &layout, nullptr);
        EXPECT_EQ(out.sx, layout.sx);
        EXPECT_EQ(out.ex, layout.ex);
        const nRect ink = Bounds(*picture, picture->GetRect(), Inked);
        EXPECT_NEAR(ink.sx, c.ink_start, 2) << c.alignment;
        // The measured block holds the ink: its width, and from the line's
        // top to its bottom (the descender of y and p included).
        EXPECT_NEAR(ink.ex - ink.sx, size.ex, 3) << c.alignment;
        EXPECT_GE(ink.sy, layout.sy) << c.alignment;
        EXPECT_LE(ink.ey, layout.ey) << c.alignment;
        EXPECT_GT(ink.ey, layout.ey - line_height / 3) << c.alignment;
    }
}

TEST_F(TextBlock, JustifyStretchesEveryLineButTheLast) {
    style.format = kTextFormatParagraph;
    style.alignment = kTextAlignJustify;
    const char* text = "a bb ccc dd e ffff gg hhh ii j kk l";
    auto picture = White(200, 120);
    const nRect block = Draw(*picture, text, 10, 4, 150, 150);
    const int lines = (block.ey - block.sy) / line_height;
    ASSERT_GE(lines, 2);
    for (int i = 0; i < lines; ++i) {
        const nRect band{0, 4 + i * line_height, 200, 4 + (i + 1) * line_height};
        const nRect ink = Bounds(*picture, band, Inked);
        EXPECT_NEAR(ink.sx, 10, 2) << i;
        if (i + 1 < lines)
            EXPECT_GE(ink.ex, 160 - 3) << i;
        else
            EXPECT_LT(ink.ex, 160 - 20) << i;
    }

    // Lines without a space are drawn as they are.
    auto plain = White(200, 120);
    const nRect cut = Draw(*plain, "wwwwwwwwwwwwwwwwwwww", 10, 4, 100, 100);
    EXPECT_EQ(cut.ey - cut.sy, 3 * line_height);
    EXPECT_FALSE(IsEmpty(Bounds(*plain, plain->GetRect(), Inked)));
}

TEST_F(TextBlock, DrawsOnlyInsideTheClipAndThePicture) {
    struct Case {
        nRect layout;
        nRect clip;
        int32_t ink_end; // no ink at or past this column
    };
    const std::vector<Case> cases = {
        {{-30, -6, 300, 40}, {-1000, -1000, 100000, 100000}, 64},
        {{40, 8, 300, 40}, {0, 0, 64, 16}, 64},
        {{2, 2, 300, 40}, {0, 0, 20, 16}, 20},
        {{2, 2, 300, 40}, {30, 0, 20, 16}, 0},
        {{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, {0, 0, 64, 16}, 0},
        {{INT32_MIN, INT32_MIN, INT32_MIN + 10, INT32_MIN + 10}, {0, 0, 64, 16}, 0},
    };
    const char* text = "Clipped text runs on and on";
    for (const Case& c : cases) {
        // A small picture, with its block on the heap, so that any write past
        // it is caught.
        auto picture = White(64, 16);
        Measure(text);
        nRect out{};
        RenderTextBlock(&out, picture.get(), text, &style, &c.layout, &c.clip);
        const nRect ink = Bounds(*picture, picture->GetRect(), Inked);
        if (c.ink_end == 0)
            EXPECT_TRUE(IsEmpty(ink)) << c.layout.sx;
        else
            EXPECT_LE(ink.ex, c.ink_end) << c.layout.sx;
    }
}

TEST_F(TextBlock, DrawsTheTextItMeasured) {
    auto reference = White(120, 24);
    Draw(*reference, "Owned text", 2, 2);

    // The caller's text is gone before the block is drawn.
    auto copy = std::make_unique<char[]>(16);
    std::strcpy(copy.get(), "Owned text");
    const nRect size = Measure(copy.get());
    std::strcpy(copy.get(), "XXXXXXXXXX");
    copy.reset();
    auto picture = White(120, 24);
    const nRect layout{2, 2, 2 + size.ex, 2 + size.ey};
    nRect out{};
    RenderTextBlock(&out, picture.get(), nullptr, &style, &layout, nullptr);
    EXPECT_TRUE(picture->IsEqual(*reference));
}

TEST_F(TextBlock, HostileTextAndStylesStayBounded) {
    struct Case {
        const char* text;
        int32_t size;
        int32_t tracking;
        int32_t heading;
        int32_t format;
        int32_t column_width;
    };
    const std::vector<Case> cases = {
        {"\xFF\xFE ab \xC3 \xE2\x82 c\xF0", 16, 0, 0, kTextFormatParagraph, 80},
        {"size zero", 0, 0, 0, kTextFormatStandard, 80},
        {"negative", -40, 0, 0, kTextFormatParagraph, 80},
        {"huge", 1000000, 0, 0, kTextFormatStandard, 80},
        {"a ~~Size(0)b ~~Size(-3)c ~~Size(1000000)d", 16, 0, 0, kTextFormatParagraph, 80},
        {"~~Color(-5, 999, 300000, -1)spaced out\nlines", 16, INT32_MAX, INT32_MIN,
         kTextFormatParagraph, 80},
        {"columns of nothing", 16, INT32_MIN, INT32_MAX, kTextFormatColumn, 0},
        {"columns", 16, 0, 0, kTextFormatColumn, -7},
    };
    for (const Case& c : cases) {
        style.size = c.size;
        style.tracking = c.tracking;
        style.heading = c.heading;
        style.format = c.format;
        style.column_width = c.column_width;
        auto picture = White(48, 24);
        const nRect block = Draw(*picture, c.text, 0, 0, 40);
        EXPECT_GE(block.ex, 0) << c.text;
    }
    // Sizes reach the font clamped to 1..1024 pixels.
    style = nTextStyle();
    style.font = GetDefaultSystemFont();
    style.size = 1000000;
    const int32_t huge = Measure("x").ey;
    style.size = 1024;
    EXPECT_EQ(huge, Measure("x").ey);
    style.size = 0;
    const int32_t tiny = Measure("x").ey;
    style.size = 1;
    EXPECT_EQ(tiny, Measure("x").ey);
    EXPECT_LT(tiny, 4);
}

TEST_F(TextBlock, DrawsNothingItCannot) {
    // An empty text measures as nothing and draws nothing.
    auto picture = White(32, 16);
    EXPECT_TRUE(IsEmpty(Measure("")));
    const nRect layout{0, 0, 32, 16};
    nRect out{};
    RenderTextBlock(&out, picture.get(), "", &style, &layout, nullptr);
    EXPECT_EQ(out.ex, 32);
    EXPECT_TRUE(IsEmpty(Bounds(*picture, picture->GetRect(), Inked)));

    // Without a font nothing is measured, and the lines measured before are
    // gone.
    Measure("Text");
    nTextStyle no_font;
    nRect size{1, 1, 1, 1};
    MeasureTextBlock(&size, "Text", &no_font, &layout);
    EXPECT_TRUE(IsEmpty(size));
    RenderTextBlock(&out, picture.get(), "Text", &style, &layout, nullptr);
    EXPECT_TRUE(IsEmpty(Bounds(*picture, picture->GetRect(), Inked)));
    RenderTextBlock(&out, picture.get(), "Text", &no_font, &layout, nullptr);
    EXPECT_TRUE(IsEmpty(out));

    // Pictures other than four 8-bit channels are refused.
    nPicture rgb(32, 16, RGB24);
    rgb.Fill(1.0f, 1.0f, 1.0f, 1.0f);
    Measure("Text");
    RenderTextBlock(&out, &rgb, "Text", &style, &layout, nullptr);
    EXPECT_TRUE(IsEmpty(out));
}

} // namespace
