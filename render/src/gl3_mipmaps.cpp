/*
 * Box-filters one texture level into the next smaller one on plain byte buffers, keeping no state
 * between calls. HalveMipLevel checks its arguments and picks channel type and count, Halve walks
 * the 2x2 blocks, and the Mean overload for that type averages them.
 */
#include "gl3_mipmaps.h"

#include <cstring>

namespace {

// The mean of four texel channels: bytes round to the nearest value, halves
// upwards.
uint8_t Mean(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // Adding 2 before the truncating division does the rounding: 0, 0, 1, 1 gives (2 + 2) / 4 = 1.
    return static_cast<uint8_t>((unsigned{a} + b + c + d + 2) / 4);
}
float Mean(float a, float b, float c, float d) { return (a + b + c + d) * 0.25f; }

template <typename Channel>
Channel ChannelAt(const uint8_t* bytes) {
    // Copied rather than cast, since a byte pointer need not be aligned for a float.
    Channel value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// One level from the level above: each texel the mean of a 2x2 block, a
// side of one texel counting its texels twice.
template <typename Channel, size_t kChannels>
void Halve(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
    constexpr size_t kTexel = kChannels * sizeof(Channel);
    const uint32_t out_width = MipHalfSide(width);
    const uint32_t out_height = MipHalfSide(height);
    // Source rows must be packed; an odd last texel is not read but still counts in the stride.
    const size_t row = size_t{width} * kTexel;
    for (uint32_t y = 0; y < out_height; ++y) {
        const uint8_t* top = source + size_t{y * 2} * row;
        // Height 5 gives two output rows, read from rows 0 to 3; height 1 has no row below.
        const uint8_t* bottom = height > 1 ? top + row : top;
        for (uint32_t x = 0; x < out_width; ++x) {
            const size_t left = size_t{x} * 2 * kTexel;
            const size_t right = width > 1 ? left + kTexel : left;
            for (size_t channel = 0; channel < kTexel; channel += sizeof(Channel)) {
                const Channel mean = Mean(ChannelAt<Channel>(top + left + channel),
                                          ChannelAt<Channel>(top + right + channel),
                                          ChannelAt<Channel>(bottom + left + channel),
                                          ChannelAt<Channel>(bottom + right + channel));
                std::memcpy(destination, &mean, sizeof mean);
                destination += sizeof mean;
            }
        }
    }
}

} // namespace

size_t MipTexelBytes(nMipTexels texels) {
    return texels == nMipTexels::kRgbFloat ? 3 * sizeof(float) : 4;
}

void HalveMipLevel(const uint8_t* source, uint32_t width, uint32_t height, nMipTexels texels,
                   uint8_t* destination) {
    // On a null buffer or an empty side, destination keeps what it held.
    if (!source || !destination || width == 0 || height == 0) return;
    if (texels == nMipTexels::kRgbFloat)
        Halve<float, 3>(source, width, height, destination);
    else
        Halve<uint8_t, 4>(source, width, height, destination);
}
