// Shader maps from untrusted NML: every root and every "ShaderMap" tag at
// any depth is read, written, read again and written again, the two texts
// compared; then its blocks are collected, every channel is compiled to GLSL
// and evaluated in software at a synthetic hit. Where a GL context can be
// made, a material drawing the map then has its pass programs built on the
// driver: each must link unless generating it refused something (with a
// line). Then the map is deleted.
#include "../support/gl_window.h"
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "gl3_materials.h"
#include "gl3_renderer.h"
#include "glsl_generator.h"
#include "raytracer/raytracer.h"
#include "scene/item.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// What software evaluation reads: a quad with per-corner normals, colours
// and one UV set, a material, an item and a hit on the quad's second fan
// triangle.
struct nSyntheticHit {
    nRaytracer raytracer{g_engine};
    nSharedPtr<nMaterial> material{new nMaterial(g_engine)};
    nSharedPtr<nGeometry> geometry{new nGeometry(g_engine)};
    nItem item{g_engine};
    nRaytracerHit hit;

    nSyntheticHit() {
        nGeometry& g = *geometry.Get();
        g.AllocateVertices(4);
        g.AllocatePolygons(1);
        g.GetPolygons()[0].corner_count = 4;
        g.AllocateBindings();
        for (int k = 0; k < 4; ++k) {
            g.GetVertices()[k] = {float(k & 1), float(k >> 1), 0.0f};
            g.GetPolygons()[0].bindings[k] = k;
        }
        g.AllocateMaterials(1, false);
        g.SetMaterial(0, material.Get());
        g.AllocateVertexNormals();
        g.AllocateColours();
        g.AllocateUVSet(0);
        g.SetUVSetCount(1);
        for (int k = 0; k < 4; ++k) {
            g.GetVertexNormals()[k] = {0.0f, float(k), 1.0f};
            g.GetColours()[k] = {0.25f * float(k), 0.5f, 1.0f, 1.0f};
            g.GetUVSet(0)[2 * k] = float(k) * 0.7f;
            g.GetUVSet(0)[2 * k + 1] = -float(k) * 1.3f;
        }
        item.SetPosition({1.0f, -2.0f, 3.0f});
        hit.query.hit = true;
        hit.query.hit_geometry = &g;
        hit.query.hit_polygon = 0;
        hit.query.hit_triangle = 1;
        hit.query.weights[0] = 0.2f;
        hit.query.weights[1] = 0.3f;
        hit.query.weights[2] = 0.5f;
        hit.query.hit_item = &item;
        hit.query.origin = {0.0f, 0.0f, -5.0f};
        hit.query.direction = {0.1f, 0.2f, 1.0f};
        hit.point = {1.5f, -1.5f, 3.0f};
        hit.normal = {0.0f, 0.0f, -1.0f};
        hit.material = material.Get();
    }
};
nSyntheticHit* g_hit = nullptr;

// A renderer on a hidden window, kept for the whole run; null without a GL
// context.
struct nProgramBuilder {
    gltest::GLWindow window{16, 16};
    nGL3Renderer renderer{g_engine, false};
    bool open = window.ok() && renderer.OpenOnWindow(window.window(), 16, 16, false);
};
nProgramBuilder* g_builder = nullptr;

// What the code under test logs about its input is dropped, also after a
// capture of it ends (which leaves the log printing).
void DropTheLog() {
    g_log->SetSink([](void*, const char*) {}, nullptr);
}

bool Setup() {
    g_engine = new nVantor();
    g_textures = new std::map<std::string, nSharedPtr<nTexture>>();
    SetMaterialTextureLoader(&LoadFuzzTexture);
    g_hit = new nSyntheticHit();
    // The renderer reads the render tests' small shader library from disk;
    // the inputs then read from memory only.
    AddSearchPath(nString(OV_RENDER_TEST_DATA));
    std::string opening;
    {
        nLogCapture log;
        g_builder = new nProgramBuilder();
        opening = log.Text();
    }
    DropTheLog();
    SetSearchPaths(nList<nString>());
    SetCurrentFileSystem(&g_memory_fs);
    if (!g_builder->open) {
        std::fprintf(stderr, "no GL renderer (%s%s): the pass programs are not built\n",
                     platform::LastError(), opening.c_str());
        delete g_builder;
        g_builder = nullptr;
    }
    return true;
}

// Lines that report a generated program the driver refused, rather than a
// refusal of the generator.
bool ReportsABrokenProgram(const std::string& line) {
    return line.find("' has no working program for pass ") != std::string::npos ||
           line.find("' failed to compile or link.") != std::string::npos;
}

// The material's four pass programs on the driver. A program that does not
// link is a fault of the generator unless it said why.
void BuildPrograms(nShaderMap* map, uint32_t flags) {
    const auto material = std::make_unique<nMaterial>(g_engine);
    material->SetName("fuzzed");
    material->SetFlags(flags);
    material->SetShaderMap(map);
    nGL3Renderer& renderer = g_builder->renderer;
    bool refused = false;
    bool broken = false;
    std::string text;
    {
        nLogCapture log;
        renderer.SetupMaterial(material.get());
        for (const std::string& line : log.Lines()) {
            if (line.rfind("[!] ", 0) == 0 && !ReportsABrokenProgram(line)) refused = true;
            broken = broken || ReportsABrokenProgram(line);
        }
        text = log.Text();
    }
    DropTheLog();
    if (broken && !refused) {
        std::fprintf(stderr, "a generated program does not link, and nothing said why:\n%s\n",
                     text.c_str());
        GL3_ShaderCompileContext context;
        const nGeometryVertexShaderBlock vertex;
        const nGeometrySkinningShaderBlock skin;
        for (int32_t pass : {kPassForward, kPassNormalDepth, kPassShadow, kPassAttributes}) {
            context.Free();
            GenerateMaterialPass(context, pass, *material, &vertex,
                                 material->HasFlag(kMaterialSkinned) ? &skin : nullptr);
            std::fprintf(stderr, "---- pass %d\n%s\n----\n%s\n", pass,
                         AssembleGLSLSource(context.GetVertexDeclarations(), context.GetVertexBody())
                             .c_str(),
                         AssembleGLSLSource(context.GetFragmentDeclarations(),
                                            context.GetFragmentBody())
                             .c_str());
        }
        std::abort();
    }
    renderer.FreeMaterial(material.get());
    for (int32_t pass = 0; pass < kProgramCacheCount; ++pass) renderer.FreeProgramCache(pass);
}

// Every channel's graph in software; vector results stay numbers whatever
// the graph divides or raises.
void EvaluateInSoftware(const nShaderMap& map) {
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel) {
        nShaderBlockValue value;
        if (!g_hit->raytracer.EvaluateShaderBlock(g_hit->hit, map.GetRoot(channel), &value))
            continue;
        const nVector& v = value.vector;
        if (value.kind == nShaderBlockValue::kVector &&
            !(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
              std::isfinite(v.w))) {
            std::fprintf(stderr, "channel %d evaluated to (%g, %g, %g, %g)\n", channel, v.x, v.y,
                         v.z, v.w);
            std::abort();
        }
    }
}

std::string Write(const nShaderMap& map) {
    nMetaTag* tag = map.Serialize(nullptr);
    std::string text = "<NML=1.0>\n";
    if (tag) FormatMetaTag(nullptr, tag, 0, text);
    delete tag;
    return text;
}

void Exercise(nMetaFile& document, const nMetaTag* tag, uint32_t flags) {
    auto owned = std::make_unique<nShaderMap>();
    nShaderMap& map = *owned;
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
    EvaluateInSoftware(map);
    if (g_builder) BuildPrograms(owned.release(), flags);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    // Long chains of blocks make large documents; reading them takes time
    // linear in their size.
    if (size > 1 << 23) return 0;
    nMetaFile document;
    ParseMetaFile(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &document);
    // The material flags that change the pass programs, from the input's
    // size: alpha to frame, soft depth, skinning.
    const uint32_t variant = static_cast<uint32_t>(size % 8);
    const uint32_t flags = ((variant & 1) ? kMaterialAlphaToFrame : 0u) |
                           ((variant & 2) ? kMaterialAlphaSoftZ : 0u) |
                           ((variant & 4) ? kMaterialSkinned : 0u);
    // Material documents nest their shader maps at any depth.
    std::vector<const nMetaTag*> tags;
    nMetaTagIterator it;
    while (const nMetaTag* root = document.NextRoot(it)) {
        Exercise(document, root, flags);
        for (const nMetaTag* child = root->GetFirstChild(); child; child = child->GetNextSibling())
            tags.push_back(child);
    }
    while (!tags.empty()) {
        const nMetaTag* tag = tags.back();
        tags.pop_back();
        if (tag->GetName().EqualsCStr("ShaderMap")) Exercise(document, tag, flags);
        for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling())
            tags.push_back(child);
    }
    return 0;
}
