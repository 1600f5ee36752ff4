// Shader blocks for tests: a keeper that owns what a test makes, each once,
// however the blocks are connected.
#pragma once

#include "engine/shadermap.h"

#include <memory>
#include <utility>
#include <vector>

class nTestBlocks {
public:
    template <class Block, class... Args> Block* Make(Args&&... args) {
        auto* block = new Block(std::forward<Args>(args)...);
        owned_.emplace_back(block);
        return block;
    }
    // A parameterless block of the given output type.
    nShaderBlock* Of(int32_t type) {
        switch (type) {
        case kShaderValueFloat: return Make<nClockShaderBlock>();
        case kShaderValueVec2: return Make<nScreenUVShaderBlock>();
        case kShaderValueVec3: return Make<nViewVectorShaderBlock>();
        case kShaderValueVec4: return Make<nViewportShaderBlock>();
        case kShaderValueMat3: return Make<nNormalMatrixShaderBlock>();
        case kShaderValueMat4: return Make<nModelMatrixShaderBlock>();
        case kShaderValueTexture: return Make<nTextureShaderBlock>();
        default: return Make<nConstantShaderBlock>();
        }
    }

private:
    std::vector<std::unique_ptr<nShaderBlock>> owned_;
};
