#include "scene/light.h"

#include "engine/renderer.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "kinds.h"
#include "scene/camera.h"
#include "scene/scene.h"

#include <cmath>
#include <cstring>
#include <new>

using docutil::AddChild;
using docutil::Named;

namespace {

const char* const kTypeNames[] = {"None", "Point", "Parallel", "Spot", "Area"};
const char* const kShadowNames[] = {"None", "PMap", "Map"};
const char* const kFalloffNames[] = {"Linear", "InvDist", "InvDist2"};

// The index of text among names, or -1.
template <size_t N> int32_t IndexOf(const char* const (&names)[N], const char* text) {
    for (size_t i = 0; i < N; ++i)
        if (!std::strcmp(names[i], text)) return int32_t(i);
    return -1;
}

// An enumeration read by name: an unknown text keeps the value, with the
// warning "Bogus light " + what + " '" + text + "'.".
template <size_t N>
void ReadNamed(const nMetaTag* tag, const char* const (&names)[N], const char* what,
               int32_t* value) {
    const char* text = docutil::TextOf(tag);
    const int32_t index = IndexOf(names, text);
    if (index >= 0)
        *value = index;
    else
        *g_log << "[*] "
               << "Bogus light " << what << " '" << text << "'.\n";
}

bool IsWhite(const nVector& c) {
    return std::fabs(c.x - 1.0f) < 1e-6f && std::fabs(c.y - 1.0f) < 1e-6f &&
           std::fabs(c.z - 1.0f) < 1e-6f;
}

nRenderer* RendererOf(const nItem* part) {
    const nVantor* engine = part->GetEngine();
    return engine ? engine->GetRenderer() : nullptr;
}

} // namespace

nLight::nLight(nVantor* engine) : nItem(engine) {}

nLight::~nLight() {
    if (nRenderer* renderer = RendererOf(this)) renderer->FreeLight(this);
    m_projection_map.Release();
}

void nLight::Update() {
    const bool rebuilt = (GetFlags() & kFlagWorldDirty) != 0;
    nItem::Update();
    if (!rebuilt) return;
    NormaliseWorldAxes();
    UpdateSpotFrustum(nullptr, -1.0f, -1.0f);
}

void nLight::Reset() {
    m_shader.Clear();
    m_type = kLightPoint;
    m_shadow = kShadowNone;
    m_shadow_range = 100.0f;
    m_shadow_bias = 0.01f;
    m_shadow_distribution = 0.9f;
    m_near = kDefaultNear;
    m_volumetric = false;
    m_volumetric_step = 0.5f;
    m_volumetric_range = 8.0f;
    m_volumetric_thickness = 1.0f;
    m_falloff = kFalloffLinear;
    m_range = 0.0f;
    m_volume_range = kDefaultVolumeRange;
    m_clip_distance = 300.0f;
    m_diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    m_specular = {1.0f, 1.0f, 1.0f, 1.0f};
    m_shadow_colour = {0.0f, 0.0f, 0.0f, 1.0f};
    m_diffuse_intensity = 1.0f;
    m_specular_intensity = 0.0f;
    m_cone_angle = kDefaultAngle;
    m_edge_angle = kDefaultAngle;
}

void nLight::SetProjectionMap(nTexture* texture) { m_projection_map = texture; }

// A cone of half an angle beyond pi / 2 has no perspective; one of 0 has no
// width. Both are brought to the field of view a camera accepts.
float nLight::GetSpotHalfAngle() const {
    const float a = m_cone_angle + m_edge_angle;
    if (!(a >= nCamera::kMinFov * 0.5f)) return nCamera::kMinFov * 0.5f;
    return a > nCamera::kMaxFov * 0.5f ? nCamera::kMaxFov * 0.5f : a;
}

void nLight::UpdateSpotFrustum(nFrustum* frustum, float near_override, float far_override) {
    if (m_type != kLightSpot) return;
    const float n = near_override == -1.0f ? m_near : near_override;
    const float f = far_override == -1.0f ? m_volume_range : far_override;
    (frustum ? frustum : &m_frustum)
        ->BuildPerspective(2.0f * GetSpotHalfAngle(), n, f, &GetWorldMatrix(), 1.0f, 1.0f);
}

void nLight::ComputeProjectionMatrix(nMatrix4* out) {
    if (!out) return;
    *out = nMatrix4::Identity;
    if (m_type != kLightSpot) return;
    const float a = GetSpotHalfAngle();
    const float c = std::cos(a) / std::sin(a);
    const float f = m_volume_range;
    const float n = m_near;
    // A far distance on or before the near one leaves no depth range.
    float depth = f - n;
    if (!(std::fabs(depth) >= 1e-6f)) depth = 1e-6f;
    for (float& e : out->m) e = 0.0f;
    out->m[0] = c;
    out->m[5] = c;
    out->m[10] = f / depth;
    out->m[11] = -n * f / depth;
    out->m[14] = 1.0f;
}

bool nLight::ComputeLighting(const nVector& point, const nVector& normal, float* diffuse,
                             float* specular, const nVector* view, float glossiness,
                             bool half_vector, bool cook_torrance) {
    if (!diffuse && !specular) return false;
    float t = 1.0f;
    const nMatrix4& world = GetWorldMatrix();
    nVector l;
    if (m_type == kLightParallel) {
        l = world.GetRow(2).Normalize().Negate();
    } else {
        const nVector d = world.GetRow(3).Sub(point);
        const float distance = d.Len();
        l = distance > 0.0f ? d.Scale(1.0f / distance) : nVector(0.0f, 0.0f, 0.0f);
        if (m_range != 0.0f) {
            t = 1.0f - distance / m_range;
            if (t <= 0.0f) return false;
        }
        if (m_type == kLightSpot) {
            float cosine = world.GetRow(2).Normalize().Dot(l.Negate());
            cosine = cosine < -1.0f ? -1.0f : cosine > 1.0f ? 1.0f : cosine;
            const float g = std::acos(cosine);
            if (g > m_cone_angle + m_edge_angle) return false;
            if (g > m_cone_angle) t *= 1.0f - (g - m_cone_angle) / m_edge_angle;
        }
    }
    const float k = normal.Dot(l);
    if (k < 0.0f) return false;
    if (diffuse) *diffuse = k * t * m_diffuse_intensity;
    if (!specular) return true;
    *specular = 0.0f;
    if (!view) return true;
    const nVector v = view->Normalize();
    float s = 0.0f;
    if (cook_torrance) {
        *g_log << "[*] "
               << "Cook-Torrance specular model not implemented.\n";
        return true;
    }
    if (half_vector) {
        s = l.Add(v).Normalize().Dot(normal);
    } else {
        const nVector r = v.Sub(normal.Scale(2.0f * normal.Dot(v)));
        s = r.Dot(l);
    }
    *specular = (s > 0.0f ? std::pow(s, glossiness * 96.0f) : 0.0f) * t * m_specular_intensity;
    return true;
}

// --- <Light> -------------------------------------------------------------------------------

bool nLight::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Light", "Could not parse light. Root tag id is incorrect"))
        return false;
    Reset();
    struct FloatKey {
        const char* name;
        float* field;
    };
    const FloatKey floats[] = {{"Range", &m_range},
                               {"ClipDistance", &m_clip_distance},
                               {"ShadowRange", &m_shadow_range},
                               {"ShadowBias", &m_shadow_bias},
                               {"ShadowDistribution", &m_shadow_distribution},
                               {"DiffuseIntensity", &m_diffuse_intensity},
                               {"SpecularIntensity", &m_specular_intensity},
                               {"ConeAngle", &m_cone_angle},
                               {"EdgeAngle", &m_edge_angle},
                               {"VolumetricSampleStep", &m_volumetric_step},
                               {"VolumetricRange", &m_volumetric_range},
                               {"VolumetricThick", &m_volumetric_thickness},
                               // The long name is an old spelling of the range.
                               {"VolumetricThickness", &m_volumetric_range}};
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        const FloatKey* key = nullptr;
        for (const FloatKey& entry : floats)
            if (Named(child, entry.name)) key = &entry;
        float value = 0.0f;
        if (key) {
            docutil::ReadFloat(child, key->field, "Light");
        } else if (Named(child, "Item")) {
            nItem::LoadFromTag(document, child);
        } else if (Named(child, "Type")) {
            ReadNamed(child, kTypeNames, "type", &m_type);
        } else if (Named(child, "Shadow")) {
            ReadNamed(child, kShadowNames, "shadow", &m_shadow);
        } else if (Named(child, "Falloff")) {
            ReadNamed(child, kFalloffNames, "falloff", &m_falloff);
        } else if (Named(child, "VolumeRange")) {
            if (docutil::ReadFloat(child, &value, "Light"))
                m_volume_range = value > 0.0f ? value : kDefaultVolumeRange;
        } else if (Named(child, "ZNear")) {
            if (docutil::ReadFloat(child, &value, "Light"))
                m_near = value < kMinDocumentNear ? kMinDocumentNear : value;
        } else if (Named(child, "Diffuse")) {
            docutil::ReadVector(child, &m_diffuse, "Light");
        } else if (Named(child, "Specular")) {
            docutil::ReadVector(child, &m_specular, "Light");
        } else if (Named(child, "ShadowColor")) {
            docutil::ReadVector(child, &m_shadow_colour, "Light");
        } else if (Named(child, "Volumetric")) {
            m_volumetric = true;
        } else if (Named(child, "Shader")) {
            m_shader.AssignCStr(docutil::TextOf(child));
        } else if (Named(child, "ProjectionMap")) {
            nVantor* engine = GetEngine();
            if (engine) m_projection_map = engine->LoadTexture(docutil::TextOf(child), 0, false);
        } else {
            docutil::WarnUnknown(child, "Light");
        }
    }
    return true;
}

nMetaTag* nLight::SaveToTag(nMetaFile* document) {
    nMetaTag* tag =
        docutil::NewRoot("Light", "Could not serialize light. Failed to create root tag.");
    if (!tag) return nullptr;
    const auto add_float = [tag](const char* name, float value) {
        AddChild(tag, nMetaTag::nMetaTagFloat(name, value));
    };
    AddChild(tag, nItem::SaveToTag(document));
    if (m_type != kLightPoint)
        AddChild(tag, nMetaTag::nMetaTagString(
                          "Type", m_type >= 1 && m_type <= 4 ? kTypeNames[m_type] : "None"));
    if (m_shadow != kShadowNone && m_shadow >= 0 && m_shadow <= 2)
        AddChild(tag, nMetaTag::nMetaTagString("Shadow", kShadowNames[m_shadow]));
    if (m_shadow_range != 100.0f) add_float("ShadowRange", m_shadow_range);
    if (m_shadow_bias != 0.01f) add_float("ShadowBias", m_shadow_bias);
    if (m_shadow_distribution != 0.9f) add_float("ShadowDistribution", m_shadow_distribution);
    if (m_shadow_colour.Differs({0.0f, 0.0f, 0.0f}))
        AddChild(tag, m_shadow_colour.SaveToTag("ShadowColor", true));
    if (m_volumetric) AddChild(tag, nMetaTag::nMetaTagNamed("Volumetric"));
    add_float("VolumetricSampleStep", m_volumetric_step);
    add_float("VolumetricThick", m_volumetric_thickness);
    add_float("VolumetricRange", m_volumetric_range);
    if (m_near != kDefaultNear) add_float("ZNear", m_near);
    if (m_falloff != kFalloffLinear && m_falloff >= 0 && m_falloff <= 2)
        AddChild(tag, nMetaTag::nMetaTagString("Falloff", kFalloffNames[m_falloff]));
    if (m_range != 0.0f) add_float("Range", m_range);
    if (m_volume_range != kDefaultVolumeRange) add_float("VolumeRange", m_volume_range);
    if (m_clip_distance != 300.0f) add_float("ClipDistance", m_clip_distance);
    if (nTexture* texture = m_projection_map.Get())
        if (!texture->GetName().IsEmpty())
            AddChild(tag, nMetaTag::nMetaTagString("ProjectionMap", texture->GetName().CStr()));
    if (!IsWhite(m_diffuse)) AddChild(tag, m_diffuse.SaveToTag("Diffuse", true));
    if (!IsWhite(m_specular)) AddChild(tag, m_specular.SaveToTag("Specular", true));
    if (m_diffuse_intensity != 1.0f) add_float("DiffuseIntensity", m_diffuse_intensity);
    if (m_specular_intensity != 0.0f) add_float("SpecularIntensity", m_specular_intensity);
    if (m_cone_angle != kDefaultAngle) add_float("ConeAngle", m_cone_angle);
    if (m_edge_angle != kDefaultAngle) add_float("EdgeAngle", m_edge_angle);
    if (!m_shader.IsEmpty()) AddChild(tag, nMetaTag::nMetaTagString("Shader", m_shader.CStr()));
    return tag;
}

// --- nMLight -----------------------------------------------------------------------------------

nMLight::nMLight(nScene* scene)
    : nMItem(scene, &m_part, kItemKindLight), m_part(scene ? scene->GetEngine() : nullptr) {
    m_part.SetManagedItem(this);
    InitPriority(1.0f);
}

nMLight::~nMLight() = default;

bool nMLight::IsActive() const {
    if (m_part.GetDiffuseIntensity() <= kDarkIntensity &&
        m_part.GetSpecularIntensity() <= kDarkIntensity)
        return false;
    return nMItem::IsActive();
}

void nMLight::FrameUpdate() {
    if (nRenderer* renderer = RendererOf(&m_part)) renderer->UpdateLight(&m_part);
}

void nMLight::PostUpdate() {
    m_part.Update();
    m_part.UpdateSpotFrustum(nullptr, -1.0f, -1.0f);
}

void nMLight::Setup() {
    if (nRenderer* renderer = RendererOf(&m_part)) renderer->SetupLight(&m_part);
    nMItem::Setup();
}

const nFrustum* nMLight::GetSpotFrustum() const {
    return m_part.GetType() == kLightSpot ? &m_part.GetFrustum() : nullptr;
}

bool nMLight::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    return kinddoc::ReadManaged(
        this, document, tag, "MLight", "Could not parse managed light. Root tag id is incorrect",
        [&](const nMetaTag* child) {
            if (!Named(child, "Light")) return false;
            m_part.LoadFromTag(document, child);
            return true;
        });
}

nMetaTag* nMLight::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "MLight",
                                        "could not create managed root tag to serialize.");
    if (tag) AddChild(tag, m_part.SaveToTag(document));
    return tag;
}

nMLight* nScene::AddLight(const char* name, int32_t type, float priority) {
    auto* light = dynamic_cast<nMLight*>(CreateItem(kItemKindLight, name));
    if (!light) return nullptr;
    light->GetLight()->SetType(type);
    light->SetPriority(priority);
    return light;
}

template <> const char* AllocationFailure<nMLight>() { return "scene could not allocate new light!\n"; }

nItemKindHandlers LightKindHandlers() {
    return KindHandlers<nMLight>();
}
