// Fonts: TrueType system fonts kept by the process-wide font system, and
// raster fonts drawn from page textures by the renderer.
//
// System fonts are read whole through the file systems and rasterised from
// memory; text into pictures (engine/text.h) and text widgets use them.
// Raster fonts come from an NML description with one record per glyph and a
// set of TGA pages named "<base>_00.tga", "<base>_01.tga" and so on.
#pragma once

#include "foundation/bounds.h"
#include "foundation/containers.h"
#include "foundation/shared.h"
#include "foundation/strings.h"

#include <cstdint>

class nVantor;
class nTexture;
struct FT_FaceRec_;
struct FT_StreamRec_;

// --- System fonts ------------------------------------------------------------

class nWindowSystemFont : public nLinkedListEntryId {
public:
    ~nWindowSystemFont() override;
    nWindowSystemFont(const nWindowSystemFont&) = delete;
    nWindowSystemFont& operator=(const nWindowSystemFont&) = delete;

    // The file's bare name: no folder, no extension.
    const nString& GetName() const { return GetId(); }
    bool HasKerning() const { return m_kerning; }

private:
    friend nWindowSystemFont* LoadSystemFont(const char* path);
    friend struct nFontFaceAccess;
    nWindowSystemFont() = default;

    // FreeType reads the face, for as long as it lives, from these bytes
    // (a file that is not on disk, read whole) or through this stream over
    // the file's descriptor.
    uint8_t* m_bytes = nullptr;
    FT_StreamRec_* m_stream = nullptr;
    int m_descriptor = -1;
    FT_FaceRec_* m_face = nullptr;
    bool m_kerning = false;
    // The pixel size last given to the face, so unchanged sizes are not set
    // again (setting one runs the font's hinting set-up).
    int32_t m_pixel_size = 0;
    // Advances by pixel size and glyph, so that laying text out does not load
    // (and hint) every glyph again before it is drawn; made on first use.
    uint64_t* m_advances = nullptr;
};

// Opens the font library and the default font "default.ttf" from the data
// source; true at once when already open. Without the default font the
// system is closed again and false returned.
bool OpenFontSystem();
// Deletes every system font and the default font; safe to call twice.
void CloseFontSystem();
bool IsFontSystemOpen();
// Loads a TrueType file as a font named after the file's bare name. Null
// when the system is closed, a font of that name is loaded already, or the
// file cannot be read or opened as a font.
nWindowSystemFont* LoadSystemFont(const char* path);
// Null while the system is closed.
nWindowSystemFont* GetDefaultSystemFont();
// The loaded font of that bare name (the default font is not among them).
nWindowSystemFont* FindSystemFont(const char* name);
// Gives the font the pixel size that GetSystemFontTextExtent measures at,
// clamped to what text styles allow; false when the font refuses it.
bool SetSystemFontPixelSize(nWindowSystemFont* font, int32_t size);
// The width and height of one line of text at the font's current pixel
// size, in pixels, as (0, 0, width, height); kerning included. A newline
// adds nothing.
void GetSystemFontTextExtent(nRect* out, const char* text, nWindowSystemFont* font);

// --- Raster fonts --------------------------------------------------------------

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
