// Deferred lighting: the ambient term over the whole lit image, every light
// the provider hands over drawn additively through its volume or a quad on
// the near plane (its shadow maps drawn just before it, its scattering pass
// just after), and the fog over the result.
#include "foundation/mathutil.h"
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <cmath>
#include <unordered_map>

namespace {

// Every uniform and sampler the lighting programs are given, in one table
// so that each program's locations are looked up once, not per light.
enum LightUniform : int {
    kGBuffer0,
    kGBuffer1,
    kGBuffer2,
    kGBuffer3,
    kInverseBufferSize,
    kViewDepthOffset,
    kShadowBias,
    kRange,
    kPositionViewSpace,
    kDirectionViewSpace,
    kInverseShadowMapSize,
    kPsm0,
    kPsmMatrix0 = kPsm0 + 6,
    kViewToLightMatrix = kPsmMatrix0 + 6,
    kInverseProjection2D,
    kDisplayBufferRatio,
    kPssm0,
    kPssmMatrix0 = kPssm0 + 4,
    kPssmDistance0 = kPssmMatrix0 + 4,
    kLightViewDepthTexture = kPssmDistance0 + 4,
    kProjectionTexture,
    kLightProjectionMatrix,
    kSpotConeAngle,
    kSpotEdgeAngle,
    kDiffuseColor,
    kSpecularColor,
    kShadowColor,
    kFramebufferFxScaler,
    kVolumetricStep,
    kVolumetricThickness,
    kVolumetricRange,
    kVolumetricColor,
    kConeAngle,
    kVolumeViewDepthTexture,
    kVolumeProjectionMatrix,
    kFogNear,
    kFogInverseRange,
    kFogColor,
    kLightUniformCount
};

constexpr const char* kLightUniformNames[kLightUniformCount] = {
    "gbuffer0",
    "gbuffer1",
    "gbuffer2",
    "gbuffer3",
    "inverse_buffer_size",
    "view_depth_offset",
    "shadow_bias",
    "range",
    "position_view_space",
    "direction_view_space",
    "inverse_shadowmap_size",
    "psm_0",
    "psm_1",
    "psm_2",
    "psm_3",
    "psm_4",
    "psm_5",
    "psm_0_projection_matrix",
    "psm_1_projection_matrix",
    "psm_2_projection_matrix",
    "psm_3_projection_matrix",
    "psm_4_projection_matrix",
    "psm_5_projection_matrix",
    "view_to_light_matrix",
    "inverse_projection_2d",
    "display_buffer_ratio",
    "pssm_0",
    "pssm_1",
    "pssm_2",
    "pssm_3",
    "pssm_0_projection_matrix",
    "pssm_1_projection_matrix",
    "pssm_2_projection_matrix",
    "pssm_3_projection_matrix",
    "pssm_0_slice_distance",
    "pssm_1_slice_distance",
    "pssm_2_slice_distance",
    "pssm_3_slice_distance",
    "light_view_depth_texture",
    "projection_texture",
    "light_projection_matrix",
    "spot_cone_angle",
    "spot_edge_angle",
    "diffuse_color",
    "specular_color",
    "shadow_color",
    "framebuffer_fx_scaler",
    "volumetric_step",
    "volumetric_thickness",
    "volumetric_range",
    "volumetric_color",
    "cone_angle",
    "volume_view_depth_texture",
    "volume_projection_matrix",
    "near",
    "inverse_range",
    "color",
};
static_assert(kLightUniformNames[kLightUniformCount - 1] != nullptr);

// The first unit the shadow and projection samplers of a light take; the
// G-buffer maps hold the three below it.
constexpr int kFirstLightMapUnit = 3;
// The first unit of a scattering pass's shadow samplers.
constexpr int kFirstVolumeMapUnit = 1;
// Point lights fade out over this distance before their clip distance.
constexpr float kFadeLength = 50.0f;
// A fog range shorter than this is a step at the near distance.
constexpr float kShortestFogRange = 1e-6f;

// Light values come from documents and scripts: whatever reaches a program
// is a finite number.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

nMatrix4 FiniteMatrix(const nMatrix4& matrix) {
    nMatrix4 out = matrix;
    for (float& e : out.m) e = Finite(e);
    return out;
}

nVector ViewPoint(const nMatrix4& to_view, const nVector& world) {
    nVector point(world.x, world.y, world.z, 1.0f);
    to_view.TransformPoints(&point, &point, 1);
    return point;
}

nVector ViewDirection(const nMatrix4& to_view, const nVector& world) {
    nVector direction = world;
    to_view.RotateVectors(&direction, &direction, 1);
    return direction;
}

} // namespace

// Each program's locations, kept while the program lives and is not linked
// again.
class nLightUniformCache {
public:
    struct Entry {
        nWeakPtr<nGL3Shader> shader;
        uint32_t program = 0;
        int32_t at[kLightUniformCount];
    };
    const int32_t* Find(const nGLEntryPoints& gl, nGL3Shader* shader) {
        Entry& entry = m_entries[shader];
        if (entry.shader.Get() == shader && entry.program == shader->GetProgram()) return entry.at;
        // Entries of shaders gone since are dropped now and then, so
        // reloads never grow the table without bound.
        if (m_entries.size() > kMostEntries) Purge(shader);
        Entry& fresh = m_entries[shader];
        fresh.shader = shader;
        fresh.program = shader->GetProgram();
        for (int i = 0; i < kLightUniformCount; ++i)
            fresh.at[i] = fresh.program && gl.glGetUniformLocationARB
                              ? gl.glGetUniformLocationARB(fresh.program, kLightUniformNames[i])
                              : -1;
        return fresh.at;
    }

private:
    static constexpr size_t kMostEntries = 64;
    void Purge(const nGL3Shader* keep) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            if (it->first != keep && !it->second.shader.Get())
                it = m_entries.erase(it);
            else
                ++it;
    }
    std::unordered_map<const nGL3Shader*, Entry> m_entries;
};

const int32_t* nGL3Renderer::GetLightUniforms(nGL3Shader* program) {
    if (!m_light_uniforms) m_light_uniforms = std::make_shared<nLightUniformCache>();
    return m_light_uniforms->Find(m_gl, program);
}

void nGL3Renderer::SetUniform(int32_t location, float value) {
    if (location >= 0) m_gl.glUniform1fARB(location, Finite(value));
}

void nGL3Renderer::SetUniform(int32_t location, float x, float y) {
    if (location >= 0) m_gl.glUniform2fARB(location, Finite(x), Finite(y));
}

void nGL3Renderer::SetUniform(int32_t location, const nVector& v) {
    if (location >= 0) m_gl.glUniform3fARB(location, Finite(v.x), Finite(v.y), Finite(v.z));
}

void nGL3Renderer::SetUniform(int32_t location, const nMatrix4& matrix) {
    if (location < 0 || !m_gl.glUniformMatrix4fv) return;
    const nMatrix4 finite = FiniteMatrix(matrix);
    m_gl.glUniformMatrix4fv(location, 1, GL_TRUE, finite.m);
}

void nGL3Renderer::SetSampler(int32_t location, int unit, nTexture* texture) {
    // A sampler the program does not read costs neither a unit nor a bind.
    if (location < 0) return;
    BindTextureData(unit, texture ? texture->GetRenderData() : nullptr);
    m_gl.glUniform1iARB(location, unit);
}

// --- Ambient --------------------------------------------------------------------------

// The ambient term overwrites the whole lit image: without it the image
// holds nothing of the G-buffer and the final blit shows only the clear.
// The program reads the ambient colour from the light model the frame set.
void nGL3Renderer::RenderAmbientPass() {
    nGL3Shader* program = LinkedProgram(GetCoreShader(kCoreAmbient));
    if (!program) return;
    UseDrawProgram(program);
    const int32_t* at = GetLightUniforms(program);
    SetSampler(at[kGBuffer1], 0, m_render_maps[kMapAttr1].Get());
    SetSampler(at[kGBuffer3], 1, m_render_maps[kMapAttr3].Get());
    SetUniform(at[kInverseBufferSize], m_inverse_map_size.x, m_inverse_map_size.y);
    DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
    ReleaseTextureUnits(0);
}

bool nGL3Renderer::BlitWithAmbientProgram(nTexture* source) {
    // The ambient program lays its first map times the light model's
    // ambient plus its second map: with a white ambient and no texture on
    // the second unit (which then reads black) it lays the first map as it
    // is, texel for texel, where the viewport starts at the map's corner
    // as the program's reading by window position assumes. Blitting with
    // the program the ambient pass drew its quad with spares the driver a
    // fixed-function program and the vertex code for it, a good part of
    // the first frame on a software rasteriser.
    nGL3Shader* program = LinkedProgram(GetCoreShader(kCoreAmbient));
    if (!source || !source->GetRenderData() || !program) return false;
    const int32_t* at = GetLightUniforms(program);
    if (at[kGBuffer1] < 0 || at[kInverseBufferSize] < 0) return false;
    GLint box[4] = {};
    glGetIntegerv(GL_VIEWPORT, box);
    if (box[0] != 0 || box[1] != 0) return false;
    UseDrawProgram(program);
    glPushAttrib(GL_LIGHTING_BIT);
    static const GLfloat kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kWhite);
    SetSampler(at[kGBuffer1], 0, source);
    if (at[kGBuffer3] >= 0) {
        BindTexture(1, 0);
        m_gl.glUniform1iARB(at[kGBuffer3], 1);
    }
    SetUniform(at[kInverseBufferSize], m_inverse_map_size.x, m_inverse_map_size.y);
    DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
    glPopAttrib();
    ReleaseTextureUnits(0);
    UseDrawProgram(nullptr);
    return true;
}

// --- The light loop -------------------------------------------------------------------------

void nGL3Renderer::RenderLights() {
    if (!m_property_callback) {
        UseDrawProgram(nullptr);
        return;
    }
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    ForEachVisibleLight(
        [](void* context, nLight* light) {
            auto* self = static_cast<nGL3Renderer*>(context);
            glPushAttrib(GL_COLOR_BUFFER_BIT);
            const int shadow = light->GetShadow();
            // "PMap" lays a projected shadow over the frame by its alpha; a
            // light whose program projects none is added as any other.
            const GL_LightData* data = LightDataOf(light);
            if (shadow == kShadowPMap && data && data->blend_by_alpha)
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            else if (shadow == kShadowMap && self->HasControlFlag(kControlShadowMapping))
                self->RenderShadowMaps(light);
            self->RenderLight(light);
            if (light->IsVolumetric()) self->RenderVolumetricLight(light);
            glPopAttrib();
        },
        this);
    glPopAttrib();
    UseDrawProgram(nullptr);
}

void nGL3Renderer::RenderLight(nLight* light) {
    if (!light || !SetupLightShader(light)) return;
    const int type = light->GetType();
    if ((type == kLightPoint && LightRange(light) > 0.0f) || type == kLightSpot)
        DrawLightVolume(light);
    else
        DrawNearPlaneQuad(false, 1.0f, 1.0f);
    ReleaseTextureUnits(0);
}

float nGL3Renderer::LightRange(nLight* light) {
    // A negative range means no more than none: the light reaches as far as
    // one without a range, unfaded.
    const float range = light ? light->GetRange() : 0.0f;
    return std::isfinite(range) && range > 0.0f ? range : 0.0f;
}

float nGL3Renderer::LightFade(nLight* light) {
    const float range = LightRange(light);
    if (range == 0.0f || !m_view_item) return 1.0f;
    const float d = VectorDist(light->GetWorldPosition(), m_view_item->GetWorldPosition());
    const float full = light->GetClipDistance() + range - kFadeLength;
    const float f = 1.0f - (d - full) / kFadeLength;
    // A distance or clip distance that is no number leaves the light dark.
    if (!std::isfinite(f)) return 0.0f;
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

nGL3Shader* nGL3Renderer::LinkedProgram(nShader* shader) {
    auto* program = dynamic_cast<nGL3Shader*>(shader);
    // A program that failed to link cannot be used: drawing with it is an
    // error, and the light would draw nothing anyway.
    return program && program->GetProgram() && program->IsLinked() ? program : nullptr;
}

void nGL3Renderer::SetPointShadowUniforms(const int32_t* at, nLight* light, int first_unit,
                                          const nMatrix4& camera) {
    SetUniform(at[kInverseShadowMapSize], m_inverse_shadow_map_size);
    for (int i = 0; i < 6; ++i)
        SetSampler(at[kPsm0 + i], first_unit + i, UseShadowMap(i));
    const GL_LightData* data = LightDataOf(light);
    if (!data || !data->point_shadow) return;
    for (int i = 0; i < 6; ++i)
        SetUniform(at[kPsmMatrix0 + i], data->point_shadow->projection[i].Mul(
                                            data->point_shadow->view[i].Mul(camera)));
    SetUniform(at[kViewToLightMatrix], light->GetInverseWorldMatrix().Mul(camera));
}

void nGL3Renderer::SetPSSMUniforms(const int32_t* at, nLight* light, int first_unit,
                                   const nMatrix4& camera) {
    SetUniform(at[kInverseShadowMapSize], m_inverse_shadow_map_size);
    for (int i = 0; i < kPSSMSliceCount; ++i)
        SetSampler(at[kPssm0 + i], first_unit + i, UseShadowMap(i));
    const GL_LightData* data = LightDataOf(light);
    if (!data || !data->pssm) return;
    for (int i = 0; i < kPSSMSliceCount; ++i) {
        const GL_PSSMSlice& slice = data->pssm[i];
        SetUniform(at[kPssmMatrix0 + i], slice.projection.Mul(slice.view.Mul(camera)));
        SetUniform(at[kPssmDistance0 + i], slice.far_distance);
    }
}

bool nGL3Renderer::SetupLightShader(nLight* light) {
    const GL_LightData* data = LightDataOf(light);
    nGL3Shader* program = data ? LinkedProgram(data->light_shader) : nullptr;
    if (!program) return false;
    UseDrawProgram(program);
    const int32_t* at = GetLightUniforms(program);
    SetSampler(at[kGBuffer0], 0, m_render_maps[kMapAttr0].Get());
    SetSampler(at[kGBuffer1], 1, m_render_maps[kMapAttr1].Get());
    SetSampler(at[kGBuffer2], 2, m_render_maps[kMapAttr2].Get());
    int unit = kFirstLightMapUnit;

    nCamera* camera = m_view_item ? AsCamera(m_view_item) : nullptr;
    const nMatrix4 to_world = m_view_item ? m_view_item->GetWorldMatrix() : nMatrix4::Identity;
    const nMatrix4 to_view =
        m_view_item ? m_view_item->GetInverseWorldMatrix() : nMatrix4::Identity;
    SetUniform(at[kInverseBufferSize], m_inverse_map_size.x, m_inverse_map_size.y);
    SetUniform(at[kViewDepthOffset], camera ? camera->GetNear() : 0.0f);
    SetUniform(at[kShadowBias], light->GetShadowBias());

    const int type = light->GetType();
    if (type != kLightParallel) {
        SetUniform(at[kRange], LightRange(light));
        SetUniform(at[kPositionViewSpace], ViewPoint(to_view, light->GetWorldPosition()));
    }
    const bool map_mode = light->GetShadow() == kShadowMap;
    // Whether the light is drawn with its shadow maps this frame: what the
    // choice of its program asked for, so a light in "Map" mode without
    // shadow mapping is lit as one without shadows.
    const bool maps = map_mode && HasControlFlag(kControlShadowMapping);
    const nVector axis = ViewDirection(to_view, light->GetWorldMatrix().GetRow(2));
    switch (type) {
    case kLightPoint:
        // A shadow program reads its six samplers whether or not the maps
        // were made: left unset they would share unit 0 with a G-buffer map.
        if (maps || at[kPsm0] >= 0) SetPointShadowUniforms(at, light, unit, to_world);
        break;
    case kLightParallel: {
        const float p00 = m_projection.m[0];
        const float p11 = m_projection.m[5];
        SetUniform(at[kInverseProjection2D], p00 != 0.0f ? 1.0f / p00 : 0.0f,
                   p11 != 0.0f ? 1.0f / p11 : 0.0f);
        SetUniform(at[kDisplayBufferRatio], m_map_over_viewport.x, m_map_over_viewport.y);
        SetUniform(at[kDirectionViewSpace], axis);
        if ((maps && HasControlFlag(kControlLinearShadow)) || at[kPssm0] >= 0)
            SetPSSMUniforms(at, light, unit, to_world);
        break;
    }
    case kLightSpot: {
        nTexture* projection = light->GetProjectionMap();
        if (projection || map_mode) {
            const nMatrix4 to_light = light->GetInverseWorldMatrix().Mul(to_world);
            if (maps || at[kLightViewDepthTexture] >= 0) {
                SetUniform(at[kInverseShadowMapSize], m_inverse_shadow_map_size);
                SetSampler(at[kLightViewDepthTexture], unit, UseShadowMap(0));
                ++unit;
            }
            if (projection) SetSampler(at[kProjectionTexture], unit, projection);
            nMatrix4 light_projection;
            light->ComputeProjectionMatrix(&light_projection);
            SetUniform(at[kLightProjectionMatrix], light_projection.Mul(to_light));
        }
        SetUniform(at[kDirectionViewSpace], axis);
        SetUniform(at[kSpotConeAngle], std::cos(light->GetConeAngle()));
        SetUniform(at[kSpotEdgeAngle], std::cos(light->GetConeAngle() + light->GetEdgeAngle()));
        break;
    }
    default: break;
    }

    const float f = LightFade(light);
    const nVector& diffuse = light->GetDiffuse();
    const float di = Finite(light->GetDiffuseIntensity()) * f;
    SetUniform(at[kDiffuseColor], nVector(diffuse.x * di, diffuse.y * di, diffuse.z * di));
    const nVector& specular = light->GetSpecular();
    const float si = Finite(light->GetSpecularIntensity()) * f;
    SetUniform(at[kSpecularColor], nVector(specular.x * si, specular.y * si, specular.z * si));
    SetUniform(at[kShadowColor], light->GetShadowColour());
    return true;
}

// --- Light scattering ------------------------------------------------------------------------

void nGL3Renderer::RenderVolumetricLight(nLight* light) {
    if (!light || !SetupVolumetricShader(light)) return;
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The scattering is drawn at a quarter of the size into the first
    // effect map, then laid over the lit image.
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    nTexture* fx0 = m_render_maps[kMapFx0].Get();
    if (HasFramebuffers()) {
        m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_post);
        BindOutputTarget(fx0);
    }
    ClearTarget(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, GL_COLOR_BUFFER_BIT);
    glPushAttrib(GL_VIEWPORT_BIT);
    const double scale = static_cast<double>(m_supersampling) / kEffectMapDivisor;
    const auto reduced = [scale](int value) {
        const double scaled = static_cast<double>(value) * scale;
        return scaled > -1e9 && scaled < 1e9 ? static_cast<GLint>(scaled) : 0;
    };
    const GLint width = reduced(m_viewport_width);
    const GLint height = reduced(m_viewport_height);
    glViewport(reduced(m_viewport_x), reduced(m_viewport_y), width > 0 ? width : 0,
               height > 0 ? height : 0);
    const int type = light->GetType();
    if (type == kLightPoint || type == kLightSpot)
        DrawLightVolume(light);
    else if (type == kLightParallel)
        DrawNearPlaneQuad(false, 1.0f, 1.0f);
    glPopAttrib();
    ReleaseTextureUnits(0);
    if (HasFramebuffers()) m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_gbuffer);
    glEnable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    UseDrawProgram(nullptr);
    BindTextureData(0, fx0 ? fx0->GetRenderData() : nullptr);
    DrawFullScreenQuad(true, 1.0f, 1.0f, m_map_over_viewport.x, m_map_over_viewport.y);
    glPopAttrib();
    ReleaseTextureUnits(0);
}

bool nGL3Renderer::SetupVolumetricShader(nLight* light) {
    const GL_LightData* data = LightDataOf(light);
    nGL3Shader* program = data ? LinkedProgram(data->volumetric_shader) : nullptr;
    if (!program) return false;
    const int type = light->GetType();
    const bool maps = light->GetShadow() == kShadowMap && HasControlFlag(kControlShadowMapping);
    if (type == kLightParallel && !data->pssm) return false;
    if (type == kLightPoint && maps && !data->point_shadow) return false;
    if (type != kLightParallel && type != kLightPoint && type != kLightSpot) return false;

    UseDrawProgram(program);
    const int32_t* at = GetLightUniforms(program);
    nCamera* camera = m_view_item ? AsCamera(m_view_item) : nullptr;
    const nMatrix4 to_world = m_view_item ? m_view_item->GetWorldMatrix() : nMatrix4::Identity;
    const nMatrix4 to_view =
        m_view_item ? m_view_item->GetInverseWorldMatrix() : nMatrix4::Identity;
    SetSampler(at[kGBuffer0], 0, m_render_maps[kMapAttr0].Get());
    const float divisor = static_cast<float>(kEffectMapDivisor);
    SetUniform(at[kFramebufferFxScaler], divisor);
    const float size_scale = HasControlFlag(kControlLowResolutionFx) ? divisor : 1.0f;
    SetUniform(at[kInverseBufferSize], m_inverse_map_size.x * size_scale,
               m_inverse_map_size.y * size_scale);
    SetUniform(at[kViewDepthOffset], camera ? camera->GetNear() : 0.0f);
    SetUniform(at[kVolumetricStep], light->GetVolumetricSampleStep());
    SetUniform(at[kVolumetricThickness], light->GetVolumetricThickness());
    SetUniform(at[kVolumetricRange], light->GetVolumetricRange());
    const nVector& diffuse = light->GetDiffuse();
    const float di = Finite(light->GetDiffuseIntensity());
    SetUniform(at[kVolumetricColor], nVector(diffuse.x * di, diffuse.y * di, diffuse.z * di));

    switch (type) {
    case kLightSpot:
        SetUniform(at[kPositionViewSpace], ViewPoint(to_view, light->GetWorldPosition()));
        SetUniform(at[kDirectionViewSpace],
                   ViewDirection(to_view, light->GetWorldMatrix().GetRow(2)));
        SetUniform(at[kConeAngle], std::cos(light->GetConeAngle() + light->GetEdgeAngle()));
        if (maps || at[kVolumeViewDepthTexture] >= 0) {
            SetUniform(at[kInverseShadowMapSize], m_inverse_shadow_map_size);
            SetUniform(at[kShadowBias], light->GetShadowBias());
            SetSampler(at[kVolumeViewDepthTexture], kFirstVolumeMapUnit, UseShadowMap(0));
            nMatrix4 light_projection;
            light->ComputeProjectionMatrix(&light_projection);
            SetUniform(at[kVolumeProjectionMatrix],
                       light_projection.Mul(light->GetInverseWorldMatrix().Mul(to_world)));
        }
        break;
    case kLightParallel: SetPSSMUniforms(at, light, kFirstVolumeMapUnit, to_world); break;
    default: // point
        SetUniform(at[kPositionViewSpace], ViewPoint(to_view, light->GetWorldPosition()));
        if (maps || at[kPsm0] >= 0)
            SetPointShadowUniforms(at, light, kFirstVolumeMapUnit, to_world);
        break;
    }
    return true;
}

// --- Fog -----------------------------------------------------------------------------------------

void nGL3Renderer::RenderFogPass() {
    nGL3Shader* program = LinkedProgram(GetCoreShader(kCoreFog));
    if (!program) return;
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    glEnable(GL_BLEND);
    UseDrawProgram(program);
    const int32_t* at = GetLightUniforms(program);
    SetSampler(at[kGBuffer0], 0, m_render_maps[kMapAttr0].Get());
    SetUniform(at[kFogNear], m_fog_near);
    // Fog that ends where it starts (or before) is a step at its start.
    const float range = m_fog_far - m_fog_near;
    SetUniform(at[kFogInverseRange],
               range > kShortestFogRange ? 1.0f / range : 1.0f / kShortestFogRange);
    SetUniform(at[kFogColor], m_fog_colour);
    SetUniform(at[kInverseBufferSize], m_inverse_map_size.x, m_inverse_map_size.y);
    DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
    glPopAttrib();
    ReleaseTextureUnits(0);
    UseDrawProgram(nullptr);
}
