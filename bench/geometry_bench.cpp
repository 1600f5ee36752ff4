// Cost of the work a geometry goes through when it is loaded and set up:
// smooth normals, topology tables, triangle lists and the document round trip.
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "../tests/support/log_capture.h"
#include "engine/geometry.h"
#include "engine/trianglelist.h"
#include "engine/vantor.h"
#include "foundation/nml.h"

namespace {

// A grid of n x n quads over shared vertices, gently curved.
void BuildGrid(nGeometry& g, uint32_t n) {
    const uint32_t side = n + 1;
    g.AllocateVertices(side * side);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            g.GetVertices()[y * side + x] =
                nVector(static_cast<float>(x), static_cast<float>(y),
                        0.01f * static_cast<float>((x * x + y * y) % 17));
    g.AllocatePolygons(n * n);
    for (uint32_t i = 0; i < n * n; ++i) g.GetPolygons()[i].corner_count = 4;
    g.AllocateBindings();
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            int32_t* b = g.GetPolygons()[y * n + x].bindings;
            b[0] = static_cast<int32_t>(y * side + x);
            b[1] = b[0] + 1;
            b[2] = b[0] + 1 + static_cast<int32_t>(side);
            b[3] = b[0] + static_cast<int32_t>(side);
        }
    g.AllocateMaterials(1, true);
    g.AllocateUVSet(0);
    g.SetUVSetCount(1);
}

void BM_VertexNormals(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        nGeometry g(&engine);
        BuildGrid(g, n);
        g.ComputeVertexNormal(false);
        benchmark::DoNotOptimize(g.GetVertexNormals());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}
BENCHMARK(BM_VertexNormals)->Arg(64)->Arg(256);

void BM_VertexToVertexTable(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        nGeometry g(&engine);
        BuildGrid(g, n);
        g.BuildVertexToVertexTable();
        benchmark::DoNotOptimize(g.GetVertexToVertexTable());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}
BENCHMARK(BM_VertexToVertexTable)->Arg(256);

void BM_TriangleLists(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    nGeometry g(&engine);
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BuildGrid(g, n);
    g.ComputeVertexNormal(false);
    for (auto _ : state) {
        std::unique_ptr<nLinkedList> lists(ConvertGeometryToTrilists(&g, 16384));
        benchmark::DoNotOptimize(lists.get());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}
BENCHMARK(BM_TriangleLists)->Arg(64)->Arg(256);

void BM_DocumentRoundTrip(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    nGeometry g(&engine);
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    BuildGrid(g, n);
    g.ComputeVertexNormal(false);
    for (auto _ : state) {
        nMetaFile document;
        g.SaveToMetaFile(&document);
        nGeometry copy(&engine);
        benchmark::DoNotOptimize(copy.LoadFromMetaFile(&document));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}
BENCHMARK(BM_DocumentRoundTrip)->Arg(256);

} // namespace
