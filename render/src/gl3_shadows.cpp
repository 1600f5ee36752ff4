// Shadow maps: depth renderings of the render queue from a light, drawn
// right before the light is lit. A spot light takes one perspective map, a
// point light the six faces of a cube, a parallel light four orthographic
// splits of the view range. The cameras of the last two stay in the light's
// record, where the light pass turns view-space positions into map
// coordinates.
#include "engine/texture.h"
#include "foundation/log.h"
#include "foundation/mathutil.h"
#include "gl3_renderer.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Content may give any shadow range; beyond this the pull-back of the
// parallel splits (four ranges) and the map volumes lose all precision.
constexpr float kMaxShadowRange = 1e6f;
// A split volume thinner than this on any side gives an orthographic
// projection that scales by millions; a slice that degenerates to a point
// or a line (a zero view range, a collapsed light axis) keeps this much.
constexpr float kMinOrthographicExtent = 1e-3f;
constexpr float kDefaultShadowDistribution = 0.9f;

// Euler angles (x, y, z) of the cube faces, in the YXZ order.
constexpr float kCubeFaces[6][3] = {
    {0.0f, 0.0f, 0.0f},         {0.0f, 0.5f * kPi, 0.0f}, {0.0f, kPi, 0.0f},
    {0.0f, 1.5f * kPi, 0.0f},   {0.5f * kPi, 0.0f, 0.0f}, {1.5f * kPi, 0.0f, 0.0f},
};

nGL3Renderer::GL_LightData* ShadowDataOf(const nLight* light) {
    return light ? dynamic_cast<nGL3Renderer::GL_LightData*>(
                       static_cast<nRenderData*>(light->GetRendererData()))
                 : nullptr;
}

GLuint TextureNameOf(const nTexture* texture) {
    const auto* data = texture ? dynamic_cast<const nGL3Renderer::GL_TextureData*>(
                                     texture->GetRenderData())
                               : nullptr;
    return data ? data->name : 0;
}

// A light's record is made the first time its maps are drawn and refilled
// after; false, with the error line, when it cannot be made.
template <typename Record, typename Make>
bool MakeRecord(Record& record, Make make, const char* failure) {
    if (!record) record.reset(make());
    if (record) return true;
    *g_log << "[!] " << failure;
    return false;
}

// Written so that a value that is not a number takes the low bound.
float AtLeast(float value, float low) { return value >= low ? value : low; }

// The far distance of a perspective map that reaches a light's volume: past
// its near distance and finite whatever the content says.
float MapFar(float volume_range, float near_distance) {
    return std::min(AtLeast(volume_range, near_distance + kMinOrthographicExtent),
                    2.0f * kMaxShadowRange);
}

} // namespace

nGL3Renderer::GL_PointShadowRecord* nGL3Renderer::NewPointShadowRecord() {
    return new (std::nothrow) GL_PointShadowRecord();
}

nGL3Renderer::GL_PSSMSlice* nGL3Renderer::NewPSSMSlices() {
    return new (std::nothrow) GL_PSSMSlice[kPSSMSliceCount];
}

void nGL3Renderer::RenderShadowMaps(nLight* light) {
    // Without its own frame buffer a depth pass would land in whatever is
    // bound: the lit image or the window.
    if (!light || !ShadowDataOf(light) || !m_fbo_shadow || !HasFramebuffers()) return;
    UseDrawProgram(nullptr);
    SetMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glPushAttrib(GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_DEPTH_BUFFER_BIT |
                 GL_FOG_BIT | GL_POLYGON_BIT);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glEnable(GL_ALPHA_TEST);

    const nMatrix4 projection = m_projection;
    const nMatrix4 view = m_view_matrix;
    const nRenderCameraState camera_state = m_camera_state;
    nItem* const view_item = m_view_item;
    nMetaFile* const settings = m_view_item_registry;
    // Particles keep facing the scene's camera while the light looks.
    SetMainCamera(view_item);

    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_shadow);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);

    // Every map is square: the cube faces must meet edge to edge, which a
    // global ratio other than 1 would open into gaps between them.
    const float aspect = GetGlobalAspectRatio();
    SetGlobalAspectRatio(1.0f);
    switch (light->GetType()) {
    case kLightPoint: RenderPointShadowMaps(light); break;
    case kLightParallel:
        if (HasControlFlag(kControlLinearShadow)) RenderPSSMShadowMaps(light);
        break;
    case kLightSpot: {
        nCamera camera(light->GetEngine());
        camera.SetFromSpotLight(light);
        camera.SetFar(MapFar(light->GetVolumeRange(), camera.GetNear()));
        RenderShadowDepth(&camera, 0);
        break;
    }
    default: break;
    }
    SetGlobalAspectRatio(aspect);

    // The depth passes leave the last material's program current; the light
    // drawn next chooses its own.
    UseDrawProgram(nullptr);
    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_gbuffer);
    glPopAttrib();
    SetMatrixMode(GL_PROJECTION);
    glPopMatrix();
    m_projection = projection;
    SetViewMatrix(view);
    m_camera_state = camera_state;
    m_view_item = view_item;
    m_view_item_registry = settings;
    SetMainCamera(nullptr);
    BindAttributeMaps();
}

void nGL3Renderer::RenderShadowDepth(nCamera* camera, int index) {
    const GLuint map = TextureNameOf(UseShadowMap(index));
    if (!camera || !map || !m_gl.glFramebufferTexture2DEXT) return;
    nItem* const remembered = m_view_item;
    SetViewItem(camera);
    ApplyView();
    m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, map,
                                   0);
    glViewport(0, 0, m_shadow_map_size, m_shadow_map_size);
    ClearTarget(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, GL_DEPTH_BUFFER_BIT);
    BuildPrimitiveList(&m_shadow_primitives, 1);
    DrawRenderList(&m_shadow_primitives, 5);
    FreePrimitiveList(&m_shadow_primitives);
    // The walk left the last primitive current, and it is gone now.
    m_current_primitive = nullptr;
    m_view_item = remembered;
}

void nGL3Renderer::RenderPointShadowMaps(nLight* light) {
    GL_LightData* data = ShadowDataOf(light);
    if (!data) return;
    if (!MakeRecord(data->point_shadow, [this] { return NewPointShadowRecord(); },
                    "Failed to allocate point shadow map structure.\n"))
        return;
    GL_PointShadowRecord& record = *data->point_shadow;
    nCamera camera(light->GetEngine());
    camera.SetAspectRatio(1.0f);
    camera.SetFov(0.5f * kPi);
    // The faces take the spot map's depth range (the light's near distance
    // and volume) rather than a new camera's (0.1 to 50000, which spends the
    // map's depth precision on distances no light reaches).
    const float face_near = std::min(AtLeast(light->GetNear(), kMinShadowNear), kMaxShadowRange);
    camera.SetNear(face_near);
    camera.SetFar(MapFar(light->GetVolumeRange(), face_near));
    const nMatrix4 world = light->GetWorldMatrix();
    for (int face = 0; face < 6; ++face) {
        const float* angles = kCubeFaces[face];
        const nMatrix3 rotation =
            nMatrix3::FromEuler(angles[0], angles[1], angles[2], RotationOrderYXZ);
        camera.SetMatrix(world.Mul(rotation.AsMatrix4()), false, true);
        RenderShadowDepth(&camera, face);
        record.view[face] = camera.GetInverseWorldMatrix();
        camera.ComputeProjectionMatrix(&record.projection[face]);
    }
}

float nGL3Renderer::ComputePSSMSplitDistances(float near_distance, float range,
                                              float distribution, float* far_distances) {
    // The logarithmic split divides by the near distance and takes a power
    // of range / near: a near distance of 0 or less, or a range below it,
    // would give infinities or no number at all.
    const float n = std::min(AtLeast(near_distance, kMinShadowNear), kMaxShadowRange);
    const float r = std::min(AtLeast(range, n), kMaxShadowRange);
    float lambda = std::isnan(distribution) ? kDefaultShadowDistribution : distribution;
    lambda = std::clamp(lambda, 0.0f, 1.0f);
    if (!far_distances) return n;
    for (int i = 0; i < kPSSMSliceCount; ++i) {
        const double p = static_cast<double>(i + 1) / kPSSMSliceCount;
        const double logarithmic = n * std::pow(static_cast<double>(r) / n, p);
        const double uniform = n + (static_cast<double>(r) - n) * p;
        far_distances[i] =
            static_cast<float>((1.0 - lambda) * uniform + static_cast<double>(lambda) * logarithmic);
    }
    return n;
}

void nGL3Renderer::RenderPSSMShadowMaps(nLight* light) {
    GL_LightData* data = ShadowDataOf(light);
    if (!data) return;
    if (!MakeRecord(data->pssm, [this] { return NewPSSMSlices(); },
                    "Failed to allocate PSSM structure.\n"))
        return;
    // The splits cut the view camera's range; a view item that is no
    // camera has none.
    nCamera* view = AsCamera(m_view_item);
    if (!view) return;
    nCamera camera(light->GetEngine());
    camera.SetAspectRatio(1.0f);
    camera.SetOrthographic(true);
    camera.SetMatrix(light->GetWorldMatrix(), false, true);
    float far_distances[kPSSMSliceCount];
    const float n = ComputePSSMSplitDistances(view->GetNear(), light->GetShadowRange(),
                                              light->GetShadowDistribution(), far_distances);
    const float range = far_distances[kPSSMSliceCount - 1];
    // A slice's camera is pulled back four ranges with its near plane at
    // the camera, so its depth range is mostly the way to the slice. With
    // the depth clamp the range is cut to the slice itself, its precision
    // spent there, and what lies between the light and the slice is
    // flattened onto its near plane, where it still shadows all behind it.
    const bool flatten = HasDepthClamp();
    if (flatten) glEnable(GL_DEPTH_CLAMP);
    for (int i = 0; i < kPSSMSliceCount; ++i) {
        nFrustum slice{};
        view->UpdateFrustum(&slice, n, far_distances[i]);
        camera.SetNear(nCamera::kDefaultNear);
        ComputePSSMSlice(slice.corners, &camera, 4.0f * range);
        if (flatten) camera.SetNear(NearestCorner(slice.corners, camera));
        RenderShadowDepth(&camera, i);
        GL_PSSMSlice& record = data->pssm[i];
        record.far_distance = far_distances[i];
        record.view = camera.GetInverseWorldMatrix();
        camera.ComputeProjectionMatrix(&record.projection);
    }
    if (flatten) glDisable(GL_DEPTH_CLAMP);
}

bool nGL3Renderer::HasDepthClamp() const {
    constexpr int kDepthClampCore = 32;
    if (!m_resolver) return false;
    if (m_resolver->version && m_resolver->version() >= kDepthClampCore) return true;
    return m_resolver->has_extension && m_resolver->has_extension("GL_ARB_depth_clamp");
}

float nGL3Renderer::NearestCorner(const nVector* corners, nCamera& camera) {
    const nMatrix4& world = camera.GetWorldMatrix();
    const nVector z = world.GetRow(2);
    const nVector position = world.GetRow(3);
    float nearest = z.Dot(corners[0].Sub(position));
    for (int i = 1; i < 8; ++i) nearest = std::min(nearest, z.Dot(corners[i].Sub(position)));
    // Never on or past the far plane: the depth range keeps its least extent.
    return std::min(nearest, camera.GetFar() - kMinOrthographicExtent);
}

void nGL3Renderer::ComputePSSMSlice(const nVector* corners, nCamera* camera, float pull_back) {
    if (!corners || !camera) return;
    nVector low = corners[0];
    nVector high = corners[0];
    for (int i = 1; i < 8; ++i) {
        low = nVector(std::min(low.x, corners[i].x), std::min(low.y, corners[i].y),
                      std::min(low.z, corners[i].z));
        high = nVector(std::max(high.x, corners[i].x), std::max(high.y, corners[i].y),
                       std::max(high.z, corners[i].z));
    }
    const nVector centre((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f,
                         (low.z + high.z) * 0.5f);
    // The orientation stays the light's: only the position moves, set on the
    // matrix itself rather than rebuilt from angles.
    nMatrix4 world = camera->GetWorldMatrix();
    const nVector x = world.GetRow(0);
    const nVector y = world.GetRow(1);
    const nVector z = world.GetRow(2);
    const nVector position = centre.Sub(z.Scale(pull_back));
    world.SetRow(3, position, true);
    camera->SetMatrix(world, false, true);
    float depth = 0.0f;
    float half_width = 0.0f;
    float half_height = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const nVector d = corners[i].Sub(position);
        depth = std::max(depth, z.Dot(d));
        half_width = std::max(half_width, std::fabs(x.Dot(d)));
        half_height = std::max(half_height, std::fabs(y.Dot(d)));
    }
    camera->SetFar(AtLeast(depth, camera->GetNear() + kMinOrthographicExtent));
    camera->SetOrthographicSize(AtLeast(2.0f * half_width, kMinOrthographicExtent),
                                AtLeast(2.0f * half_height, kMinOrthographicExtent));
}

void nGL3Renderer::BindAttributeMaps() {
    for (int i = 0; i < 4; ++i) {
        const nTexture* map = m_render_maps[kMapAttr0 + i].Get();
        BindTextureData(i, map ? map->GetRenderData() : nullptr);
    }
}
