// The geometry octree: splits, leaves and their data, the build's log lines,
// visibility and iteration, and geometries the build must not trust.
#include "kinds_fixture.h"
#include "scene/octree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kindtest {
namespace {

using Octree = KindsTest;

// Every leaf below node, left before right.
void Leaves(nOctreeNode* node, std::vector<nOctreeNode*>* out) {
    if (node->IsLeaf()) {
        out->push_back(node);
        return;
    }
    if (node->GetLeft()) Leaves(node->GetLeft(), out);
    if (node->GetRight()) Leaves(node->GetRight(), out);
}

std::vector<nOctreeNode*> LeavesOf(nGeometry& g) {
    std::vector<nOctreeNode*> leaves;
    if (g.GetOctree()) Leaves(g.GetOctree(), &leaves);
    return leaves;
}

// A strip of quads with per-corner normals, colours, two UV sets and
// tangents that tell the corners apart, and polygon normals.
void BuildDecoratedStrip(nGeometry& g, int quads) {
    BuildTestStrip(g, quads);
    g.AllocateMaterials(2, true);
    g.AllocateVertexNormals();
    g.AllocateColours();
    g.AllocateUVSet(0);
    g.AllocateUVSet(1);
    g.SetUVSetCount(2);
    g.AllocateVertexTangents();
    g.AllocatePolygonNormals();
    for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
        const float f = float(b);
        g.GetVertexNormals()[b] = {0.0f, 0.0f, f};
        g.GetColours()[b] = {f, 1.0f, 0.0f, 1.0f};
        g.GetUVSet(0)[2 * b] = f;
        g.GetUVSet(1)[2 * b + 1] = -f;
        g.GetVertexTangents()[2 * b] = {f, 0.0f, 0.0f};
        g.GetVertexTangents()[2 * b + 1] = {0.0f, f, 0.0f};
    }
    for (uint32_t p = 0; p < g.GetPolygonCount(); ++p) {
        g.GetPolygonNormals()[p] = {0.0f, float(p), 1.0f};
        g.GetPolygons()[p].material = int16_t(p % 2);
    }
}

TEST_F(Octree, LeavesHoldEveryPolygonOnceWithItsData) {
    nGeometry source(&engine);
    BuildDecoratedStrip(source, 20000);
    source.SetName("road");
    ASSERT_TRUE(BuildOctree(&source, 8192));
    const std::vector<nOctreeNode*> leaves = LeavesOf(source);
    // 20000 > 16384: the root splits, and each half fits in a leaf.
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(source.GetOctree()->GetSplitAxis(), 0);
    EXPECT_FLOAT_EQ(source.GetOctree()->GetSplitPosition(), 10000.0f);
    EXPECT_STREQ(leaves[0]->GetLeafGeometry()->GetName().CStr(), "road (Leaf 0)");
    EXPECT_STREQ(leaves[1]->GetLeafGeometry()->GetName().CStr(), "road (Leaf 1)");
    EXPECT_TRUE(log.Has("Octree node depth 1, containing 10000 polygon(s).\n"));
    EXPECT_TRUE(log.Has("Octree summary: 2 leaves referencing 20000 polygon(s).\n"));

    // Each leaf polygon is a source polygon with the same corners and data;
    // quads are found by their polygon normal, which names them.
    std::set<int> seen;
    for (nOctreeNode* node : leaves) {
        nGeometry* leaf = node->GetLeafGeometry();
        EXPECT_EQ(leaf->GetMaterialCount(), 2u);
        EXPECT_EQ(leaf->GetMaterialFromIndex(1), source.GetMaterialFromIndex(1));
        EXPECT_EQ(leaf->GetUVSetCount(), 2);
        EXPECT_LE(leaf->GetVertexCount(), 2u * leaf->GetPolygonCount() + 2u);
        uint32_t binding = 0;
        for (uint32_t p = 0; p < leaf->GetPolygonCount(); ++p) {
            const int src = int(leaf->GetPolygonNormals()[p].y);
            EXPECT_TRUE(seen.insert(src).second);
            EXPECT_EQ(leaf->GetPolygons()[p].material, src % 2);
            const int32_t first = source.GetPolygonFirstBinding(uint32_t(src));
            for (int c = 0; c < leaf->GetPolygons()[p].corner_count; ++c, ++binding) {
                const int32_t in = first + c;
                const nVector& v = leaf->GetVertices()[leaf->GetBindings()[binding]];
                EXPECT_FALSE(v.Differs(source.GetVertices()[source.GetBindings()[in]]));
                EXPECT_EQ(leaf->GetColours()[binding].x, float(in));
                EXPECT_EQ(leaf->GetUVSet(0)[2 * binding], float(in));
                EXPECT_EQ(leaf->GetUVSet(1)[2 * binding + 1], -float(in));
                EXPECT_EQ(leaf->GetVertexNormals()[binding].z, float(in));
                EXPECT_EQ(leaf->GetVertexTangents()[2 * binding + 1].y, float(in));
            }
        }
        // Leaf bounds are the leaf's own vertices.
        nMinMax box;
        leaf->GetMinMax(&box);
        EXPECT_FALSE(leaf->GetBounds().max.Differs(box.max));
    }
    EXPECT_EQ(seen.size(), 20000u);
    // The source keeps its own data for collision shapes, ray queries and
    // merging, and the parts the leaves share.
    EXPECT_EQ(source.GetPolygonCount(), 20000u);
    EXPECT_NE(source.GetVertices(), nullptr);
    const uint32_t keep = nGeometry::kKeepMaterials | nGeometry::kKeepOctree | nGeometry::kKeepProxies;
    EXPECT_EQ(source.GetKeepMask() & keep, keep);
    // Set-up goes to the leaves, not to the source.
    ViewportRenderer renderer(&engine, 8, 8);
    source.Setup();
    EXPECT_EQ(renderer.Count("SetupGeometry"), int(leaves.size()));
}

TEST_F(Octree, LeafLimitAndSplitRules) {
    struct Case {
        int quads;
        int32_t batch;
        size_t leaves;
    };
    // The limit is 2 x max(batch, 512).
    const Case cases[] = {{1024, 100, 1}, {1025, 100, 2}, {2048, 1024, 1}, {2049, 1024, 2}};
    for (const Case& c : cases) {
        nGeometry g(&engine);
        BuildTestStrip(g, c.quads);
        g.AllocateMaterials(1, true);
        ASSERT_TRUE(BuildOctree(&g, c.batch));
        EXPECT_EQ(LeavesOf(g).size(), c.leaves) << c.quads << " " << c.batch;
    }
    // The split falls at x = 1000.5, through quad 1000: it goes left only.
    nGeometry across(&engine);
    BuildTestStrip(across, 2001);
    across.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&across, 512));
    std::vector<nOctreeNode*> leaves = LeavesOf(across);
    ASSERT_EQ(leaves.size(), 2u);
    int32_t total = 0;
    for (nOctreeNode* leaf : leaves) total += int32_t(leaf->GetLeafGeometry()->GetPolygonCount());
    EXPECT_EQ(total, 2001);
    EXPECT_EQ(leaves[0]->GetLeafGeometry()->GetPolygonCount(), 1001u);
    EXPECT_EQ(across.GetOctree()->FindLeaf({10.0f, 0.5f, 0.0f}), leaves[0]);
    EXPECT_EQ(across.GetOctree()->FindLeaf({1500.0f, 0.5f, 0.0f}), leaves[1]);
}

TEST_F(Octree, PolygonsSharingACornerRunTheDepthBudgetOut) {
    // Fans around the origin: every polygon has the corner (0, 0, 0) below
    // every split, so each node passes all its polygons to the left.
    std::vector<nVector> vertices = {{0.0f, 0.0f, 0.0f}};
    std::vector<nTestPolygon> polygons;
    for (int i = 0; i < 1100; ++i) {
        vertices.push_back({float(i + 1), 1.0f, 0.0f});
        vertices.push_back({float(i + 1), 2.0f, 0.0f});
        polygons.push_back({{0, 2 * i + 1, 2 * i + 2}});
    }
    nGeometry fan(&engine);
    BuildTestMesh(fan, vertices, polygons);
    fan.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&fan, 0));
    EXPECT_TRUE(log.Has("Octree node depth 48, containing 1100 polygon(s).\n"));
    EXPECT_EQ(LeavesOf(fan).size(), 1u);
}

TEST_F(Octree, VisibilityHidesAndKeepsWholeSubtrees) {
    nGeometry g(&engine);
    BuildTestStrip(g, 8000);
    g.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&g, 512));
    const std::vector<nOctreeNode*> leaves = LeavesOf(g);
    ASSERT_GE(leaves.size(), 4u);
    nGeometryOctree* root = g.GetOctree();
    const auto visible = [&] {
        std::vector<nGeometry*> out;
        nOctreeNode* cursor = nullptr;
        while (nGeometry* leaf = root->NextVisibleLeaf(&cursor)) out.push_back(leaf);
        return out;
    };
    // A frustum around everything: the root is inside, and every leaf
    // follows untested.
    nFrustum all;
    all.BuildOrthographic(100000.0f, 100000.0f, -10.0f, 10.0f, nullptr, 1.0f, 1.0f);
    root->MarkVisible(&all, nullptr);
    EXPECT_EQ(root->GetVisibility(), nOctreeNode::kInside);
    EXPECT_EQ(visible().size(), leaves.size());
    // Far away: the root is outside and nothing is yielded.
    nMatrix4 away = nMatrix4::FromTranslation(0.0f, 0.0f, 1000.0f);
    root->MarkVisible(&all, &away);
    EXPECT_EQ(root->GetVisibility(), nOctreeNode::kOutside);
    EXPECT_TRUE(visible().empty());
    // A narrow box over the start of the strip: the first leaf only.
    nFrustum start;
    const nMatrix4 at = nMatrix4::FromTranslation(10.0f, 0.5f, 0.0f);
    start.BuildOrthographic(4.0f, 4.0f, -1.0f, 1.0f, &at, 1.0f, 1.0f);
    root->MarkVisible(&start, nullptr);
    const std::vector<nGeometry*> first = visible();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], leaves[0]->GetLeafGeometry());

    // An octree of one leaf yields that leaf once.
    nGeometry single(&engine);
    BuildTestStrip(single, 10);
    single.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&single, 512));
    single.GetOctree()->MarkVisible(nullptr, nullptr);
    nOctreeNode* cursor = nullptr;
    EXPECT_NE(single.GetOctree()->NextVisibleLeaf(&cursor), nullptr);
    EXPECT_EQ(single.GetOctree()->NextVisibleLeaf(&cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(Octree, GeometriesTheBuildMustNotTrust) {
    // Bounds come from corners only: polygons without corners add nothing,
    // and a geometry of nothing else builds without reading a binding.
    nGeometry hollow(&engine);
    BuildTestMesh(hollow, {{5.0f, 5.0f, 5.0f}}, {{{}}, {{}}});
    hollow.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&hollow, 512));
    EXPECT_FALSE(hollow.GetOctree()->GetBounds().max.Differs({0.0f, 0.0f, 0.0f}));

    nGeometry mixed(&engine);
    BuildTestMesh(mixed, {{10.0f, 0.0f, 0.0f}, {11.0f, 1.0f, 0.0f}, {21.0f, 1.0f, 0.0f}},
                  {{{}}, {{0, 1, 2}}, {{}}});
    mixed.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&mixed, 512));
    EXPECT_FALSE(mixed.GetOctree()->GetBounds().min.Differs({10.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(mixed.GetOctree()->GetBounds().max.Differs({21.0f, 1.0f, 0.0f}));

    // A corner naming a vertex the geometry does not have: refused.
    nGeometry broken(&engine);
    BuildTestMesh(broken, {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}, {{{0, 1, 7}}});
    broken.SetName("broken");
    EXPECT_FALSE(BuildOctree(&broken, 512));
    EXPECT_EQ(broken.GetOctree(), nullptr);
    EXPECT_TRUE(log.Has("[!] Octree not built for geometry 'broken': its polygons name vertices it "
                        "does not have.\n"));
}

// The tree the split rules give, worked out the plain way: every node's
// polygons copied into lists of their own, each polygon tested corner by
// corner and each box grown corner by corner from its first corner.
struct PlainNode {
    nMinMax bounds;
    int32_t axis = 0;
    float split = 0.0f;
    std::vector<int32_t> polygons; // a leaf's, in order
    std::unique_ptr<PlainNode> left;
    std::unique_ptr<PlainNode> right;
};

struct PlainBuild {
    const nGeometry& g;
    int32_t limit;

    const nVector& Corner(int32_t p, int32_t c) const {
        return g.GetVertices()[g.GetPolygons()[p].bindings[c]];
    }
    int32_t Corners(int32_t p) const { return std::max<int32_t>(g.GetPolygons()[p].corner_count, 0); }
    nMinMax BoxOf(const std::vector<int32_t>& list) const {
        nMinMax box{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
        bool started = false;
        for (int32_t p : list)
            for (int32_t c = 0; c < Corners(p); ++c) {
                if (started) {
                    box.GrowByPoint(Corner(p, c));
                    continue;
                }
                box.min = box.max = Corner(p, c);
                started = true;
            }
        return box;
    }
    std::unique_ptr<PlainNode> Build(std::vector<int32_t> list, const nMinMax& bounds, int budget) {
        auto node = std::make_unique<PlainNode>();
        node->bounds = bounds;
        if (budget == 0 || int32_t(list.size()) <= limit) {
            node->polygons = std::move(list);
            return node;
        }
        const nVector e = bounds.max.Sub(bounds.min);
        node->axis = e.x > e.y && e.x > e.z ? 0 : e.y > e.x && e.y > e.z ? 1 : 2;
        const auto along = [&](const nVector& v) {
            return node->axis == 0 ? v.x : node->axis == 1 ? v.y : v.z;
        };
        node->split = (along(bounds.min) + along(bounds.max)) * 0.5f;
        std::vector<int32_t> left;
        std::vector<int32_t> right;
        for (int32_t p : list) {
            bool goes_left = false;
            for (int32_t c = 0; c < Corners(p) && !goes_left; ++c)
                goes_left = along(Corner(p, c)) < node->split;
            (goes_left ? left : right).push_back(p);
        }
        if (!left.empty()) node->left = Build(left, BoxOf(left), budget - 1);
        if (!right.empty()) node->right = Build(right, BoxOf(right), budget - 1);
        return node;
    }
};

// Bit for bit, so that NaNs and signed zeros count too.
bool SameBits(const nMinMax& a, const nMinMax& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares the built subtree with the plain one; leaf polygons are named by
// their polygon normal's y.
void ExpectSameTree(const nOctreeNode* built, const PlainNode* plain, const std::string& where) {
    ASSERT_EQ(built == nullptr, plain == nullptr) << where;
    if (!built) return;
    EXPECT_TRUE(SameBits(built->GetBounds(), plain->bounds)) << where;
    const bool leaf = !plain->left && !plain->right;
    ASSERT_EQ(built->IsLeaf(), leaf) << where;
    if (leaf) {
        const nGeometry* g = built->GetLeafGeometry();
        ASSERT_NE(g, nullptr) << where;
        std::vector<int32_t> polygons;
        for (uint32_t p = 0; p < g->GetPolygonCount(); ++p)
            polygons.push_back(int32_t(g->GetPolygonNormals()[p].y));
        EXPECT_EQ(polygons, plain->polygons) << where;
        return;
    }
    EXPECT_EQ(built->GetSplitAxis(), plain->axis) << where;
    EXPECT_EQ(std::bit_cast<uint32_t>(built->GetSplitPosition()), std::bit_cast<uint32_t>(plain->split))
        << where;
    ExpectSameTree(built->GetLeft(), plain->left.get(), where + "L");
    ExpectSameTree(built->GetRight(), plain->right.get(), where + "R");
}

TEST_F(Octree, TreeMatchesThePlainSplitRulesForManyShapes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    uint32_t seed = 12345;
    const auto random = [&seed](float scale) {
        seed = seed * 1664525u + 1013904223u;
        return scale * float(seed >> 8) / float(1u << 24);
    };
    struct Shape {
        const char* name;
        std::vector<nVector> vertices;
        std::vector<nTestPolygon> polygons;
        int32_t batch;
    };
    std::vector<Shape> shapes;
    {
        // A rolling terrain of quads, tall enough in places to split on y.
        Shape s{"terrain", {}, {}, 0};
        const int n = 91;
        for (int z = 0; z <= n; ++z)
            for (int x = 0; x <= n; ++x)
                s.vertices.push_back({float(x), 40.0f * std::sin(float(x * z) * 0.01f), float(z)});
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                const int i = z * (n + 1) + x;
                s.polygons.push_back({{i, i + 1, i + n + 2, i + n + 1}});
            }
        shapes.push_back(std::move(s));
    }
    {
        // Scattered triangles of every size, and a few lines and points.
        Shape s{"scatter", {}, {}, 300};
        for (int i = 0; i < 6000; ++i) {
            s.vertices.push_back({random(500.0f), random(80.0f), random(300.0f) - 150.0f, random(2.0f)});
            if (i % 3 == 2) s.polygons.push_back({{i - 2, i - 1, i}});
            if (i % 97 == 0) s.polygons.push_back({{i}});
            if (i % 89 == 1) s.polygons.push_back({{i - 1, i}});
        }
        shapes.push_back(std::move(s));
    }
    {
        // Corners that do not compare (NaN), infinite ones, signed zeros, and
        // polygons without corners, among ordinary quads.
        Shape s{"odd values", {}, {}, 0};
        for (int i = 0; i < 4000; ++i) {
            const float odd = i % 7 == 0 ? nan : i % 11 == 0 ? -0.0f : i % 13 == 0 ? 0.0f : float(i);
            s.vertices.push_back({float(i % 200) + random(1.0f), odd, i % 53 == 0 ? inf : random(9.0f)});
        }
        for (int i = 0; i + 3 < 4000; i += 2) {
            s.polygons.push_back({{i, i + 1, i + 3, i + 2}});
            if (i % 10 == 0) s.polygons.push_back({{}});
        }
        // The first corner of the first polygon does not compare.
        s.vertices[0] = {nan, nan, nan, 7.0f};
        shapes.push_back(std::move(s));
    }
    {
        // Polygons all at one point: the depth budget ends the splitting.
        Shape s{"one point", {{3.0f, -0.0f, 3.0f}}, {}, 0};
        for (int i = 0; i < 1500; ++i) s.polygons.push_back({{0, 0, 0}});
        shapes.push_back(std::move(s));
    }
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        nGeometry g(&engine);
        BuildTestMesh(g, shape.vertices, shape.polygons);
        g.AllocateMaterials(1, true);
        g.AllocatePolygonNormals();
        for (uint32_t p = 0; p < g.GetPolygonCount(); ++p) g.GetPolygonNormals()[p] = {0.0f, float(p), 1.0f};
        std::vector<int32_t> all(g.GetPolygonCount());
        for (size_t p = 0; p < all.size(); ++p) all[p] = int32_t(p);
        PlainBuild plain{g, 2 * std::max(shape.batch, 512)};
        const std::unique_ptr<PlainNode> expected = plain.Build(all, plain.BoxOf(all), 48);
        ASSERT_TRUE(BuildOctree(&g, shape.batch));
        ExpectSameTree(g.GetOctree(), expected.get(), "root ");
    }
}

TEST_F(Octree, DebugDrawingBoxesEveryLeaf) {
    nGeometry g(&engine);
    BuildTestStrip(g, 3000);
    g.AllocateMaterials(1, true);
    ASSERT_TRUE(BuildOctree(&g, 512));
    ViewportRenderer renderer(&engine, 8, 8);
    ASSERT_TRUE(renderer.Open(8, 8, 32, 0));
    renderer.Clear();
    g.GetOctree()->DebugDraw(&renderer, nullptr);
    EXPECT_EQ(renderer.Count("DrawLine"), int(12 * LeavesOf(g).size()));
}

} // namespace
} // namespace kindtest
