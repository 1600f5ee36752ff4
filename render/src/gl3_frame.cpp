// Frame drawing arrives with the render maps and programs; until then a
// frame is what the clears and the debug drawing left in the back buffer.
#include "gl3_renderer.h"

#include "platform/gl.h"

void nGL3Renderer::RenderQueue() {}

void nGL3Renderer::ShowFrame() {
    if (m_output_surface) platform::SwapGLWindow(m_output_surface);
}


void nGL3Renderer::DrawLine(const nVector&, const nVector&, const nVector*) {}
void nGL3Renderer::DrawTriangle(const nVector&, const nVector&, const nVector&, const nVector*,
                                const nVector2*, nTexture*, int) {}
void nGL3Renderer::Write(nRasterFont*, const char*, float, float, float, bool, int,
                         const nVector*) {}
