// Building a document appends every child tag to its parent's list; adding
// must stay constant-time however many children a tag has.
#include "foundation/containers.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Entry : nLinkedListEntryId {
    explicit Entry(const char* id) : nLinkedListEntryId(id) {}
};

void BM_LinkedListAdd(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Entry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) entries.emplace_back("Child");
    for (auto _ : state) {
        nLinkedListId list;
        list.SetNoDelete(true);
        for (Entry& e : entries) list.Add(&e);
        benchmark::DoNotOptimize(list.GetCount());
        list.Clear(false);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LinkedListAdd)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

void BM_LinkedListFindByName(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    nLinkedListId list;
    for (int i = 0; i < count; ++i) list.Add(new Entry(("Tag" + std::to_string(i)).c_str()));
    const std::string last = "Tag" + std::to_string(count - 1);
    for (auto _ : state) benchmark::DoNotOptimize(list.FindCStr(last.c_str()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LinkedListFindByName)->RangeMultiplier(8)->Range(8, 4096)->Complexity();

void BM_ArrayListAppendRemove(benchmark::State& state) {
    struct Element : nArrayEntry {};
    std::vector<Element> elements(256);
    for (auto _ : state) {
        nArrayList list(64);
        for (Element& e : elements) list.Append(&e);
        for (Element& e : elements) list.Remove(&e, false);
        benchmark::DoNotOptimize(list.GetCount());
    }
}
BENCHMARK(BM_ArrayListAppendRemove);

} // namespace
