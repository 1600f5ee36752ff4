// Styled text: the inline commands, UTF-8, lines laid out with wrapping, and
// their glyphs drawn into 32-bit pictures in the text colour.
#include "picture/picture.h"
#include "picture/picturedraw.h"
#include "text/font.h"
#include "text/text.h"

#include "font_internal.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/system.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// One laid-out line. Offsets point into its block's own copy of the text.
struct nTextLine {
    int32_t start = 0;
    int32_t end = 0;
    int32_t chars = 0;
    int32_t spaces = 0;
    int64_t width = 0;  // 1/64 pixel
    int64_t height = 0; // 1/64 pixel
    int64_t advance = 0; // pixels down to the next line
};

// The lines of a measured block. The text is copied so that drawing never
// reads a caller's text that may have changed or gone since.
struct nTextBlock::Lines {
    std::string text;
    std::vector<nTextLine> lines;
};

namespace {

constexpr int32_t kMaxLines = 1024;
// Tracking and heading are scaled by the size and summed over whole texts;
// this bound keeps every sum far inside 64 bits.
constexpr int64_t kMaxSpacing = int64_t{1} << 20;

// The block of MeasureTextBlock and RenderTextBlock.
nTextBlock g_block;

int32_t ClampTo32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int64_t EffectiveSize(const nTextStyle& state) {
    return std::clamp(state.size, nTextStyle::kMinSize, nTextStyle::kMaxSize);
}

int64_t Tracking(const nTextStyle& state) {
    return std::clamp<int64_t>(state.tracking, -kMaxSpacing, kMaxSpacing) * EffectiveSize(state);
}

int64_t Heading(const nTextStyle& state) {
    return std::clamp<int64_t>(state.heading, -kMaxSpacing, kMaxSpacing) * EffectiveSize(state);
}

// --- Inline commands ------------------------------------------------------------

struct nCommandWord {
    const char* text;
    int32_t length;
    int32_t kind;
};

constexpr nCommandWord kCommandWords[] = {
    {"Color(", 6, kTextCommandColor},
    {"COLOR(", 6, kTextCommandColor},
    {"Size(", 5, kTextCommandSize},
    {"SIZE(", 5, kTextCommandSize},
};

// The command word after "~~" at p, or null when no command starts there.
const nCommandWord* MatchCommand(const char* p, const char* end) {
    if (end - p < 2 || p[0] != '~' || p[1] != '~') return nullptr;
    p += 2;
    for (const nCommandWord& word : kCommandWords) {
        if (end - p >= word.length && std::memcmp(p, word.text, word.length) == 0) return &word;
    }
    return nullptr;
}

// An optional '-' and decimal digits; wraps at 32 bits like the engine's
// other integer readers.
const char* ReadInteger(const char* p, const char* end, int32_t* out) {
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    uint32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10u + uint32_t(*p - '0');
    *out = static_cast<int32_t>(negative ? 0u - value : value);
    return p;
}

// With report clear a malformed command is not logged: the layout looks
// ahead over commands and logs them only when it reaches them.
const char* ParseCommand(const char* at, const char* end, nTextCommand* out, bool report = true) {
    *out = nTextCommand();
    const nCommandWord* word = MatchCommand(at, end);
    if (!word) return at;
    const char* p = at + 2 + word->length;
    if (!std::memchr(p, ')', static_cast<size_t>(end - p))) {
        out->kind = kTextCommandError;
        return nullptr;
    }
    const int count = word->kind == kTextCommandColor ? 4 : 1;
    for (int i = 0; i < count; ++i) {
        p = SkipSpaceAndComments(ReadInteger(SkipSpaceAndComments(p, end), end, &out->values[i]),
                                 end);
        const char expected = i + 1 < count ? ',' : ')';
        if (p >= end || *p != expected) {
            if (report)
                *g_log << "[!] "
                       << "Error parsing text command components.\n";
            *out = nTextCommand();
            out->kind = kTextCommandError;
            return nullptr;
        }
        ++p;
    }
    out->kind = word->kind;
    return p;
}

// Applies a command to the working style; the face follows size changes.
void ApplyCommand(const nTextCommand& command, nTextStyle* state) {
    if (command.kind == kTextCommandColor) {
        state->red = command.values[0];
        state->green = command.values[1];
        state->blue = command.values[2];
        state->alpha = command.values[3];
    } else if (command.kind == kTextCommandSize) {
        state->size = command.values[0];
        nFontFaceAccess::SetPixelSize(state->font, state->size);
    }
}

bool IsLineBreak(const char* p, const char* end, const char** after) {
    if (*p == '\n') {
        *after = p + 1;
        return true;
    }
    // Texts written in documents and scripts spell a break as the two
    // characters '\' and 'n'.
    if (*p == '\\' && end - p >= 2 && p[1] == 'n') {
        *after = p + 2;
        return true;
    }
    return false;
}

// --- Layout -----------------------------------------------------------------------

// Lays out one line from p; returns where the next line starts, or null on a
// malformed command. The state carries size changes from line to line.
const char* LayoutTextLine(const char* begin, const char* p, const char* end, nTextLine* out,
                           nTextStyle* state, int32_t max_width, int32_t max_chars) {
    nWindowSystemFont* font = state->font;
    FT_Face face = nFontFaceAccess::Face(font);
    while (p < end && *p == ' ') ++p;
    nTextLine line;
    line.start = line.end = static_cast<int32_t>(p - begin);
    nFontFaceAccess::SetPixelSize(font, state->size);

    // Where a full line goes back to: the line before the last space that is
    // followed by a word, with the size in force there.
    bool has_break = false;
    nTextLine break_line;
    int32_t break_size = 0;
    const char* break_at = nullptr;

    const int64_t limit = int64_t{max_width} * 64;
    FT_UInt previous = 0;
    for (uint32_t counted = 1;; ++counted) {
        // A line of millions of characters ends where the program wants to
        // go no further: with the text.
        if (counted % kCharactersPerStopCheck == 0 && IsStopRequested()) {
            *out = line;
            return end;
        }
        nTextCommand command;
        const char* after = ParseCommand(p, end, &command);
        if (command.kind == kTextCommandError) return nullptr;
        if (command.kind != kTextCommandNone) {
            ApplyCommand(command, state);
            p = after;
            continue;
        }
        line.end = static_cast<int32_t>(p - begin);
        if (p >= end) {
            *out = line;
            return p;
        }
        // A break right after a full column ends this line, not the next.
        if (IsLineBreak(p, end, &after)) {
            // A line of its own still takes the height of the text around it.
            if (line.chars == 0) line.height = face->size->metrics.height;
            *out = line;
            return after;
        }
        if (max_chars > 0 && line.chars >= max_chars) {
            *out = line;
            return p;
        }
        int32_t codepoint = 0;
        const int length = NextTextCharacter(p, &codepoint);
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(codepoint));
        const int64_t kerning = nFontFaceAccess::Kerning(font, previous, glyph);
        FT_Pos advance = 0;
        nFontFaceAccess::GlyphAdvance(font, glyph, &advance);
        const int64_t width = line.width + kerning + Tracking(*state) + advance;
        // A line always takes its first character, so a paragraph narrower
        // than one glyph still moves on.
        if (max_width > 0 && width >= limit && line.chars > 0) {
            if (has_break) {
                *out = break_line;
                state->size = break_size;
                return break_at;
            }
            *out = line;
            return p;
        }
        if (*p == ' ') {
            // A break goes before the word after the space, and a word may
            // start with commands. The break leaves the space out of the line
            // it ends, so that right alignment and justification reach the
            // edge with ink.
            const char* next = p + 1;
            for (nTextCommand skipped; next;) {
                const char* past = ParseCommand(next, end, &skipped, false);
                if (skipped.kind == kTextCommandNone) break;
                next = past;
            }
            if (next && next < end && *next != ' ') {
                has_break = true;
                break_line = line;
                break_size = state->size;
                break_at = p;
            }
            ++line.spaces;
        }
        line.width = width;
        line.height = std::max<int64_t>(line.height, face->size->metrics.height);
        previous = glyph;
        ++line.chars;
        p += length;
    }
}

// --- Drawing -------------------------------------------------------------------------

// Byte positions of the channels of a pixel of four 8-bit channels.
struct nChannelBytes {
    int red, green, blue, alpha;
};

bool GetChannelBytes(const nPixelFormat& format, nChannelBytes* out) {
    if (!format.IsByteRGBA32()) return false;
    for (int c = 0; c < 4; ++c) {
        if (format.shifts[c] % 8 != 0) return false;
    }
    *out = {format.shifts[kChannelRed] / 8, format.shifts[kChannelGreen] / 8,
            format.shifts[kChannelBlue] / 8, format.shifts[kChannelAlpha] / 8};
    return true;
}

struct nTextTarget {
    nPicture* picture;
    nChannelBytes bytes;
    nRect clip; // inside the picture
};

// Composes a glyph's coverage at (left, top) in the text colour.
void BlendGlyph(const nTextTarget& target, const FT_Bitmap& bitmap, int64_t left, int64_t top,
                const nTextStyle& state) {
    if (!bitmap.buffer || bitmap.rows == 0 || bitmap.width == 0) return;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return;
    const int64_t row0 = std::max<int64_t>(top, target.clip.sy);
    const int64_t row1 = std::min<int64_t>(top + bitmap.rows, target.clip.ey);
    const int64_t col0 = std::max<int64_t>(left, target.clip.sx);
    const int64_t col1 = std::min<int64_t>(left + bitmap.width, target.clip.ex);
    if (row0 >= row1 || col0 >= col1) return;
    const uint8_t red = static_cast<uint8_t>(std::clamp(state.red, 0, 255));
    const uint8_t green = static_cast<uint8_t>(std::clamp(state.green, 0, 255));
    const uint8_t blue = static_cast<uint8_t>(std::clamp(state.blue, 0, 255));
    const int alpha = std::clamp(state.alpha, 0, 255);
    const nChannelBytes& o = target.bytes;
    const int64_t pitch = bitmap.pitch;
    // A negative pitch stores the rows bottom up.
    const uint8_t* first_row =
        pitch >= 0 ? bitmap.buffer : bitmap.buffer + (int64_t{bitmap.rows} - 1) * -pitch;
    for (int64_t row = row0; row < row1; ++row) {
        const uint8_t* source = first_row + (row - top) * pitch;
        uint8_t* pixel = target.picture->GetPixelAddress(static_cast<uint32_t>(col0),
                                                         static_cast<uint32_t>(row));
        for (int64_t col = col0; col < col1; ++col, pixel += 4) {
            const int64_t x = col - left;
            const int coverage = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY
                                     ? source[x]
                                     : ((source[x >> 3] >> (7 - (x & 7))) & 1) * 255;
            ComposePixelBytes(pixel, o.red, o.green, o.blue, o.alpha, red, green, blue,
                              static_cast<uint8_t>(coverage * alpha / 256));
        }
    }
}

// Draws one line with its top at y and its pen starting at x (both in pixels);
// extra is added at every space (1/64 pixel).
void DrawTextLine(const nTextTarget& target, const std::string& measured, const nTextLine& line,
                  int64_t x_pixels, int64_t y_pixels, int64_t extra, nTextStyle* state) {
    nWindowSystemFont* font = state->font;
    FT_Face face = nFontFaceAccess::Face(font);
    nFontFaceAccess::SetPixelSize(font, state->size);
    const char* text = measured.c_str();
    const char* end = text + measured.size();
    const char* p = text + line.start;
    const char* line_end = text + line.end;

    const int64_t line_pixels = line.height / 64;
    const int64_t baseline = ((y_pixels * 64 + line.height) >> 6) - line_pixels / 4;
    // Glyphs may reach past the line's box; a margin of a line height on
    // either side keeps them.
    const bool rows_visible = y_pixels - line_pixels < target.clip.ey &&
                              y_pixels + 2 * line_pixels >= target.clip.sy;
    int64_t x = x_pixels * 64;
    FT_UInt previous = 0;
    for (uint32_t counted = 1; p < line_end; ++counted) {
        if (counted % kCharactersPerStopCheck == 0 && IsStopRequested()) return;
        nTextCommand command;
        const char* after = ParseCommand(p, end, &command);
        if (command.kind == kTextCommandError) return;
        if (command.kind != kTextCommandNone) {
            ApplyCommand(command, state);
            p = after;
            continue;
        }
        // Lines whose rows miss the clip only follow the commands.
        if (!rows_visible) {
            ++p;
            continue;
        }
        int32_t codepoint = 0;
        const bool space = *p == ' ';
        p += NextTextCharacter(p, &codepoint);
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(codepoint));
        // Kerning moves the glyph as it moved the measured width.
        x += nFontFaceAccess::Kerning(font, previous, glyph);
        previous = glyph;
        FT_Pos advance = 0;
        const bool loaded = nFontFaceAccess::GlyphAdvance(font, glyph, &advance);
        const int64_t next = x + Tracking(*state) + advance + (space ? extra : 0);
        if (loaded && (next >> 6) >= target.clip.sx && (x >> 6) < target.clip.ex &&
            nFontFaceAccess::RenderGlyph(font, glyph)) {
            BlendGlyph(target, face->glyph->bitmap, (x >> 6) + face->glyph->bitmap_left,
                       baseline - face->glyph->bitmap_top, *state);
        }
        x = next;
    }
}

} // namespace

const char* ParseTextCommand(const char* at, nTextCommand* out) {
    nTextCommand unused;
    if (!out) out = &unused;
    if (!at) {
        *out = nTextCommand();
        return at;
    }
    // Only a command start is worth measuring the rest of the text for.
    const char* end = at + (MatchCommand(at, at + strnlen(at, 16)) ? std::strlen(at) : 0);
    return ParseCommand(at, end, out);
}

int DecodeUtf8(const char* text, int32_t* codepoint) {
    int32_t unused = 0;
    if (!codepoint) codepoint = &unused;
    *codepoint = 0;
    if (!text) return 0;
    const uint8_t lead = static_cast<uint8_t>(text[0]);
    int length = 0;
    int32_t value = 0;
    if (lead < 0x80) {
        *codepoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Each byte is checked before the next is read, so the terminator stops
    // a short sequence.
    for (int i = 1; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if ((byte & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte & 0x3F);
    }
    *codepoint = value;
    return length;
}

int NextTextCharacter(const char* text, int32_t* codepoint) {
    const int length = DecodeUtf8(text, codepoint);
    if (length > 0) return length;
    *codepoint = 0xFFFD;
    return 1;
}

nTextBlock::nTextBlock() : m_lines(std::make_unique<Lines>()) {}

nTextBlock::~nTextBlock() = default;

void nTextBlock::Clear() {
    m_lines->text.clear();
    m_lines->text.shrink_to_fit();
    m_lines->lines.clear();
    m_lines->lines.shrink_to_fit();
}

nRect* nTextBlock::Measure(nRect* out, const char* text, const nTextStyle* style,
                           const nRect* bounds) {
    std::vector<nTextLine>& lines = m_lines->lines;
    lines.clear();
    m_lines->text.clear();
    if (!out) return out;
    *out = nRect();
    if (!style || !style->font) return out;
    m_lines->text.assign(text ? text : "");

    nTextStyle state = *style;
    int32_t max_width = -1;
    if ((style->format == kTextFormatParagraph || style->format == kTextFormatColumn) && bounds)
        max_width = ClampTo32(int64_t{bounds->ex} - bounds->sx);
    const int32_t max_chars = style->format == kTextFormatColumn ? style->column_width : -1;

    const char* begin = m_lines->text.c_str();
    const char* end = begin + m_lines->text.size();
    int64_t widest = 0;
    int64_t height = 0;
    for (const char* p = begin; p < end && lines.size() < size_t{kMaxLines};) {
        nTextLine line;
        const char* next = LayoutTextLine(begin, p, end, &line, &state, max_width, max_chars);
        if (!next) break;
        line.advance = (Heading(state) + line.height) / 64;
        lines.push_back(line);
        widest = std::max(widest, line.width);
        height += line.advance;
        p = next;
    }
    out->ex = ClampTo32(widest / 64);
    out->ey = ClampTo32(height);
    return out;
}

nRect* nTextBlock::Render(nRect* out, nPicture* picture, const nTextStyle* style,
                          const nRect* layout, const nRect* clip) const {
    if (!out) return out;
    *out = nRect();
    nTextTarget target{picture, {}, {}};
    if (!style || !style->font || !layout || !picture || !picture->HasPixels() ||
        !GetChannelBytes(picture->GetFormat(), &target.bytes))
        return out;
    // The clip is bounded by the picture, whatever the caller asked.
    target.clip = clip ? clip->Intersect(picture->GetRect()) : picture->GetRect();

    const std::vector<nTextLine>& lines = m_lines->lines;
    nTextStyle state = *style;
    int64_t y = layout->sy;
    for (size_t i = 0; i < lines.size(); ++i) {
        const nTextLine& line = lines[i];
        const int64_t free = int64_t{layout->ex} - (int64_t{layout->sx} + line.width / 64);
        int64_t offset = 0;
        int64_t extra = 0;
        if (style->alignment == kTextAlignRight) {
            offset = free;
        } else if (style->alignment == kTextAlignCentre) {
            offset = free / 2;
        } else if (style->alignment == kTextAlignJustify && i + 1 < lines.size() &&
                   line.spaces > 0) {
            extra = free * 64 / line.spaces;
        }
        DrawTextLine(target, m_lines->text, line, layout->sx + offset, y, extra, &state);
        y += line.advance;
    }
    *out = *layout;
    return out;
}

nRect* MeasureTextBlock(nRect* out, const char* text, const nTextStyle* style,
                        const nRect* bounds) {
    return g_block.Measure(out, text, style, bounds);
}

nRect* RenderTextBlock(nRect* out, nPicture* picture, const char* /*text*/, const nTextStyle* style,
                       const nRect* layout, const nRect* clip) {
    return g_block.Render(out, picture, style, layout, clip);
}
