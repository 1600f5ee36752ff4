// The texts of a material's pass programs around its compiled sinks, and the
// choice of a light's shaders: pure functions of what they are given, no GL.
#pragma once

#include "glsl_generator.h"

#include <cstdint>

class nMaterial;
class nShaderBlock;
class nShaderMap;

// Fills a reset compile context with the program of one pass kind (forward,
// normal-depth, attributes or shadow) for the material and its shader map:
// the vertex transform, the user clip plane, the opacity with its alpha test
// or soft depth, and the pass's outputs. vertex is a Geometry Vertex block;
// skin a Geometry Skinning block, or null for a material that is not
// skinned. Without discard_tests the clip plane and the alpha tests are left
// out (for draws where none of them can discard), under a key of its own.
void GenerateMaterialPass(GL3_ShaderCompileContext& context, int32_t pass,
                          const nMaterial& material, const nShaderBlock* vertex,
                          const nShaderBlock* skin, bool discard_tests = true);

// Whether the material's opacity is its opacity value alone (parameter 5,
// which a draw uploads as the item's alpha times the material's opacity),
// or it has none, without soft depth: then a draw that uploads an opacity of 1 or
// more, with no clip plane, cannot discard through the tests, whose
// dither and threshold never exceed 1.
bool DiscardTestsCanBeLeftOut(const nMaterial& material);

// The opacity graph a particle's shadow program tests, whatever graph its
// material has (the particles' colour passes draw from the material's
// stages): the opacity stage's texel alpha where there is one, times the
// material's opacity with the emitter's alpha, times the particle's own
// opacity, which comes with its colour. Null when memory runs out; the
// caller owns the map.
nShaderMap* BuildParticleOpacityMap(const nMaterial& material);

// Fills a reset compile context with the shadow program of the material's
// particles, whose opacity is the graph given: a puff casts a shadow of its
// own shape, and none where it is faint or clear.
void GenerateParticleShadowPass(GL3_ShaderCompileContext& context, const nMaterial& material,
                                const nShaderMap& opacity, const nShaderBlock* vertex);

// The alpha-test threshold as the program compares against it: the
// material's value within [0.01, 1.0] (0.01 for NaN), six decimals.
std::string FormatAlphaThreshold(float threshold);

// What the light-shader choice reads of a light and of the renderer.
struct nLightShaderQuery {
    int32_t type = 0;
    int32_t shadow = 0;
    float specular_intensity = 0.0f;
    bool projection = false;
    bool volumetric = false;
    // The renderer's ShadowMapping and LinearShadow effects.
    bool shadow_mapping = false;
    bool linear_shadow = false;
    // The light's own library shader; null or empty for a core one.
    const char* shader = nullptr;
};

// Library names; null where the light gets none.
struct nLightShaderNames {
    const char* light = nullptr;
    const char* volumetric = nullptr;
    // Whether the light is laid over the frame by its program's alpha
    // ("PMap"): only a program that writes a cover there can be; the other
    // core programs write alpha 1 and would erase what is lit already.
    bool blend_by_alpha = false;
};

nLightShaderNames ChooseLightShaders(const nLightShaderQuery& query);
