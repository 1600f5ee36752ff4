// The process-wide system of TrueType fonts on FreeType: opening it on the
// default font, loading fonts by bare name, pixel sizes and line extents.
#include "text/font.h"
#include "text/text.h"

#include "font_internal.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

// The size a face gets when it opens, so that a font measured before any
// text style set its size still has one (FreeType refuses to load glyphs of
// a face without a size). It is the default size of text styles.
constexpr int32_t kInitialPixelSize = 16;
// Slots of a font's metrics table (48 KB once a font lays text out).
constexpr uint32_t kMetricsBits = 12;
constexpr uint32_t kMetricsSlots = 1u << kMetricsBits;
static_assert(nTextStyle::kMaxSize < (1 << 11), "pixel sizes must fit the metrics keys");

struct nFontSystem {
    bool open = false;
    FT_Library library = nullptr;
    nLinkedListId fonts;
    nWindowSystemFont* default_font = nullptr;

    // A process that never closed the system still releases its faces
    // before the library.
    ~nFontSystem() { Close(); }

    void Close() {
        if (!open) return;
        fonts.Clear(true);
        delete default_font;
        default_font = nullptr;
        FT_Done_FreeType(library);
        library = nullptr;
        open = false;
    }
};

nFontSystem g_font_system;

// FreeType's reads of a font file on disk: at offsets, so that fonts drawn
// from several threads do not share a position. A count of 0 asks for a
// seek (0 when it lands inside the file).
unsigned long ReadFontFile(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                           unsigned long count) {
    if (count == 0) return offset <= stream->size ? 0 : 1;
    if (offset >= stream->size) return 0;
    const int descriptor = static_cast<int>(stream->descriptor.value);
    unsigned long done = 0;
    while (done < count) {
        const ssize_t n = pread(descriptor, buffer + done, count - done,
                                static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // a file cut short reads short, which FreeType reports
        done += static_cast<unsigned long>(n);
    }
    return done;
}

// The descriptor is the font's, closed after its face.
void CloseFontFile(FT_Stream) {}


} // namespace

// A key (the pixel size in the top 11 bits, never 0, and the glyph below)
// with the glyph's advance and height in 1/64 pixel.
struct nWindowSystemFont::GlyphMetrics {
    uint32_t key = 0;
    int32_t advance = 0;
    int32_t height = 0;
};

nWindowSystemFont::~nWindowSystemFont() {
    if (m_face) FT_Done_Face(m_face);
    delete m_stream;
    if (m_descriptor >= 0) close(m_descriptor);
    std::free(m_bytes);
    delete[] m_metrics;
}

bool nFontFaceAccess::OpenStreamedFace(FT_Library library, nWindowSystemFont* font, const char* path) {
    uint32_t size = 0;
    const int descriptor = OpenFileDescriptor(path, &size);
    if (descriptor < 0) return false;
    font->m_descriptor = descriptor;
    if (size == 0) return false;
    font->m_stream = new (std::nothrow) FT_StreamRec();
    if (!font->m_stream) return false;
    FT_StreamRec& stream = *font->m_stream;
    stream.size = size;
    stream.descriptor.value = descriptor;
    stream.read = ReadFontFile;
    stream.close = CloseFontFile;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = font->m_stream;
    if (FT_Open_Face(library, &args, 0, &font->m_face) != 0) {
        font->m_face = nullptr;
        return false;
    }
    return true;
}

bool nFontFaceAccess::SetPixelSize(nWindowSystemFont* font, int32_t size) {
    size = std::clamp(size, nTextStyle::kMinSize, nTextStyle::kMaxSize);
    if (size == font->m_pixel_size) return true;
    if (FT_Set_Pixel_Sizes(font->m_face, 0, static_cast<FT_UInt>(size)) != 0) return false;
    font->m_pixel_size = size;
    return true;
}

bool nFontFaceAccess::GlyphAdvance(nWindowSystemFont* font, FT_UInt glyph, FT_Pos* advance,
                                   FT_Pos* height) {
    *advance = 0;
    if (height) *height = 0;
    // A direct-mapped table; what does not fit a key or the slot's values
    // is not kept.
    const bool keyed = font->m_pixel_size > 0 && glyph < (1u << 21);
    const uint32_t key = (uint32_t(font->m_pixel_size) << 21) | uint32_t(glyph);
    using Metrics = nWindowSystemFont::GlyphMetrics;
    if (keyed && !font->m_metrics) font->m_metrics = new (std::nothrow) Metrics[kMetricsSlots]();
    Metrics* slot = keyed && font->m_metrics
                        ? &font->m_metrics[(key * 2654435761u) >> (32 - kMetricsBits)]
                        : nullptr;
    if (slot && slot->key == key) {
        *advance = slot->advance;
        if (height) *height = slot->height;
        return true;
    }
    if (FT_Load_Glyph(font->m_face, glyph, FT_LOAD_DEFAULT) != 0) return false;
    const FT_GlyphSlot loaded = font->m_face->glyph;
    *advance = loaded->advance.x;
    if (height) *height = loaded->metrics.height;
    const auto fits = [](FT_Pos v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (slot && fits(loaded->advance.x) && fits(loaded->metrics.height))
        *slot = {key, int32_t(loaded->advance.x), int32_t(loaded->metrics.height)};
    return true;
}

FT_Pos nFontFaceAccess::Kerning(const nWindowSystemFont* font, FT_UInt previous, FT_UInt glyph) {
    if (!font->m_kerning || previous == 0 || glyph == 0) return 0;
    FT_Vector delta{0, 0};
    if (FT_Get_Kerning(font->m_face, previous, glyph, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return delta.x;
}

bool OpenFontSystem() {
    nFontSystem& system = g_font_system;
    if (system.open) return true;
    if (FT_Init_FreeType(&system.library) != 0) {
        system.library = nullptr;
        *g_log << "[!] "
               << "Failed to open font system.\n";
        return false;
    }
    system.open = true;
    nWindowSystemFont* font = LoadSystemFont("default.ttf");
    if (!font) {
        CloseFontSystem();
        *g_log << "[!] "
               << "Failed to open default system font.\n";
        return false;
    }
    system.fonts.Remove(font);
    system.default_font = font;
    return true;
}

void CloseFontSystem() { g_font_system.Close(); }

bool IsFontSystemOpen() { return g_font_system.open; }

nWindowSystemFont* GetDefaultSystemFont() { return g_font_system.default_font; }

nWindowSystemFont* FindSystemFont(const char* name) {
    if (!name) return nullptr;
    return static_cast<nWindowSystemFont*>(g_font_system.fonts.FindCStr(name));
}

nWindowSystemFont* LoadSystemFont(const char* path) {
    nFontSystem& system = g_font_system;
    if (!system.open || !path) return nullptr;
    // Fonts are known by their bare name, so that is what a second load of
    // the same file must be compared with.
    nString name(path);
    name.CutPathAndExtension();
    if (system.fonts.Find(name)) {
        // Refused, so that a font never changes under the texts that use
        // it; the one loaded stays findable by its name.
        *g_log << "[*] "
               << "Font '" << path << "' is not loaded again: a font named '" << name
               << "' is loaded already.\n";
        return nullptr;
    }

    nWindowSystemFont* font = new (std::nothrow) nWindowSystemFont();
    if (!font) {
        *g_log << "[!] "
               << "failed to allocate a new entry to hold font '" << path << "'.\n";
        return nullptr;
    }
    // A file on disk that is there but no font is not read again whole.
    const bool streamed = nFontFaceAccess::OpenStreamedFace(system.library, font, path);
    const uint32_t size =
        streamed || font->m_descriptor >= 0 ? 0 : LoadFile(path, &font->m_bytes);
    if (!streamed &&
        (size == 0 || FT_New_Memory_Face(system.library, font->m_bytes,
                                         static_cast<FT_Long>(size), 0, &font->m_face) != 0)) {
        font->m_face = nullptr;
        delete font;
        *g_log << "[!] "
               << "Failed to open font file '" << path << "'.\n";
        return nullptr;
    }
    nFontFaceAccess::SetPixelSize(font, kInitialPixelSize);
    font->m_kerning = FT_HAS_KERNING(font->m_face);
    font->SetId(name);
    system.fonts.Add(font);
    *g_log << "Font '" << path << "' loaded as '" << name << "'.\n";
    return font;
}

bool SetSystemFontPixelSize(nWindowSystemFont* font, int32_t size) {
    return font && nFontFaceAccess::SetPixelSize(font, size);
}

void GetSystemFontTextExtent(nRect* out, const char* text, nWindowSystemFont* font) {
    if (!out) return;
    *out = nRect();
    if (!text || !font) return;
    FT_Face face = nFontFaceAccess::Face(font);
    int64_t width = 0;
    int64_t height = 0;
    FT_UInt previous = 0;
    uint32_t counted = 0;
    for (const char* p = text; *p;) {
        // A text of millions of characters is measured only as far as the
        // program wants to go on.
        if (++counted % kCharactersPerStopCheck == 0 && IsStopRequested()) break;
        if (*p == '\n') {
            ++p;
            continue;
        }
        int32_t codepoint = 0;
        p += NextTextCharacter(p, &codepoint);
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(codepoint));
        width += nFontFaceAccess::Kerning(font, previous, glyph);
        FT_Pos advance = 0;
        FT_Pos glyph_height = 0;
        if (!nFontFaceAccess::GlyphAdvance(font, glyph, &advance, &glyph_height)) continue;
        width += advance;
        height = std::max<int64_t>(height, glyph_height);
        previous = glyph;
    }
    out->ex = static_cast<int32_t>(std::clamp<int64_t>(width >> 6, INT32_MIN, INT32_MAX));
    out->ey = static_cast<int32_t>(std::clamp<int64_t>(height >> 6, INT32_MIN, INT32_MAX));
}
