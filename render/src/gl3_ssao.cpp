// Screen-space ambient occlusion: an occlusion term from the normal-and-depth
// map, drawn at a quarter of the size, optionally blurred, and multiplied
// into the three attribute maps before any light reads them, so ambient
// light, every light and the constant colour all see it.
#include "gl3_screenprogram.h"
#include "scene/camera.h"

#include <cmath>

using namespace screenpass;

namespace {

constexpr Range kStrength{0.0f, 16.0f};
// Occluders farther than the distance stop shading; the programs divide by it.
constexpr Range kDistance{0.001f, 1.0e6f};
constexpr Range kRadius{0.0f, 1.0e4f};
constexpr Range kBlurRadius{0.0f, 64.0f};

// 1 / a projection scale; a degenerate projection reads as unscaled.
float InverseScale(float scale) {
    return std::isfinite(scale) && std::fabs(scale) > 1e-6f ? 1.0f / scale : 1.0f;
}

} // namespace

void nGL3Renderer::RenderSSAO() {
    // Unlike the chain's exclusion list, this key converts ints and floats.
    if (m_registry.ReadBool("PostProcess:Exclusion:SSAO", false)) return;
    const nMetaFile* settings = m_view_item_registry;
    const float strength = Param(settings, "PostProcess:SSAO:Strength", 1.0f, kStrength);
    if (strength == 0.0f) return;
    const float distance = Param(settings, "PostProcess:SSAO:Distance", 100.0f, kDistance);
    const float radius = Param(settings, "PostProcess:SSAO:Radius", 100.0f, kRadius);
    const float blur_radius = Param(settings, "PostProcess:SSAO:BlurRadius", 8.0f, kBlurRadius);
    const bool fast_blur = m_registry.ReadBool("PostProcess:SSAO:FastBlur", true);

    nGL3Shader* occlusion = GetCoreShader(kCoreSsao);
    nTexture* attr0 = m_render_maps[kMapAttr0].Get();
    nTexture* fx0 = m_render_maps[kMapFx0].Get();
    nTexture* fx1 = m_render_maps[kMapFx1].Get();
    if (!Usable(occlusion) || !attr0 || !fx0 || !fx1 || !HasFramebuffers()) return;
    const float divisor = static_cast<float>(kEffectMapDivisor);
    const nVector2 ratio = m_map_over_viewport;

    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_post);
    {
        ScreenProgram program(*this, occlusion);
        program.Vec2("inverse_buffer_size", m_inverse_map_size);
        program.Float("framebuffer_fx_scaler", divisor);
        program.Vec2("display_buffer_ratio", ratio);
        program.Vec2("inverse_projection_2d", InverseScale(m_projection.m[0]),
                     InverseScale(m_projection.m[5]));
        const nCamera* camera = m_view_item ? AsCamera(m_view_item) : nullptr;
        program.Float("view_depth_offset", camera ? camera->GetNear() : 0.0f);
        program.Float("distance", distance);
        program.Float("ao_radius", radius);
        program.Float("strength", strength);
        program.Sampler("nrm_dpth", 1, attr0);
        program.Sampler("noise_texture", 2, m_noise_texture);
        BindOutputTarget(fx0);
        DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
        ReleaseTextureUnits(0);
    }

    if (blur_radius != 0.0f) {
        // Both blurs end in fx0_map. The separable one's radius is half the
        // depth-aware one's, which blurs a square twice.
        nGL3Shader* horizontal = GetCoreShader(kCoreHGaussianBlur);
        nGL3Shader* vertical = GetCoreShader(kCoreVGaussianBlur);
        nGL3Shader* depth_aware = GetCoreShader(kCoreNormalDepthBlur);
        if (fast_blur && Usable(horizontal) && Usable(vertical)) {
            ScreenBlurPass(*this, horizontal, blur_radius * 0.5f * m_inverse_viewport_size.x,
                           divisor, fx0, fx1);
            ScreenBlurPass(*this, vertical, blur_radius * 0.5f * m_inverse_viewport_size.y,
                           divisor, fx1, fx0);
        } else if (!fast_blur && Usable(depth_aware)) {
            ScreenProgram program(*this, depth_aware);
            program.Float("ao_radius", radius);
            const auto blur = [&](float size, nTexture* from, nTexture* to) {
                program.Vec2("inverse_buffer_size", m_inverse_map_size);
                program.Float("framebuffer_fx_scaler", divisor);
                program.Float("blur_size", size);
                program.Sampler("nrm_dpth", 0, attr0);
                program.Sampler("source", 1, from);
                BindOutputTarget(to);
                DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
            };
            blur(m_inverse_viewport_size.x * blur_radius, fx0, fx1);
            blur(m_inverse_viewport_size.y * blur_radius, fx1, fx0);
        }
        ReleaseTextureUnits(0);
    }

    // The term multiplies colour only: opacity and glossiness stay.
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    UseDrawProgram(nullptr);
    BindTextureData(0, DataOf(fx0));
    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_gbuffer);
    for (int slot : {kMapAttr1, kMapAttr2, kMapAttr3}) {
        nTexture* map = m_render_maps[slot].Get();
        if (!map) continue;
        BindOutputTarget(map);
        DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
    }
    glDisable(GL_BLEND);
    glPopAttrib();
    ReleaseTextureUnits(0);
}
