#include "gl3_renderer.h"

#include "platform/gl.h"

bool nGL3Renderer::Open(int, int, int, int) { return false; }
void nGL3Renderer::Close() {}
bool nGL3Renderer::Resize(int, int) { return false; }
void nGL3Renderer::UpdateSize() {}
nWindowHandle nGL3Renderer::GetWindowHandle() { return m_window; }
bool nGL3Renderer::CreateOutput(nWindowHandle, nRenderOutput*) { return false; }
void nGL3Renderer::SetOutput(nRenderOutput*) {}
void nGL3Renderer::ReleaseOutput(nRenderOutput*) {}
bool nGL3Renderer::OpenOnWindow(platform::Window*, int, int, bool) { return false; }
bool nGL3Renderer::CreateRenderWindow(int, int, int, int) { return false; }
bool nGL3Renderer::CreateContext(int, int, int, int) { return false; }
bool nGL3Renderer::Setup(int, int, int, int) { return false; }
void nGL3Renderer::FreeGLResources() {}
