// A "ShaderMap" document of one long chain of blocks: blocks 0 to n - 1 of
// one kind with one input (Normalize unless told), each fed by the next, over
// a block n of a kind without inputs (View Vector unless told). Documents nest
// too shallow to hold such a chain as one branch, so every link is a branch
// of its own, listed under an input of the Normal root that has no room for
// them (each is read and connected all the same); the Diffuse root is block
// 0 fed by block 1. The links may be listed from the top of the chain down
// or from its bottom up.
#pragma once

#include <string>

enum class nChainOrder { kFromTop, kFromBottom };

inline std::string ShaderChainDocument(int blocks, nChainOrder order,
                                       const std::string& link_type = "Normalize",
                                       const std::string& end_type = "View Vector") {
    std::string text = "<NML=1.0>\n<ShaderMap=<Map=";
    for (int i = 0; i < blocks; ++i) text += "<Entry=<Type=\"" + link_type + "\">>";
    text += "<Entry=<Type=\"" + end_type + "\">><Entry=<Type=\"Normalize\">>>";
    // Block i + 1 fed by block i + 2, for i from 0 to blocks - 2.
    auto link = [](int i) {
        return "<Block=<Index=" + std::to_string(i + 1) + "><Input=<Block=<Index=" +
               std::to_string(i + 2) + ">>>>";
    };
    text += "<Normal=<Block=<Index=" + std::to_string(blocks + 1) + "><Input=<None>";
    if (order == nChainOrder::kFromTop)
        for (int i = 0; i + 1 < blocks; ++i) text += link(i);
    else
        for (int i = blocks - 2; i >= 0; --i) text += link(i);
    text += ">>><Diffuse=<Block=<Index=0><Input=<Block=<Index=1>>>>>>\n";
    return text;
}
