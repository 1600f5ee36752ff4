// Bounding interval hierarchies: the generic tree's build and walk, the tree
// over a geometry's polygons, and both against plain ray-triangle tests.
#include "../engine/geometry_test_mesh.h"
#include "../support/log_capture.h"
#include "../support/ray_reference.h"
#include "engine/vantor.h"
#include "scene/bih.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// Writes down the leaves a walk reaches; an item "hits" at its own volume's
// entry plus a distance of its own when one is given.
class RecordingBIH : public nBIH {
public:
    explicit RecordingBIH(int32_t leaf_size) : nBIH(leaf_size) {}

    struct Visit {
        std::vector<uint32_t> items;
        float entry;
        float exit;
    };

    void TestLeafItem(const nBIHNode& leaf, float entry, float exit, nBIHRayQuery* q) override {
        visits.push_back({std::vector<uint32_t>(leaf.first, leaf.first + leaf.count), entry, exit});
        for (int32_t k = 0; k < leaf.count; ++k) {
            const uint32_t item = leaf.first[k];
            if (item >= hit_after.size() || hit_after[item] < 0.0f) continue;
            float in = 0.0f, out = 0.0f;
            if (!volumes[item].ClipRay(q->origin, q->direction, &in, &out)) continue;
            const float t = in + hit_after[item];
            if (q->hit && t >= q->hit_distance) continue;
            q->hit = true;
            q->hit_distance = t;
        }
    }
    using nBIH::Build;
    bool Build(const std::vector<nMinMax>& boxes) {
        volumes = boxes;
        return nBIH::Build(uint32_t(boxes.size()), volumes.data());
    }
    // The first item of every leaf reached, in order.
    std::vector<uint32_t> FirstItems() const {
        std::vector<uint32_t> out;
        for (const Visit& v : visits)
            if (!v.items.empty()) out.push_back(v.items[0]);
        return out;
    }

    std::vector<nMinMax> volumes;
    std::vector<float> hit_after;
    std::vector<Visit> visits;
};

nMinMax Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return nMinMax(nVector(x0, y0, z0), nVector(x1, y1, z1));
}

// Unit boxes side by side along x from 0.
std::vector<nMinMax> Row(int count) {
    std::vector<nMinMax> boxes;
    for (int i = 0; i < count; ++i)
        boxes.push_back(Box(float(i), 0.0f, 0.0f, float(i + 1), 1.0f, 1.0f));
    return boxes;
}

// The counts of the build line; the time is whatever it took.
std::string BuildCounts(const nLogCapture& log) {
    static const std::regex kDone(R"(Done in [0-9]+\.[0-9]{3}ms\. (.*)\n)");
    std::smatch match;
    for (const std::string& line : log.Lines())
        if (std::regex_match(line, match, kDone)) return match[1];
    return "no build line";
}

TEST(BIH, BuildReportsNodesLeavesAndDepth) {
    const struct {
        const char* name;
        int32_t leaf_size;
        std::vector<nMinMax> boxes;
        const char* counts;
    } kCases[] = {
        {"eight volumes, one leaf", 8, Row(8), "1 nodes, 1 leaves, depth = 0."},
        {"three volumes of a scene tree", 3, Row(3), "1 nodes, 1 leaves, depth = 0."},
        {"sixteen in a row split once", 8, Row(16), "3 nodes, 2 leaves, depth = 1."},
        {"one item a leaf", 1, Row(4), "7 nodes, 4 leaves, depth = 2."},
        // Every split sends them all one way: the depth limit makes the leaf.
        {"one shared centre", 8, std::vector<nMinMax>(20, Box(0, 0, 0, 1, 1, 1)),
         "129 nodes, 65 leaves, depth = 64."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        nLogCapture log;
        RecordingBIH tree(c.leaf_size);
        ASSERT_TRUE(tree.Build(c.boxes));
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_EQ(log.Lines()[0], "Building bounding interval hierarchy BIH...\n");
        EXPECT_EQ(BuildCounts(log), c.counts);
        // Every item is in exactly one leaf.
        std::vector<int> seen(c.boxes.size(), 0);
        for (uint32_t i = 0; i < c.boxes.size(); ++i) ++seen[tree.GetIndices()[i]];
        for (int n : seen) EXPECT_EQ(n, 1);
    }
    // The bounds are the volumes' box widened a little on every side.
    RecordingBIH tree(8);
    ASSERT_TRUE(tree.Build(Row(3)));
    EXPECT_FLOAT_EQ(tree.GetBounds().min.x, -0.0001f);
    EXPECT_FLOAT_EQ(tree.GetBounds().max.x, 3.0001f);
    EXPECT_FLOAT_EQ(tree.GetBounds().max.z, 1.0001f);

    nLogCapture log;
    RecordingBIH empty(8);
    EXPECT_FALSE(empty.Build({}));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Building bounding interval hierarchy BIH...\n"});
    nBIHRayQuery q;
    empty.Traverse(&q, {0, 0, 0}, {1, 0, 0}, 0.0f);
    EXPECT_FALSE(q.hit);
    EXPECT_TRUE(empty.visits.empty());
}

TEST(BIH, WalksNearChildFirstWithinTheRayInterval) {
    RecordingBIH tree(1);
    ASSERT_TRUE(tree.Build(Row(16)));
    nBIHRayQuery q;
    q.Reset(true);

    tree.Traverse(&q, {-5.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 0.0f);
    std::vector<uint32_t> forward(16);
    for (uint32_t i = 0; i < 16; ++i) forward[i] = i;
    EXPECT_EQ(tree.FirstItems(), forward);
    EXPECT_EQ(q.steps, 15); // one step per inner node
    EXPECT_FLOAT_EQ(q.hit_distance, -1.0f);

    tree.visits.clear();
    tree.Traverse(&q, {25.0f, 0.5f, 0.5f}, {-2.0f, 0.0f, 0.0f}, 0.0f);
    EXPECT_EQ(tree.FirstItems(), std::vector<uint32_t>(forward.rbegin(), forward.rend()));
    // Not normalised: parameters are in units of the direction given.
    ASSERT_FALSE(tree.visits.empty());
    EXPECT_NEAR(tree.visits[0].entry, 4.5f, 1e-3f);

    // A maximum distance shortens the walk: the box entered at t = 6 is
    // never tested with a maximum of 5, and the last interval ends there.
    tree.visits.clear();
    tree.Traverse(&q, {-5.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 5.5f);
    EXPECT_EQ(tree.FirstItems(), std::vector<uint32_t>{0});
    EXPECT_FLOAT_EQ(tree.visits[0].exit, 5.5f);

    RecordingBIH far_box(8);
    ASSERT_TRUE(far_box.Build({Box(6, 0, 0, 7, 1, 1)}));
    far_box.Traverse(&q, {0.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 5.0f);
    EXPECT_TRUE(far_box.visits.empty());
    EXPECT_FALSE(q.hit);
}

TEST(BIH, RaysParallelToASplit) {
    RecordingBIH tree(1);
    ASSERT_TRUE(tree.Build({Box(0, 0, 0, 1, 1, 1), Box(3, 0, 0, 4, 1, 1)}));
    const struct {
        float x;
        std::vector<uint32_t> reached;
    } kCases[] = {
        {2.0f, {}},     // between the clip planes: neither child
        {0.5f, {0}},    // left of the left clip only
        {3.5f, {1}},    // right of the right clip only
        {-1.0f, {}},    // outside the bounds
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.x);
        tree.visits.clear();
        nBIHRayQuery q;
        tree.Traverse(&q, {c.x, -5.0f, 0.5f}, {0.0f, 1.0f, 0.0f}, 0.0f);
        EXPECT_EQ(tree.FirstItems(), c.reached);
    }
    // Overlapping children, a ray inside both along the split: both, left first.
    RecordingBIH overlap(1);
    ASSERT_TRUE(overlap.Build({Box(0, 0, 0, 2.5f, 1, 1), Box(1.5f, 0, 0, 4, 1, 1)}));
    nBIHRayQuery q;
    overlap.Traverse(&q, {2.0f, -5.0f, 0.5f}, {0.0f, 1.0f, 0.0f}, 0.0f);
    EXPECT_EQ(overlap.FirstItems(), (std::vector<uint32_t>{0, 1}));
}

TEST(BIH, ClosestKeepsLookingFirstHitStops) {
    // The near box answers late (its hit lies far behind its entry), so a
    // nearer hit can still come from the far box.
    RecordingBIH tree(1);
    ASSERT_TRUE(tree.Build({Box(0, 0, 0, 1, 1, 1), Box(3, 0, 0, 4, 1, 1)}));
    tree.hit_after = {10.0f, 0.0f};
    nBIHRayQuery q;
    q.Reset(true);
    tree.Traverse(&q, {-1.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 0.0f);
    EXPECT_EQ(tree.FirstItems(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(q.hit);
    EXPECT_FLOAT_EQ(q.hit_distance, 4.0f);

    tree.visits.clear();
    q.Reset(false);
    tree.Traverse(&q, {-1.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 0.0f);
    EXPECT_EQ(tree.FirstItems(), std::vector<uint32_t>{0});
    EXPECT_FLOAT_EQ(q.hit_distance, 11.0f);

    // A hit nearer than the far box's entry ends a closest walk as well.
    tree.visits.clear();
    tree.hit_after = {0.0f, 0.0f};
    q.Reset(true);
    tree.Traverse(&q, {-1.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 0.0f);
    EXPECT_EQ(tree.FirstItems(), std::vector<uint32_t>{0});
    EXPECT_FLOAT_EQ(q.hit_distance, 1.0f);
}

TEST(BIH, RaysThatAreNotNumbersFindNothing) {
    RecordingBIH tree(1);
    ASSERT_TRUE(tree.Build(Row(4)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        nVector origin;
        nVector direction;
        float maximum;
    } kCases[] = {
        {{nan, 0.5f, 0.5f}, {1, 0, 0}, 0.0f},
        {{-1, 0.5f, 0.5f}, {nan, 0, 0}, 0.0f},
        {{-1, 0.5f, 0.5f}, {inf, 0, 0}, 0.0f},
        {{-1, 0.5f, 0.5f}, {1, 0, 0}, nan},
    };
    for (const auto& c : kCases) {
        tree.visits.clear();
        tree.hit_after = {0, 0, 0, 0};
        nBIHRayQuery q;
        tree.Traverse(&q, c.origin, c.direction, c.maximum);
        EXPECT_TRUE(tree.visits.empty());
        EXPECT_FALSE(q.hit);
    }
    // A zero direction inside the box goes nowhere, and never divides by it.
    nBIHRayQuery q;
    tree.visits.clear();
    tree.Traverse(&q, {2.5f, 0.5f, 0.5f}, {0, 0, 0}, 0.0f);
    EXPECT_EQ(tree.FirstItems(), std::vector<uint32_t>{2});
}

// --- The tree over a geometry -------------------------------------------------

class GeometryBIH : public ::testing::Test {
protected:
    void SetUp() override { BuildTestCube(cube); }
    void DoubleSided(nGeometry& g, bool on) {
        g.AllocateMaterials(1, true);
        if (on) g.GetMaterials()[0]->AddFlags(kMaterialDoubleSided);
    }

    nLogCapture log;
    nVantor engine;
    nGeometry cube{&engine};
};

TEST_F(GeometryBIH, HitsWithPolygonTriangleAndWeights) {
    nGeometryBIH* tree = GetGeometryBIH(&cube);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(cube.GetBIH(), tree);
    EXPECT_EQ(GetGeometryBIH(&cube), tree); // built once
    EXPECT_TRUE(cube.GetKeepMask() & nGeometry::kKeepMesh);

    nBIHRayQuery q;
    q.Reset(true);
    const nVector origin(0.5f, -0.25f, -5.0f), direction(0.0f, 0.0f, 2.0f);
    tree->Query(&q, origin, direction, 0.0f);
    ASSERT_TRUE(q.hit);
    EXPECT_FLOAT_EQ(q.hit_distance, 2.0f);
    EXPECT_EQ(q.hit_geometry, &cube);
    EXPECT_EQ(q.hit_polygon, 0);
    // Corners 0, 2 and 1 of the face: the second fan triangle.
    EXPECT_EQ(q.hit_triangle, 1);
    EXPECT_NEAR(q.weights[0], 0.375f, 1e-6f);
    EXPECT_NEAR(q.weights[1], 0.375f, 1e-6f);
    EXPECT_NEAR(q.weights[2], 0.25f, 1e-6f);
    EXPECT_FALSE(q.back_face);
    EXPECT_GT(q.triangle_tests, 0);
    // The weights give back the point the parameter names.
    const nPolygon& face = cube.GetPolygons()[0];
    const nVector* v = cube.GetVertices();
    const nVector point = v[face.bindings[2]]
                              .Scale(q.weights[0])
                              .Add(v[face.bindings[3]].Scale(q.weights[1]))
                              .Add(v[face.bindings[0]].Scale(q.weights[2]));
    const nVector expected = origin.Add(direction.Scale(q.hit_distance));
    EXPECT_NEAR(point.x, expected.x, 1e-5f);
    EXPECT_NEAR(point.y, expected.y, 1e-5f);
    EXPECT_NEAR(point.z, expected.z, 1e-5f);
    // The polygon normal is the fan's, normalised.
    EXPECT_FLOAT_EQ(cube.GetPolygonNormals()[0].z, -1.0f);

    EXPECT_TRUE(tree->TestPolygon(0, origin, direction, 0.0f));
    EXPECT_FALSE(tree->TestPolygon(0, origin, direction, 1.5f)); // beyond the maximum
    EXPECT_FALSE(tree->TestPolygon(1, origin, direction, 0.0f)); // seen from behind
    EXPECT_FALSE(tree->TestPolygon(99, origin, direction, 0.0f));
}

TEST_F(GeometryBIH, BackFacesOnlyForDoubleSidedMaterials) {
    const struct {
        const char* name;
        nVector origin;
        nVector direction;
        bool double_sided;
        bool hit;
        float t;
        int32_t polygon;
        bool back_face;
    } kCases[] = {
        {"front face", {0.2f, 0.3f, 5.0f}, {0, 0, -1}, false, true, 4.0f, 1, false},
        {"from inside, single-sided", {0.2f, 0.3f, 0.0f}, {0, 0, 1}, false, false, 0, -1, false},
        {"from inside, double-sided", {0.2f, 0.3f, 0.0f}, {0, 0, 1}, true, true, 1.0f, 1, true},
        {"front face of a double-sided", {0.2f, 0.3f, 5.0f}, {0, 0, -1}, true, true, 4.0f, 1, false},
        // Along a face (edge-on): no single point; the side faces answer.
        {"edge-on, double-sided", {-1.0f, 0.3f, -3.0f}, {0, 0, 1}, true, true, 2.0f, 0, false},
        {"behind the origin", {0.2f, 0.3f, 5.0f}, {0, 0, 1}, true, false, 0, -1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        nGeometry g(&engine);
        BuildTestCube(g);
        DoubleSided(g, c.double_sided);
        nBIHRayQuery q;
        q.Reset(true);
        GetGeometryBIH(&g)->Query(&q, c.origin, c.direction, 0.0f);
        EXPECT_EQ(q.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_TRUE(std::isfinite(q.hit_distance));
        EXPECT_FLOAT_EQ(q.hit_distance, c.t);
        EXPECT_EQ(q.hit_polygon, c.polygon);
        EXPECT_EQ(q.back_face, c.back_face);
    }
}

TEST_F(GeometryBIH, PolygonsWithoutAFaceAreNeverHit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    nGeometry g(&engine);
    BuildTestMesh(g,
                  {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0},  // 0-4
                   {5, 0, 0}, {6, 0, 0}, {7, 0, 0},                      // 5-7 on a line
                   {10, 0, 0}, {11, 0, 0}, {nan, 1, 0},                  // 8-10
                   {20, 0, 0}, {21, 0, 0}, {20, 1, 0}},                  // 11-13
                  {{{5}},                   // one corner
                   {{5, 6}},                // two corners
                   {{}},                    // none
                   {{5, 6, 7}},             // no area
                   {{8, 9, 10}},            // a corner that is not a number
                   {{0, 1, 2, 3, 4}},       // first three on a line, still a face
                   {{11, 12, 13}}});
    DoubleSided(g, true);
    nGeometryBIH* tree = GetGeometryBIH(&g);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetGeometry(), &g);
    const struct {
        float x;
        float y;
        int32_t polygon;
    } kRays[] = {{5.5f, 0.0f, -1}, {6.0f, 0.0f, -1},  {10.3f, 0.3f, -1},
                 {1.0f, 0.5f, 5},  {20.2f, 0.2f, 6}, {0.0f, 0.0f, 5}};
    for (const auto& r : kRays) {
        SCOPED_TRACE(r.x);
        for (float dz : {1.0f, -1.0f}) {
            nBIHRayQuery q;
            q.Reset(true);
            tree->Query(&q, {r.x, r.y, -dz * 3.0f}, {0.0f, 0.0f, dz}, 0.0f);
            EXPECT_EQ(q.hit_polygon, r.polygon);
            EXPECT_EQ(q.hit, r.polygon >= 0);
            if (q.hit) {
                EXPECT_FLOAT_EQ(q.hit_distance, 3.0f);
                for (float w : q.weights) EXPECT_TRUE(std::isfinite(w));
            }
            // One polygon asked by its number, past the ones without a face:
            // only the one hit answers, and only from the side it faces (+z).
            for (int32_t polygon = -1; polygon <= 7; ++polygon)
                EXPECT_EQ(
                    tree->TestPolygon(polygon, {r.x, r.y, -dz * 3.0f}, {0.0f, 0.0f, dz}, 0.0f),
                    dz < 0.0f && polygon >= 0 && polygon == r.polygon)
                    << polygon << " " << dz;
        }
    }
    // The pentagon's normal comes from its first fan triangle with an area.
    EXPECT_FLOAT_EQ(std::fabs(g.GetPolygonNormals()[5].z), 1.0f);
}

TEST_F(GeometryBIH, GeometriesWithoutFacesOrWithBrokenBindings) {
    nGeometry lines(&engine);
    BuildTestMesh(lines, {{0, 0, 0}, {1, 0, 0}}, {{{0, 1}}, {{1, 0}}});
    nGeometryBIH* tree = GetGeometryBIH(&lines);
    // Kept, so the geometry is not built again for every ray; it answers nothing.
    ASSERT_NE(tree, nullptr);
    nBIHRayQuery q;
    tree->Query(&q, {0.5f, 0.0f, -1.0f}, {0, 0, 1}, 0.0f);
    EXPECT_FALSE(q.hit);
    EXPECT_TRUE(log.Has("[*] Geometry '' has no polygon with a face to hit.\n"));

    nGeometry broken(&engine);
    BuildTestMesh(broken, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 7}}});
    EXPECT_FALSE(BuildGeometryBIH(&broken));
    EXPECT_TRUE(log.Has("[!] Cannot build the BIH of geometry '': its polygons name vertices it "
                        "does not have.\n"));
    ASSERT_NE(broken.GetBIH(), nullptr);
    broken.GetBIH()->Query(&q, {0.2f, 0.2f, -1.0f}, {0, 0, 1}, 0.0f);
    EXPECT_FALSE(q.hit);
    EXPECT_TRUE(BuildGeometryBIH(&broken)); // one exists already

    nGeometry empty(&engine);
    EXPECT_FALSE(BuildGeometryBIH(&empty));
    EXPECT_FALSE(BuildGeometryBIH(nullptr));
    EXPECT_EQ(GetGeometryBIH(nullptr), nullptr);

    // New vertices drop the tree: its data described the old ones.
    GetGeometryBIH(&cube);
    cube.AllocateVertices(8);
    EXPECT_EQ(cube.GetBIH(), nullptr);
}

// --- Against plain ray-triangle tests --------------------------------------------

// Random triangles and planar quads, some double-sided, in a 20-unit cube.
void BuildRandomGeometry(nGeometry& g, std::mt19937& random, int polygons) {
    std::uniform_real_distribution<float> place(-10.0f, 10.0f), edge(-2.5f, 2.5f);
    std::vector<nVector> vertices;
    std::vector<nTestPolygon> faces;
    for (int i = 0; i < polygons; ++i) {
        const nVector p0(place(random), place(random), place(random));
        const nVector u(edge(random), edge(random), edge(random));
        const nVector v(edge(random), edge(random), edge(random));
        const int32_t first = int32_t(vertices.size());
        nTestPolygon face;
        face.material = int16_t(random() % 2);
        vertices.push_back(p0);
        vertices.push_back(p0.Add(u));
        if (random() % 3 == 0) {
            vertices.push_back(p0.Add(u).Add(v));
            face.corners = {first, first + 1, first + 2, first + 3};
        } else {
            face.corners = {first, first + 1, first + 2};
        }
        vertices.push_back(p0.Add(v));
        faces.push_back(face);
    }
    BuildTestMesh(g, vertices, faces);
    g.AllocateMaterials(2, true);
    g.GetMaterials()[1]->AddFlags(kMaterialDoubleSided);
}

// Quads of unit size in the z = 0 plane, each split into two triangles
// facing -z.
void BuildFlatGrid(nGeometry& g, int columns, int rows) {
    std::vector<nVector> vertices;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) vertices.push_back({float(x), float(y), 0.0f});
    std::vector<nTestPolygon> triangles;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
            triangles.push_back({{a, c, d}});
            triangles.push_back({{a, d, b}});
        }
    BuildTestMesh(g, vertices, triangles);
    g.AllocateMaterials(1, true);
}

// A flat mesh whose box is as wide as it is deep, at the top or after
// halving, must still be split across its width and depth, never across its
// thickness alone: a ray then meets a handful of triangles, not all of them.
TEST_F(GeometryBIH, FlatGridsSplitAcrossTheirWidth) {
    const struct {
        const char* name;
        int columns;
        int rows;
    } kGrids[] = {
        {"square", 32, 32},
        {"twice as wide: square after one split", 64, 32},
        {"four times as deep", 16, 64},
    };
    for (const auto& grid : kGrids) {
        SCOPED_TRACE(grid.name);
        nGeometry g(&engine);
        BuildFlatGrid(g, grid.columns, grid.rows);
        nGeometryBIH* tree = GetGeometryBIH(&g);
        ASSERT_NE(tree, nullptr);
        EXPECT_LE(tree->GetDepth(), 16);
        const struct {
            float x, y;
            nVector direction;
        } kRays[] = {
            {0.5f, 0.5f, {0, 0, 1}},
            {float(grid.columns) * 0.5f + 0.3f, float(grid.rows) * 0.5f + 0.6f, {0, 0, 1}},
            {float(grid.columns) - 0.7f, float(grid.rows) - 0.2f, {0.1f, -0.05f, 1}},
            {3.25f, float(grid.rows) * 0.25f + 0.4f, {-0.2f, 0.3f, 1}},
        };
        for (const auto& r : kRays) {
            SCOPED_TRACE(::testing::Message() << r.x << ", " << r.y);
            const nVector origin = nVector(r.x, r.y, 0.0f).Sub(r.direction.Scale(5.0f));
            nBIHRayQuery q;
            q.Reset(true);
            tree->Query(&q, origin, r.direction, 0.0f);
            ASSERT_TRUE(q.hit);
            EXPECT_NEAR(q.hit_distance, 5.0f, 1e-4f);
            EXPECT_LE(q.triangle_tests, 3 * tree->GetLeafSize());
        }
    }
}

TEST(GeometryBIHAgainstReference, ClosestAndFirstHits) {
    nQuietLog quiet;
    nVantor engine;
    std::mt19937 random(27);
    std::uniform_real_distribution<float> place(-14.0f, 14.0f), aim(-1.0f, 1.0f),
        length(0.2f, 4.0f);
    int hits = 0, rays = 0;
    for (int polygons : {1, 7, 300, 3000}) {
        hits = rays = 0;
        SCOPED_TRACE(polygons);
        nGeometry g(&engine);
        BuildRandomGeometry(g, random, polygons);
        nGeometryBIH* tree = GetGeometryBIH(&g);
        ASSERT_NE(tree, nullptr);
        for (int r = 0; r < 1500; ++r, ++rays) {
            const nVector origin(place(random), place(random), place(random));
            // Some rays run along the axes, parallel to every split plane.
            nVector direction(aim(random), aim(random), aim(random));
            if (r % 5 == 0) direction = r % 10 ? nVector(0, 0, 1) : nVector(-1, 0, 0);
            direction = direction.Scale(length(random));
            const float maximum = r % 4 == 0 ? 6.0f : 0.0f;
            const rayref::Hit robust = rayref::Closest(g, origin, direction, maximum, 1e-4);

            nBIHRayQuery q;
            q.Reset(true);
            tree->Query(&q, origin, direction, maximum);
            if (robust.hit && robust.cosine > 1e-3) {
                ASSERT_TRUE(q.hit) << "ray " << r << " misses the reference's hit";
                EXPECT_LE(q.hit_distance, robust.t + 1e-4 * (1.0 + robust.t));
            }
            // Whatever the tree reports is a hit the plain test sees there too.
            auto confirmed = [&](const nBIHRayQuery& query) {
                bool found = false;
                rayref::ForEachHit(g, origin, direction, maximum, [&](const rayref::Hit& h) {
                    if (h.polygon == query.hit_polygon && h.margin >= -1e-4 &&
                        std::fabs(h.t - query.hit_distance) <= 1e-3 * (1.0 + h.t))
                        found = true;
                });
                return found;
            };
            if (q.hit) {
                ++hits;
                EXPECT_TRUE(confirmed(q)) << "ray " << r;
                if (robust.hit && robust.cosine > 1e-3 &&
                    q.hit_distance < robust.t - 1e-3 * (1.0 + robust.t))
                    ADD_FAILURE() << "ray " << r << " hits before the reference's nearest";
            }
            nBIHRayQuery first;
            first.Reset(false);
            tree->Query(&first, origin, direction, maximum);
            EXPECT_EQ(first.hit, q.hit) << "ray " << r;
            if (first.hit) {
                EXPECT_TRUE(confirmed(first)) << "ray " << r;
                EXPECT_GE(first.hit_distance, q.hit_distance);
            }
        }
    }
    // The comparison means something only when rays do hit.
    EXPECT_GT(hits, rays / 3);
}

} // namespace
