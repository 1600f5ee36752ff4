#include "engine/renderer.h"

#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"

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

void nRenderer::DrawCross(const nVector& position, float half_size, const nVector* colour) {
    if (m_closed) return;
    static const nVector kWhite{1.0f, 1.0f, 1.0f, 1.0f};
    const nVector* c = colour ? colour : &kWhite;
    const nVector axes[3] = {
        {half_size, 0.0f, 0.0f}, {0.0f, half_size, 0.0f}, {0.0f, 0.0f, half_size}};
    for (const nVector& axis : axes) DrawLine(position.Sub(axis), position.Add(axis), c);
}

void nRenderer::DrawOrientedBox(const nOrientedBox& box, const nVector* colour) {
    static const nVector kOrange{1.0f, 0.5f, 0.0f, 1.0f};
    const nVector* c = colour ? colour : &kOrange;
    // Lower face 0-3 and upper face 4-7, each walked around its edge.
    static const float kUnit[8][3] = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f},
        {-0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},
    };
    nVector corners[8];
    for (int i = 0; i < 8; ++i) {
        const nVector local{kUnit[i][0] * box.size.x, kUnit[i][1] * box.size.y,
                            kUnit[i][2] * box.size.z};
        corners[i] = local.ApplyRotationMatrix(box.rotation).Add(box.centre);
    }
    for (int i = 0; i < 4; ++i) {
        DrawLine(corners[i], corners[(i + 1) % 4], c);
        DrawLine(corners[4 + i], corners[4 + (i + 1) % 4], c);
        DrawLine(corners[i], corners[4 + i], c);
    }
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
