// System fonts: TrueType fonts kept by the process-wide font system.
//
// They are read whole through the file systems and rasterised from memory;
// text into pictures (text/text.h) and text widgets use them.
#pragma once

#include "foundation/bounds.h"
#include "foundation/containers.h"
#include "foundation/strings.h"

#include <cstdint>

struct FT_FaceRec_;
struct FT_StreamRec_;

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
    // Advances and heights by pixel size and glyph, so that laying text out
    // and measuring it do not load (and hint) every glyph again, reading its
    // outline from the file each time; made on first use.
    struct GlyphMetrics;
    GlyphMetrics* m_metrics = nullptr;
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
