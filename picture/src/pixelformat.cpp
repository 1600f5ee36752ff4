// Colours packed into a pixel format, and packed colours interpolated.
#include "picture/pixelformat.h"

#include "foundation/log.h"
#include "picture_internal.h"

#include <cmath>

using picture_detail::TruncToInt;

uint32_t nPixelFormat::PackColor(float r, float g, float b, float a) const {
    if (bits_per_pixel != 32 || is_float) {
        *g_log << "[*] "
               << "Unimplemented formatting.\n";
        return 0;
    }
    const float components[4] = {a, r, g, b};
    uint32_t packed = 0;
    for (int c = 0; c < 4; ++c) {
        // An empty mask has no place to go; its shift of 32 would be undefined.
        if (!masks[c]) continue;
        packed += static_cast<uint32_t>(TruncToInt(components[c] * 255.0f)) << shifts[c];
    }
    return packed;
}

uint32_t LerpColor(uint32_t a, uint32_t b, float t) {
    const int64_t w = TruncToInt(t * 65536.0f);
    uint32_t result = 0;
    for (int k = 0; k < 32; k += 8) {
        const int64_t ak = (a >> k) & 0xFF;
        const int64_t bk = (b >> k) & 0xFF;
        const int64_t v = (ak * (65536 - w) + bk * w) >> 16;
        result |= (static_cast<uint32_t>(v) & 0xFFu) << k;
    }
    return result;
}
