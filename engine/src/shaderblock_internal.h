// What the shader-map reader and writer share with the blocks.
#pragma once

#include "engine/shadermap.h"

#include <cstdint>

// The block's output type had its inputs the given types (none for an
// unconnected one); the graph below is not walked.
int32_t ShaderOutputTypeFrom(const nShaderBlock& block, const int32_t* input_types);
