// Joining geometries and merging their identical materials.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "geometry_test_mesh.h"
#include "material_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class GeometryMerge : public MaterialFixture {
protected:
    // A material with a diffuse texture (none for an empty name) on a UV map.
    nMaterial* Material(const char* name, const std::string& diffuse, uint8_t uv_map = 0) {
        auto* material = new nMaterial(&engine);
        material->SetName(name);
        if (!diffuse.empty())
            material->AddStage(kChannelDiffuse, Texture(diffuse), kUVSourceUVMap, uv_map);
        material->Update();
        return material;
    }
    // Gives g these materials and one triangle per material, in order.
    void Materials(nGeometry& g, const std::vector<nMaterial*>& materials) {
        std::vector<nVector> vertices;
        std::vector<nTestPolygon> polygons;
        for (size_t i = 0; i < materials.size(); ++i) {
            const float x = float(i);
            vertices.insert(vertices.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
            const int32_t first = int32_t(3 * i);
            polygons.push_back({{first, first + 1, first + 2}, int16_t(i)});
        }
        BuildTestMesh(g, vertices, polygons);
        g.AllocateMaterials(uint32_t(materials.size()), false);
        for (size_t i = 0; i < materials.size(); ++i) g.GetMaterials()[i] = materials[i];
    }
    std::vector<std::string> Names(const nGeometry& g) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < g.GetMaterialCount(); ++i)
            names.emplace_back(g.GetMaterials()[i]->GetName().CStr());
        return names;
    }
    std::vector<int> PolygonMaterials(const nGeometry& g) {
        std::vector<int> out;
        for (uint32_t i = 0; i < g.GetPolygonCount(); ++i) out.push_back(g.GetPolygons()[i].material);
        return out;
    }

    nLogCapture log;
};

TEST_F(GeometryMerge, ThreeAndTwoMaterialsMergeByNameAndStages) {
    nGeometry a(&engine), b(&engine);
    Materials(a, {Material("stone", "opaque_rock"), Material("wood", "opaque_bark"),
                  Material("metal", "")});
    Materials(b, {Material("stone", "opaque_rock"), Material("glass", "alpha_pane")});
    a.GetMaterials()[0]->AddFlags(kMaterialDoubleSided);

    // Without a common material all five come over, as copies.
    nGeometry c(&engine);
    Materials(c, {Material("moss", "opaque_moss"), Material("sand", "")});
    std::unique_ptr<nGeometry> five(MergeGeometries(&a, &c, nullptr, nullptr));
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(Names(*five), (std::vector<std::string>{"stone", "wood", "metal", "moss", "sand"}));
    EXPECT_EQ(PolygonMaterials(*five), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(five->GetMaterials()[0].Get(), a.GetMaterials()[0].Get());
    EXPECT_TRUE(five->GetMaterials()[0]->HasFlag(kMaterialDoubleSided));
    EXPECT_EQ(five->GetMaterials()[0]->GetChannelStage(kChannelDiffuse, true)->texture.Get(),
              Texture("opaque_rock"));
    EXPECT_TRUE(log.Has("Done, merged 0 material(s).\n"));

    // B's stone is A's: it goes, and B's polygons follow.
    log.Clear();
    std::unique_ptr<nGeometry> four(MergeGeometries(&a, &b, nullptr, nullptr));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(Names(*four), (std::vector<std::string>{"stone", "wood", "metal", "glass"}));
    EXPECT_EQ(PolygonMaterials(*four), (std::vector<int>{0, 1, 2, 0, 3}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[H] Merging materials in geometry ''...\n",
                                                    "Done, merged 1 material(s).\n"}));
    // The sources are left as they were.
    EXPECT_EQ(b.GetMaterialCount(), 2u);
    EXPECT_EQ(PolygonMaterials(b), (std::vector<int>{0, 1}));
}

TEST_F(GeometryMerge, MergeMaterialsRules) {
    const struct {
        const char* name;
        uint32_t flags;
        std::vector<std::pair<const char*, std::string>> materials;
        std::vector<std::string> kept;
        std::vector<int> polygons;
    } kCases[] = {
        {"same name and texture", 3, {{"a", "opaque_1"}, {"b", ""}, {"a", "opaque_1"}},
         {"a", "b"}, {0, 1, 0}},
        {"same name, other texture", 3, {{"a", "opaque_1"}, {"a", "opaque_2"}}, {"a", "a"}, {0, 1}},
        {"same name, one untextured", 3, {{"a", "opaque_1"}, {"a", ""}}, {"a", "a"}, {0, 1}},
        {"other name, same texture", 3, {{"a", "opaque_1"}, {"b", "opaque_1"}}, {"a", "b"}, {0, 1}},
        {"by name only", 1, {{"a", "opaque_1"}, {"a", "opaque_2"}, {"c", ""}}, {"a", "c"}, {0, 0, 1}},
        {"by stages only", 2, {{"a", "opaque_1"}, {"b", "opaque_1"}, {"c", ""}, {"d", ""}},
         {"a", "c"}, {0, 0, 1, 1}},
        {"three of a kind", 3, {{"x", ""}, {"y", ""}, {"x", ""}, {"x", ""}, {"y", ""}},
         {"x", "y"}, {0, 1, 0, 0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        nGeometry g(&engine);
        std::vector<nMaterial*> materials;
        for (const auto& [name, texture] : c.materials) materials.push_back(Material(name, texture));
        Materials(g, materials);
        EXPECT_EQ(g.MergeMaterials(c.flags), c.materials.size() - c.kept.size());
        EXPECT_EQ(Names(g), c.kept);
        EXPECT_EQ(PolygonMaterials(g), c.polygons);
    }

    // A stage on another UV map is another stage.
    nGeometry g(&engine);
    Materials(g, {Material("a", "opaque_1", 0), Material("a", "opaque_1", 1)});
    EXPECT_EQ(g.MergeMaterials(3), 0u);

    // Fewer than two materials: nothing to say. Indices the table never had
    // keep meaning the first material.
    log.Clear();
    nGeometry one(&engine);
    Materials(one, {Material("a", "")});
    EXPECT_EQ(one.MergeMaterials(3), 0u);
    EXPECT_TRUE(log.Lines().empty());
    nGeometry odd(&engine);
    Materials(odd, {Material("a", ""), Material("a", "")});
    odd.GetPolygons()[0].material = 9;
    odd.GetPolygons()[1].material = -2;
    EXPECT_EQ(odd.MergeMaterials(3), 1u);
    EXPECT_EQ(PolygonMaterials(odd), (std::vector<int>{9, -2}));
    EXPECT_EQ(odd.GetMaterialFromIndex(9), odd.GetMaterials()[0].Get());
}

TEST_F(GeometryMerge, VerticesCornersAndTheirData) {
    // A: a quad with normals, colours and two UV sets; B: a triangle with
    // only the first UV set.
    nGeometry a(&engine), b(&engine);
    BuildTestMesh(a, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2, 3}}});
    BuildTestMesh(b, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{{0, 1, 2}}});
    a.AllocateMaterials(1, true);
    b.AllocateMaterials(1, true);
    a.GetMaterials()[0]->SetName("a");
    b.GetMaterials()[0]->SetName("b");
    a.ComputeVertexNormal(false);
    a.AllocateColours();
    for (uint32_t k = 0; k < 4; ++k) a.GetColours()[k] = {0.1f * float(k), 0.2f, 0.3f, 0.4f};
    a.AllocateUVSet(0);
    a.AllocateUVSet(1);
    b.AllocateUVSet(0);
    for (uint32_t k = 0; k < 8; ++k) a.GetUVSet(1)[k] = 0.125f * float(k);
    for (uint32_t k = 0; k < 6; ++k) b.GetUVSet(0)[k] = 0.25f;

    const nMatrix4 ma = nMatrix4::FromTranslation(10.0f, 0.0f, 0.0f);
    // A quarter turn about x, then up by 5: B's +z normal becomes -y.
    nMatrix3 turn;
    turn.SetRow(0, {1, 0, 0});
    turn.SetRow(1, {0, 0, 1});
    turn.SetRow(2, {0, -1, 0});
    const nMatrix4 mb = nMatrix4::Compose({0.0f, 0.0f, 5.0f}, turn, {2.0f, 2.0f, 2.0f});
    std::unique_ptr<nGeometry> m(MergeGeometries(&a, &b, &ma, &mb));
    ASSERT_NE(m, nullptr);

    ASSERT_EQ(m->GetVertexCount(), 7u);
    ASSERT_EQ(m->GetPolygonCount(), 2u);
    ASSERT_EQ(m->GetBindingCount(), 7u);
    EXPECT_TRUE(m->GetVertices()[2].IsEqual({11, 1, 0}));
    EXPECT_TRUE(m->GetVertices()[5].IsEqual(nVector(2, 0, 0).ApplyMatrix(mb)));
    EXPECT_EQ(m->GetPolygons()[1].corner_count, 3);
    EXPECT_EQ(m->GetPolygons()[1].material, 1);
    EXPECT_EQ(std::vector<int32_t>(m->GetBindings(), m->GetBindings() + 7),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(m->ValidateBindings());

    // Normals turned with their geometry and of unit length, the scale
    // notwithstanding; B got normals because A had them.
    ASSERT_NE(m->GetPolygonNormals(), nullptr);
    ASSERT_NE(m->GetVertexNormals(), nullptr);
    const nVector expected_b = nVector(0, 0, 1).ApplyRotationMatrix(mb.AsMatrix3()).Normalize();
    EXPECT_TRUE(m->GetPolygonNormals()[0].IsEqual({0, 0, 1}));
    EXPECT_TRUE(m->GetPolygonNormals()[1].IsEqual(expected_b));
    EXPECT_NEAR(m->GetVertexNormals()[5].Len(), 1.0f, 1e-6f);
    EXPECT_TRUE(m->GetVertexNormals()[5].IsEqual(expected_b));

    // Colours: B's corners white.
    ASSERT_NE(m->GetColours(), nullptr);
    EXPECT_TRUE(m->GetColours()[2].IsEqual({0.2f, 0.2f, 0.3f}));
    EXPECT_TRUE(m->GetColours()[6].IsEqual({1, 1, 1}));
    EXPECT_FLOAT_EQ(m->GetColours()[6].w, 1.0f);

    // UV sets: two made; only A has the second, so B's corners get the middle.
    EXPECT_EQ(m->GetUVSetCount(), 2);
    EXPECT_EQ(m->GetUVSet(2), nullptr);
    EXPECT_FLOAT_EQ(m->GetUVSet(1)[7], 0.875f);
    for (uint32_t k = 8; k < 14; ++k) EXPECT_FLOAT_EQ(m->GetUVSet(1)[k], 0.5f) << k;
    EXPECT_FLOAT_EQ(m->GetUVSet(0)[9], 0.25f);
}

TEST_F(GeometryMerge, RefusedAndOddGeometries) {
    nGeometry a(&engine);
    BuildTestCube(a);
    EXPECT_EQ(MergeGeometries(nullptr, &a, nullptr, nullptr), nullptr);
    EXPECT_EQ(MergeGeometries(&a, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(log.Count("[!] Cannot merge NULL geometry.\n"), 2);

    nGeometry broken(&engine);
    BuildTestMesh(broken, {{0, 0, 0}}, {{{0, 4, 9}}});
    EXPECT_EQ(MergeGeometries(&a, &broken, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.Has("[!] Cannot merge geometry '': its polygons name vertices it does not "
                        "have.\n"));

    // Polygons without corners, empty geometries: merged as they are.
    nGeometry odd(&engine), empty(&engine);
    BuildTestMesh(odd, {{0, 0, 0}, {1, 0, 0}}, {{{}}, {{0}}, {{0, 1}}});
    std::unique_ptr<nGeometry> m(MergeGeometries(&odd, &a, nullptr, nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetPolygonCount(), 9u);
    EXPECT_EQ(m->GetBindingCount(), 27u);
    EXPECT_TRUE(m->ValidateBindings());
    std::unique_ptr<nGeometry> none(MergeGeometries(&empty, &empty, nullptr, nullptr));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetVertexCount(), 0u);
    EXPECT_EQ(none->GetMaterialCount(), 0u);
}

} // namespace
