// Material state of the fixed-function path, and the uniforms and textures
// a material program's render map brings.
#include "engine/material.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "gl3_renderer.h"
#include "gl3_texturebinding.h"
#include "scene/item.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A byte offset into the bound vertex buffer, as the array pointers take it.
const void* BufferOffset(int32_t offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

GLint WrapMode(bool repeat) { return repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE; }

void SetWrap(bool repeat_u, bool repeat_v) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapMode(repeat_u));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapMode(repeat_v));
}

// The colour half of a combiner; the operands stay GL's defaults (the
// colour of sources 0 and 1) except where a caller needs another.
void CombineRGB(GLint function, GLint source0, GLint source1) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, function);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, source0);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, source1);
}

void CombineAlpha(GLint function, GLint source0, GLint source1) {
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, function);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, source0);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, source1);
}

void SetConstantColour(float r, float g, float b, float a) {
    const GLfloat colour[4] = {r, g, b, a};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
}

// What GL's decal mode computes, as a combiner, for a decal unit that must
// also scale the alpha (decal mode has no alpha combiner).
void CombineDecal() {
    CombineRGB(GL_INTERPOLATE, GL_TEXTURE, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
}

// An alpha this far above the alpha test's reference passes it whatever the
// rounding of its interpolation.
constexpr float kAlphaTestMargin = 1.0f / 256.0f;

// The stage channels that follow the diffuse units, in unit order.
constexpr int32_t kFurtherChannels[] = {kChannelDecal, kChannelLightmap, kChannelSelfIllum};

} // namespace

void nGL3Renderer::CopyMatrix(const float* source, float* destination, bool transpose) {
    if (!source || !destination) return;
    if (!transpose) {
        std::memmove(destination, source, 16 * sizeof(float));
        return;
    }
    // Through a copy, so that a matrix may be transposed in place.
    float copy[16];
    std::memcpy(copy, source, sizeof(copy));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) destination[c + 4 * r] = copy[r + 4 * c];
}

void nGL3Renderer::LoadTextureMatrix(const nMatrix4& matrix, int unit) {
    float transposed[16];
    CopyMatrix(matrix.m, transposed, true);
    SetMatrixMode(GL_TEXTURE);
    glLoadMatrixf(transposed);
    m_unit_state[unit] |= kUnitTextureMatrix;
}

void nGL3Renderer::GenerateTexCoords(GLint mode, int unit) {
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    m_unit_state[unit] |= kUnitTexGen;
}

// --- Material, culling, polygon and alpha state --------------------------------------------

void nGL3Renderer::SetFixedMaterialState(nMaterial* material, float shininess_per_glossiness) {
    if (!material) return;
    // Within a walk consecutive batches of one material send nothing here:
    // only what differs from what the batch before left.
    WalkState& walk = m_walk_state;
    const bool cached = walk.active;
    const GLenum shade = material->HasFlag(kMaterialSmoothing) ? GL_SMOOTH : GL_FLAT;
    if (!cached || walk.shade_model != shade) glShadeModel(shade);
    const GLenum polygon = material->HasFlag(kMaterialWireframe) ? GL_LINE : GL_FILL;
    if (!cached || walk.polygon_mode != polygon) glPolygonMode(GL_FRONT_AND_BACK, polygon);
    if (!cached || !walk.white) glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    SetBatchSwitch(&walk.cull, GL_CULL_FACE, !material->HasFlag(kMaterialDoubleSided));
    // GL clamps the reference to 0..1 itself; a reference that is not a
    // number would leave the comparison undefined.
    float threshold = material->GetAlphaThreshold();
    if (std::isnan(threshold)) threshold = 0.0f;
    if (!cached || !walk.alpha_reference_known || walk.alpha_reference != threshold)
        glAlphaFunc(GL_GREATER, threshold);
    if (cached) {
        walk.shade_model = shade;
        walk.polygon_mode = polygon;
        walk.white = true;
        walk.alpha_reference_known = true;
        walk.alpha_reference = threshold;
    }

    // A diffuse texture carries the colour; the lit colour only shades it.
    const MaterialColours colours = GetMaterialColours(material);
    if (material->GetChannelStage(kChannelDiffuse, true))
        SetMaterialDiffuse(nVector(1.0f, 1.0f, 1.0f, 1.0f));
    else
        SetMaterialDiffuse(colours.diffuse);
    SetMaterialAmbient(colours.ambient);
    SetMaterialSpecular(colours.specular);
    SetMaterialEmission(colours.self_illumination);
    // GL takes exponents up to 128 only, so a fixed-function glossiness
    // above 0.5 is sent as 128 (SetMaterialShininess clamps) instead of
    // being refused and leaving the previous material's exponent in force.
    // The programs read the glossiness on a scale that holds all of it.
    SetMaterialShininess(material->GetGlossiness() * shininess_per_glossiness);
}

float nGL3Renderer::FixedBatchAlpha(const nMaterial* material, const nGLBatch* batch,
                                    float alpha_factor) {
    if (!material || !batch) return -1.0f;
    // Vertex colours and an opacity texture give alphas of their own.
    if (material->HasFlag(kMaterialVertexColor) || batch->colour_offset >= 0 ||
        material->GetChannelStage(kChannelOpacity, true))
        return -1.0f;
    // Lit, the alpha is the diffuse material's, which a diffuse texture
    // makes 1; unlit, the current colour's, 1, which is no less. Every unit
    // passes it on, the last one scaled by an opacity below 1.
    float alpha = 1.0f;
    if (!material->GetChannelStage(kChannelDiffuse, true)) {
        alpha = GetMaterialColours(material).diffuse.w;
        if (alpha > 1.0f) alpha = 1.0f;
    }
    const float e = material->GetOpacity() * alpha_factor;
    if (e < 1.0f) alpha *= e;
    // What is not a number counts as unknown.
    return alpha >= 0.0f ? alpha : -1.0f;
}

bool nGL3Renderer::FixedAlphaMayFail(float alpha, const nMaterial* material) {
    if (alpha < 0.0f || !material) return true;
    const float threshold = material->GetAlphaThreshold();
    // A margin for the rounding of the interpolated alpha; what is not a
    // number may fail.
    return !(alpha - (std::isnan(threshold) ? 0.0f : threshold) > kAlphaTestMargin);
}

void nGL3Renderer::SetBlendFactors(GLenum source, GLenum destination, GLenum alpha_source,
                                   GLenum alpha_destination) {
    if (m_gl.glBlendFuncSeparate)
        m_gl.glBlendFuncSeparate(source, destination, alpha_source, alpha_destination);
    else
        glBlendFunc(source, destination);
}

void nGL3Renderer::SetFixedCoverWeighting() {
    glEnable(GL_BLEND);
    SetBlendFactors(GL_SRC_ALPHA, GL_ZERO, GL_ONE, GL_ZERO);
}

void nGL3Renderer::SetFixedBlendState(nMaterial* material) {
    if (!material) return;
    glEnable(GL_BLEND);
    // The deferred frame's alpha is how much of each pixel is covered, and
    // its colour is already weighted by it: a blended surface covers its
    // share of what was left uncovered, and added light covers nothing.
    if (material->HasFlag(kMaterialAdditive)) {
        SetBlendFactors(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
        // Fogged light added to the frame would brighten what lies behind.
        glDisable(GL_FOG);
    } else {
        SetBlendFactors(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glEnable(GL_ALPHA_TEST);
    m_walk_state.current_alpha_test = GL_TRUE;
}

// --- The state of a pass walk and of one geometry ----------------------------------------------

void nGL3Renderer::BeginWalkState() {
    // One scope for the walk instead of one for each geometry: setting
    // state aside and back costs the driver more than the batches' own
    // state changes.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT);
    WalkState& walk = m_walk_state;
    walk.active = true;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &walk.depth_mask);
    glGetIntegerv(GL_DEPTH_FUNC, &walk.depth_func);
    walk.blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC, &walk.blend_source);
    glGetIntegerv(GL_BLEND_DST, &walk.blend_destination);
    walk.alpha_test = glIsEnabled(GL_ALPHA_TEST);
    walk.current_mask = walk.depth_mask;
    walk.current_func = walk.depth_func;
    walk.current_alpha_test = walk.alpha_test;
    walk.blended = false;
    ForgetBatchMaterialState();
}

void nGL3Renderer::EndWalkState() {
    m_walk_state.active = false;
    ForgetBatchMaterialState();
    glPopAttrib();
}

void nGL3Renderer::BeginGeometryState() {
    if (!m_walk_state.active)
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT);
}

void nGL3Renderer::EndGeometryState() {
    WalkState& walk = m_walk_state;
    if (!walk.active) {
        glPopAttrib();
        return;
    }
    SetBatchDepthMask(walk.depth_mask != GL_FALSE);
    SetBatchDepthFunc(walk.depth_func);
    if (!walk.blended) return;
    walk.blended = false;
    if (walk.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(static_cast<GLenum>(walk.blend_source),
                    static_cast<GLenum>(walk.blend_destination));
    } else {
        glDisable(GL_BLEND);
    }
    if (walk.alpha_test)
        glEnable(GL_ALPHA_TEST);
    else
        glDisable(GL_ALPHA_TEST);
    walk.current_alpha_test = walk.alpha_test;
}

void nGL3Renderer::SetBatchDepthMask(bool write) {
    const GLboolean mask = write ? GL_TRUE : GL_FALSE;
    WalkState& walk = m_walk_state;
    if (walk.active && walk.current_mask == mask) return;
    walk.current_mask = mask;
    glDepthMask(mask);
}

void nGL3Renderer::SetBatchAlphaTest(bool may_fail) {
    WalkState& walk = m_walk_state;
    // Outside a walk, and in walks that found it off, the test is left alone.
    if (!walk.active || !walk.alpha_test) return;
    const GLboolean test = may_fail ? GL_TRUE : GL_FALSE;
    if (walk.current_alpha_test == test) return;
    walk.current_alpha_test = test;
    if (test)
        glEnable(GL_ALPHA_TEST);
    else
        glDisable(GL_ALPHA_TEST);
}

void nGL3Renderer::SetBatchSwitch(int* cached, GLenum capability, bool on) {
    const int state = on ? 1 : 0;
    if (m_walk_state.active) {
        if (*cached == state) return;
        *cached = state;
    }
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

void nGL3Renderer::ForgetBatchMaterialState() {
    WalkState& walk = m_walk_state;
    walk.shade_model = 0;
    walk.polygon_mode = 0;
    walk.cull = -1;
    walk.lighting = -1;
    walk.colour_material = -1;
    walk.alpha_reference_known = false;
    walk.white = false;
    walk.settled_material = nullptr;
}

void nGL3Renderer::RestoreWalkAlphaTest() {
    if (m_walk_state.active) SetBatchAlphaTest(true);
}

void nGL3Renderer::SetBatchDepthFunc(GLint function) {
    WalkState& walk = m_walk_state;
    if (walk.active && walk.current_func == function) return;
    walk.current_func = function;
    glDepthFunc(static_cast<GLenum>(function));
}

// --- Texture stages ---------------------------------------------------------------------------

bool nGL3Renderer::IsFixedUnit(int unit) const {
    return unit >= 0 && unit < m_fixed_texture_unit_count && m_gl.glActiveTextureARB &&
           m_gl.glClientActiveTextureARB;
}

void nGL3Renderer::SetFixedTextureWrap(const nTextureStage* stage, int unit) {
    if (!stage || !IsFixedUnit(unit)) return;
    // The unit is made active even when the stage has nothing to bind, so
    // that its environment and texture matrix never land on another unit.
    m_gl.glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
    const nTexture* texture = stage->texture.Get();
    BindTextureData(unit, texture ? texture->GetRenderData() : nullptr);
    SetWrap(stage->wrap_u, stage->wrap_v);
    m_unit_state[unit] |= kUnitTexEnv;
}

void nGL3Renderer::SetFixedTexCoords(const nTextureStage* stage, int unit, const nGLBatch* batch) {
    if (!stage || !IsFixedUnit(unit)) return;
    m_gl.glClientActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
    // The texture matrix and generation belong to the server unit.
    m_gl.glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
    switch (stage->uv_source) {
    case kUVSourceUVMap: {
        // Without a batch the coordinates come with the vertices.
        if (!batch) return;
        // A channel the batch does not have would point the array at
        // bytes that are not coordinates (or past the buffer): the unit
        // then keeps the current coordinate.
        const int index = stage->uv_map_index;
        const int32_t offset = index < 3 ? batch->uv_offset[index] : -1;
        if (offset >= 0) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, BufferOffset(offset));
            m_unit_state[unit] |= kUnitCoordArray;
        }
        LoadTextureMatrix(stage->uv_matrix, unit);
        break;
    }
    case kUVSourceLocalNormal: GenerateTexCoords(GL_SPHERE_MAP, unit); break;
    case kUVSourceFrontMap:
        // The eye planes are GL's defaults.
        GenerateTexCoords(GL_EYE_LINEAR, unit);
        // Eye-space -0.5..0.5 onto the texture's 0..1.
        LoadTextureMatrix(nMatrix4::FromTranslation(0.5f, 0.5f, 0.0f), unit);
        break;
    default: break;
    }
}

uint32_t nGL3Renderer::GetWhiteTexture() {
    if (m_white_texture) return m_white_texture;
    // Made on whatever unit is active; that unit keeps what it had bound.
    nGLTextureBindingScope binding;
    glGenTextures(1, &m_white_texture);
    glBindTexture(GL_TEXTURE_2D, m_white_texture);
    // One texel reads the same under any filter and wrap. The driver builds
    // a fragment program per sampler state, so the white texture samples as
    // a texture set up without mipmaps does (the title's text and pictures):
    // the untextured draws then share their program.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    SetWrap(false, false);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    return m_white_texture;
}

void nGL3Renderer::ReleaseFixedFunctionResources() {
    if (m_white_texture) glDeleteTextures(1, &m_white_texture);
    m_white_texture = 0;
    m_plain_unit.kept = false;
    m_fixed_colour_material = false;
}

bool nGL3Renderer::SetFixedTextureCombiner(nMaterial* material, const nGLBatch* batch,
                                           float alpha_factor) {
    if (!material || !IsFixedUnit(0)) return true;

    const bool vertex_colour = material->HasFlag(kMaterialVertexColor);
    if (vertex_colour) glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    SetBatchSwitch(&m_walk_state.colour_material, GL_COLOR_MATERIAL, vertex_colour);
    // While colours track the diffuse material, GL's diffuse is the last
    // colour sent, not what the cache holds: the next material's diffuse
    // must be sent whatever the cache says.
    if (vertex_colour || m_fixed_colour_material) m_material_diffuse.x = NAN;
    m_fixed_colour_material = vertex_colour;

    const nVector diffuse_colour = GetMaterialColours(material).diffuse;
    const nTextureStage* diffuse = material->GetChannelStage(kChannelDiffuse, true);
    const nTextureStage* blend = material->GetChannelStage(kChannelBlendRGB, true);
    int next = 0;
    // The unit that ends the chain, and whether it runs in decal mode.
    int last = 0;
    bool last_decal = false;
    if (diffuse) {
        SetFixedTextureWrap(diffuse, 0);
        SetFixedTexCoords(diffuse, 0, batch);
        if (blend && IsFixedUnit(1)) {
            CombineRGB(GL_REPLACE, GL_TEXTURE, GL_PREVIOUS);
            CombineAlpha(GL_REPLACE, GL_PREVIOUS, GL_PREVIOUS);
            SetFixedTextureWrap(blend, 1);
            SetFixedTexCoords(blend, 1, batch);
            // blend texel x vertex colour + diffuse texel x (1 - vertex colour)
            CombineRGB(GL_INTERPOLATE, GL_TEXTURE, GL_PREVIOUS);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
            CombineAlpha(GL_REPLACE, GL_PREVIOUS, GL_PREVIOUS);
            last = 1;
            next = 2;
        } else {
            CombineRGB(GL_MODULATE, GL_TEXTURE, GL_PREVIOUS);
            CombineAlpha(GL_REPLACE, GL_PREVIOUS, GL_PREVIOUS);
            next = 1;
        }
    } else {
        // Unit 0 takes the constant colour once its alpha is known (below).
        next = 1;
    }

    for (int32_t channel : kFurtherChannels) {
        const nTextureStage* stage = material->GetChannelStage(channel, true);
        if (!stage || !IsFixedUnit(next)) continue;
        SetFixedTextureWrap(stage, next);
        SetFixedTexCoords(stage, next, batch);
        last_decal = channel == kChannelDecal;
        if (last_decal) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        } else {
            CombineRGB(channel == kChannelLightmap ? GL_MODULATE : GL_ADD, GL_TEXTURE, GL_PREVIOUS);
            CombineAlpha(GL_REPLACE, GL_PREVIOUS, GL_PREVIOUS);
        }
        last = next++;
    }

    // A factor that is not a number leaves the alpha as it is.
    float e = material->GetOpacity() * alpha_factor;
    if (std::isnan(e)) e = 1.0f;
    const nTextureStage* opacity = material->GetChannelStage(kChannelOpacity, true);
    if (opacity && IsFixedUnit(next)) {
        SetFixedTextureWrap(opacity, next);
        SetFixedTexCoords(opacity, next, batch);
        CombineRGB(GL_REPLACE, GL_PREVIOUS, GL_PREVIOUS);
        if (e < 1.0f) {
            SetConstantColour(e, e, e, e);
            CombineAlpha(GL_MODULATE, GL_TEXTURE, GL_CONSTANT);
        } else {
            CombineAlpha(GL_MODULATE, GL_TEXTURE, GL_PREVIOUS);
        }
    }
    // Without an opacity stage the chain's alpha (the lit alpha, as without
    // scaling) is scaled by e on the last unit. Unit 0 without a diffuse
    // texture takes the diffuse colour from its constant: e shares it as
    // the alpha.
    const bool scaled = !(opacity && IsFixedUnit(next)) && e < 1.0f;
    if (!diffuse) SetPlainUnit(diffuse_colour, scaled && last == 0 ? e : 1.0f, scaled && last == 0);
    if (scaled && (last != 0 || diffuse)) {
        m_gl.glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(last));
        SetConstantColour(e, e, e, e);
        if (last_decal) CombineDecal();
        CombineAlpha(GL_MODULATE, GL_PREVIOUS, GL_CONSTANT);
    }
    return true;
}

void nGL3Renderer::SetPlainUnit(const nVector& colour, float alpha, bool scaled_alpha) {
    const float constant[4] = {colour.x, colour.y, colour.z, alpha};
    PlainUnit& unit = m_plain_unit;
    const bool same_constant = unit.kept && std::memcmp(unit.constant, constant, sizeof constant) == 0;
    if (same_constant && unit.scaled_alpha == scaled_alpha) return;
    if (!unit.kept) {
        // Unit 0 runs only with a complete texture bound. Its texels are
        // not read, but a name the renderer does not own may be no texture
        // at all (the unit then stays off and the colour is lost).
        BindTexture(0, GetWhiteTexture());
        m_unit_state[0] |= kUnitTexEnv | kUnitTexGen;
        CombineRGB(GL_MODULATE, GL_PRIMARY_COLOR, GL_CONSTANT);
    } else {
        m_gl.glActiveTextureARB(GL_TEXTURE0);
    }
    if (!same_constant) SetConstantColour(constant[0], constant[1], constant[2], constant[3]);
    if (scaled_alpha)
        CombineAlpha(GL_MODULATE, GL_PREVIOUS, GL_CONSTANT);
    else
        CombineAlpha(GL_REPLACE, GL_PREVIOUS, GL_PREVIOUS);
    unit.kept = true;
    std::memcpy(unit.constant, constant, sizeof constant);
    unit.scaled_alpha = scaled_alpha;
}

void nGL3Renderer::ReleaseBatchTextureUnits() {
    // The next batch finds unit 0 as it left it, or releases it itself.
    ReleaseTextureUnits(m_plain_unit.kept ? 1 : 0);
}

void nGL3Renderer::EndBatchState() {
    ForgetKeptBuffers();
    ReleaseTextureUnits(0);
}

// --- Render maps of material programs ------------------------------------------------------

void nGL3Renderer::UploadNormalViewMatrix(int32_t location) {
    // GL's normal matrix: the inverse transpose of the model-view's 3 x 3,
    // so that scaled objects keep normals at right angles to their
    // surfaces. A matrix without an inverse gives its adjugate, which
    // points the same way, rather than numbers that are not numbers.
    nMatrix3 inverse;
    m_model_view_matrix.AsMatrix3().Inverse(&inverse);
    // GL reads the array transposed: the inverse itself arrives as the
    // inverse transpose of GL's own model-view.
    const nMatrix3 normal = inverse.GetTransposed();
    m_gl.glUniformMatrix3fv(location, 1, GL_TRUE, normal.m);
}

void nGL3Renderer::ApplyShader(GL3_RenderMap* map, const nGLBatch* batch, nItem* item) {
    if (!map || !m_gl.glUseProgramObjectARB) return;
    const nGL3Shader* program = map->program.Get();
    // A program that did not link cannot be used; the draw then goes
    // through the fixed-function state rather than a previous material's
    // program.
    if (!program || !program->IsLinked() || !program->GetProgram()) {
        m_gl.glUseProgramObjectARB(0);
        return;
    }
    m_gl.glUseProgramObjectARB(program->GetProgram());
    // The map's slots and coordinate channels may take unit 0: the batch
    // releases it whole.
    m_plain_unit.kept = false;

    for (int32_t i = 0; i < GL3_RenderMap::kSlotCount && map->location[i] >= 0; ++i) {
        if (i >= m_texture_unit_count) break;
        m_gl.glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(i));
        // Units past the fixed-function ones are sampled only, and have no
        // texturing to switch.
        const bool fixed = i < m_fixed_texture_unit_count;
        const nTexture* texture = map->texture[i].Get();
        if (BindTextureData(i, texture ? texture->GetRenderData() : nullptr)) {
            SetWrap(map->wrap_u[i] != 0, map->wrap_v[i] != 0);
        } else {
            // The sampler reads black rather than what the unit held.
            glBindTexture(GL_TEXTURE_2D, 0);
            if (fixed) glDisable(GL_TEXTURE_2D);
        }
        m_gl.glUniform1iARB(map->location[i], i);
    }

    if (batch) {
        for (int32_t c = 0; c < GL3_RenderMap::kUVChannelCount; ++c) {
            // A channel the batch lacks keeps the current coordinate
            // instead of reading what is not coordinates.
            if (!map->uv_used[c] || batch->uv_offset[c] < 0 || !IsFixedUnit(c)) continue;
            m_unit_state[c] |= kUnitCoordArray;
            m_gl.glClientActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(c));
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, BufferOffset(batch->uv_offset[c]));
        }
    }

    for (nLinkedListEntry* entry = map->uniforms.GetHead(); entry; entry = entry->GetNext()) {
        const auto* uniform = static_cast<const GL3_ShaderUniform*>(entry);
        const int32_t location = uniform->location;
        const float* v = uniform->value;
        switch (uniform->kind) {
        case kBlockConstant:
            switch (uniform->type) {
            case kShaderValueFloat: m_gl.glUniform1fARB(location, v[0]); break;
            case kShaderValueVec2: m_gl.glUniform2fARB(location, v[0], v[1]); break;
            case kShaderValueVec3: m_gl.glUniform3fARB(location, v[0], v[1], v[2]); break;
            case kShaderValueVec4: m_gl.glUniform4fARB(location, v[0], v[1], v[2], v[3]); break;
            default: break;
            }
            break;
        case kBlockColor: m_gl.glUniform4fARB(location, v[0], v[1], v[2], v[3]); break;
        case kBlockMaterialParam:
            if (uniform->skip) break;
            m_gl.glUniform1fARB(location, (item ? item->GetAlpha() : 1.0f) *
                                              (map->material ? map->material->GetOpacity() : 1.0f));
            break;
        case kBlockViewVector: {
            // Without a view the camera looks down its own z axis.
            const nVector z = m_view_item ? m_view_item->GetWorldMatrix().GetRow(2)
                                          : nMatrix4::Identity.GetRow(2);
            m_gl.glUniform3fARB(location, z.x, z.y, z.z);
            break;
        }
        case kBlockViewport:
            m_gl.glUniform4fARB(
                location, static_cast<float>(m_viewport_x), static_cast<float>(m_viewport_y),
                static_cast<float>(m_viewport_width), static_cast<float>(m_viewport_height));
            break;
        case kBlockNormalViewMatrix: UploadNormalViewMatrix(location); break;
        // Without an item (particles in the forward passes) the identity,
        // not whatever the uniform held from the last draw.
        case kBlockNormalMatrix:
            m_gl.glUniformMatrix3fv(location, 1, GL_TRUE,
                                    (item ? item->GetRotationMatrix() : nMatrix3::Identity).m);
            break;
        case kBlockModelViewMatrix:
            m_gl.glUniformMatrix4fv(location, 1, GL_TRUE, m_model_view_matrix.m);
            break;
        case kBlockModelMatrix:
            m_gl.glUniformMatrix4fv(location, 1, GL_TRUE,
                                    (item ? item->GetWorldMatrix() : nMatrix4::Identity).m);
            break;
        case kBlockClock:
            m_gl.glUniform1fARB(location,
                                m_engine ? static_cast<float>(m_engine->GetEngineTime()) / 10000.0f
                                         : 0.0f);
            break;
        default:
            *g_log << "[*] "
                   << "Unsupported uniform type ('" << uniform->kind << "').\n";
            break;
        }
    }
}
