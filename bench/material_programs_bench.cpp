// UpdateMaterial over 200 materials built on 10 graph structures (20
// materials each, with textures of their own): the first pass finds the
// program caches empty (GLSL generation, compile and link on the driver for
// each structure and pass kind), a second pass over the same materials finds
// every program cached. Both passes run in one process; the counters give a
// miss (a structure's first material) and a hit (any material of the second
// pass) per material.
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "../tests/support/log_capture.h"
#include "../tests/support/stage_combinations.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "gl3_renderer.h"
#include "headless_gl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kGraphs = 10;
constexpr int kCopies = 20;
constexpr int kMaterials = kGraphs * kCopies;

struct Bench {
    gltest::GLWindow window = OpenBenchGLWindow();
    nVantor engine;
    std::unique_ptr<nGL3Renderer> renderer;
    std::vector<std::unique_ptr<nStageTextures>> textures;
    std::vector<std::unique_ptr<nMaterial>> materials;

    bool Open() {
        if (!window.ok()) return false;
        renderer = std::make_unique<nGL3Renderer>(&engine, false);
        return renderer->OpenOnWindow(window.window(), 64, 64, false);
    }

    // Material i has graph i % 10: structures spread over the stage
    // combinations, each copy with textures of its own.
    void MakeMaterials() {
        const std::vector<nStageCombination> combinations = AllStageCombinations();
        const size_t step = combinations.size() / kGraphs;
        // Render data without programs: the passes below do all compiling.
        renderer->SetSystemWord(renderer->GetSystemWord() | kSystemDisableShader);
        for (int copy = 0; copy < kCopies; ++copy)
            textures.push_back(std::make_unique<nStageTextures>());
        for (int i = 0; i < kMaterials; ++i) {
            auto material = std::make_unique<nMaterial>(&engine);
            combinations[static_cast<size_t>(i % kGraphs) * step + 3].ApplyTo(
                *material, *textures[static_cast<size_t>(i / kGraphs)]);
            material->AddFlags(kMaterialAlphaToFrame);
            material->Update();
            renderer->SetupMaterial(material.get());
            materials.push_back(std::move(material));
        }
        renderer->SetSystemWord(renderer->GetSystemWord() & ~kSystemDisableShader);
    }

    double Pass() {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& material : materials) renderer->UpdateMaterial(material.get());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    ~Bench() {
        materials.clear();
        renderer.reset();
    }
};

// A bench with its materials made, or null (the state told why).
std::unique_ptr<Bench> OpenBench(benchmark::State& state) {
    auto bench = std::make_unique<Bench>();
    if (!bench->Open()) {
        state.SkipWithError("no GL context");
        return nullptr;
    }
    bench->MakeMaterials();
    return bench;
}

void BM_UpdateMaterialMissesThenHits(benchmark::State& state) {
    nQuietLog quiet;
    const std::unique_ptr<Bench> bench = OpenBench(state);
    if (!bench) return;
    double first = 0.0;
    double second = 0.0;
    for (auto _ : state) {
        for (int32_t pass = 0; pass < kProgramCacheCount; ++pass)
            bench->renderer->FreeProgramCache(pass);
        first = bench->Pass();
        second = bench->Pass();
    }
    int32_t programs = 0;
    for (int32_t pass = 0; pass < kProgramCacheCount; ++pass)
        programs += bench->renderer->GetProgramCacheSize(pass);
    // The first pass holds one miss per structure and a hit for each other
    // material; the hits cost what the second pass's do.
    const double hit = second / kMaterials;
    const double miss = (first - hit * (kMaterials - kGraphs)) / kGraphs;
    state.counters["first_pass_ms"] = first * 1e3;
    state.counters["second_pass_ms"] = second * 1e3;
    state.counters["miss_ms"] = miss * 1e3;
    state.counters["hit_ms"] = hit * 1e3;
    state.counters["hit_per_miss_pct"] = 100.0 * hit / miss;
    state.counters["programs"] = programs;
}
BENCHMARK(BM_UpdateMaterialMissesThenHits)->Unit(benchmark::kMillisecond)->Iterations(1);

// Hits alone, many times over, for a steadier figure.
void BM_UpdateMaterialHits(benchmark::State& state) {
    nQuietLog quiet;
    const std::unique_ptr<Bench> bench = OpenBench(state);
    if (!bench) return;
    bench->Pass();
    for (auto _ : state) bench->Pass();
    state.counters["per_material"] = benchmark::Counter(
        kMaterials, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateMaterialHits)->Unit(benchmark::kMillisecond);

} // namespace
