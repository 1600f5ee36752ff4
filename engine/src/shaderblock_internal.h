// What the shader-map reader and writer share with the blocks.
#pragma once

#include "engine/shadermap.h"

#include <cstdint>

// Why a connection was refused, or that it was made.
enum class nShaderConnect : int32_t { kOk, kBadIndex, kBadType, kCycle };

// SetInput, telling why it refused.
nShaderConnect TryConnect(nShaderBlock& block, int32_t i, nShaderBlock* input);

// The block's output type had its inputs the given types (none for an
// unconnected one); the graph below is not walked.
int32_t ShaderOutputTypeFrom(const nShaderBlock& block, const int32_t* input_types);
