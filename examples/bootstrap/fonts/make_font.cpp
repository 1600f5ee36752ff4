// Makes the raster font the on-screen profiler writes with, and the
// background of the profiler's graph window, from a TrueType file:
//
//   make_font <font.ttf> <folder>             writes fonts/arial.nml,
//                                            fonts/arial_NN.tga and
//                                            profiler_bg.tga into the folder
//   make_font <font.ttf> <folder> <examples>  also checks that the files in
//                                            <examples> are exactly these
//
// The glyphs of the printable ASCII characters are rendered with FreeType
// at 14 pixels and packed, row by row, into square pages of 128 x 128: the
// renderer draws a page texel about one output pixel high at the profiler's
// text size on outputs 600 to 800 pixels high. Each glyph is white with its
// coverage as alpha, so the colour the text is written in shows as it is.
// Every glyph's cell is as high as the font's line, with the baseline at the
// same row in all of them, so the description needs no vertical offsets.
#include "../../content_check.h"

#include "foundation/filesystem.h"
#include "picture/piccodec.h"
#include "picture/picture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kPixelSize = 14;
constexpr int kPageSize = 128;
constexpr int kFirstCode = 32;
constexpr int kLastCode = 126;

struct Glyph {
    int code;
    int page;
    int x, y;       // cell corner on the page
    int width;      // cell width
    int offset;     // bitmap columns left of the pen position (0 or less)
    int advance;    // pixels
};

void Fill(nPicture& picture, int x, int y, int w, int h, float r, float g, float b, float a) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            uint8_t* p = picture.GetPixelAddress(uint32_t(i), uint32_t(j));
            p[0] = uint8_t(std::lround(r * 255.0f));
            p[1] = uint8_t(std::lround(g * 255.0f));
            p[2] = uint8_t(std::lround(b * 255.0f));
            p[3] = uint8_t(std::lround(a * 255.0f));
        }
}

// The graph window's background: a dark panel, a frame around the graph's
// rectangle (8, 28) - (312, 152) and faint rows every quarter of its height.
void ProfilerBackground(nPicture& p) {
    p.Alloc(320, 160, RGBA8);
    Fill(p, 0, 0, 320, 160, 0.04f, 0.05f, 0.08f, 0.85f);
    for (int k = 1; k < 4; ++k) Fill(p, 8, 28 + k * 31, 304, 1, 0.2f, 0.22f, 0.3f, 0.9f);
    Fill(p, 7, 27, 306, 1, 0.45f, 0.5f, 0.6f, 1.0f);
    Fill(p, 7, 152, 306, 1, 0.45f, 0.5f, 0.6f, 1.0f);
    Fill(p, 7, 27, 1, 126, 0.45f, 0.5f, 0.6f, 1.0f);
    Fill(p, 312, 27, 1, 126, 0.45f, 0.5f, 0.6f, 1.0f);
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", double(value));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_font <font.ttf> <folder> [<examples folder to compare>]\n");
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) ||
        FT_Set_Pixel_Sizes(face, 0, kPixelSize)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const int ascender = int(face->size->metrics.ascender >> 6);
    const int line = int(face->size->metrics.height >> 6);

    // Pack the cells, rendering each glyph into its page.
    std::vector<nPicture> pages;
    std::vector<Glyph> glyphs;
    int x = 0, y = 0;
    for (int code = kFirstCode; code <= kLastCode; ++code) {
        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER)) {
            std::fprintf(stderr, "no glyph for %d\n", code);
            return 1;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const int left = std::max(0, slot->bitmap_left);
        const int width = bitmap.width ? left + int(bitmap.width) : 0;
        if (x + width + 1 > kPageSize) {
            x = 0;
            y += line + 1;
        }
        if (pages.empty() || y + line > kPageSize) {
            pages.emplace_back();
            pages.back().Alloc(kPageSize, kPageSize, RGBA8);
            Fill(pages.back(), 0, 0, kPageSize, kPageSize, 1.0f, 1.0f, 1.0f, 0.0f);
            x = 0;
            y = 0;
        }
        nPicture& page = pages.back();
        const int top = y + ascender - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int px = x + left + int(column), py = top + int(row);
                if (px < 0 || py < y || px >= kPageSize || py >= y + line) continue;
                page.GetPixelAddress(uint32_t(px), uint32_t(py))[3] =
                    bitmap.buffer[row * unsigned(bitmap.pitch) + column];
            }
        glyphs.push_back({code, int(pages.size()) - 1, x, y, width,
                          std::min(0, int(slot->bitmap_left)), int(slot->advance.x >> 6)});
        x += width + 1;
    }

    // The description: positions and sizes as fractions of the page.
    const float unit = 1.0f / float(kPageSize);
    std::string nml = "<NML=1.0>\n"
                      "// The profiler's raster font: DejaVu Sans at 14 pixels, made by make_font.\n"
                      "<Font=\n"
                      "  <Common=<Height=" +
                      std::to_string(line) + "><BaseLine=" + std::to_string(ascender) +
                      "><PageCount=" + std::to_string(pages.size()) + ">>\n";
    for (const Glyph& g : glyphs) {
        nml += "  <Char=<Id=" + std::to_string(g.code) + "><U=" + Number(float(g.x) * unit) +
               "><V=" + Number(float(g.y) * unit) + "><W=" + Number(float(g.width) * unit) +
               "><H=" + Number(float(line) * unit) + "><OffsetU=" + Number(float(g.offset) * unit) +
               "><OffsetV=0.000000>" +
               "<Step=" + Number(float(g.advance) * unit) + "><Page=" + std::to_string(g.page) +
               ">>\n";
    }
    nml += ">\n";
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const std::string out = argv[2];
    std::filesystem::create_directories(out + "/fonts");
    std::vector<std::string> written;
    {
        const std::string path = out + "/fonts/arial.nml";
        if (SaveFile(path.c_str(), nml.data(), uint32_t(nml.size())) != nml.size()) {
            std::fprintf(stderr, "cannot write %s/fonts/arial.nml\n", out.c_str());
            return 1;
        }
        written.push_back("fonts/arial.nml");
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "fonts/arial_%02d.tga", int(i));
        if (!SavePictureToTGA((out + "/" + name).c_str(), pages[i])) {
            std::fprintf(stderr, "cannot write %s/%s\n", out.c_str(), name);
            return 1;
        }
        written.push_back(name);
    }
    nPicture background;
    ProfilerBackground(background);
    if (!SavePictureToTGA((out + "/profiler_bg.tga").c_str(), background)) {
        std::fprintf(stderr, "cannot write %s/profiler_bg.tga\n", out.c_str());
        return 1;
    }
    written.push_back("profiler_bg.tga");

    int status = 0;
    for (const std::string& name : written)
        if (!MatchesExample(out, argc > 3 ? argv[3] : nullptr, name.c_str(), "make_font"))
            status = 1;
    return status;
}
