// The immediate-mode geometry of the screen passes: the full-screen and
// near-plane quads, the volumes lights are drawn over, and target clears.
#include "foundation/mathutil.h"
#include "gl3_renderer.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <cmath>

namespace {

// The camera side of the near plane the quad sits on.
constexpr float kNearPlaneOffset = 0.01f;
// Half-size of the near-plane quad per unit of distance: wide enough for any
// field of view short of 180 degrees.
constexpr float kNearPlaneSpread = 100.0f;
// A camera this far outside a spot volume's planes still counts as inside.
constexpr float kSpotInsideMargin = 0.5f;

void Vertex(bool textured, float u, float v, float x, float y, float z) {
    if (textured) glTexCoord2f(u, v);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glVertex3f(x, y, z);
}

void Vertex(const nVector& p) { glVertex3f(p.x, p.y, p.z); }

// The state every screen quad draws with; popped by the caller.
void PushScreenQuadState() {
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT);
    glCullFace(GL_BACK);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_ALWAYS);
}

nVector SpherePoint(float radius, float theta, float phi) {
    return nVector(radius * std::sin(theta) * std::sin(phi), -radius * std::cos(theta),
                   radius * std::sin(theta) * std::cos(phi));
}

} // namespace

void nGL3Renderer::ClearTarget(float red, float green, float blue, float alpha, float depth,
                               GLbitfield mask) {
    glClearDepth(depth);
    glClearColor(red, green, blue, alpha);
    glClear(mask);
}

void nGL3Renderer::DrawFullScreenQuad(bool textured, float u, float v, float x, float y) {
    PushScreenQuadState();
    SetMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    m_model_view_matrix = nMatrix4();
    SetMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    const float right = 2.0f * x - 1.0f;
    const float top = 2.0f * y - 1.0f;
    glBegin(GL_QUADS);
    Vertex(textured, 0.0f, 0.0f, -1.0f, -1.0f, 1.0f);
    Vertex(textured, u, 0.0f, right, -1.0f, 1.0f);
    Vertex(textured, u, v, right, top, 1.0f);
    Vertex(textured, 0.0f, v, -1.0f, top, 1.0f);
    glEnd();
    // The matrix mode stays projection, and the cache says so: the next
    // model matrix must not land in the projection.
    glPopMatrix();
    glPopAttrib();
}

void nGL3Renderer::DrawNearPlaneQuad(bool textured, float u, float v) {
    nCamera* camera = m_view_item ? AsCamera(m_view_item) : nullptr;
    if (!camera) return;
    PushScreenQuadState();
    SetMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    const nMatrix4 saved = m_model_view_matrix;
    SetModelMatrix(camera->GetWorldMatrix());
    const float c = camera->GetNear() + kNearPlaneOffset;
    const float h = kNearPlaneSpread * c;
    glBegin(GL_QUADS);
    Vertex(textured, 0.0f, 0.0f, -h, -h, c);
    Vertex(textured, u, 0.0f, h, -h, c);
    Vertex(textured, u, v, h, h, c);
    Vertex(textured, 0.0f, v, -h, h, c);
    glEnd();
    SetMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    m_model_view_matrix = saved;
    glPopAttrib();
}

float nGL3Renderer::PointVolumeRadius(float volume_range) {
    const float r = volume_range + 0.5f;
    return r + (r - r * std::cos(kPi / 8.0f)) / std::cos(kPi / 4.0f);
}

bool nGL3Renderer::IsInsidePointVolume(float radius, const nVector& light, const nVector& camera) {
    const float dx = light.x - camera.x, dy = light.y - camera.y, dz = light.z - camera.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    return !(radius * radius + 0.001f < d2);
}

bool nGL3Renderer::IsInsideSpotVolume(const nFrustum& volume, const nVector& camera) {
    return volume.TestPoints(1, &camera, kSpotInsideMargin) != CullOutside;
}

bool nGL3Renderer::ReachesPastFarPlane(nLight* light, float radius) {
    nCamera* camera = m_view_item ? AsCamera(m_view_item) : nullptr;
    if (!camera) return false;
    const nMatrix4& view = camera->GetWorldMatrix();
    const nVector axis = view.GetRow(2);
    const nVector eye = view.GetRow(3);
    const float far_distance = camera->GetFar();
    if (light->GetType() == kLightPoint)
        return axis.Dot(light->GetWorldPosition().Sub(eye)) + radius > far_distance;
    const nFrustum& volume = light->GetFrustum();
    for (const nVector& corner : volume.corners)
        if (axis.Dot(corner.Sub(eye)) > far_distance) return true;
    return false;
}

void nGL3Renderer::DrawLightVolume(nLight* light) {
    if (!light || !m_view_item) return;
    const int type = light->GetType();
    if (type != kLightPoint && type != kLightSpot) return;
    const nVector camera = m_view_item->GetWorldPosition();
    const float radius = type == kLightPoint ? PointVolumeRadius(light->GetVolumeRange()) : 0.0f;
    const bool inside = type == kLightPoint
                            ? IsInsidePointVolume(radius, light->GetWorldPosition(), camera)
                            : IsInsideSpotVolume(light->GetFrustum(), camera);
    // From inside, the volume's far side marks what the light reaches; where
    // it lies past the camera's far plane (a volume range of hundreds under
    // a far distance of hundreds) clipping would take it, and the light with
    // it. The depth clamp keeps it, on the far plane; a driver without the
    // clamp lights the whole screen through the near-plane quad instead.
    const bool clamp = inside && HasDepthClamp();
    if (inside && !clamp && ReachesPastFarPlane(light, radius)) {
        DrawNearPlaneQuad(false, 1.0f, 1.0f);
        return;
    }
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT);
    glDepthMask(GL_FALSE);
    if (clamp) glEnable(GL_DEPTH_CLAMP);
    if (type == kLightPoint) {
        SetModelMatrix(light->GetWorldMatrix());
        glDepthFunc(inside ? GL_GREATER : GL_LESS);
        glCullFace(inside ? GL_BACK : GL_FRONT);
        DrawSphereVolume(radius);
    } else {
        const nFrustum& volume = light->GetFrustum();
        glDepthFunc(inside ? GL_GREATER : GL_LESS);
        glCullFace(inside ? GL_BACK : GL_FRONT);
        if (light->IsVolumetric()) glDepthFunc(GL_ALWAYS);
        SetModelMatrix(nMatrix4());
        static constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {4, 0, 3, 7},
                                             {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7}};
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_QUADS);
        for (const auto& face : kFaces)
            for (int corner : face) Vertex(volume.corners[corner]);
        glEnd();
    }
    if (clamp) glDisable(GL_DEPTH_CLAMP);
    glPopAttrib();
}

void nGL3Renderer::DrawSphereVolume(float radius) {
    const float step = kPi / 4.0f;
    // The azimuths accumulate in single precision, as the mesh always has.
    float phi[9];
    phi[0] = 0.0f;
    for (int j = 1; j < 9; ++j) phi[j] = phi[j - 1] + step;
    const auto theta = [step](int k) { return static_cast<float>(k) * step; };
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_TRIANGLES);
    for (int j = 0; j < 8; ++j) {
        glVertex3f(0.0f, -radius, 0.0f);
        Vertex(SpherePoint(radius, theta(1), phi[j + 1]));
        Vertex(SpherePoint(radius, theta(1), phi[j]));
    }
    glEnd();
    for (int k = 1; k <= 2; ++k) {
        glBegin(GL_QUADS);
        for (int j = 0; j < 8; ++j) {
            Vertex(SpherePoint(radius, theta(k), phi[j]));
            Vertex(SpherePoint(radius, theta(k), phi[j + 1]));
            Vertex(SpherePoint(radius, theta(k + 1), phi[j + 1]));
            Vertex(SpherePoint(radius, theta(k + 1), phi[j]));
        }
        glEnd();
    }
    glBegin(GL_TRIANGLES);
    for (int j = 0; j < 8; ++j) {
        Vertex(SpherePoint(radius, theta(3), phi[j]));
        Vertex(SpherePoint(radius, theta(3), phi[j + 1]));
        glVertex3f(0.0f, radius, 0.0f);
    }
    glEnd();
}

void nGL3Renderer::DrawPyramidVolume(float height, float radius) {
    const float g = radius * 1.4142135f;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (int n = 0; n < 4; ++n) {
        const float angle = static_cast<float>(n) * kPi / 2.0f;
        const nVector p1(g * std::cos(angle), g * std::sin(angle), height);
        const nVector p2(g * std::cos(angle + kPi / 2.0f), g * std::sin(angle + kPi / 2.0f),
                         height);
        glBegin(GL_TRIANGLES);
        Vertex(p1);
        Vertex(p2);
        glVertex3f(0.0f, 0.0f, height);
        glEnd();
        glBegin(GL_TRIANGLES);
        glVertex3f(0.0f, 0.0f, 0.0f);
        Vertex(p2);
        Vertex(p1);
        glEnd();
    }
}
