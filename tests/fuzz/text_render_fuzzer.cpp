// Styled text from untrusted bytes: the first bytes choose the style, the
// layout and clip rectangles and the picture's format, the rest is the text
// with its inline commands. It is measured, drawn into a small picture and
// measured as one line.
#include "engine/font.h"
#include "engine/picture.h"
#include "engine/text.h"
#include "picture_fuzz_support.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nWindowSystemFont* const font = Setup();
    if (size < kHeader || size > 4096) return 0;

    nTextStyle style;
    style.font = font;
    // Sizes around the usual ones, and now and then far past any sane one.
    style.size = Signed(data[0]) + 16;
    if (data[1] & 1) style.size *= 100000;
    style.format = (data[1] >> 1) % 3;
    style.alignment = (data[1] >> 3) % 4;
    style.column_width = Signed(data[2]);
    style.tracking = Signed(data[3]) * ((data[1] & 0x20) ? 1 << 24 : 1);
    style.heading = Signed(data[4]) * ((data[1] & 0x40) ? 1 << 24 : 1);
    style.red = Signed(data[5]) * 3;
    style.green = data[6];
    style.blue = data[7];
    style.alpha = Signed(data[8]) * 2;
    const nRect bounds{0, 0, Signed(data[9]) * 2, 64};
    const nRect clip{Signed(data[10]), Signed(data[11]), Signed(data[12]) * 2,
                     Signed(data[13]) * 2};
    const std::string text(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);

    nPicture picture(40, 20, (data[1] & 0x80) ? BGRA8 : RGBA8);
    picture.Fill(data[14] / 255.0f, 0.5f, 0.25f, data[15] / 255.0f);
    nRect block{};
    MeasureTextBlock(&block, text.c_str(), &style, &bounds);
    // Blocks wider than any picture, or of a negative height (a negative
    // heading pulls the lines up), are placed in a layout that still fits
    // the int range.
    const auto bounded = [](int32_t extent) { return std::clamp(extent, -(1 << 20), 1 << 20); };
    const nRect layout{Signed(data[10]), Signed(data[11]), Signed(data[10]) + bounded(block.ex),
                       Signed(data[11]) + bounded(block.ey)};
    nRect out{};
    RenderTextBlock(&out, &picture, text.c_str(), &style, &layout,
                    (data[14] & 1) ? &clip : nullptr);
    GetSystemFontTextExtent(&out, text.c_str(), font);
    return 0;
}
