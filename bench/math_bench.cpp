// Throughput of the math the scene graph and renderer run per item and per frame.
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/bounds.h"
#include "foundation/matrix.h"
#include "foundation/quaternion.h"

namespace {

std::vector<nMatrix4> MakeTransforms(int count) {
    std::vector<nMatrix4> out;
    for (int i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        out.push_back(nMatrix4::ComposeEuler(
            {f, -f * 0.5f, f * 0.25f}, {f * 0.01f, f * 0.02f, -f * 0.03f}, {1 + f * 0.001f, 1, 2}));
    }
    return out;
}

void BM_Matrix4Mul(benchmark::State& state) {
    const std::vector<nMatrix4> m = MakeTransforms(256);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m[i & 255].Mul(m[(i + 1) & 255]));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Matrix4Mul);

void BM_Matrix4Inverse(benchmark::State& state) {
    const std::vector<nMatrix4> m = MakeTransforms(256);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m[i++ & 255].Inverse());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Matrix4Inverse);

void BM_Matrix3FromEuler(benchmark::State& state) {
    float a = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nMatrix3::FromEuler(a, a * 0.5f, -a, RotationOrderYXZ));
        a += 0.001f;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Matrix3FromEuler);

void BM_QuaternionSlerp(benchmark::State& state) {
    const nQuaternion a = nQuaternion::FromEuler(0.3f, 0.7f, -1.1f, RotationOrderYXZ);
    const nQuaternion b = nQuaternion::FromEuler(-1.3f, 0.2f, 2.1f, RotationOrderYXZ);
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nQuaternion::Slerp(t, a, b));
        t = t < 1.0f ? t + 0.001f : 0.0f;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_QuaternionSlerp);

// Boxes spread around and through a camera frustum, so that all three answers occur.
struct FrustumScene {
    nFrustum frustum;
    std::vector<nMinMax> boxes;
    std::vector<nMatrix4> matrices;

    FrustumScene() {
        const nMatrix4 camera = nMatrix4::ComposeEuler({0, 2, -10}, {0.1f, 0.3f, 0}, {1, 1, 1});
        frustum.BuildPerspective(1.0f, 0.5f, 200.0f, &camera, 1.0f, 0.75f);
        for (int i = 0; i < 1024; ++i) {
            const float x = static_cast<float>((i * 37) % 200 - 100);
            const float z = static_cast<float>((i * 53) % 260 - 30);
            boxes.push_back(nMinMax({x - 1, -1, z - 1}, {x + 1, 1, z + 1}));
            matrices.push_back(
                nMatrix4::ComposeEuler({x, 0, z}, {0, static_cast<float>(i), 0}, {1, 1, 1}));
        }
    }
};

void BM_FrustumTestMinMax(benchmark::State& state) {
    const FrustumScene scene;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.frustum.TestMinMax(scene.boxes[i++ & 1023]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FrustumTestMinMax);

void BM_FrustumTestMinMaxWithMatrix(benchmark::State& state) {
    const FrustumScene scene;
    const nMinMax unit({-1, -1, -1}, {1, 1, 1});
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.frustum.TestMinMax(unit, &scene.matrices[i & 1023]));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FrustumTestMinMaxWithMatrix);

void BM_FrustumTestSphere(benchmark::State& state) {
    const FrustumScene scene;
    size_t i = 0;
    for (auto _ : state) {
        const nMinMax& b = scene.boxes[i++ & 1023];
        benchmark::DoNotOptimize(scene.frustum.TestSphere(b.min.Add(b.max).Scale(0.5f), 1.8f));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FrustumTestSphere);

} // namespace
