// Lights: nLight, the item that lights the others (type, colours and
// intensities, range, spot cone, shadow and volumetric settings, a shader
// name and a projection texture), and nMLight, the managed light of a scene
// (kind 3), which the renderer sets up, refreshes every frame and frees.
#pragma once

#include "foundation/bounds.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "scene/itemkinds.h"
#include "scene/mitem.h"

#include <cstdint>

class nMetaFile;
class nMetaTag;
class nScene;
class nTexture;

enum nLightType : int32_t {
    kLightNone = 0,
    kLightPoint = 1,
    kLightParallel = 2,
    kLightSpot = 3,
    kLightArea = 4,
};

enum nLightShadow : int32_t {
    kShadowNone = 0,
    kShadowPMap = 1,
    kShadowMap = 2,
};

enum nLightFalloff : int32_t {
    kFalloffLinear = 0,
    kFalloffInvDist = 1,
    kFalloffInvDist2 = 2,
};

class nLight : public nItem {
public:
    static constexpr float kDefaultAngle = 0.5235988f;
    static constexpr float kDefaultVolumeRange = 500.0f;
    static constexpr float kDefaultNear = 0.02f;
    // Documents bring the near distance up to this.
    static constexpr float kMinDocumentNear = 0.1f;

    explicit nLight(nVantor* engine);
    // The renderer lets go of the light first.
    ~nLight() override;

    // The item update; a rebuilt world matrix loses its scale, then the
    // spot frustum follows.
    void Update() override;
    // Every default back but the projection map; the shader name empties.
    void Reset();
    // A spot light's frustum (its own when frustum is null); -1 overrides
    // take the light's near distance and volume range.
    void UpdateSpotFrustum(nFrustum* frustum, float near_override, float far_override);
    // The identity for every type but spot.
    void ComputeProjectionMatrix(nMatrix4* out);
    // The diffuse and specular factors at a point with a unit normal; false
    // when the point is unlit (or both outputs are null).
    bool ComputeLighting(const nVector& point, const nVector& normal, float* diffuse,
                         float* specular, const nVector* view, float glossiness,
                         bool half_vector, bool cook_torrance);

    // <Light>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

    // --- Plain state ----------------------------------------------------------------
    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    const nString& GetShader() const { return m_shader; }
    void SetShader(const char* name) { m_shader.AssignCStr(name); }
    int32_t GetShadow() const { return m_shadow; }
    void SetShadow(int32_t mode) { m_shadow = mode; }
    float GetShadowRange() const { return m_shadow_range; }
    void SetShadowRange(float range) { m_shadow_range = range; }
    float GetShadowBias() const { return m_shadow_bias; }
    float GetShadowDistribution() const { return m_shadow_distribution; }
    void SetShadowDistribution(float distribution) { m_shadow_distribution = distribution; }
    float GetNear() const { return m_near; }
    void SetNear(float distance) { m_near = distance; }
    bool IsVolumetric() const { return m_volumetric; }
    float GetVolumetricSampleStep() const { return m_volumetric_step; }
    float GetVolumetricRange() const { return m_volumetric_range; }
    float GetVolumetricThickness() const { return m_volumetric_thickness; }
    int32_t GetFalloff() const { return m_falloff; }
    float GetRange() const { return m_range; }
    void SetRange(float range) { m_range = range; }
    float GetVolumeRange() const { return m_volume_range; }
    void SetVolumeRange(float range) { m_volume_range = range; }
    float GetClipDistance() const { return m_clip_distance; }
    const nVector& GetDiffuse() const { return m_diffuse; }
    void SetDiffuse(const nVector& colour) { m_diffuse = colour; }
    const nVector& GetSpecular() const { return m_specular; }
    void SetSpecular(const nVector& colour) { m_specular = colour; }
    const nVector& GetShadowColour() const { return m_shadow_colour; }
    float GetDiffuseIntensity() const { return m_diffuse_intensity; }
    void SetDiffuseIntensity(float intensity) { m_diffuse_intensity = intensity; }
    float GetSpecularIntensity() const { return m_specular_intensity; }
    void SetSpecularIntensity(float intensity) { m_specular_intensity = intensity; }
    float GetConeAngle() const { return m_cone_angle; }
    void SetConeAngle(float angle) { m_cone_angle = angle; }
    float GetEdgeAngle() const { return m_edge_angle; }
    void SetEdgeAngle(float angle) { m_edge_angle = angle; }
    nTexture* GetProjectionMap() const { return m_projection_map.Get(); }
    void SetProjectionMap(nTexture* texture);
    const nFrustum& GetFrustum() const { return m_frustum; }
    // Owned by the renderer, which sets it in its light set-up.
    void* GetRendererData() const { return m_renderer_data; }
    void SetRendererData(void* data) { m_renderer_data = data; }

private:
    // The half-angle of the whole cone kept where a perspective exists.
    float GetSpotHalfAngle() const;

    nString m_shader;
    int32_t m_type = kLightPoint;
    nFrustum m_frustum{};
    int32_t m_shadow = kShadowNone;
    float m_shadow_range = 100.0f;
    float m_shadow_bias = 0.01f;
    float m_shadow_distribution = 0.9f;
    float m_near = kDefaultNear;
    bool m_volumetric = false;
    float m_volumetric_step = 0.5f;
    float m_volumetric_range = 8.0f;
    float m_volumetric_thickness = 1.0f;
    int32_t m_falloff = kFalloffLinear;
    float m_range = 0.0f;
    float m_volume_range = kDefaultVolumeRange;
    float m_clip_distance = 300.0f;
    nVector m_diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    nVector m_specular{1.0f, 1.0f, 1.0f, 1.0f};
    nVector m_shadow_colour{0.0f, 0.0f, 0.0f, 1.0f};
    float m_diffuse_intensity = 1.0f;
    float m_specular_intensity = 0.0f;
    float m_cone_angle = kDefaultAngle;
    float m_edge_angle = kDefaultAngle;
    nSharedPtr<nTexture> m_projection_map;
    void* m_renderer_data = nullptr;
};

class nMLight : public nMItem, public nSceneLight {
public:
    // Intensities at or below this leave a light dark, hence inactive.
    static constexpr float kDarkIntensity = 0.001f;

    explicit nMLight(nScene* scene);
    ~nMLight() override;

    nLight* GetLight() { return &m_part; }
    bool IsActive() const override;
    // The renderer refreshes the light every frame.
    void FrameUpdate() override;
    // The item update and the spot frustum.
    void PostUpdate() override;
    // The renderer's set-up, then the physics body.
    void Setup() override;
    nSceneLight* AsSceneLight() override { return this; }

    // nSceneLight.
    int32_t GetLightType() const override { return m_part.GetType(); }
    float GetRange() const override { return m_part.GetRange(); }
    float GetClipDistance() const override { return m_part.GetClipDistance(); }
    const nFrustum* GetSpotFrustum() const override;

    // <MLight>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    nManagedPart<nLight> m_part;
};
