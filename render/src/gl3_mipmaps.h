// The levels below a texture's level 0, made on the processor. Asking the
// driver to make them draws each level with a program it has to compile
// first, which on a software rasteriser costs far more than averaging the
// texels here; needing no GL context, the averaging is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>

// The source texels a level is made from, as the upload hands them over.
enum class nMipTexels {
    kRgba8,    // four 8-bit channels
    kRgbFloat, // three 32-bit floats
};

size_t MipTexelBytes(nMipTexels texels);

// The side of the level below one of `side` texels.
inline uint32_t MipHalfSide(uint32_t side) { return side > 1 ? side / 2 : 1; }

// Writes the level below a width x height level into `destination`
// (MipHalfSide(width) x MipHalfSide(height) texels, rows packed): each texel
// is the mean of the 2 x 2 block above it. A side of odd length leaves its
// last texel out; a side of one texel takes that texel twice.
void HalveMipLevel(const uint8_t* source, uint32_t width, uint32_t height, nMipTexels texels,
                   uint8_t* destination);
