// Passes the frame already calls in their places, drawn by work still to
// come: until then each leaves the frame as it finds it. The deferred
// lighting fills the lit image (lights, fog), the ambient
// occlusion darkens it, the effect chain and the reduced-size copy take it
// further, and the debug drawing adds its lines and overlays.
#include "gl3_renderer.h"
#include "gl3_shader.h"

#include "engine/texture.h"

// The ambient term overwrites the whole lit image: without it the image
// holds nothing of the G-buffer and the final blit shows only the clear.
// The program reads the ambient colour from the light model the frame set.
void nGL3Renderer::RenderAmbientPass() {
    nGL3Shader* program = GetCoreShader(kCoreAmbient);
    if (!program || !program->GetProgram()) return;
    const uint32_t name = program->GetProgram();
    UseDrawProgram(program);
    const auto data = [this](int slot) -> nRenderData* {
        const nTexture* map = m_render_maps[slot].Get();
        return map ? map->GetRenderData() : nullptr;
    };
    BindSamplerUniform(name, 0, data(kMapAttr1), "gbuffer1");
    BindSamplerUniform(name, 1, data(kMapAttr3), "gbuffer3");
    const int32_t at = GetDrawLocations(program).inverse_buffer_size;
    if (at >= 0) m_gl.glUniform2fARB(at, m_inverse_map_size.x, m_inverse_map_size.y);
    DrawFullScreenQuad(false, 1.0f, 1.0f, 1.0f, 1.0f);
    ReleaseTextureUnits(0);
}

// Lighting: every visible light (through ForEachVisibleLight) with its
// shadow maps, then fog.
void nGL3Renderer::RenderLights() {}
void nGL3Renderer::RenderFogPass() {}
void nGL3Renderer::RenderShadowMaps(nLight*) {}

// Debug drawing: the queued lines, the G-buffer views and the map quads.
void nGL3Renderer::FlushLines() {}
void nGL3Renderer::DrawDebugOverlay() {}
void nGL3Renderer::DrawDebugQuad(nTexture*, float, float, float, float, bool) {}
