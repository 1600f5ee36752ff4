// GLSL generation for the graphs of 1,000 materials converted from their
// texture stages, against compiling and linking the same texts on the
// driver: both per program, so the first's share of the second reads off.
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "../tests/render/shader_objects.h"
#include "../tests/support/log_capture.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "glsl_generator.h"
#include "headless_gl.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaterials = 1000;

const int32_t kChannels[] = {
    kChannelDiffuse, kChannelDecal,      kChannelOpacity,   kChannelSpecular, kChannelGlossiness,
    kChannelNormal,  kChannelReflection, kChannelSelfIllum, kChannelLightmap, kChannelBlendRGB};

// Materials of many stage combinations: material i takes up to six of the
// ten channels by the bits of i, UV sources and flags from its other digits.
struct Materials {
    nVantor engine;
    std::vector<nSharedPtr<nTexture>> textures;
    std::vector<std::unique_ptr<nMaterial>> materials;
    std::vector<std::unique_ptr<nShaderMap>> maps;

    Materials() {
        for (int i = 0; i < 10; ++i) textures.emplace_back(new nTexture(&engine));
        for (int i = 0; i < kMaterials; ++i) {
            auto material = std::make_unique<nMaterial>(&engine);
            const uint32_t bits = static_cast<uint32_t>(i) * 2654435761u;
            if (bits & 0x10000) material->AddFlags(kMaterialVertexColor);
            if (bits & 0x20000) material->AddFlags(kMaterialNormalMapTangent);
            int stages = 0;
            for (int c = 0; c < 10 && stages < nMaterial::kStageCount; ++c) {
                if (!((bits >> c) & 1) && c != 0) continue;
                nTextureStage* stage =
                    material->AddStage(kChannels[c], textures[static_cast<size_t>(c)].Get(),
                                       static_cast<int32_t>((bits >> (12 + c % 4)) & 3), 0);
                if (!stage) break;
                stage->uv_source = static_cast<int32_t>((bits >> (20 + c)) & 3);
                stage->op = static_cast<int32_t>((bits >> (24 + c % 3)) % 3);
                ++stages;
            }
            material->Update();
            maps.emplace_back(material->BuildShaderTreeFromFixedFunction());
            materials.push_back(std::move(material));
        }
    }
};

Materials& TheMaterials() {
    static Materials materials;
    return materials;
}

const char* const kSinks[kShaderChannelCount] = {"NormalSink_",   "DiffuseSink_", "ModulateSink_",
                                                 "SpecularSink_", "GlossSink_",   "ConstantSink_",
                                                 "OpacitySink_"};

// The program of one map as a pass would make it: every root a sink
// written to its own colour buffer.
void Generate(GL3_ShaderCompileContext& context, const nShaderMap& map, std::string* vertex,
              std::string* fragment) {
    context.Free();
    int32_t buffer = 0;
    std::string writes;
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel) {
        GL3_ShaderBlock* sink = context.CompileBlock(map.GetRoot(channel), kSinks[channel]);
        if (!sink) continue;
        std::string value = sink->name;
        if (sink->type == kShaderValueFloat) value = "vec4(" + value + ")";
        if (sink->type == kShaderValueVec3) value = "vec4(" + value + ", 1.0)";
        writes += "gl_FragData[" + std::to_string(buffer++) + "] = " + value + ";\n";
    }
    context.AppendVertexBody("gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n");
    context.AppendFragmentBody(writes.c_str());
    *vertex = AssembleGLSLSource(context.GetVertexDeclarations(), context.GetVertexBody());
    *fragment = AssembleGLSLSource(context.GetFragmentDeclarations(), context.GetFragmentBody());
}

void PerProgram(benchmark::State& state) {
    state.counters["per_program"] = benchmark::Counter(
        kMaterials, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GenerateGLSLOfConvertedMaterials(benchmark::State& state) {
    Materials& m = TheMaterials();
    nQuietLog quiet;
    GL3_ShaderCompileContext context;
    std::string vertex;
    std::string fragment;
    for (auto _ : state) {
        for (const auto& map : m.maps) {
            Generate(context, *map, &vertex, &fragment);
            benchmark::DoNotOptimize(fragment.data());
        }
    }
    PerProgram(state);
}
BENCHMARK(BM_GenerateGLSLOfConvertedMaterials)->Unit(benchmark::kMillisecond);

void BM_CompileAndLinkTheSameTexts(benchmark::State& state) {
    gltest::GLWindow window = OpenBenchGLWindow();
    if (!window.ok()) {
        state.SkipWithError("no GL context");
        return;
    }
    const gltest::ShaderObjects gl;

    Materials& m = TheMaterials();
    std::vector<std::pair<std::string, std::string>> texts(m.maps.size());
    {
        nQuietLog quiet;
        GL3_ShaderCompileContext context;
        for (size_t i = 0; i < m.maps.size(); ++i)
            Generate(context, *m.maps[i], &texts[i].first, &texts[i].second);
    }
    int failed = 0;
    for (auto _ : state) {
        for (const auto& [vertex_text, fragment_text] : texts)
            failed += gltest::Build(gl, vertex_text, fragment_text).linked == 1 ? 0 : 1;
    }
    PerProgram(state);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_CompileAndLinkTheSameTexts)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
