// A 2,000-character styled paragraph laid out and drawn into a 1024 x 256
// picture, against FreeType rendering the same glyphs at the same sizes with
// a plain blending loop and line filling of our own; and a long text
// measured in one line. Characters per second.
#include "../tests/support/log_capture.h"
#include "foundation/filesystem.h"
#include "picture/picture.h"
#include "text/font.h"
#include "text/text.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 256;
constexpr int kCharacters = 2000;
const char* const kFontPath = "disc:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One visible character of the paragraph with the style it is drawn in.
struct StyledChar {
    char c;
    int size;
    uint8_t red;
};

// The paragraph: words of prose, every seventh word red, every eleventh a
// size larger, as text with commands and as the characters they style.
struct Paragraph {
    std::string text;
    std::vector<StyledChar> chars;
};

const Paragraph& GetParagraph() {
    static const Paragraph paragraph = [] {
        static const char* const kWords[] = {"the",    "quick",  "brown", "fox",   "jumps",
                                             "over",   "a",      "lazy",  "dog",   "while",
                                             "twelve", "boxing", "wizards", "jump", "quickly"};
        Paragraph p;
        int visible = 0;
        for (int word = 0; visible < kCharacters; ++word) {
            const bool red = word % 7 == 3;
            const bool large = word % 11 == 5;
            if (red) p.text += "~~Color(200,20,20,255)";
            if (large) p.text += "~~Size(15)";
            std::string w = kWords[word % 15];
            if (visible + static_cast<int>(w.size()) + 1 > kCharacters)
                w.resize(static_cast<size_t>(kCharacters - visible - 1));
            for (char c : w) p.chars.push_back({c, large ? 15 : 13, uint8_t(red ? 200 : 0)});
            p.text += w;
            if (red) p.text += "~~Color(0,0,0,255)";
            if (large) p.text += "~~Size(13)";
            p.text += ' ';
            p.chars.push_back({' ', 13, 0});
            visible += static_cast<int>(w.size()) + 1;
        }
        return p;
    }();
    return paragraph;
}

nWindowSystemFont* GetFont() {
    static nWindowSystemFont* const font = [] {
        static nQuietLog quiet;
        uint8_t* bytes = nullptr;
        const uint32_t size = LoadFile(kFontPath, &bytes);
        nIOHandle* handle = g_memory_fs.Open("default.ttf", false, true, false);
        g_memory_fs.Write(handle, bytes, size);
        g_memory_fs.Close(handle);
        std::free(bytes);
        OpenFontSystem();
        return GetDefaultSystemFont();
    }();
    return font;
}

void BM_TextBlock(benchmark::State& state) {
    nTextStyle style;
    style.font = GetFont();
    style.size = 13;
    style.format = kTextFormatParagraph;
    const Paragraph& paragraph = GetParagraph();
    nPicture picture(kWidth, kHeight, RGBA8);
    const nRect bounds{0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)};
    nRect block{};
    for (auto _ : state) {
        picture.Fill(1.0f, 1.0f, 1.0f, 1.0f);
        MeasureTextBlock(&block, paragraph.text.c_str(), &style, &bounds);
        const nRect layout{0, 0, block.ex, block.ey};
        nRect out{};
        RenderTextBlock(&out, &picture, nullptr, &style, &layout, nullptr);
        benchmark::DoNotOptimize(picture.GetPixels());
    }
    if (block.ey > static_cast<int32_t>(kHeight)) state.SkipWithError("paragraph is clipped");
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_TextBlock);

// A text of 64,000 characters measured in one line, as a text widget measures
// its text, at two sizes in turn, with the font read from the disk as its
// glyphs are needed. Characters per second.
void BM_MeasureLongText(benchmark::State& state) {
    GetFont();
    static nWindowSystemFont* const on_disk = LoadSystemFont(kFontPath);
    if (!on_disk) {
        state.SkipWithError("no font on disk");
        return;
    }
    std::string text;
    while (text.size() < 64000) text += GetParagraph().text;
    text.resize(64000);
    int32_t size = 13;
    for (auto _ : state) {
        size = size == 13 ? 15 : 13;
        SetSystemFontPixelSize(on_disk, size);
        nRect extent{};
        GetSystemFontTextExtent(&extent, text.c_str(), on_disk);
        benchmark::DoNotOptimize(extent);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MeasureLongText);

// The peer: FreeType renders each glyph and a straightforward loop blends it
// (source over, alpha / 255), lines filled greedily by character.
void BM_FreeTypePlainBlend(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    uint8_t* bytes = nullptr;
    const uint32_t size = LoadFile(kFontPath, &bytes);
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size), 0, &face) != 0) {
        state.SkipWithError("FreeType failed");
        return;
    }
    const Paragraph& paragraph = GetParagraph();
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), uint8_t{255});
        int current_size = 0;
        int64_t pen_x = 0;
        int64_t line_top = 0;
        int64_t line_height = 0;
        for (const StyledChar& sc : paragraph.chars) {
            if (sc.size != current_size) {
                FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(sc.size));
                current_size = sc.size;
            }
            line_height = std::max<int64_t>(line_height, face->size->metrics.height >> 6);
            const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(sc.c));
            if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot slot = face->glyph;
            if (((pen_x + slot->advance.x) >> 6) > kWidth) {
                pen_x = 0;
                line_top += line_height;
            }
            const FT_Bitmap& bitmap = slot->bitmap;
            const int64_t left = (pen_x >> 6) + slot->bitmap_left;
            const int64_t top = line_top + line_height * 3 / 4 - slot->bitmap_top;
            for (int64_t row = 0; row < bitmap.rows; ++row) {
                const int64_t y = top + row;
                if (y < 0 || y >= kHeight) continue;
                for (int64_t col = 0; col < bitmap.width; ++col) {
                    const int64_t x = left + col;
                    if (x < 0 || x >= kWidth) continue;
                    const int a = bitmap.buffer[row * bitmap.pitch + col];
                    uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
                    p[0] = static_cast<uint8_t>(p[0] + (sc.red - p[0]) * a / 255);
                    p[1] = static_cast<uint8_t>(p[1] + (0 - p[1]) * a / 255);
                    p[2] = static_cast<uint8_t>(p[2] + (0 - p[2]) * a / 255);
                    p[3] = static_cast<uint8_t>(p[3] + (255 - p[3]) * a / 255);
                }
            }
            pen_x += slot->advance.x;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    std::free(bytes);
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_FreeTypePlainBlend);

} // namespace
