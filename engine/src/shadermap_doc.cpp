// The "ShaderMap" tag of material documents. Every distinct block is written
// once, as an entry of "Map", and each channel holds a branch of block
// indices; the inputs of a block are written where the branches first reach
// it, so shared blocks come back shared.
#include "engine/material.h"
#include "engine/shadermap.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "shaderblock_internal.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// How many blocks deep a channel's branch may reach. Each level nests two
// tags, and documents nest at most kMetaTagMaxDepth tags (a material inside
// a geometry inside its document included): a deeper graph could be written
// but never read again.
constexpr int32_t kMaxBranchDepth = 100;

constexpr char kSwizzleLetters[] = "nxyzw";
constexpr char kBuildLetters[] = "01xyzw";

using nBlockArray = std::vector<nShaderBlock*>;

// The connections one read makes, checked as SetInput checks them without
// walking the graph below each input: a long chain would otherwise be walked
// once per link. The read keeps, for each block it connects, the blocks it
// feeds, and its output type until something below it changes.
class nReadGraph final : public nShaderGraphQueries {
public:
    // TryConnect, keeping what the read knows up to date.
    nShaderConnect Connect(nShaderBlock& block, int32_t i, nShaderBlock* input) {
        nShaderBlock* old = block.GetInput(i);
        const nShaderConnect result = TryConnect(block, i, input, *this);
        if (result != nShaderConnect::kOk) return result;
        Node& node = NodeOf(&block);
        if (old) RemoveFeed(NodeOf(old), node, i);
        if (input) AddFeed(NodeOf(input), node, &block, i);
        MarkStale(&block);
        return result;
    }

    bool ClosesCycle(const nShaderBlock& block, const nShaderBlock& input) override {
        if (&input == &block) return true;
        // A block that feeds nothing is below no other, and a block without
        // inputs has nothing below it.
        if (NodeOf(&block).first_feed < 0 || !HasInputs(input)) return false;
        const uint32_t walk = ++m_walk;
        return LiesBelow(input, &block, m_stack, [this, walk](const nShaderBlock* below) {
            Node& seen = NodeOf(below);
            if (seen.walk == walk) return false;
            seen.walk = walk;
            return true;
        });
    }

    // Room for the blocks of a map about to be read.
    void Reserve(size_t blocks) { m_nodes.reserve(m_nodes.size() + blocks); }

    int32_t OutputTypeOf(const nShaderBlock& input) override {
        // Stale types are worked out again bottom up, each block once.
        m_stack.assign(1, &input);
        while (!m_stack.empty()) {
            const nShaderBlock* current = m_stack.back();
            Node& node = NodeOf(current);
            if (!node.stale) {
                m_stack.pop_back();
                continue;
            }
            int32_t types[nShaderBlock::kMaxInputs] = {kShaderValueNone, kShaderValueNone,
                                                       kShaderValueNone, kShaderValueNone};
            bool ready = true;
            for (int32_t k = 0; k < current->GetInputCount(); ++k) {
                const nShaderBlock* below = current->GetInput(k);
                if (!below) continue;
                const Node& typed = NodeOf(below);
                if (typed.stale) {
                    m_stack.push_back(below);
                    ready = false;
                }
                types[k] = typed.type;
            }
            if (!ready) continue;
            node.type = ShaderOutputTypeFrom(*current, types);
            node.stale = false;
            m_stack.pop_back();
        }
        return NodeOf(&input).type;
    }

private:
    // One input fed by a block, in a list of the block's feeds.
    struct Feed {
        const nShaderBlock* block;
        int32_t previous;
        int32_t next;
    };
    struct Node {
        // The first of the inputs this block feeds, or -1.
        int32_t first_feed = -1;
        // The feed of each of this block's inputs, or -1.
        int32_t feed_of_input[nShaderBlock::kMaxInputs] = {-1, -1, -1, -1};
        int32_t type = kShaderValueNone;
        // Every block a stale block feeds is stale too.
        bool stale = true;
        uint32_t walk = 0;
    };

    Node& NodeOf(const nShaderBlock* block) { return m_nodes[block]; }

    static bool HasInputs(const nShaderBlock& block) {
        for (int32_t k = 0; k < block.GetInputCount(); ++k)
            if (block.GetInput(k)) return true;
        return false;
    }

    void AddFeed(Node& input, Node& node, const nShaderBlock* block, int32_t i) {
        int32_t feed = m_free_feed;
        if (feed >= 0) {
            m_free_feed = m_feeds[static_cast<size_t>(feed)].next;
        } else {
            feed = static_cast<int32_t>(m_feeds.size());
            m_feeds.emplace_back();
        }
        m_feeds[static_cast<size_t>(feed)] = {block, -1, input.first_feed};
        if (input.first_feed >= 0) m_feeds[static_cast<size_t>(input.first_feed)].previous = feed;
        input.first_feed = feed;
        node.feed_of_input[i] = feed;
    }

    // Forgets that input i of the node's block was fed by input's block.
    void RemoveFeed(Node& input, Node& node, int32_t i) {
        const int32_t feed = node.feed_of_input[i];
        node.feed_of_input[i] = -1;
        if (feed < 0) return;
        const Feed& gone = m_feeds[static_cast<size_t>(feed)];
        if (gone.previous >= 0)
            m_feeds[static_cast<size_t>(gone.previous)].next = gone.next;
        else
            input.first_feed = gone.next;
        if (gone.next >= 0) m_feeds[static_cast<size_t>(gone.next)].previous = gone.previous;
        m_feeds[static_cast<size_t>(feed)].next = m_free_feed;
        m_free_feed = feed;
    }

    void MarkStale(const nShaderBlock* block) {
        m_marking.assign(1, block);
        while (!m_marking.empty()) {
            Node& node = NodeOf(m_marking.back());
            m_marking.pop_back();
            // What a stale block feeds is stale already.
            if (node.stale) continue;
            node.stale = true;
            for (int32_t feed = node.first_feed; feed >= 0;
                 feed = m_feeds[static_cast<size_t>(feed)].next)
                m_marking.push_back(m_feeds[static_cast<size_t>(feed)].block);
        }
    }

    std::unordered_map<const nShaderBlock*, Node> m_nodes;
    std::vector<Feed> m_feeds;
    int32_t m_free_feed = -1;
    std::vector<const nShaderBlock*> m_stack;
    std::vector<const nShaderBlock*> m_marking;
    uint32_t m_walk = 0;
};

// One read: the arrays of every "Map" met, so the blocks no channel reaches
// can be released at the end.
struct nMapReader {
    nVantor* engine;
    std::vector<std::unique_ptr<nBlockArray>> arrays;
    nReadGraph graph;
};

// An int parameter from an int tag; anything else keeps the block's value.
template <class Block>
void ReadIntInto(const nMetaTag* param, const char* path, Block* block,
                 int32_t (Block::*get)() const, void (Block::*set)(int32_t)) {
    int32_t value = (block->*get)();
    if (const nMetaTag* tag = param->GetTypedTag(path, kVariantInt)) tag->GetValue().GetInt(&value);
    (block->*set)(value);
}

// From a bool tag or an int tag (non-zero repeats); missing keeps the value.
void ReadWrap(const nMetaTag* param, const char* path, uint8_t* out) {
    const nMetaTag* tag = param->GetTag(path);
    if (!tag) return;
    bool flag = false;
    int32_t value = 0;
    if (tag->GetValueType() == kVariantBool && tag->GetValue().GetBool(&flag))
        *out = flag ? 1 : 0;
    else if (tag->GetValueType() == kVariantInt && tag->GetValue().GetInt(&value))
        *out = value != 0 ? 1 : 0;
}

// Selectors from a mask of up to four letters of alphabet; the first letter
// outside it ends the mask with an error. Selectors not read keep theirs.
template <class Block>
void ReadMask(const nMetaTag* param, const char* path, const char* alphabet, const char* error,
              Block* block) {
    const nMetaTag* tag = param->GetTypedTag(path, kVariantString);
    if (!tag) return;
    const char* text = tag->GetStringCStr();
    if (!text) text = "";
    for (int32_t i = 0; i < 4; ++i) {
        const char* found = text[i] ? std::strchr(alphabet, text[i]) : nullptr;
        if (!found) {
            *g_log << "[!] " << error;
            return;
        }
        block->SetSelector(i, static_cast<int32_t>(found - alphabet));
    }
}

void ReadParams(nMapReader& reader, const nMetaTag* param, nShaderBlock* block) {
    switch (block->GetKind()) {
    case kBlockGeometryUV:
        ReadIntInto(param, "Channel;", static_cast<nGeometryUVShaderBlock*>(block),
                    &nGeometryUVShaderBlock::GetChannel, &nGeometryUVShaderBlock::SetChannel);
        break;
    case kBlockRenderBuffer:
        ReadIntInto(param, "Buffer;", static_cast<nRenderBufferShaderBlock*>(block),
                    &nRenderBufferShaderBlock::GetBuffer, &nRenderBufferShaderBlock::SetBuffer);
        break;
    case kBlockMaterialParam:
        ReadIntInto(param, "Param;", static_cast<nMaterialParamShaderBlock*>(block),
                    &nMaterialParamShaderBlock::GetParameter,
                    &nMaterialParamShaderBlock::SetParameter);
        break;
    case kBlockTexture: {
        const nMetaTag* name = param->GetTypedTag("Texture;", kVariantString);
        const char* text = name ? name->GetStringCStr() : nullptr;
        nMaterialTextureLoader load = GetMaterialTextureLoader();
        if (text && load)
            static_cast<nTextureShaderBlock*>(block)->SetTexture(load(reader.engine, text));
        break;
    }
    case kBlockSampler2d: {
        auto* sampler = static_cast<nSampler2dShaderBlock*>(block);
        uint8_t wrap_u = sampler->GetWrapU();
        uint8_t wrap_v = sampler->GetWrapV();
        ReadWrap(param, "WrapU;", &wrap_u);
        ReadWrap(param, "WrapV;", &wrap_v);
        sampler->SetWrap(wrap_u, wrap_v);
        break;
    }
    case kBlockConstant: {
        auto* constant = static_cast<nConstantShaderBlock*>(block);
        int32_t type = constant->GetType();
        if (const nMetaTag* tag = param->GetTypedTag("Type;", kVariantInt))
            tag->GetValue().GetInt(&type);
        // Only the scalar and vector types have a value a program can take.
        if (type != kShaderValueNone && type != kShaderValueFloat && type != kShaderValueVec2 &&
            type != kShaderValueVec3 && type != kShaderValueVec4) {
            *g_log << "[!] "
                   << "Unknown constant.\n";
            type = kShaderValueNone;
        }
        nVector value(0.0f, 0.0f, 0.0f, 1.0f);
        if (const nMetaTag* tag = param->GetTag("Value;")) value.LoadFromTag(tag);
        constant->SetValue(value, type);
        break;
    }
    case kBlockColor: {
        auto* colour = static_cast<nColorShaderBlock*>(block);
        nVector value = colour->GetColor();
        if (const nMetaTag* tag = param->GetTag("Color;")) value.LoadFromTag(tag);
        colour->SetColor(value);
        break;
    }
    case kBlockSwizzle:
        ReadMask(param, "Swizzle;", kSwizzleLetters, "Unexpected end of swizzle mask.\n",
                 static_cast<nSwizzleShaderBlock*>(block));
        break;
    case kBlockBuild:
        ReadMask(param, "Build;", kBuildLetters, "Unexpected end of build mask.\n",
                 static_cast<nBuildShaderBlock*>(block));
        break;
    default: break;
    }
}

nShaderBlock* ReadEntry(nMapReader& reader, const nMetaTag* entry) {
    const nMetaTag* type_tag = entry->GetTag("Type");
    if (!type_tag) return nullptr;
    const char* text = type_tag->GetStringCStr();
    if (!text) text = "";
    // Older documents named the normal view matrix this way.
    const char* wanted = std::strcmp(text, "Normal Matrix") == 0 ? "Normal View Matrix" : text;
    int32_t kind = -1;
    for (int32_t k = 0; k <= kShaderBlockKindCount && kind < 0; ++k)
        if (std::strcmp(GetShaderBlockTypeName(k), wanted) == 0) kind = k;
    nShaderBlock* block = kind > 0 ? NewShaderBlock(kind) : nullptr;
    if (!block) {
        if (kind <= 0)
            *g_log << "[!] "
                   << "Invalid block type '" << text << "'.\n";
        return nullptr;
    }
    if (const nMetaTag* param = entry->GetTag("Param")) ReadParams(reader, param, block);
    if (const nMetaTag* pos = entry->GetTag("Pos")) {
        nVector2 position;
        if (position.LoadFromTag(pos)) block->SetPosition(position);
    }
    return block;
}

nBlockArray* ReadShaderBlockMap(nMapReader& reader, const nMetaTag* tag) {
    if (!tag->GetName().EqualsCStr("Map")) {
        *g_log << "[!] "
               << "Could not parse map. Root tag id is incorrect (" << tag->GetName() << ").\n";
        return nullptr;
    }
    auto array = std::make_unique<nBlockArray>(static_cast<size_t>(tag->GetChildCount()), nullptr);
    reader.graph.Reserve(array->size());
    size_t slot = 0;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!child->GetName().EqualsCStr("Entry")) {
            *g_log << "[*] "
                   << "Unexpected tag '" << child->GetName() << "' in shader map.\n";
            continue;
        }
        (*array)[slot++] = ReadEntry(reader, child);
    }
    reader.arrays.push_back(std::move(array));
    return reader.arrays.back().get();
}

nShaderBlock* ReadShaderBranch(nMapReader& reader, const nMetaTag* tag, nBlockArray* array,
                               int32_t depth) {
    if (!array) {
        const nMetaTag* map = tag->GetTag("Map;");
        if (!map) {
            *g_log << "[!] "
                   << "No map to build shader branch.\n";
            return nullptr;
        }
        array = ReadShaderBlockMap(reader, map);
        if (!array) return nullptr;
    }
    const nMetaTag* index_tag = tag->GetTypedTag("Index;", kVariantInt);
    int32_t index = 0;
    if (!index_tag || !index_tag->GetValue().GetInt(&index)) {
        *g_log << "[!] "
               << "No block index found.\n";
        return nullptr;
    }
    if (index < 0 || static_cast<size_t>(index) >= array->size()) {
        *g_log << "[!] "
               << "Block index " << index << " is outside the shader block map.\n";
        return nullptr;
    }
    nShaderBlock* block = (*array)[static_cast<size_t>(index)];
    const nMetaTag* inputs = tag->GetTag("Input;");
    if (!block || block->GetInputCount() == 0 || !inputs) return block;
    if (depth >= kMaxBranchDepth) {
        *g_log << "[!] "
               << "Shader branch deeper than " << kMaxBranchDepth << " blocks.\n";
        return block;
    }
    int32_t position = 0;
    for (const nMetaTag* child = inputs->GetFirstChild(); child;
         child = child->GetNextSibling(), ++position) {
        if (child->GetName().EqualsCStr("None")) continue;
        nShaderBlock* input = ReadShaderBranch(reader, child, array, depth + 1);
        if (reader.graph.Connect(*block, position, input) == nShaderConnect::kCycle)
            *g_log << "[*] "
                   << "Shader block input refused: it would feed the block itself.\n";
    }
    return block;
}

// Each block reached from the roots once, in the order a writer reaches
// them: roots in channel order, then depth first, inputs in order.
template <class Visit> void WalkFirstVisits(const nShaderMap& map, Visit visit) {
    std::unordered_set<const nShaderBlock*> seen;
    std::vector<nShaderBlock*> stack;
    for (int32_t channel = 0; channel < nShaderMap::kRootCount; ++channel) {
        if (nShaderBlock* root = map.GetRoot(channel)) stack.push_back(root);
        while (!stack.empty()) {
            nShaderBlock* block = stack.back();
            stack.pop_back();
            if (!seen.insert(block).second) continue;
            visit(block);
            for (int32_t i = block->GetInputCount() - 1; i >= 0; --i)
                if (nShaderBlock* input = block->GetInput(i)) stack.push_back(input);
        }
    }
}

// After reading, the graph must be one the writer can write and a reader
// reads back as it stands: no path from a root longer than the documents
// nest (the writer nests a block's inputs where it first reaches it, never
// deeper than its longest path), and every input of a type its slot accepts
// now that every input is connected (a later branch may have reconnected
// what an earlier one typed). Cutting only shortens paths, so the depth is
// settled first and the types once after it.
void SettleReadGraph(const nShaderMap& map) {
    nList<nShaderBlock*> listed;
    std::unordered_set<const nShaderBlock*> seen;
    map.CollectAllBlocks(listed, seen);
    // Inputs come before the blocks they feed: walked backwards, every block
    // has its longest path from a root before its inputs are reached.
    std::vector<nShaderBlock*> order;
    order.reserve(listed.GetCount());
    for (auto* node = listed.GetHead(); node; node = node->next) order.push_back(node->item);
    std::unordered_map<const nShaderBlock*, int32_t> depth;
    bool too_deep = false;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        nShaderBlock* block = *it;
        const int32_t below = depth[block] + 1;
        for (int32_t i = 0; i < block->GetInputCount(); ++i) {
            nShaderBlock* input = block->GetInput(i);
            if (!input) continue;
            if (below > kMaxBranchDepth) {
                block->SetInput(i, nullptr);
                too_deep = true;
                continue;
            }
            int32_t& input_depth = depth[input];
            if (below > input_depth) input_depth = below;
        }
    }

    // A cut may leave blocks that nothing reaches any more: they are not
    // typed.
    if (too_deep) {
        listed.Clear();
        seen.clear();
        map.CollectAllBlocks(listed, seen);
        order.clear();
        for (auto* node = listed.GetHead(); node; node = node->next) order.push_back(node->item);
    }
    bool retyped = false;
    std::unordered_map<const nShaderBlock*, int32_t> types;
    for (nShaderBlock* block : order) {
        int32_t input_types[nShaderBlock::kMaxInputs] = {kShaderValueNone, kShaderValueNone,
                                                         kShaderValueNone, kShaderValueNone};
        for (int32_t i = 0; i < block->GetInputCount(); ++i) {
            const nShaderBlock* input = block->GetInput(i);
            if (!input) continue;
            const int32_t type = types[input];
            if ((type & block->GetInputInfo(i)->types) == 0) {
                block->SetInput(i, nullptr);
                retyped = true;
                continue;
            }
            input_types[i] = type;
        }
        types[block] = ShaderOutputTypeFrom(*block, input_types);
    }
    if (too_deep)
        *g_log << "[!] "
               << "Shader map deeper than " << kMaxBranchDepth
               << " blocks: the inputs below that depth were disconnected.\n";
    if (retyped)
        *g_log << "[*] "
               << "Shader map inputs whose type no longer matches were disconnected.\n";
}

// --- Writing -----------------------------------------------------------------

bool AddChild(nMetaTag* parent, nMetaTag* child) {
    if (parent->AddChild(child)) return true;
    delete child;
    return false;
}

template <class Block>
nMetaTag* MaskTag(const char* name, const char* alphabet, const Block* block) {
    const int32_t letters = static_cast<int32_t>(std::strlen(alphabet));
    char mask[5] = {};
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t selector = block->GetSelector(i);
        // A selector no letter stands for ends the mask when read back.
        mask[i] = selector >= 0 && selector < letters ? alphabet[selector] : '?';
    }
    return nMetaTag::nMetaTagString(name, mask);
}

nMetaTag* WriteShaderBlockParams(const nShaderBlock* block) {
    nMetaTag* param = nMetaTag::nMetaTagNamed("Param");
    if (!param) return nullptr;
    switch (block->GetKind()) {
    case kBlockGeometryUV:
        AddChild(param,
                 nMetaTag::nMetaTagInt(
                     "Channel", static_cast<const nGeometryUVShaderBlock*>(block)->GetChannel()));
        break;
    case kBlockRenderBuffer:
        AddChild(param,
                 nMetaTag::nMetaTagInt(
                     "Buffer", static_cast<const nRenderBufferShaderBlock*>(block)->GetBuffer()));
        break;
    case kBlockTexture: {
        const nTexture* texture = static_cast<const nTextureShaderBlock*>(block)->GetTexture();
        if (texture && !texture->GetName().IsEmpty())
            AddChild(param, nMetaTag::nMetaTagString("Texture", texture->GetName().CStr()));
        break;
    }
    case kBlockSampler2d: {
        const auto* sampler = static_cast<const nSampler2dShaderBlock*>(block);
        AddChild(param, nMetaTag::nMetaTagBool("WrapU", sampler->GetWrapU() != 0));
        AddChild(param, nMetaTag::nMetaTagBool("WrapV", sampler->GetWrapV() != 0));
        break;
    }
    case kBlockConstant: {
        const auto* constant = static_cast<const nConstantShaderBlock*>(block);
        AddChild(param, nMetaTag::nMetaTagInt("Type", constant->GetType()));
        AddChild(param, constant->GetValue().SaveToTag("Value", true));
        break;
    }
    case kBlockColor:
        AddChild(param,
                 static_cast<const nColorShaderBlock*>(block)->GetColor().SaveToTag("Color", true));
        break;
    case kBlockMaterialParam:
        AddChild(param, nMetaTag::nMetaTagInt(
                            "Param",
                            static_cast<const nMaterialParamShaderBlock*>(block)->GetParameter()));
        break;
    case kBlockSwizzle:
        AddChild(param, MaskTag("Swizzle", kSwizzleLetters,
                                static_cast<const nSwizzleShaderBlock*>(block)));
        break;
    case kBlockBuild:
        AddChild(param,
                 MaskTag("Build", kBuildLetters, static_cast<const nBuildShaderBlock*>(block)));
        break;
    default: break;
    }
    return param;
}

nMetaTag* WriteShaderBlockMap(const std::vector<const nShaderBlock*>& blocks) {
    nMetaTag* map = nMetaTag::nMetaTagNamed("Map");
    if (!map) {
        *g_log << "[!] "
               << "Failed to allocate root tag.\n";
        return nullptr;
    }
    for (const nShaderBlock* block : blocks) {
        nMetaTag* entry = nMetaTag::nMetaTagNamed("Entry");
        if (!entry || !AddChild(map, entry)) continue;
        AddChild(entry, nMetaTag::nMetaTagString("Type", GetShaderBlockTypeName(block->GetKind())));
        AddChild(entry, block->GetPosition().SaveToTag("Pos"));
        AddChild(entry, WriteShaderBlockParams(block));
    }
    return map;
}

struct nMapWriter {
    std::unordered_map<const nShaderBlock*, int32_t> index;
    // Blocks whose inputs are written already.
    std::unordered_set<const nShaderBlock*> expanded;
    bool too_deep = false;
};

// A block's inputs are written where the branches first reach it; later
// branches name it by index only, which reads back the same. Writing them
// at every visit would make the text grow with the number of paths, which
// doubles with each level of a chain of shared blocks.
nMetaTag* WriteShaderBranch(nMapWriter& writer, const nShaderBlock* block, int32_t depth) {
    auto found = writer.index.find(block);
    if (found == writer.index.end()) return nullptr;
    nMetaTag* tag = nMetaTag::nMetaTagNamed("Block");
    if (!tag) return nullptr;
    AddChild(tag, nMetaTag::nMetaTagInt("Index", found->second));
    if (block->GetInputCount() == 0 || !writer.expanded.insert(block).second) return tag;
    if (depth >= kMaxBranchDepth) {
        writer.too_deep = true;
        return tag;
    }
    nMetaTag* inputs = nMetaTag::nMetaTagNamed("Input");
    if (!inputs || !AddChild(tag, inputs)) return tag;
    for (int32_t i = 0; i < block->GetInputCount(); ++i) {
        const nShaderBlock* input = block->GetInput(i);
        nMetaTag* child = input ? WriteShaderBranch(writer, input, depth + 1) : nullptr;
        AddChild(inputs, child ? child : nMetaTag::nMetaTagNamed("None"));
    }
    return tag;
}

} // namespace

bool nShaderMap::Parse(nVantor* engine, nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!tag || !tag->GetName().EqualsCStr("ShaderMap")) {
        *g_log << "[!] "
               << "Could not parse shader map. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    DeleteBlocks();
    m_position = nVector2();
    nMapReader reader{engine, {}, {}};
    nBlockArray* array = nullptr;
    if (const nMetaTag* map = tag->GetTag("Map")) array = ReadShaderBlockMap(reader, map);
    if (const nMetaTag* pos = tag->GetTag("Pos")) m_position.LoadFromTag(pos);
    for (int32_t channel = 0; channel < kRootCount; ++channel) {
        const std::string path = std::string(kRootNames[channel]) + ":Block;";
        if (const nMetaTag* branch = tag->GetTag(path.c_str()))
            m_roots[channel] = ReadShaderBranch(reader, branch, array, 0);
    }
    SettleReadGraph(*this);

    // Only what the channels reach belongs to the map.
    nList<nShaderBlock*> kept;
    std::unordered_set<const nShaderBlock*> reached;
    CollectAllBlocks(kept, reached);
    for (const auto& read : reader.arrays)
        for (nShaderBlock* block : *read)
            if (block && !reached.count(block)) delete block;
    return true;
}

nMetaTag* nShaderMap::Serialize(nMetaFile* /*document*/) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("ShaderMap");
    if (!root) {
        *g_log << "[!] "
               << "Could not serialize shader map. Failed to create root tag.\n";
        return nullptr;
    }
    AddChild(root, m_position.SaveToTag("Pos"));

    nMapWriter writer;
    std::vector<const nShaderBlock*> blocks;
    WalkFirstVisits(*this, [&](nShaderBlock* block) {
        writer.index.emplace(block, static_cast<int32_t>(blocks.size()));
        blocks.push_back(block);
    });
    AddChild(root, WriteShaderBlockMap(blocks));

    for (int32_t channel = 0; channel < kRootCount; ++channel) {
        if (!m_roots[channel]) continue;
        nMetaTag* tag = nMetaTag::nMetaTagNamed(kRootNames[channel]);
        if (!tag || !AddChild(root, tag)) continue;
        AddChild(tag, WriteShaderBranch(writer, m_roots[channel], 0));
    }
    if (writer.too_deep)
        *g_log << "[!] "
               << "Shader map deeper than " << kMaxBranchDepth
               << " blocks: the inputs below that depth were not written.\n";
    return root;
}
