#include "gl3_renderer.h"

#include "engine/texture.h"
#include "gl3_texturebinding.h"
#include "picture/picture.h"

#include <cmath>
#include <new>

namespace {

// The engine's matrices hold row r, column c at r + 4c for row vectors; GL
// reads the same product for column vectors from the transposed array.
void LoadTransposed(const nMatrix4& matrix) {
    float transposed[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed[r + 4 * c] = matrix.m[c + 4 * r];
    glLoadMatrixf(transposed);
}

// A viewport value times the supersampling factor, truncated; a factor that
// is not a number or would leave the int range gives a size GL clamps
// instead of an undefined conversion.
int ScaleViewportValue(int value, float factor) {
    constexpr double kLimit = 1 << 30;
    const double scaled = static_cast<double>(value) * static_cast<double>(factor);
    if (std::isnan(scaled)) return 0;
    if (scaled > kLimit) return static_cast<int>(kLimit);
    if (scaled < -kLimit) return -static_cast<int>(kLimit);
    return static_cast<int>(scaled);
}

// Sizes below one count as one, so no derived size is infinite.
float Inverse(int size) { return 1.0f / static_cast<float>(size > 1 ? size : 1); }

nGL3Renderer::GL_TextureData* TextureDataOf(nRenderData* data) {
    return dynamic_cast<nGL3Renderer::GL_TextureData*>(data);
}

void SetMaterialColour(GLenum which, const nVector& colour) {
    const GLfloat rgba[4] = {colour.x, colour.y, colour.z, colour.w};
    glMaterialfv(GL_FRONT_AND_BACK, which, rgba);
}

// Sends a material colour unless GL already has exactly it.
void CacheMaterialColour(GLenum which, nVector& cached, const nVector& colour) {
    if (cached.x == colour.x && cached.y == colour.y && cached.z == colour.z &&
        cached.w == colour.w)
        return;
    cached = colour;
    SetMaterialColour(which, colour);
}

// An output size in whole pixels, truncated; 0 for what is no size.
int PixelSize(float size) {
    return size >= 1.0f && size <= static_cast<float>(1 << 20) ? static_cast<int>(size) : 0;
}

// The G-buffer's colour targets in the order a clear visits them.
constexpr const char* kGBufferClearOrder[] = {"attr0_map", "attr2_map", "attr3_map", "attr1_map"};

} // namespace

nRenderer* NewGL3Renderer(nVantor* engine, bool register_renderer) {
    return new (std::nothrow) nGL3Renderer(engine, register_renderer);
}

nGL3Renderer::nGL3Renderer(nVantor* engine, bool register_renderer)
    : nRenderer(engine, register_renderer), m_resolver(&DefaultGLResolver()) {
    m_control_word &= ~kControlAmbientOcclusion;
}

nGL3Renderer::~nGL3Renderer() {
    ::operator delete(m_staging);
    m_staging = nullptr;
    if (IsOpen()) Close();
}

const char* nGL3Renderer::GetDescription() {
    return HasSystemFlag(kSystemDisableShader) ? "OpenGL Fixed-function" : "OpenGL Deferred";
}

// --- Matrices ---------------------------------------------------------------------

void nGL3Renderer::SetViewMatrix(const nMatrix4& matrix) { m_view_matrix = matrix; }

void nGL3Renderer::SetProjectionMatrix(const nMatrix4& matrix) {
    SetMatrixMode(GL_PROJECTION);
    LoadTransposed(matrix);
    m_projection = matrix;
}

void nGL3Renderer::SetModelMatrix(const nMatrix4& matrix) {
    m_model_view_matrix = m_view_matrix.Mul(matrix);
    SetMatrixMode(GL_MODELVIEW);
    LoadTransposed(m_model_view_matrix);
}

// --- Clip plane ---------------------------------------------------------------------

void nGL3Renderer::ClearClippingPlane() { m_clip_normal = nVector(0.0f, 0.0f, 0.0f, 1.0f); }

void nGL3Renderer::SetClippingPlane(const nVector& point, const nVector& normal) {
    // The plane is given in world space; the view item's own inverse world
    // matrix takes it to view space even while another view (a light's) is
    // loaded.
    nMatrix4 to_view = m_view_matrix;
    nViewItemState state;
    const nViewItemHooks& hooks = GetViewItemHooks();
    if (m_view_item && hooks.get_view && hooks.get_view(m_view_item, &state))
        to_view = state.inverse_world;
    to_view.RotateVectors(&m_clip_normal, &normal, 1);
    const nVector view_point = point.ApplyMatrix(to_view);
    m_clip_distance = -m_clip_normal.Dot(view_point);
}

// --- Viewport -----------------------------------------------------------------------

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
    // GL refuses negative sizes; an empty viewport draws nothing.
    width = width > 0 ? width : 0;
    height = height > 0 ? height : 0;
    glViewport(x, y, width, height);
    glScissor(x, y, width, height);
    glEnable(GL_SCISSOR_TEST);
    m_inverse_viewport_size = nVector2(Inverse(width), Inverse(height));
    const int map_width = m_map_width > 0 ? m_map_width : PixelSize(m_output_width);
    const int map_height = m_map_height > 0 ? m_map_height : PixelSize(m_output_height);
    m_map_over_viewport = nVector2(static_cast<float>(map_width) * m_inverse_viewport_size.x,
                                   static_cast<float>(map_height) * m_inverse_viewport_size.y);
}

// --- State cache -------------------------------------------------------------------------

void nGL3Renderer::SetDefaultState() {
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glDisable(GL_LIGHTING);
    glFrontFace(GL_CCW);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glEnable(GL_NORMALIZE);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glAlphaFunc(GL_GREATER, 0.1f);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    // The cache may describe another context or state changed behind it:
    // every cached value is sent again here.
    SetVertexPointer(nullptr);
    SetNormalPointer(nullptr);
    SetColourPointer(nullptr);
    m_matrix_mode = GL_MODELVIEW;
    glMatrixMode(GL_MODELVIEW);
    const nVector black(0.0f, 0.0f, 0.0f, 1.0f);
    m_material_ambient = m_material_diffuse = m_material_specular = m_material_emission = black;
    SetMaterialColour(GL_AMBIENT, black);
    SetMaterialColour(GL_DIFFUSE, black);
    SetMaterialColour(GL_SPECULAR, black);
    SetMaterialColour(GL_EMISSION, black);
    m_material_shininess = 0.0f;
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
}

void nGL3Renderer::QueryTextureUnits(bool shader_path) {
    GLint fixed = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &fixed);
    GLint combined = fixed;
    if (shader_path) glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &combined);
    const auto clamp_units = [](GLint units) {
        return units < 1 ? 1 : (units > kTextureUnits ? kTextureUnits : static_cast<int>(units));
    };
    m_texture_unit_count = clamp_units(combined > fixed ? combined : fixed);
    m_fixed_texture_unit_count = clamp_units(fixed);
    GLint sampled = 0;
    if (shader_path) glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &sampled);
    if (sampled > m_texture_unit_count) sampled = m_texture_unit_count;
    m_program_texture_slots = sampled < 0 ? 0
                              : sampled > GL3_RenderMap::kSlotCount
                                  ? GL3_RenderMap::kSlotCount
                                  : static_cast<int>(sampled);
    // Words past the count would never be released again.
    for (int unit = m_texture_unit_count; unit < kTextureUnits; ++unit) m_unit_state[unit] = 0;
}

int nGL3Renderer::FindFreeTextureUnit() const {
    for (int unit = 0; unit < m_texture_unit_count; ++unit)
        if (m_unit_state[unit] == 0) return unit;
    return m_texture_unit_count;
}

void nGL3Renderer::BindTexture(int unit, uint32_t name) {
    if (unit < 0 || unit >= m_texture_unit_count || !m_gl.glActiveTextureARB) return;
    m_gl.glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, name);
    // Units past the fixed-function ones are sampled by programs only, and
    // enabling texturing there is an error.
    if (unit < m_fixed_texture_unit_count) glEnable(GL_TEXTURE_2D);
    m_unit_state[unit] |= kUnitTexture2D;
    if (unit == 0) m_plain_unit.kept = false;
}

nGL3Renderer::GL_TextureData* nGL3Renderer::BindTextureData(int unit, nRenderData* data) {
    GL_TextureData* texture = TextureDataOf(data);
    if (!texture) return nullptr;
    MakeTextureStorage(texture);
    BindTexture(unit, texture->name);
    return texture;
}

void nGL3Renderer::BindSamplerUniform(uint32_t program, int unit, nRenderData* data,
                                      const char* uniform) {
    if (data) BindTextureData(unit, data);
    if (!program || !uniform || !m_gl.glGetUniformLocationARB || !m_gl.glUniform1iARB) return;
    m_gl.glUniform1iARB(m_gl.glGetUniformLocationARB(program, uniform), unit);
}

void nGL3Renderer::ReleaseTextureUnits(int first_unit) {
    if (!m_gl.glActiveTextureARB) return;
    if (first_unit <= 0) m_plain_unit.kept = false;
    for (int unit = first_unit > 0 ? first_unit : 0; unit < m_texture_unit_count; ++unit) {
        const uint32_t state = m_unit_state[unit];
        if (state == 0) continue;
        const bool fixed = unit < m_fixed_texture_unit_count;
        m_gl.glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
        if (fixed && m_gl.glClientActiveTextureARB)
            m_gl.glClientActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
        if (fixed && (state & kUnitTexEnv)) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
        }
        if (fixed && (state & kUnitTexGen)) {
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
        }
        if (fixed && (state & kUnitCoordArray)) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (fixed && (state & kUnitTextureMatrix)) {
            SetMatrixMode(GL_TEXTURE);
            glLoadIdentity();
        }
        if (state & kUnitTexture2D) {
            glBindTexture(GL_TEXTURE_2D, 0);
            if (fixed) glDisable(GL_TEXTURE_2D);
        }
        m_unit_state[unit] = 0;
    }
}

void nGL3Renderer::SetMatrixMode(uint32_t mode) {
    if (mode == m_matrix_mode) return;
    m_matrix_mode = mode;
    glMatrixMode(mode);
}

// The pointers are sent every time: with a buffer object bound the same
// pointer is an offset into another buffer.
void nGL3Renderer::SetVertexPointer(const void* pointer) {
    glVertexPointer(3, GL_FLOAT, 0, pointer);
}

void nGL3Renderer::SetNormalPointer(const void* pointer) {
    glNormalPointer(GL_FLOAT, 0, pointer);
}

void nGL3Renderer::SetColourPointer(const void* pointer) {
    glColorPointer(3, GL_FLOAT, 0, pointer);
}

void nGL3Renderer::SetMaterialAmbient(const nVector& colour) {
    CacheMaterialColour(GL_AMBIENT, m_material_ambient, colour);
}

void nGL3Renderer::SetMaterialDiffuse(const nVector& colour) {
    CacheMaterialColour(GL_DIFFUSE, m_material_diffuse, colour);
}

void nGL3Renderer::SetMaterialSpecular(const nVector& colour) {
    CacheMaterialColour(GL_SPECULAR, m_material_specular, colour);
}

void nGL3Renderer::SetMaterialEmission(const nVector& colour) {
    CacheMaterialColour(GL_EMISSION, m_material_emission, colour);
}

void nGL3Renderer::SetMaterialShininess(float shininess) {
    // GL refuses exponents outside 0..128.
    if (std::isnan(shininess) || shininess < 0.0f) shininess = 0.0f;
    if (shininess > 128.0f) shininess = 128.0f;
    if (shininess == m_material_shininess) return;
    m_material_shininess = shininess;
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
}

// --- Clear, output target and read-back -------------------------------------------------

void nGL3Renderer::ClearFrame(float r, float g, float b, float depth, bool depth_only) {
    ApplyViewport(ScaleViewportValue(m_viewport_x, m_supersampling),
                  ScaleViewportValue(m_viewport_y, m_supersampling),
                  ScaleViewportValue(m_viewport_width, m_supersampling),
                  ScaleViewportValue(m_viewport_height, m_supersampling));
    if (HasSystemFlag(kSystemDisableShader)) {
        // Drawing goes to the output texture when one is set: clear that.
        BindOutputTarget(m_output_texture);
        glClearColor(r, g, b, 1.0f);
    } else {
        const bool gbuffer = m_gl.glBindFramebufferEXT && m_fbo_gbuffer;
        if (gbuffer) m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_gbuffer);
        glClearColor(r, g, b, 0.0f);
        for (const char* name : kGBufferClearOrder) {
            nTexture* map = gbuffer ? FindRenderMap(name) : nullptr;
            if (!map) continue;
            BindOutputTarget(map);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        BindOutputTarget(m_output_texture);
    }
    glClearDepth(depth);
    glClear(depth_only ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ApplyViewport(m_viewport_x, m_viewport_y, m_viewport_width, m_viewport_height);
}

void nGL3Renderer::BindOutputTarget(nTexture* texture) {
    if (!m_gl.glBindFramebufferEXT) return;
    if (!texture) {
        m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        return;
    }
    GL_TextureData* data = TextureDataOf(texture->GetRenderData());
    if (!data) return;
    MakeTextureStorage(data);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    if (bound == 0) {
        // The window's frame buffer takes no attachments: draw through one
        // of our own objects.
        if (!m_fbo_post) m_gl.glGenFramebuffersEXT(1, &m_fbo_post);
        m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_post);
    }
    m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                   data->name, 0);
}

bool nGL3Renderer::GrabDisplayToPicture(nPicture* picture) {
    if (!picture) return false;
    const int width = PixelSize(m_output_width);
    const int height = PixelSize(m_output_height);
    if (width == 0 || height == 0) return false;
    if (!picture->Alloc(static_cast<uint32_t>(width), static_cast<uint32_t>(height), RGBA8))
        return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture->GetPixels());
    // The display shows no transparency, whatever alpha the frame left in
    // the window (the deferred frame's cover, what blending made of the
    // clear): a saved picture must not open as see-through.
    uint8_t* pixels = picture->GetPixels();
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
    if (!picture->Convert(BGRA8)) return false;
    // GL's rows run bottom up, the picture's top down.
    return picture->Flip(false, true);
}

void nGL3Renderer::CopyDisplayToTexture(nTexture* texture) {
    GL_TextureData* data = texture ? TextureDataOf(texture->GetRenderData()) : nullptr;
    if (!data) return;
    MakeTextureStorage(data);
    // A copy past the texture's edge is refused as a whole: copy what fits.
    const int width = PixelSize(m_output_width);
    const int height = PixelSize(m_output_height);
    const int copy_width = width < data->width ? width : data->width;
    const int copy_height = height < data->height ? height : data->height;
    if (copy_width <= 0 || copy_height <= 0) return;
    // The unit's state word still names what it had bound.
    nGLTextureBindingScope binding;
    glBindTexture(GL_TEXTURE_2D, data->name);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, copy_width, copy_height);
    // Opaque as the display is, like a grabbed picture: the copy's alpha is
    // cleared to 1 through the renderer's own frame buffer.
    if (!HasFramebuffers() || !m_gl.glGenFramebuffersEXT) return;
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    // The draw buffer the attributes keep belongs to the frame buffer bound
    // now: they are put back once it is bound again.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    if (!m_fbo_post) m_gl.glGenFramebuffersEXT(1, &m_fbo_post);
    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_post);
    m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                   data->name, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, copy_width, copy_height);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(bound));
    glPopAttrib();
}
