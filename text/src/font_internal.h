// What the text renderer needs of a system font's FreeType face.
#pragma once

#include "text/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

// Characters measured, laid out or drawn between looks at a stop request.
constexpr uint32_t kCharactersPerStopCheck = 4096;

struct nFontFaceAccess {
    static FT_Face Face(const nWindowSystemFont* font) { return font->m_face; }

    // Opens the face of a font file on disk through a stream: FreeType then
    // reads the tables it needs as it opens the face and each glyph's
    // outline when it is drawn, rather than the whole file (the outlines
    // are most of it) at the start. False when the file is not on disk or
    // is no font; the font's descriptor is kept when the file is on disk.
    static bool OpenStreamedFace(FT_Library library, nWindowSystemFont* font, const char* path);

    // Gives the face the pixel size, clamped to what text styles allow;
    // nothing is done when the face has it already.
    static bool SetPixelSize(nWindowSystemFont* font, int32_t size);

    // The horizontal advance of a glyph at the current pixel size in 1/64
    // pixel, and its height when asked; false (both 0) when FreeType cannot
    // load the glyph. The glyph is not necessarily left in the face's slot.
    static bool GlyphAdvance(nWindowSystemFont* font, FT_UInt glyph, FT_Pos* advance,
                             FT_Pos* height = nullptr);
    // Loads the glyph at the current pixel size with its coverage bitmap into
    // the face's slot.
    static bool RenderGlyph(nWindowSystemFont* font, FT_UInt glyph) {
        return FT_Load_Glyph(font->m_face, glyph, FT_LOAD_RENDER) == 0;
    }

    // The kerning between two glyphs in 1/64 pixel; 0 without kerning data
    // or when either glyph is 0.
    static FT_Pos Kerning(const nWindowSystemFont* font, FT_UInt previous, FT_UInt glyph);
};

// The character at text as drawn: its code point and the bytes it takes
// (at least 1). A byte that starts no whole UTF-8 character is shown as
// U+FFFD and stepped over alone.
int NextTextCharacter(const char* text, int32_t* codepoint);
