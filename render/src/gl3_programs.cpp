// Render maps out of a filled compile context, and the per-pass program
// caches that let materials of one graph structure share a GLSL program.
#include "gl3_programs.h"

#include "engine/material.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "gl3_renderer.h"

#include <new>
#include <string>

namespace {

// A name's location in a program; -1 for a program that did not link (the
// driver refuses the query there) or a driver without the entry.
int32_t UniformLocation(const nGLEntryPoints& gl, const nGL3Shader* program, const char* name) {
    if (!program || !program->IsLinked() || !gl.glGetUniformLocationARB) return -1;
    return gl.glGetUniformLocationARB(program->GetProgram(), name);
}

int32_t AttributeLocation(const nGLEntryPoints& gl, const nGL3Shader* program,
                          const char* name) {
    if (!program || !program->IsLinked() || !gl.glGetAttribLocation) return -1;
    return gl.glGetAttribLocation(program->GetProgram(), name);
}

const nString& MaterialName(const nMaterial* material) {
    static const nString kNoName;
    return material ? material->GetName() : kNoName;
}

// The locations the draw code and every render map of the program use: they
// cannot change while the program lives, so they are asked for once.
void FillProgramLocations(const nGLEntryPoints& gl, nGL3Shader* program) {
    program->attribute_tangent = AttributeLocation(gl, program, "attribute_tangent");
    program->attribute_bitangent = AttributeLocation(gl, program, "attribute_bitangent");
    program->skin_id = AttributeLocation(gl, program, "skin_id");
    program->skin_w = AttributeLocation(gl, program, "skin_w");
    program->alpha_threshold = UniformLocation(gl, program, "alpha_threshold");
    program->inverse_buffer_size = UniformLocation(gl, program, "inverse_buffer_size");
    program->dither_map = UniformLocation(gl, program, "dither_map");
    program->normal_depth_map = UniformLocation(gl, program, "normal_depth_map");
}

// Fills the map's slots in order; false once a used slot would be one past
// the limit.
class SlotWriter {
public:
    SlotWriter(GL3_RenderMap* map, int32_t limit) : m_map(map), m_limit(limit) {}

    bool Add(nTexture* texture, int32_t location, uint8_t wrap_u, uint8_t wrap_v) {
        // A sampler the driver dropped reads nothing and takes no unit.
        if (location == -1) return true;
        if (m_count >= m_limit) return false;
        m_map->texture[m_count] = texture;
        m_map->location[m_count] = location;
        m_map->wrap_u[m_count] = wrap_u;
        m_map->wrap_v[m_count] = wrap_v;
        ++m_count;
        return true;
    }

private:
    GL3_RenderMap* m_map;
    int32_t m_limit;
    int32_t m_count = 0;
};

bool IsUniformKind(int32_t kind) {
    switch (kind) {
    case kBlockConstant:
    case kBlockColor:
    case kBlockMaterialParam:
    case kBlockViewVector:
    case kBlockViewport:
    case kBlockNormalViewMatrix:
    case kBlockNormalMatrix:
    case kBlockModelViewMatrix:
    case kBlockModelMatrix:
    case kBlockClock: return true;
    default: return false;
    }
}

} // namespace

GL3_RenderMap::GL3_RenderMap() {
    for (int32_t i = 0; i < kSlotCount; ++i) {
        location[i] = -1;
        wrap_u[i] = 1;
        wrap_v[i] = 1;
    }
}

GL3_RenderMap::~GL3_RenderMap() = default;

int32_t GL3_RenderMap::GetSlotCount() const {
    int32_t count = 0;
    while (count < kSlotCount && location[count] != -1) ++count;
    return count;
}

GL3_RenderMap* nGL3Renderer::NewRenderMap() { return new (std::nothrow) GL3_RenderMap(); }

int32_t nGL3Renderer::GetProgramCacheSize(int32_t pass) const {
    if (pass < 0 || pass >= kProgramCacheCount) return 0;
    return static_cast<int32_t>(m_program_caches[pass].size());
}

void nGL3Renderer::FreeProgramCache(int32_t pass) {
    if (pass < 0 || pass >= kProgramCacheCount) return;
    // Maps that still name a program keep an object without GL objects: the
    // context they belonged to may be gone by the time the maps are.
    for (nSharedPtr<nGL3Shader>& program : m_program_caches[pass]) program->Free();
    m_program_caches[pass].clear();
}

GL3_RenderMap* nGL3Renderer::CompileRenderMap(int32_t pass, nMaterial* material, bool* refused) {
    if (refused) *refused = false;
    auto refuse = [&](GL3_RenderMap* map) -> GL3_RenderMap* {
        delete map;
        if (refused) *refused = true;
        return nullptr;
    };
    if (pass < 0 || pass >= kProgramCacheCount) return nullptr;
    const GL3_ShaderCompileContext& context = m_compile_context;
    const nList<GL3_ShaderBlock*>& variables = context.GetVariables();
    // The geometry has three texture-coordinate sets; a program reading
    // another would not even compile on some drivers.
    for (auto* node = variables.GetHead(); node; node = node->next) {
        const nShaderBlock* block = node->item->block;
        if (block->GetKind() != kBlockGeometryUV) continue;
        const int32_t channel = static_cast<const nGeometryUVShaderBlock*>(block)->GetChannel();
        if (channel >= 0 && channel < GL3_RenderMap::kUVChannelCount) continue;
        *g_log << "[!] "
               << "Material '" << MaterialName(material) << "' reads texture coordinates "
               << channel << "; only 0 to 2 exist. Not drawn with programs.\n";
        return refuse(nullptr);
    }

    GL3_RenderMap* map = NewRenderMap();
    if (!map) {
        *g_log << "[!] "
               << "Failed to allocate compiled GL3 render map.\n";
        return nullptr;
    }
    map->material = material;

    // The cache: one program per compile key and pass kind.
    std::vector<nSharedPtr<nGL3Shader>>& cache = m_program_caches[pass];
    const std::string& key = context.GetKey();
    const uint32_t hash = HashString(key.c_str());
    for (const nSharedPtr<nGL3Shader>& program : cache) {
        if (program->GetName().EqualsCStrHashed(key.c_str(), hash)) {
            map->program = program;
            break;
        }
    }
    if (!map->program) {
        auto* program = new (std::nothrow) nGL3Shader(this);
        const std::string vertex =
            AssembleGLSLSource(context.GetVertexDeclarations(), context.GetVertexBody());
        const std::string fragment =
            AssembleGLSLSource(context.GetFragmentDeclarations(), context.GetFragmentBody());
        nSharedPtr<nGL3Shader> held(program);
        if (program && program->Load(key.c_str(), vertex.c_str(), fragment.c_str())) {
            FillProgramLocations(GL(), program);
            cache.push_back(held);
            map->program = held;
        }
    }
    nGL3Shader* program = map->program.Get();
    // A broken program stays cached for the context's life: every material
    // that gets it says so, not only the first.
    if (program && !program->IsLinked())
        *g_log << "[!] "
               << "Material '" << MaterialName(material) << "' has no working program for pass "
               << pass << ".\n";

    const nGLEntryPoints& gl = GL();
    auto location_of = [&](const GL3_ShaderBlock* variable) {
        return UniformLocation(gl, program, variable->name.c_str());
    };
    // The G-buffer's first map is the target of the normal-depth pass and
    // means nothing to shadow maps: those passes read no texture there.
    const bool gbuffer_readable = pass != kPassNormalDepth && pass != kPassShadow;
    const int32_t slot_limit = GetProgramTextureSlots();
    SlotWriter slots(map, slot_limit);
    bool fits = true;
    for (auto* node = variables.GetHead(); node && fits; node = node->next) {
        const GL3_ShaderBlock* variable = node->item;
        const nShaderBlock* block = variable->block;
        switch (block->GetKind()) {
        case kBlockGeometryUV:
            map->uv_used[static_cast<const nGeometryUVShaderBlock*>(block)->GetChannel()] = 1;
            break;
        case kBlockRenderBuffer:
            if (static_cast<const nRenderBufferShaderBlock*>(block)->GetBuffer() != 0) break;
            fits = slots.Add(gbuffer_readable ? GetProgramRenderMap("attr0_map") : nullptr,
                             location_of(variable), 1, 1);
            break;
        case kBlockSampler2d: {
            const nShaderBlock* input = block->GetInput(0);
            if (!input || input->GetKind() != kBlockTexture) break;
            const GL3_ShaderBlock* texture = context.FindVariable(input);
            if (!texture) break;
            const auto* sampler = static_cast<const nSampler2dShaderBlock*>(block);
            fits = slots.Add(static_cast<const nTextureShaderBlock*>(input)->GetTexture(),
                             location_of(texture), sampler->GetWrapU(), sampler->GetWrapV());
            break;
        }
        default: break;
        }
    }

    for (auto* node = variables.GetHead(); node && fits; node = node->next) {
        const GL3_ShaderBlock* variable = node->item;
        const nShaderBlock* block = variable->block;
        const int32_t kind = block->GetKind();
        if (!IsUniformKind(kind)) continue;
        if (kind == kBlockMaterialParam &&
            static_cast<const nMaterialParamShaderBlock*>(block)->GetParameter() != 5)
            continue;
        auto* record = new (std::nothrow) GL3_ShaderUniform();
        if (!record) continue;
        record->kind = kind;
        record->type = variable->type;
        record->location = location_of(variable);
        const nVector* value = nullptr;
        if (kind == kBlockConstant)
            value = &static_cast<const nConstantShaderBlock*>(block)->GetValue();
        if (kind == kBlockColor) value = &static_cast<const nColorShaderBlock*>(block)->GetColor();
        if (value) {
            record->value[0] = value->x;
            record->value[1] = value->y;
            record->value[2] = value->z;
            record->value[3] = value->w;
        }
        if (kind == kBlockMaterialParam) record->skip = 0;
        map->uniforms.Add(record);
    }

    if (fits)
        fits = slots.Add(GetAlphaTestDither(), program ? program->dither_map : -1, 1, 1);
    if (fits)
        fits = slots.Add(GetProgramRenderMap("attr0_map"),
                         program ? program->normal_depth_map : -1, 1, 1);
    if (!fits) {
        *g_log << "[!] "
               << "Material '" << MaterialName(material) << "' needs more than " << slot_limit
               << " textures in pass " << pass
               << ". Not drawn with programs.\n";
        return refuse(map);
    }
    return map;
}
