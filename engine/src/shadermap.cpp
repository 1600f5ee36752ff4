// The shader-map holder: reads the graph's editor position and roots for the
// material's own use and keeps the tag's content so a material written back
// carries its graph unchanged.
#include "engine/shadermap.h"

#include "foundation/log.h"
#include "foundation/nml.h"

#include <string>

const char* const nShaderMap::kRootNames[nShaderMap::kRootCount] = {
    "Normal", "Diffuse", "Modulate", "Specular", "Glossiness", "Constant", "Opacity"};

namespace {

const char* const kRootPaths[nShaderMap::kRootCount] = {
    "Normal:Block;",     "Diffuse:Block;",  "Modulate:Block;", "Specular:Block;",
    "Glossiness:Block;", "Constant:Block;", "Opacity:Block;"};

} // namespace

nShaderMap::nShaderMap() = default;

nShaderMap::~nShaderMap() { delete m_content; }

bool nShaderMap::Parse(nVantor* /*engine*/, nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!tag || !tag->GetName().EqualsCStr("ShaderMap")) {
        *g_log << "[!] "
               << "Could not parse shader map. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    nMetaTag* content = tag->Clone(true);
    if (!content) return false;
    delete m_content;
    m_content = content;
    m_position = nVector2();
    if (const nMetaTag* pos = tag->GetTag("Pos")) m_position.LoadFromTag(pos);
    return true;
}

nMetaTag* nShaderMap::Serialize(nMetaFile* /*document*/) const {
    nMetaTag* root = m_content ? m_content->Clone(true) : nMetaTag::nMetaTagNamed("ShaderMap");
    if (!root) {
        *g_log << "[!] "
               << "Could not serialize shader map. Failed to create root tag.\n";
        return nullptr;
    }
    if (!m_content) {
        // An empty graph: its position and an empty block table.
        root->AddChild(m_position.SaveToTag("Pos"));
        root->AddChild(nMetaTag::nMetaTagNamed("Map"));
    }
    return root;
}

bool nShaderMap::HasRoot(int32_t root) const {
    if (!m_content || root < 0 || root >= kRootCount) return false;
    return m_content->GetTag(kRootPaths[root]) != nullptr;
}

bool nShaderMap::HasSameGraph(const nShaderMap& other) const {
    nMetaTag* a = Serialize(nullptr);
    nMetaTag* b = other.Serialize(nullptr);
    std::string text_a;
    std::string text_b;
    bool same = a && b;
    if (same) {
        // Raw bytes are compared in one encoding, whatever the documents use.
        nMetaFile format;
        same = FormatMetaTag(&format, a, 0, text_a) && FormatMetaTag(&format, b, 0, text_b) &&
               text_a == text_b;
    }
    delete a;
    delete b;
    return same;
}
