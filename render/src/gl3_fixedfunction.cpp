// Material state of the fixed-function path, and the uniforms and textures
// a material program's render map brings.
#include "gl3_renderer.h"

void nGL3Renderer::SetFixedMaterialState(nMaterial*) {}
void nGL3Renderer::SetFixedBlendState(nMaterial*) {}
bool nGL3Renderer::SetFixedTextureCombiner(nMaterial*, const nGLBatch*, float) { return true; }
void nGL3Renderer::ApplyShader(GL3_RenderMap*, const nGLBatch*, nItem*) {}
