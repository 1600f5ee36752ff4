// Styled text from untrusted bytes: a text with its inline commands as it
// stands, in white on a picture the size of the layout; or the options marker
// (fuzz_options.h) and 16 bytes that choose the style, the layout and clip
// rectangles and the picture's format, then the text. It is measured, drawn
// into a small picture and measured as one line.
#include "fuzz_options.h"

#include "picture/picture.h"
#include "picture_fuzz_support.h"
#include "text/font.h"
#include "text/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kHeader = 16;

nWindowSystemFont* Setup() {
    picture_fuzz::Silence();
    uint8_t* bytes = nullptr;
    const uint32_t size = LoadFile("disc:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", &bytes);
    picture_fuzz::PutFile("default.ttf", bytes, size);
    std::free(bytes);
    if (!OpenFontSystem()) std::abort();
    return GetDefaultSystemFont();
}

int32_t Signed(uint8_t byte) { return static_cast<int8_t>(byte); }

// The options of a plain text: size 16, plain format, left aligned, opaque white, a
// layout 254 wide, no clip, on an opaque picture.
constexpr uint8_t kPlainText[kHeader] = {0,   0,   0, 0, 0,  85, 255, 255,
                                         127, 127, 0, 0, 20, 10, 128, 255};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nWindowSystemFont* const font = Setup();
    uint8_t header[kHeader];
    std::memcpy(header, kPlainText, kHeader);
    fuzzoptions::Take(data, size, header, kHeader);
    if (size > 4096) return 0;

    nTextStyle style;
    style.font = font;
    // Sizes around the usual ones, and now and then far past any sane one.
    style.size = Signed(header[0]) + 16;
    if (header[1] & 1) style.size *= 100000;
    style.format = (header[1] >> 1) % 3;
    style.alignment = (header[1] >> 3) % 4;
    style.column_width = Signed(header[2]);
    style.tracking = Signed(header[3]) * ((header[1] & 0x20) ? 1 << 24 : 1);
    style.heading = Signed(header[4]) * ((header[1] & 0x40) ? 1 << 24 : 1);
    style.red = Signed(header[5]) * 3;
    style.green = header[6];
    style.blue = header[7];
    style.alpha = Signed(header[8]) * 2;
    const nRect bounds{0, 0, Signed(header[9]) * 2, 64};
    const nRect clip{Signed(header[10]), Signed(header[11]), Signed(header[12]) * 2,
                     Signed(header[13]) * 2};
    const std::string text(reinterpret_cast<const char*>(data), size);

    nPicture picture(40, 20, (header[1] & 0x80) ? BGRA8 : RGBA8);
    picture.Fill(header[14] / 255.0f, 0.5f, 0.25f, header[15] / 255.0f);
    nRect block{};
    MeasureTextBlock(&block, text.c_str(), &style, &bounds);
    // Blocks wider than any picture, or of a negative height (a negative
    // heading pulls the lines up), are placed in a layout that still fits
    // the int range.
    const auto bounded = [](int32_t extent) { return std::clamp(extent, -(1 << 20), 1 << 20); };
    const nRect layout{Signed(header[10]), Signed(header[11]),
                       Signed(header[10]) + bounded(block.ex),
                       Signed(header[11]) + bounded(block.ey)};
    nRect out{};
    RenderTextBlock(&out, &picture, text.c_str(), &style, &layout,
                    (header[14] & 1) ? &clip : nullptr);
    GetSystemFontTextExtent(&out, text.c_str(), font);
    return 0;
}
