// Geometry normals, tangent frames and topology tables.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "engine/trianglelist.h"
#include "engine/vantor.h"
#include "foundation/mathutil.h"
#include "geometry_test_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

void ExpectVector(const nVector& actual, const nVector& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

class GeometryNormals : public ::testing::Test {
protected:
    nVantor engine;
    nGeometry g{&engine};

    void OneMaterial(float max_smoothing_angle) {
        g.AllocateMaterials(1, true);
        g.GetMaterials()[0]->SetMaxSmoothingAngle(max_smoothing_angle);
    }
};

TEST_F(GeometryNormals, PolygonNormalsFollowTheFirstThreeCorners) {
    BuildTestMesh(g, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}},
                  {{{0, 1, 2}}, {{0, 2, 1}}, {{0, 3, 1}}, {{0, 1}}, {{1, 1, 1}}});
    g.ComputePolygonNormal(false);
    ASSERT_NE(g.GetPolygonNormals(), nullptr);
    ExpectVector(g.GetPolygonNormals()[0], {0, 0, 1}, "counter-clockwise");
    ExpectVector(g.GetPolygonNormals()[1], {0, 0, -1}, "clockwise");
    ExpectVector(g.GetPolygonNormals()[2], {0, 1, 0}, "upright");
    ExpectVector(g.GetPolygonNormals()[3], {0, 0, 0}, "two corners");
    EXPECT_FLOAT_EQ(g.GetPolygonNormals()[3].w, 1.0f);
    ExpectVector(g.GetPolygonNormals()[4], {0, 0, 0}, "degenerate");
}

TEST_F(GeometryNormals, CubeNormalsDependOnTheSmoothingAngle) {
    const float diagonal = 1.0f / std::sqrt(3.0f);
    struct Case {
        float angle;
        bool smooth;
    };
    // Faces meet at 90 degrees (cosine 0): only a threshold below 0 joins
    // them; 1 means "smooth everything"; a threshold above 1 still leaves
    // each corner its own face's normal.
    for (const Case c : {Case{0.5f, false}, Case{0.0f, false}, Case{-0.1f, true}, Case{1.0f, true},
                         Case{5.0f, false}}) {
        nGeometry cube(&engine);
        BuildTestCube(cube);
        cube.AllocateMaterials(1, true);
        cube.GetMaterials()[0]->SetMaxSmoothingAngle(c.angle);
        cube.ComputeVertexNormal(false);
        ASSERT_NE(cube.GetVertexNormals(), nullptr);
        // Corner 0 of the -z face is vertex 0 at (-1, -1, -1).
        const nVector expected =
            c.smooth ? nVector(-diagonal, -diagonal, -diagonal) : nVector(0.0f, 0.0f, -1.0f);
        ExpectVector(cube.GetVertexNormals()[0], expected, "corner");
    }
}

TEST_F(GeometryNormals, NarrowFoldIsSmoothedWithTheDefaultAngle) {
    // Two triangles sharing the edge 0-1, turned 45 degrees from each other.
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 1}}, {{{0, 1, 2}}, {{1, 0, 3}}});
    OneMaterial(0.0f);
    g.ComputeVertexNormal(false);
    const nVector shared = g.GetVertexNormals()[0];
    const nVector lone = g.GetVertexNormals()[2];
    ExpectVector(lone, {0, 0, 1}, "corner only the first triangle uses");
    const float half = std::sqrt(0.5f);
    ExpectVector(shared, nVector(0, half, 1 + half).Normalize(), "shared corner");
}

TEST_F(GeometryNormals, TwoCornerPolygonAddsNothingToItsVertices) {
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 1}}});
    OneMaterial(-1.0f); // the (0,0,0) normal has dot 0 with anything and passes
    g.ComputeVertexNormal(false);
    ExpectVector(g.GetVertexNormals()[0], {0, 0, 1}, "triangle corner");
    ExpectVector(g.GetVertexNormals()[3], {0, 0, 1}, "two-corner polygon");
}

TEST_F(GeometryNormals, PolygonsWithoutMaterialKeepThePreviousThreshold) {
    // Without materials the threshold stays -1: every neighbour is smoothed in.
    BuildTestCube(g);
    g.ComputeVertexNormal(false);
    const float d = 1.0f / std::sqrt(3.0f);
    ExpectVector(g.GetVertexNormals()[0], {-d, -d, -d}, "no material");
}

// Vertex normals worked out the plain way, corner by corner: each corner
// adds, in table order, the normals of its vertex's polygons that pass its
// polygon's material threshold, and normalises the sum.
std::vector<nVector> PlainVertexNormals(const nGeometry& g) {
    std::vector<nVector> out(g.GetBindingCount(), nVector(0.0f, 0.0f, 0.0f, 0.0f));
    const nTopologySlice<int32_t>* table = g.GetVertexPolygonTable();
    const nVector* normals = g.GetPolygonNormals();
    float threshold = -1.0f;
    for (uint32_t i = 0; i < g.GetPolygonCount(); ++i) {
        const nPolygon& polygon = g.GetPolygons()[i];
        if (const nMaterial* m = g.GetMaterialFromIndex(uint32_t(polygon.material))) {
            const float angle = m->GetMaxSmoothingAngle();
            threshold = angle == 1.0f ? -1.0f : Clamp(angle, -1.0f, 1.0f);
        }
        const int32_t first = g.GetPolygonFirstBinding(i);
        for (int k = 0; k < polygon.corner_count; ++k) {
            const int32_t v = polygon.bindings[k];
            if (v < 0 || uint32_t(v) >= g.GetVertexCount()) continue;
            nVector sum(0.0f, 0.0f, 0.0f);
            for (uint32_t j = 0; j < table[v].count; ++j) {
                const int32_t other = table[v].items[j];
                if (other == int32_t(i) || normals[other].Dot(normals[i]) > threshold)
                    sum.AddInPlace(normals[other]);
            }
            out[size_t(first + k)] = sum.Normalize();
        }
    }
    return out;
}

TEST_F(GeometryNormals, VertexNormalsMatchTheCornerByCornerSumsBitForBit) {
    // A rumpled sheet of quads, triangles folded back onto it (opposite
    // normals), corners shared by many polygons, polygons of every material
    // including a missing one, and corners naming no vertex.
    struct Sheet {
        const char* name;
        std::vector<float> angles; // per material; NaN: no material there
        int size;
        float fold;
    };
    const float none = std::nanf("");
    const Sheet sheets[] = {{"smooth everything", {1.0f}, 30, 0.0f},
                            {"sharp creases", {0.9f, -0.2f}, 24, 3.0f},
                            {"missing material", {0.3f, none, 1.0f}, 20, 8.0f},
                            {"nothing joins", {5.0f}, 12, 1.0f}};
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        const int n = sheet.size;
        std::vector<nVector> vertices;
        for (int z = 0; z <= n; ++z)
            for (int x = 0; x <= n; ++x)
                vertices.push_back({float(x), sheet.fold * float((x * 7 + z * 3) % 5) * 0.25f, float(z)});
        std::vector<nTestPolygon> polygons;
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                const int i = z * (n + 1) + x;
                const auto material = int16_t((x / 3 + z) % int(sheet.angles.size()));
                polygons.push_back({{i, i + 1, i + n + 2, i + n + 1}, material});
                if ((x + z) % 4 == 0) polygons.push_back({{i, i + n + 1, i + 1}, material});
                if ((x * z) % 9 == 1) polygons.push_back({{i, i + 1, 1 << 20}, material});
            }
        nGeometry sheet_geometry(&engine);
        BuildTestMesh(sheet_geometry, vertices, polygons);
        sheet_geometry.AllocateMaterials(uint32_t(sheet.angles.size()), true);
        for (size_t m = 0; m < sheet.angles.size(); ++m) {
            if (std::isnan(sheet.angles[m]))
                sheet_geometry.SetMaterial(uint32_t(m), nullptr);
            else
                sheet_geometry.GetMaterials()[m]->SetMaxSmoothingAngle(sheet.angles[m]);
        }
        sheet_geometry.ComputeVertexNormal(false);
        ASSERT_NE(sheet_geometry.GetVertexNormals(), nullptr);
        const std::vector<nVector> expected = PlainVertexNormals(sheet_geometry);
        int differing = 0;
        for (uint32_t b = 0; b < sheet_geometry.GetBindingCount(); ++b)
            differing += std::memcmp(&expected[b], &sheet_geometry.GetVertexNormals()[b], sizeof(nVector)) != 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(GeometryNormals, SecondComputationWithoutForceDoesNothing) {
    BuildTestCube(g);
    OneMaterial(0.0f);
    g.ComputeVertexNormal(false);
    const nVector* first = g.GetVertexNormals();
    nLogCapture log;
    g.ComputeVertexNormal(false);
    EXPECT_EQ(g.GetVertexNormals(), first);
    EXPECT_TRUE(log.Lines().empty());
    g.ComputeVertexNormal(true);
    EXPECT_TRUE(log.Has("Compute vertex normal for .\n"));
    EXPECT_TRUE(log.Has("Compute polygon normal for .\n"));
}

TEST_F(GeometryNormals, AverageVertexNormalsAreNotNormalised) {
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}},
                  {{{0, 1, 2}}, {{0, 3, 1}}});
    nVector out[5];
    g.ComputeAverageVertexNormals(out);
    ExpectVector(out[0], {0, 0.5f, 0.5f}, "shared");
    ExpectVector(out[2], {0, 0, 1}, "single");
    ExpectVector(out[4], {0, 0, 0}, "unused");
    g.ComputeAverageVertexNormals(nullptr); // no output: nothing happens
}

TEST_F(GeometryNormals, VertexPolygonTableListsEveryUse) {
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                  {{{0, 1, 2}}, {{1, 3, 2}}, {{2, 1, 2}}});
    g.BuildVertexPolygonTable();
    const nTopologySlice<int32_t>* table = g.GetVertexPolygonTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].count, 1);
    EXPECT_EQ(table[3].count, 1);
    ASSERT_EQ(table[2].count, 4); // polygon 2 uses vertex 2 twice
    EXPECT_EQ(table[2].items[0], 0);
    EXPECT_EQ(table[2].items[1], 1);
    EXPECT_EQ(table[2].items[2], 2);
    EXPECT_EQ(table[2].items[3], 2);
}

TEST_F(GeometryNormals, OverusedVertexIsClippedNotWrapped) {
    // Vertex 0 is used by 70000 corners, more than a 16-bit slice count holds.
    const int polygons = 70000;
    std::vector<nTestPolygon> p(polygons, nTestPolygon{{0, 1}});
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}}, p);
    g.SetName("fan");
    nLogCapture log;
    g.BuildVertexPolygonTable();
    ASSERT_NE(g.GetVertexPolygonTable(), nullptr);
    EXPECT_EQ(g.GetVertexPolygonTable()[0].count, 0xFFFF);
    EXPECT_EQ(g.GetVertexPolygonTable()[0].items[0xFFFE], 0xFFFE);
    EXPECT_TRUE(log.Has(
        "[*] Vertex used by more than 65535 corners in geometry 'fan'; further uses are left "
        "out.\n"));
}

TEST_F(GeometryNormals, NeighbourListOverflowIsReported) {
    // 600 triangles around vertex 0, each with two corners of its own: 1200
    // distinct neighbour pairs for vertex 0.
    std::vector<nVector> v{{0, 0, 0}};
    std::vector<nTestPolygon> p;
    for (int i = 0; i < 600; ++i) {
        v.push_back({static_cast<float>(i), 1, 0});
        v.push_back({static_cast<float>(i), 2, 0});
        p.push_back({{0, 2 * i + 1, 2 * i + 2}});
    }
    BuildTestMesh(g, v, p);
    nLogCapture log;
    g.BuildVertexToVertexTable();
    ASSERT_NE(g.GetVertexToVertexTable(), nullptr);
    EXPECT_EQ(g.GetVertexToVertexTable()[0].count, 1023);
    EXPECT_EQ(g.GetVertexToVertexTable()[1].count, 2);
    EXPECT_TRUE(log.Has("[!] Temporary list exceeded, V2V lut is corrupt.\n"));
}

TEST_F(GeometryNormals, TopologyTablesSkipVerticesTheGeometryLacks) {
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
    g.GetBindings()[2] = 77;
    g.ComputeVertexNormal(false);
    g.BuildVertexToVertexTable();
    g.BuildHomogeneousVertexTable(-1);
    ASSERT_NE(g.GetVertexPolygonTable(), nullptr);
    EXPECT_EQ(g.GetVertexPolygonTable()[2].count, 0);
    ExpectVector(g.GetPolygonNormals()[0], {0, 0, 0}, "unknown corner");
}

TEST_F(GeometryNormals, VertexToVertexTableHoldsNeighbourCorners) {
    BuildTestStrip(g, 2); // quads (0,2,3,1) and (2,4,5,3)
    g.BuildVertexToVertexTable();
    const nTopologySlice<nPolygonCorner>* table = g.GetVertexToVertexTable();
    ASSERT_NE(table, nullptr);
    auto pairs = [&](int v) {
        std::set<std::pair<int, int>> out;
        for (int i = 0; i < table[v].count; ++i)
            out.insert({table[v].items[i].polygon, table[v].items[i].corner});
        EXPECT_EQ(out.size(), table[v].count) << "duplicates at vertex " << v;
        return out;
    };
    EXPECT_EQ(pairs(0), (std::set<std::pair<int, int>>{{0, 3}, {0, 1}}));
    // Vertex 2 is corner 1 of quad 0 and corner 0 of quad 1.
    EXPECT_EQ(pairs(2), (std::set<std::pair<int, int>>{{0, 0}, {0, 2}, {1, 3}, {1, 1}}));
}

TEST_F(GeometryNormals, HomogeneousVerticesNeedAgreeingCorners) {
    // Two triangles sharing the edge 1-2.
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}}, {{1, 3, 2}}});
    g.AllocateMaterials(2, true);
    g.AllocateUVSet(0);
    g.SetUVSetCount(1);
    g.BuildHomogeneousVertexTable(-1);
    const uint8_t* table = g.GetHomogeneousVertexTable();
    ASSERT_NE(table, nullptr);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(table[v], 1) << v;

    // Binding 5 is vertex 2 in the second triangle: a different u splits it.
    g.GetUVSet(0)[2 * 5] = 0.5f;
    g.BuildHomogeneousVertexTable(-1);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[2], 0);
    // A difference inside the tolerance does not.
    g.GetUVSet(0)[2 * 5] = 0.001f;
    g.BuildHomogeneousVertexTable(-1);
    EXPECT_EQ(table[2], 1);

    // Corners of another material than the one asked for are not compared...
    g.GetUVSet(0)[2 * 5] = 0.5f;
    g.BuildHomogeneousVertexTable(1);
    EXPECT_EQ(table[2], 1);
    // ...but a vertex shared between materials never counts as homogeneous.
    g.GetPolygons()[1].material = 1;
    g.BuildHomogeneousVertexTable(0);
    EXPECT_EQ(table[1], 0);
    EXPECT_EQ(table[0], 1);
}

class GeometryTangents : public GeometryNormals {
protected:
    void SetUp() override {
        // A unit quad in the z = 0 plane whose UVs follow x and y.
        BuildTestStrip(g, 1);
        g.SetName("quad");
        g.AllocateMaterials(1, true);
        texture = new nTexture(&engine);
        nMaterial* material = g.GetMaterials()[0].Get();
        material->AddStage(kChannelNormal, texture, kUVSourceUVMap, 0);
        material->ValidateStages();
    }
    void AddUVs() {
        g.AllocateUVSet(0);
        g.SetUVSetCount(1);
        for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
            const nVector& p = g.GetVertices()[g.GetBindings()[b]];
            g.GetUVSet(0)[2 * b] = p.x;
            g.GetUVSet(0)[2 * b + 1] = p.y;
        }
    }
    nTexture* texture = nullptr;
};

TEST_F(GeometryTangents, FrameFollowsTheUVDirections) {
    AddUVs();
    g.ComputePolygonTangent();
    ASSERT_NE(g.GetPolygonTangents(), nullptr);
    ExpectVector(g.GetPolygonTangents()[0], {1, 0, 0}, "tangent");
    ExpectVector(g.GetPolygonTangents()[1], {0, 1, 0}, "bitangent");

    g.ComputeVertexTangent(false);
    ASSERT_NE(g.GetVertexTangents(), nullptr);
    ASSERT_NE(g.GetVertexNormals(), nullptr); // computed first, the frame needs them
    for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
        ExpectVector(g.GetVertexTangents()[2 * b], {1, 0, 0}, "vertex tangent");
        ExpectVector(g.GetVertexTangents()[2 * b + 1], {0, 1, 0}, "vertex bitangent");
    }
}

TEST_F(GeometryTangents, MirroredUVsTurnTheTangentAround) {
    AddUVs();
    for (uint32_t b = 0; b < g.GetBindingCount(); ++b) g.GetUVSet(0)[2 * b] = -g.GetUVSet(0)[2 * b];
    g.ComputePolygonTangent();
    // u now grows towards -x; v still towards +y.
    ExpectVector(g.GetPolygonTangents()[0], {-1, 0, 0}, "tangent");
    ExpectVector(g.GetPolygonTangents()[1], {0, 1, 0}, "bitangent");
}

TEST_F(GeometryTangents, MissingUVSetIsReportedOnce) {
    BuildTestStrip(g, 3);
    nLogCapture log;
    g.ComputePolygonTangent();
    EXPECT_EQ(log.Count("[*] Missing UV sets to compute tangent frame in 'quad'.\n"), 1);
    for (uint32_t i = 0; i < 2 * g.GetPolygonCount(); ++i)
        ExpectVector(g.GetPolygonTangents()[i], {0, 0, 0}, "no frame");
}

TEST_F(GeometryTangents, PolygonsWithoutNormalStageAreSkippedSilently) {
    AddUVs();
    g.GetMaterials()[0]->GetStage(0)->active = false;
    nLogCapture log;
    g.ComputePolygonTangent();
    EXPECT_FALSE(log.Has("[*] Missing UV sets to compute tangent frame in 'quad'.\n"));
    ExpectVector(g.GetPolygonTangents()[0], {0, 0, 0}, "no stage");
}

} // namespace

// A geometry filled again in code: every table built for the old counts must
// go, so that what is computed next is computed for the new mesh instead of
// being read past the old tables' ends.
TEST_F(GeometryNormals, NewVerticesAndPolygonsDropTheTablesOfTheOldOnes) {
    BuildTestStrip(g, 1);
    OneMaterial(0.5f);
    g.GetMaterials()[0]->SetFlags(kMaterialSmoothing);
    g.AllocateColours();
    g.AllocateUVSet(0);
    g.SetUVSetCount(1);
    g.AllocateSkin(1);
    g.AllocateSkinWeights();
    g.ComputeVertexNormal(false);
    g.BuildVertexToVertexTable();
    g.BuildHomogeneousVertexTable(-1);
    ASSERT_NE(g.GetVertexPolygonTable(), nullptr);
    ASSERT_NE(g.GetHomogeneousVertexTable(), nullptr);
    ASSERT_NE(g.GetVertexNormals(), nullptr);

    // Vertices alone: the tables indexed by vertex go.
    g.AllocateVertices(4);
    EXPECT_EQ(g.GetVertexPolygonTable(), nullptr);
    EXPECT_EQ(g.GetVertexToVertexTable(), nullptr);
    EXPECT_EQ(g.GetHomogeneousVertexTable(), nullptr);
    EXPECT_EQ(g.GetSkinWeights(), nullptr);
    EXPECT_NE(g.GetVertexNormals(), nullptr); // per binding: the polygons are unchanged
    EXPECT_EQ(g.GetBoneCount(), 1u);

    // A larger mesh: everything sized by polygons or bindings goes as well.
    BuildTestStrip(g, 8);
    EXPECT_EQ(g.GetPolygonNormals(), nullptr);
    EXPECT_EQ(g.GetPolygonTangents(), nullptr);
    EXPECT_EQ(g.GetVertexNormals(), nullptr);
    EXPECT_EQ(g.GetColours(), nullptr);
    EXPECT_EQ(g.GetUVSet(0), nullptr);
    EXPECT_EQ(g.GetUVSetCount(), 0);
    EXPECT_EQ(g.GetPolygonBindingOffsets(), nullptr);

    // Computed again at the new sizes, and usable all the way to triangles.
    g.AllocateSkinWeights();
    g.ComputeVertexNormal(false);
    g.BuildVertexToVertexTable();
    g.BuildHomogeneousVertexTable(-1);
    ASSERT_NE(g.GetVertexNormals(), nullptr);
    ASSERT_NE(g.GetVertexPolygonTable(), nullptr);
    EXPECT_EQ(g.GetVertexPolygonTable()[17].count, 1u);
    ExpectVector(g.GetVertexNormals()[31], {0, 0, 1}, "last binding");
    std::unique_ptr<nLinkedList> lists(ConvertGeometryToTrilists(&g, 64));
    ASSERT_NE(lists, nullptr);
    nLinkedListIterator it;
    const nTrilist* list = static_cast<const nTrilist*>(lists->Iterate(it));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->triangle_count, 16u);
    EXPECT_EQ(list->vertex_count, 18u);
}
