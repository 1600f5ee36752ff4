// Pixel layouts: four channel masks over a little-endian pixel of 1 to 4
// bytes, or three 32-bit floats.
#pragma once

#include <bit>
#include <cstdint>

enum nPixelChannel : int {
    kChannelAlpha = 0,
    kChannelRed = 1,
    kChannelGreen = 2,
    kChannelBlue = 3,
};

struct nPixelFormat {
    static constexpr int32_t kKindNone = 0;
    static constexpr int32_t kKindColor = 1;

    int32_t kind = kKindNone;
    // Indexed by nPixelChannel. For the float format the masks hold the float
    // index of each colour instead of bits.
    uint32_t masks[4] = {0, 0, 0, 0};
    uint8_t bits_per_pixel = 0;
    uint8_t is_float = 0;
    // Derived from the masks by Set: lowest set bit (32 for an empty mask)
    // and number of set bits.
    uint8_t shifts[4] = {32, 32, 32, 32};
    uint8_t bit_counts[4] = {0, 0, 0, 0};

    constexpr nPixelFormat() = default;
    constexpr nPixelFormat(int32_t k, uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue,
                           uint8_t bpp, uint8_t flt) {
        Set(k, alpha, red, green, blue, bpp, flt);
    }

    constexpr void Set(int32_t k, uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue,
                       uint8_t bpp, uint8_t flt) {
        kind = k;
        masks[kChannelAlpha] = alpha;
        masks[kChannelRed] = red;
        masks[kChannelGreen] = green;
        masks[kChannelBlue] = blue;
        bits_per_pixel = bpp;
        is_float = flt;
        for (int c = 0; c < 4; ++c) {
            shifts[c] = static_cast<uint8_t>(std::countr_zero(masks[c]));
            bit_counts[c] = static_cast<uint8_t>(std::popcount(masks[c]));
        }
    }
    constexpr void Assign(const nPixelFormat& o) {
        Set(o.kind, o.masks[0], o.masks[1], o.masks[2], o.masks[3], o.bits_per_pixel, o.is_float);
    }

    // Derived fields are not compared.
    constexpr bool IsEqual(const nPixelFormat& o) const {
        return kind == o.kind && bits_per_pixel == o.bits_per_pixel && is_float == o.is_float &&
               masks[0] == o.masks[0] && masks[1] == o.masks[1] && masks[2] == o.masks[2] &&
               masks[3] == o.masks[3];
    }
    constexpr bool IsDifferent(const nPixelFormat& o) const { return !IsEqual(o); }

    constexpr uint32_t GetBytesPerPixel() const { return bits_per_pixel / 8u; }
    constexpr bool HasAlpha() const { return masks[kChannelAlpha] != 0; }
    // A 32-bit packed layout whose four channels are whole bytes.
    constexpr bool IsByteRGBA32() const {
        return bits_per_pixel == 32 && !is_float && bit_counts[0] == 8 && bit_counts[1] == 8 &&
               bit_counts[2] == 8 && bit_counts[3] == 8;
    }

    // The packed value of a colour (components in 0..1) for a 32-bit format:
    // each component times 255, truncated, shifted to its channel and added,
    // neither clamped nor masked. Other depths log a warning and give 0.
    uint32_t PackColor(float r, float g, float b, float a) const;
};

// The predefined layouts; other code names formats only through these.
inline constexpr nPixelFormat BGRA8{1, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 32, 0};
inline constexpr nPixelFormat RGBA8{1, 0xFF000000u, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 32, 0};
inline constexpr nPixelFormat ARGB8{1, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u, 32, 0};
inline constexpr nPixelFormat BGR8{1, 0, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 24, 0};
inline constexpr nPixelFormat RGB24{1, 0, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 24, 0};
inline constexpr nPixelFormat RGB555{1, 0, 0x001Fu, 0x03E0u, 0x7C00u, 16, 0};
inline constexpr nPixelFormat RGB565{1, 0, 0x001Fu, 0x07E0u, 0xF800u, 16, 0};
inline constexpr nPixelFormat RGBA4444{1, 0xF000u, 0x000Fu, 0x00F0u, 0x0F00u, 16, 0};
inline constexpr nPixelFormat RGB96F{1, 0, 0, 1, 2, 96, 1};

// Per-byte interpolation of two packed colours, from a (t = 0) to b (t = 1)
// in 1/65536 steps; t is not clamped and each result byte keeps its low 8
// bits.
uint32_t LerpColor(uint32_t a, uint32_t b, float t);
