// Raster fonts, drawn from page textures by the renderer. They come from an
// NML description with one record per glyph and a set of TGA pages named
// "<base>_00.tga", "<base>_01.tga" and so on. System fonts are text/font.h.
#pragma once

#include "foundation/containers.h"
#include "foundation/shared.h"
#include "foundation/strings.h"

#include <cstdint>

class nVantor;
class nTexture;

// One glyph: its rectangle on its page, the drawing offset and the advance,
// as the description gives them.
struct nRasterGlyph {
    bool valid = false;
    float u = 0.0f;
    float v = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    float offset_u = 0.0f;
    float offset_v = 0.0f;
    float step = 0.0f;
    int32_t page = 0;
};

class nRasterFontPage : public nLinkedListEntry {
public:
    nSharedPtr<nTexture> texture;
};

class nRasterFont {
public:
    // Pages a description may declare: more than the 256 glyphs could use
    // is a broken description.
    static constexpr int32_t kMaxPages = 256;

    explicit nRasterFont(nVantor* engine);
    ~nRasterFont();
    nRasterFont(const nRasterFont&) = delete;
    nRasterFont& operator=(const nRasterFont&) = delete;

    // Releases every page and invalidates every glyph.
    void Clear();
    // Reads the description and loads its pages through the engine's texture
    // loader; a font that fails is left cleared.
    bool Load(const char* description, const char* page_base_name);

    // Null for a glyph the description did not define.
    const nRasterGlyph* GetGlyph(uint8_t code) const;
    // The sum of the steps of the defined glyphs up to the first '\n' or the
    // end; next (when given) receives the position after that '\n' or the
    // end.
    float GetLineWidth(const char* text, const char** next) const;
    // The widest line; 0 for an empty text.
    float GetTextWidth(const char* text) const;
    // The height of a line in the units of the glyph rectangles (fractions
    // of a page): the description's height in pixels over page 0's; the
    // tallest glyph when no page height is known.
    float GetLineHeight() const;
    // Null when n is not below the page count.
    nTexture* GetPageTexture(uint32_t n) const;
    uint32_t GetPageCount() const { return static_cast<uint32_t>(m_pages.GetCount()); }

    nVantor* GetEngine() const { return m_engine; }
    int32_t GetBaseLine() const { return m_base_line; }
    int32_t GetHeight() const { return m_height; }
    // The description's path after a successful load.
    const nString& GetName() const { return m_name; }

private:
    nVantor* m_engine;
    nLinkedList m_pages;
    nRasterGlyph m_glyphs[256];
    int32_t m_base_line = 0;
    int32_t m_height = 0;
    nString m_name;
};
