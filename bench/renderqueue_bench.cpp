// Building the sorted primitive list, once per pass every frame: the queue
// filled from its renderables and sorted by key. Time per item must stay
// nearly flat from 10k to 1M items.
#include "engine/renderer.h"
#include "engine/vantor.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct nBenchRenderable final : nRenderable {
    float key = 0.0f;
    void CollectPrimitives(nItem*, nPrimitiveList* out, int) override {
        auto* p = new nRenderablePrimitive;
        p->sort_key = key;
        out->InsertAfter(p);
    }
};

void BM_BuildPrimitiveList(benchmark::State& state) {
    nVantor engine;
    nRenderer* renderer = engine.GetRenderer();
    std::vector<nBenchRenderable> things(static_cast<size_t>(state.range(0)));
    uint32_t seed = 12345;
    for (auto& thing : things) {
        seed = seed * 1664525u + 1013904223u;
        thing.key = static_cast<float>(seed >> 8) / 65536.0f;
        renderer->QueueRenderable(&thing);
    }
    int view = 0;
    renderer->SetViewItem(reinterpret_cast<nItem*>(&view));
    nPrimitiveList list;
    // One frame first: what is measured is a steady frame, not the first
    // one's growth of the heap.
    renderer->BuildPrimitiveList(&list, 0);
    for (auto _ : state) {
        renderer->BuildPrimitiveList(&list, 0);
        benchmark::DoNotOptimize(list.GetHead());
    }
    FreePrimitiveList(&list);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildPrimitiveList)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace
