#include "engine/renderer.h"

#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"

#include <cmath>
#include <new>

namespace {

nViewItemHooks g_view_item_hooks;
int32_t g_render_debug_channel = -1;

} // namespace

void SetViewItemHooks(const nViewItemHooks& hooks) { g_view_item_hooks = hooks; }

const nViewItemHooks& GetViewItemHooks() { return g_view_item_hooks; }

int32_t GetRenderDebugChannel() { return g_render_debug_channel; }

void SetRenderDebugChannel(int32_t channel) { g_render_debug_channel = channel; }

uint32_t ComputeTextureSize(uint32_t size, bool exact) {
    if (size <= 1) return 1;
    if (exact) {
        // Beyond the largest 32-bit power of two there is no answer; give
        // the largest rather than wrap to 0.
        if (size > 0x80000000u) return 0x80000000u;
        uint32_t p = 1;
        while (p < size) p <<= 1;
        return p;
    }
    constexpr uint32_t kCap = 4096;
    uint32_t p = 2;
    while (p < kCap && p + p / 2 < size) p <<= 1;
    return p;
}

nRenderer::nRenderer(nVantor* engine, bool register_renderer) : m_engine(engine) {
    m_timer.Reset();
    if (register_renderer && m_engine) m_engine->SetRenderer(this);
}

nRenderer::~nRenderer() {
    if (m_engine) m_engine->ReleaseRenderer(this);
    m_render_queue.Clear();
    m_registry.Clear();
}

int nRenderer::GetOptimalBatchSize() { return kOptimalBatchSize; }

void nRenderer::SetOutputTexture(nTexture* texture) { m_output_texture = texture; }

void nRenderer::ApplyView() {
    if (!m_view_item || !g_view_item_hooks.get_view) return;
    nViewItemState state;
    if (!g_view_item_hooks.get_view(m_view_item, &state)) return;
    SetViewMatrix(state.inverse_world);
    m_projection = state.projection;
    SetProjectionMatrix(state.projection);
    m_camera_state = state.camera;
}

void nRenderer::SetViewItem(nItem* item) {
    m_view_item = item;
    m_view_item_registry =
        item && g_view_item_hooks.get_registry ? g_view_item_hooks.get_registry(item) : nullptr;
}

// --- Render queue ------------------------------------------------------------------

void nRenderer::QueueRenderable(nRenderable* renderable) { m_render_queue.InsertAfter(renderable); }

void nRenderer::ResetRenderQueue() { m_render_queue.Clear(); }

void nRenderer::BuildPrimitiveList(nPrimitiveList* out, int pass) {
    if (!out) return;
    FreePrimitiveList(out);
    if (!m_view_item) return;
    nList<nRenderable*>::Iterator it;
    while (nRenderable* renderable = m_render_queue.GetNext(it))
        if (renderable) renderable->CollectPrimitives(m_view_item, out, pass);
    SortPrimitiveList(out);
}

// --- Fog -------------------------------------------------------------------------------

void nRenderer::SetFog(bool enabled, const nVector* colour, float near_distance,
                       float far_distance) {
    m_fog_enabled = enabled;
    if (colour) m_fog_colour = *colour;
    if (near_distance >= 0.001f) m_fog_near = near_distance;
    const float least_far = m_fog_near + 0.001f;
    // Written so that a NaN far also ends at the least far distance.
    m_fog_far = far_distance > least_far ? far_distance : least_far;
}

// --- Debug drawing -----------------------------------------------------------------------

namespace {

const nVector kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const nVector kOrange{1.0f, 0.5f, 0.0f, 1.0f};

// Corners of the unit cube (+-0.5): the lower face 0-3 and the upper face
// 4-7, each walked around its edge, placed by the oriented box.
void OrientedBoxCorners(const nOrientedBox& box, nVector corners[8]) {
    static const float kUnit[8][3] = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f},
        {-0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},
    };
    for (int i = 0; i < 8; ++i) {
        const nVector local{kUnit[i][0] * box.size.x, kUnit[i][1] * box.size.y,
                            kUnit[i][2] * box.size.z};
        corners[i] = local.ApplyRotationMatrix(box.rotation).Add(box.centre);
    }
}

// The box's twelve edges from its corners in OrientedBoxCorners' order.
void DrawBoxEdges(nRenderer* renderer, const nVector corners[8], const nVector* colour) {
    for (int i = 0; i < 4; ++i) {
        renderer->DrawLine(corners[i], corners[(i + 1) % 4], colour);
        renderer->DrawLine(corners[4 + i], corners[4 + (i + 1) % 4], colour);
        renderer->DrawLine(corners[i], corners[4 + i], colour);
    }
}

// A circle of segments around centre in the plane of the axes u and v,
// every point through transform when one is given. The angles come from
// the segment index, so the last point meets the first.
void DrawRing(nRenderer* renderer, const nVector& centre, const nVector& u, const nVector& v,
              float radius, int segments, const nMatrix4* transform, const nVector* colour) {
    const auto point = [&](int k) {
        const float angle = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(segments);
        const nVector p = centre.Add(u.Scale(radius * std::cos(angle)))
                              .Add(v.Scale(radius * std::sin(angle)));
        return transform ? p.ApplyMatrix(*transform) : p;
    };
    nVector previous = point(0);
    for (int k = 1; k <= segments; ++k) {
        const nVector next = k == segments ? point(0) : point(k);
        renderer->DrawLine(previous, next, colour);
        previous = next;
    }
}

const nVector kAxisX{1.0f, 0.0f, 0.0f};
const nVector kAxisY{0.0f, 1.0f, 0.0f};
const nVector kAxisZ{0.0f, 0.0f, 1.0f};

// The three axis circles of a sphere, in the y-z, x-y and x-z planes.
void DrawAxisRings(nRenderer* renderer, const nVector& centre, float radius, int segments,
                   const nMatrix4* transform, const nVector* colour) {
    DrawRing(renderer, centre, kAxisY, kAxisZ, radius, segments, transform, colour);
    DrawRing(renderer, centre, kAxisX, kAxisY, radius, segments, transform, colour);
    DrawRing(renderer, centre, kAxisX, kAxisZ, radius, segments, transform, colour);
}

// The axes of an orientation (identity for null).
struct Frame {
    nVector x, y, z;
};
Frame FrameOf(const nMatrix3* orientation) {
    if (!orientation) return {kAxisX, kAxisY, kAxisZ};
    return {kAxisX.ApplyRotationMatrix(*orientation), kAxisY.ApplyRotationMatrix(*orientation),
            kAxisZ.ApplyRotationMatrix(*orientation)};
}

// The four points at +-radius along the frame's x and y axes around centre.
void RimPoints(const nVector& centre, const Frame& frame, float radius, nVector out[4]) {
    out[0] = centre.Add(frame.x.Scale(radius));
    out[1] = centre.Add(frame.y.Scale(radius));
    out[2] = centre.Sub(frame.x.Scale(radius));
    out[3] = centre.Sub(frame.y.Scale(radius));
}

// The centres at +-height/2 along the frame's z axis.
struct Ends {
    nVector top, bottom;
};
Ends EndsOf(const nVector& position, const Frame& frame, float height) {
    return {position.Add(frame.z.Scale(height * 0.5f)), position.Sub(frame.z.Scale(height * 0.5f))};
}

// Four lines from the bottom rim to the top rim.
void JoinEnds(nRenderer* renderer, const Ends& ends, const Frame& frame, float radius,
              const nVector* colour) {
    nVector upper[4], lower[4];
    RimPoints(ends.top, frame, radius, upper);
    RimPoints(ends.bottom, frame, radius, lower);
    for (int i = 0; i < 4; ++i) renderer->DrawLine(lower[i], upper[i], colour);
}

constexpr int kCircleSegments = 36;
constexpr int kMatrixCircleSegments = 24;

} // namespace

void nRenderer::DrawCross(const nVector& position, float half_size, const nVector* colour) {
    if (m_closed) return;
    const nVector* c = colour ? colour : &kWhite;
    const nVector axes[3] = {
        {half_size, 0.0f, 0.0f}, {0.0f, half_size, 0.0f}, {0.0f, 0.0f, half_size}};
    for (const nVector& axis : axes) DrawLine(position.Sub(axis), position.Add(axis), c);
}

void nRenderer::DrawOrientedBox(const nOrientedBox& box, const nVector* colour) {
    nVector corners[8];
    OrientedBoxCorners(box, corners);
    DrawBoxEdges(this, corners, colour ? colour : &kOrange);
}

void nRenderer::DrawMinMax(const nMinMax& box, const nVector* colour) {
    if (m_closed) return;
    static const nVector kGreen{0.5f, 1.0f, 0.0f, 1.0f};
    const nVector& a = box.min;
    const nVector& b = box.max;
    const nVector corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z},
                                {a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
    DrawBoxEdges(this, corners, colour ? colour : &kGreen);
}

void nRenderer::DrawCube(const nVector& centre, float half_size, const nVector* colour) {
    static const nVector kBlue{0.0f, 0.5f, 1.0f, 1.0f};
    const nVector half{half_size, half_size, half_size};
    DrawMinMax(nMinMax(centre.Sub(half), centre.Add(half)), colour ? colour : &kBlue);
}

void nRenderer::DrawSquare(const nVector& position, float half_size) {
    if (m_closed) return;
    const float d = half_size;
    const nVector corners[4] = {{position.x - d, position.y - d, position.z},
                                {position.x + d, position.y - d, position.z},
                                {position.x + d, position.y + d, position.z},
                                {position.x - d, position.y + d, position.z}};
    for (int i = 0; i < 4; ++i) DrawLine(corners[i], corners[(i + 1) % 4], &kWhite);
}

void nRenderer::DrawOrientedBoxSolid(const nOrientedBox& box, const nVector* colour, int flags) {
    nVector corners[8];
    OrientedBoxCorners(box, corners);
    // Two triangles a face, wound so that each shows its outer side.
    static const int kFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 4, 5, 1},
                                     {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    const nVector* c = colour ? colour : &kOrange;
    for (const auto& face : kFaces) {
        DrawTriangle(corners[face[0]], corners[face[1]], corners[face[2]], c, nullptr, nullptr,
                     flags);
        DrawTriangle(corners[face[0]], corners[face[2]], corners[face[3]], c, nullptr, nullptr,
                     flags);
    }
}

void nRenderer::DrawAxisCircles(const nVector& position, float radius, const nVector* colour) {
    static const nVector kYellow{1.0f, 1.0f, 0.0f, 1.0f};
    DrawAxisRings(this, position, radius, kCircleSegments, nullptr, colour ? colour : &kYellow);
}

void nRenderer::DrawMatrixCircles(const nMatrix4& matrix, float radius, const nVector* colour) {
    DrawAxisRings(this, nVector(), radius, kMatrixCircleSegments, &matrix,
                  colour ? colour : &kWhite);
}

void nRenderer::DrawCircle(const nVector& position, float radius, const nMatrix3* orientation,
                           const nVector* colour) {
    const Frame frame = FrameOf(orientation);
    DrawRing(this, position, frame.x, frame.y, radius, kCircleSegments, nullptr, colour);
}

void nRenderer::DrawCylinder(const nVector& position, float radius, float height,
                             const nMatrix3* orientation, const nVector* colour) {
    const Frame frame = FrameOf(orientation);
    const Ends ends = EndsOf(position, frame, height);
    DrawRing(this, ends.top, frame.x, frame.y, radius, kCircleSegments, nullptr, colour);
    DrawRing(this, ends.bottom, frame.x, frame.y, radius, kCircleSegments, nullptr, colour);
    JoinEnds(this, ends, frame, radius, colour);
}

// The spheres take the capsule's colour as it is, so a capsule without one
// is drawn all in the line default rather than in the axis circles' yellow.
void nRenderer::DrawCapsule(const nVector& position, float radius, float height,
                            const nMatrix3* orientation, const nVector* colour) {
    const Frame frame = FrameOf(orientation);
    const Ends ends = EndsOf(position, frame, height);
    DrawAxisRings(this, ends.top, radius, kCircleSegments, nullptr, colour);
    DrawAxisRings(this, ends.bottom, radius, kCircleSegments, nullptr, colour);
    JoinEnds(this, ends, frame, radius, colour);
}

void nRenderer::DrawCone(const nVector& position, float radius, float height,
                         const nMatrix3* orientation, const nVector* colour) {
    const Frame frame = FrameOf(orientation);
    const Ends ends = EndsOf(position, frame, height);
    DrawRing(this, ends.bottom, frame.x, frame.y, radius, kCircleSegments, nullptr, colour);
    nVector rim[4];
    RimPoints(ends.bottom, frame, radius, rim);
    for (const nVector& p : rim) DrawLine(p, ends.top, colour);
}

void nRenderer::GetOutputSize(float* out2) {
    if (!out2) return;
    if (m_output_texture) {
        out2[0] = static_cast<float>(m_output_texture->GetWidth());
        out2[1] = static_cast<float>(m_output_texture->GetHeight());
        return;
    }
    out2[0] = m_output_width;
    out2[1] = m_output_height;
}
