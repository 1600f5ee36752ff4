// Throughput of the picture paths that run for every texture load and for
// canvases drawn on the processor.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "picture/picture.h"

namespace {

constexpr uint32_t kSize = 1024;

nPicture* MakeNoise(const nPixelFormat& format) {
    auto* picture = new nPicture(kSize, kSize, format);
    uint8_t* p = picture->GetPixels();
    uint32_t seed = 12345;
    for (size_t i = 0; i < picture->GetBufferSize(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(seed >> 24);
    }
    return picture;
}

void SetPixelsProcessed(benchmark::State& state, uint64_t per_iteration) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

// BGRA8 <-> RGBA8: the in-place permutation every loaded picture goes through.
void BM_ConvertPermute(benchmark::State& state) {
    nPicture* picture = MakeNoise(BGRA8);
    bool to_rgba = true;
    for (auto _ : state) {
        picture->Convert(to_rgba ? RGBA8 : BGRA8);
        to_rgba = !to_rgba;
    }
    SetPixelsProcessed(state, uint64_t{kSize} * kSize);
    delete picture;
}
BENCHMARK(BM_ConvertPermute);

// A general conversion that allocates: 24-bit to 32-bit.
void BM_ConvertRepack(benchmark::State& state) {
    nPicture* source = MakeNoise(BGR8);
    for (auto _ : state) {
        nPicture copy(*source);
        copy.Convert(RGBA8);
        benchmark::DoNotOptimize(copy.GetPixels());
    }
    SetPixelsProcessed(state, uint64_t{kSize} * kSize);
    delete source;
}
BENCHMARK(BM_ConvertRepack);

void BM_ResizeHalf(benchmark::State& state) {
    nPicture* source = MakeNoise(RGBA8);
    for (auto _ : state) {
        nPicture copy(*source);
        copy.Resize(kSize / 2, kSize / 2);
    }
    SetPixelsProcessed(state, uint64_t{kSize} * kSize / 4);
    delete source;
}
BENCHMARK(BM_ResizeHalf);

void BM_ResizeDownHalf(benchmark::State& state) {
    nPicture* source = MakeNoise(RGBA8);
    for (auto _ : state) {
        nPicture copy(*source);
        copy.ResizeDown(kSize / 2, kSize / 2);
    }
    SetPixelsProcessed(state, uint64_t{kSize} * kSize);
    delete source;
}
BENCHMARK(BM_ResizeDownHalf);

void BM_BlitCompose(benchmark::State& state) {
    nPicture* source = MakeNoise(RGBA8);
    nPicture* destination = MakeNoise(RGBA8);
    for (auto _ : state) nPicture::Blit(*source, *destination, nullptr, nullptr, kBlitCompose);
    SetPixelsProcessed(state, uint64_t{kSize} * kSize);
    delete source;
    delete destination;
}
BENCHMARK(BM_BlitCompose);

void BM_Fill(benchmark::State& state) {
    nPicture* picture = MakeNoise(RGBA8);
    for (auto _ : state) picture->Fill(0.2f, 0.4f, 0.6f, 1.0f);
    SetPixelsProcessed(state, uint64_t{kSize} * kSize);
    delete picture;
}
BENCHMARK(BM_Fill);

void BM_SmoothLines(benchmark::State& state) {
    nPicture* picture = MakeNoise(RGBA8);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            picture->Line(true, 3.5f, static_cast<float>(i * 16), 1000.0f, 500.0f, 1, 1, 1, 0.5f);
    }
    SetPixelsProcessed(state, 64u * 1000u);
    delete picture;
}
BENCHMARK(BM_SmoothLines);

} // namespace
