// One frame: the queue turned into a sorted primitive list, the lights and
// ambient asked of the provider, the passes of the fixed-function or the
// deferred path in their order, and the presentation.
#include "engine/propertyrequest.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/mathutil.h"
#include "gl3_renderer.h"
#include "gl3_texturebinding.h"
#include "platform/gl.h"
#include "platform/input.h"
#include "scene/light.h"

#include <algorithm>
#include <cmath>

namespace {

// The G-buffer's normal-and-depth map starts every frame at this depth; a
// half-float map stores it as its largest value (65504) or infinity, and
// the passes that read it take either as "nothing drawn here".
constexpr float kFarDepth = 256000.0f;
// The most a fixed-function spot cut-off may be short of 180 (no cone).
constexpr float kMaxSpotCutoff = 90.0f;

// A viewport value times the supersampling factor, truncated, within the
// int range.
int Scaled(int value, float factor) {
    const double scaled = static_cast<double>(value) * static_cast<double>(factor);
    if (!(scaled > -1e9 && scaled < 1e9)) return 0;
    return static_cast<int>(scaled);
}

nLight* LightOf(nItem* item) { return dynamic_cast<nLight*>(item); }

} // namespace

void nGL3Renderer::RenderQueue() {
    if (!m_view_item) return;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The engine counts the frames on this timer; the frame only times.
    m_timer.Start(true);
    SetDefaultState();
    nPrimitiveList* list = &m_frame_primitives;
    BuildPrimitiveList(list, 0);
    SetAmbientLight();
    if (HasSystemFlag(kSystemDisableShader)) {
        // Without frame-buffer objects the frame goes to the window.
        if (m_output_texture && HasFramebuffers()) {
            if (m_fbo_post) m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_post);
            BindOutputTarget(m_output_texture);
        }
        BeginForwardPass();
        DrawRenderList(list, 0);
        DrawRenderList(list, 1);
        EndForwardPass();
    } else {
        RenderDeferred(list);
    }
    FreePrimitiveList(list);
    m_current_primitive = nullptr;
    if (HasFramebuffers()) m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    FlushLines();
    if (HasSystemFlag(kSystemEnableDebug)) {
        DrawDebugOverlay();
        for (int i = 0; i < kShadowMapCount; ++i)
            DrawDebugQuad(UseShadowMap(i), -0.9f + 0.45f * static_cast<float>(i), -0.9f,
                          0.4f, 0.4f, true);
    }
    m_timer.Stop();
}

void nGL3Renderer::DrawRenderList(nPrimitiveList* list, int pass) {
    ++m_statistics.queue_passes;
    if (!list) return;
    using Node = nPrimitiveList::Node;
    const bool backwards = pass == 1;
    BeginWalkState();
    for (Node* node = backwards ? list->GetTail() : list->GetHead(); node;
         node = backwards ? node->prev : node->next) {
        if (!node->item) continue;
        m_current_primitive = node->item;
        DrawPrimitive(pass, node->item);
    }
    // What the last batches kept for each other ends with the walk.
    EndBatchState();
    EndWalkState();
}

void nGL3Renderer::DrawPrimitive(int pass, nRenderablePrimitive* primitive) {
    if (primitive->kind == 0) {
        DrawGeometryPrimitives(pass, static_cast<nGeometry*>(primitive->data));
        return;
    }
    // Only geometries take the alpha test as the geometry before left it;
    // what the others set is not what the batches' cache holds.
    RestoreWalkAlphaTest();
    ForgetBatchMaterialState();
    switch (primitive->kind) {
    case 1: DrawParticles(pass, static_cast<nEmitter*>(primitive->data)); break;
    case 2: DrawTerrain(pass, static_cast<nTerrainNode*>(primitive->data)); break;
    default: break;
    }
    ForgetBatchMaterialState();
}

// --- Lights and ambient -----------------------------------------------------------------

void nGL3Renderer::SetAmbientLight() {
    if (!m_property_callback) return;
    nPropertyRequest request;
    request.user_data = m_property_user_data;
    m_property_callback(kPropertyAmbient, &request);
    if (!request.answered) return;
    const GLfloat ambient[4] = {request.ambient[0], request.ambient[1], request.ambient[2], 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
}

void nGL3Renderer::BeginForwardPass() {
    glPushAttrib(GL_LIGHTING_BIT | GL_FOG_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_ALPHA_TEST);
    if (m_fog_enabled) {
        const GLfloat colour[4] = {m_fog_colour.x, m_fog_colour.y, m_fog_colour.z, m_fog_colour.w};
        glFogfv(GL_FOG_COLOR, colour);
        glFogf(GL_FOG_START, m_fog_near);
        glFogf(GL_FOG_END, m_fog_far);
        glEnable(GL_FOG);
    }
    if (m_property_callback) {
        nPropertyRequest request;
        request.user_data = m_property_user_data;
        const nVector position = m_view_item->GetWorldPosition();
        request.position[0] = position.x;
        request.position[1] = position.y;
        request.position[2] = position.z;
        request.position[3] = position.w;
        request.view = &m_camera_state;
        m_property_callback(kPropertyLightsInVolume, &request);
        if (request.answered) {
            // An answer never holds more than the list has room for.
            const uint32_t count = request.light_count < nPropertyRequest::kMaxLights
                                       ? request.light_count
                                       : nPropertyRequest::kMaxLights;
            int32_t kept = 0;
            for (uint32_t i = 0; i < count; ++i)
                if (nLight* light = LightOf(request.lights[i]))
                    m_fixed_function_lights[kept++] = light;
            m_fixed_function_light_count = kept;
        }
        SetupFixedLights();
    } else {
        *g_log << "[*] "
               << "No property request callback function.\n";
    }
    // Without a specular light the second colour is zero everywhere: one
    // colour gives the same pixels with less work for each of them. The
    // attribute pop gives the setting back.
    if (!FixedLightsHaveSpecular()) glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

bool nGL3Renderer::FixedLightsHaveSpecular() {
    for (int index = 0; index < kMaxFixedFunctionLights; ++index) {
        const GLenum id = GL_LIGHT0 + static_cast<GLenum>(index);
        if (!glIsEnabled(id)) continue;
        GLfloat specular[4] = {};
        glGetLightfv(id, GL_SPECULAR, specular);
        // Not a number compares unequal: it counts.
        if (specular[0] != 0.0f || specular[1] != 0.0f || specular[2] != 0.0f) return true;
    }
    return false;
}

void nGL3Renderer::EndForwardPass() {
    EndBatchState();
    glDisable(GL_ALPHA_TEST);
    glPopAttrib();
}

void nGL3Renderer::SetupFixedLights() {
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    // Light positions are given in world space under the view.
    SetModelMatrix(nMatrix4());
    int index = 0;
    for (; index < m_fixed_function_light_count && index < kMaxFixedFunctionLights; ++index)
        SetupFixedLight(index, m_fixed_function_lights[index]);
    for (; index < kMaxFixedFunctionLights; ++index)
        glDisable(GL_LIGHT0 + static_cast<GLenum>(index));
}

float nGL3Renderer::FixedSpotCutoff(float cone_angle, float edge_angle) {
    const float degrees = std::trunc((cone_angle + edge_angle) / kPi * 180.0f);
    // The whole-degree angle is halved as whole numbers, toward zero.
    if (!(degrees > 0.0f)) return 0.0f;
    if (degrees >= 2.0f * kMaxSpotCutoff) return kMaxSpotCutoff;
    return static_cast<float>(static_cast<int>(degrees) / 2);
}

void nGL3Renderer::SetupFixedLight(int index, nLight* light) {
    if (!light || index < 0 || index >= kMaxFixedFunctionLights) return;
    const GLenum id = GL_LIGHT0 + static_cast<GLenum>(index);
    glEnable(id);
    const nMatrix4& world = light->GetWorldMatrix();
    const nVector position = world.GetRow(3);
    GLfloat where[4] = {position.x, position.y, position.z, 1.0f};
    const nVector& diffuse = light->GetDiffuse();
    const float di = light->GetDiffuseIntensity();
    const GLfloat diffuse_rgba[4] = {diffuse.x * di, diffuse.y * di, diffuse.z * di, 1.0f};
    const nVector& specular = light->GetSpecular();
    const float si = light->GetSpecularIntensity();
    const GLfloat specular_rgba[4] = {specular.x * si, specular.y * si, specular.z * si, 1.0f};
    glLightfv(id, GL_DIFFUSE, diffuse_rgba);
    glLightfv(id, GL_SPECULAR, specular_rgba);
    const nVector axis = world.GetRow(2);
    static const GLfloat kDown[3] = {0.0f, 0.0f, -1.0f};
    const int type = light->GetType();
    if (type == kLightParallel) {
        glLightf(id, GL_SPOT_EXPONENT, 0.0f);
        glLightf(id, GL_SPOT_CUTOFF, 180.0f);
        where[0] = -axis.x;
        where[1] = -axis.y;
        where[2] = -axis.z;
        where[3] = 0.0f;
        glLightfv(id, GL_SPOT_DIRECTION, kDown);
    } else if (type == kLightSpot) {
        glLightf(id, GL_SPOT_CUTOFF, FixedSpotCutoff(light->GetConeAngle(), light->GetEdgeAngle()));
        glLightf(id, GL_SPOT_EXPONENT, 16.0f);
        const GLfloat direction[3] = {axis.x, axis.y, axis.z};
        glLightfv(id, GL_SPOT_DIRECTION, direction);
    } else if (type >= kLightNone && type < kLightSpot) {
        glLightf(id, GL_SPOT_EXPONENT, 0.0f);
        glLightf(id, GL_SPOT_CUTOFF, 180.0f);
        glLightfv(id, GL_SPOT_DIRECTION, kDown);
    }
    glLightfv(id, GL_POSITION, where);
    const float range = light->GetRange();
    glLightf(id, GL_LINEAR_ATTENUATION, range > 0.0f ? 7.0f / range : 0.0f);
}

int nGL3Renderer::ForEachVisibleLight(void (*visit)(void* context, nLight* light),
                                      void* context) {
    if (!m_property_callback || !m_view_item) return 0;
    const int most = (m_light_count > 0 ? m_light_count : 0) /
                         static_cast<int>(nPropertyRequest::kMaxLights) +
                     1;
    const nVector position = m_view_item->GetWorldPosition();
    const void* cursor = nullptr;
    int requests = 0;
    while (requests < most) {
        nPropertyRequest request;
        request.user_data = m_property_user_data;
        request.position[0] = position.x;
        request.position[1] = position.y;
        request.position[2] = position.z;
        request.position[3] = position.w;
        request.view = &m_camera_state;
        request.cursor = cursor;
        ++requests;
        m_property_callback(kPropertyLightsInVolume, &request);
        if (!request.answered) break;
        const uint32_t count = request.light_count < nPropertyRequest::kMaxLights
                                   ? request.light_count
                                   : nPropertyRequest::kMaxLights;
        for (uint32_t i = 0; i < count; ++i)
            if (nLight* light = LightOf(request.lights[i])) {
                ++m_statistics.lights_processed;
                if (visit) visit(context, light);
            }
        cursor = request.cursor;
        if (!cursor || count == 0) break;
    }
    return requests;
}

// --- The deferred path ---------------------------------------------------------------------

void nGL3Renderer::RenderDeferred(nPrimitiveList* list) {
    ApplyViewport(Scaled(m_viewport_x, m_supersampling), Scaled(m_viewport_y, m_supersampling),
                  Scaled(m_viewport_width, m_supersampling),
                  Scaled(m_viewport_height, m_supersampling));
    if (HasFramebuffers()) m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_gbuffer);
    const nMetaFile* settings = m_view_item_registry;
    if (settings && settings->GetTag("PostProcess:MotionBlur;") &&
        !m_registry.GetBool("PostProcess:Exclusion:MotionBlur", false))
        RenderVelocityPass(list);
    RenderNormalDepthPass(list);
    RenderAttributePass(list);
    if (settings && settings->GetTag("PostProcess:SSAO;")) RenderSSAO();
    BindOutputTarget(m_render_maps[kMapCompose].Get());
    RenderAmbientPass();
    RenderLights();
    if (m_fog_enabled) RenderFogPass();
    if (HasControlFlag(kControlFramebufferAsTexture)) CopyComposeToFramebufferMap();
    ReleaseTextureUnits(0);
    if (m_gl.glUseProgramObjectARB) m_gl.glUseProgramObjectARB(0);
    BindOutputTarget(m_render_maps[kMapCompose].Get());
    PremultiplyComposeMap();
    BeginForwardPass();
    DrawRenderList(list, 0);
    DrawRenderList(list, 1);
    EndForwardPass();
    RenderPostProcess();
}

void nGL3Renderer::CopyComposeToFramebufferMap() {
    nTexture* source = m_render_maps[kMapCompose].Get();
    nTexture* target = m_render_maps[kMapAttr3].Get();
    auto* from = source ? dynamic_cast<GL_TextureData*>(source->GetRenderData()) : nullptr;
    auto* to = target ? dynamic_cast<GL_TextureData*>(target->GetRenderData()) : nullptr;
    if (!from || !to) return;
    MakeTextureStorage(to);
    // The copy reads the frame buffer the compose map is attached to.
    BindOutputTarget(source);
    // Where a quad over the viewport would land: within the viewport, the
    // scissor box and the target, from the source's corner on, and only
    // what the source holds.
    GLint box[4] = {};
    glGetIntegerv(GL_VIEWPORT, box);
    const int left = box[0], bottom = box[1];
    int x0 = std::max(left, 0), y0 = std::max(bottom, 0);
    int x1 = std::min({left + box[2], to->width, left + from->width});
    int y1 = std::min({bottom + box[3], to->height, bottom + from->height});
    if (glIsEnabled(GL_SCISSOR_TEST)) {
        glGetIntegerv(GL_SCISSOR_BOX, box);
        x0 = std::max(x0, box[0]);
        y0 = std::max(y0, box[1]);
        x1 = std::min(x1, box[0] + box[2]);
        y1 = std::min(y1, box[1] + box[3]);
    }
    if (x1 <= x0 || y1 <= y0) return;
    nGLTextureBindingScope binding;
    glBindTexture(GL_TEXTURE_2D, to->name);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0 - left, y0 - bottom, x1 - x0, y1 - y0);
}

void nGL3Renderer::PremultiplyComposeMap() {
    // The lighting passes keep each pixel's colour whole whatever its cover
    // (where nothing was drawn the cover is 0 and the colour is left over
    // from the lights and the fog); blending with weighted colours is what
    // lays a half-covered particle over the empty background at its own
    // strength, and so the frame is weighted once, here, for the rest.
    // The blend keeps nothing of the quad's colour, so any program draws
    // it: the ambient pass's, which the frame has just drawn a quad with,
    // costs the driver no new vertex code, where a fixed-function quad has
    // it build a program of its own (on a software rasteriser, a good part
    // of the first frame).
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    UseDrawProgram(LinkedProgram(GetCoreShader(kCoreAmbient)));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_DST_ALPHA);
    DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
    glPopAttrib();
    // The forward passes begin on the fixed-function state.
    UseDrawProgram(nullptr);
}

void nGL3Renderer::RenderVelocityPass(nPrimitiveList* list) {
    BindOutputTarget(m_render_maps[kMapVelocity].Get());
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    DrawRenderList(list, 4);
}

void nGL3Renderer::RenderNormalDepthPass(nPrimitiveList* list) {
    BindOutputTarget(m_render_maps[kMapAttr0].Get());
    ClearTarget(0.0f, 0.0f, 0.0f, kFarDepth, 1.0f, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawRenderList(list, 2);
}

void nGL3Renderer::RenderAttributePass(nPrimitiveList* list) {
    const bool attach = HasFramebuffers() && m_gl.glFramebufferTexture2DEXT;
    const auto target = [this](int slot) -> GLuint {
        const nTexture* map = m_render_maps[slot].Get();
        auto* data = map ? dynamic_cast<GL_TextureData*>(map->GetRenderData()) : nullptr;
        MakeTextureStorage(data);
        return data ? data->name : 0;
    };
    if (attach) {
        for (int i = 0; i < 3; ++i)
            m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT,
                                           GL_COLOR_ATTACHMENT0_EXT + static_cast<GLenum>(i),
                                           GL_TEXTURE_2D, target(kMapAttr1 + i), 0);
        if (CheckGBufferStatus() != GL_FRAMEBUFFER_COMPLETE_EXT)
            *g_log << "[!] "
                   << "FBO incomplete.\n";
    }
    static const GLenum kBuffers[3] = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT,
                                       GL_COLOR_ATTACHMENT2_EXT};
    const bool mrt = attach && m_gl.glDrawBuffers && m_max_draw_buffers >= 3;
    if (mrt) m_gl.glDrawBuffers(3, kBuffers);
    glPushAttrib(GL_DEPTH_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    DrawRenderList(list, 3);
    glPopAttrib();
    if (attach) {
        for (int i = 1; i < 3; ++i)
            m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT,
                                           GL_COLOR_ATTACHMENT0_EXT + static_cast<GLenum>(i),
                                           GL_TEXTURE_2D, 0, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    }
}

void nGL3Renderer::RenderPostProcess() {
    if (HasFramebuffers()) m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_post);
    nTexture* source = m_render_maps[kMapCompose].Get();
    nTexture* destination = m_render_maps[kMapAttr3].Get();
    RenderPostProcessChain(&source, &destination);
    RenderFinalBlit(&source, &destination);
}

// --- Presentation ------------------------------------------------------------------------------

void nGL3Renderer::ShowFrame() {
    nVantor* engine = GetEngine();
    if (!engine || engine->GetToolMode() != 1) {
        // Keys, buttons and window requests are kept for the input devices
        // and the player, which read them from the pumped state.
        platform::PumpEvents();
        if (m_output_surface) platform::SwapGLWindow(m_output_surface);
    }
    LinkRequiredCoreShaders();
}
