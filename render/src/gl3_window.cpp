#include "gl3_renderer.h"

#include "platform/gl.h"

bool nGL3Renderer::Open(int, int, int, int) { return false; }
void nGL3Renderer::Close() {
    FreeGLResources();
    SetOpenState(false);
    m_window = nullptr;
    m_output_surface = nullptr;
}
bool nGL3Renderer::Resize(int, int) { return false; }
void nGL3Renderer::UpdateSize() {}
nWindowHandle nGL3Renderer::GetWindowHandle() { return m_window; }
bool nGL3Renderer::CreateOutput(nWindowHandle, nRenderOutput*) { return false; }
void nGL3Renderer::SetOutput(nRenderOutput*) {}
void nGL3Renderer::ReleaseOutput(nRenderOutput*) {}
bool nGL3Renderer::OpenOnWindow(platform::Window* window, int width, int height,
                                bool create_context) {
    if (IsOpen()) return true;
    m_window = window;
    m_output_surface = window;
    m_foreign_window = true;
    SetFullscreenState(false);
    return Setup(width, height, 32, create_context ? 0 : 3);
}
bool nGL3Renderer::CreateRenderWindow(int, int, int, int) { return false; }
bool nGL3Renderer::CreateContext(int, int, int, int) { return false; }
// Provisional: enough of the set-up for an open renderer on the current
// context.
bool nGL3Renderer::Setup(int width, int height, int, int mode) {
    if (mode != 3) return false;
    if (!LoadExtensions()) return false;
    SetOpenState(true);
    SetDefaultState();
    SetOutputSize(static_cast<float>(width), static_cast<float>(height));
    SetViewport(0, 0, width, height);
    return true;
}
void nGL3Renderer::FreeGLResources() {}
