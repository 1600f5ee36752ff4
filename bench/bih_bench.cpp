// Ray queries through the hierarchy over a scene's objects against Embree
// (Debian's libembree, here only as the peer of this benchmark) on the same
// triangles and rays, side by side in one run:
//  - a scene of about 200k triangles: a ground of 200 x 200 quads and 100
//    placed, turned and scaled copies of 10 lumpy spheres of 1200 triangles;
//    Embree gets every triangle in world space in one triangle geometry;
//  - BM_SceneBIH_Closest / BM_Embree_Intersect1: closest hits of 100k rays
//    from above the ground towards points on it (single rays, rtcIntersect1);
//  - BM_SceneBIH_FirstHit / BM_Embree_Occluded1: the same rays, any hit;
//  - BM_SceneBIH_Build / BM_Embree_Build: building from nothing (our object
//    trees included; Embree's scene committed at its default quality).
// The ray counters are rays per second; compare time per ray.
#include "../tests/support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/scenebih.h"
#include "script/scriptvm.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kGroundSide = 200;
constexpr int kSpheres = 10;
constexpr int kObjects = 100;
constexpr size_t kRays = 100000;

// Embree hits both faces of a triangle: so do our polygons here, and a ray
// that starts inside a rock finds its inner side in both.
void AllocateDoubleSidedMaterial(nGeometry& g) {
    g.AllocateMaterials(1, true);
    g.GetMaterialFromIndex(0)->AddFlags(kMaterialDoubleSided);
}

// A sphere of 20 rings of 30 quads, its radius wobbling, as triangles.
void BuildLumpySphere(nGeometry& g, std::mt19937& random) {
    constexpr int kRings = 20, kSegments = 30;
    std::uniform_real_distribution<float> wobble(0.85f, 1.15f);
    g.AllocateVertices(uint32_t((kRings + 1) * kSegments));
    for (int r = 0; r <= kRings; ++r)
        for (int s = 0; s < kSegments; ++s) {
            const float polar = 3.14159265f * float(r) / float(kRings);
            const float azimuth = 6.2831853f * float(s) / float(kSegments);
            const float radius = wobble(random);
            g.GetVertices()[r * kSegments + s] = {radius * std::sin(polar) * std::cos(azimuth),
                                                  radius * std::cos(polar),
                                                  radius * std::sin(polar) * std::sin(azimuth)};
        }
    g.AllocatePolygons(uint32_t(kRings * kSegments * 2));
    for (uint32_t p = 0; p < g.GetPolygonCount(); ++p) g.GetPolygons()[p].corner_count = 3;
    g.AllocateBindings();
    uint32_t p = 0;
    for (int r = 0; r < kRings; ++r)
        for (int s = 0; s < kSegments; ++s) {
            const int32_t a = r * kSegments + s, b = r * kSegments + (s + 1) % kSegments;
            const int32_t c = a + kSegments, d = b + kSegments;
            int32_t* t0 = g.GetPolygons()[p++].bindings;
            // Wound so that the faces look outwards.
            t0[0] = a, t0[1] = b, t0[2] = c;
            int32_t* t1 = g.GetPolygons()[p++].bindings;
            t1[0] = b, t1[1] = d, t1[2] = c;
        }
    AllocateDoubleSidedMaterial(g);
}

// The ground: quads of side 1 around the origin in the y = 0 plane.
void BuildGround(nGeometry& g) {
    const int n = kGroundSide;
    g.AllocateVertices(uint32_t((n + 1) * (n + 1)));
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x)
            g.GetVertices()[z * (n + 1) + x] = {float(x - n / 2), 0.0f, float(z - n / 2)};
    g.AllocatePolygons(uint32_t(n * n));
    for (uint32_t p = 0; p < g.GetPolygonCount(); ++p) g.GetPolygons()[p].corner_count = 4;
    g.AllocateBindings();
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            int32_t* q = g.GetPolygons()[z * n + x].bindings;
            const int32_t a = z * (n + 1) + x;
            q[0] = a, q[1] = a + n + 1, q[2] = a + n + 2, q[3] = a + 1;
        }
    AllocateDoubleSidedMaterial(g);
}

struct World {
    World() {
        vm.Open();
        std::mt19937 random(200000);
        nGeometry* ground = new nGeometry(&engine);
        geometries.emplace_back(ground);
        BuildGround(*ground);
        scene.AddObject("ground", ground);
        for (int i = 0; i < kSpheres; ++i) {
            nGeometry* sphere = new nGeometry(&engine);
            geometries.emplace_back(sphere);
            BuildLumpySphere(*sphere, random);
        }
        std::uniform_real_distribution<float> place(-90.0f, 90.0f), turn(0.0f, 6.28f),
            size(1.0f, 4.0f);
        for (int i = 0; i < kObjects; ++i) {
            nMObject* object = scene.AddObject("rock", geometries[1 + i % kSpheres].Get());
            const float s = size(random);
            object->GetItemPart()->SetPosition({place(random), s * 0.5f, place(random)});
            object->GetItemPart()->SetRotation({turn(random), turn(random), turn(random)});
            object->GetItemPart()->SetScale({s, s * 0.7f, s * 1.2f});
        }
        // Every triangle in world space, for the peer.
        nListIterator<nMItem*> it;
        while (nMItem* item = scene.GetKindList(kItemKindObject).GetNext(it)) {
            nGeometry* g = static_cast<nMObject*>(item)->GetGeometry();
            const nMatrix4& world = item->GetItemPart()->GetWorldMatrix();
            const uint32_t first = uint32_t(vertices.size() / 3);
            for (uint32_t v = 0; v < g->GetVertexCount(); ++v) {
                const nVector p = g->GetVertices()[v].ApplyMatrix(world);
                vertices.insert(vertices.end(), {p.x, p.y, p.z});
            }
            for (uint32_t p = 0; p < g->GetPolygonCount(); ++p) {
                const nPolygon& polygon = g->GetPolygons()[p];
                for (int j = 1; j + 1 < polygon.corner_count; ++j)
                    triangles.insert(triangles.end(), {first + uint32_t(polygon.bindings[0]),
                                                       first + uint32_t(polygon.bindings[j]),
                                                       first + uint32_t(polygon.bindings[j + 1])});
            }
        }
        // Rays from above towards points of the ground, not normalised.
        std::uniform_real_distribution<float> height(5.0f, 60.0f);
        for (size_t r = 0; r < kRays; ++r) {
            const nVector from(place(random), height(random), place(random));
            const nVector to(place(random), 0.0f, place(random));
            origins.push_back(from);
            directions.push_back(to.Sub(from).Scale(0.1f));
        }
        // One thread, as our build has.
        device = rtcNewDevice("threads=1");
        // Our trees once, so the query benchmarks find them built.
        tree.Build(&scene, false);
    }
    ~World() {
        if (embree) rtcReleaseScene(embree);
        rtcReleaseDevice(device);
        vm.Close();
    }

    RTCScene BuildEmbree() {
        RTCScene built = rtcNewScene(device);
        RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
            mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
            vertices.size() / 3));
        std::copy(vertices.begin(), vertices.end(), v);
        auto* t = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
            triangles.size() / 3));
        std::copy(triangles.begin(), triangles.end(), t);
        rtcCommitGeometry(mesh);
        rtcAttachGeometry(built, mesh);
        rtcReleaseGeometry(mesh);
        rtcCommitScene(built);
        return built;
    }
    RTCScene Embree() {
        if (!embree) embree = BuildEmbree();
        return embree;
    }

    nQuietLog quiet;
    nVantor engine;
    nSquirrelVM vm{&engine};
    nScene scene{&engine, &vm};
    std::vector<nSharedPtr<nGeometry>> geometries;
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
    std::vector<nVector> origins;
    std::vector<nVector> directions;
    nSceneBIH tree;
    RTCDevice device = nullptr;
    RTCScene embree = nullptr;
};

World& TheWorld() {
    static World world;
    return world;
}

RTCRayHit EmbreeRay(const nVector& o, const nVector& d) {
    RTCRayHit ray{};
    ray.ray.org_x = o.x;
    ray.ray.org_y = o.y;
    ray.ray.org_z = o.z;
    ray.ray.dir_x = d.x;
    ray.ray.dir_y = d.y;
    ray.ray.dir_z = d.z;
    ray.ray.tnear = 0.0f;
    ray.ray.tfar = std::numeric_limits<float>::infinity();
    ray.ray.mask = 0xFFFFFFFFu;
    ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    return ray;
}

// Every ray once per iteration through the query, which tells whether it
// hit; counts rays per second and the share of hits.
template <class Query>
void TraceAll(benchmark::State& state, Query query) {
    int64_t hits = 0;
    for (auto _ : state)
        for (size_t r = 0; r < kRays; ++r) hits += query(r);
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()) * kRays,
                                                  benchmark::Counter::kIsRate);
    state.counters["hit%"] = 100.0 * double(hits) / (double(state.iterations()) * kRays);
}

void SceneBIHRays(benchmark::State& state, bool closest) {
    World& w = TheWorld();
    nBIHRayQuery q;
    TraceAll(state, [&](size_t r) {
        q.Reset(closest);
        w.tree.RayQuery(&q, w.origins[r], w.directions[r], 0.0f);
        return q.hit;
    });
}

void EmbreeRays(benchmark::State& state, bool closest) {
    World& w = TheWorld();
    RTCScene scene = w.Embree();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    TraceAll(state, [&](size_t r) {
        RTCRayHit ray = EmbreeRay(w.origins[r], w.directions[r]);
        if (!closest) {
            rtcOccluded1(scene, &context, &ray.ray);
            return ray.ray.tfar < 0.0f;
        }
        rtcIntersect1(scene, &context, &ray);
        return ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    });
}

void BM_SceneBIH_Closest(benchmark::State& state) { SceneBIHRays(state, true); }
void BM_Embree_Intersect1(benchmark::State& state) { EmbreeRays(state, true); }
void BM_SceneBIH_FirstHit(benchmark::State& state) { SceneBIHRays(state, false); }
void BM_Embree_Occluded1(benchmark::State& state) { EmbreeRays(state, false); }

void BM_SceneBIH_Build(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        state.PauseTiming();
        // From nothing: the object trees go too.
        for (auto& g : w.geometries) g->SetBIH(nullptr, nullptr);
        state.ResumeTiming();
        w.tree.Build(&w.scene, false);
    }
    state.counters["triangles"] = double(w.triangles.size() / 3);
}

void BM_Embree_Build(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        RTCScene built = w.BuildEmbree();
        benchmark::DoNotOptimize(built);
        state.PauseTiming();
        rtcReleaseScene(built);
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(w.triangles.size() / 3);
}

// Both answer the same: the closest distances agree on all but a few rays
// that pass within about 1e-5 of a triangle's edge, where Embree's float
// test and ours fall on different sides.
void BM_Agreement(benchmark::State& state) {
    World& w = TheWorld();
    RTCScene scene = w.Embree();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    int64_t differ = 0;
    for (auto _ : state) {
        differ = 0;
        for (size_t r = 0; r < kRays; ++r) {
            nBIHRayQuery q;
            q.Reset(true);
            w.tree.RayQuery(&q, w.origins[r], w.directions[r], 0.0f);
            RTCRayHit ray = EmbreeRay(w.origins[r], w.directions[r]);
            rtcIntersect1(scene, &context, &ray);
            const bool theirs = ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            if (q.hit != theirs ||
                (q.hit && std::fabs(q.hit_distance - ray.ray.tfar) > 1e-3f * (1.0f + ray.ray.tfar)))
                ++differ;
        }
    }
    state.counters["differing rays"] = double(differ);
}

} // namespace

BENCHMARK(BM_Agreement)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneBIH_Closest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Embree_Intersect1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneBIH_FirstHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Embree_Occluded1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneBIH_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Embree_Build)->Unit(benchmark::kMillisecond);
