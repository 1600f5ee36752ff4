// Compiled render maps: what a material needs to draw one pass kind with a
// GLSL program of the renderer's program caches (the program, the textures
// for texture units 0 to 5 with the sampler uniforms that read them, the
// texture-coordinate channels to enable, the uniforms set at every draw).
// Programs are shared between materials whose graphs give the same compile
// key; each material keeps its own maps.
#pragma once

#include "engine/texture.h"
#include "foundation/containers.h"
#include "foundation/shared.h"
#include "gl3_shader.h"
#include "glsl_generator.h"

#include <cstdint>
#include <memory>
#include <vector>

class nMaterial;

// The pass kinds of the deferred path that have a program cache; materials
// compile kinds 0, 2, 3 and 5.
enum nGL3PassKind : int32_t {
    kPassForward = 0,
    kPassNormalDepth = 2,
    kPassAttributes = 3,
    kPassShadow = 5,
};
constexpr int32_t kProgramCacheCount = 6;

// One value the draw code sets before drawing with a render map.
class GL3_ShaderUniform : public nLinkedListEntryId {
public:
    // The kind of the block whose variable this is.
    int32_t kind = 0;
    // Only a material's opacity parameter is uploaded from the material;
    // every other record with this set keeps its defaults.
    int32_t skip = 1;
    int32_t type = kShaderValueNone;
    int32_t location = -1;
    float value[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

class GL3_RenderMap {
public:
    // Six texture stages, the alpha test's dither and the soft depth's
    // normal-depth map take eight; graphs may sample more where the driver
    // has the units (GetProgramTextureSlots).
    static constexpr int32_t kSlotCount = 16;
    static constexpr int32_t kUVChannelCount = 3;

    GL3_RenderMap();
    ~GL3_RenderMap();
    GL3_RenderMap(const GL3_RenderMap&) = delete;
    GL3_RenderMap& operator=(const GL3_RenderMap&) = delete;

    // Belongs to a program cache; the map's reference keeps the object
    // readable after the cache lets go of it (its GL objects are released
    // with the cache, leaving a program that is not linked). Null when none
    // could be made.
    nSharedPtr<nGL3Shader> program;
    const nMaterial* material = nullptr;
    // Slot i is bound to texture unit i. A slot whose location is -1 is
    // empty and ends the list; a used slot without a texture binds none to
    // its unit (its sampler then reads black instead of whatever the unit
    // held).
    nWeakPtr<nTexture> texture[kSlotCount];
    int32_t location[kSlotCount];
    // 1 repeats, 0 clamps.
    uint8_t wrap_u[kSlotCount];
    uint8_t wrap_v[kSlotCount];
    uint8_t uv_used[kUVChannelCount] = {};
    // GL3_ShaderUniform records, in the order their variables were emitted.
    nLinkedListId uniforms;

    // Used slots: those before the first empty one.
    int32_t GetSlotCount() const;
};
