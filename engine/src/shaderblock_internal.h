// What the shader-map reader and writer share with the blocks.
#pragma once

#include "engine/shadermap.h"

#include <cstdint>

// Why a connection was refused, or that it was made.
enum class nShaderConnect : int32_t { kOk, kBadIndex, kBadType, kCycle };

// What a connection check needs to know of the graph below the input.
class nShaderGraphQueries {
public:
    // Whether connecting input to block would close a cycle: input is block,
    // or block feeds input.
    virtual bool ClosesCycle(const nShaderBlock& block, const nShaderBlock& input) = 0;
    virtual int32_t OutputTypeOf(const nShaderBlock& input) = 0;

protected:
    ~nShaderGraphQueries() = default;
};

// SetInput, telling why it refused.
nShaderConnect TryConnect(nShaderBlock& block, int32_t i, nShaderBlock* input);
// The same with the answers about the graph below the input taken from
// queries, which may know them without walking it.
nShaderConnect TryConnect(nShaderBlock& block, int32_t i, nShaderBlock* input,
                          nShaderGraphQueries& queries);

// The block's output type had its inputs the given types (none for an
// unconnected one); the graph below is not walked.
int32_t ShaderOutputTypeFrom(const nShaderBlock& block, const int32_t* input_types);
