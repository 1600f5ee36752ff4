// Pixel access helpers shared by the picture sources.
#pragma once

#include "picture/picture.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace picture_detail {

// trunc(v) as an int; NaN gives 0 and values beyond the int range saturate,
// so float colours and coordinates from scripts never reach undefined casts.
inline int32_t TruncToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The low 8 bits of trunc(v x 255).
inline uint8_t ColorByte(float v) { return static_cast<uint8_t>(TruncToInt(v * 255.0f) & 0xFF); }

// A little-endian pixel of Bytes bytes.
template <int Bytes> inline uint32_t ReadPixel(const uint8_t* p) {
    if constexpr (Bytes == 1) {
        return p[0];
    } else if constexpr (Bytes == 2) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
    } else if constexpr (Bytes == 3) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    } else {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
}

template <int Bytes> inline void WritePixel(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    if constexpr (Bytes >= 2) p[1] = static_cast<uint8_t>(v >> 8);
    if constexpr (Bytes >= 3) p[2] = static_cast<uint8_t>(v >> 16);
    if constexpr (Bytes >= 4) p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t ReadPixelN(const uint8_t* p, uint32_t bytes) {
    switch (bytes) {
    case 1: return ReadPixel<1>(p);
    case 2: return ReadPixel<2>(p);
    case 3: return ReadPixel<3>(p);
    default: return ReadPixel<4>(p);
    }
}

// One channel of a packed format, scaled to and from 8 bits by shifting only
// (5-bit 31 reads as 248). Empty masks read as 0 and store nothing; channels
// wider than 8 bits keep their top 8 bits.
struct ChannelCodec {
    uint32_t mask = 0;
    uint32_t shift = 0;
    int up = 0; // read: << up when >= 0, else >> -up

    ChannelCodec() = default;
    ChannelCodec(const nPixelFormat& f, int channel) {
        mask = f.masks[channel];
        shift = mask ? f.shifts[channel] : 0;
        up = 8 - int{f.bit_counts[channel]};
    }
    uint32_t Read8(uint32_t p) const {
        const uint32_t v = (p & mask) >> shift;
        return (up >= 0 ? v << up : v >> -up) & 0xFFu;
    }
    uint32_t Store8(uint32_t v8) const {
        if (!mask) return 0;
        const uint32_t v = up >= 0 ? v8 >> up : v8 << -up;
        return (v << shift) & mask;
    }
};

struct FormatCodec {
    ChannelCodec ch[4];
    explicit FormatCodec(const nPixelFormat& f) {
        for (int c = 0; c < 4; ++c) ch[c] = ChannelCodec(f, c);
    }
};

// A pixel block of width x height pixels of bits_per_pixel, or null when a
// dimension is 0, the depth is not whole bytes, the size passes
// nPicture::kMaxBufferBytes or memory is short. Nothing is logged.
uint8_t* AllocPixelBlock(uint32_t width, uint32_t height, uint32_t bits_per_pixel, bool zero);
size_t PixelBlockSize(uint32_t width, uint32_t height, uint32_t bits_per_pixel);
void FreePixelBlock(uint8_t* block);

// Logs "Failed to allocate picture buffer (WxH@Bbpp)."
void LogAllocFailure(uint32_t width, uint32_t height, uint32_t bits_per_pixel);

} // namespace picture_detail
