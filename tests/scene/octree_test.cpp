// The geometry octree: splits, leaves and their data, the build's log lines,
// visibility and iteration, and geometries the build must not trust.
#include "kinds_fixture.h"
#include "scene/octree.h"

#include <map>
#include <set>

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
