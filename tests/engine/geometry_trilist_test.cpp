// Conversion of geometries into batched triangle lists.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/trianglelist.h"
#include "engine/vantor.h"
#include "geometry_test_mesh.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

std::vector<const nTrilist*> Batches(const nLinkedList* list) {
    std::vector<const nTrilist*> out;
    nLinkedListIterator it;
    while (nLinkedListEntry* entry = list->Iterate(it))
        out.push_back(static_cast<const nTrilist*>(entry));
    return out;
}

void ExpectIndicesInRange(const nTrilist* batch) {
    for (uint32_t i = 0; i < 3 * batch->triangle_count; ++i) {
        ASSERT_GE(batch->indices[i], 0);
        ASSERT_LT(static_cast<uint32_t>(batch->indices[i]), batch->vertex_count);
    }
}

class GeometryTrilist : public ::testing::Test {
protected:
    nVantor engine;
    nGeometry g{&engine};

    std::unique_ptr<nLinkedList> Convert(uint32_t budget = 16384) {
        return std::unique_ptr<nLinkedList>(ConvertGeometryToTrilists(&g, budget));
    }
};

TEST_F(GeometryTrilist, HomogeneousQuadSharesItsCorners) {
    BuildTestStrip(g, 1);
    g.AllocateMaterials(1, true);
    auto list = Convert();
    ASSERT_NE(list, nullptr);
    const auto batches = Batches(list.get());
    ASSERT_EQ(batches.size(), 1u);
    const nTrilist* b = batches[0];
    EXPECT_EQ(b->vertex_count, 4u);
    ASSERT_EQ(b->triangle_count, 2u);
    EXPECT_EQ(std::vector<int32_t>(b->indices, b->indices + 6),
              (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_FALSE(b->positions[1].Differs(nVector(1, 0, 0)));
    EXPECT_EQ(b->material, 0u);
    EXPECT_EQ(b->normals, nullptr);
    EXPECT_EQ(b->skin, nullptr);
    for (float* uv : b->uv) ASSERT_NE(uv, nullptr);    // always present
    EXPECT_EQ(g.GetHomogeneousVertexTable(), nullptr); // freed after the conversion
}

TEST_F(GeometryTrilist, CornersThatDifferBecomeVerticesOfTheirOwn) {
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}}, {{1, 3, 2}}});
    g.AllocateMaterials(1, true);
    g.AllocateUVSet(1);
    g.SetUVSetCount(2);
    auto shared = Convert();
    EXPECT_EQ(Batches(shared.get())[0]->vertex_count, 4u);

    g.GetUVSet(1)[2 * 3] = 0.25f;     // vertex 1 in the second triangle
    g.GetUVSet(1)[2 * 5 + 1] = 0.75f; // vertex 2 in the second triangle
    auto split = Convert();
    const nTrilist* b = Batches(split.get())[0];
    EXPECT_EQ(b->vertex_count, 6u);
    ExpectIndicesInRange(b);
    // The corners keep their own UVs.
    std::set<float> us;
    for (uint32_t v = 0; v < b->vertex_count; ++v) us.insert(b->uv[1][2 * v]);
    EXPECT_TRUE(us.count(0.25f));
}

TEST_F(GeometryTrilist, BudgetSplitsBatches) {
    BuildTestStrip(g, 3);
    g.AllocateMaterials(1, true);
    auto list = Convert(4);
    const auto batches = Batches(list.get());
    ASSERT_EQ(batches.size(), 3u);
    for (const nTrilist* b : batches) {
        EXPECT_EQ(b->triangle_count, 2u);
        EXPECT_EQ(b->vertex_count, 4u);
        ExpectIndicesInRange(b);
    }
    EXPECT_FALSE(batches[2]->positions[0].Differs(nVector(2, 0, 0)));

    auto wide = Convert(5);
    EXPECT_EQ(Batches(wide.get()).size(), 2u);
}

TEST_F(GeometryTrilist, MaterialsConvertInIndexOrder) {
    BuildTestStrip(g, 4);
    g.AllocateMaterials(2, true);
    g.GetPolygons()[0].material = 1;
    g.GetPolygons()[2].material = 1;
    auto list = Convert(4);
    const auto batches = Batches(list.get());
    ASSERT_EQ(batches.size(), 4u);
    const uint32_t materials[] = {0, 0, 1, 1};
    const float first_x[] = {1, 3, 0, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(batches[i]->material, materials[i]) << i;
        EXPECT_FALSE(batches[i]->positions[0].Differs(nVector(first_x[i], 0, 0))) << i;
    }
}

TEST_F(GeometryTrilist, PolygonsOfMaterialsBeyondTheCountAndSmallPolygonsAreLeftOut) {
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}, 5}, {{0, 1}}, {{0, 1, 2}}});
    g.AllocateMaterials(1, true);
    auto list = Convert();
    const auto batches = Batches(list.get());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]->triangle_count, 1u);
}

TEST_F(GeometryTrilist, PolygonLargerThanTheBudgetIsSkippedNotRetried) {
    BuildTestStrip(g, 2);
    g.AllocateMaterials(1, true);
    nLogCapture log;
    auto list = Convert(2); // each quad's fan alone reaches the budget
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_TRUE(log.Has(
        "[*] Geometry '' has 2 polygon(s) too large for the triangle budget; they were left "
        "out.\n"));
}

TEST_F(GeometryTrilist, SkinnedBatchesRespectTheBoneLimit) {
    // 40 quads, each weighted to its own bone.
    const int quads = 40;
    BuildTestStrip(g, quads);
    g.AllocateMaterials(1, true);
    g.AllocateSkin(quads + 1);
    g.AllocateSkinWeights();
    for (uint32_t v = 0; v < g.GetVertexCount(); ++v) {
        nSkinWeight& w = g.GetSkinWeights()[v];
        w.weights[0] = 1.0f;
        w.bones[0] = static_cast<uint16_t>(v / 2);
    }
    auto list = Convert();
    const auto batches = Batches(list.get());
    ASSERT_GE(batches.size(), 2u);
    uint32_t triangles = 0;
    for (const nTrilist* b : batches) {
        EXPECT_LE(b->bone_count, nTrilist::kMaxBones);
        triangles += b->triangle_count;
        ASSERT_NE(b->skin, nullptr);
        for (uint32_t v = 0; v < b->vertex_count; ++v) {
            const nTrilistSkin& s = b->skin[v];
            ASSERT_LT(s.bones[0], b->bone_count);
            // The batch bone points back at the geometry bone of the position.
            EXPECT_EQ(b->bone_ids[s.bones[0]], static_cast<int16_t>(b->positions[v].x));
            EXPECT_FLOAT_EQ(s.weights[0], 1.0f);
        }
    }
    EXPECT_EQ(triangles, 2u * quads);
    // Bones 0, 1 and 2 appear first in the first batch.
    EXPECT_EQ(batches[0]->bone_ids[0], 0);
    EXPECT_EQ(batches[0]->bone_ids[1], 1);
    // The first batch stopped once it held 28 bones: quads 0..26 bring 28.
    EXPECT_EQ(batches[0]->bone_count, 28u);
    EXPECT_EQ(batches[0]->triangle_count, 2u * 27);
}

TEST_F(GeometryTrilist, DroppedBonesGetNoWeight) {
    // One polygon whose corners name 40 bones: the list keeps 32.
    std::vector<nVector> v;
    std::vector<int32_t> corners;
    for (int i = 0; i < 10; ++i) {
        v.push_back({static_cast<float>(i), static_cast<float>(i * i), 0});
        corners.push_back(i);
    }
    BuildTestMesh(g, v, {{corners}});
    g.AllocateMaterials(1, true);
    g.AllocateSkin(40);
    g.AllocateSkinWeights();
    for (uint32_t i = 0; i < 10; ++i)
        for (int w = 0; w < 4; ++w) {
            g.GetSkinWeights()[i].bones[w] = static_cast<uint16_t>(4 * i + w);
            g.GetSkinWeights()[i].weights[w] = 0.25f;
        }
    nLogCapture log;
    auto list = Convert();
    const nTrilist* b = Batches(list.get())[0];
    EXPECT_EQ(b->bone_count, 32u);
    EXPECT_TRUE(log.Has("[!] Bone array safeguard exceeded!\n"));
    const nTrilistSkin& last = b->skin[9];
    EXPECT_EQ(last.weights[0], 0.0f);
    EXPECT_EQ(last.bones[0], 0);
    EXPECT_FLOAT_EQ(b->skin[7].weights[3], 0.25f); // bone 31 made it
}

TEST_F(GeometryTrilist, AttributesFollowTheirCorners) {
    BuildTestStrip(g, 1);
    g.AllocateMaterials(1, true);
    g.GetMaterials()[0]->SetFlags(kMaterialNormalMapTangent);
    g.AllocateColours();
    g.AllocateVertexNormals();
    for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
        g.GetColours()[b] = nVector(0.1f * static_cast<float>(b), 0, 0, 1);
        g.GetVertexNormals()[b] = nVector(0, 0, 1);
    }
    g.ComputeVertexTangent(false);
    auto list = Convert();
    const nTrilist* b = Batches(list.get())[0];
    ASSERT_NE(b->colours, nullptr);
    ASSERT_NE(b->normals, nullptr);
    ASSERT_NE(b->tangents, nullptr);
    EXPECT_FLOAT_EQ(b->colours[2].x, 0.2f);
    EXPECT_FLOAT_EQ(b->normals[3].z, 1.0f);

    g.GetMaterials()[0]->SetFlags(0);
    auto plain = Convert();
    EXPECT_EQ(Batches(plain.get())[0]->tangents, nullptr);
}

TEST_F(GeometryTrilist, VeryLargePolygonIsCutAfter256Corners) {
    std::vector<nVector> v;
    std::vector<int32_t> corners;
    for (int i = 0; i < 300; ++i) {
        v.push_back({static_cast<float>(i), static_cast<float>(i % 7), 0});
        corners.push_back(i);
    }
    BuildTestMesh(g, v, {{corners}});
    g.AllocateMaterials(1, true);
    g.AllocateUVSet(0);
    g.SetUVSetCount(1);
    for (uint32_t i = 0; i < 300; ++i) g.GetUVSet(0)[2 * i] = static_cast<float>(i % 3);
    nLogCapture log;
    auto list = Convert();
    const nTrilist* b = Batches(list.get())[0];
    EXPECT_EQ(b->triangle_count, 254u);
    EXPECT_EQ(b->vertex_count, 256u); // corners past the fan are no vertices
    ExpectIndicesInRange(b);
    EXPECT_TRUE(
        log.Has("[*] One or more polygon(s) vertex count exceeded remapping capability (256).\n"));
}

// Huge polygons bring few triangles each; their uncut corner counts must not
// fill one batch with more vertices than 16-bit vertex numbers reach.
TEST_F(GeometryTrilist, ManyHugePolygonsKeepBatchesWithin16BitVertices) {
    const int polygons = 40;
    const int corners = 3000;
    std::vector<nVector> v;
    std::vector<nTestPolygon> faces(polygons);
    for (int p = 0; p < polygons; ++p)
        for (int k = 0; k < corners; ++k) {
            faces[p].corners.push_back(static_cast<int32_t>(v.size()));
            v.push_back({static_cast<float>(k), static_cast<float>(p), 0});
        }
    BuildTestMesh(g, v, faces);
    g.AllocateMaterials(1, true);
    nQuietLog quiet;
    auto list = Convert();
    ASSERT_NE(list, nullptr);
    uint32_t triangles = 0;
    for (const nTrilist* b : Batches(list.get())) {
        EXPECT_LT(b->vertex_count, 65536u);
        ExpectIndicesInRange(b);
        triangles += b->triangle_count;
    }
    EXPECT_EQ(triangles, static_cast<uint32_t>(polygons * 254));
}

TEST_F(GeometryTrilist, InvalidGeometryGivesNoList) {
    nLogCapture log;
    EXPECT_EQ(ConvertGeometryToTrilists(nullptr, 16), nullptr);
    g.SetName("void");
    EXPECT_EQ(ConvertGeometryToTrilists(&g, 16), nullptr);
    EXPECT_TRUE(log.Has("[!] Invalid geometry (void).\n"));
}

TEST_F(GeometryTrilist, PolygonNamingAMissingVertexIsLeftOut) {
    BuildTestStrip(g, 2);
    g.AllocateMaterials(1, true);
    g.GetBindings()[1] = 99;
    auto list = Convert();
    const auto batches = Batches(list.get());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]->triangle_count, 2u);
    ExpectIndicesInRange(batches[0]);
}

} // namespace
