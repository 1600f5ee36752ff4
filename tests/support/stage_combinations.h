// Materials authored with texture stages only, in the combinations whose
// converted graphs the renderer tests compile: each channel alone through
// each UV source under each flag set, and every channel at once (in two
// halves of six stages) under each flag set and reflection operator.
#pragma once

#include "engine/material.h"
#include "engine/vantor.h"

#include <cstdint>
#include <string>
#include <vector>

// Textures for the stages, named after their index.
class nStageTextures {
public:
    nTexture* Get(int i) {
        while (static_cast<int>(textures_.size()) <= i) {
            auto* t = new nTexture(&engine_);
            t->SetName(nString(("stage" + std::to_string(textures_.size())).c_str()));
            textures_.emplace_back(t);
        }
        return textures_[static_cast<size_t>(i)].Get();
    }

private:
    nVantor engine_;
    std::vector<nSharedPtr<nTexture>> textures_;
};

struct nStageCombination {
    struct Stage {
        int32_t channel;
        int texture;
        int32_t uv_source;
        uint8_t uv_map_index;
        int32_t op;
    };
    std::string name;
    uint32_t flags = 0;
    std::vector<Stage> stages;

    // The material takes the flags and the stages; false when a stage
    // finds no room.
    bool ApplyTo(nMaterial& material, nStageTextures& textures) const {
        material.SetFlags(flags);
        for (const Stage& s : stages) {
            nTextureStage* stage = material.AddStage(s.channel, textures.Get(s.texture),
                                                     s.uv_source, s.uv_map_index);
            if (!stage) return false;
            stage->uv_source = s.uv_source;
            stage->op = s.op;
        }
        return true;
    }
};

inline std::vector<nStageCombination> AllStageCombinations() {
    const int32_t channels[] = {kChannelDiffuse,    kChannelDecal,      kChannelOpacity,
                                kChannelSpecular,   kChannelGlossiness, kChannelNormal,
                                kChannelReflection, kChannelSelfIllum,  kChannelLightmap,
                                kChannelBlendRGB};
    const uint32_t flag_sets[] = {0, kMaterialVertexColor, kMaterialNormalMapTangent,
                                  kMaterialVertexColor | kMaterialNormalMapTangent};
    std::vector<nStageCombination> all;
    // Each channel alone (with a diffuse stage beside the ones that modify
    // it).
    for (int32_t channel : channels) {
        for (int32_t uv_source = 0; uv_source <= 3; ++uv_source) {
            for (uint32_t flags : flag_sets) {
                nStageCombination c;
                c.name = "channel " + std::to_string(channel) + " uv " +
                         std::to_string(uv_source) + " flags " + std::to_string(flags);
                c.flags = flags;
                if (channel == kChannelBlendRGB || channel == kChannelDecal)
                    c.stages.push_back({kChannelDiffuse, 0, kUVSourceUVMap, 0, kStageOperatorNone});
                c.stages.push_back({channel, 1, uv_source, 1, kStageOperatorNone});
                all.push_back(c);
            }
        }
    }
    // Every channel at once (six stages at most: two materials share them),
    // with a normal map feeding the sphere and screen maps.
    const std::vector<int32_t> halves[2] = {{kChannelNormal, kChannelDiffuse, kChannelDecal,
                                             kChannelOpacity, kChannelSpecular, kChannelGlossiness},
                                            {kChannelNormal, kChannelDiffuse, kChannelReflection,
                                             kChannelSelfIllum, kChannelLightmap,
                                             kChannelBlendRGB}};
    for (uint32_t flags : flag_sets) {
        for (int32_t op : {kStageOperatorNone, kStageOperatorMultiply, kStageOperatorAdd}) {
            for (int32_t uv_source = 0; uv_source <= 3; ++uv_source) {
                for (int half = 0; half < 2; ++half) {
                    nStageCombination c;
                    c.name = "all, flags " + std::to_string(flags) + " op " + std::to_string(op) +
                             " uv " + std::to_string(uv_source) + " second half " +
                             std::to_string(half);
                    c.flags = flags;
                    for (int32_t channel : halves[half])
                        c.stages.push_back(
                            {channel, channel,
                             channel == kChannelNormal ? kUVSourceUVMap : uv_source, 2,
                             channel == kChannelReflection ? op : kStageOperatorNone});
                    all.push_back(c);
                }
            }
        }
    }
    return all;
}
