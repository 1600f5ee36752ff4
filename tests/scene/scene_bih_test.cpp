// The hierarchy over a scene's objects: which objects it takes, rays in the
// objects' own spaces, shadow geometries, posed skins, items that go while
// the tree lives, and its answers against plain ray-triangle tests.
#include "../support/ray_reference.h"
#include "kinds_fixture.h"
#include "scene/octree.h"
#include "scene/scenebih.h"

#include <random>

namespace kindtest {
namespace {

class SceneBIH : public KindsTest {
protected:
    // A new cube geometry (corners at +-1) with one material.
    nGeometry* Cube() {
        auto* g = new nGeometry(&engine);
        held.emplace_back(g);
        BuildTestCube(*g);
        g->AllocateMaterials(1, true);
        return g;
    }
    nMObject* Object(const char* name, nGeometry* geometry, const nVector& at) {
        nMObject* object = scene->AddObject(name, geometry);
        object->GetItemPart()->SetPosition(at);
        return object;
    }
    // The nearest hit straight down -z onto the plane x, y.
    nBIHRayQuery Down(nSceneBIH& tree, float x, float y, bool closest = true) {
        nBIHRayQuery q;
        q.Reset(closest);
        tree.RayQuery(&q, {x, y, 50.0f}, {0.0f, 0.0f, -1.0f}, 0.0f);
        return q;
    }
    std::vector<nSharedPtr<nGeometry>> held;
};

TEST_F(SceneBIH, TakesTheVisibleActiveObjects) {
    const struct {
        const char* name;
        void (*prepare)(nMObject* object, nGeometry* geometry);
        bool taken;
    } kCases[] = {
        {"plain", [](nMObject*, nGeometry*) {}, true},
        {"transparent", [](nMObject* o, nGeometry*) { o->GetItemPart()->SetAlpha(0.0f); }, false},
        {"faint", [](nMObject* o, nGeometry*) { o->GetItemPart()->SetAlpha(0.1f); }, true},
        {"inactive", [](nMObject* o, nGeometry*) { o->Activate(false, false); }, false},
        {"tool", [](nMObject* o, nGeometry*) { o->SetFlags(nMItem::kFlagToolHidden); }, false},
        {"no raytrace", [](nMObject* o, nGeometry*) { o->SetFlags(nMItem::kFlagNoRaytrace); }, false},
        {"no material", [](nMObject*, nGeometry* g) { g->AllocateMaterials(0, false); }, false},
        {"no polygon", [](nMObject*, nGeometry* g) { g->AllocatePolygons(0); }, false},
        {"no geometry", [](nMObject* o, nGeometry*) { o->GetObjectPart()->SetGeometry(nullptr, false); },
         false},
        {"invisible flag", [](nMObject* o, nGeometry*) {
             o->GetItemPart()->SetFlags(nItem::kFlagInvisible);
         }, true},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        nGeometry* cube = Cube();
        nMObject* object = Object(kCases[i].name, cube, {float(i) * 5.0f, 0.0f, 0.0f});
        kCases[i].prepare(object, cube);
    }
    scene->ApplyPendingActivations();
    nSceneBIH tree;
    ASSERT_TRUE(tree.Build(scene.get(), false));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        const nBIHRayQuery q = Down(tree, float(i) * 5.0f + 0.3f, 0.2f);
        EXPECT_EQ(q.hit, kCases[i].taken);
        if (!q.hit) continue;
        EXPECT_EQ(q.hit_item, Item(kCases[i].name)->GetItemPart());
        EXPECT_FLOAT_EQ(q.hit_distance, 49.0f);
        EXPECT_EQ(q.hit_polygon, 1);
        EXPECT_FALSE(q.back_face);
    }
    EXPECT_EQ(tree.GetItemCount(), 3u);
    EXPECT_EQ(tree.GetRayCount(), uint32_t(std::size(kCases)));
    tree.ResetRayCount();
    EXPECT_EQ(tree.GetRayCount(), 0u);
}

TEST_F(SceneBIH, RaysInTheObjectsOwnSpaces) {
    // Scaled, turned a quarter about z and moved: the hit is where the world
    // shape is, at the same ray parameter.
    nMObject* box = Object("box", Cube(), {10.0f, 0.0f, 0.0f});
    box->GetItemPart()->SetScale({3.0f, 1.0f, 2.0f});
    box->GetItemPart()->SetRotation({0.0f, 0.0f, 1.5707964f});
    Object("behind", Cube(), {11.5f, 0.0f, -10.0f});
    nSceneBIH tree;
    ASSERT_TRUE(tree.Build(scene.get(), false));
    // The turned box reaches 1 along x and 3 along y around (10, 0).
    nBIHRayQuery q = Down(tree, 10.8f, 2.5f);
    ASSERT_TRUE(q.hit);
    EXPECT_NEAR(q.hit_distance, 48.0f, 1e-4f);
    EXPECT_EQ(q.hit_item, box->GetItemPart());
    EXPECT_EQ(q.hit_geometry, box->GetGeometry());
    // Outside the turned box, over the one behind it.
    q = Down(tree, 10.8f, -0.5f);
    EXPECT_TRUE(q.hit);
    q = Down(tree, 11.5f, 0.5f);
    ASSERT_TRUE(q.hit);
    EXPECT_EQ(q.hit_item, Item("behind")->GetItemPart());
    EXPECT_NEAR(q.hit_distance, 59.0f, 1e-4f);
    EXPECT_FALSE(Down(tree, 13.0f, 0.5f).hit);

    // Closest is the box; the first hit may be either, but is a hit.
    q = Down(tree, 10.8f, 0.2f, false);
    ASSERT_TRUE(q.hit);
    EXPECT_TRUE(q.hit_distance == 48.0f || std::fabs(q.hit_distance - 59.0f) < 1e-4f);
    // A maximum before the first surface finds nothing.
    q.Reset(true);
    tree.RayQuery(&q, {10.8f, 0.2f, 50.0f}, {0.0f, 0.0f, -1.0f}, 47.0f);
    EXPECT_FALSE(q.hit);
}

TEST_F(SceneBIH, ShadowGeometries) {
    nGeometry* shadowed = Cube();
    nGeometry* proxy = Cube();
    // The shadow proxy is a flat square far below the cube.
    for (uint32_t v = 0; v < proxy->GetVertexCount(); ++v)
        proxy->GetVertices()[v].z = proxy->GetVertices()[v].z * 0.01f - 20.0f;
    shadowed->SetShadowProxy(proxy);
    nGeometry* none = Cube();
    none->SetProxyFlags(nGeometry::kProxyShadowNull);
    Object("shadowed", shadowed, {0.0f, 0.0f, 0.0f});
    Object("none", none, {5.0f, 0.0f, 0.0f});

    nSceneBIH normal, shadows;
    ASSERT_TRUE(normal.Build(scene.get(), false));
    ASSERT_TRUE(shadows.Build(scene.get(), true));
    EXPECT_NEAR(Down(normal, 0.1f, 0.1f).hit_distance, 49.0f, 1e-4f);
    const nBIHRayQuery q = Down(shadows, 0.1f, 0.1f);
    ASSERT_TRUE(q.hit);
    EXPECT_EQ(q.hit_geometry, proxy);
    EXPECT_NEAR(q.hit_distance, 69.99f, 1e-3f);
    EXPECT_TRUE(Down(normal, 5.1f, 0.1f).hit);
    EXPECT_FALSE(Down(shadows, 5.1f, 0.1f).hit);
}

TEST_F(SceneBIH, SkinsAreTestedAsTheBonesPoseThem) {
    nGeometry* quad = new nGeometry(&engine);
    held.emplace_back(quad);
    BuildSkinnedQuad(*quad);
    quad->GetMaterials()[0]->AddFlags(kMaterialDoubleSided);
    nMObject* arm = Object("arm", quad, {0.0f, 0.0f, 0.0f});
    nMItem* hand = scene->AddObject("hand", nullptr);
    hand->GetItemPart()->SetPosition({2.0f, 0.0f, 0.0f});
    ASSERT_TRUE(arm->GetObjectPart()->SetBone(1, hand->GetItemPart()));
    scene->Update(kSceneUpdateAll);

    nSceneBIH tree;
    ASSERT_TRUE(tree.Build(scene.get(), false));
    EXPECT_EQ(tree.GetPosedGeometryCount(), 1u);
    nGeometry* posed = tree.GetItemGeometry(0);
    ASSERT_NE(posed, quad);
    nWeakPtr<nGeometry> watch(posed);
    // The right edge moved from x = 1 to x = 3; the source is untouched.
    EXPECT_TRUE(Down(tree, 2.5f, 0.0f).hit);
    EXPECT_EQ(Down(tree, 2.5f, 0.0f).hit_geometry, posed);
    EXPECT_FALSE(Down(tree, 3.5f, 0.0f).hit);
    EXPECT_FLOAT_EQ(quad->GetVertices()[1].x, 1.0f);
    // The corners' normals come with the copy; a bone that only moves
    // leaves them as they were.
    ASSERT_NE(posed->GetVertexNormals(), nullptr);
    for (uint32_t k = 0; k < posed->GetBindingCount(); ++k)
        EXPECT_TRUE(posed->GetVertexNormals()[k].IsEqual({0.0f, 0.0f, 1.0f})) << k;

    // The next build lets the copy go.
    ASSERT_TRUE(tree.Build(scene.get(), false));
    EXPECT_FALSE(watch.IsAlive());
    watch = tree.GetItemGeometry(0);
    tree.Free();
    EXPECT_FALSE(watch.IsAlive());
    EXPECT_EQ(tree.GetItemCount(), 0u);
}

TEST_F(SceneBIH, ItemsThatGoWhileTheTreeLives) {
    Object("a", Cube(), {0.0f, 0.0f, 0.0f});
    nMObject* b = Object("b", Cube(), {5.0f, 0.0f, 0.0f});
    nSceneBIH tree;
    ASSERT_TRUE(tree.Build(scene.get(), false));
    scene->DeleteItem(b);
    scene->FlushDeletionQueue();
    EXPECT_FALSE(Down(tree, 5.1f, 0.1f).hit);
    EXPECT_TRUE(Down(tree, 0.1f, 0.1f).hit);
    scene->DeleteContent(false);
    EXPECT_FALSE(Down(tree, 0.1f, 0.1f).hit);

    // A tree that outlives its scene.
    Object("c", Cube(), {0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(tree.Build(scene.get(), false));
    scene.reset();
    EXPECT_FALSE(Down(tree, 0.1f, 0.1f).hit);
    tree.Free();
}

TEST_F(SceneBIH, EmptyScenesAndOctrees) {
    nSceneBIH tree;
    EXPECT_FALSE(tree.Build(scene.get(), false));
    EXPECT_FALSE(Down(tree, 0.0f, 0.0f).hit);
    EXPECT_FALSE(tree.Build(nullptr, false));

    // A geometry cut into an octree keeps its own polygons: it is still hit.
    nGeometry* strip = new nGeometry(&engine);
    held.emplace_back(strip);
    BuildTestStrip(*strip, 3000);
    strip->AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(strip, 100));
    Object("strip", strip, {0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(tree.Build(scene.get(), false));
    const nBIHRayQuery q = Down(tree, 1234.5f, 0.5f);
    // Seen from above the strip faces +z.
    ASSERT_TRUE(q.hit);
    EXPECT_EQ(q.hit_polygon, 1234);
    // The build lines: the object's polygon tree, then the scene's.
    EXPECT_GE(log.Count("Building bounding interval hierarchy BIH...\n"), 2);
    EXPECT_NE(log.Lines().back().find("ms. 1 nodes, 1 leaves, depth = 0.\n"), std::string::npos);
}

TEST_F(SceneBIH, AgainstPlainTests) {
    // Objects of random triangles, placed, turned and scaled at random.
    nQuietLog quiet;
    std::mt19937 random(1027);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<nMObject*> objects;
    for (int i = 0; i < 40; ++i) {
        auto* g = new nGeometry(&engine);
        held.emplace_back(g);
        std::vector<nVector> vertices;
        std::vector<nTestPolygon> polygons;
        for (int t = 0; t < 30; ++t) {
            const int32_t first = int32_t(vertices.size());
            for (int c = 0; c < 3; ++c) vertices.push_back({unit(random), unit(random), unit(random)});
            polygons.push_back({{first, first + 1, first + 2}, int16_t(t % 2)});
        }
        BuildTestMesh(*g, vertices, polygons);
        g->AllocateMaterials(2, true);
        g->GetMaterials()[1]->AddFlags(kMaterialDoubleSided);
        nMObject* object = Object("o", g, {unit(random) * 10.0f, unit(random) * 10.0f, unit(random) * 10.0f});
        object->GetItemPart()->SetRotation({unit(random) * 3.0f, unit(random) * 3.0f, unit(random) * 3.0f});
        object->GetItemPart()->SetScale({1.5f + unit(random), 1.5f + unit(random), 1.5f + unit(random)});
        objects.push_back(object);
    }
    nSceneBIH tree;
    ASSERT_TRUE(tree.Build(scene.get(), false));
    int hits = 0;
    for (int r = 0; r < 800; ++r) {
        const nVector origin(unit(random) * 15.0f, unit(random) * 15.0f, unit(random) * 15.0f);
        const nVector direction(unit(random), unit(random), unit(random));
        // The plain answer: every object's triangles with the ray in its space.
        rayref::Hit best;
        nItem* best_item = nullptr;
        for (nMObject* object : objects) {
            nItem* part = object->GetItemPart();
            const nMatrix4& inverse = part->GetInverseWorldMatrix();
            nVector d;
            inverse.RotateVectors(&d, &direction, 1);
            const rayref::Hit h =
                rayref::Closest(*object->GetGeometry(), origin.ApplyMatrix(inverse), d, 0.0, 1e-3);
            if (h.hit && h.cosine > 1e-3 && (!best.hit || h.t < best.t)) {
                best = h;
                best_item = part;
            }
        }
        nBIHRayQuery q;
        q.Reset(true);
        tree.RayQuery(&q, origin, direction, 0.0f);
        if (best.hit) {
            ++hits;
            ASSERT_TRUE(q.hit) << "ray " << r;
            EXPECT_LE(q.hit_distance, best.t + 1e-3 * (1.0 + best.t)) << "ray " << r;
            if (std::fabs(q.hit_distance - best.t) < 1e-5) {
                EXPECT_EQ(q.hit_item, best_item);
            }
        }
        // What the tree reports is a hit of that object at that distance.
        if (q.hit) {
            const nMatrix4& inverse = q.hit_item->GetInverseWorldMatrix();
            nVector d;
            inverse.RotateVectors(&d, &direction, 1);
            bool confirmed = false;
            rayref::ForEachHit(*q.hit_geometry, origin.ApplyMatrix(inverse), d, 0.0,
                               [&](const rayref::Hit& h) {
                                   confirmed |= h.polygon == q.hit_polygon && h.margin > -1e-3 &&
                                                std::fabs(h.t - q.hit_distance) < 1e-3 * (1 + h.t);
                               });
            EXPECT_TRUE(confirmed) << "ray " << r;
        }
        nBIHRayQuery first;
        first.Reset(false);
        tree.RayQuery(&first, origin, direction, 0.0f);
        EXPECT_EQ(first.hit, q.hit) << "ray " << r;
        if (first.hit) {
            EXPECT_GE(first.hit_distance, q.hit_distance);
        }
    }
    EXPECT_GT(hits, 100);
}

} // namespace
} // namespace kindtest
