// Styled text drawn into 32-bit pictures with a system font.
//
// MeasureTextBlock lays the text out in lines (wrapping, UTF-8, and the
// inline commands "~~Color(r,g,b,a)" and "~~Size(n)", also written "COLOR("
// and "SIZE(") and returns the block's size; RenderTextBlock then draws the
// lines just measured. The lines live in one process-wide block that keeps
// its own copy of the measured text, so the pair is for the main thread only;
// an nTextBlock keeps a layout of its own for drawing again later.
#pragma once

#include "foundation/bounds.h"

#include <cstdint>
#include <memory>

class nPicture;
class nWindowSystemFont;

enum nTextFormat : int32_t {
    kTextFormatStandard = 0,  // no wrapping
    kTextFormatParagraph = 1, // wrap at the bounds' width
    kTextFormatColumn = 2,    // also after the column width in characters
};

enum nTextAlign : int32_t {
    kTextAlignLeft = 0,
    kTextAlignRight = 1,
    kTextAlignCentre = 2,
    kTextAlignJustify = 3,
};

struct nTextStyle {
    // Sizes are clamped to this range where they reach the font.
    static constexpr int32_t kMinSize = 1;
    static constexpr int32_t kMaxSize = 1024;

    nWindowSystemFont* font = nullptr;
    int32_t size = 16; // pixels
    // 0..255 each.
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    int32_t alpha = 255;
    int32_t format = kTextFormatStandard;
    int32_t alignment = kTextAlignLeft;
    int32_t column_width = 80; // characters per line in column format
    // Added to the pen per glyph and to each line's height, times the size,
    // in 1/64 pixel.
    int32_t tracking = 0;
    int32_t heading = 0;
};

// Kinds of ParseTextCommand.
enum nTextCommandKind : int32_t {
    kTextCommandNone = 0,
    kTextCommandColor = 1,
    kTextCommandSize = 3,
    kTextCommandError = 4,
};

struct nTextCommand {
    int32_t kind = kTextCommandNone;
    // Red, green, blue, alpha for a colour; the size in values[0].
    int32_t values[4] = {0, 0, 0, 0};
};

// When at starts a command: parses it and returns the position after its
// ')'. Otherwise kind none and at itself. A malformed command gives kind
// error and null.
const char* ParseTextCommand(const char* at, nTextCommand* out);

// Length of the UTF-8 character at text (1 to 4) with its code point, or 0
// for a byte that does not start a whole character.
int DecodeUtf8(const char* text, int32_t* codepoint);

// A laid-out block kept by its owner: measured once, drawn as often as the
// owner needs, with its own copy of the measured text.
class nTextBlock {
public:
    nTextBlock();
    ~nTextBlock();
    nTextBlock(const nTextBlock&) = delete;
    nTextBlock& operator=(const nTextBlock&) = delete;

    // As MeasureTextBlock, keeping the lines in this block.
    nRect* Measure(nRect* out, const char* text, const nTextStyle* style, const nRect* bounds);
    // As RenderTextBlock, drawing this block's lines.
    nRect* Render(nRect* out, nPicture* picture, const nTextStyle* style, const nRect* layout,
                  const nRect* clip) const;
    // Lets go of the lines and the text.
    void Clear();

private:
    struct Lines;
    std::unique_ptr<Lines> m_lines;
};

// Lays the text out with the style's font and returns (0, 0, widest line,
// total height) in pixels; zero without a font. Paragraph and column formats
// wrap at the width of bounds.
nRect* MeasureTextBlock(nRect* out, const char* text, const nTextStyle* style,
                        const nRect* bounds);
// Draws the lines of the last MeasureTextBlock, aligned in layout and clipped
// to clip and to the picture (the whole picture without a clip). text is not
// read: measure the text first with the same style. The result is layout, or
// zero when nothing can be drawn (no font, not a picture of four 8-bit
// channels).
nRect* RenderTextBlock(nRect* out, nPicture* picture, const char* text, const nTextStyle* style,
                       const nRect* layout, const nRect* clip);
