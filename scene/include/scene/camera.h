// Cameras: nCamera, the item through which the scene is viewed (near and
// far distances, zoom, an orthographic mode, an aspect-ratio rule and a
// view frustum), and nMCamera, the managed camera of a scene (kind 1). The
// scene's current camera is the renderer's view item.
#pragma once

#include "foundation/bounds.h"
#include "foundation/vector.h"
#include "scene/mitem.h"

#include <cstdint>

class nLight;
class nMetaFile;
class nMetaTag;
class nScene;

class nCamera : public nItem {
public:
    static constexpr float kDefaultNear = 0.1f;
    static constexpr float kDefaultFar = 50000.0f;
    static constexpr float kDefaultZoom = 3.2f;
    // Documents bring the near distance up to this.
    static constexpr float kMinDocumentNear = 0.2f;
    // The field of view is kept within these angles (radians), the zoom at
    // or above kMinZoom.
    static constexpr float kMinFov = 0.008726647f;
    static constexpr float kMaxFov = 3.14072f;
    static constexpr float kMinZoom = 0.1f;

    explicit nCamera(nVantor* engine);

    // The item update; a world matrix rebuilt by it loses its scale.
    void Update() override;

    // Perspective (or orthographic) projection with the aspect correction;
    // depth near maps to 0 and far to 1.
    void ComputeProjectionMatrix(nMatrix4* out);
    // Rebuilds frustum (the camera's own when null) from the world matrix;
    // an override of -1 takes the camera's near or far.
    void UpdateFrustum(nFrustum* frustum, float near_override, float far_override);
    // The screen point (0..1 from left to right and top to bottom) of a
    // world point; false, out untouched, for a point on or behind the
    // camera plane.
    bool ProjectPoint(const nVector& world, nVector* out, bool use_viewport);
    // The world point at a screen point and a camera-space depth; an
    // aspect of 0 or more scales x, a negative one takes the viewport's.
    nVector UnprojectPoint(nVector* out, float screen_x, float screen_y, float depth, float aspect);
    float GetFov() const;
    // Clamps the angle, then the zoom; an angle that is not a number
    // changes nothing.
    void SetFov(float angle);
    // The shadow camera of a spot light.
    void SetFromSpotLight(nLight* light);

    // <Camera>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

    // --- Plain state ----------------------------------------------------------------
    float GetNear() const { return m_near; }
    void SetNear(float distance) { m_near = distance; }
    float GetFar() const { return m_far; }
    void SetFar(float distance) { m_far = distance; }
    float GetZoom() const { return m_zoom; }
    void SetZoom(float zoom) { m_zoom = zoom; }
    // 0 or less: the renderer's viewport gives it.
    float GetAspectRatio() const { return m_aspect_ratio; }
    void SetAspectRatio(float ratio) { m_aspect_ratio = ratio; }
    bool GetAspectRatioRefYAxis() const { return m_ref_y_axis; }
    void SetAspectRatioRefYAxis(bool on) { m_ref_y_axis = on; }
    bool IsOrthographic() const { return m_orthographic; }
    void SetOrthographic(bool on) { m_orthographic = on; }
    float GetOrthographicWidth() const { return m_ortho_width; }
    float GetOrthographicHeight() const { return m_ortho_height; }
    void SetOrthographicSize(float width, float height) {
        m_ortho_width = width;
        m_ortho_height = height;
    }
    const nVector2& GetViewportOrigin() const { return m_viewport_origin; }
    void SetViewportOrigin(const nVector2& origin) { m_viewport_origin = origin; }
    const nVector2& GetViewportSize() const { return m_viewport_size; }
    void SetViewportSize(const nVector2& size) { m_viewport_size = size; }
    // The camera's own frustum, as last rebuilt.
    nFrustum& GetFrustum() { return m_frustum; }

private:
    // The height-to-width ratio with the renderer's global ratio applied.
    float GetAspect() const;

    float m_aspect_ratio = -1.0f;
    bool m_ref_y_axis = true;
    nFrustum m_frustum{};
    float m_near = kDefaultNear;
    float m_far = kDefaultFar;
    bool m_orthographic = false;
    float m_ortho_width = 1.0f;
    float m_ortho_height = 1.0f;
    nVector2 m_viewport_size{1.0f, 1.0f};
    nVector2 m_viewport_origin{0.0f, 0.0f};
    float m_zoom = kDefaultZoom;
};

class nMCamera : public nMItem {
public:
    explicit nMCamera(nScene* scene);
    // A current camera that goes leaves neither the scene nor the renderer
    // looking at it.
    ~nMCamera() override;

    nCamera* GetCamera() { return &m_part; }
    void FrameUpdate() override {}
    // The frustum follows every update.
    void PostUpdate() override;

    // <MCamera>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    nManagedPart<nCamera> m_part;
};

// The camera part of an item part, or null.
nCamera* AsCamera(nItem* part);
