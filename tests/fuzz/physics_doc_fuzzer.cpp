// Physics tags from untrusted bytes: every root is read as a physic item (or,
// failing that, as a lone shape), written back, and the item's body is built
// in a world and stepped. Two in-memory geometries, "cube" and "quad", stand
// in for files so convex and mesh shapes get built too.
#include "engine/geometry.h"
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

void Discard(void*, const char*) {}

nVantor* g_engine = nullptr;
nPhysicWorld* g_world = nullptr;
nSharedPtr<nGeometry> g_cube;
nSharedPtr<nGeometry> g_quad;

constexpr uint32_t kMaxRoots = 16;
constexpr uint32_t kMaxShapes = 64;

struct FixedOwner final : nPhysicOwner {
    nMatrix4 GetPhysicOwnerMatrix() const override { return nMatrix4::FromTranslation(0, 2, 0); }
};

nGeometry* MakeGeometry(const char* name, const std::initializer_list<nVector>& vertices,
                        int corners) {
    auto* geometry = new nGeometry(g_engine);
    geometry->SetName(name);
    geometry->AllocateVertices(uint32_t(vertices.size()));
    uint32_t i = 0;
    for (const nVector& v : vertices) geometry->GetVertices()[i++] = v;
    geometry->AllocatePolygons(1);
    geometry->GetPolygons()[0].corner_count = int16_t(corners);
    geometry->AllocateBindings();
    for (int k = 0; k < corners; ++k) geometry->GetPolygons()[0].bindings[k] = k;
    return geometry;
}

bool Setup() {
    static nLog quiet;
    quiet.SetSink(&Discard, nullptr);
    SetLog(&quiet);
    // Geometry names must not reach the disk.
    SetCurrentFileSystem(&g_memory_fs);
    g_engine = new nVantor();
    g_world = NewBulletPhysicWorld(g_engine);
    g_world->Setup();
    g_cube = MakeGeometry("cube",
                          {{-1, -1, -1},
                           {1, -1, -1},
                           {1, 1, -1},
                           {-1, 1, -1},
                           {-1, -1, 1},
                           {1, -1, 1},
                           {1, 1, 1},
                           {-1, 1, 1}},
                          4);
    g_quad = MakeGeometry("quad", {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, 4);
    return true;
}

void Exercise(nMetaFile* document, const nMetaTag* root) {
    std::unique_ptr<nPhysicItem> item(g_world->NewItem());
    if (!item) return;
    FixedOwner owner;
    item->SetOwner(&owner);
    if (!item->LoadFromTag(document, root)) {
        nPhysicShape shape;
        if (shape.LoadFromTag(document, root)) delete shape.SaveToTag(document);
        return;
    }
    delete item->SaveToTag(document);
    if (item->GetShapes().GetCount() > kMaxShapes) return;
    item->CreateBody();
    item->ApplyImpulse({1, 1, 1, 0}, nullptr);
    g_world->Step(1.0f / 30.0f);
    nPhysicRayHit hit;
    g_world->RayCast({0, 10, 0}, {0, -1, 0}, &hit, 0xFFFF, 0, 0.0f);
    item->DestroyBody();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > 1 << 16) return 0;
    nMetaFile document;
    if (!ParseMetaFile(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &document))
        return 0;
    // A cache per input, so names that fail to load do not pile up.
    nResourceCache cache;
    AddUnique(cache.GetGeometryList(1), g_cube.Get());
    AddUnique(cache.GetGeometryList(1), g_quad.Get());
    g_engine->SetResourceCache(&cache);
    uint32_t roots = 0;
    nMetaTagIterator it;
    while (const nMetaTag* root = document.NextRoot(it)) {
        if (++roots > kMaxRoots) break;
        Exercise(&document, root);
    }
    g_world->ClearShapeCaches();
    g_engine->SetResourceCache(nullptr);
    cache.Clear();
    return 0;
}
