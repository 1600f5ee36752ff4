// A GL window and context of the platform layer for renderer tests, and the
// checks they share.
#pragma once

#include "../support/gl_window.h"
#include "gl_api.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace gltest {

// The RGBA bytes of one pixel of the bound read buffer.
struct Pixel {
    uint8_t r, g, b, a;
};
inline Pixel ReadPixel(int x, int y) {
    Pixel p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}

inline ::testing::AssertionResult NearPixel(Pixel got, Pixel want, int tolerance) {
    auto near = [&](int a, int b) { return a - b <= tolerance && b - a <= tolerance; };
    if (near(got.r, want.r) && near(got.g, want.g) && near(got.b, want.b) && near(got.a, want.a))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b) << ", "
           << int(got.a) << "), want (" << int(want.r) << ", " << int(want.g) << ", "
           << int(want.b) << ", " << int(want.a) << ") +-" << tolerance;
}

} // namespace gltest

// Every public operation leaves no GL error behind.
#define EXPECT_NO_GL_ERROR() EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR))
