// Shader maps from untrusted NML: every "ShaderMap" tag (as a root or inside
// a root) is read, written, read again and written again, the two texts
// compared; then its blocks are collected, every channel is compiled to GLSL
// and the map is deleted.
#include "../support/log_capture.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "glsl_generator.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

nVantor* g_engine = nullptr;
std::map<std::string, nSharedPtr<nTexture>>* g_textures = nullptr;

// Textures by name, kept for the whole run; names starting with 'm' are
// missing. A bounded number of names: later ones share the last texture.
nTexture* LoadFuzzTexture(nVantor*, const char* name) {
    if (!name || name[0] == 'm') return nullptr;
    auto found = g_textures->find(name);
    if (found != g_textures->end()) return found->second.Get();
    if (g_textures->size() >= 64) return g_textures->rbegin()->second.Get();
    auto* texture = new nTexture(g_engine);
    texture->SetName(nString(name));
    (*g_textures)[name] = texture;
    return texture;
}

bool Setup() {
    static nQuietLog quiet;
    SetCurrentFileSystem(&g_memory_fs);
    g_engine = new nVantor();
    g_textures = new std::map<std::string, nSharedPtr<nTexture>>();
    SetMaterialTextureLoader(&LoadFuzzTexture);
    return true;
}

std::string Write(const nShaderMap& map) {
    nMetaTag* tag = map.Serialize(nullptr);
    std::string text = "<NML=1.0>\n";
    if (tag) FormatMetaTag(nullptr, tag, 0, text);
    delete tag;
    return text;
}

void Exercise(nMetaFile& document, const nMetaTag* tag) {
    nShaderMap map;
    if (!map.Parse(g_engine, &document, tag)) return;
    const std::string first = Write(map);
    nMetaFile reread;
    if (!ParseMetaFile(first.data(), static_cast<int32_t>(first.size()), &reread)) {
        std::fprintf(stderr, "written shader map does not parse:\n%s\n", first.c_str());
        std::abort();
    }
    nShaderMap again;
    again.Parse(g_engine, &reread, reread.GetFirstRoot());
    const std::string second = Write(again);
    if (second != first) {
        std::fprintf(stderr, "shader map changed on a second read:\n%s\n----\n%s\n", first.c_str(),
                     second.c_str());
        std::abort();
    }

    nList<nShaderBlock*> blocks;
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel)
        nShaderMap::CollectBlocks(blocks, map.GetRoot(channel));
    static GL3_ShaderCompileContext context;
    context.Free();
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel)
        context.CompileBlock(map.GetRoot(channel), nShaderMap::kRootNames[channel]);
    for (auto* node = blocks.GetHead(); node; node = node->next) context.FindVariable(node->item);
    AssembleGLSLSource(context.GetFragmentDeclarations(), context.GetFragmentBody());
    context.Free();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > 1 << 16) return 0;
    nMetaFile document;
    ParseMetaFile(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &document);
    nMetaTagIterator it;
    while (const nMetaTag* root = document.NextRoot(it)) {
        Exercise(document, root);
        for (const nMetaTag* child = root->GetFirstChild(); child; child = child->GetNextSibling())
            if (child->GetName().EqualsCStr("ShaderMap")) Exercise(document, child);
    }
    return 0;
}
