// A hidden window with a current GL context for benchmarks that drive the
// driver: on the off-screen video driver unless one is set, and with the
// driver's disk cache off, so that every program is compiled for real.
#pragma once

#include "platform/gl.h"
#include "platform/window.h"

#include <cstdlib>

class nBenchGLWindow {
public:
    explicit nBenchGLWindow(int size = 64) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        platform::WindowOptions options;
        options.width = size;
        options.height = size;
        options.opengl = true;
        options.hidden = true;
        m_window = platform::OpenWindow(options);
        m_context = m_window ? platform::CreateGLContext(m_window) : nullptr;
    }
    ~nBenchGLWindow() {
        platform::DeleteGLContext(m_context);
        platform::CloseWindow(m_window);
    }
    nBenchGLWindow(const nBenchGLWindow&) = delete;
    nBenchGLWindow& operator=(const nBenchGLWindow&) = delete;

    bool ok() const { return m_context != nullptr; }
    platform::Window* window() const { return m_window; }

private:
    platform::Window* m_window = nullptr;
    platform::GLContext* m_context = nullptr;
};
