#include "engine/renderer.h"

nNull_Renderer::nNull_Renderer(nVantor* engine, bool register_renderer)
    : nRenderer(engine, register_renderer) {}

nNull_Renderer::~nNull_Renderer() {
    if (m_open) Close();
}

bool nNull_Renderer::Open(int width, int height, int bpp, int mode) {
    SetOutputSize(static_cast<float>(width), static_cast<float>(height));
    SetOpenState(true);
    return true;
}

void nNull_Renderer::Close() { SetOpenState(false); }

bool nNull_Renderer::Resize(int width, int height) {
    SetOutputSize(static_cast<float>(width), static_cast<float>(height));
    return true;
}
