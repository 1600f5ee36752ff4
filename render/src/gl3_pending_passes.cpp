// Passes the frame already calls in their places, drawn by work still to
// come: until then each leaves the frame as it finds it. The deferred
// lighting fills the lit image (lights, fog), the ambient
// occlusion darkens it, the effect chain and the reduced-size copy take it
// further, and the debug drawing adds its lines and overlays.
#include "gl3_renderer.h"
#include "gl3_shader.h"

#include "engine/texture.h"


// Screen-space ambient occlusion.
void nGL3Renderer::RenderSSAO() {}

// The reduced-size copy and the effects between the lit image and the
// final blit; an effect that draws swaps source and destination.
void nGL3Renderer::RenderScaledCopy(nTexture*, float, nGL3Shader*, nTexture*) {}
void nGL3Renderer::RenderPostProcessChain(nTexture**, nTexture**) {}
