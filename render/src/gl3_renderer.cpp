#include "gl3_renderer.h"

#include <new>

nRenderer* NewGL3Renderer(nVantor* engine, bool register_renderer) {
    return new (std::nothrow) nGL3Renderer(engine, register_renderer);
}

nGL3Renderer::nGL3Renderer(nVantor* engine, bool register_renderer)
    : nRenderer(engine, register_renderer), m_resolver(&DefaultGLResolver()) {
    m_control_word &= ~kControlAmbientOcclusion;
}

nGL3Renderer::~nGL3Renderer() {
    if (IsOpen()) Close();
    ::operator delete(m_staging);
}

const char* nGL3Renderer::GetDescription() {
    return HasSystemFlag(kSystemDisableShader) ? "OpenGL Fixed-function" : "OpenGL Deferred";
}

void nGL3Renderer::SetViewMatrix(const nMatrix4& matrix) { m_view_matrix = matrix; }
void nGL3Renderer::SetProjectionMatrix(const nMatrix4& matrix) { m_projection = matrix; }
void nGL3Renderer::SetModelMatrix(const nMatrix4& matrix) { m_model_view_matrix = matrix; }
void nGL3Renderer::ClearClippingPlane() { m_clip_normal = nVector(0.0f, 0.0f, 0.0f, 1.0f); }
void nGL3Renderer::SetClippingPlane(const nVector&, const nVector&) {}

void nGL3Renderer::SetViewport(int x, int y, int width, int height) {
    m_viewport_x = x;
    m_viewport_y = y;
    m_viewport_width = width;
    m_viewport_height = height;
    ApplyViewport(x, y, width, height);
}

void nGL3Renderer::GetViewport(int* x, int* y, int* width, int* height) {
    if (x) *x = m_viewport_x;
    if (y) *y = m_viewport_y;
    if (width) *width = m_viewport_width;
    if (height) *height = m_viewport_height;
}

void nGL3Renderer::ApplyViewport(int x, int y, int width, int height) {
    glViewport(x, y, width, height);
}

void nGL3Renderer::SetDefaultState() {}
int nGL3Renderer::FindFreeTextureUnit() const { return kTextureUnits; }
void nGL3Renderer::BindTexture(int, uint32_t) {}
nGL3Renderer::GL_TextureData* nGL3Renderer::BindTextureData(int, nRenderData*) { return nullptr; }
void nGL3Renderer::BindSamplerUniform(uint32_t, int, nRenderData*, const char*) {}
void nGL3Renderer::ReleaseTextureUnits(int) {}
void nGL3Renderer::SetMatrixMode(uint32_t mode) { m_matrix_mode = mode; }
void nGL3Renderer::SetVertexPointer(const void* pointer) { m_vertex_pointer = pointer; }
void nGL3Renderer::SetNormalPointer(const void* pointer) { m_normal_pointer = pointer; }
void nGL3Renderer::SetColourPointer(const void* pointer) { m_colour_pointer = pointer; }
void nGL3Renderer::SetMaterialAmbient(const nVector& colour) { m_material_ambient = colour; }
void nGL3Renderer::SetMaterialDiffuse(const nVector& colour) { m_material_diffuse = colour; }
void nGL3Renderer::SetMaterialSpecular(const nVector& colour) { m_material_specular = colour; }
void nGL3Renderer::SetMaterialEmission(const nVector& colour) { m_material_emission = colour; }
void nGL3Renderer::SetMaterialShininess(float shininess) { m_material_shininess = shininess; }

void nGL3Renderer::ClearFrame(float, float, float, float, bool) {}
bool nGL3Renderer::GrabDisplayToPicture(nPicture*) { return false; }
void nGL3Renderer::CopyDisplayToTexture(nTexture*) {}
void nGL3Renderer::BindOutputTarget(nTexture*) {}
