// Terrains, particles and AI paths against plain loops of our own doing the
// same arithmetic over plain arrays, run side by side in each iteration so
// that the machine's load weighs on both alike. Counters: ns per element of
// ours and of the plain loop, and their ratio.
//  - BM_TerrainSmooth, BM_TerrainNormals, BM_TerrainQuadtree: one smoothing
//    pass, the normals of the whole grid and the quadtree of a 4096 x 4096
//    heightmap (per grid vertex).
//  - BM_TerrainCollect: the patches one pass selects on a 1024 x 1024
//    heightmap seen by a camera flying over it (per node tested).
//  - BM_Particles: 100 emitters of 500 particles updated and depth-sorted
//    per frame (per particle).
//  - BM_PathClosestPoint: the closest point of a path of 10,000 nodes (per
//    segment).
#include "../tests/support/log_capture.h"
#include "engine/vantor.h"
#include "foundation/bounds.h"
#include "foundation/system.h"
#include "scene/aiworld.h"
#include "scene/camera.h"
#include "scene/particles.h"
#include "scene/terrain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times ours and the plain loop in turn and reports both per element.
class SideBySide {
public:
    template <class Ours, class Plain> void Run(Ours ours, Plain plain) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        plain();
        const auto t2 = Clock::now();
        m_ours += t1 - t0;
        m_plain += t2 - t1;
        ++m_runs;
    }
    void Report(benchmark::State& state, double elements) const {
        const double runs = double(m_runs ? m_runs : 1);
        const double ours = std::chrono::duration<double, std::nano>(m_ours).count();
        const double plain = std::chrono::duration<double, std::nano>(m_plain).count();
        state.counters["ours_ns"] = ours / runs / elements;
        state.counters["plain_ns"] = plain / runs / elements;
        state.counters["ratio"] = plain > 0.0 ? ours / plain : 0.0;
    }

private:
    Clock::duration m_ours{};
    Clock::duration m_plain{};
    int64_t m_runs = 0;
};

// --- Terrain -----------------------------------------------------------------------

int16_t Sample(int32_t c, int32_t r) {
    return int16_t(((c * 7919 + r * 104729) % 2000) + 20.0f * std::sin(float(c) * 0.01f) * 50.0f);
}

struct Grid {
    explicit Grid(int32_t size) : w(size), h(size), terrain(&engine) {
        terrain.SetupHeightmap(w, h, 1.0f);
        for (int32_t r = 0; r <= h; ++r)
            for (int32_t c = 0; c <= w; ++c) terrain.GetHeights()[r * (w + 1) + c] = Sample(c, r);
        plain.assign(terrain.GetHeights(), terrain.GetHeights() + size_t(w + 1) * size_t(h + 1));
        normals.assign(plain.size() * 3, 0);
    }
    double Vertices() const { return double(w + 1) * double(h + 1); }

    nQuietLog quiet;
    int32_t w, h;
    nVantor engine;
    nTerrain terrain;
    std::vector<int16_t> plain;
    std::vector<int8_t> normals;
};

void BM_TerrainSmooth(benchmark::State& state) {
    Grid grid(4096);
    SideBySide run;
    const size_t stride = size_t(grid.w) + 1;
    for (auto _ : state)
        run.Run([&] { grid.terrain.Smooth(1); },
                [&] {
                    int16_t* heights = grid.plain.data();
                    for (int32_t r = 1; r < grid.h; ++r) {
                        int16_t* row = heights + size_t(r) * stride;
                        for (int32_t c = 1; c < grid.w; ++c)
                            row[c] = int16_t((int32_t(row[c - stride]) + row[c + stride] + row[c - 1] +
                                              row[c + 1] + row[c]) / 5);
                    }
                    benchmark::ClobberMemory();
                });
    run.Report(state, grid.Vertices());
}

void BM_TerrainNormals(benchmark::State& state) {
    Grid grid(4096);
    SideBySide run;
    const size_t stride = size_t(grid.w) + 1;
    for (auto _ : state)
        run.Run([&] { grid.terrain.ComputeNormals(0, 0, 0, 0); },
                [&] {
                    for (int32_t r = 0; r < grid.h; ++r)
                        for (int32_t c = 0; c < grid.w; ++c) {
                            const size_t i = size_t(r) * stride + size_t(c);
                            const float dx = float(grid.plain[i + 1] - grid.plain[i]) / 20.0f;
                            const float dz = float(grid.plain[i + stride] - grid.plain[i]) / 20.0f;
                            const float inv = 1.0f / std::sqrt(dx * dx + 1.0f + dz * dz);
                            grid.normals[i * 3] = int8_t(-dx * inv * 127.0f);
                            grid.normals[i * 3 + 1] = int8_t(inv * 127.0f);
                            grid.normals[i * 3 + 2] = int8_t(dz * inv * 127.0f);
                        }
                    benchmark::ClobberMemory();
                });
    run.Report(state, grid.Vertices());
}

// The plain quadtree: the same boxes over the samples at each node's step,
// kept in a vector.
struct PlainNode {
    int16_t low, high;
};

void PlainBuild(const Grid& grid, int32_t column, int32_t row, int32_t width, int32_t depth,
                int32_t step, int32_t level, std::vector<PlainNode>& out) {
    if (step == 0 || level == 8 || width == 0 || depth == 0) return;
    const size_t stride = size_t(grid.w) + 1;
    int16_t low = grid.plain[size_t(row) * stride + size_t(column)];
    int16_t high = low;
    const auto line = [&](int32_t j) {
        const int16_t* samples = grid.plain.data() + size_t(row + j) * stride + size_t(column);
        for (int32_t i = 0; i < width; i += step) {
            low = std::min(low, samples[i]);
            high = std::max(high, samples[i]);
        }
        low = std::min(low, samples[width]);
        high = std::max(high, samples[width]);
    };
    for (int32_t j = 0; j < depth; j += step) line(j);
    line(depth);
    out.push_back({low, high});
    const int32_t hw = width / 2, hd = depth / 2;
    PlainBuild(grid, column, row, hw, hd, step / 2, level + 1, out);
    PlainBuild(grid, column + hw, row, width - hw, hd, step / 2, level + 1, out);
    PlainBuild(grid, column, row + hd, hw, depth - hd, step / 2, level + 1, out);
    PlainBuild(grid, column + hw, row + hd, width - hw, depth - hd, step / 2, level + 1, out);
}

void BM_TerrainQuadtree(benchmark::State& state) {
    Grid grid(4096);
    SideBySide run;
    std::vector<PlainNode> nodes;
    for (auto _ : state)
        run.Run([&] { grid.terrain.BuildQuadtree(); },
                [&] {
                    nodes.clear();
                    PlainBuild(grid, 0, 0, grid.w, grid.h, grid.w / 64, 0, nodes);
                    benchmark::DoNotOptimize(nodes.data());
                });
    run.Report(state, grid.Vertices());
}

// The plain selection: the same nodes as a flat array with child indices,
// the same frustum test and distance rule, the selected nodes kept in a
// vector.
struct FlatNode {
    nMinMax box;
    int32_t children[4];
};

int32_t Flatten(const nTerrainNode* node, std::vector<FlatNode>& out) {
    if (!node) return -1;
    const int32_t index = int32_t(out.size());
    out.push_back({node->box, {-1, -1, -1, -1}});
    for (int i = 0; i < 4; ++i) {
        const int32_t child = Flatten(node->children[i], out);
        out[size_t(index)].children[i] = child;
    }
    return index;
}

void FlatVisit(const std::vector<FlatNode>& nodes, int32_t index, const nFrustum& frustum,
               const nMatrix4& world, const nVector& eye, std::vector<int32_t>& out, int64_t* tested) {
    const FlatNode& node = nodes[size_t(index)];
    ++*tested;
    if (frustum.TestMinMax(node.box, &world) == CullOutside) return;
    const nVector centre = node.box.min.Add(node.box.max).Scale(0.5f).ApplyMatrix(world);
    if (!(VectorDist(eye, centre) > 2.0f * VectorDist(node.box.max, node.box.min)) &&
        node.children[0] >= 0) {
        for (int32_t child : node.children)
            if (child >= 0) FlatVisit(nodes, child, frustum, world, eye, out, tested);
        return;
    }
    out.push_back(index);
}

void BM_TerrainCollect(benchmark::State& state) {
    Grid grid(1024);
    grid.terrain.BuildQuadtree();
    nCamera camera(&grid.engine);
    camera.SetFar(5000.0f);
    std::vector<FlatNode> nodes;
    Flatten(grid.terrain.GetQuadtree(), nodes);
    std::vector<int32_t> selected;
    selected.reserve(nodes.size());
    nPrimitiveList list;
    SideBySide run;
    int64_t tested = 0;
    int64_t frame = 0;
    for (auto _ : state) {
        // A camera flying over the terrain, looking ahead and down.
        const float t = float(frame++ % 1000) / 1000.0f;
        camera.SetPosition({100.0f + 800.0f * t, 150.0f, -100.0f - 600.0f * t});
        camera.SetRotation({0.5f, 0.4f + 2.0f * t, 0.0f});
        camera.UpdateFrustum(nullptr, -1.0f, -1.0f);
        run.Run(
            [&] {
                grid.terrain.CollectPrimitives(&camera, &list, 0);
                benchmark::DoNotOptimize(list.GetCount());
                FreePrimitiveList(&list);
            },
            [&] {
                selected.clear();
                FlatVisit(nodes, 0, camera.GetFrustum(), grid.terrain.GetWorldMatrix(),
                          camera.GetWorldPosition(), selected, &tested);
                benchmark::DoNotOptimize(selected.data());
            });
    }
    run.Report(state, frame ? double(tested) / double(frame) : 1.0);
    state.counters["nodes_tested"] = frame ? double(tested) / double(frame) : 0.0;
}

// --- Particles --------------------------------------------------------------------------

constexpr int kEmitters = 100;
constexpr int kPool = 500;
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kLifetime = 2.0f;

// The model's life curves: size grows, colour fades through a middle knot,
// opacity falls.
void ShapeModel(nParticleModel& model) {
    model.SetLifetime(kLifetime);
    model.SetDamping(0.8f);
    model.SetGravity({0, -2, 0});
    model.GetSizeCurve().AddKnot(new nCurvePoint(0.0f, 0.5f));
    model.GetSizeCurve().AddKnot(new nCurvePoint(kLifetime, 2.0f));
    model.AddColourKnot(0.0f, {1, 1, 1, 1});
    model.AddColourKnot(1.0f, {1, 0.5f, 0.2f, 0.8f});
    model.AddColourKnot(kLifetime, {0.2f, 0.2f, 0.2f, 0});
}

// The plain loop's curves: knot arrays, a search from the start, a lerp.
struct PlainCurve {
    std::vector<float> times, values;
    float At(float t) const {
        if (t <= times.front()) return values.front();
        if (t >= times.back()) return values.back();
        size_t i = 0;
        while (times[i + 1] < t) ++i;
        const float u = (t - times[i]) / (times[i + 1] - times[i]);
        return values[i] + (values[i + 1] - values[i]) * u;
    }
};

struct PlainEmitter {
    nVector origin;
    std::vector<nParticle> pool = std::vector<nParticle>(kPool);
    std::vector<nFloatKeyPair> keys = std::vector<nFloatKeyPair>(kPool);
    float accumulator = 0.0f;
    int32_t sorted = 0;
};

void PlainUpdate(PlainEmitter& e, const PlainCurve* curves, float rate, const nMatrix4& view) {
    e.accumulator += rate * kFrame;
    size_t slot = 0;
    while (e.accumulator > 1.0f) {
        while (slot < e.pool.size() && e.pool[slot].age >= 0.0f) ++slot;
        if (slot == e.pool.size()) break;
        nParticle& p = e.pool[slot++];
        p.age = (e.accumulator - 1.0f) / rate;
        p.position = e.origin;
        const float a = (RandFloat(2.0f) - 1.0f) * 0.7853982f;
        const nVector v = nVector(std::sin(a), 0.0f, std::cos(a))
                              .ApplyRotationMatrix(nMatrix3::RotationZ(RandFloat(6.2831853f)));
        p.velocity = v.Normalize().Scale(RandRange(1.0f, 1.5f));
        e.accumulator -= 1.0f;
    }
    const float k = std::pow(0.8f, kFrame);
    const nVector gravity(0, -2 * kFrame, 0);
    for (nParticle& p : e.pool) {
        if (p.age < 0.0f) continue;
        p.age += kFrame;
        if (p.age >= kLifetime) {
            p.age = -1.0f;
            continue;
        }
        p.position = p.position.Add(p.velocity.Scale(kFrame));
        p.velocity = p.velocity.Add(gravity).Scale(k);
        p.size = curves[0].At(p.age);
        p.red = curves[1].At(p.age);
        p.green = curves[2].At(p.age);
        p.blue = curves[3].At(p.age);
        p.opacity = curves[4].At(p.age);
        p.angle = curves[5].At(p.age);
    }
    const nVector axis = view.GetRow(2).Normalize();
    const nVector eye = view.GetRow(3);
    int32_t count = 0;
    for (int32_t i = 0; i < kPool; ++i)
        if (e.pool[size_t(i)].age >= 0.0f)
            e.keys[size_t(count++)] = {axis.Dot(e.pool[size_t(i)].position.Sub(eye)), i};
    // The box the collection tests against the view, from the last sort.
    nMinMax box(e.origin, e.origin);
    for (int32_t n = 0; n < e.sorted; ++n) {
        const nParticle& p = e.pool[size_t(e.keys[size_t(n)].value)];
        const nVector extent(p.size, p.size, p.size);
        box.GrowByPoint(p.position.Sub(extent));
        box.GrowByPoint(p.position.Add(extent));
    }
    benchmark::DoNotOptimize(box);
    std::sort(e.keys.begin(), e.keys.begin() + count,
              [](const nFloatKeyPair& a, const nFloatKeyPair& b) { return a.key < b.key; });
    e.sorted = count;
}

void BM_Particles(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    nParticleModel::InstallLoaderHooks();
    nSharedPtr<nParticleModel> model = new nParticleModel(&engine);
    ShapeModel(*model);
    // A rate that keeps the pool about full.
    const float rate = float(kPool) / kLifetime;
    nItem viewer(&engine);
    viewer.SetPosition({0, 5, -50});
    std::vector<std::unique_ptr<nEmitter>> emitters;
    std::vector<PlainEmitter> plain(kEmitters);
    PlainCurve curves[6];
    const float times[] = {0.0f, 1.0f, kLifetime};
    curves[0] = {{0.0f, kLifetime}, {0.5f, 2.0f}};
    curves[1] = {{times, times + 3}, {1, 1, 0.2f}};
    curves[2] = {{times, times + 3}, {1, 0.5f, 0.2f}};
    curves[3] = {{times, times + 3}, {1, 0.2f, 0.2f}};
    curves[4] = {{times, times + 3}, {1, 0.8f, 0}};
    curves[5] = {{0.0f}, {0.0f}};
    for (int i = 0; i < kEmitters; ++i) {
        emitters.push_back(std::make_unique<nEmitter>(&engine));
        nEmitter& e = *emitters.back();
        e.SetPosition({float(i % 10) * 4.0f, 0, float(i / 10) * 4.0f});
        e.SetParticleModel(model.Get());
        e.SetPoolSize(kPool);
        e.SetBirthRate(rate);
        e.AllocatePool();
        plain[size_t(i)].origin = e.GetPosition();
    }
    const nMatrix4& view = viewer.GetWorldMatrix();
    nPrimitiveList list;
    const auto ours = [&] {
        for (auto& e : emitters) {
            e->CollectPrimitives(&viewer, &list, 0);
            e->Update(kFrame);
            e->SortParticles(view);
        }
        FreePrimitiveList(&list);
    };
    const auto bare = [&] {
        for (PlainEmitter& e : plain) PlainUpdate(e, curves, rate, view);
        benchmark::ClobberMemory();
    };
    // Three seconds to fill the pools.
    for (int frame = 0; frame < 180; ++frame) {
        ours();
        bare();
    }
    SideBySide run;
    for (auto _ : state) run.Run(ours, bare);
    run.Report(state, double(kEmitters) * kPool);
}

// --- AI paths -----------------------------------------------------------------------------

constexpr int kNodes = 10000;

nVector Walk(int i) {
    return {std::sin(float(i) * 0.01f) * 500.0f + float(i) * 0.1f, std::cos(float(i) * 0.003f) * 20.0f,
            std::cos(float(i) * 0.013f) * 300.0f};
}

void BM_PathClosestPoint(benchmark::State& state) {
    nQuietLog quiet;
    nAIPath path("bench");
    nMotionChannel* channels[3] = {path.GetMotion().AddChannel(kChannelPositionX),
                                   path.GetMotion().AddChannel(kChannelPositionY),
                                   path.GetMotion().AddChannel(kChannelPositionZ)};
    std::vector<nVector> points;
    for (int i = 0; i < kNodes; ++i) {
        const nVector p = Walk(i);
        points.push_back(p);
        channels[0]->AddKnot(new nCurvePoint(float(i), p.x));
        channels[1]->AddKnot(new nCurvePoint(float(i), p.y));
        channels[2]->AddKnot(new nCurvePoint(float(i), p.z));
    }
    path.MotionToPath();
    const nMatrix4 matrix = nMatrix4::FromTranslation(10, 0, -4);
    path.SetMatrix(matrix);
    SideBySide run;
    int64_t query = 0;
    for (auto _ : state) {
        const nVector target(float(query % 1000), 3.0f, float(query % 77) * 5.0f);
        ++query;
        run.Run(
            [&] {
                nVector out;
                float time = 0.0f;
                path.GetClosestPoint(target, &out, &time);
                benchmark::DoNotOptimize(out);
                benchmark::DoNotOptimize(time);
            },
            [&] {
                const nVector p = target.ApplyMatrix(matrix.Inverse());
                float best = -1.0f, time = -1.0f;
                nVector closest;
                for (size_t i = 0; i + 1 < points.size(); ++i) {
                    nVector c;
                    const float u = ClosestPointOnSegment(points[i], points[i + 1], p, &c);
                    const float d = VectorDist2(c, p);
                    if (best < 0.0f || d < best) {
                        best = d;
                        closest = c;
                        time = float(i) + u;
                    }
                }
                closest = closest.ApplyMatrix(matrix);
                benchmark::DoNotOptimize(closest);
                benchmark::DoNotOptimize(time);
            });
    }
    run.Report(state, double(kNodes - 1));
}

} // namespace

BENCHMARK(BM_TerrainSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainQuadtree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainCollect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Particles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathClosestPoint)->Unit(benchmark::kMicrosecond);
