#include "gl3_mipmaps.h"

#include <cstring>

namespace {

// Bytes round to the nearest value, halves upwards.
void HalveBytes(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
    const uint32_t out_width = MipHalfSide(width);
    const uint32_t out_height = MipHalfSide(height);
    const size_t row = size_t{width} * 4;
    for (uint32_t y = 0; y < out_height; ++y) {
        const uint8_t* top = source + size_t{y * 2} * row;
        const uint8_t* bottom = height > 1 ? top + row : top;
        for (uint32_t x = 0; x < out_width; ++x) {
            const size_t left = size_t{x} * 2 * 4;
            const size_t right = width > 1 ? left + 4 : left;
            for (int channel = 0; channel < 4; ++channel) {
                const unsigned sum = top[left + channel] + top[right + channel] +
                                     bottom[left + channel] + bottom[right + channel];
                *destination++ = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
}

float FloatAt(const uint8_t* bytes) {
    float value = 0.0f;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void HalveFloats(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination) {
    constexpr size_t kTexel = 3 * sizeof(float);
    const uint32_t out_width = MipHalfSide(width);
    const uint32_t out_height = MipHalfSide(height);
    const size_t row = size_t{width} * kTexel;
    for (uint32_t y = 0; y < out_height; ++y) {
        const uint8_t* top = source + size_t{y * 2} * row;
        const uint8_t* bottom = height > 1 ? top + row : top;
        for (uint32_t x = 0; x < out_width; ++x) {
            const size_t left = size_t{x} * 2 * kTexel;
            const size_t right = width > 1 ? left + kTexel : left;
            for (size_t channel = 0; channel < kTexel; channel += sizeof(float)) {
                const float mean = (FloatAt(top + left + channel) + FloatAt(top + right + channel) +
                                    FloatAt(bottom + left + channel) +
                                    FloatAt(bottom + right + channel)) *
                                   0.25f;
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
    if (!source || !destination || width == 0 || height == 0) return;
    if (texels == nMipTexels::kRgbFloat)
        HalveFloats(source, width, height, destination);
    else
        HalveBytes(source, width, height, destination);
}
