// The shader-block graph of a material authored without one: each active
// texture stage becomes a texture and sampler branch fed by its UV source,
// and the branches are combined per channel the way the fixed-function
// path combines the stages.
#include "engine/material.h"
#include "engine/shadermap.h"
#include "foundation/log.h"

#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Swizzle and build selectors.
constexpr int32_t kX = 1, kY = 2, kZ = 3, kW = 4;
constexpr int32_t kBuildOne = 1, kBuildX = 2, kBuildY = 3, kBuildZ = 4;

// The blocks of one conversion. A block whose connection was refused would
// otherwise be lost: what no root reaches is deleted at the end.
class nConversion {
public:
    explicit nConversion(const nMaterial& material) : m_material(material) {}
    ~nConversion() {
        for (nShaderBlock* block : m_made)
            if (!m_kept.count(block)) delete block;
    }
    nConversion(const nConversion&) = delete;
    nConversion& operator=(const nConversion&) = delete;

    template <class Block, class... Args> Block* Make(Args&&... args) {
        Block* block = new (std::nothrow) Block(std::forward<Args>(args)...);
        if (block) m_made.push_back(block);
        return block;
    }
    // The active, textured stage of the channel, or null.
    const nTextureStage* Stage(int32_t channel) const {
        return m_material.GetChannelStage(channel, true);
    }
    bool HasFlag(uint32_t flag) const { return m_material.HasFlag(flag); }
    void Keep(const nShaderMap& map) {
        nList<nShaderBlock*> reached;
        map.CollectAllBlocks(reached, m_kept);
    }

private:
    const nMaterial& m_material;
    std::vector<nShaderBlock*> m_made;
    std::unordered_set<const nShaderBlock*> m_kept;
};

nShaderBlock* BuildUVSource(nConversion& build, const nTextureStage& stage, nShaderBlock* normal) {
    switch (stage.uv_source) {
    case 0: return build.Make<nConstantShaderBlock>(0.5f, 0.5f);
    case kUVSourceUVMap: return build.Make<nGeometryUVShaderBlock>(stage.uv_map_index);
    case kUVSourceLocalNormal: {
        // Sphere map: the view-space normal packed into [0;1].
        nShaderBlock* n = normal ? normal : build.Make<nGeometryNormalShaderBlock>();
        auto* view_normal =
            build.Make<nMulOperatorShaderBlock>(build.Make<nNormalViewMatrixShaderBlock>(), n);
        return build.Make<nSwizzleShaderBlock>(
            build.Make<nPackVectorToColorShaderBlock>(view_normal), kX, kY);
    }
    case kUVSourceFrontMap: {
        // Screen map: the fragment's position over the viewport, flipped.
        auto* size = build.Make<nSwizzleShaderBlock>(build.Make<nViewportShaderBlock>(), kZ, kW);
        auto* screen =
            build.Make<nDivOperatorShaderBlock>(build.Make<nScreenUVShaderBlock>(), size);
        nShaderBlock* uv = build.Make<nMulOperatorShaderBlock>(
            build.Make<nConstantShaderBlock>(1.0f, -1.0f), screen);
        if (stage.channel == kChannelReflection && normal) {
            auto* offset =
                build.Make<nMulOperatorShaderBlock>(build.Make<nSwizzleShaderBlock>(normal, kX, kY),
                                                    build.Make<nConstantShaderBlock>(0.01f, 0.01f));
            uv = build.Make<nAddOperatorShaderBlock>(uv, offset);
        }
        return uv;
    }
    default: return nullptr;
    }
}

nShaderBlock* BuildStageShaderBranch(nConversion& build, const nTextureStage& stage,
                                     nShaderBlock* normal) {
    auto* texture = build.Make<nTextureShaderBlock>(stage.texture.Get());
    nShaderBlock* sampler = build.Make<nSampler2dShaderBlock>(
        texture, BuildUVSource(build, stage, normal), stage.wrap_u ? 1 : 0, stage.wrap_v ? 1 : 0);
    if (stage.channel != kChannelNormal) return sampler;
    auto* unpacked = build.Make<nUnpackColorToVectorShaderBlock>(
        build.Make<nSwizzleShaderBlock>(sampler, kX, kY, kZ));
    if (!build.HasFlag(kMaterialNormalMapTangent)) return unpacked;
    return build.Make<nMulOperatorShaderBlock>(build.Make<nGeometryTangentFrameShaderBlock>(),
                                               unpacked);
}

} // namespace

nShaderMap* nMaterial::BuildShaderTreeFromFixedFunction() {
    nShaderMap* map = new (std::nothrow) nShaderMap();
    if (!map) {
        *g_log << "[!] "
               << "Failed to allocate conversion render map.\n";
        return nullptr;
    }
    nConversion build(*this);
    auto branch = [&build](const nTextureStage* stage, nShaderBlock* normal) {
        return BuildStageShaderBranch(build, *stage, normal);
    };

    nShaderBlock* normal = nullptr;
    if (const nTextureStage* stage = build.Stage(kChannelNormal))
        normal = build.Make<nNormalizeOperatorShaderBlock>(branch(stage, nullptr));
    else
        normal = build.Make<nGeometryNormalShaderBlock>();

    const nTextureStage* blend = build.Stage(kChannelBlendRGB);
    nShaderBlock* diffuse = nullptr;
    if (const nTextureStage* stage = build.Stage(kChannelDiffuse)) {
        diffuse = branch(stage, normal);
        if (blend) {
            auto* weight =
                build.Make<nSwizzleShaderBlock>(build.Make<nGeometryVertexColorShaderBlock>(), kX);
            diffuse = build.Make<nMixOperatorShaderBlock>(branch(blend, normal), diffuse, weight);
        }
    } else {
        diffuse = build.Make<nMaterialParamShaderBlock>(0);
    }

    nShaderBlock* vertex_colour = nullptr;
    if (!blend && HasFlag(kMaterialVertexColor)) {
        vertex_colour = build.Make<nGeometryVertexColorShaderBlock>();
        auto* rgb1 = build.Make<nBuildShaderBlock>(vertex_colour, kBuildX, vertex_colour, kBuildY,
                                                   vertex_colour, kBuildZ, nullptr, kBuildOne);
        diffuse = build.Make<nMulOperatorShaderBlock>(diffuse, rgb1);
    }
    if (const nTextureStage* stage = build.Stage(kChannelDecal)) {
        nShaderBlock* decal = branch(stage, normal);
        diffuse = build.Make<nMixOperatorShaderBlock>(decal, diffuse,
                                                      build.Make<nSwizzleShaderBlock>(decal, kW));
    }
    if (const nTextureStage* stage = build.Stage(kChannelLightmap))
        diffuse = build.Make<nMulOperatorShaderBlock>(diffuse, branch(stage, normal));

    const nTextureStage* self = build.Stage(kChannelSelfIllum);
    nShaderBlock* constant = self ? branch(self, normal) : build.Make<nMaterialParamShaderBlock>(2);
    const nTextureStage* specular_stage = build.Stage(kChannelSpecular);
    nShaderBlock* specular =
        specular_stage ? branch(specular_stage, normal) : build.Make<nMaterialParamShaderBlock>(1);

    // An operator the renderer does not know adds nothing: its branch is
    // not built at all.
    if (const nTextureStage* stage = build.Stage(kChannelReflection)) {
        if (stage->op == kStageOperatorNone || stage->op == kStageOperatorAdd)
            constant = build.Make<nAddOperatorShaderBlock>(constant, branch(stage, normal));
        else if (stage->op == kStageOperatorMultiply)
            diffuse = build.Make<nMulOperatorShaderBlock>(diffuse, branch(stage, normal));
    }

    nShaderBlock* glossiness = nullptr;
    if (const nTextureStage* stage = build.Stage(kChannelGlossiness))
        glossiness = build.Make<nSwizzleShaderBlock>(branch(stage, normal), kX);
    else
        glossiness = build.Make<nMaterialParamShaderBlock>(4);
    nShaderBlock* opacity = nullptr;
    if (const nTextureStage* stage = build.Stage(kChannelOpacity))
        opacity = build.Make<nSwizzleShaderBlock>(branch(stage, normal), kW);
    else
        opacity = build.Make<nMaterialParamShaderBlock>(5);
    if (vertex_colour)
        opacity = build.Make<nMulOperatorShaderBlock>(
            opacity, build.Make<nSwizzleShaderBlock>(vertex_colour, kW));

    map->SetRoot(kShaderChannelNormal, normal);
    map->SetRoot(kShaderChannelDiffuse, diffuse);
    map->SetRoot(kShaderChannelSpecular, specular);
    map->SetRoot(kShaderChannelGlossiness, glossiness);
    map->SetRoot(kShaderChannelConstant, constant);
    map->SetRoot(kShaderChannelOpacity, opacity);
    build.Keep(*map);
    return map;
}
