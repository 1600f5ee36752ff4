// Shader maps from their documents to GLSL programs.
//
// Reading: a "ShaderMap" document of one chain of 1,000, 10,000 and 100,000
// blocks, read into a shader map, against parsing the same text as an NML
// document; both in every iteration, one after the other, so the read's cost
// per parse reads off. The chains: Sinus blocks (a float whatever feeds them)
// with their links listed from the top of the chain down or from its bottom
// up, and Normalize blocks (typed by what feeds them) listed from the bottom
// up, so that every link connects to a typed input.
//
// Generation: the four pass programs of materials converted from their
// texture stages, each generated and then compiled and linked on the driver,
// program after program, so that the generation's share of the compile and
// link reads off.
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "../tests/render/shader_objects.h"
#include "../tests/support/log_capture.h"
#include "../tests/support/shader_chain_doc.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "foundation/nml.h"
#include "gl3_materials.h"
#include "gl3_programs.h"
#include "glsl_generator.h"
#include "headless_gl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_ReadShaderChain(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const int64_t chain = state.range(1);
    const std::string text =
        chain == 2 ? ShaderChainDocument(blocks, nChainOrder::kFromBottom)
                   : ShaderChainDocument(
                         blocks, chain == 0 ? nChainOrder::kFromTop : nChainOrder::kFromBottom,
                         "Sinus", "Clock");
    nVantor engine;
    nQuietLog quiet;
    double parse = 0.0;
    double read = 0.0;
    for (auto _ : state) {
        nMetaFile document;
        auto start = Clock::now();
        ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
        parse += Seconds(start);
        nShaderMap map;
        start = Clock::now();
        map.Parse(&engine, &document, document.GetFirstRoot());
        const double seconds = Seconds(start);
        read += seconds;
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(map.GetRoot(kShaderChannelDiffuse));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = 1e3 * read / n;
    state.counters["nml_parse_ms"] = 1e3 * parse / n;
    state.counters["read_per_parse"] = read / parse;
    state.counters["doc_kib"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_ReadShaderChain)
    // chain 0: Sinus from the top, 1: Sinus from the bottom, 2: Normalize
    // from the bottom.
    ->ArgNames({"blocks", "chain"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Materials of many stage combinations: material i takes up to six of the
// ten channels by the bits of i, UV sources and flags from its other digits.
constexpr int kMaterials = 250;

const int32_t kChannels[] = {
    kChannelDiffuse, kChannelDecal,      kChannelOpacity,   kChannelSpecular, kChannelGlossiness,
    kChannelNormal,  kChannelReflection, kChannelSelfIllum, kChannelLightmap, kChannelBlendRGB};

struct Materials {
    nVantor engine;
    std::vector<nSharedPtr<nTexture>> textures;
    std::vector<std::unique_ptr<nMaterial>> materials;

    Materials() {
        for (int i = 0; i < 10; ++i) textures.emplace_back(new nTexture(&engine));
        for (int i = 0; i < kMaterials; ++i) {
            auto material = std::make_unique<nMaterial>(&engine);
            const uint32_t bits = static_cast<uint32_t>(i) * 2654435761u;
            if (bits & 0x10000) material->AddFlags(kMaterialVertexColor);
            if (bits & 0x20000) material->AddFlags(kMaterialNormalMapTangent);
            if (bits & 0x40000) material->AddFlags(kMaterialAlphaToFrame);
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
            material->SetShaderMap(material->BuildShaderTreeFromFixedFunction());
            materials.push_back(std::move(material));
        }
    }
};

void BM_GenerateThenCompileAndLink(benchmark::State& state) {
    gltest::GLWindow window = OpenBenchGLWindow();
    if (!window.ok()) {
        state.SkipWithError("no GL context");
        return;
    }
    const gltest::ShaderObjects gl;
    Materials m;
    nQuietLog quiet;
    GL3_ShaderCompileContext context;
    const nGeometryVertexShaderBlock vertex;
    double generate = 0.0;
    double build = 0.0;
    int programs = 0;
    int failed = 0;
    for (auto _ : state) {
        for (const auto& material : m.materials) {
            for (int32_t pass : {kPassForward, kPassNormalDepth, kPassShadow, kPassAttributes}) {
                auto start = Clock::now();
                context.Free();
                GenerateMaterialPass(context, pass, *material, &vertex, nullptr);
                const std::string vertex_text = AssembleGLSLSource(
                    context.GetVertexDeclarations(), context.GetVertexBody());
                const std::string fragment_text = AssembleGLSLSource(
                    context.GetFragmentDeclarations(), context.GetFragmentBody());
                generate += Seconds(start);
                start = Clock::now();
                failed += gltest::Build(gl, vertex_text, fragment_text).linked == 1 ? 0 : 1;
                build += Seconds(start);
                ++programs;
            }
        }
    }
    state.counters["generate_us"] = 1e6 * generate / programs;
    state.counters["compile_link_us"] = 1e6 * build / programs;
    state.counters["generate_pct"] = 100.0 * generate / build;
    state.counters["programs"] = programs;
    state.counters["failed"] = failed;
}
BENCHMARK(BM_GenerateThenCompileAndLink)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
