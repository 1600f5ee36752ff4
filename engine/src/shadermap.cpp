// The shader map: seven channel roots owning the blocks they reach.
#include "engine/shadermap.h"

#include "foundation/nml.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

const char* const nShaderMap::kRootNames[nShaderMap::kRootCount] = {
    "Normal", "Diffuse", "Modulate", "Specular", "Glossiness", "Constant", "Opacity"};

nShaderMap::nShaderMap() = default;

nShaderMap::~nShaderMap() { DeleteBlocks(); }

void nShaderMap::CollectBlocks(nList<nShaderBlock*>& list, nShaderBlock* block) {
    if (!block) return;
    std::unordered_set<const nShaderBlock*> listed;
    for (auto* node = list.GetHead(); node; node = node->next) listed.insert(node->item);
    CollectBlocks(list, listed, block);
}

void nShaderMap::CollectBlocks(nList<nShaderBlock*>& list,
                               std::unordered_set<const nShaderBlock*>& listed,
                               nShaderBlock* block) {
    if (!block || listed.count(block)) return;
    // Post-order without recursion: graphs may be as deep as they have blocks.
    std::vector<std::pair<nShaderBlock*, int32_t>> stack{{block, 0}};
    while (!stack.empty()) {
        auto& [current, next_input] = stack.back();
        if (next_input < current->GetInputCount()) {
            nShaderBlock* input = current->GetInput(next_input++);
            if (input && !listed.count(input)) stack.emplace_back(input, 0);
            continue;
        }
        // A block shared by two inputs of one block may be pushed twice.
        if (listed.insert(current).second) list.InsertAfter(current);
        stack.pop_back();
    }
}

void nShaderMap::CollectAllBlocks(nList<nShaderBlock*>& list,
                                  std::unordered_set<const nShaderBlock*>& listed) const {
    for (nShaderBlock* root : m_roots) CollectBlocks(list, listed, root);
}

void nShaderMap::DeleteBlocks() {
    nList<nShaderBlock*> blocks;
    std::unordered_set<const nShaderBlock*> listed;
    CollectAllBlocks(blocks, listed);
    for (nShaderBlock*& root : m_roots) root = nullptr;
    for (auto* node = blocks.GetHead(); node; node = node->next) delete node->item;
}

nShaderBlock* nShaderMap::GetRoot(int32_t channel) const {
    return channel >= 0 && channel < kRootCount ? m_roots[channel] : nullptr;
}

void nShaderMap::SetRoot(int32_t channel, nShaderBlock* block) {
    if (channel >= 0 && channel < kRootCount) m_roots[channel] = block;
}

bool nShaderMap::IsEmpty() const {
    for (const nShaderBlock* root : m_roots)
        if (root) return false;
    return true;
}

bool nShaderMap::HasSameGraph(const nShaderMap& other) const {
    nMetaTag* a = Serialize(nullptr);
    nMetaTag* b = other.Serialize(nullptr);
    std::string text_a;
    std::string text_b;
    const bool same = a && b && FormatMetaTag(nullptr, a, 0, text_a) &&
                      FormatMetaTag(nullptr, b, 0, text_b) && text_a == text_b;
    delete a;
    delete b;
    return same;
}
