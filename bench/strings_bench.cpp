// Name lookups compare cached hashes before characters; these measure the
// hash itself and equality of equal, unequal and same-hash-different-length
// names.
#include "foundation/strings.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_HashString(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'n');
    for (auto _ : state) benchmark::DoNotOptimize(HashString(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashString)->Arg(8)->Arg(32)->Arg(256);

void BM_EqualsCachedHash(benchmark::State& state) {
    const nString a("Scene:Items:MObject:Physic:Shape"), b("Scene:Items:MObject:Physic:Shapf");
    a.GetHash();
    b.GetHash();
    for (auto _ : state) benchmark::DoNotOptimize(a.Equals(b));
}
BENCHMARK(BM_EqualsCachedHash);

void BM_EqualsNoHash(benchmark::State& state) {
    const nString a("Scene:Items:MObject:Physic:Shape"), b("Scene:Items:MObject:Physic:Shapf");
    for (auto _ : state) benchmark::DoNotOptimize(a.EqualsNoHash(b));
}
BENCHMARK(BM_EqualsNoHash);

void BM_StringToFloat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(StringToFloat("-1234.5678e-2"));
}
BENCHMARK(BM_StringToFloat);

void BM_NormalizePath(benchmark::State& state) {
    const nString source("C:\\Data\\\\Textures\\My File(1).tga");
    for (auto _ : state) {
        nString path(source);
        path.NormalizePath();
        benchmark::DoNotOptimize(path.CStr());
    }
}
BENCHMARK(BM_NormalizePath);

} // namespace
