// A hidden window with a current GL context for benchmarks that drive the
// driver: on the off-screen video driver unless one is set, and with the
// driver's disk cache off, so that every program is compiled for real.
#pragma once

#include "../tests/support/gl_window.h"

#include <cstdlib>

inline gltest::GLWindow OpenBenchGLWindow(int size = 64) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return gltest::GLWindow(size, size);
}
