// The offline raytracer against a bare loop of hierarchy ray queries for
// the same primary and shadow rays, single-threaded, on wavy grids of about
// 1k, 10k and 100k triangles lit by one point light with shadows; then the
// cost of indirect light (8 x 8 directions) and of antialiasing (4 x 4).
// Items per second are primary rays (one per pixel) per second.
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "picture/picture.h"
#include "raytracer/raytracer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "script/scriptvm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

void Quiet(void*, const char*) {}

// A grid of quads split into triangles across 8 x 8 units, rippled in z,
// facing the camera at (0, 0, -10).
nGeometry* WavyGrid(nVantor* engine, int quads) {
    auto* g = new nGeometry(engine);
    const int n = quads + 1;
    g->AllocateVertices(uint32_t(n * n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float fx = -4.0f + 8.0f * float(x) / float(quads);
            const float fy = -4.0f + 8.0f * float(y) / float(quads);
            g->GetVertices()[y * n + x] = {fx, fy, 0.3f * std::sin(fx * 2.0f) * std::cos(fy * 1.5f)};
        }
    g->AllocatePolygons(uint32_t(2 * quads * quads));
    for (uint32_t p = 0; p < g->GetPolygonCount(); ++p) g->GetPolygons()[p].corner_count = 3;
    g->AllocateBindings();
    int p = 0;
    for (int y = 0; y < quads; ++y)
        for (int x = 0; x < quads; ++x) {
            const int a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            // Wound to face -z.
            const int tris[2][3] = {{a, c, d}, {a, d, b}};
            for (const auto& t : tris) {
                for (int k = 0; k < 3; ++k) g->GetPolygons()[p].bindings[k] = t[k];
                ++p;
            }
        }
    g->AllocateMaterials(1, true);
    return g;
}

struct World {
    nVantor engine;
    nSquirrelVM vm{&engine};
    std::unique_ptr<nScene> scene;
    nSharedPtr<nGeometry> grid;
    nMLight* light = nullptr;

    explicit World(int quads) {
        g_log->SetSink(&Quiet, nullptr);
        vm.Open();
        scene = std::make_unique<nScene>(&engine, &vm);
        scene->SetScriptGlobals(nullptr);
        grid = WavyGrid(&engine, quads);
        scene->AddObject("grid", grid.Get());
        // A blocker between the light and part of the grid.
        auto* blocker = WavyGrid(&engine, 2);
        scene->AddObject("blocker", blocker)->GetItemPart()->SetPosition({1.0f, 1.0f, -2.0f});
        nMCamera* camera = scene->AddCamera("camera");
        camera->GetItemPart()->SetPosition({0.0f, 0.0f, -10.0f});
        scene->SetCurrentCamera(camera->GetItemPart());
        light = scene->AddLight("lamp", kLightPoint, 0.0f);
        light->GetLight()->SetPosition({2.0f, 3.0f, -6.0f});
        light->GetLight()->SetShadow(kShadowMap);
    }
    ~World() {
        scene.reset();
        grid = nullptr;
        vm.Close();
        g_log->SetSink(nullptr, nullptr);
    }
};

// One world per size for the whole run.
World& WorldOf(int quads) {
    static std::map<int, std::unique_ptr<World>> worlds;
    auto& world = worlds[quads];
    if (!world) world = std::make_unique<World>(quads);
    return *world;
}

// Quads per side for about 1k, 10k and 100k triangles.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int quads : {23, 71, 224}) b->Arg(quads);
    b->Unit(benchmark::kMillisecond);
}

// The same rays the raytracer casts: one primary ray per pixel corner of
// the view plane, and from each hit a closest-hit shadow ray to the light.
void BM_BareQueries(benchmark::State& state) {
    World& world = WorldOf(int(state.range(0)));
    nSceneBIH primary, shadow;
    primary.Build(world.scene.get(), false);
    shadow.Build(world.scene.get(), true);
    const nVector origin(0.0f, 0.0f, -10.0f);
    const nVector lamp = world.light->GetLight()->GetWorldPosition();
    std::vector<nVector> directions;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float sx = 4.0f / 3.0f;
            const nVector p(-sx + 2.0f * sx * float(x) / kWidth, 1.0f - 2.0f * float(y) / kHeight,
                            3.2f);
            directions.push_back(p.Normalize());
        }
    nBIHRayQuery query;
    for (auto _ : state) {
        for (const nVector& d : directions) {
            query.Reset(true);
            primary.RayQuery(&query, origin, d, 0.0f);
            if (!query.hit) continue;
            const nVector at = origin + d * query.hit_distance + nVector(0, 0, -0.001f);
            const nVector to_light = lamp - at;
            const float length = to_light.Len();
            query.Reset(true);
            shadow.RayQuery(&query, at, to_light * (1.0f / length), length);
            benchmark::DoNotOptimize(query.hit);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_BareQueries)->Apply(Sizes);

void Trace(benchmark::State& state, int quads, const nRaytracerSettings& settings) {
    World& world = WorldOf(quads);
    nRaytracer raytracer(&world.engine);
    raytracer.SetSettings(settings);
    raytracer.SetScene(world.scene.get());
    nPicture picture;
    for (auto _ : state) {
        SeedRand(77);
        benchmark::DoNotOptimize(raytracer.Trace(&picture, kWidth, kHeight));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

nRaytracerSettings LightWithShadows() {
    nRaytracerSettings settings;
    settings.Antialias = false;
    return settings;
}

void BM_TraceOneLightWithShadows(benchmark::State& state) {
    Trace(state, int(state.range(0)), LightWithShadows());
}
BENCHMARK(BM_TraceOneLightWithShadows)->Apply(Sizes);

void BM_TraceGlobalIllumination8x8(benchmark::State& state) {
    nRaytracerSettings settings = LightWithShadows();
    settings.GlobalIllum = true;
    settings.GIDirections = 8;
    Trace(state, int(state.range(0)), settings);
}
BENCHMARK(BM_TraceGlobalIllumination8x8)->Apply(Sizes);

void BM_TraceAntialiasing4x4(benchmark::State& state) {
    nRaytracerSettings settings = LightWithShadows();
    settings.Antialias = true;
    settings.AASubSamples = 4;
    Trace(state, int(state.range(0)), settings);
}
BENCHMARK(BM_TraceAntialiasing4x4)->Apply(Sizes);

} // namespace
