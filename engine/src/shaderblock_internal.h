// What the shader-map reader and writer share with the blocks.
#pragma once

#include "engine/shadermap.h"

#include <cstdint>
#include <vector>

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

// Whether block lies below from, walking the inputs depth first with stack
// (emptied first); first_visit(b) tells whether b is met for the first time
// in this walk, so that shared blocks are walked once.
template <class FirstVisit>
bool LiesBelow(const nShaderBlock& from, const nShaderBlock* block,
               std::vector<const nShaderBlock*>& stack, FirstVisit first_visit) {
    stack.assign(1, &from);
    while (!stack.empty()) {
        const nShaderBlock* current = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < current->GetInputCount(); ++i) {
            const nShaderBlock* input = current->GetInput(i);
            if (!input) continue;
            if (input == block) return true;
            if (first_visit(input)) stack.push_back(input);
        }
    }
    return false;
}

// The block's output type had its inputs the given types (none for an
// unconnected one); the graph below is not walked.
int32_t ShaderOutputTypeFrom(const nShaderBlock& block, const int32_t* input_types);
