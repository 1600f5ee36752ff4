/*
 * Turns a camera's lens settings and world matrix into a projection matrix, a view volume and
 * conversions between world and screen points. Projection and volume share one aspect value, so
 * that culling agrees with what is drawn, and CameraView collects both with the inverse world
 * matrix for whoever renders the view. The settings are read from and written to a Camera tag. A
 * managed wrapper places the camera in a scene and, when destroyed, clears the pointers that the
 * scene and its renderers hold to it.
 */
#include "scene/camera.h"

#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "kinds.h"
#include "scene/light.h"
#include "scene/scene.h"

#include <cmath>
#include <new>
#include <typeinfo>

using docutil::AddChild;
using docutil::Named;

namespace {

// A divisor kept away from 0, so that a zero-sized volume or a far plane on
// the near plane gives large numbers rather than infinities.
float Divisor(float value) {
    constexpr float kTiny = 1e-6f;
    // The sign is kept, so -1e-9 becomes -1e-6. NaN fails both comparisons and comes back as 1e-6.
    if (std::fabs(value) >= kTiny) return value;
    return value < 0.0f ? -kTiny : kTiny;
}

// Width and height of the renderer's viewport. A renderer that reports
// none (the null renderer leaves the outputs alone) or an empty one gives
// a square.
void ViewportSize(const nVantor* engine, float* width, float* height) {
    int x = 0, y = 0, w = 1, h = 1;
    if (nRenderer* renderer = engine ? engine->GetRenderer() : nullptr)
        renderer->GetViewport(&x, &y, &w, &h);
    if (w <= 0 || h <= 0) w = h = 1;
    *width = float(w);
    *height = float(h);
}

float GlobalAspect(const nVantor* engine) {
    nRenderer* renderer = engine ? engine->GetRenderer() : nullptr;
    return renderer ? renderer->GetGlobalAspectRatio() : 1.0f;
}

const char* const kDofPath = "PostProcess:Dof;";

} // namespace

nCamera::nCamera(nVantor* engine) : nItem(engine) {}

void nCamera::Update() {
    // Read before the base update, after which the flag may no longer show that the world matrix
    // was due for a rebuild.
    const bool rebuilt = (GetFlags() & kFlagWorldDirty) != 0;
    nItem::Update();
    if (rebuilt) NormaliseWorldAxes();
}

// The aspect is height over width. A ratio that is zero, negative or NaN means the viewport
// decides: 1600 by 900 gives 0.5625. The renderer's global ratio is applied in both cases.
float nCamera::GetAspect() const {
    float a = m_aspect_ratio;
    if (!(a > 0.0f)) {
        float width = 1.0f, height = 1.0f;
        ViewportSize(GetEngine(), &width, &height);
        a = height / width;
    }
    return a * GlobalAspect(GetEngine());
}

void nCamera::ComputeProjectionMatrix(nMatrix4* out) {
    if (!out) return;
    const float n = m_near;
    const float f = m_far;
    const float depth = Divisor(f - n);
    nMatrix4 p;
    for (float& e : p.m) e = 0.0f;
    if (m_orthographic) {
        p.m[0] = 2.0f / Divisor(m_ortho_width);
        p.m[5] = 2.0f / Divisor(m_ortho_height);
        // Depth runs linearly from 0 at the near plane to 1 at the far one.
        p.m[10] = 1.0f / depth;
        p.m[11] = -n / depth;
        p.m[15] = 1.0f;
    } else {
        p.m[0] = m_zoom;
        p.m[5] = m_zoom;
        // Depth is 0 at the near plane and 1 at the far one after the division by z, which m[14]
        // puts into w. With near 1 and far 11 the terms are 1.1 and -1.1; z = 11 gives 12.1 - 1.1
        // = 11, and 11 / 11 = 1.
        p.m[10] = f / depth;
        p.m[11] = -n * f / depth;
        p.m[14] = 1.0f;
    }
    const float a = GetAspect();
    // One axis keeps the zoom and the other is fitted to the viewport. With zoom 1 and aspect
    // 0.5625, x is scaled by 0.5625 when y is the reference; otherwise y is scaled by about 1.78.
    if (m_ref_y_axis)
        p.m[0] *= a;
    else
        p.m[5] /= Divisor(a);
    *out = p;
}

void nCamera::UpdateFrustum(nFrustum* frustum, float near_override, float far_override) {
    // Without a target the camera's own volume is rebuilt, the one CameraView copies.
    nFrustum* target = frustum ? frustum : &m_frustum;
    const float a = GetAspect();
    // An override of -1 means the camera's own distance.
    const float n = near_override == -1.0f ? m_near : near_override;
    const float f = far_override == -1.0f ? m_far : far_override;
    const float sx = m_ref_y_axis ? a : 1.0f;
    const float sy = m_ref_y_axis ? 1.0f : 1.0f / Divisor(a);
    const nMatrix4& world = GetWorldMatrix();
    // The perspective volume divides its extent by the factors and the
    // orthographic one multiplies it, so the orthographic volume takes their
    // inverses: both then hold what the projection matrix draws.
    if (m_orthographic)
        target->BuildOrthographic(m_ortho_width, m_ortho_height, n, f, &world, 1.0f / Divisor(sx),
                                  1.0f / Divisor(sy));
    else
        target->BuildPerspective(GetFov(), n, f, &world, sx, sy);
}

bool nCamera::ProjectPoint(const nVector& world, nVector* out, bool use_viewport) {
    const nVector p = world.ApplyMatrix(GetInverseWorldMatrix());
    // A point level with the camera or behind it, or a NaN, has no image, and out is left alone.
    // True does not mean that the point is on screen: the results may lie outside 0 to 1.
    if (!(p.z > 0.0f)) return false;
    float x = p.x * m_zoom / p.z;
    float y = p.y * m_zoom / p.z;
    if (use_viewport) {
        float width = 1.0f, height = 1.0f;
        ViewportSize(GetEngine(), &width, &height);
        // The same rows the projection matrix scales: x by the aspect with
        // the reference Y axis, y by its inverse without.
        const float r = width / height;
        if (m_ref_y_axis)
            x /= r;
        else
            y *= r;
    }
    // Maps -1..1 to 0..1 with y pointing down, so the centre becomes (0.5, 0.5) and the upper
    // right corner (1, 0).
    if (out) *out = {(x + 1.0f) * 0.5f, (1.0f - y) * 0.5f, 0.0f, 1.0f};
    return true;
}

// Undoes ProjectPoint for a chosen depth along the view axis. With zoom 2 and depth 10, screen (1,
// 0.5) gives k = 5 and the camera-space point (5, 0, 10), which projects back to 5 * 2 / 10 = 1,
// the right edge.
nVector nCamera::UnprojectPoint(nVector* out, float screen_x, float screen_y, float depth,
                                float aspect) {
    const float k = depth / Divisor(m_zoom);
    float x = (screen_x - 0.5f) * 2.0f * k;
    float y = (screen_y - 0.5f) * -2.0f * k;
    const float z = m_zoom * k;
    // A given aspect scales x only; a negative one asks for the viewport's.
    if (aspect >= 0.0f) {
        x *= aspect;
    } else {
        float width = 1.0f, height = 1.0f;
        ViewportSize(GetEngine(), &width, &height);
        const float r = width / height;
        if (m_ref_y_axis)
            x *= r;
        else
            y /= r;
    }
    const nVector result = nVector(x, y, z).ApplyMatrix(GetWorldMatrix());
    if (out) *out = result;
    return result;
}

// The zoom is the cotangent of half the angle, so a zoom of 1 is 90 degrees. SetFov is the
// inverse.
float nCamera::GetFov() const { return 2.0f * std::atan(1.0f / m_zoom); }

void nCamera::SetFov(float angle) {
    // NaN would pass both limits below and end up in the zoom.
    if (std::isnan(angle)) return;
    if (angle < kMinFov) angle = kMinFov;
    if (angle > kMaxFov) angle = kMaxFov;
    m_zoom = 1.0f / std::tan(angle * 0.5f);
    if (m_zoom < kMinZoom) m_zoom = kMinZoom;
}

void nCamera::SetFromSpotLight(nLight* light) {
    if (!light) return;
    // A light cone is round, so the picture is made square.
    m_aspect_ratio = 1.0f;
    SetMatrix(light->GetWorldMatrix(), false, true);
    m_near = light->GetNear();
    m_far = light->GetVolumeRange();
    // The sum is used as half the opening angle, without the halving in SetFov: 45 degrees gives a
    // zoom of 1.
    const float a = light->GetConeAngle() + light->GetEdgeAngle();
    m_zoom = std::cos(a) / Divisor(std::sin(a));
    // Written as a negation to catch NaN too. An angle beyond 90 degrees has a negative cosine and
    // also ends at the minimum.
    if (!(m_zoom >= kMinZoom)) m_zoom = kMinZoom;
}

// --- <Camera> ----------------------------------------------------------------------------

bool nCamera::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Camera", "Could not parse camera. Root tag id is incorrect"))
        return false;
    // Depth of field lives in the registry, not in fields. Old values are removed first, or they
    // would outlive a document that names none.
    GetRegistry().DeleteTag(kDofPath);
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        float value = 0.0f;
        if (Named(child, "Item")) {
            nItem::LoadFromTag(document, child);
        } else if (Named(child, "ZNear")) {
            // Read into a local first, so a failed read leaves the near distance alone and a good
            // one is raised to the minimum before it is stored.
            if (docutil::ReadFloat(child, &value, "Camera"))
                m_near = value < kMinDocumentNear ? kMinDocumentNear : value;
        } else if (Named(child, "ZFar")) {
            docutil::ReadFloat(child, &m_far, "Camera");
        } else if (Named(child, "ZoomFactor")) {
            docutil::ReadFloat(child, &m_zoom, "Camera");
        } else if (Named(child, "ViewportOrigin")) {
            m_viewport_origin.LoadFromTag(child);
        } else if (Named(child, "ViewportSize")) {
            m_viewport_size.LoadFromTag(child);
        } else if (Named(child, "Orthographic")) {
            // The tag's presence is the whole setting; its content is not read.
            m_orthographic = true;
        } else if (Named(child, "OrthographicWidth")) {
            docutil::ReadFloat(child, &m_ortho_width, "Camera");
        } else if (Named(child, "OrthographicHeight")) {
            docutil::ReadFloat(child, &m_ortho_height, "Camera");
        } else if (Named(child, "FStop") || Named(child, "FocalDistance")) {
            if (docutil::ReadFloat(child, &value, "Camera"))
                GetRegistry().SetTagValue(Named(child, "FStop") ? "PostProcess:Dof:FStop"
                                                                : "PostProcess:Dof:FDist",
                                          nVariant(nullptr, value));
        } else if (Named(child, "AspectRatioRefYAxis")) {
            m_ref_y_axis = child->GetBool();
        } else {
            docutil::WarnUnknown(child, "Camera");
        }
    }
    // Only a wrong root fails the load. Unknown children are warned about, and settings without a
    // tag keep their value.
    return true;
}

nMetaTag* nCamera::SaveToTag(nMetaFile* document) {
    nMetaTag* tag =
        docutil::NewRoot("Camera", "Could not serialize camera. Failed to create root tag.");
    if (!tag) return nullptr;
    AddChild(tag, nItem::SaveToTag(document));
    // Values still at their default are left out, so these constants must match what a new camera
    // starts with.
    if (m_near != kDefaultNear) AddChild(tag, nMetaTag::nMetaTagFloat("ZNear", m_near));
    // Compared with the far distance a camera starts with: any other value
    // must be written to come back.
    if (m_far != kDefaultFar) AddChild(tag, nMetaTag::nMetaTagFloat("ZFar", m_far));
    if (m_zoom != kDefaultZoom) AddChild(tag, nMetaTag::nMetaTagFloat("ZoomFactor", m_zoom));
    if (m_viewport_origin.x != 0.0f || m_viewport_origin.y != 0.0f)
        AddChild(tag, m_viewport_origin.SaveToTag("ViewportOrigin"));
    if (m_viewport_size.x != 1.0f || m_viewport_size.y != 1.0f)
        AddChild(tag, m_viewport_size.SaveToTag("ViewportSize"));
    if (m_orthographic) AddChild(tag, nMetaTag::nMetaTagNamed("Orthographic"));
    if (m_ortho_width != 1.0f)
        AddChild(tag, nMetaTag::nMetaTagFloat("OrthographicWidth", m_ortho_width));
    if (m_ortho_height != 1.0f)
        AddChild(tag, nMetaTag::nMetaTagFloat("OrthographicHeight", m_ortho_height));
    // Written even at its default, unlike the settings above.
    AddChild(tag, nMetaTag::nMetaTagBool("AspectRatioRefYAxis", m_ref_y_axis));
    return tag;
}

nCamera* AsCamera(nItem* part) {
    // The culling of every object asks this of the view: a camera itself is
    // known by its exact type, without the walk of the class hierarchy.
    if (part && typeid(*part) == typeid(nCamera)) return static_cast<nCamera*>(part);
    // Reached by classes derived from nCamera, by other items and by null, which gives null. The
    // test for null above must come first, as typeid of a null object throws.
    return dynamic_cast<nCamera*>(part);
}

// Leaves out untouched and returns false when the item is not a camera.
bool CameraView(nItem* item, nViewItemState* out) {
    nCamera* camera = AsCamera(item);
    if (!camera || !out) return false;
    out->inverse_world = camera->GetInverseWorldMatrix();
    camera->ComputeProjectionMatrix(&out->projection);
    // The volume has to be rebuilt before it is copied below.
    camera->UpdateFrustum(nullptr, -1.0f, -1.0f);
    out->camera.matrix = nMatrix4::Identity;
    out->camera.frustum = camera->GetFrustum();
    return true;
}

// --- nMCamera -----------------------------------------------------------------------------

nMCamera::nMCamera(nScene* scene)
    : nMItem(scene, &m_part, kItemKindCamera,
             nMItem::kTraitNoFrameUpdate), m_part(scene ? scene->GetEngine() : nullptr) {
    // Done in the body because the base constructor, which got only the address of m_part, runs
    // before m_part exists.
    m_part.SetManagedItem(this);
}

// The part dies with this object while the scene and the renderers hold plain pointers to it, so
// these are cleared first.
nMCamera::~nMCamera() {
    nScene* scene = GetScene();
    if (scene && scene->GetCurrentCamera() == &m_part) scene->SetCurrentCamera(nullptr);
    nVantor* engine = scene ? scene->GetEngine() : nullptr;
    // The scene's renderer and the engine's may be two or the same one; in the latter case the
    // second pass finds nothing left to clear.
    for (nRenderer* renderer : {scene ? scene->GetRenderer() : nullptr,
                                engine ? engine->GetRenderer() : nullptr})
        if (renderer && renderer->GetViewItem() == &m_part) renderer->SetViewItem(nullptr);
}

// Keeps the part's volume in step with the world matrix it has after the update.
void nMCamera::PostUpdate() { m_part.UpdateFrustum(nullptr, -1.0f, -1.0f); }

bool nMCamera::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    return kinddoc::ReadManaged(
        this, document, tag, "MCamera",
        "could not parse managed camera. Root tag id is incorrect", [&](const nMetaTag* child) {
            // False tells ReadManaged that this child was not handled here.
            if (!Named(child, "Camera")) return false;
            m_part.LoadFromTag(document, child);
            return true;
        });
}

nMetaTag* nMCamera::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "MCamera");
    if (tag) AddChild(tag, m_part.SaveToTag(document));
    return tag;
}

nMCamera* nScene::AddCamera(const char* name) {
    // Null when no item was created or it is of another class.
    return dynamic_cast<nMCamera*>(CreateItem(kItemKindCamera, name));
}

template <> const char* AllocationFailure<nMCamera>() { return "Scene could not allocate new camera!\n"; }

nItemKindHandlers CameraKindHandlers() {
    return KindHandlers<nMCamera>();
}
