// Small pictures built byte by byte, and the log capture, for the picture tests.
#pragma once

#include "../support/log_capture.h"
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace picture_test {

// A picture of the given format whose block holds exactly bytes (the count
// must match width x height x bytes per pixel).
inline std::unique_ptr<nPicture> MakePicture(uint32_t width, uint32_t height,
                                             const nPixelFormat& format,
                                             const std::vector<uint8_t>& bytes) {
    auto picture = std::make_unique<nPicture>(width, height, format);
    EXPECT_EQ(bytes.size(), picture->GetBufferSize());
    if (picture->HasPixels() && bytes.size() == picture->GetBufferSize())
        std::memcpy(picture->GetPixels(), bytes.data(), bytes.size());
    return picture;
}

// Appends one 4-byte pixel. (Indexed writes: gcc 12 misreads vector
// inserts of short lists at -O3 as overflows.)
inline void AppendPixel(std::vector<uint8_t>& bytes, uint8_t b0, uint8_t b1, uint8_t b2,
                        uint8_t b3) {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    bytes[at] = b0;
    bytes[at + 1] = b1;
    bytes[at + 2] = b2;
    bytes[at + 3] = b3;
}

inline std::vector<uint8_t> Bytes(const nPicture& picture) {
    if (!picture.HasPixels()) return {};
    return std::vector<uint8_t>(picture.GetPixels(), picture.GetPixels() + picture.GetBufferSize());
}

// The four bytes of one pixel of a 32-bit picture.
inline std::vector<uint8_t> Pixel(const nPicture& picture, uint32_t x, uint32_t y) {
    const uint8_t* p = picture.GetPixelAddress(x, y);
    return {p[0], p[1], p[2], p[3]};
}

} // namespace picture_test
