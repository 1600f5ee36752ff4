// Text laid out in a raster font, both from untrusted bytes, through the
// glyph placement of the renderer's Write (no GL context needed). The input
// is a placement header (x, y, size, aspect factor and aspect ratio as raw
// floats, then the alignment byte), the font description, a zero byte and
// the text. Every quad handed out must be finite and there can be no more
// quads than bytes of text.
#include "engine/font.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "picture_fuzz_support.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

nVantor* Setup() {
    picture_fuzz::Silence();
    // Page 0 exists; other pages are missing.
    picture_fuzz::PutSmallPage("text_page_00.tga");
    return new nVantor();
}

void Check(void* context, const nGlyphQuad& quad) {
    auto* count = static_cast<size_t*>(context);
    ++*count;
    const float values[] = {quad.left, quad.top, quad.width, quad.height,
                            quad.u0,   quad.v0,  quad.u1,    quad.v1};
    for (float v : values)
        if (!std::isfinite(v)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nVantor* const engine = Setup();
    constexpr size_t kHeader = 5 * sizeof(float) + 1;
    if (size < kHeader || size > 1 << 16) return 0;
    nTextPlacement placement;
    float numbers[5];
    std::memcpy(numbers, data, sizeof numbers);
    placement.x = numbers[0];
    placement.y = numbers[1];
    placement.size = numbers[2];
    placement.aspect_factor = numbers[3];
    placement.aspect_ratio = numbers[4];
    placement.alignment = data[kHeader - 1] % 4;
    const uint8_t* rest = data + kHeader;
    const size_t rest_size = size - kHeader;
    const auto* split = static_cast<const uint8_t*>(std::memchr(rest, 0, rest_size));
    const size_t description_size = split ? static_cast<size_t>(split - rest) : rest_size;
    picture_fuzz::PutFile("text_font.nml", rest, description_size);
    // The text may hold any byte but zero, which ends it.
    const std::string text = split ? std::string(reinterpret_cast<const char*>(split + 1),
                                                 rest_size - description_size - 1)
                                   : std::string();
    nRasterFont font(engine);
    font.Load("text_font.nml", "text_page");
    size_t quads = 0;
    const int32_t placed = nRenderer::PlaceGlyphs(font, text.c_str(), placement, &Check, &quads);
    if (placed < 0 || static_cast<size_t>(placed) != quads || quads > text.size()) std::abort();
    return 0;
}
