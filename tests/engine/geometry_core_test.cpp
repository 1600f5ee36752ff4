// Geometry: allocation, bindings, material lookup, render word, bounds,
// set-up through the renderer and the keep mask.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "geometry_test_mesh.h"
#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

class GeometryCore : public ::testing::Test {
protected:
    nVantor engine;
    nRecordingRenderer renderer{&engine};
};

TEST_F(GeometryCore, StartsEmpty) {
    nGeometry g(&engine);
    EXPECT_EQ(g.GetKeepMask(), 0u);
    EXPECT_EQ(g.GetStatic(), 1);
    EXPECT_FLOAT_EQ(g.GetFarDistance(), -1.0f);
    EXPECT_FLOAT_EQ(g.GetLodDistance(), 100.0f);
    EXPECT_FALSE(g.GetBounds().min.Differs(nVector(0, 0, 0)));
    EXPECT_FALSE(g.GetBounds().max.Differs(nVector(0, 0, 0)));
    EXPECT_EQ(g.GetVertexCount(), 0u);
    EXPECT_EQ(g.GetMaterial("x"), nullptr);
    EXPECT_EQ(g.GetMaterialFromIndex(0), nullptr);
}

TEST_F(GeometryCore, BindingsFollowPolygonOrder) {
    nGeometry g(&engine);
    BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                  {{{0, 1, 2}}, {{0, 2}}, {{0, 1, 2, 3}}});
    EXPECT_EQ(g.GetBindingCount(), 9u);
    EXPECT_EQ(g.GetPolygons()[0].bindings, g.GetBindings());
    EXPECT_EQ(g.GetPolygons()[1].bindings, g.GetBindings() + 3);
    EXPECT_EQ(g.GetPolygons()[2].bindings, g.GetBindings() + 5);
    g.BuildPolygonBindingOffsets();
    ASSERT_NE(g.GetPolygonBindingOffsets(), nullptr);
    EXPECT_EQ(g.GetPolygonBindingOffsets()[2], 5);
    EXPECT_TRUE(g.ValidateBindings());
    g.GetBindings()[4] = 4; // past the vertex count
    EXPECT_FALSE(g.ValidateBindings());

    // Reallocating the polygons forgets the bindings' bookkeeping.
    g.AllocatePolygons(2);
    EXPECT_EQ(g.GetBindingCount(), 0u);
    EXPECT_EQ(g.GetPolygonBindingOffsets(), nullptr);
}

TEST_F(GeometryCore, MaterialLookupFallsBackToTheFirst) {
    nGeometry g(&engine);
    ASSERT_TRUE(g.AllocateMaterials(3, true));
    g.GetMaterials()[0]->SetName("stone");
    g.GetMaterials()[1]->SetName("wood");
    g.GetMaterials()[2]->SetName("wood");
    EXPECT_EQ(g.FindMaterialIndex("wood"), 1u);
    EXPECT_EQ(g.FindMaterialIndex("glass"), 0u);
    EXPECT_EQ(g.FindMaterialIndex("Wood"), 0u);
    EXPECT_EQ(g.GetMaterial("glass"), g.GetMaterials()[0].Get());
    EXPECT_EQ(g.GetMaterialFromIndex(2), g.GetMaterials()[2].Get());
    EXPECT_EQ(g.GetMaterialFromIndex(3), g.GetMaterials()[0].Get());
    EXPECT_EQ(g.GetMaterialFromIndex(UINT32_MAX), g.GetMaterials()[0].Get());
}

TEST_F(GeometryCore, NoMaterialsIsAWarning) {
    nGeometry g(&engine);
    g.SetName("rock");
    g.AllocateMaterials(2, false);
    EXPECT_EQ(g.GetMaterialFromIndex(1), nullptr); // empty references without create
    nLogCapture log;
    EXPECT_TRUE(g.AllocateMaterials(0, true));
    EXPECT_EQ(g.GetMaterialCount(), 0u);
    EXPECT_EQ(g.GetMaterials(), nullptr);
    EXPECT_TRUE(log.Has("[*] No materials allocated for geometry 'rock'.\n"));
}

TEST_F(GeometryCore, MaterialFlagsDecideTheRenderWord) {
    struct Case {
        std::vector<uint32_t> flags;
        uint32_t render_word;
        int32_t is_static;
    };
    const Case cases[] = {
        {{0}, 0, 1},
        {{kMaterialSmoothing}, nGeometry::kRenderLit, 1},
        {{kMaterialSmoothing | kMaterialShadeless}, 0, 1},
        {{kMaterialSmoothing | kMaterialShadeless, kMaterialSmoothing}, nGeometry::kRenderLit, 1},
        {{kMaterialForceVertexNormal | kMaterialShadeless}, nGeometry::kRenderLit, 1},
        {{kMaterialNormalMapTangent}, nGeometry::kRenderTangents, 1},
        {{kMaterialSoftBody, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        nGeometry g(&engine);
        g.AllocateMaterials(static_cast<uint32_t>(c.flags.size()), true);
        for (size_t i = 0; i < c.flags.size(); ++i) g.GetMaterials()[i]->SetFlags(c.flags[i]);
        g.SetRenderWord(nGeometry::kRenderUseNormal);
        g.UpdateMaterialFlags();
        EXPECT_EQ(g.GetRenderWord(), c.render_word) << "flags " << c.flags[0];
        EXPECT_EQ(g.GetStatic(), c.is_static);
    }
}

TEST_F(GeometryCore, MaterialFlagUnionOnlyGrows) {
    nGeometry g(&engine);
    g.AllocateMaterials(1, true);
    g.GetMaterials()[0]->SetFlags(kMaterialForceVertexNormal);
    g.UpdateMaterialFlags();
    g.GetMaterials()[0]->SetFlags(0);
    g.UpdateMaterialFlags();
    EXPECT_EQ(g.GetMaterialFlagUnion(), static_cast<uint32_t>(kMaterialForceVertexNormal));
    EXPECT_EQ(g.GetRenderWord(), nGeometry::kRenderLit);
}

TEST_F(GeometryCore, SetupWithoutVerticesOnlyUpdatesFlags) {
    nGeometry g(&engine);
    g.AllocateMaterials(1, true);
    g.GetMaterials()[0]->SetFlags(kMaterialSmoothing);
    EXPECT_FALSE(g.Setup());
    EXPECT_FALSE(g.IsSetup());
    EXPECT_EQ(g.GetRenderWord(), nGeometry::kRenderLit);
    EXPECT_EQ(renderer.Count("SetupGeometry"), 0);
    EXPECT_EQ(renderer.Count("SetupMaterial"), 0);
    EXPECT_EQ(g.GetKeepMask(), 0u);
}

TEST_F(GeometryCore, SetupComputesWhatTheMaterialsAskFor) {
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    g.GetMaterials()[0]->SetFlags(kMaterialSmoothing);
    g.Setup();
    EXPECT_FALSE(g.GetCentre().Differs(nVector(0, 0, 0)));
    EXPECT_FALSE(g.GetBounds().min.Differs(nVector(-1, -1, -1)));
    EXPECT_FALSE(g.GetBounds().max.Differs(nVector(1, 1, 1)));
    EXPECT_NE(g.GetVertexNormals(), nullptr);
    EXPECT_EQ(g.GetVertexTangents(), nullptr);
    EXPECT_EQ(g.GetKeepMask(), 0x31u);
    EXPECT_EQ(renderer.Count("SetupMaterial"), 1);
    EXPECT_EQ(renderer.Count("SetupGeometry"), 1);
    // The materials are ready before the renderer sees the geometry.
    EXPECT_LT(std::find(renderer.calls.begin(), renderer.calls.end(), "SetupMaterial"),
              std::find(renderer.calls.begin(), renderer.calls.end(), "SetupGeometry"));
}

// Whether a geometry is ready for drawing is remembered: set by a set-up the
// renderer accepted, gone once the renderer's data is released.
TEST_F(GeometryCore, SetupFlagFollowsTheRenderersData) {
    nGeometry g(&engine);
    EXPECT_FALSE(g.IsSetup());
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    EXPECT_TRUE(g.Setup());
    EXPECT_TRUE(g.IsSetup());
    g.FreeData(); // the renderer data is kept after a set-up
    EXPECT_TRUE(g.IsSetup());
    g.FreeAll();
    EXPECT_FALSE(g.IsSetup());

    nGeometry refused(&engine);
    BuildTestCube(refused);
    refused.AllocateMaterials(1, true);
    renderer.geometry_setup_result = false;
    EXPECT_FALSE(refused.Setup());
    EXPECT_FALSE(refused.IsSetup());
}

TEST_F(GeometryCore, FlagWordMarksHiddenGeometry) {
    nGeometry g(&engine);
    EXPECT_EQ(g.GetFlags(), 0u);
    EXPECT_FALSE(g.IsHidden());
    g.SetFlags(nGeometry::kFlagHidden | 0x10);
    EXPECT_TRUE(g.IsHidden());
    g.SetFlags(0x10);
    EXPECT_FALSE(g.IsHidden());
}

TEST_F(GeometryCore, SkinnedGeometryMarksItsMaterials) {
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateMaterials(2, true);
    g.AllocateSkin(1);
    g.AllocateSkinWeights();
    g.Setup();
    EXPECT_TRUE(g.GetMaterials()[0]->HasFlag(kMaterialSkinned));
    EXPECT_TRUE(g.GetMaterials()[1]->HasFlag(kMaterialSkinned));
}

TEST_F(GeometryCore, FreeDataAfterSetupKeepsMaterialsAndRendererData) {
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    g.SetFarDistance(50.0f);
    g.SetLodDistance(20.0f);
    g.SetProxyFlags(nGeometry::kProxyLodNull);
    g.AllocateUVSet(0);
    g.SetUVSetCount(1);
    g.Setup();
    renderer.Clear();
    g.FreeData();
    EXPECT_EQ(renderer.Count("FreeGeometry"), 0);
    EXPECT_EQ(g.GetMaterialCount(), 1u);
    EXPECT_FLOAT_EQ(g.GetFarDistance(), 50.0f);
    EXPECT_FLOAT_EQ(g.GetLodDistance(), 20.0f);
    EXPECT_EQ(g.GetProxyFlags(), nGeometry::kProxyLodNull);
    EXPECT_EQ(g.GetVertices(), nullptr);
    EXPECT_EQ(g.GetVertexCount(), 0u);
    EXPECT_EQ(g.GetPolygonCount(), 0u);
    EXPECT_EQ(g.GetBindingCount(), 0u);
    EXPECT_EQ(g.GetUVSet(0), nullptr);

    // FreeAll lets go of everything, renderer data included.
    g.FreeAll();
    EXPECT_EQ(renderer.Count("FreeGeometry"), 1);
    EXPECT_EQ(g.GetMaterialCount(), 0u);
    EXPECT_FLOAT_EQ(g.GetFarDistance(), -1.0f);
    EXPECT_FLOAT_EQ(g.GetLodDistance(), 100.0f);
    EXPECT_EQ(g.GetProxyFlags(), 0u);
}

TEST_F(GeometryCore, KeepBitsProtectTheirGroups) {
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateColours();
    g.BuildVertexPolygonTable();
    g.SetKeepMask(nGeometry::kKeepUVAndColours | nGeometry::kKeepTopology);
    g.FreeData();
    EXPECT_EQ(g.GetVertices(), nullptr);
    EXPECT_NE(g.GetColours(), nullptr);
    EXPECT_NE(g.GetVertexPolygonTable(), nullptr);
}

TEST_F(GeometryCore, MinMaxOfVerticesAndOfStoredBounds) {
    nGeometry g(&engine);
    BuildTestMesh(g, {{1, 2, 3}, {-1, 5, 0}, {0, 0, -2}}, {{{0, 1, 2}}});
    nMinMax box;
    g.GetMinMax(&box);
    EXPECT_FALSE(box.min.Differs(nVector(-1, 0, -2)));
    EXPECT_FALSE(box.max.Differs(nVector(1, 5, 3)));

    nMatrix4 shift;
    shift.SetRow(3, nVector(10, 0, 0, 1));
    g.GetMinMax(&box, &shift);
    EXPECT_FALSE(box.min.Differs(nVector(9, 0, -2)));
    EXPECT_FALSE(box.max.Differs(nVector(11, 5, 3)));

    // Without vertices: the stored bounds, or the box around them turned.
    nGeometry empty(&engine);
    empty.SetBounds(nMinMax(nVector(-1, -2, -3), nVector(1, 2, 3)));
    empty.GetMinMax(&box);
    EXPECT_FALSE(box.max.Differs(nVector(1, 2, 3)));
    const nMatrix4 quarter = nMatrix3::RotationZ(static_cast<float>(M_PI / 2)).AsMatrix4();
    empty.GetMinMax(&box, &quarter);
    EXPECT_NEAR(box.max.x, 2.0f, 1e-4f);
    EXPECT_NEAR(box.max.y, 1.0f, 1e-4f);
    EXPECT_NEAR(box.max.z, 3.0f, 1e-4f);
    EXPECT_NEAR(box.min.x, -2.0f, 1e-4f);
}

class GeometryEventListener : public nCoreListener {
public:
    void OnCoreEvent(int event, const nCoreEventRecord* record) override {
        events.push_back(event);
        words.push_back(record->geometry);
    }
    std::vector<int> events;
    std::vector<uintptr_t> words;
};

TEST_F(GeometryCore, DestructionIsAnnouncedAroundTheRelease) {
    GeometryEventListener listener;
    engine.AddCoreListener(&listener);
    auto* g = new nGeometry(&engine);
    g->AddRef();
    const uintptr_t address = reinterpret_cast<uintptr_t>(g);
    g->Release();
    EXPECT_EQ(listener.events, (std::vector<int>{kCoreEventFreeBegin, kCoreEventFreeEnd}));
    EXPECT_EQ(listener.words, (std::vector<uintptr_t>{address, address}));
    EXPECT_EQ(renderer.Count("FreeGeometry"), 1);
    engine.RemoveCoreListener(&listener);
}

TEST_F(GeometryCore, ProxiesAreReferenced) {
    nGeometry g(&engine);
    auto* lod = new nGeometry(&engine);
    nSharedPtr<nGeometry> keep(lod);
    g.SetLodProxy(lod);
    EXPECT_EQ(lod->GetRefCount(), 2);
    g.FreeAll();
    EXPECT_EQ(g.GetLodProxy(), nullptr);
    EXPECT_EQ(lod->GetRefCount(), 1);
}

} // namespace
