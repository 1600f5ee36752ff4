// Cost of the work a geometry goes through when it is loaded and set up:
// reading its document, smooth normals and tangent frames, topology tables,
// triangle lists and the document round trip.
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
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
    for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
        const nVector& p = g.GetVertices()[g.GetBindings()[b]];
        g.GetUVSet(0)[2 * b] = p.x / static_cast<float>(n);
        g.GetUVSet(0)[2 * b + 1] = p.y / static_cast<float>(n);
    }
}

// 317 x 317 quads: the 100k-polygon geometry of the load figures.
constexpr int64_t kLargeGrid = 317;

nMetaTag* Chunk(const char* name, int32_t count) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    tag->AddChild(nMetaTag::nMetaTagInt("Count", count));
    return tag;
}

// The geometry's document with its bulk chunks either raw (as the writer
// stores them) or in their readable variants built from plain tags.
std::string GridDocument(nVantor& engine, bool readable) {
    nGeometry g(&engine);
    BuildGrid(g, static_cast<uint32_t>(kLargeGrid));
    nMetaFile document;
    g.SaveToMetaFile(&document);
    if (readable) {
        nMetaTag* root = document.GetFirstRoot();
        root->RemoveChildrenNamed("Vertex");
        root->RemoveChildrenNamed("Polygon");
        root->RemoveChildrenNamed("UV");
        nMetaTag* vertices = Chunk("AVertex", static_cast<int32_t>(g.GetVertexCount()));
        nMetaTag* vertex_data = vertices->AddChild(nMetaTag::nMetaTagNamed("Data"));
        for (uint32_t v = 0; v < g.GetVertexCount(); ++v)
            vertex_data->AddChild(g.GetVertices()[v].SaveToTag("V"));
        root->AddChild(vertices);

        nMetaTag* polygons = Chunk("APolygon", static_cast<int32_t>(g.GetPolygonCount()));
        polygons->AddChild(
            nMetaTag::nMetaTagInt("BindingCount", static_cast<int32_t>(g.GetBindingCount())));
        nMetaTag* polygon_data = polygons->AddChild(nMetaTag::nMetaTagNamed("Data"));
        for (uint32_t i = 0; i < g.GetPolygonCount(); ++i) {
            const nPolygon& polygon = g.GetPolygons()[i];
            nMetaTag* tag = Chunk("Polygon", polygon.corner_count);
            tag->AddChild(nMetaTag::nMetaTagInt("Material", polygon.material));
            for (int k = 0; k < polygon.corner_count; ++k)
                tag->AddChild(nMetaTag::nMetaTagInt("Index", polygon.bindings[k]));
            polygon_data->AddChild(tag);
        }
        root->AddChild(polygons);

        nMetaTag* uvs = Chunk("AUV", 1);
        nMetaTag* uv_data = uvs->AddChild(nMetaTag::nMetaTagNamed("Data"));
        for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
            nMetaTag* uv = uv_data->AddChild(nMetaTag::nMetaTagNamed("T"));
            uv->AddChild(nMetaTag::nMetaTagFloat("U", g.GetUVSet(0)[2 * b]));
            uv->AddChild(nMetaTag::nMetaTagFloat("V", g.GetUVSet(0)[2 * b + 1]));
        }
        root->AddChild(uvs);
    }
    std::string text;
    FormatMetaFile(&document, text);
    return text;
}

// Reading a 100k-polygon document from its text: parsing the NML and
// building the geometry from the tags. Argument 1 reads the readable chunks.
void BM_LoadDocument(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    const bool readable = state.range(0) != 0;
    const std::string text = GridDocument(engine, readable);
    for (auto _ : state) {
        nMetaFile document;
        ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
        nGeometry g(&engine);
        if (!g.LoadFromMetaFile(&document)) state.SkipWithError("document did not load");
        benchmark::DoNotOptimize(g.GetPolygons());
    }
    state.SetLabel(readable ? "readable" : "binary");
    state.counters["polygons"] = static_cast<double>(kLargeGrid * kLargeGrid);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Smooth normals and the tangent frames a normal-mapped material asks for.
void BM_NormalsAndTangents(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    nGeometry g(&engine);
    BuildGrid(g, n);
    nTexture* bumps = new nTexture(&engine);
    g.GetMaterials()[0].Get()->AddStage(kChannelNormal, bumps, kUVSourceUVMap, 0);
    g.GetMaterials()[0].Get()->ValidateStages();
    for (auto _ : state) {
        g.ComputeVertexNormal(true);
        g.ComputePolygonTangent();
        g.ComputeVertexTangent(true);
        if (!g.GetVertexTangents()) state.SkipWithError("no tangent frames were computed");
        benchmark::DoNotOptimize(g.GetVertexTangents());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}
BENCHMARK(BM_NormalsAndTangents)->Arg(kLargeGrid)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_TriangleLists)->Arg(64)->Arg(256)->Arg(kLargeGrid)->Unit(benchmark::kMillisecond);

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
