// What the scene reader and the octree builder add over parsing the same
// bytes, measured side by side in one run:
//  - BM_SceneParse / BM_SceneLoad: a document of 5,000 items (cameras,
//    objects, lights and triggers with links and a group) parsed by the NML
//    parser alone, and parsed then loaded into a scene. "text" holds plain
//    tags; "binary" gives every item a motion whose curves are raw-byte
//    knot blocks. Counters: MB/s of document and items/s.
//  - BM_GeometryParse / BM_BuildOctree: the text of a 1M-polygon geometry
//    document parsed alone, and the octree built on that geometry with the
//    player's batch size.
#include "../tests/support/log_capture.h"
#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/nml.h"
#include "scene/curve.h"
#include "scene/group.h"
#include "scene/motion.h"
#include "scene/octree.h"
#include "scene/scene.h"
#include "script/scriptvm.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kItems = 5000;

struct Host {
    nQuietLog quiet;
    nVantor engine;
    nSquirrelVM vm{&engine};
};

Host& GetHost() {
    static Host host;
    return host;
}

// The document text of a scene of kItems items; with motions, each item
// carries three curves of 16 knots.
std::string SceneText(bool motions) {
    Host& host = GetHost();
    nScene scene(&host.engine, &host.vm);
    const uint32_t kinds[] = {kItemKindCamera, kItemKindObject, kItemKindLight, kItemKindTrigger};
    nGroup* group = scene.AddGroup("every tenth");
    nMItem* previous = nullptr;
    for (int i = 0; i < kItems; ++i) {
        nMItem* item = scene.CreateItem(kinds[i % 4], ("item " + std::to_string(i)).c_str());
        item->GetItemPart()->SetPosition({float(i % 71), float(i % 13) * 0.5f, float(i / 71)});
        item->GetItemPart()->SetRotation({0.0f, float(i % 7) * 0.3f, 0.0f});
        if (i % 4 == 3 && previous) item->SetParent(previous->GetItemPart());
        if (i % 10 == 0) group->AddItem(item);
        previous = item;
        if (!motions) continue;
        auto* motion = new nMotion();
        motion->SetName("idle");
        for (int32_t id : {kChannelPositionY, kChannelRotationY, kChannelScaleX}) {
            nMotionChannel* channel = motion->AddChannel(id);
            for (int k = 0; k < 16; ++k)
                channel->AddKnot(new nCurvePoint(float(k) * 0.25f, float((i + k) % 9) * 0.1f));
        }
        item->AddMotion(motion);
    }
    nMetaFile document;
    document.AddRoot(scene.Serialize(&document));
    std::string text;
    FormatMetaFile(&document, text);
    return text;
}

const std::string& Text(bool binary) {
    static const std::string plain = SceneText(false);
    static const std::string with_motions = SceneText(true);
    return binary ? with_motions : plain;
}

void Report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["items/s"] =
        benchmark::Counter(double(state.iterations()) * kItems, benchmark::Counter::kIsRate);
}

void BM_SceneParse(benchmark::State& state) {
    const std::string& text = Text(state.range(0) != 0);
    for (auto _ : state) {
        nMetaFile document;
        benchmark::DoNotOptimize(ParseMetaFile(text.data(), int32_t(text.size()), &document));
    }
    Report(state, text.size());
}

void BM_SceneLoad(benchmark::State& state) {
    const std::string& text = Text(state.range(0) != 0);
    Host& host = GetHost();
    nScene scene(&host.engine, &host.vm);
    for (auto _ : state) {
        nMetaFile document;
        ParseMetaFile(text.data(), int32_t(text.size()), &document);
        benchmark::DoNotOptimize(scene.Load(&document, document.GetFirstRoot(), nullptr, kLoadAll, 0));
        state.PauseTiming();
        if (scene.GetAllItems().GetCount() < uint32_t(kItems)) state.SkipWithError("items lost");
        scene.DeleteContent(true);
        state.ResumeTiming();
    }
    Report(state, text.size());
}

// A strip of quads of a million polygons, one UV set and one material.
nGeometry* BigGeometry() {
    static nGeometry* geometry = [] {
        auto* g = new nGeometry(&GetHost().engine);
        constexpr int kRows = 1000;
        constexpr int kColumns = 1000;
        g->AllocateVertices(uint32_t((kRows + 1) * (kColumns + 1)));
        for (int j = 0; j <= kRows; ++j)
            for (int i = 0; i <= kColumns; ++i)
                g->GetVertices()[j * (kColumns + 1) + i] = {float(i), 0.1f * float((i * j) % 7),
                                                            float(j)};
        g->AllocatePolygons(uint32_t(kRows * kColumns));
        for (int p = 0; p < kRows * kColumns; ++p) g->GetPolygons()[p].corner_count = 4;
        g->AllocateBindings();
        int32_t* binding = g->GetBindings();
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kColumns; ++i) {
                const int a = j * (kColumns + 1) + i;
                for (int corner : {a, a + kColumns + 1, a + kColumns + 2, a + 1}) *binding++ = corner;
            }
        g->AllocateUVSet(0);
        g->SetUVSetCount(1);
        g->AllocateMaterials(1, true);
        g->SetName("million");
        return g;
    }();
    return geometry;
}

const std::string& GeometryText() {
    static const std::string text = [] {
        nMetaFile document;
        document.AddRoot(BigGeometry()->Serialize(&document));
        std::string out;
        FormatMetaFile(&document, out);
        return out;
    }();
    return text;
}

void BM_GeometryParse(benchmark::State& state) {
    const std::string& text = GeometryText();
    for (auto _ : state) {
        nMetaFile document;
        benchmark::DoNotOptimize(ParseMetaFile(text.data(), int32_t(text.size()), &document));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_BuildOctree(benchmark::State& state) {
    nGeometry* geometry = BigGeometry();
    GeometryText();
    for (auto _ : state) benchmark::DoNotOptimize(BuildOctree(geometry, 1024));
    int32_t leaves = 0;
    GetOctreeBuildSummary(&leaves, nullptr);
    state.counters["leaves"] = double(leaves);
    state.counters["polygons/s"] = benchmark::Counter(
        double(state.iterations()) * double(geometry->GetPolygonCount()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SceneParse)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneLoad)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildOctree)->Unit(benchmark::kMillisecond);

} // namespace
