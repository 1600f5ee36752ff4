// The drawers of geometry, particles and terrain for each pass kind: which
// material draws in which pass, the buffers, client arrays and attributes
// they bind, the skinning matrices and the uniforms only a drawer knows.
#include "gl3_renderer.h"
#include "glsl_generator.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "scene/object.h"
#include "scene/particles.h"
#include "scene/terrain.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The generated programs declare this many skinning matrices; a batch
// that names more bones gets the first ones only.
constexpr int32_t kProgramBones = 32;

// Particles are drawn as quads whose corners lie on a circle of
// size x sqrt 2, a quarter turn past the particle's own rotation.
constexpr float kParticleCornerScale = 1.4142f;
constexpr float kParticleCornerAngle = 0.785398f;
// Faded particles below this alpha are not drawn.
constexpr float kParticleMinAlpha = 0.01f;
// Shadow passes push particles behind the occluders they would cover.
constexpr float kParticleShadowOffset = 0.1f;
constexpr int kParticleTextureUnits = 4;

constexpr int32_t kPatchCells = nGL3Renderer::kTerrainPatchCells;
constexpr int32_t kPatchVertices = nGL3Renderer::kTerrainPatchVertices;
constexpr size_t kPatchNormalOffset = size_t{12} * kPatchVertices;
constexpr size_t kPatchUVOffset = size_t{24} * kPatchVertices;
constexpr size_t kPatchBytes = size_t{32} * kPatchVertices;

nGL3Renderer::GL_GeometryData* GeometryDataOf(const nGeometry* geometry) {
    return RecordOf<nGL3Renderer::GL_GeometryData>(geometry->GetRenderData());
}

// A map without a program (allocation failure) draws nothing.
nGL3Shader* ProgramOf(const GL3_RenderMap* map) { return map ? map->program.Get() : nullptr; }

// Byte offsets travel through the pointer arguments of the array calls.
const void* BufferOffset(int32_t offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

float ItemAlpha(const nItem* item) { return item ? item->GetAlpha() : 1.0f; }

// Kinds past the six have no pass that draws them.
bool IsPassKind(int pass) { return pass >= 0 && pass <= 5; }

// Whether a material drawn with fixed-function state lays itself over what
// lies behind it: an opacity stage or an added or subtracted colour, or an
// opacity below 1 without a stage, which blends at that strength as the
// stage would (drawn opaque it hid the scene on one path and, weighting the
// frame by its alpha, erased it to the background on the other).
bool BlendsOverScene(const nMaterial* material) {
    return material->IsTransparent() || material->GetOpacity() < 1.0f;
}

// Whether a material's fixed-function state is unit 0's constant colour and
// the material's own, with no texture unit that a batch releases after it
// and no colours that follow the vertices.
bool IsPlainMaterial(const nMaterial* material) {
    if (material->HasFlag(kMaterialVertexColor)) return false;
    for (int32_t channel : {kChannelDiffuse, kChannelBlendRGB, kChannelDecal, kChannelLightmap,
                            kChannelSelfIllum, kChannelOpacity})
        if (material->GetChannelStage(channel, true)) return false;
    return true;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the shader path draws the material with fixed-function state in
// the forward passes rather than with its programs into the G-buffer: those
// made for it, and additive ones, whose added light the G-buffer cannot
// hold (its alpha test would dither them).
bool DrawnForward(const nMaterial* material) {
    return material->HasFlag(kMaterialFixedFunction) || material->HasFlag(kMaterialAdditive);
}

} // namespace

// --- Geometry ------------------------------------------------------------------------------

void nGL3Renderer::DrawGeometryPrimitives(int pass, nGeometry* geometry) {
    const GL_GeometryData* data = geometry ? GeometryDataOf(geometry) : nullptr;
    if (!data || !IsPassKind(pass)) return;
    nItem* item = m_current_primitive ? m_current_primitive->item : nullptr;
    // A geometry with no batch to draw in this pass (opaque ones in the
    // transparent pass, every one of the deferred kinds on the
    // fixed-function path) places and sets nothing.
    bool begun = false;
    const auto begin = [&] {
        if (begun) return;
        begun = true;
        SetModelMatrix(item ? item->GetWorldMatrix() : nMatrix4::Identity);
        BeginGeometryState();
    };
    const bool fixed_renderer = HasSystemFlag(kSystemDisableShader);
    for (int32_t index = 0; index < data->batch_count; ++index) {
        const nGLBatch& batch = data->batches[index];
        nMaterial* material = geometry->GetMaterialFromIndex(batch.material);
        // A batch whose material index names no material has nothing to
        // draw with.
        if (!material) continue;
        const bool fixed_material = DrawnForward(material);
        const bool transparent = BlendsOverScene(material);
        bool drawn = false;
        bool forward = false;
        if (fixed_renderer) {
            forward = (pass == 0 && !transparent) || (pass == 1 && transparent);
            // The fixed-function renderer counts the batches of the
            // deferred kinds although it draws none of them.
            drawn = forward || pass >= 2;
        } else if (pass == 0 || pass == 1) {
            forward = fixed_material && transparent == (pass == 1);
            drawn = forward;
        } else if (pass == 5 || (pass >= 2 && pass <= 4 && !fixed_material)) {
            drawn = true;
            begin();
            if (pass == 2) {
                SetBatchDepthMask(!material->HasFlag(kMaterialNoZWrite));
                // Stays for the later batches of this geometry: the end of
                // the geometry's state ends it.
                if (material->HasFlag(kMaterialNoZTest)) SetBatchDepthFunc(GL_ALWAYS);
            }
            DrawPrimitiveShader(pass, item, &batch, material, MaterialDataOf(material));
        }
        if (forward) {
            begin();
            if (material->HasFlag(kMaterialNoFog)) glDisable(GL_FOG);
            SetBatchDepthMask(!material->HasFlag(kMaterialNoZWrite));
            if (transparent) m_walk_state.blended = true;
            DrawPrimitiveFixed(pass, item, &batch, material);
            if (IsFogEnabled()) glEnable(GL_FOG);
        }
        if (!drawn) continue;
        ReleaseBatchTextureUnits();
        ++m_statistics.lists_drawn;
        m_statistics.triangles_drawn += batch.index_count / 3;
    }
    if (begun) EndGeometryState();
    ++m_statistics.objects_drawn;
}

void nGL3Renderer::DrawPrimitiveFixed(int pass, nItem* item, const nGLBatch* batch,
                                      nMaterial* material) {
    if (!batch || !material) return;
    const bool fixed_renderer = HasSystemFlag(kSystemDisableShader);
    // A program left current by an earlier pass would take the place of
    // the state set here.
    if (!fixed_renderer) UseDrawProgram(nullptr);
    BindGeometryBuffers(pass, batch);
    const float alpha_factor = ItemAlpha(item);
    WalkState& walk = m_walk_state;
    // Everything below depends on the material, the item's alpha and the
    // batch's colour array alone, and what draws between two batches of a
    // walk (their geometries' matrices, depth writes and fog) leaves it be:
    // a batch of the material the batch before it settled, at the same
    // alpha, finds its state already set. The plain unit and the white
    // current colour are checked still, as other code may take them.
    const bool plain_batch = fixed_renderer && walk.active && pass != 5 &&
                             batch->colour_offset < 0 && m_plain_unit.kept;
    const bool settled = plain_batch && walk.white && walk.settled_material == material &&
                         SameBits(walk.settled_alpha, alpha_factor);
    if (!settled) {
        walk.settled_material = nullptr;
        SetFixedTextureCombiner(material, batch, alpha_factor);
        if (fixed_renderer)
            SetBatchSwitch(&walk.lighting, GL_LIGHTING, !material->HasFlag(kMaterialShadeless));
        if (pass != 5) {
            SetFixedMaterialState(material);
            if (BlendsOverScene(material)) {
                SetFixedBlendState(material);
            } else {
                const float alpha = FixedBatchAlpha(material, batch, alpha_factor);
                SetBatchAlphaTest(FixedAlphaMayFail(alpha, material));
                // The deferred frame's colour is weighted by its alpha: an
                // opaque batch faded by its item shows faded over the empty
                // background, as it always did.
                if (!fixed_renderer && !(alpha >= 1.0f)) {
                    SetFixedCoverWeighting();
                    walk.blended = true;
                } else if (plain_batch && IsPlainMaterial(material)) {
                    walk.settled_material = material;
                    walk.settled_alpha = alpha_factor;
                }
            }
        }
    }
    // Without a program nothing on the card skins: a skinned batch is
    // posed here and its positions and normals come from client memory,
    // the other arrays staying in the vertex buffer.
    const bool posed = batch->skin_vertices &&
                       PoseGLBatch(*batch, batch->bone_matrices, FillBoneMatrices(item, batch));
    if (posed && m_gl.glBindBufferARB) {
        m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        SetVertexPointer(batch->skin_posed);
        if (batch->normal_offset >= 0 && pass != 4 && pass != 5)
            SetNormalPointer(batch->skin_posed + 3 * static_cast<size_t>(batch->vertex_count));
    }
    glDrawElements(GL_TRIANGLES, batch->index_count, GL_UNSIGNED_SHORT, nullptr);
    // A draw from a colour array leaves the current colour undefined.
    if (batch->colour_offset >= 0) m_walk_state.white = false;
    // The client pointers must not outlive this draw.
    if (posed)
        UnbindGeometryBuffers();
    else
        KeepGeometryBuffers(pass, batch);
}

void nGL3Renderer::DrawPrimitiveShader(int pass, nItem* item, const nGLBatch* batch,
                                       nMaterial* material, GL_MaterialData* data) {
    if (!batch || !material) return;
    GL3_RenderMap* map = MaterialPassMap(material, data, pass, DrawMayDiscard(item, material));
    nGL3Shader* program = ProgramOf(map);
    if (!program && pass == 4) program = GetCoreShader(kCoreVelocity);
    // Without its program the pass has nothing to draw with; whatever
    // program is current belongs to another material or pass.
    if (!program) return;
    BindGeometryBuffers(pass, batch);
    SetFixedMaterialState(material, kShininessPerGlossiness);
    if (map) ApplyShader(map, batch, item);
    // The uniforms below go to the program they were looked up in.
    UseDrawProgram(program);
    const DrawLocations& at = GetDrawLocations(program);
    const nVector2 inverse_map_size = GetInverseRenderMapSize();
    if (!map) {
        if (at.inverse_buffer_size >= 0)
            m_gl.glUniform2fARB(at.inverse_buffer_size, inverse_map_size.x, inverse_map_size.y);
        const nMatrix4 view_previous =
            m_view_item ? m_view_item->GetPreviousWorldMatrix().Inverse() : nMatrix4::Identity;
        const nMatrix4& model_previous = item ? item->GetPreviousWorldMatrix() : nMatrix4::Identity;
        if (at.view_previous_matrix >= 0)
            m_gl.glUniformMatrix4fv(at.view_previous_matrix, 1, GL_TRUE, view_previous.m);
        if (at.model_previous_matrix >= 0)
            m_gl.glUniformMatrix4fv(at.model_previous_matrix, 1, GL_TRUE, model_previous.m);
    }
    if (at.user_clip_d >= 0) m_gl.glUniform1fARB(at.user_clip_d, m_clip_distance);
    if (at.user_clip_n >= 0)
        m_gl.glUniform3fARB(at.user_clip_n, m_clip_normal.x, m_clip_normal.y, m_clip_normal.z);
    if (program->alpha_threshold >= 0)
        m_gl.glUniform1fARB(program->alpha_threshold, material->GetAlphaThreshold());
    if (map && at.inverse_buffer_size >= 0)
        m_gl.glUniform2fARB(at.inverse_buffer_size, inverse_map_size.x, inverse_map_size.y);
    BindVertexAttributes(pass, item, batch, program);
    glDrawElements(GL_TRIANGLES, batch->index_count, GL_UNSIGNED_SHORT, nullptr);
    if (batch->colour_offset >= 0) m_walk_state.white = false;
    UnbindVertexAttributes(program);
    UnbindGeometryBuffers();
}

void nGL3Renderer::BindGeometryBuffers(int pass, const nGLBatch* batch) {
    if (!batch || !m_gl.glBindBufferARB) return;
    const bool positions_only = pass == 4 || pass == 5;
    const KeptBuffers& kept = m_kept_buffers;
    if (kept.kept) {
        if (kept.vertex_buffer == batch->vertex_buffer &&
            kept.index_buffer == batch->index_buffer && kept.positions_only == positions_only &&
            kept.colour_offset == batch->colour_offset &&
            kept.normal_offset == batch->normal_offset) {
            m_kept_buffers.kept = false;
            // The current normal may have changed since: see below.
            if (!positions_only && batch->normal_offset < 0) glNormal3f(0.0f, 0.0f, 1.0f);
            return;
        }
        UnbindGeometryBuffers();
    }
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, batch->vertex_buffer);
    m_gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, batch->index_buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    SetVertexPointer(nullptr);
    // Depth and velocity need nothing but the positions.
    if (pass == 4 || pass == 5) return;
    if (batch->colour_offset >= 0) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, 0, BufferOffset(batch->colour_offset));
    }
    if (batch->normal_offset >= 0) {
        glEnableClientState(GL_NORMAL_ARRAY);
        SetNormalPointer(BufferOffset(batch->normal_offset));
    } else {
        // A geometry without vertex normals (no smooth material) is lit
        // with the current normal, which the last draw left: the particle
        // quads' normal, or none after a normal array. Every batch gets
        // GL's starting normal instead, so a frame never depends on what
        // the one before drew.
        glNormal3f(0.0f, 0.0f, 1.0f);
    }
}

void nGL3Renderer::KeepGeometryBuffers(int pass, const nGLBatch* batch) {
    if (!batch || !m_gl.glBindBufferARB) {
        UnbindGeometryBuffers();
        return;
    }
    KeptBuffers& kept = m_kept_buffers;
    kept.kept = true;
    kept.vertex_buffer = batch->vertex_buffer;
    kept.index_buffer = batch->index_buffer;
    kept.colour_offset = batch->colour_offset;
    kept.normal_offset = batch->normal_offset;
    kept.positions_only = pass == 4 || pass == 5;
}

void nGL3Renderer::UnbindGeometryBuffers() {
    m_kept_buffers.kept = false;
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (!m_gl.glBindBufferARB) return;
    m_gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

void nGL3Renderer::BindVertexAttributes(int pass, nItem* item, const nGLBatch* batch,
                                        nGL3Shader* program) {
    if (!batch || !program || !m_gl.glVertexAttribPointer || !m_gl.glEnableVertexAttribArray)
        return;
    const DrawLocations& at = GetDrawLocations(program);
    const auto bind = [this](int32_t location, GLint size, GLenum type, int32_t offset) {
        if (location < 0) return;
        m_gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
        m_gl.glVertexAttribPointer(static_cast<GLuint>(location), size, type, GL_FALSE, 0,
                                   BufferOffset(offset));
    };
    if (pass != 3 && pass != 4 && pass != 5 && batch->tangent_offset >= 0 &&
        batch->bitangent_offset >= 0) {
        bind(program->attribute_tangent, 3, GL_FLOAT, batch->tangent_offset);
        bind(program->attribute_bitangent, 3, GL_FLOAT, batch->bitangent_offset);
    }
    if (batch->bone_slot_offset < 0 || batch->weight_offset < 0) return;
    bind(program->skin_id, 4, GL_BYTE, batch->bone_slot_offset);
    bind(program->skin_w, 4, GL_FLOAT, batch->weight_offset);
    const int32_t bones = FillBoneMatrices(item, batch);
    if (bones > 0 && at.skin_mtx >= 0 && m_gl.glUniformMatrix4fv)
        m_gl.glUniformMatrix4fv(at.skin_mtx, bones, GL_TRUE, batch->bone_matrices);
}

int32_t nGL3Renderer::FillBoneMatrices(nItem* item, const nGLBatch* batch) {
    if (!batch || batch->bone_count <= 0 || !batch->bone_table || !batch->bone_matrices) return 0;
    const nObject* object = dynamic_cast<const nObject*>(item);
    const int32_t item_bones = object ? static_cast<int32_t>(object->GetBoneCount()) : 0;
    const int32_t bones = batch->bone_count < kProgramBones ? batch->bone_count : kProgramBones;
    for (int32_t i = 0; i < bones; ++i) {
        const int32_t j = batch->bone_table[i];
        // A skeleton index the item does not have (a geometry skinned for
        // another skeleton) leaves the vertices where they are.
        const nMatrix4 bone = j >= 0 && j < item_bones
                                  ? object->GetSkinningMatrix(static_cast<uint32_t>(j))
                                  : nMatrix4::Identity;
        std::memcpy(batch->bone_matrices + 16 * i, bone.m, sizeof bone.m);
    }
    return bones;
}

void nGL3Renderer::UnbindVertexAttributes(nGL3Shader* program) {
    if (!program || !m_gl.glDisableVertexAttribArray) return;
    for (int32_t location : {program->attribute_tangent, program->attribute_bitangent,
                             program->skin_id, program->skin_w})
        if (location >= 0) m_gl.glDisableVertexAttribArray(static_cast<GLuint>(location));
}

// --- Particles -----------------------------------------------------------------------------

void nGL3Renderer::DrawParticles(int pass, nEmitter* emitter) {
    nParticleModel* model = emitter ? emitter->GetParticleModel() : nullptr;
    nMaterial* material = model ? model->GetMaterial() : nullptr;
    if (!material || !IsPassKind(pass)) return;
    const bool fixed_renderer = HasSystemFlag(kSystemDisableShader);
    // Particles fade by their opacity over what lies behind them, which the
    // G-buffer cannot hold: on either path they draw once, with the
    // transparent primitives of the forward passes. Only the shadow pass
    // draws them with the material's program.
    const bool forward = pass == 1;
    const bool shadow = pass == 5 && !fixed_renderer && !material->HasFlag(kMaterialFixedFunction);
    if (!forward && !shadow) return;
    GL_MaterialData* data = MaterialDataOf(material);
    if (!data) return;
    // The shadow pass draws with a program of the material's that tests the
    // particles' opacity as their colour passes show it (the texel's alpha
    // and the particle's own), so that a puff casts a puff's shadow and its
    // quad's clear corners none; without one the program current from
    // another primitive would write into the map.
    GL3_RenderMap* map = shadow ? GetParticleShadowMap(material) : nullptr;
    if (shadow && !ProgramOf(map)) return;

    emitter->SortParticles(m_view_item ? m_view_item->GetWorldMatrix() : nMatrix4::Identity);
    SetModelMatrix(nMatrix4::Identity);
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT);
    // The deferred frame's alpha is how much of each pixel is covered, and
    // the final blit lays the frame over what lies behind by it: the
    // particles add their cover in the same draw where the blend has
    // factors of its own for alpha, else in a second one below.
    const bool cover = forward && !fixed_renderer;
    const bool cover_at_once = cover && m_gl.glBlendFuncSeparate;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, cover_at_once ? GL_TRUE : GL_FALSE);
    // The corners below run clockwise on screen, as every visible face
    // does here: with clockwise front faces the camera would only ever see
    // their culled side.
    glFrontFace(GL_CCW);
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);
    EndBatchState();
    if (pass != 5) glDepthMask(GL_FALSE);

    if (forward) {
        if (material->HasFlag(kMaterialShadeless))
            glDisable(GL_LIGHTING);
        else
            glEnable(GL_LIGHTING);
        nGL3Shader* program = !fixed_renderer && material->HasFlag(kMaterialFixedFunction)
                                  ? ProgramOf(data->forward_map)
                                  : nullptr;
        SetFixedMaterialState(material,
                              program ? kShininessPerGlossiness : kFixedShininessPerGlossiness);
        // The particles' own opacity (their curve's) reaches the frame even
        // when nothing else makes the material blend.
        SetFixedBlendState(material);
        if (program) {
            ApplyShader(data->forward_map, nullptr, nullptr);
            UseDrawProgram(program);
            const DrawLocations& at = GetDrawLocations(program);
            const nVector2 inverse = GetInverseRenderMapSize();
            if (at.inverse_buffer_size >= 0)
                m_gl.glUniform2fARB(at.inverse_buffer_size, inverse.x, inverse.y);
        } else {
            if (!fixed_renderer) UseDrawProgram(nullptr);
            SetFixedTextureCombiner(material, nullptr, emitter->GetAlpha());
        }
    } else {
        SetFixedMaterialState(material, kShininessPerGlossiness);
        ApplyShader(map, nullptr, emitter);
        UseDrawProgram(map->program.Get());
    }

    nItem* facing = pass == 5 && m_main_camera ? m_main_camera : m_view_item;
    const nMatrix3 rotation = facing ? facing->GetRotationMatrix() : nMatrix3::Identity;
    const float depth = pass == 5 ? kParticleShadowOffset : 0.0f;
    const int units = m_gl.glMultiTexCoord2f
                          ? (m_fixed_texture_unit_count < kParticleTextureUnits
                                 ? m_fixed_texture_unit_count
                                 : kParticleTextureUnits)
                          : 0;
    const auto corner = [&](const nParticle& particle, float x, float y, float u, float v) {
        for (int unit = 0; unit < units; ++unit)
            m_gl.glMultiTexCoord2f(GL_TEXTURE0 + static_cast<GLenum>(unit), u, v);
        glColor4f(particle.red, particle.green, particle.blue, particle.opacity);
        glNormal3f(0.0f, 0.0f, -1.0f);
        const nVector at = nVector(x, y, depth).ApplyRotationMatrix(rotation).Add(particle.position);
        glVertex3f(at.x, at.y, at.z);
    };
    const auto quads = [&] {
        glBegin(GL_QUADS);
        // Rank 0 is the farthest: back to front.
        for (int32_t rank = 0; rank < emitter->GetSortedCount(); ++rank) {
            const nParticle* particle = emitter->GetSortedParticle(rank);
            if (!particle || particle->age < 0.0f || !(particle->opacity >= kParticleMinAlpha))
                continue;
            const float angle = particle->angle + kParticleCornerAngle;
            const float c = std::cos(angle) * particle->size * kParticleCornerScale;
            const float s = std::sin(angle) * particle->size * kParticleCornerScale;
            corner(*particle, c, s, 1.0f, 0.0f);
            corner(*particle, s, -c, 1.0f, 1.0f);
            corner(*particle, -c, -s, 0.0f, 1.0f);
            corner(*particle, -s, c, 0.0f, 0.0f);
        }
        glEnd();
    };
    quads();
    if (cover && !cover_at_once && !material->HasFlag(kMaterialAdditive)) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        quads();
    }
    ReleaseTextureUnits(0);
    glPopAttrib();
    // An additive material turned fog off for itself alone.
    if (forward && IsFogEnabled()) glEnable(GL_FOG);
    // Every slot of the pool counts, living or not.
    m_statistics.triangles_drawn += 2 * emitter->GetAllocatedCount();
    ++m_statistics.objects_drawn;
}

// --- Terrain -------------------------------------------------------------------------------

bool nGL3Renderer::BuildTerrainPatchBuffers() {
    if (m_terrain_vertex_buffer) return true;
    if (!m_gl.glGenBuffersARB || !m_gl.glBindBufferARB || !m_gl.glBufferDataARB) return false;
    std::unique_ptr<uint16_t[]> indices(
        new (std::nothrow) uint16_t[size_t{4} * kPatchCells * kPatchCells]);
    std::unique_ptr<float[]> staging(new (std::nothrow) float[kTerrainPatchFloats]);
    if (!indices || !staging) return false;
    constexpr int32_t n = kPatchCells;
    uint16_t* index = indices.get();
    for (int32_t d = 0; d < n; ++d)
        for (int32_t j = 0; j < n; ++j) {
            *index++ = static_cast<uint16_t>(d * (n + 1) + j);
            *index++ = static_cast<uint16_t>(d * (n + 1) + j + 1);
            *index++ = static_cast<uint16_t>((d + 1) * (n + 1) + j + 1);
            *index++ = static_cast<uint16_t>((d + 1) * (n + 1) + j);
        }
    float* position = staging.get();
    for (int32_t r = 0; r <= n; ++r)
        for (int32_t i = 0; i <= n; ++i) {
            *position++ = static_cast<float>(i);
            *position++ = 0.0f;
            *position++ = -static_cast<float>(r);
        }
    // Normals and coordinates are written by every patch before it is
    // drawn; until then they are zero rather than whatever memory held.
    std::memset(staging.get() + 3 * kPatchVertices, 0, kPatchBytes - kPatchNormalOffset);
    m_gl.glGenBuffersARB(1, &m_terrain_index_buffer);
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, m_terrain_index_buffer);
    m_gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof(uint16_t) * 4 * n * n, indices.get(),
                         GL_STATIC_DRAW_ARB);
    m_gl.glGenBuffersARB(1, &m_terrain_vertex_buffer);
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, m_terrain_vertex_buffer);
    m_gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, kPatchBytes, staging.get(), GL_STREAM_DRAW_ARB);
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    m_terrain_staging = std::move(staging);
    return true;
}

void nGL3Renderer::FreePrimitiveState() {
    if (m_gl.glDeleteBuffersARB) {
        for (uint32_t* name : {&m_terrain_index_buffer, &m_terrain_vertex_buffer})
            if (*name) m_gl.glDeleteBuffersARB(1, name);
    }
    m_terrain_index_buffer = 0;
    m_terrain_vertex_buffer = 0;
    m_terrain_staging.reset();
    m_draw_locations.clear();
    // What batches kept went with the context.
    m_kept_buffers = KeptBuffers();
    m_plain_unit = PlainUnit();
}

bool nGL3Renderer::FillTerrainPatch(const TerrainPatchSource& source, int32_t column,
                                    int32_t row, int32_t step, bool shadow, float* block) {
    if (!block || !source.heights || (!shadow && !source.normals)) return false;
    if (source.columns < 1 || source.rows < 1 || step < 1) return false;
    if (column < 0 || row < 0 || column > source.columns || row > source.rows) return false;
    const float cell = source.cell_size;
    // The patch is scaled by its cell and the normal's y divided by it:
    // both must stay finite.
    const float patch_cell = cell * static_cast<float>(step);
    const float inverse_patch_cell = 1.0f / patch_cell;
    if (!(cell > 0.0f) || !std::isfinite(patch_cell) || !std::isfinite(inverse_patch_cell))
        return false;
    const float uv_scale =
        source.uv_scale > 0.0f && std::isfinite(source.uv_scale) ? source.uv_scale : 1.0f;
    const float uv_angle = std::isfinite(source.uv_angle) ? source.uv_angle : 0.0f;
    const float uv_cos = std::cos(uv_angle) / uv_scale;
    const float uv_sin = std::sin(uv_angle) / uv_scale;
    const size_t stride = static_cast<size_t>(source.columns) + 1;
    float* position = block;
    float* normal = block + 3 * kPatchVertices;
    float* uv = block + 6 * kPatchVertices;
    for (int32_t r = 0; r <= kPatchCells; ++r) {
        // 64-bit: a large step must not wrap into the grid.
        int64_t sample_row = int64_t{row} + int64_t{r} * step;
        if (sample_row > source.rows) sample_row = source.rows;
        for (int32_t i = 0; i <= kPatchCells; ++i) {
            int64_t sample_column = int64_t{column} + int64_t{i} * step;
            if (sample_column > source.columns) sample_column = source.columns;
            const size_t sample = static_cast<size_t>(sample_row) * stride +
                                  static_cast<size_t>(sample_column);
            // In grid units of the patch: vertices past the edge fold onto
            // the edge's samples and their quads have no area.
            *position++ = static_cast<float>(sample_column - column) / static_cast<float>(step);
            *position++ = static_cast<float>(source.heights[sample]) / nTerrain::kHeightScale;
            *position++ = -static_cast<float>(sample_row - row) / static_cast<float>(step);
            if (shadow) continue;
            const int8_t* packed = source.normals + 3 * sample;
            *normal++ = static_cast<float>(packed[0]) / 127.0f;
            *normal++ = static_cast<float>(packed[1]) / 127.0f * inverse_patch_cell;
            *normal++ = static_cast<float>(packed[2]) / 127.0f;
            const float x = cell * static_cast<float>(sample_column);
            const float z = -cell * static_cast<float>(sample_row);
            *uv++ = x * uv_cos - z * uv_sin;
            *uv++ = x * uv_sin + z * uv_cos;
        }
    }
    return true;
}

void nGL3Renderer::DrawTerrain(int pass, nTerrainNode* patch) {
    nTerrain* terrain = patch ? patch->terrain : nullptr;
    if (!terrain || !IsPassKind(pass)) return;
    EndBatchState();
    if (!BuildTerrainPatchBuffers()) return;
    // Terrain draws in the G-buffer and shadow passes only, and only with
    // its material's program for the pass.
    nMaterial* material = terrain->GetMaterial();
    GL3_RenderMap* map = MaterialPassMap(material, MaterialDataOf(material), pass,
                                         DrawMayDiscard(terrain, material));
    nGL3Shader* program = ProgramOf(map);
    if (!program) return;
    const bool shadow = pass == 5;
    const nTerrainLayer& layer = terrain->GetLayer(0);
    TerrainPatchSource source;
    source.heights = terrain->GetHeights();
    source.normals = terrain->GetNormals();
    source.columns = terrain->GetResolutionX();
    source.rows = terrain->GetResolutionZ();
    source.cell_size = terrain->GetCellSize();
    source.uv_scale = layer.uv_tiling;
    source.uv_angle = layer.uv_angle;
    if (!FillTerrainPatch(source, patch->column, patch->row, patch->step, shadow,
                          m_terrain_staging.get()))
        return;
    SetFixedMaterialState(material, kShininessPerGlossiness);
    ApplyShader(map, nullptr, terrain);
    UseDrawProgram(program);
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, m_terrain_vertex_buffer);
    m_gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, kPatchBytes, m_terrain_staging.get(),
                         GL_STREAM_DRAW_ARB);

    const float cell = source.cell_size;
    const float scale = cell * static_cast<float>(patch->step);
    const nMatrix4 place =
        nMatrix4::FromTranslation(cell * static_cast<float>(patch->column), 0.0f,
                                  -cell * static_cast<float>(patch->row))
            .Mul(nMatrix4::FromScale(scale, 1.0f, scale));
    SetModelMatrix(terrain->GetWorldMatrix().Mul(place));

    m_gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, m_terrain_index_buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    SetVertexPointer(nullptr);
    if (!shadow) {
        glEnableClientState(GL_NORMAL_ARRAY);
        SetNormalPointer(reinterpret_cast<const void*>(kPatchNormalOffset));
        if (m_gl.glClientActiveTextureARB) m_gl.glClientActiveTextureARB(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, reinterpret_cast<const void*>(kPatchUVOffset));
    }
    glDrawElements(GL_QUADS, 4 * kPatchCells * kPatchCells, GL_UNSIGNED_SHORT, nullptr);
    // The arrays and buffers go as well as the vertex array: left on, they
    // would feed the next draw that uses client memory.
    if (!shadow) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    UnbindGeometryBuffers();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    ++m_statistics.objects_drawn;
}

// --- Programs ------------------------------------------------------------------------------

void nGL3Renderer::UseDrawProgram(nGL3Shader* program) {
    if (m_gl.glUseProgramObjectARB) m_gl.glUseProgramObjectARB(program ? program->GetProgram() : 0);
}

const nGL3Renderer::DrawLocations& nGL3Renderer::GetDrawLocations(nGL3Shader* program) {
    DrawLocations& at = m_draw_locations[program];
    // A shader freed since, and another made at its address, or one linked
    // again, is looked up afresh.
    if (at.shader.Get() == program && at.program == program->GetProgram()) return at;
    at = DrawLocations();
    at.shader = program;
    at.program = program->GetProgram();
    if (!at.program || !m_gl.glGetUniformLocationARB) return at;
    const auto uniform = [&](const char* name) {
        return m_gl.glGetUniformLocationARB(at.program, name);
    };
    at.skin_mtx = uniform("skin_mtx");
    at.inverse_buffer_size = uniform("inverse_buffer_size");
    at.user_clip_d = uniform("user_clip_d");
    at.user_clip_n = uniform("user_clip_n");
    at.view_previous_matrix = uniform("view_previous_matrix");
    at.model_previous_matrix = uniform("model_previous_matrix");
    return at;
}

