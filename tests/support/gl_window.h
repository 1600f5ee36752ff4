// A hidden window of the platform layer with a current GL context, for
// tests and benchmarks that drive the driver.
#pragma once

#include "platform/gl.h"
#include "platform/window.h"

namespace gltest {

inline constexpr int kSize = 256;

// A hidden 256 x 256 window with a current context.
class GLWindow {
public:
    explicit GLWindow(int width = kSize, int height = kSize) {
        platform::WindowOptions options;
        options.width = width;
        options.height = height;
        options.opengl = true;
        options.hidden = true;
        window_ = platform::OpenWindow(options);
        if (window_) context_ = platform::CreateGLContext(window_);
    }
    ~GLWindow() {
        platform::DeleteGLContext(context_);
        platform::CloseWindow(window_);
    }
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    bool ok() const { return context_ != nullptr; }
    // For a program that draws through more than one window in turn.
    bool MakeCurrent() const { return platform::MakeGLCurrent(window_, context_); }
    platform::Window* window() const { return window_; }

private:
    platform::Window* window_ = nullptr;
    platform::GLContext* context_ = nullptr;
};

} // namespace gltest
