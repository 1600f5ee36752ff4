// The end of the deferred frame: the effect chain that ping-pongs the lit
// image between two full-size maps, the effects with passes of their own
// (motion blur, depth of field, bloom), the reduced-size copy they share, and
// the final blit that scales the supersampled image onto the output.
//
// Parameters come from documents a user edits: every value is read back
// into a range where the programs give a picture (no NaN, no infinity, no
// negative blur), so a bad document changes how strong an effect is, never
// whether the frame shows anything.
#include "foundation/system.h"
#include "gl3_screenprogram.h"

#include <cmath>

using namespace screenpass;

namespace {

// An angle kept where single-precision cos and sin stay exact.
float Angle(const nMetaFile* settings, const char* path, float fallback) {
    const float value = settings ? settings->ReadFloat(path, fallback) : fallback;
    if (!std::isfinite(value)) return fallback;
    return static_cast<float>(std::fmod(static_cast<double>(value), 2.0 * 3.14159265358979));
}

// Strengths, radii and sizes accepted from documents.
constexpr Range kSignedStrength{-16.0f, 16.0f};
constexpr Range kStrength{0.0f, 16.0f};
constexpr Range kUnit{0.0f, 1.0f};
constexpr Range kCentre{-8.0f, 8.0f};
constexpr Range kTexels{-256.0f, 256.0f};
constexpr Range kFactor{0.0f, 16.0f, true};
constexpr Range kExponent{0.0f, 64.0f};
constexpr Range kBlurRadius{0.0f, 256.0f};
constexpr Range kDepth{0.0f, 1.0e6f, true};

// The fast depth of field blurs this many texels at a full circle of
// confusion; the slow one's circle is this wide on a square view.
constexpr float kFastDofBlur = 32.0f;
constexpr float kSlowDofBlur = 20.0f;
// HSL factors this close to 1 leave the picture as it is.
constexpr float kHslEpsilon = 1e-6f;
// Supersampling the final blit can scale down from.
constexpr float kMaxSupersampling = 4.0f;

// The ending every single-pass effect shares: the quad into the
// destination, which then holds the image.
bool DrawIntoDestination(nGL3Renderer& renderer, nTexture* destination) {
    const nGLEntryPoints& gl = renderer.GL();
    if (renderer.HasFramebuffers() && renderer.GetPostFramebuffer())
        gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetPostFramebuffer());
    renderer.BindOutputTarget(destination);
    renderer.DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
    renderer.ReleaseTextureUnits(0);
    return true;
}

// Render maps sample with the filters of their table; the final blit reads
// its source bilinearly and puts the filters back after.
class LinearFilters {
public:
    explicit LinearFilters(nGL3Renderer& renderer) : m_renderer(renderer) {}
    LinearFilters(const LinearFilters&) = delete;
    LinearFilters& operator=(const LinearFilters&) = delete;
    // Puts back the filters of every map bound, leaving unit 0 for release.
    void Restore() {
        for (int i = 0; i < m_count; ++i) {
            m_renderer.BindTexture(0, m_names[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m_min[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, m_mag[i]);
        }
        m_count = 0;
    }
    // Binds the map on unit 0 with linear filters.
    void Bind(nTexture* map) {
        const auto* data = m_renderer.BindTextureData(0, DataOf(map));
        if (!data) return;
        bool known = false;
        for (int i = 0; i < m_count; ++i) known = known || m_names[i] == data->name;
        if (!known && m_count < kMaps) {
            m_names[m_count] = data->name;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &m_min[m_count]);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &m_mag[m_count]);
            ++m_count;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }

private:
    static constexpr int kMaps = 2;
    nGL3Renderer& m_renderer;
    uint32_t m_names[kMaps] = {};
    GLint m_min[kMaps] = {};
    GLint m_mag[kMaps] = {};
    int m_count = 0;
};

int Truncated(int value, float factor) {
    const double scaled = static_cast<double>(value) * static_cast<double>(factor);
    if (!(scaled > -1e9 && scaled < 1e9)) return 0;
    return static_cast<int>(scaled);
}

} // namespace

// --- The chain ------------------------------------------------------------------------

void nGL3Renderer::RenderPostProcessChain(nTexture** source, nTexture** destination) {
    const nMetaFile* settings = m_view_item_registry;
    if (!source || !destination || !*source || !*destination) return;
    if (!settings || !settings->GetTag("PostProcess;")) return;
    enum Effect { kMotionBlur, kDof, kRadialBlur, kBloom, kChromDisp, kHueSaturation, kSharpen, kNoise };
    static const struct {
        Effect effect;
        const char* tag;
        const char* exclusion;
    } kChain[] = {
        {kMotionBlur, "PostProcess:MotionBlur", "PostProcess:Exclusion:MotionBlur"},
        {kDof, "PostProcess:Dof", "PostProcess:Exclusion:Dof"},
        {kRadialBlur, "PostProcess:RadialBlur", "PostProcess:Exclusion:RadialBlur"},
        {kBloom, "PostProcess:Bloom", "PostProcess:Exclusion:Bloom"},
        {kChromDisp, "PostProcess:ChromDisp", "PostProcess:Exclusion:ChromDisp"},
        {kHueSaturation, "PostProcess:HueSaturation", "PostProcess:Exclusion:HueSaturation"},
        {kSharpen, "PostProcess:Sharpen", "PostProcess:Exclusion:Sharpen"},
        {kNoise, "PostProcess:Noise", "PostProcess:Exclusion:Noise"},
    };
    for (const auto& step : kChain) {
        if (!settings->GetTag(step.tag)) continue;
        // Only a boolean true excludes: other types in the list are ignored.
        if (m_registry.GetBool(step.exclusion, false)) continue;
        nTexture* from = *source;
        nTexture* to = *destination;
        bool drew = false;
        switch (step.effect) {
        case kMotionBlur: drew = RenderMotionBlur(from, to); break;
        case kDof: drew = RenderDepthOfField(from, to); break;
        case kBloom: drew = RenderBloom(from, to); break;
        case kRadialBlur: {
            const float strength =
                Param(settings, "PostProcess:RadialBlur:Strength", 0.25f, kSignedStrength);
            nGL3Shader* shader = GetCoreShader(kCoreRadialBlur);
            if (strength == 0.0f || !Usable(shader)) break;
            const float x = Param(settings, "PostProcess:RadialBlur:CenterX", 0.5f, kCentre);
            const float y = Param(settings, "PostProcess:RadialBlur:CenterY", 0.5f, kCentre);
            ScreenProgram program(*this, shader);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Vec2("display_buffer_ratio", m_map_over_viewport);
            program.Vec2("center", x / m_map_over_viewport.x, y / m_map_over_viewport.y);
            program.Float("strength", strength * 0.1f);
            program.Sampler("source", 0, from);
            program.Sampler("noise_texture", 1, m_noise_texture);
            drew = DrawIntoDestination(*this, to);
            break;
        }
        case kChromDisp: {
            const float width = Param(settings, "PostProcess:ChromDisp:Width", 2.0f, kTexels);
            nGL3Shader* shader = GetCoreShader(kCoreChromaticDispersion);
            if (width == 0.0f || !Usable(shader)) break;
            ScreenProgram program(*this, shader);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Float("width", width);
            program.Sampler("compose_alpha", 0, from);
            drew = DrawIntoDestination(*this, to);
            break;
        }
        case kHueSaturation: {
            const float h = Param(settings, "PostProcess:HueSaturation:H", 1.0f, kFactor);
            const float s = Param(settings, "PostProcess:HueSaturation:S", 1.0f, kFactor);
            const float l = Param(settings, "PostProcess:HueSaturation:L", 1.0f, kFactor);
            nGL3Shader* shader = GetCoreShader(kCoreHsl);
            const bool changes = std::fabs(h - 1.0f) >= kHslEpsilon ||
                                 std::fabs(s - 1.0f) >= kHslEpsilon ||
                                 std::fabs(l - 1.0f) >= kHslEpsilon;
            if (!changes || !Usable(shader)) break;
            ScreenProgram program(*this, shader);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Float("H", h);
            program.Float("S", s);
            program.Float("L", l);
            program.Sampler("compose_alpha", 0, from);
            drew = DrawIntoDestination(*this, to);
            break;
        }
        case kSharpen: {
            const float strength =
                Param(settings, "PostProcess:Sharpen:Strength", 1.0f, kSignedStrength);
            nGL3Shader* shader = GetCoreShader(kCoreSharpen);
            if (strength == 0.0f || !Usable(shader)) break;
            ScreenProgram program(*this, shader);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Float("strength", strength);
            program.Sampler("source", 0, from);
            drew = DrawIntoDestination(*this, to);
            break;
        }
        case kNoise: {
            const float strength =
                Param(settings, "PostProcess:Noise:Strength", 0.25f, kSignedStrength);
            nGL3Shader* shader = GetCoreShader(kCoreNoise);
            if (strength == 0.0f || !Usable(shader)) break;
            ScreenProgram program(*this, shader);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Float("strength", strength);
            program.Float("monochromatic",
                          Param(settings, "PostProcess:Noise:Monochromatic", 0.0f, kUnit));
            program.Float("luma_bias", Param(settings, "PostProcess:Noise:LumaBias", 0.5f, kUnit));
            // The grain moves every frame with the engine's one generator:
            // a frame with noise on advances the sequence scripts see by two.
            const float a = RandFloat(1.0f);
            const float b = RandFloat(1.0f);
            program.Float("random_a", a);
            program.Float("random_b", b);
            program.Sampler("source", 0, from);
            program.Sampler("noise_texture", 1, m_noise_texture);
            drew = DrawIntoDestination(*this, to);
            break;
        }
        }
        if (drew) {
            *source = to;
            *destination = from;
        }
    }
}

// --- Reduced-size copy ------------------------------------------------------------------

void nGL3Renderer::RenderScaledCopy(nTexture* source, float scale, nGL3Shader* shader,
                                    nTexture* target) {
    if (!target) target = m_render_maps[kMapFx0].Get();
    if (!target || !source) return;
    BindOutputTarget(target);
    // A reduced texel stands for the scale x scale block of the source it
    // covers and takes their mean: read bilinearly, taps at the corners
    // between the texels of the block average it (the plain copy through
    // the final blit's averaging program, the bright pass with taps of its
    // own). Sampled at one texel a block, stripes one texel wide came out
    // all bright or all dark, and the blurs of the reduced map kept that.
    // A copy at full size stays texel for texel.
    const bool reduces = scale > 1.0f;
    LinearFilters filters(*this);
    if (reduces)
        filters.Bind(source);
    else
        BindTextureData(0, source->GetRenderData());
    const float u = scale / m_map_over_viewport.x;
    const float v = scale / m_map_over_viewport.y;
    if (!shader) {
        nGL3Shader* average = reduces ? GetCoreShader(kCoreBlitLayerAlpha) : nullptr;
        ScreenProgram program(*this, Usable(average) ? average : nullptr);
        program.Vec2("inverse_buffer_size", m_inverse_map_size.x * scale,
                     m_inverse_map_size.y * scale);
        program.Sampler("source", 0, nullptr);
        DrawFullScreenQuad(true, u, v, 1.0f, 1.0f);
    } else {
        ScreenProgram program(*this, shader);
        program.Vec2("inverse_buffer_size", m_inverse_map_size);
        program.Float("framebuffer_fx_scaler", static_cast<float>(kEffectMapDivisor));
        program.Sampler("source", 0, nullptr);
        DrawFullScreenQuad(true, u, v, m_map_over_viewport.x, m_map_over_viewport.y);
    }
    UseDrawProgram(nullptr);
    filters.Restore();
}

// --- Motion blur, depth of field, bloom ---------------------------------------------------

bool nGL3Renderer::RenderMotionBlur(nTexture* source, nTexture* destination) {
    if (m_registry.GetBool("PostProcess:Exclusion:MotionBlur", false)) return false;
    const float strength =
        Param(m_view_item_registry, "PostProcess:MotionBlur:Strength", 0.5f, kSignedStrength);
    nGL3Shader* shader = GetCoreShader(kCoreMotionBlur);
    if (strength == 0.0f || !Usable(shader) || !source || !destination) return false;
    ScreenProgram program(*this, shader);
    program.Vec2("inverse_buffer_size", m_inverse_map_size);
    program.Vec2("inverse_display_size", m_inverse_viewport_size);
    program.Float("strength", strength);
    program.Sampler("nrm_dpth", 0, m_render_maps[kMapAttr0].Get());
    program.Sampler("velocity_map", 1, m_render_maps[kMapVelocity].Get());
    program.Sampler("pp_input", 2, source);
    return DrawIntoDestination(*this, destination);
}

bool nGL3Renderer::RenderDepthOfField(nTexture* source, nTexture* destination) {
    const nMetaFile* settings = m_view_item_registry;
    const float f_stop = Param(settings, "PostProcess:Dof:FStop", 0.0f, kDepth);
    const float f_dist = Param(settings, "PostProcess:Dof:FDist", 0.0f, kDepth);
    if (f_stop == 0.0f || f_dist == 0.0f || !source || !destination) return false;
    nTexture* attr0 = m_render_maps[kMapAttr0].Get();
    const nVector2 ratio = m_map_over_viewport;
    if (m_registry.ReadBool("PostProcess:Dof:Fast", true)) {
        nTexture* fx0 = m_render_maps[kMapFx0].Get();
        nTexture* fx1 = m_render_maps[kMapFx1].Get();
        nTexture* fx2 = m_render_maps[kMapFx2].Get();
        nGL3Shader* horizontal = GetCoreShader(kCoreHDof);
        nGL3Shader* vertical = GetCoreShader(kCoreVDof);
        if (!fx0 || !fx1 || !fx2 || !Usable(horizontal) || !Usable(vertical)) return false;
        RenderScaledCopy(source, static_cast<float>(kEffectMapDivisor), nullptr, fx0);
        const auto blur = [&](nGL3Shader* shader, nTexture* from, nTexture* to, float cover) {
            ScreenProgram program(*this, shader);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Float("framebuffer_fx_scaler", static_cast<float>(kEffectMapDivisor));
            program.Float("blur_size", kFastDofBlur);
            program.Float("f_stop", f_stop);
            program.Float("focal_distance", f_dist);
            program.Float("cover_pass", cover);
            program.Sampler("source", 0, from);
            program.Sampler("nrm_dpth", 1, attr0);
            BindOutputTarget(to);
            DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
        };
        blur(horizontal, fx0, fx1, 0.0f);
        blur(vertical, fx1, fx0, 0.0f);
        blur(vertical, fx1, fx2, 1.0f);
        ReleaseTextureUnits(1);
        // The frame becomes the quarter-size blurred image weighted by how
        // far each texel is out of focus plus the sharp frame weighted by
        // the rest, colour and cover alike, so that a blurred silhouette
        // fades into the uncovered background: v_dof's colour is weighted by
        // the blur already and its alpha is the sharp share; its cover pass
        // holds the blurred cover weighted by the blur.
        BindOutputTarget(source);
        UseDrawProgram(nullptr);
        glPushAttrib(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        BindTextureData(0, DataOf(fx0));
        if (m_gl.glBlendFuncSeparate) {
            SetBlendFactors(GL_ONE, GL_SRC_ALPHA, GL_ZERO, GL_SRC_ALPHA);
            DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
        } else {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
            glBlendFunc(GL_ONE, GL_SRC_ALPHA);
            DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
            glBlendFunc(GL_ZERO, GL_SRC_ALPHA);
            DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
        }
        BindTextureData(0, DataOf(fx2));
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glBlendFunc(GL_ONE, GL_ONE);
        DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
        glPopAttrib();
        ReleaseTextureUnits(0);
        return false;
    }
    nTexture* velocity = m_render_maps[kMapVelocity].Get();
    nGL3Shader* radius = GetCoreShader(kCoreDofRadius);
    nGL3Shader* spread = GetCoreShader(kCoreDofSpread);
    nGL3Shader* smooth = GetCoreShader(kCoreDofBlur);
    if (!velocity || !Usable(radius) || !Usable(spread) || !Usable(smooth)) return false;
    {
        // The circle of confusion goes where the velocity was: motion blur
        // has run already.
        ScreenProgram program(*this, radius);
        program.Vec2("inverse_buffer_size", m_inverse_map_size);
        program.Float("framebuffer_fx_scaler", static_cast<float>(kEffectMapDivisor));
        program.Float("blur_size",
                      kSlowDofBlur * m_inverse_viewport_size.x / m_inverse_viewport_size.y);
        program.Float("f_stop", f_stop);
        program.Float("f_dist", f_dist);
        program.Sampler("nrm_dpth", 0, attr0);
        BindOutputTarget(velocity);
        DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
    }
    {
        ScreenProgram program(*this, spread);
        program.Vec2("inverse_buffer_size", m_inverse_map_size);
        program.Vec2("display_buffer_ratio", ratio);
        program.Float("framebuffer_fx_scaler", static_cast<float>(kEffectMapDivisor));
        program.Sampler("source", 0, source);
        program.Sampler("coc_texture", 1, velocity);
        program.Sampler("noise_texture", 2, m_noise_texture);
        BindOutputTarget(destination);
        DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
    }
    {
        ScreenProgram program(*this, smooth);
        program.Vec2("inverse_buffer_size", m_inverse_map_size);
        program.Float("framebuffer_fx_scaler", static_cast<float>(kEffectMapDivisor));
        program.Sampler("source", 0, destination);
        program.Sampler("coc_texture", 1, velocity);
        BindOutputTarget(source);
        DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
    }
    ReleaseTextureUnits(0);
    UseDrawProgram(nullptr);
    return false;
}

bool nGL3Renderer::RenderBloom(nTexture* source, nTexture* destination) {
    const nMetaFile* settings = m_view_item_registry;
    const float strength = Param(settings, "PostProcess:Bloom:Strength", 1.0f, kStrength);
    if (strength == 0.0f || !source || !destination) return false;
    nTexture* hdr = m_render_maps[kMapHdr].Get();
    nTexture* fx0 = m_render_maps[kMapFx0].Get();
    nTexture* fx1 = m_render_maps[kMapFx1].Get();
    nTexture* fx2 = m_render_maps[kMapFx2].Get();
    nGL3Shader* bright = GetCoreShader(kCoreHdrNoLdr);
    nGL3Shader* composite = GetCoreShader(kCoreToneMapping);
    if (!hdr || !fx0 || !fx1 || !fx2 || !Usable(bright) || !Usable(composite)) return false;
    const nVector2 ratio = m_map_over_viewport;
    const float divisor = static_cast<float>(kEffectMapDivisor);
    {
        ScreenProgram program(*this, bright);
        program.Float("strength", strength);
        program.Float("exponent", Param(settings, "PostProcess:Bloom:Exponent", 4.0f, kExponent));
        program.Float("threshold", Param(settings, "PostProcess:Bloom:Threshold", 0.95f, kUnit));
        RenderScaledCopy(source, divisor, bright, hdr);
    }
    const float radius = Param(settings, "PostProcess:Bloom:Radius", 12.0f, kBlurRadius);
    nGL3Shader* horizontal = GetCoreShader(kCoreHGaussianBlur);
    nGL3Shader* vertical = GetCoreShader(kCoreVGaussianBlur);
    if (radius > 0.01f && Usable(horizontal) && Usable(vertical)) {
        // Each direction is scaled by its own side, so the glow is round on
        // any shape of output.
        const QuadExtent extent{true, ratio.x, ratio.y};
        ScreenBlurPass(*this, horizontal, radius * m_inverse_viewport_size.x, divisor, hdr, fx1,
                       extent);
        ScreenBlurPass(*this, vertical, radius * m_inverse_viewport_size.y, divisor, fx1, hdr,
                       extent);
    }
    nTexture* bloom = hdr;
    nGL3Shader* streak = GetCoreShader(kCoreLightStreak);
    if (Flag(settings, "PostProcess:Bloom:Streak:Enabled", false) && Usable(streak)) {
        const float angle = Angle(settings, "PostProcess:Bloom:Streak:Angle", 0.785398f);
        const float attenuation =
            Param(settings, "PostProcess:Bloom:Streak:Attenuation", 0.9f, kUnit);
        const auto streaks = [&](float dx, float dy, nTexture* even, nTexture* odd) {
            ScreenProgram program(*this, streak);
            program.Vec2("inverse_buffer_size", m_inverse_map_size);
            program.Vec2("streak_direction", dx, dy);
            program.Float("streak_attenuation", attenuation);
            program.Float("framebuffer_fx_scaler", divisor);
            nTexture* from = hdr;
            for (int pass = 0; pass < 4; ++pass) {
                nTexture* to = pass % 2 == 0 ? even : odd;
                program.Float("pass", static_cast<float>(pass));
                program.Sampler("source", 0, from);
                BindOutputTarget(to);
                DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
                from = to;
            }
        };
        streaks(std::cos(angle), std::sin(angle), fx0, fx1);
        bloom = fx1;
        if (Flag(settings, "PostProcess:Bloom:Streak:CrossShaped", false)) {
            streaks(-std::sin(angle), std::cos(angle), fx0, fx2);
            UseDrawProgram(nullptr);
            BindTextureData(0, DataOf(fx1));
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            BindOutputTarget(fx2);
            DrawFullScreenQuad(true, divisor, divisor, ratio.x, ratio.y);
            glDisable(GL_BLEND);
            bloom = fx2;
        }
    }
    {
        ScreenProgram program(*this, composite);
        program.Vec2("inverse_buffer_size", m_inverse_map_size);
        program.Float("framebuffer_fx_scaler", divisor);
        program.Float("strength", strength);
        program.Sampler("source", 0, source);
        program.Sampler("bloom", 1, bloom);
        BindOutputTarget(destination);
        DrawFullScreenQuad(true, 1.0f, 1.0f, ratio.x, ratio.y);
    }
    ReleaseTextureUnits(0);
    UseDrawProgram(nullptr);
    return true;
}

// --- Final blit ---------------------------------------------------------------------------

void nGL3Renderer::RenderFinalBlit(nTexture** source, nTexture** destination) {
    // The frame's colour is weighted by its cover already (alpha, 0 where
    // nothing was drawn): what lies behind on the output shows by what is
    // left uncovered.
    // Maps are made for factors in (0, 4]; one set from elsewhere is read
    // back into that range.
    float s = m_supersampling;
    if (!(s > 0.0f)) s = 1.0f;
    if (s > kMaxSupersampling) s = kMaxSupersampling;
    nGL3Shader* blit = GetCoreShader(kCoreBlitLayerAlpha);
    LinearFilters filters(*this);
    const auto viewport = [this](float scale) {
        ApplyViewport(Truncated(m_viewport_x, scale), Truncated(m_viewport_y, scale),
                      Truncated(m_viewport_width, scale), Truncated(m_viewport_height, scale));
    };
    if (s == 1.0f) {
        UseDrawProgram(nullptr);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        BindOutputTarget(m_output_texture);
        viewport(1.0f);
        if (!BlitWithAmbientProgram(*source)) {
            if (*source) BindTextureData(0, DataOf(*source));
            DrawFullScreenQuad(true, 1.0f, 1.0f, m_map_over_viewport.x, m_map_over_viewport.y);
        }
    } else {
        // Halve between the two maps while more than one halving is left,
        // so the last pass always goes to the output, also for factors that
        // are not powers of two (3: to 1.5 in a map, then to the output).
        float footprint = s;
        while (footprint > 2.0f && *source && *destination) {
            footprint *= 0.5f;
            glDisable(GL_BLEND);
            UseDrawProgram(nullptr);
            BindOutputTarget(*destination);
            viewport(footprint);
            filters.Bind(*source);
            DrawFullScreenQuad(true, 2.0f / m_map_over_viewport.x, 2.0f / m_map_over_viewport.y,
                               1.0f, 1.0f);
            nTexture* drawn = *destination;
            *destination = *source;
            *source = drawn;
        }
        // Each output pixel averages the footprint of source texels it
        // covers. Under 2 the pass runs at the supersampled viewport, whose
        // part beyond the output is clipped.
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        BindOutputTarget(m_output_texture);
        viewport(s < 2.0f ? s : 1.0f);
        if (*source) filters.Bind(*source);
        ScreenProgram program(*this, Usable(blit) ? blit : nullptr);
        program.Vec2("inverse_buffer_size", m_inverse_map_size.x * footprint,
                     m_inverse_map_size.y * footprint);
        program.Sampler("source", 0, nullptr);
        DrawFullScreenQuad(true, footprint / m_map_over_viewport.x,
                           footprint / m_map_over_viewport.y, 1.0f, 1.0f);
    }
    glDisable(GL_BLEND);
    UseDrawProgram(nullptr);
    filters.Restore();
    ReleaseTextureUnits(0);
}
